/*
 * Exercises the file exchange with a partner process: pausing, waiting for a partner's file,
 * handling Ctrl-C during that wait, placing a semaphore file and renaming without overwriting. The
 * tests use relative names in the working directory, and messages go through a DiagStream into a
 * string stream that the tests search. Fatal failures arrive as thrown int codes, which are caught
 * and compared. The wait takes its console input and its pause as parameters, so the tests script
 * the answers and let the file appear at a chosen pause without really sleeping.
 */
#include "app/syncfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::WriteTextFile;

class SyncFilesTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // The search restarts one character after each hit, so overlapping hits count as well: "aa" is
    // found twice in "aaa".
    int Count(const std::string& text) const
    {
        int count = 0;
        for (std::size_t p = console_.str().find(text); p != std::string::npos;
             p = console_.str().find(text, p + 1))
        {
            ++count;
        }
        return count;
    }
    // Names in a directory that begin with the temporary semaphore name.
    static std::vector<std::string> Temporaries(const std::string& directory)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
        {
            const std::string name = entry.path().filename().string();
            // With start position 0, rfind can match only at the front, which makes this a prefix
            // test. The added dot leaves out a file that bears the plain temporary name, so only
            // names with a suffix count as leftovers.
            if (name.rfind(std::string(kTemporarySemaphoreName) + ".", 0) == 0)
            {
                names.push_back(name);
            }
        }
        return names;
    }

    // Must stay ahead of diag_, which takes its address: members are built in this order and
    // destroyed in reverse.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    // 0 means that no Ctrl-C is pending.
    CtrlCState state_{0};
};

TEST_F(SyncFilesTest, WaitTicksSleepsInsteadOfSpinning)
{
    // The count is in std::clock ticks: with 1000000 ticks per second this is 200000.
    const long ticks = CLOCKS_PER_SEC / 5;  // 200 ms
    const auto start = std::chrono::steady_clock::now();
    // steady_clock follows the time that passes, std::clock the processor time used. Sleeping
    // moves only the first, so the two readings together tell a sleep from a spin.
    const std::clock_t cpuStart = std::clock();
    WaitTicks(ticks);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed.count(), 0.2);
    // A busy wait would spend the whole pause on the processor.
    EXPECT_LT(cpuSeconds, 0.05);

    // No count of ticks makes the pause vanish.
    for (long none : {0L, -5L})
    {
        // Zero and negative counts must still pause for at least 1 ms, or a polling loop given
        // such a count would spin.
        const auto before = std::chrono::steady_clock::now();
        WaitTicks(none);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));
    }
}

TEST_F(SyncFilesTest, WaitForFileReturnsOnceThePartnerHasWrittenIt)
{
    int pauses = 0;
    std::istringstream console;
    // The callback takes the place of the sleep. It creates the file during the third pause, so
    // the earlier looks find nothing and the next one succeeds with 1.
    const int found = WaitForFile(&diag_, state_, "partner.sync", 1000, console,
                                  [&](long ticks)
                                  {
                                      EXPECT_EQ(ticks, 1000);
                                      if (++pauses == 3)
                                      {
                                          WriteTextFile("partner.sync", "ready");
                                      }
                                  });
    EXPECT_EQ(found, 1);
    EXPECT_EQ(pauses, 3);
    EXPECT_TRUE(Logged("waiting for external synchronisation file partner.sync...found it! "))
        << console_.str();
    // The file is the partner's: the wait only looks at it.
    EXPECT_EQ(ReadTextFile("partner.sync"), "ready");

    pauses = 0;
    // The file is still there from the first part, so the wait returns without a pause. It also
    // has to work with a null diagnostics pointer.
    EXPECT_EQ(WaitForFile(nullptr, state_, "partner.sync", 1000, console, [&](long) { ++pauses; }),
              1);
    EXPECT_EQ(pauses, 0);
}

TEST_F(SyncFilesTest, CtrlCWhileWaitingAsksTheConsole)
{
    struct Case
    {
        const char* name;
        const char* answers;
        int filePause;   // the pause after which the partner's file appears
        int menus;       // menus shown
        int stateAfter;  // state when the file was found
        int code;        // thrown code, 0 when none
    };
    // Each menu consumes one answer. An answer of 0 clears the pending state, so with the file due
    // at pause 2 there is still just one menu. For "1 0" the 1 keeps the state pending, the menu
    // comes again, and the 0 clears it before the file appears at pause 3: two menus, state 0.
    // With 1 or 3 alone the file is there after the first pause, so the state survives for the
    // caller to act on.
    const Case cases[] = {
        {"0 goes on waiting", "0", 2, 1, 0, 0},
        {"an unknown answer counts as 0", "x", 2, 1, 0, 0},
        {"an answer above 3 counts as 0", "7", 2, 1, 0, 0},
        {"1 asks again at the next look", "1 0", 3, 2, 0, 0},
        {"1 stays for the time loop", "1", 1, 1, 1, 0},
        {"3 stays as well", "3", 1, 1, 3, 0},
        {"no console answer counts as 0", "", 2, 1, 0, 0},
        {"2 ends the run", "2", 5, 1, 0, kCtrlCKilled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A file left by the previous case would end the wait at once, before any menu.
        std::filesystem::remove("partner.sync");
        console_.str("");
        state_.store(1);  // Ctrl-C was pressed
        std::istringstream console(c.answers);
        int pauses = 0;
        int code = 0;
        try
        {
            // For answer "2" the exception ends the wait. The file due at pause 5 only makes sure
            // that the loop would also end without it.
            WaitForFile(&diag_, state_, "partner.sync", 10, console,
                        [&](long)
                        {
                            if (++pauses == c.filePause)
                            {
                                WriteTextFile("partner.sync", "");
                            }
                        });
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Count("Ctrl-C pressed while waiting for partner.sync\nCancel the model? \n0 = "
                        "no (continue)\n2 = cancel now without saving buffers!\n\nchoose one of "
                        "the above options: "),
                  c.menus)
            << console_.str();
        if (c.code == 0)
        {
            EXPECT_EQ(state_.load(), c.stateAfter);
        }
        else
        {
            EXPECT_TRUE(Logged("Exception in Modellapplication::WaitForFile() caught!"))
                << console_.str();
        }
    }
    ResetCtrlC();
}

TEST_F(SyncFilesTest, SemaphoreFileIsPlacedWholeBesideItsTarget)
{
    std::filesystem::create_directory("out");
    struct Case
    {
        const char* name;
        const char* target;
        const char* text;
        const char* expected;
    };
    // The cases share one directory and run in order: the second depends on the model.ready that
    // the first one wrote.
    const Case cases[] = {
        {"in the working directory", "model.ready", "step 1 done", "step 1 done"},
        {"replaces the previous one", "model.ready", "step 2 done", "step 2 done"},
        {"in a directory", "out/model.ready", "ok", "ok"},
        {"no text leaves the file empty", "out/empty.ready", nullptr, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteSemaphoreFile(diag_, c.target, c.text);
        EXPECT_EQ(ReadTextFile(c.target), c.expected);
    }
    // The temporary is looked for beside the target, so both directories have to be clear of it.
    EXPECT_TRUE(Temporaries(".").empty());
    EXPECT_TRUE(Temporaries("out").empty());
}

TEST_F(SyncFilesTest, SemaphoreFileNeverWritesThroughAnExistingTemporaryName)
{
    // A file (here a link to another file) under the plain temporary name is neither truncated
    // nor followed.
    WriteTextFile("victim.txt", "keep me");
    // Opening the plain name for writing would follow this link and truncate victim.txt. Without
    // the link the rest would prove nothing, hence the ASSERT.
    ASSERT_EQ(symlink("victim.txt", kTemporarySemaphoreName), 0);
    WriteSemaphoreFile(diag_, "model.ready", "done");
    EXPECT_EQ(ReadTextFile("model.ready"), "done");
    EXPECT_EQ(ReadTextFile("victim.txt"), "keep me");
    // The link must not have been removed or renamed onto the target either.
    EXPECT_TRUE(std::filesystem::is_symlink(kTemporarySemaphoreName));
}

TEST_F(SyncFilesTest, SemaphoreFileFailuresAreFatalAndLeaveNothingBehind)
{
    // A file cannot be renamed onto a directory, so this target lets the temporary file be created
    // and makes only the last step fail.
    std::filesystem::create_directories("busy/target");
    struct Case
    {
        const char* name;
        const char* target;
        const char* message;
    };
    const Case cases[] = {
        {"directory missing", "missing/model.ready", "error creating semaphore file missing/"},
        {"target is a directory", "busy/target", "error renaming semaphore file busy/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        int code = 0;
        try
        {
            WriteSemaphoreFile(diag_, c.target, "done");
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, kWriteError);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
    // The failed rename must remove the temporary that was already written.
    EXPECT_TRUE(Temporaries("busy").empty());
    EXPECT_TRUE(std::filesystem::is_directory("busy/target"));
}

TEST_F(SyncFilesTest, RenameNeverReplacesAnExistingFile)
{
    WriteTextFile("grid.asc", "new");
    WriteTextFile("grid.asc_kept", "old");
    int error = 0;
    // A refused rename reports the reason through error and leaves both files with their old
    // content.
    EXPECT_FALSE(RenameWithoutReplacing("grid.asc", "grid.asc_kept", error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadTextFile("grid.asc"), "new");
    EXPECT_EQ(ReadTextFile("grid.asc_kept"), "old");

    EXPECT_TRUE(RenameWithoutReplacing("grid.asc", "grid.asc_free", error));
    EXPECT_FALSE(std::filesystem::exists("grid.asc"));
    EXPECT_EQ(ReadTextFile("grid.asc_free"), "new");
}

}  // namespace
