#pragma once

#include <mpi.h>

#include <chrono>

// Completes the request without holding the core while it waits: between two tests the instance
// yields the core (pause zero) or sleeps for pause. MPICH's own waits poll without ever yielding,
// so instances that outnumber the cores would take the core from the instance they wait for.
void WaitWithoutSpinning(MPI_Request& request, std::chrono::microseconds pause = {});
// The same for every request of the array.
void WaitAllWithoutSpinning(int count, MPI_Request* requests);
