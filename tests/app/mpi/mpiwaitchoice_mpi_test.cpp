// The form of the instances' waits that "auto" takes on a node: the cores the node's instances may
// run on, as their affinity gives them, against the threads they run.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>
#include <sched.h>

#include <sstream>
#include <vector>

#include "app/programentry.h"
#include "framework/diagstream.h"
#include "framework/mpiwait.h"
#include "tests/support/mpiworld.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::Rank;
using tarnutest::Size;

class MpiWaitChoiceTest : public tarnutest::TempDirTest
{
protected:
    void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof allowed_, &allowed_), 0); }

    void TearDown() override
    {
        sched_setaffinity(0, sizeof allowed_, &allowed_);
        omp_set_num_threads(threads_);
        SetMpiWaitForm(form_);
    }

    // The processors the first instance may run on; every instance of the tests runs on one node
    // and binds to these.
    std::vector<int> Processors() const
    {
        std::vector<int> processors;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        {
            if (CPU_ISSET(cpu, &allowed_))
            {
                processors.push_back(cpu);
            }
        }
        int count = static_cast<int>(processors.size());
        MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
        processors.resize(count);
        MPI_Bcast(processors.data(), count, MPI_INT, 0, MPI_COMM_WORLD);
        return processors;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};

private:
    cpu_set_t allowed_;
    const int threads_ = omp_get_max_threads();
    const MpiWaitForm form_ = CurrentMpiWaitForm();
};

// Spin while every thread of the node's instances has a core of its own, else sleep: instances
// bound each to a core of its own, or all to one core, with one or two threads each.
TEST_F(MpiWaitChoiceTest, AutoSpinsOnlyWhereEveryThreadOfTheNodeHasACore)
{
    struct Case
    {
        const char* name;
        bool coreOfItsOwn;  // each instance on a core of its own, else all on the first core
        int threads;
        MpiWaitForm form;
    };
    const Case kCases[] = {
        {"a core each, one thread", true, 1, MpiWaitForm::kSpin},
        {"a core each, two threads", true, 2, MpiWaitForm::kSleep},
        {"one core, one thread", false, 1, Size() == 1 ? MpiWaitForm::kSpin : MpiWaitForm::kSleep},
        {"one core, two threads", false, 2, MpiWaitForm::kSleep},
    };
    const std::vector<int> processors = Processors();
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        if (c.coreOfItsOwn && static_cast<int>(processors.size()) < Size())
        {
            continue;  // fewer processors than instances: no core for each
        }
        cpu_set_t bound;
        CPU_ZERO(&bound);
        CPU_SET(processors[c.coreOfItsOwn ? Rank() : 0], &bound);
        ASSERT_EQ(sched_setaffinity(0, sizeof bound, &bound), 0);
        omp_set_num_threads(c.threads);
        // The opposite form first: the choice must set its own.
        SetMpiWaitForm(c.form == MpiWaitForm::kSpin ? MpiWaitForm::kSleep : MpiWaitForm::kSpin);
        EXPECT_EQ(programentry::ChooseMpiWait(diag_, "auto"), c.form);
        EXPECT_EQ(CurrentMpiWaitForm(), c.form);
    }
}

}  // namespace
