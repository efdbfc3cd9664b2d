// Test entry shared by every test executable: starts MPI, lets the first instance print the usual
// report and every other instance its failures (each line prefixed by the instance), counts a test
// failed on the first instance when it failed on any, and makes every instance fail when any
// instance has a failure. TARNU_MPI_WAIT=spin or sleep sets the form
// of the waits (framework/mpiwait.h); unset or auto the tests sleep, as they run side by side.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/mpiwait.h"

namespace
{

// Prints the failures of an instance other than the first, which prints nothing else.
class FailurePrinter : public ::testing::EmptyTestEventListener
{
public:
    explicit FailurePrinter(int rank) : prefix_("[instance " + std::to_string(rank + 1) + "] ") {}

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed())
        {
            return;
        }
        std::ostringstream text;
        text << (result.file_name() != nullptr ? result.file_name() : "unknown file") << ":"
             << result.line_number() << ": Failure\n"
             << result.message();
        Print(text.str());
    }

    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (test.result()->Failed())
        {
            Print(std::string("[  FAILED  ] ") + test.test_suite_name() + "." + test.name());
        }
    }

private:
    // One write per report, every line prefixed: the launcher passes the instances' lines on as
    // they come.
    void Print(const std::string& text) const
    {
        std::string out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
        {
            out += prefix_ + line + "\n";
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }

    std::string prefix_;
};

// At the end of every test the instances tell the first whether it failed on them; the first adds
// a failure naming the others that failed, so that its report, its summary and its count show
// every test that failed anywhere. Collective: every instance runs the same tests in the same
// order, and gtest ends every test it runs or skips with OnTestEnd. It handles no part result, as
// a listener that adds failures must not.
class FailureGatherer : public ::testing::EmptyTestEventListener
{
public:
    FailureGatherer(int rank, int size) : rank_(rank), failed_(rank == 0 ? size : 0) {}

    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const int mine = test.result()->Failed() ? 1 : 0;
        MPI_Gather(&mine, 1, MPI_INT, failed_.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (rank_ != 0)
        {
            return;
        }
        std::string others;
        for (std::size_t instance = 1; instance < failed_.size(); ++instance)
        {
            if (failed_[instance] != 0)
            {
                others += (others.empty() ? "" : ", ") + std::to_string(instance + 1);
            }
        }
        if (!others.empty())
        {
            ADD_FAILURE() << "failed on instance(s) " << others
                          << ": their lines are marked \"[instance N]\"";
        }
    }

private:
    int rank_;
    std::vector<int> failed_;  // first instance: whether the test failed on each instance
};

}  // namespace

int main(int argc, char** argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    ::testing::InitGoogleTest(&argc, argv);
    const char* wait = std::getenv(kMpiWaitVariable);
    const std::optional<MpiWaitChoice> choice = ParseMpiWaitChoice(wait);
    if (!choice)
    {
        std::fprintf(stderr, "%s=%s names no way to wait (%s)\n", kMpiWaitVariable, wait,
                     kMpiWaitWords);
        MPI_Finalize();
        return 1;
    }
    SetMpiWaitForm(*choice == MpiWaitChoice::kSpin ? MpiWaitForm::kSpin : MpiWaitForm::kSleep);
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (rank != 0)
    {
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter(rank));
    }
    // Appended after the printer: gtest calls the listeners' OnTestEnd in reverse order, so the
    // first instance's printer sees the gathered failures.
    listeners.Append(new FailureGatherer(rank, size));
    int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
    int anyFailed = 0;
    MPI_Allreduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (rank == 0 && anyFailed != 0 && failed == 0)
    {
        std::printf(
            "[  FAILED  ] on another instance: its lines above are marked \"[instance "
            "N]\"\n");
        std::fflush(stdout);
    }
    MPI_Finalize();
    return anyFailed;
}
