/*
 * Checks how the application reads its command line, how its start-up fails and how it answers
 * SIGFPE and SIGINT. The command line tests feed word lists to ReadDumpOptions and init and
 * compare options, thrown int codes and logged text. The signal tests share process-wide state,
 * the current application and the installed handlers: they set this up, raise the signal and read
 * flags or the Ctrl-C state. Where they change that state in the test process, they put back a
 * null application and the default handler before the local application is gone.
 */
#include "app/modapuzr.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/etpetr.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "framework/diagstream.h"
#include "lateral/gwflow.h"
#include "meteo/expokorr.h"
#include "routing/abfluss.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"
#include "tests/support/tempdir.h"

namespace
{

// Builds an argc/argv pair from literals. The words own the characters and the pointers refer into
// them, closed by a null pointer that Count leaves out, as for main. Use the object where it was
// built: a copy's pointers would still refer to the first object's words.
class Arguments
{
public:
    Arguments(std::initializer_list<std::string> words) : words_(words)
    {
        for (std::string& word : words_)
        {
            // The pointers are taken once words_ has its final size; growing it later could move
            // the strings and leave them dangling.
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(words_.size()); }
    char** Vector() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Hands back the int that the action throws, or 0 when it returns normally, so a thrown 0 looks
// like success. An exception of another type passes through and fails the calling test.
int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

class ApplicationTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(ApplicationTest, DumpOptionsFromTheWholeCommandLine)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> words;
        DumpOptions expected;
        const char* logged;
    };
    const Case cases[] = {
        {"none", {"tarnu", "a.ctl"}, {false, false, false, 0}, nullptr},
        {"dump mode alone", {"tarnu", "a.ctl", "-dumpmode"}, {true, false, false, 0}, nullptr},
        {"empty count", {"tarnu", "-dumpmode:"}, {true, false, false, 0}, "read as 0"},
        {"count",
         {"tarnu", "-dumpmode:25", "-closeAfterDump"},
         {true, true, false, 25},
         "max dumpfiles given in argument -dumpmode:25 read as 25"},
        {"repair", {"tarnu", "-repairAfterDump"}, {false, false, true, 0}, nullptr},
        // One argument sets one option, dump mode first.
        {"both in one", {"tarnu", "-dumpmode-closeAfterDump"}, {true, false, false, 0}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        std::vector<char*> argv;
        // The cases are const while argv needs writable characters, hence the copy. No null
        // pointer closes this argv, so the reader has to keep to the count.
        std::vector<std::string> words = c.words;
        for (std::string& word : words)
        {
            argv.push_back(word.data());
        }
        const DumpOptions options =
            ReadDumpOptions(diag_, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.dumpMode, c.expected.dumpMode);
        EXPECT_EQ(options.closeAfterDump, c.expected.closeAfterDump);
        EXPECT_EQ(options.repairAfterDump, c.expected.repairAfterDump);
        EXPECT_EQ(options.maxDumpFiles, c.expected.maxDumpFiles);
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(Logged(c.logged)) << console_.str();
        }
    }
}

TEST_F(ApplicationTest, UnreadableDumpFileCountsAreFatal)
{
    struct Case
    {
        const char* argument;
        const char* stoppedAt;
    };
    // Two ways for a count to fail: text that is no number, where the message names the place
    // reading stopped, and twenty digits, too large for a long, where it names LONG_MAX.
    constexpr Case kCases[] = {{"-dumpmode:x12", ", stopped at x12"},
                               {"-dumpmode:99999999999999999999", ", stopped at  LONG_MAX"}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.argument);
        console_.str("");
        Arguments arguments{"tarnu", c.argument};
        EXPECT_EQ(
            ThrownCode([&] { ReadDumpOptions(diag_, arguments.Count(), arguments.Vector()); }),
            1061);
        EXPECT_TRUE(Logged(std::string("in argument list: invalid number of max dumpfiles given "
                                       "in argument ") +
                           c.argument + c.stoppedAt))
            << console_.str();
    }
}

TEST_F(ApplicationTest, InitWithoutControlFileLogsTheUsageAndFailsWithTwo)
{
    ModellApplication application;
    // The program name alone gives a count of 1. Code 2 and the last logged text together show
    // that init logs the exception and still lets the code out to its caller.
    Arguments arguments{"tarnu"};
    EXPECT_EQ(
        ThrownCode([&] { application.init(&diag_, arguments.Count(), arguments.Vector(), 1); }), 2);
    EXPECT_TRUE(Logged("usage: tarnu <1-st cntrl-file>")) << console_.str();
    EXPECT_TRUE(Logged("-closeAfterDump: Tarnu stops the program execution immediately"));
    EXPECT_TRUE(Logged("exceptions in ModellApplication::init() caught!"));
}

TEST_F(ApplicationTest, InitOfAMissingControlFileFailsWithItsCode)
{
    ModellApplication application;
    Arguments arguments{"tarnu", "missing.ctl"};
    EXPECT_EQ(
        ThrownCode([&] { application.init(&diag_, arguments.Count(), arguments.Vector(), 1); }),
        28);
    EXPECT_TRUE(Logged("exceptions in ModellApplication::init() caught!")) << console_.str();
}

// The application with the eight sub-models that the floating point signal reaches, inert.
class SignalApplication : public ModellApplication
{
public:
    SignalApplication()
    {
        int status = 0;
        radiationCorrection = Inert<expokorrklasse>(status);
        evapotranspiration = Inert<verdunstungsmodellklasse>(status);
        snow = Inert<schneemodellklasse>(status);
        interception = Inert<interzeptionsmodellklasse>(status);
        soil = Inert<unsatzonmodellklasse>(status);
        irrigation = Inert<irrigationclass>(status);
        groundwater = Inert<gwflowclass>(status);
        routing = std::make_unique<abflussmodellklasse>(status, SubModelArguments{},
                                                        "routing_model", 0, nullptr, 0);
    }

    // The application keeps ownership of these pointers. The order matters: the signal test picks
    // the soil model by index 4 and the radiation correction by index 0.
    std::vector<teilmodellklasse*> Targets() const
    {
        return {radiationCorrection.get(),
                evapotranspiration.get(),
                snow.get(),
                interception.get(),
                soil.get(),
                irrigation.get(),
                groundwater.get(),
                routing.get()};
    }

private:
    template <typename Model>
    static std::unique_ptr<Model> Inert(int& status)
    {
        // Without a zone index a sub-model is not configured and reads nothing.
        return std::make_unique<Model>(status, SubModelArguments{}, "section");
    }
};

TEST(FloatingPointSignal, ArmsTheReportsOnceUntilTheSoilModelHasReported)
{
    SignalApplication application;
    SetCurrentApplication(&application);
    InstallFloatingPointHandler();

    // A signal that a single-threaded process sends itself is delivered before kill returns, so
    // the flags can be checked at once. No instruction has trapped here, so the handler may
    // return.
    ASSERT_EQ(kill(getpid(), SIGFPE), 0);
    for (teilmodellklasse* model : application.Targets())
    {
        EXPECT_EQ(model->GetFloatingPointFlag(), 1);
    }

    // The soil model has reported (2): the flags stay as the sub-models left them.
    for (teilmodellklasse* model : application.Targets())
    {
        model->SetFloatingPointFlag(2);
    }
    ASSERT_EQ(kill(getpid(), SIGFPE), 0);
    for (teilmodellklasse* model : application.Targets())
    {
        EXPECT_EQ(model->GetFloatingPointFlag(), 2);
    }

    // Released for its end: a signal no longer reaches its sub-models.
    application.GetCtrlCState().store(0);
    ReleaseFloatingPointTarget(&application);
    // Takes the soil model's 2 away, so that it cannot be what holds the signal back. The first
    // model keeping its 2 then shows that the released application was not reached.
    application.Targets()[4]->SetFloatingPointFlag(0);
    ASSERT_EQ(kill(getpid(), SIGFPE), 0);
    EXPECT_EQ(application.Targets()[0]->GetFloatingPointFlag(), 2);

    SetCurrentApplication(nullptr);
    std::signal(SIGFPE, SIG_DFL);
}

// An integer division by zero, out of the sanitizer's sight: the trap itself is the test.
__attribute__((no_sanitize("undefined"))) int Divide(int a, int b)
{
    // volatile makes the division happen at run time; with plain values the compiler could fold or
    // drop it, and nothing would trap.
    volatile int dividend = a;
    volatile int divisor = b;
    return dividend / divisor;
}

TEST(FloatingPointSignal, ATrappingInstructionEndsTheProcessInsteadOfTrappingForEver)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        // Returning to the instruction would trap again and again: the alarm ends such a loop.
        alarm(10);
        InstallFloatingPointHandler();
        // Reached only if the division yields a result; the parent then fails at WIFSIGNALED.
        // _exit skips the exit handlers inherited from the test process.
        _exit(Divide(1, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The alarm would end the child with SIGALRM, so the signal number tells a trap that ended the
    // process from an endless loop.
    EXPECT_EQ(WTERMSIG(status), SIGFPE);
}

TEST(CurrentApplication, SigIntRecordsIntoTheCurrentApplication)
{
    ModellApplication application;
    SetCurrentApplication(&application);
    ArmCtrlC();
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_EQ(application.GetCtrlCState().load(), 1);
    // A second press before the menu is ignored.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_EQ(application.GetCtrlCState().load(), 1);
    SetCurrentApplication(nullptr);
    std::signal(SIGINT, SIG_DFL);
}

// The application's Ctrl-C poll, reachable from a test, logging to the test's stream.
class MenuApplication : public ModellApplication
{
public:
    explicit MenuApplication(DiagStream& diag) { diagnostics = &diag; }
    using ModellApplication::PollCtrlC;
};

bool SigIntArmed()
{
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler == OnCtrlC;
}

// A console whose first read lets a copy of the press arrive, as the launcher's copies of one press
// at the terminal reach the instances at their own moments, some while the menu is open.
class LateCopyConsole : public std::streambuf
{
public:
    LateCopyConsole(CtrlCState& state, std::string answer) : state_(state), answer_(answer) {}

protected:
    // The stream calls this when it has no characters left, so the first call falls at the moment
    // the menu waits for its answer. The copy is recorded only if the state is 0 just then; the
    // next call reports the end of input. The answer needs at least one character, as its first is
    // returned.
    int_type underflow() override
    {
        if (!copied_)
        {
            copied_ = true;
            std::int32_t noRequest = 0;
            state_.compare_exchange_strong(noRequest, 1);
            setg(answer_.data(), answer_.data(), answer_.data() + answer_.size());
            return traits_type::to_int_type(answer_[0]);
        }
        return traits_type::eof();
    }

private:
    CtrlCState& state_;
    std::string answer_;
    bool copied_ = false;
};

// One press, one menu, whatever the answer; every answer but 2 arms SIGINT again.
TEST_F(ApplicationTest, CtrlCMenuAnswersOnePressOnceAndArmsSigIntAgain)
{
    struct Case
    {
        const char* answer;
        std::int32_t state;  // after the polls
    };
    constexpr Case kCases[] = {{"x\n", 0}, {"0\n", 0}, {"7\n", 0}, {"1\n", 99}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.answer);
        console_.str("");
        MenuApplication application(diag_);
        LateCopyConsole buffer(application.GetCtrlCState(), c.answer);
        std::istream console(&buffer);
        application.SetConsole(&console);
        SetCurrentApplication(&application);
        ArmCtrlC();
        // The handler records the press and sets further presses aside until the menu is over.
        ASSERT_EQ(kill(getpid(), SIGINT), 0);
        ASSERT_EQ(application.GetCtrlCState().load(), 1);
        ASSERT_FALSE(SigIntArmed());
        // The late copy arrives during this call, so the poll has to settle the state after
        // reading the answer: a 1 left behind would fail the next check. Answer 1 ends at 99, and
        // the second poll must leave that alone.
        application.PollCtrlC();
        EXPECT_EQ(application.GetCtrlCState().load(), c.state);
        EXPECT_TRUE(SigIntArmed());
        // The copy that came while the menu was open opens none.
        application.PollCtrlC();
        const std::string logged = console_.str();
        const std::string menu = "choose one of the above options: ";
        EXPECT_NE(logged.find(menu), std::string::npos);
        // The first and the last match coincide only if the text occurs once. Without a match both
        // are npos and equal too, which is why the check above is needed.
        EXPECT_EQ(logged.find(menu), logged.rfind(menu)) << "a second menu";
        EXPECT_EQ(application.GetCtrlCState().load(), c.state);
        SetCurrentApplication(nullptr);
        std::signal(SIGINT, SIG_DFL);
    }
}

}  // namespace
