// The memory-bandwidth reference of the whole-model benchmark (scripts/benchmark-model): the
// triad of benchmeasure.h on all instances and threads that mpiexec and OMP_NUM_THREADS give,
// run right after the model with the same configuration. Prints "triad <GB/s>".
#include <mpi.h>

#include <cstdio>

#include "benchmarks/benchmeasure.h"

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    const double bandwidth = benchmeasure::TriadBandwidth();
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        std::printf("triad %.2f\n", bandwidth / 1e9);
    }
    MPI_Finalize();
    return 0;
}
