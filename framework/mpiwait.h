#pragma once

#include <mpi.h>

#include <chrono>

// MPICH's blocking calls poll without ever giving up the core. Where instances outnumber the
// cores (a laptop, tests run side by side) a waiting instance then takes the core from the one it
// waits for, and a run of 3 instances on 2 cores took 15 times its run on one. mpiwait.cpp
// therefore also defines the blocking calls this program makes (MPI_Barrier, MPI_Bcast,
// MPI_Allreduce, MPI_Reduce, MPI_Allgather(v), MPI_Gather(v), MPI_Send, MPI_Recv, MPI_Probe,
// MPI_Wait, MPI_Waitall) through the MPI profiling interface: each starts the non-blocking form
// and waits as below. The same algorithms run, so the results are the same bits.

// Completes the request without holding the core while it waits: between two tests the instance
// sleeps for pause, or with pause zero yields the core for a while and then sleeps briefly.
void WaitWithoutSpinning(MPI_Request& request, std::chrono::microseconds pause = {});
// The same for every request of the array.
void WaitAllWithoutSpinning(int count, MPI_Request* requests);
