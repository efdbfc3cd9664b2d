#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <thread>
#include <vector>

#include "framework/mpiwait.h"
#include "tests/support/mpiworld.h"

namespace
{

using tarnutest::Rank;
using tarnutest::Size;

// The instance that the others wait for comes late, so that the waits really test and yield or
// sleep before the data are there.
constexpr std::chrono::milliseconds kLate{30};

TEST(WaitWithoutSpinning, ReturnsOnlyWhenTheBroadcastHasArrived)
{
    struct Case
    {
        const char* name;
        std::chrono::microseconds pause;
    };
    const Case kCases[] = {{"yielding", std::chrono::microseconds{0}},
                           {"sleeping", std::chrono::microseconds{1000}}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        int value = Rank() == 0 ? 42 : -1;
        if (Rank() == 0)
        {
            std::this_thread::sleep_for(kLate);
        }
        MPI_Request request = MPI_REQUEST_NULL;
        MPI_Ibcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
        WaitWithoutSpinning(request, c.pause);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(request, MPI_REQUEST_NULL);
    }
}

TEST(WaitAllWithoutSpinning, ReturnsOnlyWhenEveryMessageHasArrived)
{
    // A ring: each instance sends its rank to the next and receives from the one before.
    const int next = (Rank() + 1) % Size();
    const int previous = (Rank() + Size() - 1) % Size();
    if (Rank() == Size() - 1)
    {
        std::this_thread::sleep_for(kLate);
    }
    int sent = Rank();
    int received = -1;
    std::vector<MPI_Request> requests(2, MPI_REQUEST_NULL);
    MPI_Isend(&sent, 1, MPI_INT, next, 7, MPI_COMM_WORLD, &requests[0]);
    MPI_Irecv(&received, 1, MPI_INT, previous, 7, MPI_COMM_WORLD, &requests[1]);
    WaitAllWithoutSpinning(static_cast<int>(requests.size()), requests.data());
    EXPECT_EQ(received, previous);
    EXPECT_EQ(requests, std::vector<MPI_Request>(2, MPI_REQUEST_NULL));

    // No request at all: nothing to wait for.
    WaitAllWithoutSpinning(0, nullptr);
}

}  // namespace
