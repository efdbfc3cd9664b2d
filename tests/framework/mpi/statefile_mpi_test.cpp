#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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
        const std::string expected = "instance " + std::to_string(Size()) +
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

        statefile::Recover(Directory().c_str(), Directory().c_str(), diag_);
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
    const std::string file = dir_.File("state.txt_" + std::to_string(last));
    const std::string blocked = file + statefile::kTemporarySuffix;
    if (Rank() == 0)
    {
        std::filesystem::create_directory(blocked);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(ThrownCode([&] { WriteState("new\n"); }), kWriteError);
    if (Rank() == 0)
    {
        EXPECT_NE(console_.str().find("instance " + std::to_string(last + 1) + " could not write " +
                                      file + " (Is a directory)"),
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

// The marker took its name but its directory could not be flushed: the run keeps the earlier
// state, and says so truly, since the marker that would keep a warm start from it is gone too.
TEST_F(StateCommitTest, MarkerWhoseDirectoryCannotBeFlushedIsRemovedAndTheEarlierStateStays)
{
    WriteState("old\n");
    statefile::FailMarkerFlushForTest(true);
    const int code = ThrownCode([&] { WriteState("new\n"); });
    statefile::FailMarkerFlushForTest(false);
    EXPECT_EQ(code, kWriteError);
    if (Rank() == 0)
    {
        EXPECT_NE(console_.str().find("(Input/output error); no file of the new state is left, "
                                      "and the earlier state stays as it was"),
                  std::string::npos)
            << console_.str();
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.File(statefile::kCommitMarker)));
    EXPECT_EQ(Holding("old\n"), FileCount());
    // The next run reads the earlier state: nothing in the directory refuses it.
    statefile::Recover(Directory().c_str(), Directory().c_str(), diag_);
    EXPECT_EQ(ThrownCode([&] { statefile::CheckReadable(diag_, OwnPath(), true); }),
              tarnutest::kNoFailure);
}

// A state file that the user made read-only (here the last instance's grid) is kept as it is,
// with its mode: the commit refuses the new state with 18 naming the file, and no file of the new
// state is left anywhere.
TEST_F(StateCommitTest, ReadOnlyStateFileIsKeptWithItsModeAndNamed)
{
    WriteState("old\n");
    const int last = Size() - 1;
    const std::filesystem::path grid = dir_.File("theta_" + std::to_string(last) + ".grd");
    using std::filesystem::perms;
    if (Rank() == last)
    {
        std::filesystem::permissions(grid, perms::owner_read | perms::group_read);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(ThrownCode([&] { WriteState("new\n"); }), kWriteError);
    if (Rank() == 0)
    {
        EXPECT_NE(console_.str().find("instance " + std::to_string(last + 1) +
                                      " found the earlier " + grid.string() + " read-only"),
                  std::string::npos)
            << console_.str();
    }
    EXPECT_EQ(Holding("old\n"), FileCount());
    if (Rank() == last)
    {
        EXPECT_EQ(std::filesystem::status(grid).permissions() & perms::all,
                  perms::owner_read | perms::group_read);
        std::filesystem::permissions(grid, perms::owner_read | perms::owner_write);
    }
    for (const std::string& name : OwnFiles())
    {
        EXPECT_FALSE(std::filesystem::exists(name + statefile::kTemporarySuffix)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.File(statefile::kCommitMarker)));
}

// A run that writes its state into a directory where an earlier run's commit stopped (chained
// runs: the earlier state is not this run's start). Its set-up completes or keeps that commit
// before this run stages a file; this run's commit then leaves its own state whole, and no file
// of the earlier run is renamed under it.
TEST_F(StateCommitTest, ChainedRunIntoADirectoryOfAnInterruptedCommitKeepsItsOwnStateWhole)
{
    using statefile::CrashPoint;
    struct Case
    {
        const char* name;
        CrashPoint point;
        bool lastAlone;
        const char* warning;  // what the set-up says ("" none)
    };
    const Case cases[] = {
        {"before the marker, everywhere", CrashPoint::kBeforeMarker, false, ""},
        {"before the renames, everywhere", CrashPoint::kBeforeRenames, false, "took their names"},
        {"between the renames, last instance", CrashPoint::kBetweenRenames, true,
         "took their names"},
        {"after the renames, everywhere", CrashPoint::kAfterRenames, false, "is in place"},
    };
    const std::string elsewhere = dir_.File("start") + "/";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        WriteState("old\n");
        statefile::CrashAtForTest(c.point, c.lastAlone ? Size() - 1 : -1);
        EXPECT_EQ(ThrownCode([&] { WriteState("interrupted\n"); }), kWriteError);
        statefile::CrashAtForTest(CrashPoint::kNone, -1);
        MPI_Barrier(MPI_COMM_WORLD);

        // The next run starts from elsewhere (or cold) and writes its state here.
        statefile::Recover(elsewhere.c_str(), Directory().c_str(), diag_);
        WriteState("new\n");
        EXPECT_EQ(Holding("new\n"), FileCount());
        EXPECT_FALSE(std::filesystem::exists(dir_.File(statefile::kCommitMarker)));
        for (const std::string& name : OwnFiles())
        {
            EXPECT_FALSE(std::filesystem::exists(name + statefile::kTemporarySuffix)) << name;
        }
        if (Rank() == 0)
        {
            const std::string text = console_.str();
            EXPECT_EQ(text.find("WARNING") != std::string::npos, *c.warning != '\0') << text;
            EXPECT_NE(text.find(c.warning), std::string::npos) << text;
            EXPECT_EQ(text.find("No file of the new state is left"), std::string::npos) << text;
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// A commit that stopped after its marker, then damaged: the set-up of the next run (also a cold
// one, which reads no state from there) goes on, changes nothing, says what is wrong, and no
// file the marker lists is read; a marker that names no file keeps every model-state file from
// the readers.
TEST_F(StateCommitTest, MarkerThatCannotBeCompletedChangesNothingAndKeepsItsFilesFromTheReaders)
{
    const std::string marker = dir_.File(statefile::kCommitMarker);
    const std::string water = dir_.File("surface_water_state.txt");
    const std::string waterPart = water + statefile::kTemporarySuffix;
    const auto rewriteMarker = [&](const std::function<void(std::string&)>& change)
    {
        std::string text = tarnutest::ReadTextFile(marker);
        change(text);
        tarnutest::WriteTextFile(marker, text);
    };
    struct Case
    {
        const char* name;
        const char* problem;           // in the WARNING and in the refusal
        bool listsWater;               // the marker still names the surface water grid
        std::function<void()> damage;  // on the first instance
    };
    const Case cases[] = {
        {"a listed file gone", "neither it nor its temporary file", true,
         [&]
         {
             std::filesystem::remove(water);
             std::filesystem::remove(waterPart);
         }},
        {"a temporary file that is not the listed one", "not the", true,
         [&] { tarnutest::WriteTextFile(waterPart, "garbage\n"); }},
        {"a marker of garbage", "no commit marker of this program", false,
         [&] { tarnutest::WriteTextFile(marker, "x\x01y\n"); }},
        {"a marker cut short", "ends before the end of its list", true,
         [&]
         { rewriteMarker([](std::string& text) { text.erase(text.rfind("end of the list")); }); }},
        {"a marker of an earlier version", "without the sizes and checksums", true,
         [&] { rewriteMarker([](std::string& text) { text = "R surface_water_state.txt\n"; }); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        WriteState("old\n");
        statefile::CrashAtForTest(statefile::CrashPoint::kBeforeRenames, -1);
        EXPECT_EQ(ThrownCode([&] { WriteState("new\n"); }), kWriteError);
        statefile::CrashAtForTest(statefile::CrashPoint::kNone, -1);
        MPI_Barrier(MPI_COMM_WORLD);
        if (Rank() == 0)
        {
            c.damage();
        }
        MPI_Barrier(MPI_COMM_WORLD);
        const std::string before = tarnutest::ReadTextFile(marker);
        const int holdingOld = Holding("old\n");
        const std::string waterBefore = tarnutest::ReadTextFile(water);

        // A cold run: the directory is where its state goes, no state is read from it.
        EXPECT_EQ(ThrownCode([&] { statefile::Recover(Directory().c_str(), nullptr, diag_); }),
                  tarnutest::kNoFailure);
        EXPECT_EQ(Holding("old\n"), holdingOld);
        EXPECT_EQ(tarnutest::ReadTextFile(water), waterBefore);
        EXPECT_EQ(tarnutest::ReadTextFile(marker), before);
        if (Rank() == 0)
        {
            const std::string text = console_.str();
            EXPECT_NE(text.find("cannot be completed: "), std::string::npos) << text;
            EXPECT_NE(text.find(c.problem), std::string::npos) << text;
            EXPECT_NE(text.find("nothing in the directory"), std::string::npos) << text;
            EXPECT_EQ(text.find("completed it"), std::string::npos) << text;
        }
        // What a warm start would read: the model-state file (listed, or of a commit whose files
        // are unknown), a listed grid, and a file the marker does not list.
        EXPECT_EQ(ThrownCode([&] { statefile::CheckReadable(diag_, OwnPath(), true); }),
                  kWriteError);
        EXPECT_EQ(ThrownCode([&] { statefile::CheckReadable(diag_, water, false); }),
                  c.listsWater ? kWriteError : tarnutest::kNoFailure);
        EXPECT_EQ(ThrownCode([&] { statefile::CheckReadable(diag_, dir_.File("dem.asc"), false); }),
                  tarnutest::kNoFailure);
        if (Rank() == 0)
        {
            EXPECT_NE(console_.str().find("is not read: " + marker), std::string::npos)
                << console_.str();
        }
        MPI_Barrier(MPI_COMM_WORLD);
        if (Rank() == 0)
        {
            std::filesystem::remove(marker);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// The checksum the marker gives every file is CRC-32 as zip and PNG compute it: the check value
// of the nine digits.
TEST(StateFileChecksum, IsTheCrc32OfZip)
{
    EXPECT_EQ(statefile::Checksum("123456789", 9), 0xCBF43926U);
    // In pieces as in one.
    EXPECT_EQ(statefile::Checksum("6789", 4, statefile::Checksum("12345", 5)), 0xCBF43926U);
    EXPECT_EQ(statefile::Checksum("", 0), 0U);
}

}  // namespace
