#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
    if (Rank() == 0)
    {
        // The first instance writes the diagnostics: it names the failed instance and why.
        const std::string expected = "instance " + std::to_string(Size() - 1) +
                                     " could not write all sections of " + dir_.File("state.txt_") +
                                     std::to_string(Size() - 1) + " (a section is incomplete)";
        EXPECT_NE(console_.str().find(expected), std::string::npos) << console_.str();
    }
}

// A state of several files per instance: the model-state file (held sections), a grid of its own
// and, on the first instance, a grid that all write together (staged by its owner alone).
class StateCommitTest : public StateFileTest
{
protected:
    std::vector<std::string> OwnFiles() const
    {
        std::vector<std::string> names = {OwnPath(), dir_.File(OwnGrid())};
        if (Rank() == 0)
        {
            names.push_back(dir_.File("surface_water_state.txt"));
        }
        return names;
    }
    std::string OwnGrid() const { return "theta_" + std::to_string(Rank()) + ".grd"; }

    // Writes every file of the state with content text (the grids staged as the writers do) and
    // commits it.
    void WriteState(const std::string& text)
    {
        statefile::Arm();
        tarnutest::WriteTextFile(dir_.File(statefile::Stage(OwnGrid(), Directory().c_str(), true)),
                                 text);
        const std::string water =
            statefile::Stage("surface_water_state.txt", Directory().c_str(), Rank() == 0);
        if (Rank() == 0)
        {
            tarnutest::WriteTextFile(dir_.File(water), text);
        }
        statefile::Begin();
        std::FILE* file = statefile::OpenSection(OwnPath(), false);
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        EXPECT_TRUE(statefile::CloseSection(file));
        statefile::Commit(diag_, Directory().c_str());
    }
    std::string Directory() const { return dir_.Path() + "/"; }

    // How many files of the state, over all instances, hold text (collective).
    int Holding(const std::string& text) const
    {
        int count = 0;
        for (const std::string& name : OwnFiles())
        {
            count += tarnutest::ReadTextFile(name) == text ? 1 : 0;
        }
        MPI_Allreduce(MPI_IN_PLACE, &count, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        return count;
    }
    int FileCount() const { return 2 * Size() + 1; }
};

// An earlier state in place; the commit of the next stops at each point, on every instance or on
// the last alone (as a crash would: nothing more is done there, and the others stop at their next
// agreement with it). The warm start that follows finds the whole old state or the whole new one.
TEST_F(StateCommitTest, WarmStartFindsTheWholeOldOrTheWholeNewStateAfterAFailureAnywhere)
{
    using statefile::CrashPoint;
    struct Case
    {
        const char* name;
        CrashPoint point;
        bool lastAlone;
        bool newState;  // what the warm start finds
    };
    const Case cases[] = {
        {"before the marker, everywhere", CrashPoint::kBeforeMarker, false, false},
        {"before the marker, last instance", CrashPoint::kBeforeMarker, true, false},
        {"before the renames, everywhere", CrashPoint::kBeforeRenames, false, true},
        {"before the renames, last instance", CrashPoint::kBeforeRenames, true, true},
        {"between the renames, everywhere", CrashPoint::kBetweenRenames, false, true},
        {"between the renames, last instance", CrashPoint::kBetweenRenames, true, true},
        {"after the renames, everywhere", CrashPoint::kAfterRenames, false, true},
        {"after the renames, last instance", CrashPoint::kAfterRenames, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteState("old\n");
        ASSERT_EQ(Holding("old\n"), FileCount());
        statefile::CrashAtForTest(c.point, c.lastAlone ? Size() - 1 : -1);
        EXPECT_EQ(ThrownCode([&] { WriteState("new\n"); }), kWriteError);
        statefile::CrashAtForTest(CrashPoint::kNone, -1);
        const bool marked = std::filesystem::exists(dir_.File(statefile::kCommitMarker));
        EXPECT_EQ(marked, c.newState);
        // Recover removes the marker on the first instance: every instance looks before that.
        MPI_Barrier(MPI_COMM_WORLD);

        statefile::Recover(Directory().c_str(), diag_);
        EXPECT_EQ(Holding(c.newState ? "new\n" : "old\n"), FileCount());
        EXPECT_FALSE(std::filesystem::exists(dir_.File(statefile::kCommitMarker)));
        if (c.newState)
        {
            for (const std::string& name : OwnFiles())
            {
                EXPECT_FALSE(std::filesystem::exists(name + statefile::kTemporarySuffix)) << name;
            }
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
    // A commit after one that stopped before its marker takes the place of its leftovers.
    statefile::CrashAtForTest(CrashPoint::kBeforeMarker, -1);
    EXPECT_EQ(ThrownCode([&] { WriteState("lost\n"); }), kWriteError);
    statefile::CrashAtForTest(CrashPoint::kNone, -1);
    WriteState("next\n");
    EXPECT_EQ(Holding("next\n"), FileCount());
    for (const std::string& name : OwnFiles())
    {
        EXPECT_FALSE(std::filesystem::exists(name + statefile::kTemporarySuffix)) << name;
    }
}

// A file of the last instance that cannot be written (a directory stands in its temporary's way,
// as a full disk would refuse it): every instance ends with 18 naming that instance, the file and
// the cause; the earlier state stays whole and no temporary file of the state is left.
TEST_F(StateCommitTest, WriteFailureOnOneInstanceNamesItAndKeepsTheEarlierState)
{
    WriteState("old\n");
    const int last = Size() - 1;
    const std::string blocked = dir_.File("state.txt_" + std::to_string(last)) + ".part";
    if (Rank() == 0)
    {
        std::filesystem::create_directory(blocked);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(ThrownCode([&] { WriteState("new\n"); }), kWriteError);
    if (Rank() == 0)
    {
        EXPECT_NE(console_.str().find("instance " + std::to_string(last) + " could not write " +
                                      blocked + " (Is a directory)"),
                  std::string::npos)
            << console_.str();
    }
    EXPECT_EQ(Holding("old\n"), FileCount());
    for (const std::string& name : OwnFiles())
    {
        if (name + ".part" != blocked)
        {
            EXPECT_FALSE(std::filesystem::exists(name + statefile::kTemporarySuffix)) << name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.File(statefile::kCommitMarker)));
}

}  // namespace
