// The form of the instances' waits that "auto" takes on a node: the cores the node's instances may
// run on, as their affinity gives them, against the instances and, where idle threads spin, their
// threads.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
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
        RestoreVariable("OMP_WAIT_POLICY", policy_);
        RestoreVariable("GOMP_SPINCOUNT", spinCount_);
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
    static std::optional<std::string> Variable(const char* name)
    {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void RestoreVariable(const char* name, const std::optional<std::string>& value)
    {
        if (value)
        {
            setenv(name, value->c_str(), 1);
        }
        else
        {
            unsetenv(name);
        }
    }

    cpu_set_t allowed_;
    const std::optional<std::string> policy_ = Variable("OMP_WAIT_POLICY");
    const std::optional<std::string> spinCount_ = Variable("GOMP_SPINCOUNT");
    const int threads_ = omp_get_max_threads();
    const MpiWaitForm form_ = CurrentMpiWaitForm();
};

// Spin while every instance of the node, and where idle threads spin every thread of them, has a
// core of its own, else sleep: instances bound each to a core of its own or all to one core, with
// one or two threads each, their idle threads sleeping (the program's default) or spinning (the
// OpenMP runtime's). The choice reads how the runtime was started from its variables.
TEST_F(MpiWaitChoiceTest, AutoSpinsOnlyWhereEveryBusyThreadOfTheNodeHasACore)
{
    const MpiWaitForm oneCoreAlone = Size() == 1 ? MpiWaitForm::kSpin : MpiWaitForm::kSleep;
    struct Case
    {
        const char* name;
        const char* policy;     // OMP_WAIT_POLICY; nullptr: unset
        const char* spinCount;  // GOMP_SPINCOUNT; nullptr: unset
        bool coreOfItsOwn;      // each instance on a core of its own, else all on the first core
        int threads;
        MpiWaitForm form;
    };
    const Case kCases[] = {
        {"sleeping threads, a core each, one thread", "passive", nullptr, true, 1,
         MpiWaitForm::kSpin},
        {"sleeping threads, a core each, two threads", "passive", nullptr, true, 2,
         MpiWaitForm::kSpin},
        {"sleeping threads, one core, two threads", "passive", nullptr, false, 2, oneCoreAlone},
        {"spin count 0, a core each, two threads", nullptr, "0", true, 2, MpiWaitForm::kSpin},
        {"spinning threads, a core each, one thread", nullptr, nullptr, true, 1,
         MpiWaitForm::kSpin},
        {"spinning threads, a core each, two threads", nullptr, nullptr, true, 2,
         MpiWaitForm::kSleep},
        {"active threads, a core each, two threads", "active", nullptr, true, 2,
         MpiWaitForm::kSleep},
        {"passive with a spin count, a core each, two threads", "passive", "1000", true, 2,
         MpiWaitForm::kSleep},
        {"spinning threads, one core, one thread", nullptr, nullptr, false, 1, oneCoreAlone},
        {"spinning threads, one core, two threads", nullptr, nullptr, false, 2,
         MpiWaitForm::kSleep},
    };
    const std::vector<int> processors = Processors();
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        if (c.coreOfItsOwn && static_cast<int>(processors.size()) < Size())
        {
            continue;  // fewer processors than instances: no core for each
        }
        for (const auto& [name, value] :
             {std::pair{"OMP_WAIT_POLICY", c.policy}, std::pair{"GOMP_SPINCOUNT", c.spinCount}})
        {
            if (value != nullptr)
            {
                setenv(name, value, 1);
            }
            else
            {
                unsetenv(name);
            }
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
