// Test entry shared by every test executable: starts MPI, lets the first instance print the usual
// report and every other instance its failures (each line prefixed by the instance), and makes
// every instance fail when any instance has a failure. TARNU_MPI_WAIT=spin or sleep sets the form
// of the waits (framework/mpiwait.h); unset or auto the tests sleep, as they run side by side.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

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
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank != 0)
    {
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter(rank));
    }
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
