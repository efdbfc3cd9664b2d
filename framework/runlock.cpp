#include "framework/runlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <mpi.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"

namespace runlock
{

namespace
{

// The locks this run holds: path, the text that names this run in it, and on the instance that
// took it the open file that keeps its flock.
struct HeldLock
{
    std::string path;
    std::string text;
    int descriptor = -1;
};
std::mutex heldMutex;
std::vector<HeldLock> held;

std::atomic<void (*)(TakeStep)> takeStepHook{nullptr};

// Rounds of TakeLock: a lock may vanish or be replaced by another run between two looks.
constexpr int kRounds = 8;

void Step(TakeStep step)
{
    if (void (*hook)(TakeStep) = takeStepHook.load())
    {
        hook(step);
    }
}

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
    {
        return "";
    }
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
    {
        return "unknown";
    }
    return name;
}

std::string FirstLineOf(const char* path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return Trim(line);
}

// Tells this kernel from the one before a restart (and from another machine of the same name).
std::string BootId()
{
    return FirstLineOf("/proc/sys/kernel/random/boot_id");
}

// Process numbers mean something only within one namespace ("pid:[4026531836]"): a container may
// share the host's name and its file systems, but not its process numbers.
std::string PidNamespace()
{
    char link[128] = {};
    const ssize_t length = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : "";
}

// The start of a process in clock ticks after the boot (/proc/<pid>/stat, field 22): with the
// process number it tells a process from a later one that got the same number.
std::string ProcessStart(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
    {
        return "";
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number)
    {
        if (number == 22)
        {
            return field;
        }
    }
    return "";
}

// The value of a "key value" line of a lock text; empty when there is none. A lock edited by hand
// or copied through another system may carry blanks and a CR around keys and values.
std::string ValueOf(const std::string& lockText, const std::string& key)
{
    std::istringstream lines(lockText);
    std::string line;
    while (std::getline(lines, line))
    {
        line = Trim(line);
        const std::size_t blank = line.find_first_of(" \t");
        if (line.compare(0, blank, key) == 0 &&
            (blank == std::string::npos ? line.size() : blank) == key.size())
        {
            return blank == std::string::npos ? "" : Trim(line.substr(blank));
        }
    }
    return "";
}

bool WriteWhole(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string ReadWhole(int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;)
    {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

// Whether path still leads to the file open as fd.
bool SameFile(int fd, const std::string& path)
{
    struct stat open = {};
    struct stat named = {};
    return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Why a name that is no regular file is not a lock: a lock never is anything else, and reading
// or replacing it would misread or destroy what the user put there.
std::string NotALock(const std::string& path, const struct stat& named)
{
    if (S_ISDIR(named.st_mode))
    {
        return path + " is a directory, not a lock file; remove it";
    }
    if (S_ISLNK(named.st_mode))
    {
        char target[1024] = {};
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        struct stat reached = {};
        const bool dangling = stat(path.c_str(), &reached) != 0;
        return path + " is a symbolic link" +
               (length > 0 ? " to " + std::string(target, static_cast<std::size_t>(length)) : "") +
               (dangling ? ", which leads nowhere," : "") + " not a lock file; remove it";
    }
    return path + " is no regular file, not a lock file; remove it";
}

// An existing lock, for its flock: NFS grants an exclusive one only on a file open for writing,
// which another user's lock is not.
int OpenLock(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM))
    {
        return fd;
    }
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// What a look at an existing lock found.
struct Look
{
    enum Kind
    {
        kGone,      // no file at the name any more
        kReplaced,  // the name leads to another file than the one opened: look again
        kLive,      // its holder may run
        kStale,     // its holder has ended; descriptor keeps its flock (or -1 without a flock)
        kNotALock,  // text: why
        kFailed     // text: the cause
    } kind = kGone;
    std::string text;     // the lock's text (kLive, kStale)
    int descriptor = -1;  // kStale: the open lock, closed by the caller
    bool flocked = false;
};

Look LookAt(const std::string& path)
{
    Look look;
    struct stat named = {};
    if (lstat(path.c_str(), &named) != 0)
    {
        if (errno != ENOENT)
        {
            look.kind = Look::kFailed;
            look.text = std::strerror(errno);
        }
        return look;
    }
    if (!S_ISREG(named.st_mode))
    {
        look.kind = Look::kNotALock;
        look.text = NotALock(path, named);
        return look;
    }
    const int fd = OpenLock(path);
    if (fd < 0)
    {
        // Removed, or replaced by something else, since the look.
        if (errno != ENOENT && errno != ELOOP)
        {
            look.kind = Look::kFailed;
            look.text = std::strerror(errno);
        }
        return look;
    }
    Step(TakeStep::kOpened);
    const int locked = flock(fd, LOCK_EX | LOCK_NB);
    const int flockError = errno;
    look.text = ReadWhole(fd);
    if (locked != 0 && (flockError == EWOULDBLOCK || flockError == EAGAIN))
    {
        close(fd);
        look.kind = Look::kLive;
        return look;
    }
    look.flocked = locked == 0;
    // Only the file the name leads to now counts: one replaced meanwhile is looked at afresh.
    if (look.flocked && !SameFile(fd, path))
    {
        close(fd);
        look.kind = Look::kReplaced;
        return look;
    }
    if (HolderMayRun(look.text, look.flocked ? FlockState::kFree : FlockState::kUnknown))
    {
        close(fd);
        look.kind = Look::kLive;
        return look;
    }
    look.kind = Look::kStale;
    look.descriptor = fd;
    return look;
}

// A stale lock on a file system that keeps no flock: another taker could replace it at the same
// moment as this one, so it is not touched.
std::string UnsafeTakeOver(const std::string& path, const std::string& text)
{
    return path + " names " + HolderText(text) +
           ", which no longer runs, but the file system keeps no flock(2) locks, so it is not "
           "taken over; remove it";
}

// The part of prefix after its last '/'.
std::string BaseOf(const std::string& prefix)
{
    const std::size_t slash = prefix.find_last_of('/');
    return slash == std::string::npos ? prefix : prefix.substr(slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    return directory == "." ? name : directory + (directory.back() == '/' ? "" : "/") + name;
}

// Another run's lock in the directory whose prefix may meet this run's names.
struct Conflict
{
    bool found = false;
    std::string path;
    std::string text;
};

// Rank 0, holding its own lock: looks at every other lock in the directory whose prefix may meet
// this run's names. One whose holder may run is a conflict; a stale one is removed while its flock
// is held (its text is added to removed). Both runs create their own lock before they look, so of
// two runs started together at least one sees the other.
Conflict FindConflict(const std::string& directory, const std::string& ownName,
                      std::vector<std::string>& removed)
{
    Conflict conflict;
    const std::string suffix = kLockName;
    const std::string ownBase = ownName.substr(0, ownName.size() - suffix.size());
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr)
    {
        return conflict;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder))
    {
        const std::string name = entry->d_name;
        if (name != ownName && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            NamesMayMeet(ownBase, name.substr(0, name.size() - suffix.size())))
        {
            names.push_back(name);
        }
    }
    closedir(folder);
    for (const std::string& name : names)
    {
        const std::string path = JoinPath(directory, name);
        for (int round = 0; round < kRounds; ++round)
        {
            Look look = LookAt(path);
            if (look.kind == Look::kReplaced)
            {
                continue;
            }
            if (look.kind == Look::kLive)
            {
                conflict = {true, path, look.text};
                return conflict;
            }
            if (look.kind == Look::kStale)
            {
                // Removed only while its flock is held: nobody can replace it meanwhile.
                if (look.flocked && unlink(path.c_str()) == 0)
                {
                    removed.push_back(look.text);
                }
                close(look.descriptor);
                break;
            }
            break;  // gone, not a lock of this program, or unreadable: not another run's
        }
    }
    return conflict;
}

void Broadcast(std::string& text)
{
    int length = static_cast<int>(text.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    text.resize(static_cast<std::size_t>(length));
    MPI_Bcast(text.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
}

// "the output directory out" or "the output prefix out/a_".
std::string Subject(const char* prefix)
{
    const std::string text = prefix != nullptr ? prefix : "";
    if (BaseOf(text).empty())
    {
        return "the output directory " + DirectoryOf(prefix);
    }
    return "the output prefix " + text;
}

}  // namespace

std::string DirectoryOf(const char* prefix)
{
    const std::string text = prefix != nullptr ? prefix : "";
    const std::size_t slash = text.find_last_of('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? "/" : text.substr(0, slash);
}

std::string LockPathOf(const char* prefix)
{
    return std::string(prefix != nullptr ? prefix : "") + kLockName;
}

bool NamesMayMeet(const std::string& baseA, const std::string& baseB)
{
    return baseA.compare(0, baseB.size(), baseB) == 0 || baseB.compare(0, baseA.size(), baseA) == 0;
}

std::string LockText(const std::string& controlFile, const std::string& prefix)
{
    const long pid = static_cast<long>(getpid());
    char since[64] = "unknown";
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    if (gmtime_r(&now, &utc) != nullptr)
    {
        std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S UTC", &utc);
    }
    return "host " + HostName() + "\nboot " + BootId() + "\npid_namespace " + PidNamespace() +
           "\nprocess " + std::to_string(pid) + "\nprocess_start " + ProcessStart(pid) +
           "\nsince " + since + "\nprefix " + prefix + "\ncontrol_file " + controlFile + "\n";
}

bool HolderMayRun(const std::string& lockText, FlockState flock)
{
    const std::string host = ValueOf(lockText, "host");
    const std::string process = ValueOf(lockText, "process");
    if (host.empty() || host != HostName() || process.empty())
    {
        return true;
    }
    const std::string boot = ValueOf(lockText, "boot");
    const std::string ownBoot = BootId();
    if (!boot.empty() && !ownBoot.empty())
    {
        if (boot != ownBoot)
        {
            return false;  // the machine has started afresh since
        }
        // Its holder kept an flock on it as long as it ran, wherever its processes are counted.
        if (flock == FlockState::kFree && ValueOf(lockText, "flock") == "yes")
        {
            return false;
        }
    }
    const std::string space = ValueOf(lockText, "pid_namespace");
    if (!space.empty() && space != PidNamespace())
    {
        return true;  // its process numbers are not this run's to look up
    }
    char* end = nullptr;
    const long pid = std::strtol(process.c_str(), &end, 10);
    if (*end != '\0' || pid <= 0)
    {
        return true;
    }
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    {
        return false;
    }
    const std::string start = ValueOf(lockText, "process_start");
    const std::string now = ProcessStart(pid);
    return start.empty() || now.empty() || start == now;
}

std::string HolderText(const std::string& lockText)
{
    const std::string process = ValueOf(lockText, "process");
    if (process.empty())
    {
        return "a run that the lock does not name (unreadable text)";
    }
    const std::string host = ValueOf(lockText, "host");
    const std::string space = ValueOf(lockText, "pid_namespace");
    const bool elsewhere = host == HostName() && !space.empty() && space != PidNamespace();
    return "process " + process + " on host " + host +
           (elsewhere ? " (in another process namespace, e.g. a container)" : "") + ", since " +
           ValueOf(lockText, "since") + " (control file " + ValueOf(lockText, "control_file") + ")";
}

Attempt TakeLock(const std::string& path, const std::string& text)
{
    Attempt attempt;
    attempt.detail = MakeParentDirectories(path);
    if (!attempt.detail.empty())
    {
        return attempt;
    }
    // A name of its own per taker, also for two takers in one process.
    static std::atomic<int> drafts{0};
    const std::string draft = path + "." + HostName() + "." + std::to_string(getpid()) + "." +
                              std::to_string(drafts.fetch_add(1));
    int fd = open(draft.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        attempt.detail = std::strerror(errno);
        return attempt;
    }
    // Locked before it gets the lock's name, so that it is never seen without its flock.
    const bool flocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    attempt.text = text + "flock " + (flocked ? "yes" : "no") + "\n";
    bool draftNamed = true;
    if (!WriteWhole(fd, attempt.text))
    {
        attempt.detail = std::strerror(errno);
        close(fd);
        unlink(draft.c_str());
        return attempt;
    }
    std::string stale;
    for (int round = 0; round < kRounds; ++round)
    {
        if (link(draft.c_str(), path.c_str()) == 0)
        {
            attempt.outcome = stale.empty() ? Outcome::kTaken : Outcome::kTakenOver;
            break;
        }
        const int error = errno;
        if (error == EPERM || error == ENOTSUP || error == ENOSYS)
        {
            // File systems without hard links: an exclusive create, then the text.
            const int own = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (own >= 0)
            {
                const bool ownFlock = flock(own, LOCK_EX | LOCK_NB) == 0;
                attempt.text = text + "flock " + (ownFlock ? "yes" : "no") + "\n";
                if (!WriteWhole(own, attempt.text))
                {
                    attempt.detail = std::strerror(errno);
                    unlink(path.c_str());
                    close(own);
                    break;
                }
                close(fd);
                fd = own;
                attempt.outcome = stale.empty() ? Outcome::kTaken : Outcome::kTakenOver;
                break;
            }
            if (errno != EEXIST)
            {
                attempt.detail = std::strerror(errno);
                break;
            }
        }
        else if (error != EEXIST)
        {
            attempt.detail = std::strerror(error);
            break;
        }
        Look look = LookAt(path);
        if (look.kind == Look::kGone || look.kind == Look::kReplaced)
        {
            continue;
        }
        if (look.kind == Look::kLive)
        {
            attempt.outcome = Outcome::kHeld;
            attempt.detail = look.text;
            break;
        }
        if (look.kind != Look::kStale)
        {
            attempt.detail = look.text;
            break;
        }
        if (!look.flocked)
        {
            close(look.descriptor);
            attempt.detail = UnsafeTakeOver(path, look.text);
            break;
        }
        Step(TakeStep::kStaleLocked);
        // Replaced in one step while its flock is held: the name is never free, and no other
        // taker can have replaced it since SameFile, as that needs the same flock.
        const bool replaced = rename(draft.c_str(), path.c_str()) == 0;
        const int renameError = errno;
        close(look.descriptor);
        if (!replaced)
        {
            attempt.detail = std::strerror(renameError);
            break;
        }
        draftNamed = false;
        stale = look.text;
        attempt.outcome = Outcome::kTakenOver;
        break;
    }
    if (attempt.outcome == Outcome::kFailed && attempt.detail.empty())
    {
        attempt.detail = "another run took it and left it again, repeatedly";
    }
    if (draftNamed)
    {
        unlink(draft.c_str());
    }
    if (attempt.outcome == Outcome::kTaken || attempt.outcome == Outcome::kTakenOver)
    {
        attempt.descriptor = fd;
        attempt.detail = stale;
    }
    else
    {
        close(fd);
    }
    return attempt;
}

void DropLock(const std::string& path, int descriptor) noexcept
{
    if (descriptor < 0)
    {
        return;
    }
    // Removed while its flock is held and only while the name leads to it.
    if (SameFile(descriptor, path))
    {
        unlink(path.c_str());
    }
    close(descriptor);
}

void SetTakeStepHookForTest(void (*hook)(TakeStep step))
{
    takeStepHook.store(hook);
}

void Hold(DiagStream& diag, const char* prefix, const std::string& controlFile)
{
    const std::string path = LockPathOf(prefix);
    const std::string directory = DirectoryOf(prefix);
    const std::string prefixText = prefix != nullptr ? prefix : "";
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int outcome = static_cast<int>(Outcome::kTaken);
    std::string text;
    std::string detail;
    std::string conflictPath;  // kHeld through another prefix's lock
    std::string removedText;   // stale locks of other prefixes removed, one text after another
    int descriptor = -1;
    int known = 0;
    {
        const std::lock_guard<std::mutex> guard(heldMutex);
        for (const HeldLock& lock : held)
        {
            known = known != 0 || lock.path == path ? 1 : 0;
        }
    }
    if (rank == 0 && !known)
    {
        Attempt attempt = TakeLock(path, LockText(controlFile, prefixText));
        outcome = static_cast<int>(attempt.outcome);
        text = attempt.text;
        detail = attempt.detail;
        descriptor = attempt.descriptor;
        if (attempt.outcome == Outcome::kTaken || attempt.outcome == Outcome::kTakenOver)
        {
            std::vector<std::string> removed;
            const Conflict conflict =
                FindConflict(directory, path.substr(path.find_last_of('/') + 1), removed);
            for (const std::string& gone : removed)
            {
                removedText += gone + '\x1e';
            }
            if (conflict.found)
            {
                DropLock(path, descriptor);
                descriptor = -1;
                outcome = static_cast<int>(Outcome::kHeld);
                detail = conflict.text;
                conflictPath = conflict.path;
            }
        }
    }
    MPI_Bcast(&known, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (known != 0)
    {
        return;
    }
    MPI_Bcast(&outcome, 1, MPI_INT, 0, MPI_COMM_WORLD);
    Broadcast(text);
    Broadcast(detail);
    Broadcast(conflictPath);
    Broadcast(removedText);
    const Outcome result = static_cast<Outcome>(outcome);
    if (result == Outcome::kTaken || result == Outcome::kTakenOver)
    {
        const std::lock_guard<std::mutex> guard(heldMutex);
        held.push_back({path, text, descriptor});
    }
    for (std::size_t begin = 0, end = 0;
         (end = removedText.find('\x1e', begin)) != std::string::npos; begin = end + 1)
    {
        const std::string gone = removedText.substr(begin, end - begin);
        diag << "WARNING: the lock of the output prefix " << ValueOf(gone, "prefix") << " beside "
             << path << " was left by " << HolderText(gone)
             << ", which no longer runs on this host; it is removed" << DiagStream::kEndEntry;
    }
    if (result == Outcome::kTakenOver)
    {
        diag << "WARNING: " << Subject(prefix) << " was held by " << HolderText(detail)
             << ", which no longer runs on this host; this run takes "
             << (BaseOf(prefixText).empty() ? "the directory" : "the prefix") << " over (its lock "
             << path << ")" << DiagStream::kEndEntry;
    }
    else if (result == Outcome::kHeld)
    {
        const std::string host = ValueOf(detail, "host");
        const bool otherHost = !host.empty() && host != HostName();
        std::string what = Subject(prefix) + " is held by another run: " + HolderText(detail);
        std::string remedy = "another DefaultOutputDirectory";
        if (!conflictPath.empty())
        {
            // The other run's prefix as it gave it, relative to its own working directory.
            const std::string other = ValueOf(detail, "prefix");
            what = Subject(prefix) + " may write the same files as another run, whose prefix " +
                   (other.empty()
                        ? conflictPath.substr(0, conflictPath.size() - std::strlen(kLockName))
                        : other) +
                   " (its lock " + conflictPath +
                   ") begins it or is begun by it: " + HolderText(detail);
            remedy = "a DefaultOutputDirectory that neither begins that run's nor is begun by it";
        }
        const std::string lockPath = conflictPath.empty() ? path : conflictPath;
        Fatal(diag, kFileCreate,
              what +
                  "; two runs writing one file mix their outputs and model states. Wait for "
                  "that run to end or give this one " +
                  remedy + "; should that run have ended without removing its lock, remove " +
                  lockPath +
                  (otherHost ? " (a lock from another host is never taken over: this host cannot "
                               "see whether that run still runs)"
                             : ""));
    }
    else if (result == Outcome::kFailed && detail.rfind("error creating directory", 0) == 0)
    {
        Fatal(diag, kFileCreate, detail);
    }
    else if (result == Outcome::kFailed)
    {
        Fatal(diag, kFileCreate,
              "error creating the lock " + path + " of " + Subject(prefix) +
                  " (it keeps a second run out while this one writes): " + detail);
    }
}

void ReleaseAtEnd()
{
    MPI_Barrier(MPI_COMM_WORLD);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        ReleaseNow();
    }
    const std::lock_guard<std::mutex> guard(heldMutex);
    held.clear();
}

void ReleaseNow() noexcept
{
    try
    {
        const std::lock_guard<std::mutex> guard(heldMutex);
        for (const HeldLock& lock : held)
        {
            if (lock.descriptor >= 0)
            {
                DropLock(lock.path, lock.descriptor);
                continue;
            }
            // An instance other than the one that keeps the flock: only while the name leads to a
            // file that names this run. While the first instance runs, its flock keeps every
            // other run from replacing it; a free flock is taken here for the same end.
            const int fd = OpenLock(lock.path);
            if (fd < 0)
            {
                continue;
            }
            static_cast<void>(flock(fd, LOCK_EX | LOCK_NB));
            if (ReadWhole(fd) == lock.text && SameFile(fd, lock.path))
            {
                unlink(lock.path.c_str());
            }
            close(fd);
        }
        held.clear();
    }
    catch (...)
    {
        // Leaves the lock: the next run on this host takes it over with a WARNING.
    }
}

}  // namespace runlock
