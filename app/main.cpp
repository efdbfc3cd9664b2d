// The program: one complete simulation per control file named on the command line.
#include <mpi.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "app/programentry.h"
#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/mpiwait.h"

int main(int argc, char** argv)
{
    // Before anything else: it may start the program once more.
    programentry::StartWithSleepingThreadsWhereShared(argv);
    // A press from the first moment on is kept and ends every instance cleanly at the first stage
    // of the set-up that looks. MPI's start-up (a second under a busy launcher) installs a SIGINT
    // handler of its own that ends the process: SIGINT waits meanwhile, and reaches ours after it.
    BeginCtrlCSetUp();
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    programentry::EndWithLauncher();
    MPI_Init(&argc, &argv);
    programentry::WriteConsoleByLines();
    BeginCtrlCSetUp();
    // From here to the end SIGTERM is the program's: a set-up ends at its next stage (98), a run
    // after its step (99), and after the last run the status stays the program's own. Before,
    // during MPI's start-up, the default action stands: an instance that waits there for a
    // launcher that will never answer must still end by SIGTERM.
    ArmTerminate();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (programentry::AsksForHelp(argc, argv))
    {
        programentry::PrintHelp(std::cout);
        MPI_Finalize();
        return 0;
    }
    programentry::OpenFailureChannel();
    MPI_Barrier(MPI_COMM_WORLD);
    DiagStream* diag = nullptr;
    // Whatever ends the program here ends every instance: one left behind would wait for ever in
    // its next collective operation.
    try
    {
        const programentry::DiagOptions options = programentry::ReadDiagOptions(argc, argv);
        diag = new DiagStream(options.fileName, options.level);
        // A failing instance appends its FATAL line to the file the first instance really opened.
        diag->ShareFirstInstanceFileName();
        programentry::RefuseUnknownDiagLevel(*diag, options);
        programentry::LogBanner(*diag);
        programentry::ReportInstance(*diag);
        programentry::ChooseThreadCount(*diag, std::getenv("OMP_NUM_THREADS"));
        programentry::ChooseMpiWait(*diag, std::getenv(kMpiWaitVariable));
        programentry::ReportThreadWaits(*diag);
        programentry::ReportOpenMPThreads(*diag);

        if (argc < 2)
        {
            programentry::LogUsage(*diag);
            throw kNoArguments;
        }
        const int exitCode = programentry::RunControlFiles(*diag, argc, argv);

        *diag << "exitcode " << exitCode << DiagStream::kEndEntry;
        // A run that ended with a file it could not write said so in its FATAL: no "o.k." then.
        *diag << (exitCode == 0 || exitCode == kCtrlCEndOfRun ? "o.k.\n\nthe end." : "the end.")
              << DiagStream::kEndEntry;
        diag->EndConsole();
        MPI_Finalize();
        diag->CloseDiagFile();
        delete diag;
        return exitCode;
    }
    catch (int code)
    {
        programentry::AbortAllInstances(
            diag, code, "Exception " + std::to_string(code) + " caught at top level!");
    }
    catch (const std::bad_alloc& error)
    {
        programentry::AbortAllInstances(
            diag, kMemoryError,
            std::string("memory allocation error caught at top level: ") + error.what());
    }
    catch (const std::exception& error)
    {
        programentry::AbortAllInstances(
            diag, kConstructorException,
            std::string("exception caught at top level: ") + error.what());
    }
    catch (...)
    {
        programentry::AbortAllInstances(diag, kConstructorException,
                                        "unknown exception caught at top level!");
    }
}
