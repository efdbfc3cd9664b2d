// Grid files of the model object: writing ASCII and binary grids, and reading them back (with GIF
// images as a further input format) onto the rows of every instance.
#include <fcntl.h>
#include <mpi.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/filehelpers.h"
#include "framework/gifgrid.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridpool.h"
#include "framework/gridwritequeue.h"
#include "framework/instancefailure.h"
#include "framework/modelobject.h"
#include "framework/mpidecomposition.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

// Format codes as the first instance broadcasts them.
enum class modelobject::GridFormat : long
{
    Float = 0,
    Ascii = 1,
    Double = 2,
    Gif = 3,
};

namespace
{

constexpr int kZoneGridIndex = 1;  // pool entry of the zone grid, which marks the basin
constexpr int kHeaderValues = 12;
constexpr int kGeometryValues = 6;
constexpr int kStatisticsValues = 6;
// Binary header values are written as floats with 32-bit and as doubles with 64-bit grids.
constexpr long kFloatStatisticsOffset = kGeometryValues * sizeof(float);    // bytes
constexpr long kDoubleStatisticsOffset = kGeometryValues * sizeof(double);  // bytes
// Only binary grids with this nodata value are recognised, whatever the model's nodata.
constexpr double kBinaryNodata = -9999.0;
constexpr int kOpenRetries = 5;
constexpr std::chrono::milliseconds kOpenRetryPause{200};
// Characters a value of an ASCII grid takes at the most with its separators (17 digits, sign,
// point and exponent take 24): a line or a file longer than its header's values can take in
// them is no grid of that header, and is not read into memory.
constexpr std::int64_t kMaxAsciiValueBytes = 64;
// Characters of text a line or a file may carry beyond them (a comment, a footer).
constexpr std::int64_t kAsciiTextBytes = 65536;
constexpr int kMaxHoleDistance = 10;   // cells searched around a hole
constexpr std::size_t kNameTail = 35;  // characters of a file name in the measure message
// Cells of the stretch of a binary grid that go to the file at once: their values fit the cache.
constexpr std::int64_t kCellsPerChunk = 65536;
// Cells of a stretch from which its chunks are filled and written by the threads.
constexpr std::int64_t kCellsPerThreadedWrite = 16384;
// Tag of the sums of a row that two stretches share, passed from the first to the second.
constexpr int kStatisticsTag = 7;
// Outcomes of a grid write as the instances agree on them: the larger the worse.
enum GridWriteFailure : int
{
    kWriteNone = 0,
    kWriteOpen = 1,
    kWriteData = 2,
    kWriteClose = 3,
};
bool backgroundGridWrites = false;
using rowstatistics::kLanes;

// Closes a file descriptor when the operation ends, by return or by a fatal error.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
        {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return descriptor_; }
    // The descriptor, which the caller closes from now on.
    int Release() { return std::exchange(descriptor_, -1); }
    // False when the close reports an error; the descriptor is gone either way.
    bool Close()
    {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor < 0 || ::close(descriptor) == 0;
    }

private:
    int descriptor_;
};

// The line (from 1) on which the file's current position stands; the position is kept.
long CurrentLine(FILE* file)
{
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_SET) != 0)
    {
        return 0;
    }
    long line = 1;
    for (long k = 0; k < position; ++k)
    {
        const int c = std::getc(file);
        if (c == EOF)
        {
            break;
        }
        line += c == '\n' ? 1 : 0;
    }
    std::fseek(file, position, SEEK_SET);
    return line;
}

bool IsGridBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads the next line of file into text without its end, at most limit characters. Returns 1 for
// a line, 0 at the end of the file, -1 for a line longer than limit and -2 for a NUL byte: a NUL
// ends the text of a C string, so that whatever follows it would be dropped unseen.
int ReadGridLine(FILE* file, std::string& text, std::size_t limit)
{
    text.clear();
    bool any = false;
    for (int c = getc_unlocked(file); c != EOF; c = getc_unlocked(file))
    {
        any = true;
        if (c == '\n')
        {
            return 1;
        }
        if (c == '\0')
        {
            return -2;
        }
        if (text.size() >= limit)
        {
            return -1;
        }
        text.push_back(static_cast<char>(c));
    }
    return any ? 1 : 0;
}

// The number of values (blank-separated words) of text from its start.
int CountWords(const char* text)
{
    int count = 0;
    for (const char* p = text; *p != '\0';)
    {
        while (*p != '\0' && IsGridBlank(*p))
        {
            ++p;
        }
        if (*p == '\0')
        {
            break;
        }
        ++count;
        while (*p != '\0' && !IsGridBlank(*p))
        {
            ++p;
        }
    }
    return count;
}

// The values of an ASCII grid after its header, into rows 1..nrows, columns 1..ncols of grid.
// A file whose first line of values holds a whole row is read a row per line, the usual layout:
// a line of another length is the row at fault, never made up from the next row's values. Any
// other file is read as a stream of values, rows wrapped over lines as they come; when it fails
// while all its lines but one hold a row, that line is the row at fault. Either way a value beyond
// the header's rows and columns is a fault: dropped silently, it would stand for a row or a
// column the header does not know. Text after the last row whose first word is no number (a
// comment or footer an export adds) is no value: footer then names its first line, and the
// caller warns. Returns "" or the fault, to follow "... in ASCII-Format".
std::string ReadAsciiValues(FILE* file, int nrows, int ncols, Matrix grid, std::string& footer)
{
    long line = CurrentLine(file) - 1;
    std::string text;
    const std::size_t lineLimit =
        static_cast<std::size_t>(kMaxAsciiValueBytes * std::max(ncols, 1) + kAsciiTextBytes);
    const std::string columns = std::to_string(ncols);
    const auto rowFault = [&](int r, int held, long at)
    {
        return " in row " + std::to_string(r) + ", col " +
               std::to_string(std::min(held, ncols) + 1) + " (line " + std::to_string(at) +
               "): the line holds " + std::to_string(held) + (held == 1 ? " value" : " values") +
               ", a row of its header " + columns;
    };
    const auto place = [&](int r, int c)
    {
        return " in row " + std::to_string(r) + ", col " + std::to_string(c) + " (line " +
               std::to_string(line) + ")";
    };
    // Stream layout: the line and count of every line of values, for the diagnosis of a failure.
    std::vector<std::pair<long, int>> counts;
    const auto streamFault = [&](const std::string& fault)
    {
        std::size_t odd = counts.size();
        std::size_t whole = 0;
        for (std::size_t k = 0; k < counts.size(); ++k)
        {
            if (counts[k].second == ncols)
            {
                ++whole;
            }
            else if (odd == counts.size())
            {
                odd = k;
            }
        }
        if (odd < counts.size() && odd < static_cast<std::size_t>(nrows) &&
            whole + 1 >= static_cast<std::size_t>(nrows))
        {
            return rowFault(static_cast<int>(odd) + 1, counts[odd].second, counts[odd].first);
        }
        return fault;
    };
    int rowPerLine = -1;  // unknown until the first line of values
    int r = 1;
    int c = 1;
    for (;;)
    {
        const int got = ReadGridLine(file, text, lineLimit);
        if (got == 0)
        {
            break;
        }
        ++line;
        if (got == -1)
        {
            return ": line " + std::to_string(line) + " is longer than " +
                   std::to_string(lineLimit) + " characters, more than any row of " + columns +
                   " values takes: the file is no grid of its header";
        }
        if (got == -2)
        {
            return ": line " + std::to_string(line) +
                   " holds a NUL byte: the file is no text from there on";
        }
        int held = 0;  // values of this line
        for (char* p = text.data();;)
        {
            while (*p != '\0' && IsGridBlank(*p))
            {
                ++p;
            }
            if (*p == '\0')
            {
                break;
            }
            if (held == 0)
            {
                const int count = CountWords(p);
                rowPerLine = rowPerLine == -1 ? (count == ncols ? 1 : 0) : rowPerLine;
                if (rowPerLine == 1 && count != ncols && r <= nrows)
                {
                    return rowFault(r, count, line);
                }
                if (rowPerLine == 0)
                {
                    counts.emplace_back(line, count);
                }
            }
            char* end = p;
            while (*end != '\0' && !IsGridBlank(*end))
            {
                ++end;
            }
            const auto token = [&] { return QuotedText(std::string(p, end)); };
            if (r > nrows && held == 0)
            {
                char* parsed = nullptr;
                static_cast<void>(std::strtod(p, &parsed));
                if (parsed == p)
                {
                    if (footer.empty())
                    {
                        std::string shown(p);
                        while (!shown.empty() && IsGridBlank(shown.back()))
                        {
                            shown.pop_back();
                        }
                        footer =
                            "line " + std::to_string(line) + " (\"" + QuotedText(shown) + "\")";
                    }
                    break;
                }
            }
            if (r > nrows)
            {
                return streamFault(": line " + std::to_string(line) + " holds values beyond the " +
                                   std::to_string(nrows) + " rows of " + columns +
                                   " columns of its header (from \"" + token() + "\" on)");
            }
            // The value is the whole word: "1,5" or "20O1" is no number, never a part of one.
            char* parsed = nullptr;
            const double value = std::strtod(p, &parsed);
            if (parsed != end)
            {
                return place(r, c) + ": \"" + token() + "\" is not a number";
            }
            grid[r][c] = value;
            ++held;
            if (++c > ncols)
            {
                c = 1;
                ++r;
            }
            p = end;
        }
    }
    if (std::ferror(file) != 0)
    {
        return place(r, c) + ": the file cannot be read on";
    }
    if (r <= nrows)
    {
        return streamFault(place(r, c) + ": the file ends there, its header gives " +
                           std::to_string(nrows) + " rows of " + columns + " columns");
    }
    return "";
}

// The own cells of a row of a binary grid: runs of columns, clipped to clipFirst..clipLast;
// values null when the row is not held.
struct RowRuns
{
    const double* values;
    std::pair<const std::pair<int, int>*, const std::pair<int, int>*> runs;
    int clipFirst;
    int clipLast;
    std::int64_t rowStart;  // cell index of the row's first column
};

// Puts the cells from..to - 1 of a row into out (out[0] is cell outStart): own cells with their
// values, every other cell nodata. Own cells lie within from..to - 1.
template <typename T>
void PutRowCells(T* out, std::int64_t outStart, const RowRuns& row, std::int64_t from,
                 std::int64_t to, double nodata)
{
    const T fill = static_cast<T>(nodata);
    std::int64_t cell = from;
    for (auto [run, end] = row.runs; row.values != nullptr && run != end; ++run)
    {
        const int first = std::max(run->first, row.clipFirst);
        const int last = std::min(run->second, row.clipLast);
        if (first > last)
        {
            continue;
        }
        const std::int64_t begin = row.rowStart + first - 1;
        if (cell < begin)
        {
            std::fill(out + (cell - outStart), out + (begin - outStart), fill);
        }
        std::copy(row.values + first, row.values + last + 1, out + (begin - outStart));
        cell = begin + (last - first + 1);
    }
    if (cell < to)
    {
        std::fill(out + (cell - outStart), out + (to - outStart), fill);
    }
}

using gridfiles::BufferFree;
using gridfiles::MakePath;

template <typename T>
using Buffer = std::unique_ptr<T[], BufferFree>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

void modelobject::WriteGrid(const char* name, Matrix grid, bool ascii, bool doubleValues)
{
    WriteGridFile(name, grid, ascii, doubleValues, false);
}

void modelobject::WriteClippedGrid(const char* name, Matrix grid, bool ascii, bool doubleValues)
{
    WriteGridFile(name, grid, ascii, doubleValues, true);
}

const ColumnRange* modelobject::RowColumnRanges() const
{
    if (columnRange != nullptr)
    {
        return columnRange;
    }
    if (decomposition != nullptr &&
        decomposition->columnRange.size() > static_cast<std::size_t>(std::max(nrows, 0)))
    {
        return decomposition->columnRange.data();
    }
    return nullptr;
}

void modelobject::ClipGridRow(double* row, int r)
{
    const ColumnRange* ranges = RowColumnRanges();
    int first = 1;
    int last = ncols;
    if (ranges != nullptr)
    {
        first = ranges[r].first;
        last = ranges[r].last;
    }
    if (last < 1)
    {
        first = ncols + 1;
    }
    for (int c = 1; c <= ncols; ++c)
    {
        if (c < first || c > last)
        {
            row[c] = nodata;
        }
    }
}

void modelobject::CountedColumns(int r, bool clipped, int& first, int& last, bool& weighted) const
{
    const ColumnRange* ranges = RowColumnRanges();
    weighted = ranges != nullptr && ranges[r].last >= 1;
    first = 1;
    last = ncols;
    if (weighted)
    {
        first = std::max(ranges[r].first, 1);
        last = std::min(ranges[r].last, ncols);
    }
    else if (clipped && ranges != nullptr)
    {
        last = 0;
    }
}

void modelobject::AddToRowStatistics(RowStatistics& partial, const double* row,
                                     const double* weights, int first, int last) const
{
    rowstatistics::AddCells(partial, row, weights, first, last, statisticsThreshold_);
}

void modelobject::AddRowStatistics(const RowStatistics& partial)
{
    if (partial.started == 0.0)
    {
        return;
    }
    statisticsSum_ += partial.sum;
    statisticsCount_ += partial.count;
    statisticsSumSquares_ += partial.sumSquares;
    if (!statisticsStarted_)
    {
        statisticsMinimum_ = partial.minimum;
        statisticsMaximum_ = partial.maximum;
        statisticsStarted_ = true;
        return;
    }
    statisticsMinimum_ = std::min(statisticsMinimum_, partial.minimum);
    statisticsMaximum_ = std::max(statisticsMaximum_, partial.maximum);
}

void modelobject::CountGridRow(const double* row, int r, bool clipped)
{
    int first = 1;
    int last = 0;
    bool weighted = false;
    CountedColumns(r, clipped, first, last, weighted);
    // Rows of the relative cell area that this instance does not hold weigh 1: the grid is kept
    // for the held rows only.
    const double* weights = weighted && relativeCellArea != nullptr ? relativeCellArea[r] : nullptr;
    RowStatistics partial;
    AddToRowStatistics(partial, row, weights, first, last);
    AddRowStatistics(partial);
}

void modelobject::WriteGridFile(const char* name, Matrix grid, bool ascii, bool doubleValues,
                                bool clip)
{
    CtrlCIgnored ctrlC(ArmCtrlC);
    // Writes of one file land in the order they were asked for, also after one in the background.
    GridWriteQueue::Process().Wait();
    const char* mode = ascii ? " for writing in text mode." : " for writing in binary mode.";
    char path[kMaxNameLength + 1] = {};
    if (name == nullptr || !MakePath(name, DefaultOutputDirectory, path))
    {
        Fail(kFileCreate, "error creating " + std::string(name != nullptr ? name : "") + mode +
                              " The name is longer than " + std::to_string(kMaxNameLength) +
                              " characters with its directory.");
    }
    CreateParentDirectories(diagnostics, path);
    FileCloser file(std::fopen(path, ascii ? "wt" : "wb"));
    if (file.Get() == nullptr)
    {
        Fail(kFileCreate,
             "error creating " + std::string(path) + mode + InstanceCause(rank, errno));
    }
    // The first instance writes the file alone: the message names it, and the cause.
    const auto writeFailed = [&]
    {
        Fail(kWriteError, "write error " + std::string(path) + " ! (" +
                              std::to_string(kWriteError) + ")" + InstanceCause(rank, errno));
    };
    FILE* out = file.Get();
    auto rowOf = [grid](int r) { return grid != nullptr ? grid[r] : nullptr; };

    if (ascii)
    {
        if (std::fprintf(out,
                         // %.15g, not %g: six digits would move projected corners by metres
                         // and the grid could no longer be read as input of the model grid.
                         "ncols\t%d\nnrows\t%d\nxllcorner\t%.15g\nyllcorner\t%.15g\n"
                         "cellsize\t%.15g\nnodata_value\t%g\n",
                         ncols, nrows, xllcorner, yllcorner, cellsize, nodata) < 0)
        {
            writeFailed();
        }
        for (int r = 1; r <= nrows; ++r)
        {
            double* row = rowOf(r);
            if (row != nullptr && clip)
            {
                ClipGridRow(row, r);
            }
            for (int c = 1; c <= ncols; ++c)
            {
                int written = 0;
                if (row != nullptr)
                {
                    written = std::fprintf(out, c < ncols ? "%g\t" : "%g\n", row[c]);
                }
                else if (clip)
                {
                    written = std::fprintf(out, c < ncols ? "%lg\t" : "%lg\n", nodata);
                }
                else
                {
                    written = std::fputs(c < ncols ? "-9999\t" : "-9999\n", out);
                }
                if (written < 0)
                {
                    writeFailed();
                }
            }
        }
    }
    else
    {
        const double geometry[kGeometryValues] = {static_cast<double>(ncols),
                                                  static_cast<double>(nrows),
                                                  xllcorner,
                                                  yllcorner,
                                                  cellsize,
                                                  nodata};
        std::copy(geometry, geometry + kGeometryValues, gridHeader);
        std::fill(gridHeader + kGeometryValues, gridHeader + kHeaderValues, 0.0);
        // The statistics follow the rows; the zeros hold their place until then.
        auto writeHeaderValues = [&](int first, int count)
        {
            if (doubleValues)
            {
                if (std::fwrite(gridHeader + first, sizeof(double), count, out) !=
                    static_cast<std::size_t>(count))
                {
                    writeFailed();
                }
                return;
            }
            for (int i = first; i < first + count; ++i)
            {
                const auto value = static_cast<float>(gridHeader[i]);
                if (std::fwrite(&value, sizeof value, 1, out) != 1)
                {
                    writeFailed();
                }
            }
        };
        writeHeaderValues(0, kHeaderValues);
        ResetStatistics(nodata);

        const std::size_t width = doubleValues ? sizeof(double) : sizeof(float);
        const std::size_t count = static_cast<std::size_t>(std::max(ncols, 0));
        Buffer<unsigned char> buffer(
            static_cast<unsigned char*>(AllocBuffer((count + 1) * width, 1)));
        auto* floats = reinterpret_cast<float*>(buffer.get());
        auto* doubles = reinterpret_cast<double*>(buffer.get());
        for (int r = 1; r <= nrows; ++r)
        {
            double* row = rowOf(r);
            const void* values = buffer.get();
            if (row == nullptr)
            {
                for (std::size_t c = 0; c < count; ++c)
                {
                    if (doubleValues)
                    {
                        doubles[c] = nodata;
                    }
                    else
                    {
                        floats[c] = static_cast<float>(nodata);
                    }
                }
            }
            else
            {
                if (clip)
                {
                    ClipGridRow(row, r);
                }
                CountGridRow(row, r, clip);
                if (doubleValues)
                {
                    values = row + 1;
                }
                else
                {
                    for (int c = 1; c <= ncols; ++c)
                    {
                        floats[c - 1] = static_cast<float>(row[c]);
                    }
                }
            }
            if (std::fwrite(values, width, count, out) != count)
            {
                writeFailed();
            }
        }

        GetStatistics(gridHeader[6], gridHeader[7], gridHeader[8], gridHeader[9], gridHeader[10],
                      gridHeader[11]);
        if (std::fseek(out, doubleValues ? kDoubleStatisticsOffset : kFloatStatisticsOffset,
                       SEEK_SET) != 0)
        {
            writeFailed();
        }
        writeHeaderValues(kGeometryValues, kStatisticsValues);
    }

    if (!file.Close())
    {
        Fail(kOutputFileClose, "error closing " + std::string(path) + InstanceCause(rank, errno));
    }
}

const modelobject::GridFileShare& modelobject::SharedGridFile()
{
    FindDecompositionGrids();
    GridFileShare& share = gridFileShare_;
    if (share.made && share.regions == MPIRegions)
    {
        return share;
    }
    share = GridFileShare{};
    share.made = true;
    share.regions = MPIRegions;
    const std::int64_t cellCount = static_cast<std::int64_t>(nrows) * ncols;
    std::int64_t firstOwn = cellCount;  // cell index of the first own cell
    std::int64_t lastOwn = -1;
    share.runStart.assign(static_cast<std::size_t>(std::max(nrows, 0)) + 2, 0);
    for (int r = 1; r <= nrows; ++r)
    {
        share.runStart[static_cast<std::size_t>(r)] = static_cast<int>(share.runs.size());
        int runFirst = 0;
        for (int c = 1; c <= ncols + 1; ++c)
        {
            const bool own = c <= ncols && CellOwner(r, c) == rank;
            if (own && runFirst == 0)
            {
                runFirst = c;
            }
            if (!own && runFirst != 0)
            {
                share.runs.emplace_back(runFirst, c - 1);
                const std::int64_t rowStart = static_cast<std::int64_t>(r - 1) * ncols;
                firstOwn = std::min(firstOwn, rowStart + runFirst - 1);
                lastOwn = rowStart + c - 2;
                share.firstRow = share.firstRow == 0 ? r : share.firstRow;
                share.lastRow = r;
                runFirst = 0;
            }
        }
    }
    share.runStart[static_cast<std::size_t>(nrows) + 1] = static_cast<int>(share.runs.size());

    // The stretches follow each other in the order of their first own cells.
    const MPI_Comm communicator = instanceCount > 1 ? MPI_COMM_WORLD : MPI_COMM_SELF;
    int instances = 1;
    MPI_Comm_size(communicator, &instances);
    const std::int64_t mine[3] = {firstOwn, share.firstRow, share.lastRow};
    std::vector<std::int64_t> all(static_cast<std::size_t>(instances) * 3);
    MPI_Allgather(mine, 3, MPI_INT64_T, all.data(), 3, MPI_INT64_T, communicator);
    const auto first = [&all](int i) { return all[static_cast<std::size_t>(i) * 3]; };
    const auto firstRowOf = [&all](int i) { return all[static_cast<std::size_t>(i) * 3 + 1]; };
    const auto lastRowOf = [&all](int i) { return all[static_cast<std::size_t>(i) * 3 + 2]; };
    std::vector<int> order(static_cast<std::size_t>(instances));
    for (int i = 0; i < instances; ++i)
    {
        order[static_cast<std::size_t>(i)] = i;
    }
    std::sort(order.begin(), order.end(),
              [&first](int a, int b)
              { return first(a) != first(b) ? first(a) < first(b) : a < b; });
    const int self = instances > 1 ? rank : 0;
    const auto place =
        static_cast<std::size_t>(std::find(order.begin(), order.end(), self) - order.begin());
    share.previous = place > 0 ? order[place - 1] : -1;
    share.next = place + 1 < order.size() ? order[place + 1] : -1;
    share.begin = place == 0 ? 0 : firstOwn;
    share.end = share.next >= 0 ? first(share.next) : cellCount;
    int usable = lastOwn < share.end ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &usable, 1, MPI_INT, MPI_MIN, communicator);
    share.usable = usable == 1;

    // A row split between two stretches is summed by the first instance, then by the second.
    const auto sharesLast = [&](std::size_t at)
    {
        return at + 1 < order.size() && lastRowOf(order[at]) >= 1 &&
               firstRowOf(order[at + 1]) == lastRowOf(order[at]);
    };
    share.sharesFirstRow = place > 0 && sharesLast(place - 1);
    share.sharesLastRow = sharesLast(place);
    share.completedCounts.assign(static_cast<std::size_t>(instances), 0);
    share.completedDisplacements.assign(static_cast<std::size_t>(instances), 0);
    for (std::size_t at = 0; at < order.size(); ++at)
    {
        const int instance = order[at];
        const std::int64_t rows =
            lastRowOf(instance) - (sharesLast(at) ? 1 : 0) - firstRowOf(instance) + 1;
        share.completedCounts[static_cast<std::size_t>(instance)] =
            static_cast<int>(std::max<std::int64_t>(rows, 0)) * kRowValues;
        share.completedDisplacements[static_cast<std::size_t>(instance)] =
            static_cast<int>(std::max<std::int64_t>(firstRowOf(instance) - 1, 0)) * kRowValues;
    }
    return share;
}

void modelobject::WriteSharedGrid(const std::string& name, Matrix grid, bool clipped)
{
    static_assert(sizeof(RowStatistics) == kRowValues * sizeof(double), "sent as doubles");
    CtrlCIgnored ctrlC(ArmCtrlC);
    char path[kMaxNameLength + 1] = {};
    if (!MakePath(name.c_str(), DefaultOutputDirectory, path))
    {
        Fail(kFileCreate, "error creating " + name +
                              " for writing in binary mode. The name is longer than " +
                              std::to_string(kMaxNameLength) + " characters with its directory.");
    }
    const GridFileShare& share = SharedGridFile();
    const MPI_Comm communicator = instanceCount > 1 ? MPI_COMM_WORLD : MPI_COMM_SELF;
    int failed = kWriteNone;
    int error = 0;  // errno after this instance's failure, for the message
    // Each instance opens the file on its own: it only writes its stretch, and the instances
    // meet twice, for the header statistics and for the outcome. Each makes the directories, which
    // any of them may find made by another meanwhile.
    CreateParentDirectories(diagnostics, path);
    Descriptor output(::open(path, O_WRONLY | O_CREAT, 0666));
    if (output.Get() < 0)
    {
        failed = kWriteOpen;
        error = errno;
    }
    const bool doubles = WriteDoubleGrids;
    const std::size_t width = doubles ? sizeof(double) : sizeof(float);
    const std::int64_t cellCount = static_cast<std::int64_t>(nrows) * ncols;
    // An older, longer file would otherwise keep its tail behind the new grid; the first instance
    // cuts it, whenever the others write. A file of the right size is left alone: the cut would
    // wait for the file's lock behind the background writes of the grid before.
    const auto fileSize = static_cast<off_t>((kHeaderValues + cellCount) * width);
    struct stat status = {};
    if (rank == 0 && failed == kWriteNone &&
        (::fstat(output.Get(), &status) != 0 || status.st_size != fileSize) &&
        ::ftruncate(output.Get(), fileSize) != 0)
    {
        failed = kWriteData;
        error = errno;
    }

    // The stretch: own cells with their values, clipped to the column ranges where asked, every
    // other cell nodata; and the sums of the own cells of each row for the header.
    ResetStatistics(nodata);
    const ColumnRange* ranges = RowColumnRanges();
    const std::int64_t stretch = std::max<std::int64_t>(share.end - share.begin, 0);
    gridRowStatistics_.assign(static_cast<std::size_t>(std::max(nrows, 0)), RowStatistics{});
    const auto ownRuns = [&share](int r)
    {
        return std::make_pair(share.runs.data() + share.runStart[static_cast<std::size_t>(r)],
                              share.runs.data() + share.runStart[static_cast<std::size_t>(r) + 1]);
    };
    const auto addOwnCells = [&](RowStatistics& partial, int r)
    {
        int first = 1;
        int last = 0;
        bool weighted = false;
        CountedColumns(r, clipped, first, last, weighted);
        const double* weights =
            weighted && relativeCellArea != nullptr ? relativeCellArea[r] : nullptr;
        for (auto [run, end] = ownRuns(r); run != end; ++run)
        {
            AddToRowStatistics(partial, grid[r], weights, std::max(run->first, first),
                               std::min(run->second, last));
        }
    };
    // Chunks of whole rows, each filled and written by one thread, so that the values go to the
    // file while they are in its cache.
    const int columns = std::max(ncols, 1);
    const int rowFirst = static_cast<int>(share.begin / columns) + 1;
    const int rowLast = static_cast<int>((share.begin + stretch - 1) / columns) + 1;
    const int rowsPerChunk = static_cast<int>(std::max<std::int64_t>(kCellsPerChunk / columns, 1));
    const int chunks = stretch > 0 ? (rowLast - rowFirst) / rowsPerChunk + 1 : 0;
    const std::size_t chunkBytes = static_cast<std::size_t>(rowsPerChunk) * columns * width;
    const bool threaded = stretch >= kCellsPerThreadedWrite;
    const int threads = threaded ? std::max(omp_get_max_threads(), 1) : 1;
    // In the background the whole file part goes into one job, the header in front of the first
    // stretch; otherwise each thread writes its chunks from a buffer of its own.
    const bool background = backgroundGridWrites && failed == kWriteNone;
    const std::size_t headerBytes = kHeaderValues * width;
    GridWriteQueue& queue = GridWriteQueue::Process();
    GridWriteQueue::Buffer job;
    if (background)
    {
        job = queue.TakeBuffer(headerBytes + static_cast<std::size_t>(stretch) * width);
    }
    else
    {
        gridFileBuffer_.resize(static_cast<std::size_t>(threads) * chunkBytes);
    }
    const int descriptor = failed == kWriteNone && !background ? output.Get() : -1;
    int chunkFailed = kWriteNone;
    int chunkError = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(max : chunkFailed, chunkError) if (threaded)
    for (int chunk = 0; chunk < chunks; ++chunk)
    {
        const int chunkFirst = rowFirst + chunk * rowsPerChunk;
        const int chunkLast = std::min(chunkFirst + rowsPerChunk - 1, rowLast);
        const std::int64_t chunkBegin =
            std::max(static_cast<std::int64_t>(chunkFirst - 1) * ncols, share.begin);
        const std::int64_t chunkEnd =
            std::min(static_cast<std::int64_t>(chunkLast) * ncols, share.begin + stretch);
        unsigned char* buffer =
            background ? job.data.get() + headerBytes +
                             static_cast<std::size_t>(chunkBegin - share.begin) * width
                       : gridFileBuffer_.data() +
                             static_cast<std::size_t>(omp_get_thread_num()) * chunkBytes;
        auto* floats = reinterpret_cast<float*>(buffer);
        auto* values = reinterpret_cast<double*>(buffer);
        // Blocks of rows: the rows of a block are put into the buffer and then summed side by
        // side, from the cache, while the rows of the next block are fetched.
        for (int blockFirst = chunkFirst; blockFirst <= chunkLast; blockFirst += kLanes)
        {
            const int blockLast = std::min(blockFirst + kLanes - 1, chunkLast);
            for (int r = blockFirst; r <= blockLast; ++r)
            {
                const std::int64_t rowStart = static_cast<std::int64_t>(r - 1) * ncols;
                const std::int64_t from = std::max(rowStart, chunkBegin);
                const std::int64_t to = std::min(rowStart + ncols, chunkEnd);
                int clipFirst = 1;
                int clipLast = ncols;
                if (clipped && ranges != nullptr)
                {
                    clipFirst = ranges[r].last < 1 ? ncols + 1 : ranges[r].first;
                    clipLast = ranges[r].last;
                }
                const RowRuns own{grid != nullptr ? grid[r] : nullptr, ownRuns(r), clipFirst,
                                  clipLast, rowStart};
                if (doubles)
                {
                    PutRowCells(values, chunkBegin, own, from, to, nodata);
                }
                else
                {
                    PutRowCells(floats, chunkBegin, own, from, to, nodata);
                }
            }
            // Rows whose counted cells lie in one piece go side by side.
            rowstatistics::RowSpan group[kLanes];
            int grouped = 0;
            for (int r = blockFirst; r <= blockLast; ++r)
            {
                const double* row = grid != nullptr ? grid[r] : nullptr;
                if (row == nullptr || r < share.firstRow || r > share.lastRow ||
                    (share.sharesFirstRow && r == share.firstRow))
                {
                    continue;
                }
                RowStatistics& partial = gridRowStatistics_[static_cast<std::size_t>(r - 1)];
                int first = 1;
                int last = 0;
                bool weighted = false;
                CountedColumns(r, clipped, first, last, weighted);
                rowstatistics::RowSpan span{
                    &partial, row,
                    weighted && relativeCellArea != nullptr ? relativeCellArea[r] : nullptr};
                int pieces = 0;
                for (auto [run, end] = ownRuns(r); run != end; ++run)
                {
                    const int runFirst = std::max(run->first, first);
                    const int runLast = std::min(run->second, last);
                    if (runFirst <= runLast && ++pieces == 1)
                    {
                        span.first = runFirst;
                        span.last = runLast;
                    }
                }
                if (pieces > 1)
                {
                    addOwnCells(partial, r);
                }
                else if (pieces == 1)
                {
                    group[grouped++] = span;
                }
            }
            if (grouped == kLanes)
            {
                const double* next[kLanes];
                for (int k = 0; k < kLanes; ++k)
                {
                    const int n = blockFirst + kLanes + k;
                    next[k] = n <= rowLast && grid[n] != nullptr ? grid[n] : group[k].values;
                }
                rowstatistics::AddRowsSideBySide(group, statisticsThreshold_, next);
                grouped = 0;
            }
            for (int k = 0; k < grouped; ++k)
            {
                rowstatistics::AddCells(*group[k].partial, group[k].values, group[k].weights,
                                        group[k].first, group[k].last, statisticsThreshold_);
            }
        }
        if (descriptor >= 0 &&
            !WriteAllAt(descriptor, buffer, static_cast<std::size_t>(chunkEnd - chunkBegin) * width,
                        static_cast<off_t>((kHeaderValues + chunkBegin) * width)))
        {
            chunkFailed = kWriteData;
            chunkError = errno;
        }
    }
    if (chunkFailed > failed)
    {
        failed = chunkFailed;
        error = chunkError;
    }
    // A row split with the stretch after goes on there from this instance's sums, sent at once
    // unless the row also goes on from the stretch before: instances wait only for their
    // neighbour, not for a chain of them.
    const bool sendFirst =
        share.sharesLastRow && !(share.sharesFirstRow && share.firstRow == share.lastRow);
    MPI_Request sent = MPI_REQUEST_NULL;
    if (sendFirst)
    {
        MPI_Isend(&gridRowStatistics_[static_cast<std::size_t>(share.lastRow - 1)], kRowValues,
                  MPI_DOUBLE, share.next, kStatisticsTag, communicator, &sent);
    }
    // A row split with the stretch before goes on from that instance's sums.
    if (share.sharesFirstRow)
    {
        RowStatistics& partial = gridRowStatistics_[static_cast<std::size_t>(share.firstRow - 1)];
        MPI_Recv(&partial, kRowValues, MPI_DOUBLE, share.previous, kStatisticsTag, communicator,
                 MPI_STATUS_IGNORE);
        if (grid != nullptr && grid[share.firstRow] != nullptr)
        {
            addOwnCells(partial, share.firstRow);
        }
    }
    if (share.sharesLastRow && !sendFirst)
    {
        MPI_Send(&gridRowStatistics_[static_cast<std::size_t>(share.lastRow - 1)], kRowValues,
                 MPI_DOUBLE, share.next, kStatisticsTag, communicator);
    }
    MPI_Wait(&sent, MPI_STATUS_IGNORE);

    // The first instance adds the rows in row order and writes the header.
    const int self = instanceCount > 1 ? rank : 0;
    const int completed = share.completedCounts[static_cast<std::size_t>(self)];
    MPI_Gatherv(
        rank == 0
            ? MPI_IN_PLACE
            : static_cast<void*>(
                  &gridRowStatistics_[static_cast<std::size_t>(std::max(share.firstRow, 1) - 1)]),
        completed, MPI_DOUBLE, gridRowStatistics_.data(), share.completedCounts.data(),
        share.completedDisplacements.data(), MPI_DOUBLE, 0, communicator);
    if (rank == 0)
    {
        for (const RowStatistics& partial : gridRowStatistics_)
        {
            AddRowStatistics(partial);
        }
        const double geometry[kGeometryValues] = {static_cast<double>(ncols),
                                                  static_cast<double>(nrows),
                                                  xllcorner,
                                                  yllcorner,
                                                  cellsize,
                                                  nodata};
        std::copy(geometry, geometry + kGeometryValues, gridHeader);
        GetStatistics(gridHeader[6], gridHeader[7], gridHeader[8], gridHeader[9], gridHeader[10],
                      gridHeader[11]);
    }
    if (rank == 0 && failed == kWriteNone)
    {
        unsigned char headerValues[kHeaderValues * sizeof(double)];
        unsigned char* header = background ? job.data.get() : headerValues;
        for (int i = 0; i < kHeaderValues; ++i)
        {
            if (doubles)
            {
                std::memcpy(header + i * sizeof(double), &gridHeader[i], sizeof(double));
            }
            else
            {
                const auto value = static_cast<float>(gridHeader[i]);
                std::memcpy(header + i * sizeof(float), &value, sizeof(float));
            }
        }
        if (!background && !WriteAllAt(output.Get(), header, headerBytes, 0))
        {
            failed = kWriteData;
            error = errno;
        }
    }
    if (backgroundGridWrites)
    {
        // Every instance submits a job for every grid, one whose file failed without a file, so
        // that a grid has the same sequence number on every instance.
        GridWriteQueue::Piece pieces[GridWriteQueue::kMaxPieces];
        int count = 0;
        if (background && rank == 0)
        {
            pieces[count++] = {0, 0, headerBytes};
        }
        if (background && stretch > 0)
        {
            const auto offset = static_cast<off_t>((kHeaderValues + share.begin) * width);
            if (count == 1 && offset == static_cast<off_t>(headerBytes))
            {
                pieces[0].length += static_cast<std::size_t>(stretch) * width;
            }
            else
            {
                pieces[count++] = {offset, headerBytes, static_cast<std::size_t>(stretch) * width};
            }
        }
        queue.Submit(background ? output.Release() : -1, path, std::move(job), pieces, count);
    }
    if (!output.Close() && failed == kWriteNone)
    {
        failed = kWriteClose;
        error = errno;
    }
    AgreeOnGridWrites(failed, path, error);
}

void modelobject::WaitForGridWrites(bool everyInstance)
{
    GridWriteQueue::Process().Wait();
    // The file may be a grid whose parts other instances still write: they all meet once done.
    if (everyInstance && backgroundGridWrites && instanceCount > 1)
    {
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

void modelobject::SetBackgroundGridWrites(bool on)
{
    backgroundGridWrites = on;
}

void modelobject::FinishGridWrites()
{
    GridWriteQueue::Process().Wait();
    AgreeOnGridWrites(kWriteNone, "", 0);
}

void modelobject::AgreeOnGridWrites(int failed, const char* path, int error)
{
    // One meeting for both: the outcome of this grid, and the first failed background write of
    // any instance. The background failure is encoded as 2 x sequence (+ 1 for a close) and the
    // minimum taken, so that the earliest grid is named; jobs done everywhere are forgotten.
    constexpr std::int64_t kNoFailure = std::numeric_limits<std::int64_t>::max();
    GridWriteQueue& queue = GridWriteQueue::Process();
    const GridWriteQueue::Finished finished = queue.TakeFinished();
    const std::int64_t mine[3] = {
        -static_cast<std::int64_t>(failed),
        finished.firstFailed == GridWriteQueue::kNoSequence
            ? kNoFailure
            : 2 * finished.firstFailed +
                  (finished.outcome == GridWriteQueue::Outcome::kCloseFailed ? 1 : 0),
        finished.doneThrough};
    std::int64_t agreed[3] = {};
    MPI_Allreduce(mine, agreed, 3, MPI_INT64_T, MPI_MIN,
                  instanceCount > 1 ? MPI_COMM_WORLD : MPI_COMM_SELF);
    const int anyFailure = static_cast<int>(-agreed[0]);
    if (anyFailure == kWriteNone && agreed[1] == kNoFailure)
    {
        queue.Forget(agreed[2]);
        return;
    }
    const std::string failedPath = agreed[1] != kNoFailure ? queue.PathOf(agreed[1] / 2) : "";
    // Nothing is left half-written behind the message, and nothing more is reported of the
    // writes begun before it.
    queue.Drain();
    const MPI_Comm communicator = instanceCount > 1 ? MPI_COMM_WORLD : MPI_COMM_SELF;
    // The message names the first instance that met the failure, and why.
    if (agreed[1] != kNoFailure)
    {
        const bool own = mine[1] == agreed[1];
        const std::string where = InstanceCause(FirstFailedInstance(
            own, own && finished.error != 0 ? std::strerror(finished.error) : "", communicator));
        if (agreed[1] % 2 == 1)
        {
            Fail(kOutputFileClose, "error closing " + failedPath + where);
        }
        Fail(kWriteError,
             "write error " + failedPath + " ! (" + std::to_string(kWriteError) + ")" + where);
    }
    const bool own = failed == anyFailure;
    const std::string where = InstanceCause(
        FirstFailedInstance(own, own && error != 0 ? std::strerror(error) : "", communicator));
    if (anyFailure == kWriteOpen)
    {
        Fail(kFileCreate,
             "error creating " + std::string(path) + " for writing in binary mode." + where);
    }
    if (anyFailure == kWriteData)
    {
        Fail(kWriteError, "write error " + std::string(path) + " ! (" +
                              std::to_string(kWriteError) + ")" + where);
    }
    Fail(kOutputFileClose, "error closing " + std::string(path) + where);
}

// ---------------------------------------------------------------------------------------------
// Reading

FILE* modelobject::OpenGridFile(const char* path)
{
    for (int retriesLeft = kOpenRetries;; --retriesLeft)
    {
        FILE* file = OpenInputFile(diagnostics, path, "rb", kGridFileOpen, false);
        if (file != nullptr)
        {
            return file;
        }
        if (retriesLeft == 0)
        {
            Fail(kGridFileOpen, "still error opening " + std::string(path) + " - no retry.");
        }
        if (diagnostics != nullptr)
        {
            *diagnostics << "FATAL: error opening " << path << ". Will try again in "
                         << static_cast<int>(kOpenRetryPause.count())
                         << " ms... (retriesleft = " << retriesLeft << ")" << DiagStream::kEndEntry;
        }
        // A file that another program is still writing gets time; the wait must not spin.
        std::this_thread::sleep_for(kOpenRetryPause);
    }
}

modelobject::GridFormat modelobject::RecogniseGridFormat(FILE* file, const char* path)
{
    // An ASCII grid saved by an editor may begin with a byte-order mark; no binary header does
    // (its first value, the column count, is a whole number).
    SkipByteOrderMark(file);
    const long contentStart = std::ftell(file);
    // The first 96 bytes hold a whole double header, a float header and every signature.
    unsigned char start[kHeaderValues * sizeof(double)] = {};
    const std::size_t length = std::fread(start, 1, sizeof start, file);
    double doubles[kHeaderValues] = {};
    float floats[kGeometryValues] = {};
    std::memcpy(doubles, start, sizeof doubles);
    std::memcpy(floats, start, sizeof floats);
    GridFormat format{};
    if (gridfiles::StartsAsAsciiGrid(start, length))
    {
        format = GridFormat::Ascii;
    }
    else if (length >= sizeof doubles && doubles[5] == kBinaryNodata)
    {
        format = GridFormat::Double;
    }
    else if (length >= sizeof floats && floats[5] == static_cast<float>(kBinaryNodata))
    {
        format = GridFormat::Float;
    }
    else if (length >= 4 && std::memcmp(start, "GIF8", 4) == 0)
    {
        format = GridFormat::Gif;
    }
    else
    {
        Fail(kGridFileRead,
             "could not recognise file format (neither ascii, nor single, double, or GIF) for " +
                 std::string(path));
    }
    std::fseek(file, contentStart, SEEK_SET);
    return format;
}

void modelobject::ReadGridHeader(FILE* file, GridFormat format, const char* path)
{
    switch (format)
    {
        case GridFormat::Ascii:
        {
            double header[kGeometryValues] = {};
            const int unread = gridfiles::ReadAsciiGridHeader(file, header);
            if (unread != 0)
            {
                Fail(kGridFileRead,
                     "error reading ascii value #" + std::to_string(unread) + " from " + path);
            }
            std::copy(header, header + kGeometryValues, gridHeader);
            break;
        }
        case GridFormat::Double:
            if (std::fread(gridHeader, sizeof(double), kHeaderValues, file) != kHeaderValues)
            {
                Fail(kGridFileRead,
                     "error reading double value from the header of " + std::string(path));
            }
            break;
        case GridFormat::Float:
            for (int i = 0; i < kHeaderValues; ++i)
            {
                float value = 0.0F;
                if (std::fread(&value, sizeof value, 1, file) != 1)
                {
                    Fail(kGridFileRead, "error reading double value #" + std::to_string(i + 1) +
                                            " from the header of " + path);
                }
                gridHeader[i] = value;
            }
            break;
        case GridFormat::Gif:
            // An image has no geometry of its own: it is resampled onto the model grid.
            gridHeader[0] = ncols;
            gridHeader[1] = nrows;
            gridHeader[2] = xllcorner;
            gridHeader[3] = yllcorner;
            gridHeader[4] = cellsize;
            gridHeader[5] = nodata;
            break;
    }
    gridHeader[2] = std::floor(gridHeader[2]);
    gridHeader[3] = std::floor(gridHeader[3]);
}

bool modelobject::GridMeasuresFit() const
{
    // Corners compare by their whole map units only; the cell size within the noise of GIS
    // exports. A file nodata below the model's is turned into the model's while reading.
    return std::floor(gridHeader[0]) == ncols && std::floor(gridHeader[1]) == nrows &&
           std::floor(xllcorner) == gridHeader[2] && std::floor(yllcorner) == gridHeader[3] &&
           gridfiles::CellSizesAgree(cellsize, gridHeader[4]) && gridHeader[5] <= nodata;
}

std::string modelobject::GridMeasuresMessage(const char* path) const
{
    // Every digit: a cell size that differs in the seventh would otherwise read as equal.
    const std::string model[kGeometryValues] = {std::to_string(ncols), std::to_string(nrows),
                                                ValueText(xllcorner),  ValueText(yllcorner),
                                                ValueText(cellsize),   ValueText(nodata)};
    std::string message = std::string(path) + " has not the specified grid measures (in " +
                          (moduleName != nullptr ? moduleName : "") + ")!\n" +
                          TailText(ZoneGridFileName(), kNameTail) + " " +
                          TailText(path, kNameTail) + "\n";
    for (int i = 0; i < kGeometryValues; ++i)
    {
        message +=
            model[i] + " " + ValueText(gridHeader[i]) + (i + 1 < kGeometryValues ? "\n" : "");
    }
    // The measures at fault, each with the model's value and the file's.
    const char* names[kGeometryValues] = {"ncols",     "nrows",    "xllcorner",
                                          "yllcorner", "cellsize", "nodata_value"};
    const bool differs[kGeometryValues] = {std::floor(gridHeader[0]) != ncols,
                                           std::floor(gridHeader[1]) != nrows,
                                           std::floor(xllcorner) != gridHeader[2],
                                           std::floor(yllcorner) != gridHeader[3],
                                           !gridfiles::CellSizesAgree(cellsize, gridHeader[4]),
                                           !(gridHeader[5] <= nodata)};
    const char* rules[kGeometryValues] = {"",
                                          "",
                                          " (whole map units compared)",
                                          " (whole map units compared)",
                                          " (beyond a relative 1e-06)",
                                          " (a file nodata above the model's)"};
    std::string faults;
    for (int i = 0; i < kGeometryValues; ++i)
    {
        if (differs[i])
        {
            faults += std::string(faults.empty() ? "" : "; ") + names[i] + " " + model[i] +
                      " of the model, " + ValueText(gridHeader[i]) + " of the file" + rules[i];
        }
    }
    return message + "\ndiffering: " + faults;
}

void modelobject::ReadGridRows(FILE* file, GridFormat format, Matrix grid, const char* path)
{
    const double fileNodata = gridHeader[5];
    if (format == GridFormat::Gif)
    {
        ReadGifGrid(path, grid);
        return;
    }
    const std::size_t count = static_cast<std::size_t>(std::max(ncols, 0));
    if (format == GridFormat::Ascii)
    {
        std::string footer;
        const std::string fault = ReadAsciiValues(file, nrows, ncols, grid, footer);
        if (!fault.empty())
        {
            Fail(kGridFileRead,
                 "error reading ascii grid " + std::string(path) + " in ASCII-Format" + fault);
        }
        if (!footer.empty() && diagnostics != nullptr)
        {
            *diagnostics << ("WARNING: ascii grid " + std::string(path) + ": the text from " +
                             footer + " on follows the last of its " + std::to_string(nrows) +
                             " rows and is no value: it is not read")
                                .c_str()
                         << DiagStream::kEndEntry;
        }
    }
    Buffer<float> floats;
    if (format == GridFormat::Float)
    {
        floats.reset(static_cast<float*>(AllocBuffer((count + 1) * sizeof(float), 1)));
    }
    for (int r = 1; r <= nrows; ++r)
    {
        double* row = grid[r];
        switch (format)
        {
            case GridFormat::Ascii:
                break;
            case GridFormat::Double:
                if (std::fread(row + 1, sizeof(double), count, file) != count)
                {
                    Fail(kGridFileRead, "error reading double grid " + std::string(path));
                }
                break;
            case GridFormat::Float:
                if (std::fread(floats.get(), sizeof(float), count, file) != count)
                {
                    Fail(kGridFileRead, "error reading double grid " + std::string(path));
                }
                std::copy(floats.get(), floats.get() + count, row + 1);
                break;
            case GridFormat::Gif:
                break;
        }
        ReplaceFileNodata(row, fileNodata);
    }
}

void modelobject::ReplaceFileNodata(double* row, double fileNodata) const
{
    for (int c = 1; c <= ncols; ++c)
    {
        if (row[c] == fileNodata)
        {
            row[c] = nodata;
        }
    }
}

void modelobject::ReadGridRowsInParallel(GridFormat format, Matrix grid, int firstHeld,
                                         int lastHeld, const char* path)
{
    // Every MPI-IO result is checked: file errors return by default, and a short read even
    // reports success, so neither may pass for a grid read. All instances then agree on the
    // outcome, so that no instance is left waiting in a collective call.
    enum Failure : int
    {
        kNone = 0,
        kOpen = 1,
        kRead = 2,
        kClose = 3,
    };
    int failure = kNone;
    MPI_File file = MPI_FILE_NULL;
    if (MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_RDONLY, MPI_INFO_NULL, &file) != MPI_SUCCESS)
    {
        failure = kOpen;
    }
    int anyFailure = kNone;
    MPI_Allreduce(&failure, &anyFailure, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFailure != kNone)
    {
        // The collective close cannot run when the open failed anywhere; the run ends here.
        Fail(kGridFileOpen, "error opening " + std::string(path) + " on every instance");
    }
    MPI_File_set_errhandler(file, MPI_ERRORS_RETURN);

    const bool doubles = format == GridFormat::Double;
    const MPI_Datatype type = doubles ? MPI_DOUBLE : MPI_FLOAT;
    const MPI_Offset width = doubles ? sizeof(double) : sizeof(float);
    const std::size_t count = static_cast<std::size_t>(std::max(ncols, 0));
    Buffer<float> floats;
    if (!doubles)
    {
        floats.reset(static_cast<float*>(AllocBuffer((count + 1) * sizeof(float), 1)));
    }
    const double fileNodata = gridHeader[5];
    for (int r = firstHeld; r <= lastHeld && failure == kNone; ++r)
    {
        const MPI_Offset offset = (kHeaderValues + static_cast<MPI_Offset>(r - 1) * ncols) * width;
        void* target = doubles ? static_cast<void*>(grid[r] + 1) : floats.get();
        MPI_Status status;
        int received = 0;
        if (MPI_File_read_at(file, offset, target, ncols, type, &status) != MPI_SUCCESS ||
            MPI_Get_count(&status, type, &received) != MPI_SUCCESS || received != ncols)
        {
            failure = kRead;
            break;
        }
        if (!doubles)
        {
            std::copy(floats.get(), floats.get() + count, grid[r] + 1);
        }
        ReplaceFileNodata(grid[r], fileNodata);
    }
    if (MPI_File_close(&file) != MPI_SUCCESS && failure == kNone)
    {
        failure = kClose;
    }
    MPI_Allreduce(&failure, &anyFailure, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFailure == kRead)
    {
        Fail(kGridFileRead, "error reading double grid " + std::string(path));
    }
    if (anyFailure == kClose)
    {
        Fail(kGridFileClose, "error closing grid " + std::string(path));
    }
}

void modelobject::SetGifGeoReference(double x0, double y0, double gifCellSize, Matrix mask)
{
    gifGeoReference = {x0, y0, gifCellSize, mask};
}

void modelobject::ReadGifGrid(const char* path, Matrix grid)
{
    try
    {
        GifReader reader(path);
        int width = 0;
        int height = 0;
        reader.ReadScreenSize(width, height);
        Matrix raster = matrix(1, height, 1, width, height);
        struct RasterRelease
        {
            modelobject* owner;
            Matrix raster;
            int width;
            int height;
            ~RasterRelease() { owner->DeleteMatrix(raster, 1, height, 1, width); }
        } release{this, raster, width, height};
        reader.Decode(raster);
        reader.Close();
        ResampleBilinear(raster, width, height, gifGeoReference.x0, gifGeoReference.y0,
                         gifGeoReference.gifCellSize, xllcorner, yllcorner, cellsize, grid, ncols,
                         nrows, gifGeoReference.mask);
        ConvertGifValues(grid, ncols, nrows, gifMapping.f1, gifMapping.x1, gifMapping.f2,
                         gifMapping.x2, gifMapping.threshold);
    }
    catch (const std::string& text)
    {
        Fail(kGridFileRead, "error reading GIF " + std::string(path) + " (" + text + ")");
    }
}

void modelobject::FillGridHoles(Matrix grid, int fillCode, bool verbose, double defaultValue,
                                bool fillFromNeighbours, const char* path)
{
    if (verbose && diagnostics != nullptr)
    {
        *diagnostics << "... " << path << " checking nodata values and replace"
                     << DiagStream::kEndEntry;
    }
    const Matrix zone = ZoneGridData();
    bool zoneWhole = zone != nullptr;
    for (int r = 1; zoneWhole && r <= nrows; ++r)
    {
        zoneWhole = zone[r] != nullptr;
    }
    if (!zoneWhole)
    {
        // Holes are cells inside the basin: without the whole zone grid none can be told.
        Fail(kGridFileRead, "error reading grid " + std::string(path) +
                                ": the zone grid is not present with all its rows for the "
                                "replacement of nodata values");
    }
    char logName[32];
    std::snprintf(logName, sizeof logName, "modell_%d.log", rank);
    FileCloser log(std::fopen(logName, "a"));
    if (log.Get() == nullptr)
    {
        Fail(kLogFileOpen, "error opening log file " + std::string(logName));
    }
    Matrix copy = matrix(1, nrows, 1, ncols, nrows);
    struct CopyRelease
    {
        modelobject* owner;
        Matrix copy;
        ~CopyRelease() { owner->DeleteMatrix(copy, 1, owner->nrows, 1, owner->ncols); }
    } release{this, copy};
    for (int r = 1; r <= nrows; ++r)
    {
        std::copy(grid[r] + 1, grid[r] + ncols + 1, copy[r] + 1);
    }

    long holes = 0;
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] == nodata)
            {
                copy[r][c] = nodata;
                continue;
            }
            if (grid[r][c] != nodata)
            {
                continue;
            }
            ++holes;
            if (fillCode != 1 || !fillFromNeighbours)
            {
                copy[r][c] = defaultValue;
                continue;
            }
            bool found = false;
            double value = nodata;
            // Rows r - d .. r + d from the top; the k-th of them is searched in the columns
            // c - k .. c + k, so that the window widens row by row, below the hole as well.
            for (int d = 1; d <= kMaxHoleDistance && !found; ++d)
            {
                for (int k = 0; k <= 2 * d && !found; ++k)
                {
                    const int y = r - d + k;
                    if (y < 1 || y > nrows)
                    {
                        continue;
                    }
                    for (int x = std::max(c - k, 1); x <= std::min(c + k, ncols); ++x)
                    {
                        if (grid[y][x] != nodata)
                        {
                            value = grid[y][x];
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (!found)
            {
                std::fprintf(log.Get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path, c, r);
                Fail(kGridHoleTooBig, "In " + std::string(path) + " is a too big hole at x/y = " +
                                          std::to_string(c) + "/" + std::to_string(r) + "!");
            }
            copy[r][c] = value;
            if (diagnostics != nullptr)
            {
                *diagnostics << "DEBUG: "
                             << "y: " << r << " x: " << c << "in " << path << ": " << grid[r][c]
                             << " replaced by " << value << DiagStream::kEndEntry;
            }
            std::fprintf(log.Get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path,
                         grid[r][c], value);
        }
    }
    if (holes > 0)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "DEBUG: In " << path << ": " << holes << " nodata values replaced!"
                         << DiagStream::kEndEntry;
        }
        std::fprintf(log.Get(), "in %s: %ld nodata values replaced!\n\n", path, holes);
        for (int r = 1; r <= nrows; ++r)
        {
            std::copy(copy[r] + 1, copy[r] + ncols + 1, grid[r] + 1);
        }
    }
}

void modelobject::ReadGrid(const char* name, Matrix& grid, int fillCode, bool allocate,
                           bool verbose, double defaultValue, bool fillFromNeighbours,
                           bool keepWholeGrid, bool firstInstanceOnly, bool withHalo)
{
    CtrlCIgnored ctrlC(ResetCtrlC);
    WaitForGridWrites(!firstInstanceOnly);
    if (!firstInstanceOnly && instanceCount > 1 &&
        (decomposition == nullptr || diagnostics == nullptr))
    {
        // Every instance stops alike: the other instances would otherwise keep a grid of nodata.
        Fail(kGridFileRead, "error reading grid " + std::string(name != nullptr ? name : "") +
                                ": the grid is not yet divided among the instances");
    }
    char path[kMaxNameLength + 1] = {};
    long formatCode = 0;
    FileCloser file;
    // Every instance alike: a file that an unfinished commit lists is a mix of two states.
    if (name != nullptr && diagnostics != nullptr && MakePath(name, InitialStateDirectory, path))
    {
        statefile::CheckReadable(*diagnostics, path, false);
    }
    if (rank == 0)
    {
        if (name == nullptr || !MakePath(name, InitialStateDirectory, path))
        {
            Fail(kGridFileOpen, "error opening " + std::string(name != nullptr ? name : "") +
                                    ": the name is longer than " + std::to_string(kMaxNameLength) +
                                    " characters with its directory.");
        }
        file.Reset(OpenGridFile(path));
        const GridFormat format = RecogniseGridFormat(file.Get(), path);
        formatCode = static_cast<long>(format);
        if (verbose && diagnostics != nullptr)
        {
            *diagnostics << "reading " << path << " for "
                         << (moduleName != nullptr ? moduleName : "") << "..."
                         << DiagStream::kEndEntry;
        }
        ReadGridHeader(file.Get(), format, path);
        if (!GridMeasuresFit())
        {
            if (diagnostics != nullptr)
            {
                *diagnostics << ("FATAL: " + GridMeasuresMessage(path)).c_str()
                             << DiagStream::kEndEntry;
            }
            if (!file.Close())
            {
                Fail(kGridFileClose, "error closing grid " + std::string(path));
            }
            throw kGridMeasures;
        }
        if (format == GridFormat::Float || format == GridFormat::Double)
        {
            // Values beyond the header's rows would be dropped unseen, as a short file is not.
            const double valueBytes = format == GridFormat::Float ? sizeof(float) : sizeof(double);
            const double needed = valueBytes * (kHeaderValues + static_cast<double>(ncols) * nrows);
            struct stat status = {};
            if (fstat(fileno(file.Get()), &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<double>(status.st_size) > needed)
            {
                Fail(kGridFileRead,
                     "error reading double grid " + std::string(path) + ": the file holds " +
                         std::to_string(static_cast<long long>(status.st_size)) +
                         " bytes, more than the " + ValueText(needed) + " of its header's " +
                         std::to_string(nrows) + " rows of " + std::to_string(ncols) +
                         " values: its data go on beyond row " + std::to_string(nrows));
            }
        }
        if (format == GridFormat::Ascii)
        {
            // Checked before a line is read: a file of gigabytes behind a small header (a
            // sparse or damaged file) would otherwise be read into memory up to its end.
            const double most = static_cast<double>(std::ftell(file.Get())) +
                                static_cast<double>(kMaxAsciiValueBytes) * ncols * nrows +
                                static_cast<double>(kAsciiTextBytes);
            struct stat status = {};
            if (fstat(fileno(file.Get()), &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<double>(status.st_size) > most)
            {
                Fail(kGridFileRead,
                     "error reading ascii grid " + std::string(path) + ": the file holds " +
                         std::to_string(static_cast<long long>(status.st_size)) +
                         " bytes, more than the " + ValueText(most) + " that its header's " +
                         std::to_string(nrows) + " rows of " + std::to_string(ncols) +
                         " values can take as text: it is no grid of its header");
            }
        }
    }
    if (!firstInstanceOnly)
    {
        MPI_Bcast(path, sizeof path, MPI_CHAR, 0, MPI_COMM_WORLD);
        MPI_Bcast(&formatCode, 1, MPI_LONG, 0, MPI_COMM_WORLD);
        MPI_Bcast(gridHeader, kGeometryValues, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    const auto format = static_cast<GridFormat>(formatCode);

    // Only instances that all take part can open the file together.
    const bool parallelInput = (format == GridFormat::Float || format == GridFormat::Double) &&
                               fillCode == 0 && !keepWholeGrid && !firstInstanceOnly;
    const int firstHeld = withHalo ? std::max(firstRow - 1, 1) : firstRow;
    const int lastHeld = withHalo ? std::min(lastRow + 1, nrows) : lastRow;
    const bool wholeGrid = rank == 0 && !parallelInput;
    const int firstHere = wholeGrid ? 1 : firstHeld;
    const int lastHere = wholeGrid ? nrows : lastHeld;
    if (!firstInstanceOnly)
    {
        MPI_Barrier(MPI_COMM_WORLD);
    }

    // A matrix that the reading made is freed when the reading fails: the caller gets no grid,
    // and would not know to free one.
    struct MadeGrid
    {
        modelobject* owner;
        Matrix* grid;
        int first = 0;
        int last = -1;
        bool made = false;
        ~MadeGrid()
        {
            if (made)
            {
                owner->DeleteMatrix(*grid, first, last, 1, owner->ncols);
                *grid = nullptr;
            }
        }
    } madeGrid{this, &grid};
    if (allocate)
    {
        grid = matrix(firstHere, lastHere, 1, ncols, nrows);
        madeGrid.first = firstHere;
        madeGrid.last = lastHere;
        madeGrid.made = true;
        for (int r = firstHere; r <= lastHere; ++r)
        {
            std::fill(grid[r] + 1, grid[r] + ncols + 1, nodata);
        }
    }
    bool rowsPresent = grid != nullptr;
    // The rows this instance reads or receives must exist: a missing one would be written through
    // a null pointer.
    for (int r = firstHere; rowsPresent && r <= lastHere; ++r)
    {
        rowsPresent = grid[r] != nullptr;
    }
    if (!rowsPresent)
    {
        Fail(kGridFileRead, "error reading grid " + std::string(path) +
                                " no memory allocated (pointer given to function is NULL)");
    }

    if (parallelInput)
    {
        if (rank == 0 && !file.Close())
        {
            Fail(kGridFileClose, "error closing grid " + std::string(path));
        }
        ReadGridRowsInParallel(format, grid, firstHeld, lastHeld, path);
    }
    else if (rank == 0)
    {
        ReadGridRows(file.Get(), format, grid, path);
        if (!file.Close())
        {
            Fail(kGridFileClose, "error closing grid " + std::string(path));
        }
        if (fillCode == 1 || fillCode == 2)
        {
            FillGridHoles(grid, fillCode, verbose, defaultValue, fillFromNeighbours, path);
        }
    }

    if (!firstInstanceOnly && !parallelInput && decomposition != nullptr && diagnostics != nullptr)
    {
        ::ScatterGrid(*decomposition, grid, *diagnostics);
    }
    if (wholeGrid && !keepWholeGrid)
    {
        // The first instance keeps its own rows like every other instance; the cells that the
        // halo exchange does not fill read as nodata there too.
        Matrix own = matrix(firstHeld, lastHeld, 1, ncols, nrows);
        for (int r = firstHeld; r <= lastHeld; ++r)
        {
            if (r >= firstRow && r <= lastRow)
            {
                std::copy(grid[r] + 1, grid[r] + ncols + 1, own[r] + 1);
            }
            else
            {
                std::fill(own[r] + 1, own[r] + ncols + 1, nodata);
            }
        }
        DeleteMatrix(grid, 1, nrows, 1, ncols);
        grid = own;
        madeGrid.first = firstHeld;
        madeGrid.last = lastHeld;
    }
    if (withHalo && !firstInstanceOnly && decomposition != nullptr)
    {
        ::ExchangeHalo(*decomposition, grid);
    }
    madeGrid.made = false;
}

Matrix modelobject::ZoneGridData() const
{
    return gridPool != nullptr ? gridPool[kZoneGridIndex].data : nullptr;
}

std::string modelobject::ZoneGridFileName() const
{
    const char* name = gridPool != nullptr ? gridPool[kZoneGridIndex].fileName : nullptr;
    return name != nullptr ? name : "";
}
