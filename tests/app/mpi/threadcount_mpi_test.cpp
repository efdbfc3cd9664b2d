// The thread count of an instance when the user sets none: no more threads on a node than cores,
// at least one per instance; a count the user sets stands.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <sstream>

#include "app/programentry.h"
#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

class ThreadCountTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(ThreadCountTest, InstancesOfANodeShareItsCores)
{
    const int before = omp_get_max_threads();
    const int threads = programentry::ChooseThreadCount(diag_, nullptr);
    EXPECT_GE(threads, 1);
    EXPECT_EQ(omp_get_max_threads(), threads);

    // Counted apart from the choice: the processors the instances of this node may run on and
    // the threads they start together.
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int instances = 1;
    MPI_Comm_size(node, &instances);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    cpu_set_t all;
    MPI_Allreduce(&mine, &all, static_cast<int>(sizeof mine), MPI_BYTE, MPI_BOR, node);
    int total = 0;
    MPI_Allreduce(&threads, &total, 1, MPI_INT, MPI_SUM, node);
    MPI_Comm_free(&node);
    EXPECT_LE(total, std::max(CPU_COUNT(&all), instances));
    EXPECT_LE(threads, CPU_COUNT(&mine));
    // Not fewer than the cores allow either: one more per instance would not fit.
    EXPECT_GT(total + instances, std::min(CPU_COUNT(&all), instances * CPU_COUNT(&mine)));
    omp_set_num_threads(before);
}

TEST_F(ThreadCountTest, ACountTheUserSetsStands)
{
    const int before = omp_get_max_threads();
    EXPECT_EQ(programentry::ChooseThreadCount(diag_, "3"), 0);
    EXPECT_EQ(omp_get_max_threads(), before);
    EXPECT_EQ(console_.str().find("OMP_NUM_THREADS"), std::string::npos);
}

}  // namespace
