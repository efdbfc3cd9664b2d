#include "app/syncfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <random>
#include <string>
#include <thread>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"

namespace
{

constexpr const char* kWaitMenu =
    "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose one "
    "of the above options: ";

// Attempts at a free temporary name before giving up; a clash needs another writer with the same
// process number and random suffix.
constexpr int kTemporaryNameAttempts = 16;

bool CanOpenForReading(const char* name)
{
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
    {
        return false;
    }
    std::fclose(file);
    return true;
}

// Answer of the menu shown while waiting: its digit, 0 for anything else and for answers above 3.
int ReadWaitAnswer(std::istream& console)
{
    char answer = 0;
    if (!(console >> std::ws) || !console.get(answer) || answer < '0' || answer > '9')
    {
        console.clear();
        return 0;
    }
    const int value = answer - '0';
    return value > 3 ? 0 : value;
}

std::string ErrnoText(int error)
{
    return std::string(" (") + std::strerror(error) + ")";
}

// Writes all of text to fd; false on any failure (errno tells which).
bool WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            if (written == 0)
            {
                errno = EIO;
            }
            return false;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool RenameWithoutReplacing(const std::string& from, const std::string& to, int& error)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
    {
        error = errno;
        return false;
    }
    // File systems without the flag: a hard link fails on an existing name as well.
    if (link(from.c_str(), to.c_str()) != 0)
    {
        error = errno;
        return false;
    }
    if (unlink(from.c_str()) != 0)
    {
        error = errno;
        unlink(to.c_str());
        return false;
    }
    return true;
}

void WaitTicks(long ticks)
{
    using std::chrono::duration;
    using std::chrono::milliseconds;
    const duration<double> pause(static_cast<double>(ticks) / CLOCKS_PER_SEC);
    std::this_thread::sleep_for(std::max<duration<double>>(pause, milliseconds(1)));
}

int WaitForFile(DiagStream* diag, CtrlCState& ctrlCState, const char* name, long ticks,
                std::istream& console, const std::function<void(long)>& wait)
{
    const std::string fileName = name != nullptr ? name : "";
    try
    {
        if (diag != nullptr)
        {
            *diag << "waiting for external synchronisation file " << fileName << "...";
        }
        while (!CanOpenForReading(fileName.c_str()))
        {
            if (ctrlCState.load() != 0)
            {
                ctrlCState.store(0);
                if (diag != nullptr)
                {
                    *diag << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName << kWaitMenu
                          << DiagStream::kEndEntry;
                }
                const int answer = ReadWaitAnswer(console);
                if (answer == 2)
                {
                    if (diag == nullptr)
                    {
                        throw kCtrlCKilled;
                    }
                    Fatal(*diag, kCtrlCKilled,
                          "program manually killed by pressing Ctrl-C and selecting 2 while "
                          "waiting for " +
                              fileName);
                }
                ctrlCState.store(answer);
                ArmCtrlC();
            }
            wait(ticks);
            ArmCtrlC();
        }
        if (diag != nullptr)
        {
            *diag << "found it! " << DiagStream::kEndEntry;
        }
        return 1;
    }
    catch (int)
    {
        if (diag != nullptr)
        {
            *diag << "FATAL: Exception in Modellapplication::WaitForFile() caught!"
                  << DiagStream::kEndEntry;
        }
        throw;
    }
}

void WriteSemaphoreFile(DiagStream& diag, const char* target, const char* text)
{
    const std::string targetName = target != nullptr ? target : "";
    // Beside the target, so that the rename stays within one file system and so is atomic.
    const std::size_t slash = targetName.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : targetName.substr(0, slash + 1);

    std::random_device entropy;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt)
    {
        temporary = directory + kTemporarySemaphoreName + "." + std::to_string(getpid()) + "." +
                    std::to_string(entropy());
        // Exclusive creation: a name that exists already (another writer's, or a link planted
        // there) is never opened, truncated or followed.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
        {
            break;
        }
    }
    if (fd < 0)
    {
        Fatal(
            diag, kWriteError,
            "error creating semaphore file " + temporary + " for " + targetName + ErrnoText(errno));
    }

    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    const bool written = WriteAll(fd, text, length);
    const int writeErrno = errno;
    const bool closed = close(fd) == 0;
    const int closeErrno = errno;
    if (!written || !closed)
    {
        unlink(temporary.c_str());
        Fatal(diag, kWriteError,
              "write error " + temporary + " (semaphore file for " + targetName + ")" +
                  ErrnoText(!written ? writeErrno : closeErrno));
    }
    // The partner waits for the target and may leave the previous one in place: it is replaced.
    if (std::rename(temporary.c_str(), targetName.c_str()) != 0)
    {
        const int renameErrno = errno;
        unlink(temporary.c_str());
        Fatal(diag, kWriteError,
              "error renaming semaphore file " + temporary + " to " + targetName +
                  ErrnoText(renameErrno));
    }
}
