/*
 * Checks and prepares paths around file access, and lets the instances agree on which of them
 * failed. The path checks return text, where an empty string means no objection, and thin wrappers
 * turn any other text into a fatal error, or into a bare thrown code when there is no diagnostics
 * stream. For failures, FirstFailedInstance spreads one instance's cause to all, and InstanceCause
 * words it as the tail of a message.
 */
#include "framework/filehelpers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/instancefailure.h"

namespace
{

// Follows symbolic links, so a link to a directory counts; a path that cannot be examined does
// not.
bool IsDirectory(const std::string& path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string NonRegularFileKind(const std::string& path)
{
    struct stat info = {};
    // A path that cannot be examined also yields an empty string, so a missing file is left for
    // the later open to report.
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
    {
        return "";
    }
    if (S_ISFIFO(info.st_mode))
    {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(info.st_mode))
    {
        return "a character device";
    }
    if (S_ISBLK(info.st_mode))
    {
        return "a block device";
    }
    if (S_ISDIR(info.st_mode))
    {
        return "a directory";
    }
    if (S_ISSOCK(info.st_mode))
    {
        return "a socket";
    }
    return "no regular file";
}

std::string NonRegularFileCause(const std::string& path)
{
    const std::string kind = NonRegularFileKind(path);
    return kind.empty() ? kind
                        : "it is " + kind +
                              ", not a regular file; an input is read from a file (or a link to "
                              "one)";
}

void RefuseNonRegularFile(DiagStream* diag, const std::string& path, int code)
{
    const std::string cause = NonRegularFileCause(path);
    if (cause.empty())
    {
        return;
    }
    const std::string what = "error opening " + path + ": " + cause;
    if (diag != nullptr)
    {
        Fatal(*diag, code, what);
    }
    throw code;
}

std::FILE* OpenInputFile(DiagStream* diag, const std::string& path, const char* mode, int code,
                         bool text)
{
    // Must come before fopen, because opening a FIFO for reading can block until a writer appears.
    // A failed fopen is not fatal here: the caller receives null.
    RefuseNonRegularFile(diag, path, code);
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file != nullptr && text)
    {
        SkipByteOrderMark(file);
    }
    return file;
}

void SkipByteOrderMark(std::FILE* file)
{
    const long start = std::ftell(file);
    unsigned char mark[3] = {};
    if (std::fread(mark, 1, sizeof mark, file) == sizeof mark && mark[0] == 0xEF &&
        mark[1] == 0xBB && mark[2] == 0xBF)
    {
        return;
    }
    // A file shorter than three bytes has hit its end here. The flags are cleared and the position
    // restored, so the caller reads from where it started.
    std::clearerr(file);
    std::fseek(file, start, SEEK_SET);
}

std::string MakeParentDirectories(std::string_view path)
{
    const std::size_t lastSlash = path.find_last_of('/');
    // Nothing to create for a bare name, for a file directly under the root, or for a path
    // starting with '~'.
    if (lastSlash == std::string_view::npos || lastSlash == 0 || path.front() == '~')
    {
        return "";
    }
    // Writers call this for every file: one look suffices when the directory is there.
    if (IsDirectory(std::string(path.substr(0, lastSlash))))
    {
        return "";
    }
    // Creates the levels from the top down: "out/a/b.txt" makes "out", then "out/a". Starting at 1
    // skips a leading slash.
    for (std::size_t slash = path.find('/', 1); slash <= lastSlash;
         slash = path.find('/', slash + 1))
    {
        const std::string directory(path.substr(0, slash));
        if (mkdir(directory.c_str(), 0777) == 0)
        {
            continue;
        }
        // Saved at once, since the calls that follow may change errno.
        const int error = errno;
        // The directory may have existed already or have been made by another instance meanwhile.
        // If something else holds the name, the message says "not a directory" rather than
        // "exists".
        if (error == EEXIST && IsDirectory(directory))
        {
            continue;
        }
        return "error creating directory " + directory + " for " + std::string(path) + " (" +
               std::strerror(error == EEXIST ? ENOTDIR : error) + ")";
    }
    return "";
}

void CreateParentDirectories(DiagStream* diag, std::string_view path)
{
    const std::string what = MakeParentDirectories(path);
    if (what.empty())
    {
        return;
    }
    if (diag != nullptr)
    {
        Fatal(*diag, kFileCreate, what);
    }
    throw kFileCreate;
}

// Collective: every instance of the communicator must call it, including those that did not fail.
InstanceFailure FirstFailedInstance(bool failed, const std::string& cause, MPI_Comm communicator)
{
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(communicator, &rank);
    MPI_Comm_size(communicator, &size);
    // The instance count stands for "no failure", as it exceeds every rank. With four instances of
    // which 2 and 3 failed, the minimum of 4, 4, 2, 3 is 2.
    int first = failed ? rank : size;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, communicator);
    if (first == size)
    {
        return {};
    }
    // The length travels first so that the others can size their buffer for the text.
    int length = rank == first ? static_cast<int>(cause.size()) : 0;
    MPI_Bcast(&length, 1, MPI_INT, first, communicator);
    std::string text = rank == first ? cause : std::string(static_cast<std::size_t>(length), ' ');
    MPI_Bcast(text.data(), length, MPI_CHAR, first, communicator);
    return {first, text};
}

std::string InstanceCause(int instance, int error)
{
    return InstanceCause(
        InstanceFailure{instance, error != 0 ? std::strerror(error) : "no cause given"});
}

// Instance 2 with cause "disk full" gives "; instance 3: disk full".
std::string InstanceCause(const InstanceFailure& failure)
{
    // Numbered from 1, as the start-up names the instances.
    return "; instance " + std::to_string(failure.instance + 1) + ": " +
           (failure.cause.empty() ? std::string("no cause given") : failure.cause);
}
