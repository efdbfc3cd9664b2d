#include "framework/mpiwait.h"

#include <thread>

void WaitWithoutSpinning(MPI_Request& request, std::chrono::microseconds pause)
{
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    while (done == 0)
    {
        if (pause.count() > 0)
        {
            std::this_thread::sleep_for(pause);
        }
        else
        {
            std::this_thread::yield();
        }
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    }
}

void WaitAllWithoutSpinning(int count, MPI_Request* requests)
{
    int done = 0;
    MPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE);
    while (done == 0)
    {
        std::this_thread::yield();
        MPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE);
    }
}
