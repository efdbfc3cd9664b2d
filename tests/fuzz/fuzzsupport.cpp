// The start of every fuzz target of the model's readers: MPI as a singleton, since the model
// objects and the diagnostics stream ask it for their instance. Its transport reads its settings
// when it is loaded: scripts/fuzz switches its error handlers off there, so that the sanitizers and
// the fuzzer report faults themselves.
#include <mpi.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int started = 0;
    MPI_Initialized(&started);
    if (started == 0)
    {
        int argc = 0;
        char** argv = nullptr;
        MPI_Init(&argc, &argv);
    }
    return 0;
}
