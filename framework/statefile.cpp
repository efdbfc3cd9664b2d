#include "framework/statefile.h"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <random>
#include <set>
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
    bool markerLeft = false;  // the commit marker stays in place after the failure
};
// The first instance that failed, as all instances learn it; instance -1 when none did.
struct AgreedFailure
{
    int instance = -1;
    std::string file;
    std::string cause;
};
// Size and checksum of a file of the state.
struct Digest
{
    std::uint64_t size = 0;  // bytes
    std::uint32_t checksum = 0;
};
// A marker that the set-up could not complete: the files it lists are not read.
struct Unfinished
{
    std::string marker;
    std::string problem;             // what is wrong, naming the file
    bool wholeList = false;          // every file of the commit is known
    std::vector<std::string> paths;  // normalised
};

std::vector<HeldFile> files;
std::list<SectionStream> streams;  // open_memstream keeps the addresses of buffer and size
std::vector<std::string> staged;   // final paths of the state grids this instance renames
bool failed = false;
// A staged state file that could not be written (StagedWriteFailed): the writer's code and text.
int stagedCode = 0;
std::string stagedText;
// What ends the run once every output is written: the code and message agreed by Commit, and the
// outputs that could not be written (OutputFailed).
int endCode = 0;
std::string endText;
int lostCode = 0;
std::vector<std::string> lostOutputs;
// Between Begin and Commit; outside (a module's section written on its own) the file is written
// under its own name.
bool begun = false;
bool armed = false;
std::vector<Unfinished> unfinished;

CrashPoint crashPoint = CrashPoint::kNone;
int crashInstance = -1;
bool crashed = false;
bool failMarkerFlush = false;

// The marker's first line begins so, followed by the run's identity and the time of the commit;
// a file of the commit per line ("R" or "P", size in bytes, checksum, name), then kListEnd.
constexpr const char* kMarkerHeader = "model state commit, run ";
constexpr const char* kListEnd = "end of the list";
constexpr std::size_t kReadChunk = std::size_t{1} << 20;  // bytes

constexpr std::array<std::uint32_t, 256> MakeChecksumTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n)
    {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
        {
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kChecksumTable = MakeChecksumTable();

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

// The same file whichever way its name was put together ("out//a", "./out/a", "out/a").
std::string Normal(const std::string& path)
{
    return std::filesystem::path(path).lexically_normal().generic_string();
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

// Size and checksum of the file at path; false (with the cause) when it cannot be read.
bool FileDigest(const std::string& path, Digest& digest, std::string& cause)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
    {
        cause = std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> buffer(kReadChunk);
    digest = {};
    std::size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
    {
        digest.size += read;
        digest.checksum = Checksum(buffer.data(), read, digest.checksum);
    }
    const bool whole = std::ferror(in) == 0;
    if (!whole)
    {
        cause = std::strerror(errno);
    }
    std::fclose(in);
    return whole;
}

std::string DigestText(const Digest& digest)
{
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "%08x", digest.checksum);
    return std::to_string(digest.size) + " bytes, checksum " + checksum;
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
        // Files only: a directory in the way of a temporary file is not the commit's.
        unlink(Temporary(path).c_str());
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
    stagedCode = 0;
    stagedText.clear();
    begun = false;
    armed = false;
    crashed = false;
}

// Writes held beside its name; a failure names the state file and the cause.
Failure WriteWhole(const HeldFile& held)
{
    const std::string path = Temporary(held.path);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
    {
        return {true, held.path, std::strerror(errno)};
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
    return {!written, held.path, cause};
}

void CrashHere(CrashPoint point)
{
    if (crashPoint == point && (crashInstance < 0 || crashInstance == OwnRank()))
    {
        crashed = true;
    }
}

// Text of the first instance to all instances.
std::string Broadcast(const std::string& text)
{
    int length = static_cast<int>(text.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string all = OwnRank() == 0 ? text : std::string(static_cast<std::size_t>(length), ' ');
    MPI_Bcast(all.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    return all;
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

// The directory part of marker that the marker's "R" names follow.
std::string MarkerPrefix(const std::string& marker)
{
    return marker.substr(0, marker.size() - std::strlen(kCommitMarker));
}

// A marker line: "R " and the name relative to the marker's directory, or "P " and the path as
// written (a name given absolute, or outside that directory); size and checksum before the name.
std::string MarkerLine(const std::string& path, const std::string& prefix, const Digest& digest)
{
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, " %llu %08x ",
                  static_cast<unsigned long long>(digest.size), digest.checksum);
    if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0)
    {
        return "R" + std::string(numbers) + path.substr(prefix.size());
    }
    if (prefix.empty() && !path.empty() && path[0] != '/' && path[0] != '~')
    {
        return "R" + std::string(numbers) + path;
    }
    return "P" + std::string(numbers) + path;
}

// The marker's list: every instance's final paths, gathered on the first instance.
std::string GatherMarkerText(const std::string& prefix, const std::vector<Digest>& digests)
{
    std::string own;
    const std::vector<std::string> paths = OwnPaths();
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        own += MarkerLine(paths[i], prefix, digests[i]) + "\n";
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

// The identity of this commit: random, so that no two runs share it, and the time in UTC.
std::string RunIdentity()
{
    std::random_device device;
    const std::uint64_t random =
        (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
        static_cast<std::uint64_t>(getpid()) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%016llx at ", static_cast<unsigned long long>(random));
    std::strftime(text + length, sizeof text - length, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

Failure WriteMarker(const std::string& marker, const std::string& list)
{
    const std::string text =
        std::string(kMarkerHeader) + RunIdentity() + "\n" + list + kListEnd + "\n";
    const Failure written = WriteWhole({marker, text});
    if (written.failed)
    {
        return written;
    }
    std::string cause;
    // An earlier marker here (one the set-up could not complete) gives way: its files are this
    // state's.
    if (std::rename(Temporary(marker).c_str(), marker.c_str()) != 0)
    {
        return {true, marker, std::strerror(errno)};
    }
    if (failMarkerFlush)
    {
        cause = std::strerror(EIO);
    }
    if (failMarkerFlush || !FlushToDisk(DirectoryOf(marker), true, cause))
    {
        // The marker has its name but may not last: the run keeps the earlier state, and so the
        // marker goes, or it would keep the next warm start from that state.
        const bool removed = std::remove(marker.c_str()) == 0;
        return {true, DirectoryOf(marker), cause, !removed};
    }
    return {};
}

// A file of a commit as its marker lists it.
struct Listed
{
    std::string path;
    Digest digest;
};
// What a marker holds. problem is empty when the list is whole and every file has its size and
// checksum.
struct MarkerContent
{
    bool found = false;
    std::string run;  // identity and time of the commit
    std::vector<Listed> listed;
    std::string problem;
};

bool ParseNumber(const std::string& text, int base, unsigned long long& value)
{
    if (text.empty())
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0' && std::isxdigit(static_cast<unsigned char>(text[0]));
}

// One list line: kind, size, checksum, name.
bool ParseListed(const std::string& line, const std::string& prefix, Listed& listed)
{
    if (line.size() < 2 || (line[0] != 'R' && line[0] != 'P') || line[1] != ' ')
    {
        return false;
    }
    const std::size_t sizeEnd = line.find(' ', 2);
    const std::size_t checksumEnd =
        sizeEnd == std::string::npos ? sizeEnd : line.find(' ', sizeEnd + 1);
    if (checksumEnd == std::string::npos || checksumEnd + 1 >= line.size())
    {
        return false;
    }
    unsigned long long size = 0;
    unsigned long long checksum = 0;
    const std::string checksumText = line.substr(sizeEnd + 1, checksumEnd - sizeEnd - 1);
    if (!ParseNumber(line.substr(2, sizeEnd - 2), 10, size) || checksumText.size() != 8 ||
        !ParseNumber(checksumText, 16, checksum))
    {
        return false;
    }
    const std::string name = line.substr(checksumEnd + 1);
    listed.path = line[0] == 'R' ? prefix + name : name;
    listed.digest = {size, static_cast<std::uint32_t>(checksum)};
    return true;
}

MarkerContent ReadMarker(const std::string& marker)
{
    MarkerContent content;
    std::FILE* in = std::fopen(marker.c_str(), "r");
    if (in == nullptr)
    {
        content.found = errno != ENOENT;
        content.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return content;
    }
    content.found = true;
    const std::string prefix = MarkerPrefix(marker);
    std::vector<std::string> lines;
    char buffer[2 * kMaxNameLength + 64];
    while (std::fgets(buffer, sizeof buffer, in) != nullptr)
    {
        std::string text = buffer;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        {
            text.pop_back();
        }
        lines.push_back(text);
    }
    std::fclose(in);

    const std::string header = kMarkerHeader;
    if (lines.empty() || lines[0].compare(0, header.size(), header) != 0)
    {
        // A list of "R name" lines alone is the form of an earlier version of the program, which
        // gave neither sizes nor checksums.
        bool earlierForm = !lines.empty();
        for (const std::string& line : lines)
        {
            earlierForm = earlierForm && line.size() > 2 && (line[0] == 'R' || line[0] == 'P') &&
                          line[1] == ' ';
            if (earlierForm)
            {
                content.listed.push_back(
                    {line[0] == 'R' ? prefix + line.substr(2) : line.substr(2), {}});
            }
        }
        if (earlierForm)
        {
            content.problem =
                "it was written by an earlier version of the program, without the sizes and "
                "checksums that show whether a temporary file is whole";
            return content;
        }
        content.listed.clear();
        content.problem = "it is no commit marker of this program (its first line is \"" +
                          (lines.empty() ? std::string() : lines[0].substr(0, 60)) + "\")";
        return content;
    }
    content.run = lines[0].substr(header.size());
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        if (lines[i] == kListEnd)
        {
            return content;
        }
        Listed listed;
        if (!ParseListed(lines[i], prefix, listed))
        {
            content.problem = "its line " + std::to_string(i + 1) +
                              " names no file of the commit (\"" + lines[i].substr(0, 60) + "\")";
            return content;
        }
        content.listed.push_back(listed);
    }
    content.problem = "it ends before the end of its list (line " +
                      std::to_string(lines.size() + 1) + "): it is incomplete";
    return content;
}

// What the set-up found at one marker, as every instance learns it.
struct Outcome
{
    enum Kind
    {
        kNone = 0,
        kCompleted = 1,
        kUnfinished = 2,
    };
    int kind = kNone;
    int renamed = 0;
    std::string run;
    Unfinished left;
};

// On the first instance: checks every file the marker lists and, when all are whole, gives the
// temporary ones their names and removes the marker. Nothing is renamed before every file is
// known to be the one the marker lists.
Outcome CompleteMarker(const std::string& marker)
{
    Outcome outcome;
    const MarkerContent content = ReadMarker(marker);
    if (!content.found)
    {
        return outcome;
    }
    outcome.run = content.run;
    outcome.left.marker = marker;
    for (const Listed& listed : content.listed)
    {
        outcome.left.paths.push_back(Normal(listed.path));
    }
    const auto leave = [&](const std::string& problem, bool wholeList)
    {
        outcome.kind = Outcome::kUnfinished;
        outcome.left.problem = problem;
        outcome.left.wholeList = wholeList;
        return outcome;
    };
    if (!content.problem.empty())
    {
        return leave(content.problem, false);
    }
    std::vector<std::string> renames;
    std::string cause;
    for (const Listed& listed : content.listed)
    {
        const std::string temporary = Temporary(listed.path);
        const bool pending = Exists(temporary);
        const std::string& found = pending ? temporary : listed.path;
        Digest digest;
        if (!pending && !Exists(listed.path))
        {
            return leave(
                listed.path + ": neither it nor its temporary file " + temporary + " is there",
                true);
        }
        if (!FileDigest(found, digest, cause))
        {
            return leave(found + " cannot be read (" + cause + ")", true);
        }
        if (digest.size != listed.digest.size || digest.checksum != listed.digest.checksum)
        {
            return leave(found + " holds " + DigestText(digest) + ", not the " +
                             DigestText(listed.digest) + " of the file the marker lists" +
                             (pending ? "" : ", and no temporary file of it is there"),
                         true);
        }
        if (pending)
        {
            renames.push_back(listed.path);
        }
    }
    std::set<std::string> directories = {DirectoryOf(marker)};
    for (const std::string& path : renames)
    {
        if (std::rename(Temporary(path).c_str(), path.c_str()) != 0)
        {
            // Those renamed before are whole and in place: the marker, still there, says so.
            return leave(Temporary(path) + " cannot take its name (" + std::strerror(errno) + ")",
                         true);
        }
        ++outcome.renamed;
        directories.insert(DirectoryOf(path));
    }
    for (const std::string& directory : directories)
    {
        if (!FlushToDisk(directory, true, cause))
        {
            return leave(
                "the directory " + directory + " cannot be flushed to the disk (" + cause + ")",
                true);
        }
    }
    std::remove(marker.c_str());
    FlushToDisk(DirectoryOf(marker), true, cause);
    outcome.kind = Outcome::kCompleted;
    return outcome;
}

// The outcome of the first instance to every instance.
Outcome ShareOutcome(const Outcome& own)
{
    std::string text;
    if (OwnRank() == 0)
    {
        text = std::to_string(own.kind) + "\n" + std::to_string(own.renamed) + "\n" + own.run +
               "\n" + own.left.marker + "\n" + own.left.problem + "\n" +
               (own.left.wholeList ? "1" : "0") + "\n";
        for (const std::string& path : own.left.paths)
        {
            text += path + "\n";
        }
    }
    text = Broadcast(text);
    std::vector<std::string> lines;
    for (std::size_t begin = 0, end = 0; begin < text.size(); begin = end + 1)
    {
        end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end - begin));
    }
    Outcome outcome;
    outcome.kind = std::atoi(lines[0].c_str());
    outcome.renamed = std::atoi(lines[1].c_str());
    outcome.run = lines[2];
    outcome.left = {lines[3], lines[4], lines[5] == "1",
                    std::vector<std::string>(lines.begin() + 6, lines.end())};
    return outcome;
}

std::string RunText(const std::string& run)
{
    return run.empty() ? "an earlier run" : "the run " + run;
}

void Report(DiagStream& diag, const Outcome& outcome, const std::string& marker)
{
    const std::string directory = DirectoryOf(marker);
    if (outcome.kind == Outcome::kCompleted && outcome.renamed > 0)
    {
        diag << "WARNING: " << marker << " lists the state that " << RunText(outcome.run)
             << " committed and ended before every file had its name. Every file it lists was "
                "found whole (size and checksum); "
             << outcome.renamed << " temporary file(s) took their names, so that the directory "
             << directory << " holds that whole state, and the marker is removed"
             << DiagStream::kEndEntry;
    }
    else if (outcome.kind == Outcome::kCompleted)
    {
        diag << "WARNING: " << marker << " lists the state that " << RunText(outcome.run)
             << " committed; every file it lists is in place and whole (size and checksum), and "
                "the marker that run left is removed"
             << DiagStream::kEndEntry;
    }
    else if (outcome.kind == Outcome::kUnfinished)
    {
        const std::string changed =
            outcome.renamed > 0 ? std::to_string(outcome.renamed) +
                                      " temporary file(s), found whole, took their names before "
                                      "that; nothing else in the directory " +
                                      directory + " was changed"
                                : "nothing in the directory " + directory + " was changed";
        diag << "WARNING: " << marker << " lists the state of " << RunText(outcome.run)
             << " whose commit cannot be completed: " << outcome.left.problem << ". " << changed
             << "; no state file the marker lists is read, and the next state committed into "
                "the directory takes the marker's place"
             << DiagStream::kEndEntry;
    }
}

std::string Described(const AgreedFailure& failure)
{
    return "instance " + std::to_string(failure.instance + 1) + " could not write " + failure.file +
           " (" + failure.cause + ")";
}

}  // namespace

std::uint32_t Checksum(const void* data, std::size_t size, std::uint32_t crc)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc = kChecksumTable[(crc ^ bytes[i]) & 0xFFU] ^ (crc >> 8);
    }
    return ~crc;
}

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
    // A grid that could not be written at the last step (a state grid, or a result grid beside
    // them): the run ended its step and wrote every output, and ends now with the writer's code
    // and message.
    int anyFile = files.empty() && staged.empty() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &anyFile, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    int writerCode = stagedCode;
    MPI_Allreduce(MPI_IN_PLACE, &writerCode, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (writerCode != 0)
    {
        const AgreedFailure grid =
            Agree(stagedCode != 0 ? Failure{true, "", stagedText} : Failure{});
        RemoveTemporaries();
        Forget();
        // Told at the very end, with the outputs that could not be written either.
        endCode = writerCode;
        endText = grid.cause + (anyFile != 0 ? "; the new model state is not kept (no file of it "
                                               "is left), and the earlier state stays as it was"
                                             : std::string());
        return;
    }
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

    // Nothing is on disk before every instance holds all its sections.
    Failure own = failed ? Failure{true, name, "a section is incomplete"} : Failure{};
    if (const AgreedFailure sections = Agree(own); sections.instance >= 0)
    {
        fail("the model-state file " + name + " is not kept: instance " +
             std::to_string(sections.instance + 1) + " could not write all sections of " +
             sections.file + " (" + sections.cause + "); no file of the new state is left, and " +
             "the earlier state stays as it was");
    }
    // A state file the user made read-only is one to keep: the rename would replace it all the
    // same, as a file of another mode, without a word.
    for (const std::string& path : OwnPaths())
    {
        struct stat status = {};
        if (!own.failed && stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) == 0)
        {
            own = {true, path, "read-only"};
        }
    }
    if (const AgreedFailure kept = Agree(own); kept.instance >= 0)
    {
        fail("the model-state file " + name + " is not kept: instance " +
             std::to_string(kept.instance + 1) + " found the earlier " + kept.file +
             " read-only, which the new state would replace; no file of the new state is left, " +
             "and the earlier state stays as it was (give the file write permission, or another " +
             "output directory, to keep the new state)");
    }
    // Every file of the state complete and on the disk before any takes its name; the marker
    // gives each file's size and checksum, by which a later set-up knows a temporary file whole.
    std::vector<Digest> digests;
    std::set<std::string> directories;
    for (const HeldFile& held : files)
    {
        if (!own.failed)
        {
            own = WriteWhole(held);
        }
        digests.push_back(
            {held.content.size(), Checksum(held.content.data(), held.content.size())});
        directories.insert(DirectoryOf(held.path));
    }
    for (const std::string& path : staged)
    {
        std::string cause;
        Digest digest;
        if (!own.failed && (!FlushToDisk(Temporary(path), false, cause) ||
                            !FileDigest(Temporary(path), digest, cause)))
        {
            own = {true, path, cause};
        }
        digests.push_back(digest);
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
             "; is the disk full? No file of the new state is left, and the earlier state stays "
             "as it was");
    }

    // The marker: from here on the new state is the one a warm start finds.
    const std::string list = GatherMarkerText(MarkerPrefix(marker), digests);
    own = OwnRank() == 0 ? WriteMarker(marker, list) : Failure{};
    if (const AgreedFailure marked = Agree(own); marked.instance >= 0)
    {
        if (OwnRank() == 0)
        {
            std::remove(Temporary(marker).c_str());
        }
        int markerLeft = own.markerLeft ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &markerLeft, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        fail("the model-state file " + name + " is not kept: the commit marker " +
             Described(marked) + "; no file of the new state is left" +
             (markerLeft != 0 ? std::string(", and the marker could not be removed: the earlier "
                                            "state cannot be read until it is removed by hand")
                              : std::string(", and the earlier state stays as it was")));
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
        // The marker stays: the next run's set-up completes the renames.
        Forget();
        Fatal(diag, kWriteError,
              "the model-state file " + name + " is not complete: instance " +
                  std::to_string(renamed.instance + 1) + " could not give " + renamed.file +
                  " its name (" + renamed.cause + "); " + marker +
                  " lists the new state, whose temporary files the next run started on the " +
                  "directory gives their names once they can take them (" +
                  std::to_string(kWriteError) + ")");
    }
    if (OwnRank() == 0)
    {
        std::string cause;
        if (std::remove(marker.c_str()) != 0 || !FlushToDisk(DirectoryOf(marker), true, cause))
        {
            // Harmless: every file it lists is in place, and the next set-up removes it.
            diag << "WARNING: the commit marker " << marker
                 << " of the complete model state could not be removed" << DiagStream::kEndEntry;
        }
    }
    Forget();
}

bool Armed()
{
    return armed;
}

bool StagedWriteFailed(int code, const std::string& what)
{
    if (stagedCode != 0)
    {
        return false;
    }
    stagedCode = code;
    stagedText = what;
    return true;
}

void DropIfWriteFailed(DiagStream& diag)
{
    int writerCode = stagedCode;
    MPI_Allreduce(MPI_IN_PLACE, &writerCode, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (writerCode == 0)
    {
        return;
    }
    // The staged list stays: Commit removes what a release stages after this, too.
    RemoveTemporaries();
    diag << "INFO: the files of the new model state are removed before the other outputs are "
            "written"
         << DiagStream::kEndEntry;
}

void OutputFailed(int code, const std::string& name)
{
    if (lostCode == 0)
    {
        lostCode = code;
    }
    for (const std::string& lost : lostOutputs)
    {
        if (lost == name)
        {
            return;
        }
    }
    lostOutputs.push_back(name);
}

int EndIfWritesFailed(DiagStream& diag)
{
    const int lost = static_cast<int>(lostOutputs.size());
    int codes[2] = {endCode, lostCode};
    MPI_Allreduce(MPI_IN_PLACE, codes, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    const int code = codes[0] != 0 ? codes[0] : codes[1];
    std::string text = endText;
    std::string names;
    for (const std::string& name : lostOutputs)
    {
        names += (names.empty() ? "" : ", ") + name;
    }
    endCode = 0;
    endText.clear();
    lostCode = 0;
    lostOutputs.clear();
    if (code == 0)
    {
        return 0;
    }
    if (lost > 0)
    {
        text += (text.empty() ? "" : "; ") + std::string("not written at the end of the run: ") +
                names + " (each named above with its cause); every other output holds every step";
    }
    else if (!text.empty())
    {
        text += "; every other output holds every step";
    }
    else
    {
        // Another instance lost an output: it named it.
        text = "an output could not be written at the end of the run (named above)";
    }
    // Not thrown: every instance knows the code, and all end alike once everything is released.
    diag << "FATAL: " << text << DiagStream::kEndEntry;
    return code;
}

void Abandon()
{
    RemoveTemporaries();
    Forget();
}

void Recover(const char* stateDirectory, const char* outputDirectory, DiagStream& diag)
{
    unfinished.clear();
    std::vector<std::string> markers = {MarkerPath(stateDirectory)};
    const std::string output = MarkerPath(outputDirectory);
    std::error_code stateError;
    std::error_code outputError;
    const std::filesystem::path stateMarker =
        std::filesystem::weakly_canonical(markers[0], stateError);
    const std::filesystem::path outputMarker =
        std::filesystem::weakly_canonical(output, outputError);
    const bool same = !stateError && !outputError && stateMarker == outputMarker;
    if (Normal(markers[0]) != Normal(output) && !same)
    {
        markers.push_back(output);
    }
    for (const std::string& marker : markers)
    {
        const Outcome outcome = ShareOutcome(OwnRank() == 0 ? CompleteMarker(marker) : Outcome{});
        Report(diag, outcome, marker);
        if (outcome.kind == Outcome::kUnfinished)
        {
            unfinished.push_back(outcome.left);
        }
    }
}

void CheckReadable(DiagStream& diag, const std::string& path, bool modelState)
{
    if (unfinished.empty())
    {
        return;
    }
    const std::string normal = Normal(path);
    for (const Unfinished& left : unfinished)
    {
        bool listed = false;
        for (const std::string& known : left.paths)
        {
            listed = listed || known == normal;
        }
        if (listed || (modelState && !left.wholeList))
        {
            Fatal(diag, kWriteError,
                  "the state file " + path + " is not read: " + left.marker +
                      (listed ? " lists it among the files of a commit"
                              : " stands for a commit whose files it does not name") +
                      " that cannot be completed (" + left.problem +
                      "). Where the marker's files are whole, give them their names by hand; "
                      "remove the marker to read the files as they are (" +
                      std::to_string(kWriteError) + ")");
        }
    }
}

bool HoldsModelState(const std::string& directory)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entry(directory.empty() ? fs::path(".") : fs::path(directory), error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
    {
        if (!entry->is_regular_file(error))
        {
            continue;
        }
        // The first line decides: a grid, a statistic or a log begins otherwise.
        char start[64] = {};
        FILE* file = std::fopen(entry->path().c_str(), "rb");
        if (file == nullptr)
        {
            continue;
        }
        const std::size_t length = std::fread(start, 1, sizeof start - 1, file);
        std::fclose(file);
        const std::string first(start, length);
        const std::string line = first.substr(0, first.find_first_of("\r\n"));
        for (const char* section : {"[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]"})
        {
            if (line == section)
            {
                return true;
            }
        }
    }
    return false;
}

void CrashAtForTest(CrashPoint point, int instance)
{
    crashPoint = point;
    crashInstance = instance;
}

void FailMarkerFlushForTest(bool fail)
{
    failMarkerFlush = fail;
}

}  // namespace statefile
