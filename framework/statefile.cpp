#include "framework/statefile.h"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/stringhelpers.h"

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
// What went wrong on one instance: its file and the cause.
struct Failure
{
    bool failed = false;
    std::string file;
    std::string cause;
};
// The first instance that failed, as all instances learn it; instance -1 when none did.
struct AgreedFailure
{
    int instance = -1;
    std::string file;
    std::string cause;
};

std::vector<HeldFile> files;
std::list<SectionStream> streams;  // open_memstream keeps the addresses of buffer and size
std::vector<std::string> staged;   // final paths of the state grids this instance renames
bool failed = false;
// Between Begin and Commit; outside (a module's section written on its own) the file is written
// under its own name.
bool begun = false;
bool armed = false;

CrashPoint crashPoint = CrashPoint::kNone;
int crashInstance = -1;
bool crashed = false;

int OwnRank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int InstanceCount()
{
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

std::string Temporary(const std::string& path)
{
    return path + kTemporarySuffix;
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// fsync of a file or a directory (which makes its renames and new entries durable).
bool FlushToDisk(const std::string& path, bool directory, std::string& cause)
{
    const int fd = open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0)
    {
        cause = std::strerror(errno);
        return false;
    }
    const bool flushed = fsync(fd) == 0;
    if (!flushed)
    {
        cause = std::strerror(errno);
    }
    close(fd);
    return flushed;
}

// Every final path of this instance's state: the held files, then the staged grids.
std::vector<std::string> OwnPaths()
{
    std::vector<std::string> paths;
    for (const HeldFile& held : files)
    {
        paths.push_back(held.path);
    }
    paths.insert(paths.end(), staged.begin(), staged.end());
    return paths;
}

void RemoveTemporaries()
{
    for (const std::string& path : OwnPaths())
    {
        std::remove(Temporary(path).c_str());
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
    staged.clear();
    failed = false;
    begun = false;
    armed = false;
    crashed = false;
}

Failure WriteWhole(const HeldFile& held)
{
    const std::string path = Temporary(held.path);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
    {
        return {true, path, std::strerror(errno)};
    }
    bool written =
        std::fwrite(held.content.data(), 1, held.content.size(), out) == held.content.size() &&
        std::fflush(out) == 0;
    std::string cause = written ? "" : std::strerror(errno);
    if (written && fsync(fileno(out)) != 0)
    {
        written = false;
        cause = std::strerror(errno);
    }
    if (std::fclose(out) != 0 && written)
    {
        written = false;
        cause = std::strerror(errno);
    }
    return {!written, path, cause};
}

void CrashHere(CrashPoint point)
{
    if (crashPoint == point && (crashInstance < 0 || crashInstance == OwnRank()))
    {
        crashed = true;
    }
}

// The instances agree on whether any failed, and all learn the first failed instance's file and
// cause. A crashed instance (a test's) joins the agreement only to stop every instance there, as
// the abort of a failed instance would, with nothing cleaned up.
AgreedFailure Agree(const Failure& own)
{
    int anyCrashed = crashed ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &anyCrashed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyCrashed != 0)
    {
        Forget();
        throw kWriteError;
    }
    const int size = InstanceCount();
    int first = own.failed ? OwnRank() : size;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == size)
    {
        return {};
    }
    char text[2 * kMaxNameLength + 256] = {};
    if (OwnRank() == first)
    {
        std::snprintf(text, sizeof text, "%s\n%s", own.file.c_str(), own.cause.c_str());
    }
    MPI_Bcast(text, sizeof text, MPI_CHAR, first, MPI_COMM_WORLD);
    const std::string joined = text;
    const std::size_t newline = joined.find('\n');
    return {first, joined.substr(0, newline),
            newline == std::string::npos ? std::string() : joined.substr(newline + 1)};
}

std::string MarkerPath(const char* directory)
{
    std::string path = kCommitMarker;
    PrependDirectory(directory, path);
    return path;
}

// A marker line: "R " and the name relative to the marker's directory, or "P " and the path as
// written (a name given absolute, or outside that directory).
std::string MarkerLine(const std::string& path, const std::string& prefix)
{
    if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0)
    {
        return "R " + path.substr(prefix.size());
    }
    if (prefix.empty() && !path.empty() && path[0] != '/' && path[0] != '~')
    {
        return "R " + path;
    }
    return "P " + path;
}

// The marker's list: every instance's final paths, gathered on the first instance.
std::string GatherMarkerText(const std::string& prefix)
{
    std::string own;
    for (const std::string& path : OwnPaths())
    {
        own += MarkerLine(path, prefix) + "\n";
    }
    const int size = InstanceCount();
    int length = static_cast<int>(own.size());
    std::vector<int> lengths(OwnRank() == 0 ? size : 0);
    MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<int> offsets(lengths.size());
    std::string all;
    if (OwnRank() == 0)
    {
        int total = 0;
        for (int i = 0; i < size; ++i)
        {
            offsets[i] = total;
            total += lengths[i];
        }
        all.resize(total);
    }
    MPI_Gatherv(own.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR,
                0, MPI_COMM_WORLD);
    return all;
}

Failure WriteMarker(const std::string& marker, const std::string& text)
{
    const Failure written = WriteWhole({marker, text});
    if (written.failed)
    {
        return written;
    }
    std::string cause;
    if (std::rename(Temporary(marker).c_str(), marker.c_str()) != 0)
    {
        return {true, marker, std::strerror(errno)};
    }
    if (!FlushToDisk(DirectoryOf(marker), true, cause))
    {
        return {true, DirectoryOf(marker), cause};
    }
    return {};
}

// On the first instance: the renames that the marker lists and that are still to be done.
Failure CompleteMarker(const std::string& marker, bool& found)
{
    std::FILE* in = std::fopen(marker.c_str(), "r");
    found = in != nullptr;
    if (in == nullptr)
    {
        return {};
    }
    const std::string prefix = marker.substr(0, marker.size() - std::strlen(kCommitMarker));
    std::vector<std::string> paths;
    char line[2 * kMaxNameLength + 8];
    while (std::fgets(line, sizeof line, in) != nullptr)
    {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        {
            text.pop_back();
        }
        if (text.size() > 2 && text[1] == ' ')
        {
            paths.push_back(text[0] == 'R' ? prefix + text.substr(2) : text.substr(2));
        }
    }
    std::fclose(in);
    std::set<std::string> directories;
    for (const std::string& path : paths)
    {
        if (Exists(Temporary(path)))
        {
            if (std::rename(Temporary(path).c_str(), path.c_str()) != 0)
            {
                return {true, path, std::string("cannot take its name: ") + std::strerror(errno)};
            }
        }
        else if (!Exists(path))
        {
            return {true, path, "neither it nor its temporary file is there"};
        }
        directories.insert(DirectoryOf(path));
    }
    std::string cause;
    for (const std::string& directory : directories)
    {
        if (!FlushToDisk(directory, true, cause))
        {
            return {true, directory, cause};
        }
    }
    std::remove(marker.c_str());
    FlushToDisk(DirectoryOf(marker), true, cause);
    return {};
}

std::string Described(const AgreedFailure& failure)
{
    return "instance " + std::to_string(failure.instance) + " could not write " + failure.file +
           " (" + failure.cause + ")";
}

}  // namespace

void Arm()
{
    armed = true;
}

void Begin()
{
    DropStreams();
    files.clear();
    failed = false;
    begun = true;
    armed = true;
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

std::string Stage(const std::string& name, const char* directory, bool owner)
{
    if (!armed)
    {
        return name;
    }
    if (owner)
    {
        std::string path = name;
        PrependDirectory(directory, path);
        bool known = false;
        for (const std::string& kept : staged)
        {
            known = known || kept == path;
        }
        if (!known)
        {
            staged.push_back(path);
        }
    }
    return Temporary(name);
}

void Commit(DiagStream& diag, const char* markerDirectory)
{
    begun = false;
    if (!streams.empty())
    {
        // A section that was begun and never ended is incomplete.
        DropStreams();
        failed = true;
    }
    int anyFile = files.empty() && staged.empty() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &anyFile, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFile == 0)
    {
        Forget();
        return;
    }
    const std::string marker = MarkerPath(markerDirectory);
    const std::string name =
        files.empty() ? (staged.empty() ? marker : staged.front()) : files.front().path;
    const auto fail = [&](const std::string& what)
    {
        RemoveTemporaries();
        Forget();
        Fatal(diag, kWriteError, what + " (" + std::to_string(kWriteError) + ")");
    };
    // A marker of an earlier commit that a failure interrupted belongs to the files it lists:
    // complete it, before this commit's temporary files could be taken for its.
    Failure own;
    if (OwnRank() == 0)
    {
        bool found = false;
        own = CompleteMarker(marker, found);
    }
    if (const AgreedFailure earlier = Agree(own); earlier.instance >= 0)
    {
        fail("the commit interrupted before in " + marker +
             " cannot be completed: " + earlier.file + " " + earlier.cause);
    }

    // Nothing is on disk before every instance holds all its sections.
    own = failed ? Failure{true, name, "a section is incomplete"} : Failure{};
    if (const AgreedFailure sections = Agree(own); sections.instance >= 0)
    {
        fail("the model-state file " + name + " is not kept: instance " +
             std::to_string(sections.instance) + " could not write all sections of " +
             sections.file + " (" + sections.cause + "); no file of the new state is left, an " +
             "earlier state stays");
    }
    // Every file of the state complete and on the disk before any takes its name.
    std::set<std::string> directories;
    for (const HeldFile& held : files)
    {
        if (!own.failed)
        {
            own = WriteWhole(held);
        }
        directories.insert(DirectoryOf(held.path));
    }
    for (const std::string& path : staged)
    {
        std::string cause;
        if (!own.failed && !FlushToDisk(Temporary(path), false, cause))
        {
            own = {true, Temporary(path), cause};
        }
        directories.insert(DirectoryOf(path));
    }
    for (const std::string& directory : directories)
    {
        std::string cause;
        if (!own.failed && !FlushToDisk(directory, true, cause))
        {
            own = {true, directory, cause};
        }
    }
    CrashHere(CrashPoint::kBeforeMarker);
    if (const AgreedFailure written = Agree(own); written.instance >= 0)
    {
        fail("the model-state file " + name + " is not kept: " + Described(written) +
             "; is the disk full? No file of the new state is left, an earlier state stays");
    }

    // The marker: from here on the new state is the one a warm start finds.
    const std::string prefix = marker.substr(0, marker.size() - std::strlen(kCommitMarker));
    const std::string list = GatherMarkerText(prefix);
    own = OwnRank() == 0 ? WriteMarker(marker, list) : Failure{};
    if (const AgreedFailure marked = Agree(own); marked.instance >= 0)
    {
        if (OwnRank() == 0)
        {
            std::remove(marker.c_str());
        }
        fail("the model-state file " + name + " is not kept: the commit marker " +
             Described(marked) + "; an earlier state stays");
    }
    CrashHere(CrashPoint::kBeforeRenames);

    bool first = true;
    for (const std::string& path : OwnPaths())
    {
        if (crashed || own.failed)
        {
            break;
        }
        if (std::rename(Temporary(path).c_str(), path.c_str()) != 0)
        {
            own = {true, path,
                   std::string("its temporary file cannot take the name: ") + std::strerror(errno)};
        }
        if (first)
        {
            first = false;
            CrashHere(CrashPoint::kBetweenRenames);
        }
    }
    for (const std::string& directory : directories)
    {
        std::string cause;
        if (!crashed && !own.failed && !FlushToDisk(directory, true, cause))
        {
            own = {true, directory, cause};
        }
    }
    CrashHere(CrashPoint::kAfterRenames);
    if (const AgreedFailure renamed = Agree(own); renamed.instance >= 0)
    {
        // The marker stays: the next warm start completes the renames.
        Forget();
        Fatal(diag, kWriteError,
              "the model-state file " + name + " is not complete: instance " +
                  std::to_string(renamed.instance) + " could not give " + renamed.file +
                  " its name (" + renamed.cause + "); " + marker +
                  " lists the new state, which the next warm start from it completes (" +
                  std::to_string(kWriteError) + ")");
    }
    if (OwnRank() == 0)
    {
        std::string cause;
        if (std::remove(marker.c_str()) != 0 || !FlushToDisk(DirectoryOf(marker), true, cause))
        {
            // Harmless: every file it lists is in place, and a warm start removes it.
            diag << "WARNING: the commit marker " << marker
                 << " of the complete model state could not be removed" << DiagStream::kEndEntry;
        }
    }
    Forget();
}

void Abandon()
{
    RemoveTemporaries();
    Forget();
}

void Recover(const char* directory, DiagStream& diag)
{
    const std::string marker = MarkerPath(directory);
    Failure own;
    bool found = false;
    if (OwnRank() == 0)
    {
        own = CompleteMarker(marker, found);
    }
    const AgreedFailure recovered = Agree(own);
    if (recovered.instance >= 0)
    {
        Fatal(diag, kWriteError,
              "the model state of " + marker + " cannot be completed: " + recovered.file + " " +
                  recovered.cause + " (" + std::to_string(kWriteError) + ")");
    }
    if (found)
    {
        diag << "WARNING: the model state in " << marker
             << " was committed by a run that ended before every file had its name: the warm start "
                "completed it and reads the new state"
             << DiagStream::kEndEntry;
    }
}

void CrashAtForTest(CrashPoint point, int instance)
{
    crashPoint = point;
    crashInstance = instance;
}

}  // namespace statefile
