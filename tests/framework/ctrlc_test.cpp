#include "framework/ctrlc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/tempdir.h"

namespace
{

constexpr char kPressedText[] = "\nCntr-C pressed! please wait...\n\n";

void (*SigIntAction())(int)
{
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

// Runs the presses with standard output sent to a file and returns what reached it.
template <typename Presses>
std::string StdoutOf(Presses presses)
{
    std::fflush(stdout);
    std::cout.flush();
    int saved = dup(STDOUT_FILENO);
    int file = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || file < 0 || dup2(file, STDOUT_FILENO) < 0)
    {
        ADD_FAILURE() << "cannot redirect standard output";
        return {};
    }
    close(file);
    presses();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return tarnutest::ReadTextFile("stdout.txt");
}

class CtrlCTest : public tarnutest::TempDirTest
{
protected:
    void TearDown() override
    {
        SetCurrentCtrlCState(nullptr);
        ResetCtrlC();
    }

    CtrlCState state_{0};
};

TEST_F(CtrlCTest, FirstPressRecordsOneAndSecondPressIsIgnored)
{
    SetCurrentCtrlCState(&state_);
    ArmCtrlC();
    EXPECT_EQ(SigIntAction(), &OnCtrlC);

    std::string shown = StdoutOf([] { raise(SIGINT); });
    EXPECT_EQ(state_.load(), 1);
    EXPECT_EQ(shown, kPressedText);
    EXPECT_EQ(SigIntAction(), SIG_IGN);

    // The time loop has taken the request but nothing re-armed the handler yet.
    state_.store(0);
    shown = StdoutOf([] { raise(SIGINT); });
    EXPECT_EQ(state_.load(), 0);
    EXPECT_EQ(shown, "");
}

TEST_F(CtrlCTest, PressAfterReArmingIsRecordedAgain)
{
    SetCurrentCtrlCState(&state_);
    ArmCtrlC();
    std::string shown = StdoutOf(
        [this]
        {
            raise(SIGINT);
            state_.store(0);  // menu answered 0 ... then a file writer re-arms
            ArmCtrlC();
            raise(SIGINT);
        });
    EXPECT_EQ(state_.load(), 1);
    EXPECT_EQ(shown, std::string(kPressedText) + kPressedText);
}

TEST_F(CtrlCTest, PendingRequestOrAnswerIsKept)
{
    struct Case
    {
        const char* name;
        std::int32_t before;
    };
    constexpr Case kCases[] = {{"unanswered press", 1}, {"end after this step", 99}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        state_.store(c.before);
        SetCurrentCtrlCState(&state_);
        ArmCtrlC();
        std::string shown = StdoutOf([] { raise(SIGINT); });
        EXPECT_EQ(state_.load(), c.before);
        EXPECT_EQ(shown, "");
        EXPECT_EQ(SigIntAction(), SIG_IGN);
    }
}

TEST_F(CtrlCTest, ResetRestoresTheDefaultAction)
{
    ArmCtrlC();
    ResetCtrlC();
    EXPECT_EQ(SigIntAction(), SIG_DFL);
}

TEST_F(CtrlCTest, IgnoredPressRecordsNothing)
{
    SetCurrentCtrlCState(&state_);
    IgnoreCtrlC();
    EXPECT_EQ(SigIntAction(), SIG_IGN);
    std::string shown = StdoutOf([] { raise(SIGINT); });
    EXPECT_EQ(state_.load(), 0);
    EXPECT_EQ(shown, "");
    ResetCtrlC();
}

// Files being written in the background would be cut by the default action: a press after a
// read is kept for the menu while they are written, and ends the process once they are done.
TEST_F(CtrlCTest, PressWhileFilesAreWrittenInTheBackgroundIsKeptForTheMenu)
{
    static bool pending = false;
    const WritesPendingQuery previous = SetWritesPendingQuery([] { return pending; });
    SetCurrentCtrlCState(&state_);
    for (const bool writing : {true, false})
    {
        SCOPED_TRACE(writing ? "writing" : "done");
        pending = writing;
        ArmCtrlC();
        ResetCtrlC();
        EXPECT_EQ(SigIntAction(), writing ? &OnCtrlC : SIG_DFL);
    }
    pending = true;
    ResetCtrlC();
    const std::string shown = StdoutOf([] { raise(SIGINT); });
    EXPECT_EQ(state_.load(), 1);
    EXPECT_EQ(shown, kPressedText);
    SetWritesPendingQuery(previous);
}

// A press during a set-up is kept for the set-up's checks, also while a file is read or written.
TEST_F(CtrlCTest, PressDuringSetUpIsKeptWhateverReadersAndWritersDo)
{
    BeginCtrlCSetUp();
    for (void (*action)() : {&ResetCtrlC, &IgnoreCtrlC, &ArmCtrlC})
    {
        action();
        EXPECT_EQ(SigIntAction(), &OnCtrlC);
    }
    IgnoreCtrlC();
    std::string shown = StdoutOf(
        []
        {
            raise(SIGINT);
            raise(SIGINT);
        });
    EXPECT_EQ(shown, kPressedText);
    EXPECT_EQ(SigIntAction(), &OnCtrlC);
    EXPECT_EQ(TakeSetUpCtrlC(), 1);
    EXPECT_EQ(TakeSetUpCtrlC(), 0);
}

// A press after the set-up's last check brings the menu at the first step; the application's rules
// hold from then on.
TEST_F(CtrlCTest, PressKeptFromTheSetUpPassesToTheApplication)
{
    BeginCtrlCSetUp();
    StdoutOf([] { raise(SIGINT); });
    SetCurrentCtrlCState(&state_);
    EXPECT_EQ(state_.load(), 1);
    EXPECT_EQ(TakeSetUpCtrlC(), 0);
    ResetCtrlC();
    EXPECT_EQ(SigIntAction(), SIG_DFL);
}

// The MPI library runs a thread of its own; a death test then re-runs the test in a fresh process.
// That process ends by the signal and never runs a destructor: no temporary directory for it.
class CtrlCDeathTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetCurrentCtrlCState(nullptr);
        ResetCtrlC();
    }

    CtrlCState state_{0};
};

TEST_F(CtrlCDeathTest, PressAfterResetEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetCurrentCtrlCState(&state_);
    EXPECT_EXIT(
        {
            ArmCtrlC();
            ResetCtrlC();
            raise(SIGINT);
        },
        testing::KilledBySignal(SIGINT), "");
}

TEST_F(CtrlCDeathTest, PressWithoutApplicationEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetCurrentCtrlCState(&state_);
    SetCurrentCtrlCState(nullptr);  // between two control files
    EXPECT_EXIT(
        {
            ArmCtrlC();
            raise(SIGINT);
        },
        testing::KilledBySignal(SIGINT), "");
}

}  // namespace
