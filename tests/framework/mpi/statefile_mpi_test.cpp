#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/statefile.h"
#include "tests/support/mpiworld.h"
#include "tests/support/tempdir.h"
#include "tests/support/thrown.h"

namespace
{

using tarnutest::Rank;
using tarnutest::Size;
using tarnutest::ThrownCode;

class StateFileTest : public tarnutest::TempDirTest
{
protected:
    // This instance's file, as the modules name it.
    std::string OwnPath() const { return dir_.File("state.txt_" + std::to_string(Rank())); }

    // Two sections as the routing (a new file) and the soil model (appended) write them.
    void WriteTwoSections()
    {
        for (const auto& [text, append] : {std::pair{"[routing_model]\n1 (x)\n", false},
                                           std::pair{"[unsatzon_model]\n2 (y)\n", true}})
        {
            std::FILE* file = statefile::OpenSection(OwnPath(), append);
            ASSERT_NE(file, nullptr);
            std::fputs(text, file);
            EXPECT_TRUE(statefile::CloseSection(file));
        }
    }

    // No instance holds its file or a temporary one (collective).
    void ExpectNoFileAnywhere(const char* when)
    {
        SCOPED_TRACE(when);
        int left = 0;
        for (const std::string& path : {OwnPath(), OwnPath() + statefile::kTemporarySuffix})
        {
            left += std::filesystem::exists(path) ? 1 : 0;
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
        }
        MPI_Allreduce(MPI_IN_PLACE, &left, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        EXPECT_EQ(left, 0);
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(StateFileTest, CommitGivesEveryInstanceItsSectionsInOrder)
{
    statefile::Begin();
    WriteTwoSections();
    statefile::Commit(diag_);
    EXPECT_EQ(tarnutest::ReadTextFile(OwnPath()),
              "[routing_model]\n1 (x)\n[unsatzon_model]\n2 (y)\n");
    EXPECT_FALSE(std::filesystem::exists(OwnPath() + statefile::kTemporarySuffix));
}

// A release that fails after some sections were written (a statistic on a full disk) ends the
// run before Commit: nothing of the state may be on disk, on any instance, neither then nor after
// the failure is handled.
TEST_F(StateFileTest, FailureBetweenBeginAndCommitLeavesNoFile)
{
    statefile::Begin();
    WriteTwoSections();
    const int code = ThrownCode(
        [&]
        {
            try
            {
                throw kWriteError;
            }
            catch (...)
            {
                ExpectNoFileAnywhere("before the failure is handled");
                statefile::Abandon();
                throw;
            }
        });
    EXPECT_EQ(code, kWriteError);
    ExpectNoFileAnywhere("after the failure");
    // The next state of the process starts afresh.
    statefile::Begin();
    WriteTwoSections();
    statefile::Commit(diag_);
    EXPECT_EQ(tarnutest::ReadTextFile(OwnPath()),
              "[routing_model]\n1 (x)\n[unsatzon_model]\n2 (y)\n");
}

// A section that failed on the last instance alone: every instance ends with 18 and keeps nothing.
TEST_F(StateFileTest, SectionFailedOnOneInstanceKeepsNoFileAnywhere)
{
    statefile::Begin();
    WriteTwoSections();
    if (Rank() == Size() - 1)
    {
        statefile::SectionFailed();
    }
    EXPECT_EQ(ThrownCode([&] { statefile::Commit(diag_); }), kWriteError);
    ExpectNoFileAnywhere("after Commit");
    // The first instance writes the diagnostics.
    if (Rank() == 0)
    {
        const std::string expected = Size() == 1 ? "could not be written completely"
                                                 : "another instance could not write its own";
        EXPECT_NE(console_.str().find(expected), std::string::npos) << console_.str();
    }
}

}  // namespace
