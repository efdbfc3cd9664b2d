// Tests that fail on purpose, on chosen instances: check_summary.cmake runs them at 3 instances and
// reads the first instance's summary. Not part of any test run of the model.
#include <gtest/gtest.h>
#include <mpi.h>

namespace
{

int Rank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

TEST(InstanceFailures, FailsOnTheFirstInstance)
{
    EXPECT_NE(Rank(), 0);
}

TEST(InstanceFailures, FailsOnTheSecondInstanceOnly)
{
    EXPECT_NE(Rank(), 1);
}

TEST(InstanceFailures, PassesEverywhere)
{
    SUCCEED();
}

}  // namespace
