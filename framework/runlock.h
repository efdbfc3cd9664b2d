#pragma once

#include <string>

class DiagStream;

// One run at a time per output prefix. Every relative output name is written as "<prefix><name>"
// (DefaultOutputDirectory), so two runs mix their outputs and model states without a trace where
// one's prefix begins the other's within one directory ("out/" and "out/a_": "out/" + "a_x.stat"
// is "out/a_" + "x.stat"); where neither does ("out/runA_", "out/runB_") no name can be written by
// both. A run holds its prefix from its set-up to its end by a lock file "<prefix>tarnu_run.lock"
// that names the run: host, kernel, process, start time, prefix and control file. The file is made
// whole beside its name and linked to it, which fails when the name exists, also over NFS; so it is
// never seen half written. The first instance keeps it open with an flock(2) on it: the kernel
// lets go of that lock when the process ends, however it ends, so that a lock whose flock is free
// was left by a run that no longer runs.
//
// - A lock of this kernel whose flock is free, or one (without a usable flock) that names a
//   process of this host that no longer runs, is left by a run that was killed: it is taken over
//   with a WARNING, by replacing it while holding its flock, so that no live lock is ever moved.
// - A lock from another host is never taken over, nor one whose holder this run cannot see (another
//   process namespace) unless the flock says it has ended.
// - Any instance of the run can remove the lock (every instance knows its path and text), and it
//   removes it only while the file still names this run.
namespace runlock
{

inline constexpr const char* kLockName = "tarnu_run.lock";

// The directory that the files named "<prefix><name>" go to: everything up to the last '/' of
// prefix, "." without one (null or empty: the working directory).
std::string DirectoryOf(const char* prefix);

// The lock file of prefix (null: none): "<prefix>tarnu_run.lock".
std::string LockPathOf(const char* prefix);

// Whether two runs whose prefixes lead into one directory may write one file there: where the
// prefixes' parts after their last '/' (baseA, baseB) are equal or one begins the other.
bool NamesMayMeet(const std::string& baseA, const std::string& baseB);

// The text of a lock naming this process, without the line on its flock (TakeLock adds it).
std::string LockText(const std::string& controlFile, const std::string& prefix);

// What the flock of a lock file tells of its holder.
enum class FlockState
{
    kFree,    // nobody keeps it: the holder is not a run of this kernel that keeps one
    kUnknown  // the file system keeps no flock
};

// Whether the run a lock text names may still be writing, its flock being free or unknown: false
// only where this host can tell that it has ended (its flock free on this kernel, the machine
// restarted since, or no process of that number in this process namespace, or one started at
// another time). Values may carry blanks and a CR around them.
bool HolderMayRun(const std::string& lockText, FlockState flock);

// A lock text in words for a message: "process 4711 on host node1, since ... (control file x)".
std::string HolderText(const std::string& lockText);

// At set-up, on every instance (collective): the first instance takes the lock of prefix (its
// directory created when missing) and every instance learns the outcome. A prefix that another
// run holds, or one whose files may meet those of another run in the directory, ends the run
// with code 26 naming the prefix, the run holding it and how to free it; a lock left by an ended
// run is taken over (the same prefix) or removed (another prefix) with a WARNING. Holding the same
// prefix twice is fine.
void Hold(DiagStream& diag, const char* prefix, const std::string& controlFile);

// At the normal end of a run, on every instance (collective): once every instance is through
// writing, the first removes the run's locks.
void ReleaseAtEnd();

// Removes this run's locks from this instance alone, at once: for every end that does not pass
// the normal one (a FATAL, Ctrl-C, an abort). Never throws.
void ReleaseNow() noexcept;

// The taking of one lock on one process, without MPI and without messages.
enum class Outcome
{
    kTaken,
    kTakenOver,  // detail: the stale lock's text
    kHeld,       // detail: the holder's lock text
    kFailed      // detail: the cause
};
struct Attempt
{
    Outcome outcome = Outcome::kFailed;
    std::string detail;
    std::string text;     // the text this lock was written with (kTaken, kTakenOver)
    int descriptor = -1;  // the open lock file that keeps its flock (kTaken, kTakenOver), or -1
};
// Takes the lock at path for a run described by text (LockText without its flock line, which
// is added here); a stale one is taken over.
Attempt TakeLock(const std::string& path, const std::string& text);
// Removes a lock taken by TakeLock and closes its descriptor, as the end of a run does.
void DropLock(const std::string& path, int descriptor) noexcept;

// The moments of TakeLock at which a test may hold one taker while another one runs.
enum class TakeStep
{
    kOpened,      // an existing lock is opened, its flock not yet asked for
    kStaleLocked  // a stale lock's flock is held and the name still leads to it; not yet replaced
};
void SetTakeStepHookForTest(void (*hook)(TakeStep step));

}  // namespace runlock
