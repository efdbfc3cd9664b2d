#include <gtest/gtest.h>
#include <mpi.h>
#include <time.h>

#include <chrono>
#include <functional>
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

// CPU time of the calling thread (s).
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The program's blocking calls wait without holding the core: while the first instance comes
// late, the others spend far less CPU time than wall time in the call, and the call still delivers
// what it should. MPICH's own forms poll all the time (CPU time = wall time).
TEST(BlockingCalls, LeaveTheCoreWhileTheyWait)
{
    constexpr std::chrono::milliseconds kVeryLate{300};
    int value = -1;
    double sum = 0.0;
    const std::vector<std::pair<const char*, std::function<void()>>> kCalls = {
        {"MPI_Barrier", [] { MPI_Barrier(MPI_COMM_WORLD); }},
        {"MPI_Bcast",
         [&]
         {
             value = Rank() == 0 ? 42 : -1;
             MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
             EXPECT_EQ(value, 42);
         }},
        {"MPI_Allreduce",
         [&]
         {
             const double mine = Rank() + 0.5;
             MPI_Allreduce(&mine, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
             EXPECT_EQ(sum, 0.5 * Size() * Size());
         }},
        {"MPI_Recv from the first",
         [&]
         {
             if (Rank() == 0)
             {
                 for (int other = 1; other < Size(); ++other)
                 {
                     MPI_Send(&other, 1, MPI_INT, other, 3, MPI_COMM_WORLD);
                 }
             }
             else
             {
                 MPI_Status status{};
                 MPI_Recv(&value, 1, MPI_INT, 0, 3, MPI_COMM_WORLD, &status);
                 EXPECT_EQ(value, Rank());
                 EXPECT_EQ(status.MPI_SOURCE, 0);
             }
         }},
    };
    for (const auto& [name, call] : kCalls)
    {
        SCOPED_TRACE(name);
        MPI_Barrier(MPI_COMM_WORLD);
        if (Rank() == 0)
        {
            std::this_thread::sleep_for(kVeryLate);
        }
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = ThreadSeconds();
        call();
        const double cpu = ThreadSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        if (Rank() != 0)
        {
            EXPECT_GT(wall, 0.25);
            EXPECT_LT(cpu, 0.3 * wall);
        }
    }
}

}  // namespace
