/*
 * Tests the lock file that keeps two runs from writing under the same output prefix. The first
 * tests need no lock on disk: they check how prefixes become lock names and how a lock's text,
 * together with the state of its flock, tells whether its holder may still run. The later ones
 * take real locks in a temporary directory, playing both runs within one process. Pause stops one
 * taker halfway so that a race plays out in a fixed order. Locks must be dropped between cases,
 * since the directory and the process's own hold are shared by them.
 */
#include "framework/runlock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "tests/support/tempdir.h"

namespace
{

namespace fs = std::filesystem;

std::string HostName()
{
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
    // off.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string FirstLineOf(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string Boot()
{
    return FirstLineOf("/proc/sys/kernel/random/boot_id");
}

std::string OwnNamespace()
{
    return fs::read_symlink("/proc/self/ns/pid").string();
}

// The number of a process of this host that has ended.
long EndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
    {
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(0);
    }
    int status = 0;
    // Waiting also reaps the child; as a zombie it would still have its number in the process
    // table and could look alive.
    waitpid(child, &status, 0);
    return child;
}

constexpr int kTaken = -1;

// The code Hold throws for prefix, kTaken when it holds the prefix.
int HoldCode(DiagStream& diag, const char* prefix)
{
    try
    {
        runlock::Hold(diag, prefix, "own.ctl");
    }
    catch (int code)
    {
        return code;
    }
    return kTaken;
}

// The defaults describe this very process as the holder, so a test changes just the fields its
// case is about.
struct Holder
{
    std::string host = HostName();
    std::string boot = Boot();
    std::string space = OwnNamespace();
    long process = getpid();
    std::string flock = "yes";
};

// A lock text as another run of this program writes it.
std::string TextOf(const Holder& h, const std::string& eol = "\n")
{
    std::string text = "host " + h.host + eol;
    // An empty boot stands for the older format, which lacks the boot, pid_namespace and flock
    // lines; the flock line further down hangs on the same condition.
    if (!h.boot.empty())
    {
        text += "boot " + h.boot + eol + "pid_namespace " + h.space + eol;
    }
    text += "process " + std::to_string(h.process) + eol + "since 2026-01-01 00:00:00 UTC" + eol +
            "prefix out/" + eol + "control_file other.ctl" + eol;
    if (!h.boot.empty())
    {
        text += "flock " + h.flock + eol;
    }
    return text;
}

TEST(RunLockNames, TheLockCarriesThePrefixAndPrefixesMeetWhereOneBeginsTheOther)
{
    struct Case
    {
        const char* prefix;
        const char* lock;
        const char* directory;
    };
    const Case cases[] = {
        {nullptr, "tarnu_run.lock", "."},
        {"out/", "out/tarnu_run.lock", "out"},
        {"out", "outtarnu_run.lock", "."},
        {"shared/runA_", "shared/runA_tarnu_run.lock", "shared"},
        {"/abs/x_", "/abs/x_tarnu_run.lock", "/abs"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.prefix != nullptr ? c.prefix : "none");
        EXPECT_EQ(runlock::LockPathOf(c.prefix), c.lock);
        EXPECT_EQ(runlock::DirectoryOf(c.prefix), c.directory);
    }
    struct Pair
    {
        const char* a;
        const char* b;
        bool meet;  // "<a>x" may be "<b>y"
    };
    // "run" and "runA_" meet because "run" followed by "A_x" is the same name as "runA_x". "run_"
    // and "runA_" already differ in their fourth character, so no ending can make them equal.
    const Pair pairs[] = {{"", "a_", true},        {"runA_", "runB_", false},
                          {"run", "runA_", true},  {"runA_", "run", true},
                          {"a", "a", true},        {"ab", "ac", false},
                          {"run_", "runA_", false}};
    for (const Pair& p : pairs)
    {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        EXPECT_EQ(runlock::NamesMayMeet(p.a, p.b), p.meet);
    }
}

TEST(RunLockHolder, OnlyAHolderThisRunCanSeeEndedIsStale)
{
    const long ended = EndedProcess();
    Holder live;  // this very process
    Holder otherHost;
    otherHost.host = "another-node";
    otherHost.process = ended;
    Holder restarted;
    // Any boot id other than the running kernel's will do: a process cannot outlive its kernel, so
    // the live number in this text proves nothing.
    restarted.boot = "00000000-0000-0000-0000-000000000000";
    Holder container;  // a live process number of another namespace, without a flock
    container.space = "pid:[1]";
    // The number has ended here, but it counts only within its own namespace, so the holder must
    // still be taken as possibly running.
    container.process = ended;
    container.flock = "no";
    Holder endedWithoutFlock;
    endedWithoutFlock.process = ended;
    endedWithoutFlock.flock = "no";
    Holder older;  // a lock of an earlier version: no kernel, namespace or flock
    older.boot.clear();
    older.process = ended;
    // Copied after boot was cleared, so this text has the older format too and differs only in its
    // process number.
    Holder olderLive = older;
    olderLive.process = getpid();
    using runlock::FlockState;
    struct Case
    {
        const char* name;
        std::string text;
        FlockState flock;
        bool mayRun;
    };
    // The evidence has an order. Another host or namespace leaves the question open, so the answer
    // is yes; another boot id means no. On the same kernel a free flock outweighs a live number,
    // provided the text says the holder keeps one. Without that, or with the flock unknown, the
    // process number decides. A text that cannot be read counts as a holder that may run.
    const Case cases[] = {
        {"another host, whatever its number", TextOf(otherHost), FlockState::kFree, true},
        {"this kernel, its flock free, a live number", TextOf(live), FlockState::kFree, false},
        {"its flock unknown, a live number", TextOf(live), FlockState::kUnknown, true},
        {"the machine restarted since", TextOf(restarted), FlockState::kUnknown, false},
        {"another process namespace", TextOf(container), FlockState::kFree, true},
        {"no flock, its process ended", TextOf(endedWithoutFlock), FlockState::kFree, false},
        {"earlier version, process ended", TextOf(older), FlockState::kFree, false},
        {"earlier version, process live", TextOf(olderLive), FlockState::kFree, true},
        {"CR LF and blanks, process ended", "  " + TextOf(older, "  \r\n"), FlockState::kFree,
         false},
        {"unreadable", "garbage", FlockState::kFree, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runlock::HolderMayRun(c.text, c.flock), c.mayRun);
    }
    // Blanks and carriage returns at the line ends must not find their way into the message.
    EXPECT_EQ(runlock::HolderText(TextOf(older, " \r\n")),
              "process " + std::to_string(ended) + " on host " + HostName() +
                  ", since 2026-01-01 00:00:00 UTC (control file other.ctl)");
    EXPECT_NE(runlock::HolderText(TextOf(container)).find("in another process namespace"),
              std::string::npos);
}

// Holds the thread that reaches step first until the test lets it go, so that another taker runs
// in between.
class Pause
{
public:
    static void Hook(runlock::TakeStep step)
    {
        // The hook is a plain function without an object to carry state, hence the static members,
        // all guarded by this mutex.
        std::unique_lock<std::mutex> lock(mutex_);
        // Once reached_ is set, later takers pass straight through; otherwise the second one would
        // stop here as well and nobody would be left to release either.
        if (step != step_ || reached_)
        {
            return;
        }
        reached_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, so the other taker can go through this hook meanwhile. There
        // is no time limit, so Release must come before the paused thread is joined.
        changed_.wait(lock, [] { return released_; });
    }
    static void Arm(runlock::TakeStep step)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The state is reset before the hook is installed, so a leftover from the previous round
        // cannot let a taker slip by.
        step_ = step;
        reached_ = false;
        released_ = false;
        runlock::SetTakeStepHookForTest(Hook);
    }
    // False when the taker passed without reaching it (it then ends by itself).
    static bool AwaitReached()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [] { return reached_; });
    }
    static void Release()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    static void Disarm() { runlock::SetTakeStepHookForTest(nullptr); }

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline runlock::TakeStep step_ = runlock::TakeStep::kOpened;
    static inline bool reached_ = false;
    static inline bool released_ = false;
};

class RunLockTake : public tarnutest::TempDirTest
{
protected:
    void TearDown() override
    {
        Pause::Disarm();
        for (const runlock::Attempt& a : {first_, second_})
        {
            // A negative descriptor marks an attempt that holds nothing, or one the test has
            // dropped already.
            if (a.descriptor >= 0)
            {
                runlock::DropLock(kPath, a.descriptor);
            }
        }
        runlock::ReleaseNow();
    }

    // A lock left by a run of this kernel that was killed: nobody keeps its flock.
    void LeaveStaleLock()
    {
        Holder killed;
        killed.process = EndedProcess();
        // The text claims a flock, but the file is merely written and never locked; that mismatch
        // is what makes it stale.
        stale_ = TextOf(killed);
        tarnutest::WriteTextFile(kPath, stale_);
    }

    static ino_t Inode(const std::string& path)
    {
        struct stat s = {};
        // 0 stands for a path that cannot be examined. The inode shows whether a file was
        // replaced, which equal contents would hide.
        return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
    }

    static runlock::Attempt Take(const std::string& control)
    {
        return runlock::TakeLock(kPath, runlock::LockText(control, "out/"));
    }

    static constexpr const char* kPath = "out/tarnu_run.lock";
    std::string stale_;
    runlock::Attempt first_;
    runlock::Attempt second_;
};

TEST_F(RunLockTake, AStaleLockIsTakenOverAndThenKeepsOthersOut)
{
    fs::create_directory("out");
    LeaveStaleLock();
    first_ = Take("a.ctl");
    ASSERT_EQ(first_.outcome, runlock::Outcome::kTakenOver) << first_.detail;
    // After a takeover, detail carries the text of the lock that was replaced; after a refusal it
    // carries that of the lock in the way.
    EXPECT_EQ(first_.detail, stale_);
    EXPECT_EQ(tarnutest::ReadTextFile(kPath), first_.text);
    EXPECT_NE(first_.text.find("flock yes"), std::string::npos);
    // Refusal works within one process too, because a flock belongs to the open file and not to
    // the process.
    second_ = Take("b.ctl");
    EXPECT_EQ(second_.outcome, runlock::Outcome::kHeld);
    EXPECT_EQ(second_.detail, first_.text);
    runlock::DropLock(kPath, first_.descriptor);
    // Keeps TearDown from dropping the same descriptor again, when its number might already belong
    // to another file.
    first_.descriptor = -1;
    EXPECT_FALSE(fs::exists(kPath));
    // Nothing but the lock is left of either taker: no draft beside it.
    EXPECT_TRUE(fs::is_empty("out"));
}

// Two runs take over one stale lock at once, each held at the moment where the other may
// interfere: exactly one holds the prefix, the lock it wrote is never moved or replaced, and the
// other is refused naming it.
TEST_F(RunLockTake, TwoTakersOfOneStaleLockNeverMoveALiveOne)
{
    fs::create_directory("out");
    for (runlock::TakeStep step : {runlock::TakeStep::kOpened, runlock::TakeStep::kStaleLocked})
    {
        const bool opened = step == runlock::TakeStep::kOpened;
        SCOPED_TRACE(opened ? "the first paused once it opened the stale lock"
                            : "the first paused holding the stale lock's flock");
        LeaveStaleLock();
        Pause::Arm(step);
        // The thread writes first_, so the test reads it only after the join.
        std::thread paused([this] { first_ = Take("first.ctl"); });
        const bool reached = Pause::AwaitReached();
        if (reached)
        {
            // Runs start to finish while the first taker stands still; if that one never stopped,
            // there is no race to set up.
            second_ = Take("second.ctl");
        }
        const ino_t during = Inode(kPath);
        Pause::Release();
        paused.join();
        Pause::Disarm();
        // Checked only after the join: leaving the test with a thread still joinable would end the
        // whole program.
        ASSERT_TRUE(reached) << first_.detail;
        // Paused at kOpened, the first has yet to lock the stale file, so the second completes the
        // takeover and the first must notice on waking. Paused at kStaleLocked, the first already
        // owns the flock, so the second is refused.
        const runlock::Attempt& winner = opened ? second_ : first_;
        const runlock::Attempt& loser = opened ? first_ : second_;
        EXPECT_TRUE(winner.outcome == runlock::Outcome::kTakenOver) << winner.detail;
        EXPECT_EQ(loser.outcome, runlock::Outcome::kHeld) << loser.detail;
        // The loser names the run that holds the lock now, or (held while the winner took it
        // over) the stale one it saw; never itself.
        EXPECT_TRUE(loser.detail == winner.text || loser.detail == stale_) << loser.detail;
        EXPECT_EQ(tarnutest::ReadTextFile(kPath), winner.text);
        if (opened)
        {
            EXPECT_EQ(Inode(kPath), during);  // the winner's lock stayed where it was put
        }
        EXPECT_EQ(loser.descriptor, -1);
        runlock::DropLock(kPath, winner.descriptor);
        runlock::DropLock(kPath, loser.descriptor);
        // winner and loser refer to these two members, so the locks are dropped before the members
        // are cleared for the next round.
        first_ = {};
        second_ = {};
        EXPECT_TRUE(fs::is_empty("out"));
    }
}

TEST_F(RunLockTake, ANameThatIsNoLockFileIsNamedAndLeftAlone)
{
    fs::create_directories("out");
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to this plain function pointer.
        void (*make)();
        const char* says;
    };
    const Case cases[] = {
        {"a directory", [] { fs::create_directory("out/tarnu_run.lock"); }, "is a directory"},
        {"a dangling symbolic link",
         [] { fs::create_symlink("gone/nowhere", "out/tarnu_run.lock"); },
         "is a symbolic link to gone/nowhere, which leads nowhere, not a lock file; remove it"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.make();
        first_ = Take("a.ctl");
        EXPECT_EQ(first_.outcome, runlock::Outcome::kFailed);
        EXPECT_NE(first_.detail.find(std::string(kPath) + " " + c.says), std::string::npos)
            << first_.detail;
        // symlink_status looks at the link itself; a plain exists would follow the dangling link
        // and report nothing there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(kPath)));
        fs::remove(kPath);
        EXPECT_TRUE(fs::is_empty("out"));
    }
}

class RunLockHold : public tarnutest::TempDirTest
{
protected:
    void TearDown() override
    {
        // The run's own hold goes first, then the lock of the run played by other_.
        runlock::ReleaseNow();
        if (other_.descriptor >= 0)
        {
            runlock::DropLock(otherPath_, other_.descriptor);
        }
    }

    // Another live run holding prefix.
    void HeldBy(const std::string& prefix)
    {
        otherPath_ = runlock::LockPathOf(prefix.c_str());
        other_ = runlock::TakeLock(otherPath_, runlock::LockText("other.ctl", prefix));
        ASSERT_EQ(other_.outcome, runlock::Outcome::kTaken) << other_.detail;
    }

    std::ostringstream console_;
    // Keeps a pointer to console_, which therefore has to be declared before it. Messages can then
    // be read back from that stream.
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    runlock::Attempt other_;
    std::string otherPath_;
};

TEST_F(RunLockHold, PrefixesWhoseNamesMayMeetAreRefusedOthersRunSideBySide)
{
    struct Case
    {
        const char* other;
        const char* own;
        bool refused;
    };
    const Case cases[] = {
        {"shared/runA_", "shared/runB_", false}, {"shared/", "shared/runB_", true},
        {"shared/run", "shared/runB_", true},    {"shared/runB_x", "shared/runB_", true},
        {"shared/runB_", "shared/runB_", true},  {"elsewhere/", "shared/", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.other) + " held, " + c.own + " asked for");
        HeldBy(c.other);
        const int code = HoldCode(diag_, c.own);
        const std::string own = runlock::LockPathOf(c.own);
        EXPECT_EQ(code, c.refused ? kFileCreate : kTaken) << console_.str();
        // After a refusal no lock of its own may stay behind; if both prefixes are the same, the
        // file found there is the other run's.
        EXPECT_EQ(fs::exists(own), !c.refused || own == otherPath_);
        if (c.refused)
        {
            // The other run is played by this same process, so the message must carry this
            // process's number.
            EXPECT_NE(console_.str().find("process " + std::to_string(getpid()) + " on host " +
                                          HostName()),
                      std::string::npos)
                << console_.str();
        }
        if (c.refused && own != otherPath_)
        {
            EXPECT_NE(console_.str().find(std::string("whose prefix ") + c.other + " (its lock " +
                                          otherPath_ + ") begins it"),
                      std::string::npos)
                << console_.str();
        }
        runlock::ReleaseNow();
        EXPECT_FALSE(fs::exists(own) && own != otherPath_);
        runlock::DropLock(otherPath_, other_.descriptor);
        // Leaves TearDown nothing to drop twice.
        other_ = {};
        // Emptied so that the next case cannot find its expected words in an older message.
        console_.str("");
    }
}

TEST_F(RunLockHold, AStaleLockOfAPrefixThatMayMeetIsRemovedWithAWarning)
{
    fs::create_directory("shared");
    Holder killed;
    killed.process = EndedProcess();
    // The text names the prefix out/, so that this lock stands in the way of shared/runA_ can only
    // be told from where the file lies and what it is called.
    tarnutest::WriteTextFile("shared/tarnu_run.lock", TextOf(killed));
    // The name goes on after the lock's own ending, so it must be passed over. Taken for a lock,
    // its unreadable text would count as a live holder and Hold would refuse.
    tarnutest::WriteTextFile("shared/runAtarnu_run.lock.node.1.0", "a draft, not a lock");
    EXPECT_EQ(HoldCode(diag_, "shared/runA_"), kTaken) << console_.str();
    EXPECT_FALSE(fs::exists("shared/tarnu_run.lock"));
    EXPECT_TRUE(fs::exists("shared/runA_tarnu_run.lock"));
    EXPECT_NE(console_.str().find("was left by process " + std::to_string(killed.process)),
              std::string::npos)
        << console_.str();
    runlock::ReleaseNow();
    EXPECT_FALSE(fs::exists("shared/runA_tarnu_run.lock"));
}

}  // namespace
