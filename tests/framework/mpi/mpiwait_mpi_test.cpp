#include <gtest/gtest.h>
#include <mpi.h>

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

// Every test here runs each form and leaves the one the test run chose.
class EachForm : public ::testing::Test
{
protected:
    void TearDown() override { SetMpiWaitForm(chosen_); }

    struct Form
    {
        const char* name;
        MpiWaitForm form;
    };
    static constexpr Form kForms[] = {{"spin", MpiWaitForm::kSpin}, {"sleep", MpiWaitForm::kSleep}};

private:
    const MpiWaitForm chosen_ = CurrentMpiWaitForm();
};

TEST_F(EachForm, WaitForRequestReturnsOnlyWhenTheBroadcastHasArrived)
{
    for (const Form& f : kForms)
    {
        for (const std::chrono::microseconds pause :
             {std::chrono::microseconds{0}, std::chrono::microseconds{1000}})
        {
            SCOPED_TRACE(f.name);
            SCOPED_TRACE(pause.count());
            SetMpiWaitForm(f.form);
            int value = Rank() == 0 ? 42 : -1;
            if (Rank() == 0)
            {
                std::this_thread::sleep_for(kLate);
            }
            MPI_Request request = MPI_REQUEST_NULL;
            MPI_Ibcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
            WaitForRequest(request, pause);
            EXPECT_EQ(value, 42);
            EXPECT_EQ(request, MPI_REQUEST_NULL);

            // The menu's wait sleeps in every form.
            value = Rank() == 0 ? 7 : -1;
            if (Rank() == 0)
            {
                std::this_thread::sleep_for(kLate);
            }
            const std::uint64_t pausesBefore = MpiWaitPauses();
            MPI_Ibcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
            WaitSleeping(request, std::chrono::microseconds{1000});
            EXPECT_EQ(value, 7);
            EXPECT_EQ(request, MPI_REQUEST_NULL);
            if (Rank() != 0)
            {
                EXPECT_GT(MpiWaitPauses(), pausesBefore);
            }
        }
    }
}

TEST_F(EachForm, WaitForRequestsReturnsOnlyWhenEveryMessageHasArrived)
{
    for (const Form& f : kForms)
    {
        SCOPED_TRACE(f.name);
        SetMpiWaitForm(f.form);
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
        WaitForRequests(static_cast<int>(requests.size()), requests.data());
        EXPECT_EQ(received, previous);
        EXPECT_EQ(requests, std::vector<MPI_Request>(2, MPI_REQUEST_NULL));

        // No request at all: nothing to wait for.
        WaitForRequests(0, nullptr);
    }
}

// The program's blocking calls deliver what they should in both forms, and while the first
// instance comes late the others leave the core in the sleep form (they yield and sleep: the
// pause count rises) and never in the spin form (MPICH's own wait). The count, not a share of CPU
// time, so that a busy machine cannot move the outcome.
TEST_F(EachForm, BlockingCallsPauseOnlyInTheSleepForm)
{
    constexpr std::chrono::milliseconds kVeryLate{100};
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
        {"MPI_Probe from the first",
         [&]
         {
             if (Rank() == 0)
             {
                 for (int other = 1; other < Size(); ++other)
                 {
                     MPI_Send(&other, 1, MPI_INT, other, 4, MPI_COMM_WORLD);
                 }
             }
             else
             {
                 MPI_Status status{};
                 MPI_Probe(0, 4, MPI_COMM_WORLD, &status);
                 EXPECT_EQ(status.MPI_SOURCE, 0);
                 MPI_Recv(&value, 1, MPI_INT, 0, 4, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                 EXPECT_EQ(value, Rank());
             }
         }},
    };
    for (const Form& f : kForms)
    {
        for (const auto& [name, call] : kCalls)
        {
            SCOPED_TRACE(f.name);
            SCOPED_TRACE(name);
            SetMpiWaitForm(MpiWaitForm::kSleep);
            MPI_Barrier(MPI_COMM_WORLD);
            SetMpiWaitForm(f.form);
            if (Rank() == 0)
            {
                std::this_thread::sleep_for(kVeryLate);
            }
            const std::uint64_t pausesBefore = MpiWaitPauses();
            call();
            const std::uint64_t pauses = MpiWaitPauses() - pausesBefore;
            if (Rank() != 0)
            {
                if (f.form == MpiWaitForm::kSleep)
                {
                    EXPECT_GT(pauses, 0u);
                }
                else
                {
                    EXPECT_EQ(pauses, 0u);
                }
            }
        }
    }
}

}  // namespace
