#include "framework/statefile.h"

#include <mpi.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/fatal.h"

namespace statefile
{

namespace
{

// The files of this instance's run (every module names the same one unless none was given) and
// whether a section failed.
std::vector<std::string> paths;
bool failed = false;
// Between Begin and Commit; outside (a module's section written on its own) the file is written
// under its own name.
bool begun = false;

std::string Temporary(const std::string& path)
{
    return path + kTemporarySuffix;
}

void RemoveTemporaries()
{
    for (const std::string& path : paths)
    {
        std::remove(Temporary(path).c_str());
    }
}

}  // namespace

void Begin()
{
    paths.clear();
    failed = false;
    begun = true;
}

std::FILE* OpenSection(const std::string& path, bool append)
{
    if (!begun)
    {
        return std::fopen(path.c_str(), append ? "a" : "w");
    }
    bool known = false;
    for (const std::string& p : paths)
    {
        known = known || p == path;
    }
    if (!known)
    {
        paths.push_back(path);
    }
    // The first section of a file begins the temporary file even when its writer would append:
    // what a temporary file of an earlier, failed run holds is no part of this state.
    std::FILE* file = std::fopen(Temporary(path).c_str(), append && known ? "a" : "w");
    if (file == nullptr)
    {
        failed = true;
    }
    return file;
}

bool CloseSection(std::FILE* file)
{
    if (file == nullptr)
    {
        failed = true;
        return false;
    }
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        failed = true;
    }
    return written && closed;
}

void SectionFailed()
{
    failed = true;
}

void Commit(DiagStream& diag)
{
    begun = false;
    int anyFailed = failed ? 1 : 0;
    int anyFile = paths.empty() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &anyFile, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFile == 0)
    {
        return;
    }
    const std::string name = paths.empty() ? std::string("(none)") : paths.front();
    if (anyFailed != 0)
    {
        // A warm start needs the file of every instance: none is kept when one is incomplete.
        RemoveTemporaries();
        paths.clear();
        Fatal(diag, kWriteError,
              failed ? "the model-state file " + name +
                           " could not be written completely (is the disk full?): it is not kept, "
                           "and no partial file is left (" +
                           std::to_string(kWriteError) + ")"
                     : "the model-state file " + name +
                           " is not kept: another instance could not write its own (" +
                           std::to_string(kWriteError) + ")");
    }
    for (const std::string& path : paths)
    {
        if (std::rename(Temporary(path).c_str(), path.c_str()) != 0)
        {
            const std::string reason = std::strerror(errno);
            RemoveTemporaries();
            paths.clear();
            Fatal(diag, kWriteError,
                  "the model-state file " + Temporary(path) + " could not be renamed to " + path +
                      " (" + reason + ")");
        }
    }
    paths.clear();
}

}  // namespace statefile
