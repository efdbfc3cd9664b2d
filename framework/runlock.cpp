#include "framework/runlock.h"

#include <fcntl.h>
#include <mpi.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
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

// The locks this run holds: path and the text that names this run in it.
std::mutex heldMutex;
std::vector<std::pair<std::string, std::string>> held;

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
    {
        return "unknown";
    }
    return name;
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

// The value of a "key value" line of a lock text; empty when there is none.
std::string ValueOf(const std::string& lockText, const std::string& key)
{
    std::istringstream lines(lockText);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.compare(0, key.size() + 1, key + " ") == 0)
        {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

// The same process: host, number and start agree (the lock's time and control file may differ).
bool SameProcess(const std::string& a, const std::string& b)
{
    for (const char* key : {"host", "process", "process_start"})
    {
        if (ValueOf(a, key).empty() || ValueOf(a, key) != ValueOf(b, key))
        {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ReadLock(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool WriteWhole(const std::string& path, const std::string& text, int flags)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0)
    {
        return false;
    }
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
            const int error = errno;
            close(fd);
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return close(fd) == 0;
}

enum Outcome : int
{
    kTaken = 0,
    kTakenOver = 1,
    kHeld = 2,
    kFailed = 3
};

struct Attempt
{
    int outcome = kFailed;
    std::string detail;  // kHeld: the holder's lock text; kTakenOver: the stale one; kFailed: cause
};

// Creates the lock at path with text unless it exists; errno as link or open leave it.
bool CreateExclusive(const std::string& path, const std::string& text, const std::string& draft)
{
    if (link(draft.c_str(), path.c_str()) == 0)
    {
        return true;
    }
    // File systems without hard links: an exclusive create, then the text.
    if (errno == EPERM || errno == ENOTSUP || errno == ENOSYS)
    {
        return WriteWhole(path, text, O_EXCL);
    }
    return false;
}

// On the first instance alone.
Attempt TakeLock(const std::string& path, const std::string& text)
{
    Attempt attempt;
    attempt.detail = MakeParentDirectories(path);
    if (!attempt.detail.empty())
    {
        return attempt;
    }
    const std::string own = HostName() + "." + std::to_string(getpid());
    const std::string draft = path + "." + own;
    if (!WriteWhole(draft, text, O_TRUNC))
    {
        attempt.detail = std::strerror(errno);
        unlink(draft.c_str());
        return attempt;
    }
    std::string stale;
    // A few rounds: a lock may vanish or be taken over by another run between two looks.
    for (int round = 0; round < 4; ++round)
    {
        if (CreateExclusive(path, text, draft))
        {
            attempt.outcome = stale.empty() ? kTaken : kTakenOver;
            attempt.detail = stale;
            break;
        }
        if (errno != EEXIST)
        {
            attempt.detail = std::strerror(errno);
            break;
        }
        const std::optional<std::string> existing = ReadLock(path);
        if (!existing)
        {
            continue;  // removed meanwhile
        }
        if (SameProcess(*existing, text))
        {
            // This process holds it already (an earlier control file of the command line that
            // failed to end): it now names this run, which removes it.
            attempt.outcome = WriteWhole(path, text, O_TRUNC) ? kTaken : kFailed;
            attempt.detail = attempt.outcome == kTaken ? "" : std::strerror(errno);
            break;
        }
        if (HolderMayRun(*existing))
        {
            attempt.outcome = kHeld;
            attempt.detail = *existing;
            break;
        }
        // Moved aside first: of two runs taking over one stale lock only one moves it, and one
        // that moved a fresh lock of a third run instead puts it back.
        const std::string aside = path + ".stale." + own;
        if (rename(path.c_str(), aside.c_str()) != 0)
        {
            continue;
        }
        const std::optional<std::string> moved = ReadLock(aside);
        if (!moved || *moved != *existing)
        {
            // Should the name be taken again already, that run holds the directory just as well.
            static_cast<void>(link(aside.c_str(), path.c_str()));
            unlink(aside.c_str());
            attempt.outcome = kHeld;
            attempt.detail = moved.value_or("");
            break;
        }
        unlink(aside.c_str());
        stale = *existing;
    }
    if (attempt.outcome == kFailed && attempt.detail.empty())
    {
        attempt.detail = "another run took it and left it again, repeatedly";
    }
    unlink(draft.c_str());
    return attempt;
}

void Broadcast(std::string& text)
{
    int length = static_cast<int>(text.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    text.resize(static_cast<std::size_t>(length));
    MPI_Bcast(text.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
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

std::string LockText(const std::string& controlFile)
{
    const long pid = static_cast<long>(getpid());
    char since[64] = "unknown";
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    if (gmtime_r(&now, &utc) != nullptr)
    {
        std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S UTC", &utc);
    }
    return "host " + HostName() + "\nprocess " + std::to_string(pid) + "\nprocess_start " +
           ProcessStart(pid) + "\nsince " + since + "\ncontrol_file " + controlFile + "\n";
}

bool HolderMayRun(const std::string& lockText)
{
    const std::string host = ValueOf(lockText, "host");
    const std::string process = ValueOf(lockText, "process");
    if (host.empty() || host != HostName() || process.empty())
    {
        return true;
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
    return "process " + process + " on host " + ValueOf(lockText, "host") + ", since " +
           ValueOf(lockText, "since") + " (control file " + ValueOf(lockText, "control_file") + ")";
}

void Hold(DiagStream& diag, const std::string& directory, const std::string& controlFile)
{
    const std::string path =
        directory == "." ? kLockName : directory + (directory.back() == '/' ? "" : "/") + kLockName;
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::string text;
    Attempt attempt;
    if (rank == 0)
    {
        text = LockText(controlFile);
        attempt = TakeLock(path, text);
    }
    MPI_Bcast(&attempt.outcome, 1, MPI_INT, 0, MPI_COMM_WORLD);
    Broadcast(text);
    Broadcast(attempt.detail);
    if (attempt.outcome == kTaken || attempt.outcome == kTakenOver)
    {
        const std::lock_guard<std::mutex> guard(heldMutex);
        bool known = false;
        for (const auto& lock : held)
        {
            known = known || lock.first == path;
        }
        if (!known)
        {
            held.emplace_back(path, text);
        }
    }
    if (attempt.outcome == kTakenOver)
    {
        diag << "WARNING: the output directory " << directory << " was held by "
             << HolderText(attempt.detail)
             << ", which no longer runs on this host; this run takes the directory over (its lock "
             << path << ")" << DiagStream::kEndEntry;
    }
    else if (attempt.outcome == kHeld)
    {
        const std::string host = ValueOf(attempt.detail, "host");
        const bool otherHost = !host.empty() && host != HostName();
        Fatal(diag, kFileCreate,
              "the output directory " + directory +
                  " is held by another run: " + HolderText(attempt.detail) +
                  "; two runs writing one directory mix their outputs and model states. Wait for "
                  "that run to end or give this one another DefaultOutputDirectory; should that "
                  "run have ended without removing its lock, remove " +
                  path +
                  (otherHost ? " (a lock from another host is never taken over: this host cannot "
                               "see whether that run still runs)"
                             : ""));
    }
    else if (attempt.outcome == kFailed && attempt.detail.rfind("error creating directory", 0) == 0)
    {
        Fatal(diag, kFileCreate, attempt.detail);
    }
    else if (attempt.outcome == kFailed)
    {
        Fatal(diag, kFileCreate,
              "error creating the lock " + path + " of the output directory " + directory +
                  " (it keeps a second run out while this one writes): " + attempt.detail);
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
        for (const auto& [path, text] : held)
        {
            // Only while it names this run: after a takeover it names another.
            const std::optional<std::string> current = ReadLock(path);
            if (current && *current == text)
            {
                unlink(path.c_str());
            }
        }
        held.clear();
    }
    catch (...)
    {
        // Leaves the lock: the next run on this host takes it over with a WARNING.
    }
}

}  // namespace runlock
