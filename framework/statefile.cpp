#include "framework/statefile.h"

#include <mpi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/fatal.h"

namespace statefile
{

namespace
{

// The files of this instance's run (every module names the same one unless none was given) with
// the sections held for them, and whether a section failed.
struct HeldFile
{
    std::string path;
    std::string content;
};
// A section being written: the memory stream and the buffer it fills.
struct SectionStream
{
    std::FILE* file = nullptr;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::size_t target = 0;  // index into files
};

std::vector<HeldFile> files;
std::list<SectionStream> streams;  // open_memstream keeps the addresses of buffer and size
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
    for (const HeldFile& held : files)
    {
        std::remove(Temporary(held.path).c_str());
    }
}

// Closes the streams still open (a section that did not end) and frees their buffers.
void DropStreams()
{
    for (SectionStream& stream : streams)
    {
        std::fclose(stream.file);
        std::free(stream.buffer);
    }
    streams.clear();
}

void Forget()
{
    DropStreams();
    files.clear();
    failed = false;
    begun = false;
}

bool WriteWhole(const HeldFile& held)
{
    std::FILE* out = std::fopen(Temporary(held.path).c_str(), "wb");
    if (out == nullptr)
    {
        return false;
    }
    const bool written =
        std::fwrite(held.content.data(), 1, held.content.size(), out) == held.content.size();
    const bool closed = std::fclose(out) == 0;
    return written && closed;
}

}  // namespace

void Begin()
{
    Forget();
    begun = true;
}

std::FILE* OpenSection(const std::string& path, bool append)
{
    if (!begun)
    {
        return std::fopen(path.c_str(), append ? "a" : "w");
    }
    std::size_t target = files.size();
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        if (files[i].path == path)
        {
            target = i;
        }
    }
    if (target == files.size())
    {
        files.push_back({path, {}});
    }
    else if (!append)
    {
        files[target].content.clear();
    }
    SectionStream& stream = streams.emplace_back();
    stream.target = target;
    stream.file = open_memstream(&stream.buffer, &stream.size);
    if (stream.file == nullptr)
    {
        streams.pop_back();
        failed = true;
        return nullptr;
    }
    return stream.file;
}

bool CloseSection(std::FILE* file)
{
    if (file == nullptr)
    {
        failed = true;
        return false;
    }
    auto stream = streams.begin();
    while (stream != streams.end() && stream->file != file)
    {
        ++stream;
    }
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (stream != streams.end())
    {
        if (written && closed)
        {
            files[stream->target].content.append(stream->buffer, stream->size);
        }
        std::free(stream->buffer);
        streams.erase(stream);
    }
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
    if (!streams.empty())
    {
        // A section that was begun and never ended is incomplete.
        DropStreams();
        failed = true;
    }
    int anyFailed = failed ? 1 : 0;
    int anyFile = files.empty() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &anyFile, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFile == 0)
    {
        Forget();
        return;
    }
    const std::string name = files.empty() ? std::string("(none)") : files.front().path;
    // Nothing is on disk before every instance holds all its sections; then every instance writes
    // its temporary files, and the instances agree again before any takes its name.
    bool ownFailed = failed;
    if (anyFailed == 0)
    {
        for (const HeldFile& held : files)
        {
            ownFailed = !WriteWhole(held) || ownFailed;
        }
        anyFailed = ownFailed ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    if (anyFailed != 0)
    {
        // A warm start needs the file of every instance: none is kept when one is incomplete.
        RemoveTemporaries();
        Forget();
        Fatal(diag, kWriteError,
              ownFailed ? "the model-state file " + name +
                              " could not be written completely (is the disk full?): it is not "
                              "kept, and no partial file is left (" +
                              std::to_string(kWriteError) + ")"
                        : "the model-state file " + name +
                              " is not kept: another instance could not write its own (" +
                              std::to_string(kWriteError) + ")");
    }
    for (const HeldFile& held : files)
    {
        if (std::rename(Temporary(held.path).c_str(), held.path.c_str()) != 0)
        {
            const std::string reason = std::strerror(errno);
            RemoveTemporaries();
            Forget();
            Fatal(diag, kWriteError,
                  "the model-state file " + Temporary(held.path) + " could not be renamed to " +
                      held.path + " (" + reason + ")");
        }
    }
    Forget();
}

void Abandon()
{
    Forget();
}

}  // namespace statefile
