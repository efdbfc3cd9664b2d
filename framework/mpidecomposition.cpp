/*
 * Divides the valid cells of a zone grid among the MPI instances and settles which border cells
 * each pair of instances exchanges. The grid's size and position come from a file header, are
 * broadcast from instance 0 and become a decomposition that at first spans every row. Instance 0
 * then cuts the cells, in row order, into one stretch per instance, sized by measured speed, and
 * sends each instance its rows plus one neighbouring row on either side. From these rows each
 * instance marks its halo, derives the runs it must receive and tells the owners, whose answers
 * give the runs to send. The broadcasts and paired messages need all instances to go through the
 * same calls in the same order.
 */
#include "framework/mpidecomposition.h"

#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"
#include "framework/gridfilehelpers.h"

// AgreeOnRuns and FillColumnRanges hand these structs to MPI as plain MPI_INT32_T arrays. Padding
// or an extra field would shift the values on the receiving side without any MPI error, so the
// build stops instead.
static_assert(sizeof(HaloRun) == 4 * sizeof(int32_t), "a run travels as four integers");
static_assert(sizeof(ColumnRange) == 2 * sizeof(int32_t), "a range travels as two integers");

namespace
{

constexpr double kNodataHeaderMark = -9999.0;  // binary grids are recognised by this nodata value
constexpr long kAsciiValueBytes = 2;  // the shortest value of an ASCII grid and its separator
constexpr int kBenchmarkSize = 1000;
constexpr int kBenchmarkRepetitions = 30;

// Verdict of the first instance on the division, sent to every instance so that all refuse alike.
enum VerdictKind : int64_t
{
    kDivisionAccepted = 0,
    kInstanceWithoutCells = 1,
    kStripLimitReached = 2,
};
struct Verdict
{
    // Held as int64_t rather than as the enum type, so that the struct is four equal integers and
    // one MPI_Bcast of MPI_INT64_T carries it.
    int64_t kind = kDivisionAccepted;
    int64_t subject = 0;  // instance without cells, or the row beyond the strip limit
    // Cells the refused instance would get, or the number of pairs in the row when the strip limit
    // is the reason.
    int64_t share = 0;
    int64_t validCells = 0;
};

// Wall time of a fixed trigonometric load on all threads of this instance; a time, smaller is
// faster.
double MeasureSpeed(int32_t instance, DiagStream& diag)
{
    // The loops count from 1 to kBenchmarkSize, so row 0 and column 0 stay unused and each
    // dimension needs one element more.
    const std::size_t width = kBenchmarkSize + 1;
    std::vector<double> first(width * width);
    std::vector<double> second(width * width);
    std::vector<double> third(width * width);
    double measure = 0.0;  // s
    for (int repetition = 0; repetition < kBenchmarkRepetitions; ++repetition)
    {
        // Only the loops are timed; allocating the three arrays stays outside the measure.
        const double start = MPI_Wtime();
#pragma omp parallel for schedule(runtime)
        for (int i = 1; i <= kBenchmarkSize; ++i)
        {
            for (int c = 1; c <= kBenchmarkSize; ++c)
            {
                const double x = i + c;
                const std::size_t cell = static_cast<std::size_t>(i) * width + c;
                first[cell] = std::cos(x);
                second[cell] = std::sin(x);
                third[cell] = std::atan(std::sin(x) * std::cos(x));
            }
        }
        measure += MPI_Wtime() - start;
    }
    diag << "MPI wtime: " << measure << "for instance: " << instance << DiagStream::kEndEntry;
    return measure;
}

// A speed file replaces the benchmark, which runs only when the file can't be opened. A file
// without a readable number gives 0.0, which DivideCells turns into the neutral speed 1.
double ReadSpeedMeasure(const std::string& fileName, int32_t instance, DiagStream& diag)
{
    FileCloser file(OpenInputFile(&diag, fileName, "r", kFileOpen, true));
    if (file.Get() == nullptr)
    {
        return MeasureSpeed(instance, diag);
    }
    double measure = 0.0;
    if (std::fscanf(file.Get(), "%lf", &measure) != 1)
    {
        measure = 0.0;
    }
    return measure;
}

// An owner number in "MPIRegions" must never read as nodata.
void RefuseNodataOwner(const MpiDecomposition& d, DiagStream& diag)
{
    const double nodata = d.nodata_value;
    // Owners are stored as doubles in the same grid as nodata, so only a whole number in the range
    // of instances can collide. With 4 instances a nodata value of 2 is refused, while -9999, 2.5
    // and 4 pass.
    if (d.instanceCount > 1 && nodata >= 0.0 && nodata < d.instanceCount &&
        nodata == std::floor(nodata))
    {
        std::ostringstream what;
        what << "MPI-Regions: the nodata value " << nodata
             << " of the zone grid is the number of an instance; with " << d.instanceCount
             << " instances it must not be a whole number from 0 to " << d.instanceCount - 1;
        Fatal(diag, kMpiDivision, what.str());
    }
}

// Both bounds are inclusive, hence the + 1 on the end pointer. An empty row range writes nothing.
void Fill(double** grid, int32_t firstRow, int32_t lastRow, int32_t firstColumn, int32_t lastColumn,
          double value)
{
    for (int32_t row = firstRow; row <= lastRow; ++row)
    {
        std::fill(grid[row] + firstColumn, grid[row] + lastColumn + 1, value);
    }
}

// First instance: pairs (owner, length) of the runs of equal "MPIRegions" values from the first
// cell that is not nodata; element 0 counts the cells before it. Returns the number of pairs of
// the row, also those that find no room in it (they are not written).
int32_t BuildFirstInstanceStripRow(const double* regionsRow, double* stripsRow, int32_t ncols,
                                   double nodata)
{
    // Starting from nodata sends leading nodata cells into the equal branch while pairs is still
    // 0, which is how element 0 gets its count. Later nodata stretches form pairs of their own.
    // With 6 columns holding nodata, 1, 1, 0, 0, nodata the row becomes 1, then (1, 2), (0, 2),
    // (nodata, 1), and 3 is returned.
    double previous = nodata;
    int32_t pairs = 0;
    for (int32_t column = 1; column <= ncols; ++column)
    {
        const double value = regionsRow[column];
        if (value == previous)
        {
            if (pairs == 0)
            {
                stripsRow[0] += 1.0;
            }
            else if (2 * pairs <= ncols)
            {
                stripsRow[2 * pairs] += 1.0;
            }
            continue;
        }
        ++pairs;
        if (2 * pairs <= ncols)
        {
            stripsRow[2 * pairs - 1] = value;
            stripsRow[2 * pairs] = 1.0;
        }
        previous = value;
    }
    return pairs;
}

// Other instances: pairs (first column, length) of the strips of own cells.
void BuildOwnStripRow(const double* regionsRow, double* stripsRow, int32_t ncols, double own)
{
    int32_t pairs = 0;
    bool previousOwn = false;
    for (int32_t column = 1; column <= ncols; ++column)
    {
        const bool isOwn = regionsRow[column] == own;
        if (isOwn && !previousOwn)
        {
            ++pairs;
            if (2 * pairs <= ncols)
            {
                stripsRow[2 * pairs - 1] = column;
                stripsRow[2 * pairs] = 1.0;
            }
        }
        else if (isOwn && 2 * pairs <= ncols)
        {
            stripsRow[2 * pairs] += 1.0;
        }
        previousOwn = isOwn;
    }
}

// First instance: weights, shares and the assignment of the cells in row order, the highest
// instance first. Fills "MPIRegions", "MPIHelper" and the rows of every instance.
Verdict DivideCells(const MpiDecomposition& d, const double* const* zoneGrid,
                    const std::vector<double>& measures, const MpiRegionGrids& grids,
                    std::vector<int32_t>& firstRows, std::vector<int32_t>& lastRows,
                    DiagStream& diag)
{
    const int32_t count = d.instanceCount;
    std::vector<double> weights(count);
    double total = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        // The measures are times, so the weight follows the inverse. Measures of 2 s and 4 s give
        // speeds 0.5 and 0.25 and weights 2/3 and 1/3. A zero, negative or NaN measure counts as
        // speed 1.
        double speed = measures[i] > 0.0 ? 1.0 / measures[i] : 1.0;
        if (!std::isfinite(speed))
        {
            speed = 1.0;  // a measure too small to invert says nothing about the instance
        }
        weights[i] = speed;
        total += speed;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        weights[i] /= total;
        diag << "MPI performance weight: " << weights[i] << " for instance: " << i
             << DiagStream::kEndEntry;
    }

    int64_t validCells = 0;
    for (int32_t row = 1; row <= d.nrows; ++row)
    {
        for (int32_t column = 1; column <= d.ncols; ++column)
        {
            // The assignment loop below must use this same comparison, because the shares are
            // counted down to 0 against exactly these cells. A NaN fails it in both places and
            // belongs to no instance.
            validCells += zoneGrid[row][column] > d.nodata_value ? 1 : 0;
        }
    }
    diag << "MPI regular cells: " << static_cast<long>(validCells) << "\nMPI river cells: " << 0
         << DiagStream::kEndEntry;

    std::vector<int64_t> shares(count);
    int64_t assigned = 0;
    for (int32_t i = 0; i + 1 < count; ++i)
    {
        // Rounds to the nearest whole cell, with an exact half going down. For 10 cells and
        // weights 2/3 and 1/3, instance 0 gets floor(6.667 + 0.4999) = 7 cells and the last
        // instance the remaining 3.
        shares[i] = static_cast<int64_t>(std::floor(validCells * weights[i] + 0.4999));
        assigned += shares[i];
    }
    // The last instance takes the remainder, so the shares add up to validCells whatever the
    // rounding did. The remainder can fall below 1: 2 cells on 3 equal instances give 1, 1 and 0,
    // which the check below refuses.
    shares[count - 1] = validCells - assigned;
    Verdict verdict;
    verdict.validCells = validCells;
    for (int32_t i = 0; i < count; ++i)
    {
        diag << "MPI num cells: " << static_cast<long>(shares[i]) << " for instance: " << i
             << DiagStream::kEndEntry;
        if (shares[i] < 1 && verdict.kind == kDivisionAccepted)
        {
            // Counting down from a share below 1 never reaches 0: that instance would keep every
            // remaining cell and the lower ones none.
            verdict = {kInstanceWithoutCells, i, shares[i], validCells};
        }
    }
    if (verdict.kind != kDivisionAccepted)
    {
        return verdict;
    }

    // The top of the grid goes to the highest instance and the bottom to instance 0. With shares
    // of 7 and 3, the first 3 valid cells belong to instance 1 and the next 7 to instance 0.
    int32_t current = count - 1;
    for (int32_t row = 1; row <= d.nrows; ++row)
    {
        for (int32_t column = 1; column <= d.ncols; ++column)
        {
            if (!(zoneGrid[row][column] > d.nodata_value))
            {
                continue;
            }
            // The caller passes -1 for every instance, which marks one that has no cell yet.
            if (firstRows[current] < 0)
            {
                firstRows[current] = row;
                lastRows[current] = row;
            }
            grids.regions[row][column] = current;
            // All shares are at least 1 here and add up to the number of valid cells, so each
            // instance reaches 0 exactly once and gets its last row at that moment. Two instances
            // can share a row when a stretch ends in the middle of it.
            if (--shares[current] == 0)
            {
                lastRows[current] = row;
                // After the last cell of instance 0 the index would become -1; the limit keeps it
                // valid.
                current = std::max(current - 1, 0);
            }
        }
    }

    for (int32_t row = 1; row <= d.nrows; ++row)
    {
        const int32_t pairs = BuildFirstInstanceStripRow(grids.regions[row], grids.strips[row],
                                                         d.ncols, d.nodata_value);
        // Only the exchange walks these lists, and only with several instances.
        if (count > 1 && pairs > 0 && BeyondStripLimit(pairs, d.ncols) &&
            verdict.kind == kDivisionAccepted)
        {
            verdict = {kStripLimitReached, row, pairs, validCells};
        }
    }
    return verdict;
}

// Runs on every instance with the same broadcast verdict, so all of them stop with the same
// message and error code.
[[noreturn]] void RefuseDivision(const Verdict& verdict, DiagStream& diag)
{
    std::ostringstream what;
    if (verdict.kind == kStripLimitReached)
    {
        what << "MPI-Regions: to much strips to be stored in a grid row in row " << verdict.subject;
        Fatal(diag, kTooManyStrips, what.str());
    }
    what << "MPI-Regions: instance " << verdict.subject << " would compute " << verdict.share
         << " of the " << verdict.validCells
         << " valid cells; every instance needs at least one cell (use fewer instances or other "
            "speed factors)";
    Fatal(diag, kMpiDivision, what.str());
}

// "MPIHalo": every cell of another instance that touches an own cell in the 8-neighbourhood.
void MarkHaloCells(const MpiDecomposition& d, double** halo)
{
    const double own = d.instance;
    // Looks one row beyond the own rows at most, which is just what FirstHeldRow and LastHeldRow
    // provide. Widening the neighbourhood would need more held rows, and more rows sent in
    // CreateMpiRegions.
    for (int32_t row = d.firstRow; row <= d.lastRow; ++row)
    {
        for (int32_t column = 1; column <= d.ncols; ++column)
        {
            if (d.regions[row][column] != own)
            {
                continue;
            }
            for (int32_t neighbourRow = std::max(row - 1, 1);
                 neighbourRow <= std::min(row + 1, d.nrows); ++neighbourRow)
            {
                for (int32_t neighbourColumn = std::max(column - 1, 1);
                     neighbourColumn <= std::min(column + 1, d.ncols); ++neighbourColumn)
                {
                    const double owner = d.regions[neighbourRow][neighbourColumn];
                    // The halo grid stores the owner's number, not a mere flag, because
                    // BuildReceiveRuns takes the partner of each run from it.
                    if (owner != own && owner != d.nodata_value)
                    {
                        halo[neighbourRow][neighbourColumn] = owner;
                    }
                }
            }
        }
    }
}

// Runs of halo cells per row and owner; a run also takes the cells between two halo cells of its
// owner (they are the owner's or nodata cells, never own ones, because every instance's cells
// form one stretch in row order). Returns the number of runs needed from each instance.
std::vector<int32_t> BuildReceiveRuns(MpiDecomposition& d, const double* const* halo)
{
    std::vector<int32_t> runsFrom(d.instanceCount, 0);
    for (int32_t row = FirstHeldRow(d); row <= LastHeldRow(d); ++row)
    {
        // Reset for each row, so a run never continues from the end of one row into the next.
        int32_t previousOwner = -1;  // -1: the cell before was no halo cell
        for (int32_t column = 1; column <= d.ncols; ++column)
        {
            const double value = halo[row][column];
            if (value == d.nodata_value)
            {
                previousOwner = -1;
                continue;
            }
            const auto owner = static_cast<int32_t>(value);
            if (owner == previousOwner)
            {
                ++d.receiveRuns.back().cellCount;
            }
            else if (!d.receiveRuns.empty() && d.receiveRuns.back().row == row &&
                     d.receiveRuns.back().partner == owner)
            {
                d.receiveRuns.back().cellCount = column - d.receiveRuns.back().firstColumn + 1;
            }
            else
            {
                d.receiveRuns.push_back({row, column, 1, owner});
                ++runsFrom[owner];
            }
            previousOwner = owner;
        }
    }
    return runsFrom;
}

// Tells every owner which runs this instance needs, and learns which runs it must send. Runs of
// one pair of instances are matched by posting order (tag 0), so the requests of each instance
// keep their order in sendRuns.
void AgreeOnRuns(MpiDecomposition& d, const std::vector<int32_t>& runsFrom)
{
    const int32_t count = d.instanceCount;
    // MPI reads and writes these buffers until MPI_Waitall returns. They get their full size here
    // so that no element moves while a request is open; the request handles themselves may be
    // copied when their vector grows.
    std::vector<std::array<int32_t, 2>> announced(count);
    std::vector<std::array<int32_t, 2>> heard(count, {0, 0});
    std::vector<MPI_Request> requests;
    for (int32_t owner = 0; owner < count; ++owner)
    {
        if (runsFrom[owner] == 0)
        {
            continue;
        }
        announced[owner] = {owner, runsFrom[owner]};
        requests.emplace_back();
        MPI_Isend(announced[owner].data(), 2, MPI_INT32_T, owner, 0, MPI_COMM_WORLD,
                  &requests.back());
        requests.emplace_back();
        MPI_Irecv(heard[owner].data(), 2, MPI_INT32_T, owner, 0, MPI_COMM_WORLD, &requests.back());
    }
    // The counts in heard are valid only from here on, and the second round needs them to size
    // sendRuns and to post the right number of receives.
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
    requests.clear();

    // A copy, because the partner of each outgoing run is changed to this instance: the receiver
    // must find there whom to send to. The entries in receiveRuns keep naming the owner. The copy
    // must also live until the last MPI_Waitall.
    std::vector<HaloRun> outgoing(d.receiveRuns);
    for (HaloRun& run : outgoing)
    {
        const int32_t owner = run.partner;
        run.partner = d.instance;
        requests.emplace_back();
        MPI_Isend(&run, 4, MPI_INT32_T, owner, 0, MPI_COMM_WORLD, &requests.back());
    }
    std::size_t incoming = 0;
    for (int32_t requester = 0; requester < count; ++requester)
    {
        incoming += runsFrom[requester] > 0 ? static_cast<std::size_t>(heard[requester][1]) : 0;
    }
    // Sized once before any receive is posted, since each MPI_Irecv writes straight into its
    // element. Appending in the loop could move the elements under open requests.
    d.sendRuns.assign(incoming, HaloRun{});
    std::size_t next = 0;
    for (int32_t requester = 0; requester < count; ++requester)
    {
        if (runsFrom[requester] == 0)
        {
            continue;
        }
        // Leaves sendRuns grouped by requester in ascending order and, within a group, in the
        // order in which the requester lists its receiveRuns. MPI keeps messages with the same
        // sender and tag in order, so the nth receive gets the nth run.
        for (int32_t n = 0; n < heard[requester][1]; ++n)
        {
            requests.emplace_back();
            MPI_Irecv(&d.sendRuns[next++], 4, MPI_INT32_T, requester, 0, MPI_COMM_WORLD,
                      &requests.back());
        }
    }
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

}  // namespace

// One row above the own rows is held for the halo, unless the own rows begin at row 1. Own rows 40
// to 60 of 100 are held as 39 to 61.
int32_t FirstHeldRow(const MpiDecomposition& decomposition)
{
    return decomposition.firstRow >= 2 ? decomposition.firstRow - 1 : decomposition.firstRow;
}

int32_t LastHeldRow(const MpiDecomposition& decomposition)
{
    return decomposition.lastRow < decomposition.nrows ? decomposition.lastRow + 1
                                                       : decomposition.lastRow;
}

// Tells three formats apart: an ASCII grid by its first bytes, then a header of 12 doubles, then
// one of 12 floats, both by the nodata value in sixth place. Besides the header it works out the
// smallest size the values can have, to compare with the size of the file.
GridGeometry ReadGridGeometry(const std::string& fileName, DiagStream& diag)
{
    CtrlCIgnored ctrlC(ResetCtrlC);
    FileCloser file(OpenInputFile(&diag, fileName, "rb", kGridFileOpen, false));
    if (file.Get() == nullptr)
    {
        Fatal(diag, kGridFileOpen, "error opening " + fileName);
    }
    std::FILE* stream = file.Get();
    // A byte-order mark before an ASCII grid, as in every grid reader.
    SkipByteOrderMark(stream);
    const long contentStart = std::ftell(stream);
    // Every attempt at a format consumes bytes, so the next one has to start again from here,
    // behind any byte-order mark.
    const auto rewind = [&] { std::fseek(stream, contentStart, SEEK_SET); };
    double header[12] = {};
    char start[4] = {};
    // Bytes that each value takes at the least, and where the values begin.
    long valueBytes = 0;
    long valuesStart = 0;
    if (std::fread(start, 1, sizeof start, stream) == sizeof start &&
        gridfiles::StartsAsAsciiGrid(start, sizeof start))
    {
        rewind();
        double ascii[6] = {};
        if (gridfiles::ReadAsciiGridHeader(stream, ascii) != 0)
        {
            Fatal(diag, kGridFileRead, "error reading " + fileName);
        }
        std::copy(ascii, ascii + 6, header);
        // A digit and a separator.
        valueBytes = kAsciiValueBytes;
        valuesStart = std::ftell(stream);
    }
    else
    {
        rewind();
        const std::size_t doubles = std::fread(header, sizeof(double), 12, stream);
        // Six doubles are enough to recognise the format. A file that matches but ends before the
        // twelfth is reported as damaged rather than tried as floats.
        if (doubles >= 6 && header[5] == kNodataHeaderMark)
        {
            if (doubles < 12)
            {
                Fatal(diag, kGridFileRead,
                      "error reading double value from the header of " + fileName);
            }
            valueBytes = sizeof(double);
            valuesStart = 12 * sizeof(double);
        }
        else
        {
            rewind();
            float floats[6] = {};
            // The mark is converted to float as well, so that both sides of the comparison have
            // the same precision.
            if (std::fread(floats, sizeof(float), 6, stream) != 6 ||
                floats[5] != static_cast<float>(kNodataHeaderMark))
            {
                Fatal(diag, kGridFileRead,
                      "could not recognise file format (ascii, double or double) for " + fileName);
            }
            rewind();
            for (int i = 0; i < 12; ++i)
            {
                float value = 0.0F;
                if (std::fread(&value, sizeof value, 1, stream) != 1)
                {
                    Fatal(diag, kGridFileRead,
                          "error reading double value #" + std::to_string(i + 1) +
                              " from the header of " + fileName);
                }
                header[i] = value;
            }
            valueBytes = sizeof(float);
            valuesStart = 12 * sizeof(float);
        }
    }
    const GridGeometry geometry = GeometryFromHeader(header, fileName, diag);
    // The grid is allocated from these counts before any value is read: a header that claims
    // more cells than the file can hold would take the memory of the machine first.
    struct stat status = {};
    // Only a regular file has a size that says how much can be read; for anything else, such as a
    // pipe, the check is skipped.
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode))
    {
        // Multiplied as doubles, because two 32-bit counts can give a product that overflows an
        // int32_t.
        const double cells = static_cast<double>(geometry.ncols) * geometry.nrows;
        // The last ASCII value needs no separator after it, hence one byte less. A grid of 3
        // columns and 2 rows needs at least 6 * 2 - 1 = 11 bytes behind its header.
        const double needed = static_cast<double>(valuesStart) + cells * valueBytes -
                              (valueBytes == kAsciiValueBytes ? 1.0 : 0.0);
        if (needed > static_cast<double>(status.st_size))
        {
            Fatal(diag, kGridFileRead,
                  "error reading " + fileName + ": its header claims " +
                      std::to_string(geometry.ncols) + " columns and " +
                      std::to_string(geometry.nrows) + " rows, more values than the " +
                      std::to_string(static_cast<long long>(status.st_size)) +
                      " bytes of the file can hold");
        }
    }
    if (!file.Close())
    {
        Fatal(diag, kGridFileClose, "error closing grid " + fileName);
    }
    return geometry;
}

// Expects the header in the order columns, rows, x and y of the lower left corner, cell size,
// nodata. Fractions of the counts are cut off, so 100.7 columns become 100.
GridGeometry GeometryFromHeader(const double header[6], const std::string& fileName,
                                DiagStream& diag)
{
    const double columns = std::floor(header[0]);
    const double rows = std::floor(header[1]);
    // Converting a count outside the integer range would be undefined; no grid has such a size.
    if (!(columns >= 1.0 && columns <= INT32_MAX && rows >= 1.0 && rows <= INT32_MAX))
    {
        Fatal(diag, kGridFileRead, "error reading " + fileName);
    }
    // Every area, slope and distance of the model divides by or multiplies with the cell size.
    if (!(header[4] > 0.0 && std::isfinite(header[4])))
    {
        std::ostringstream value;
        value << header[4];
        Fatal(diag, kCellSizeError,
              "cell size " + value.str() + " of " + fileName + " is not a length above 0");
    }
    GridGeometry geometry;
    geometry.ncols = static_cast<int32_t>(columns);
    geometry.nrows = static_cast<int32_t>(rows);
    geometry.xllcorner = header[2];
    geometry.yllcorner = header[3];
    geometry.cellsize = header[4];
    geometry.nodata_value = header[5];
    return geometry;
}

// Instance 0 supplies the values and those of all other instances are overwritten. Integers and
// doubles travel in two broadcasts, each with its own MPI type.
void BroadcastGridGeometry(GridGeometry& geometry)
{
    int32_t counts[2] = {geometry.ncols, geometry.nrows};
    MPI_Bcast(counts, 2, MPI_INT32_T, 0, MPI_COMM_WORLD);
    double values[4] = {geometry.xllcorner, geometry.yllcorner, geometry.cellsize,
                        geometry.nodata_value};
    MPI_Bcast(values, 4, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    geometry.ncols = counts[0];
    geometry.nrows = counts[1];
    geometry.xllcorner = values[0];
    geometry.yllcorner = values[1];
    geometry.cellsize = values[2];
    geometry.nodata_value = values[3];
}

// MPI must be initialised before this call. The row range covers the whole grid until
// CreateMpiRegions narrows it to the rows of this instance.
MpiDecomposition MakeDecomposition(const GridGeometry& geometry)
{
    MpiDecomposition d;
    d.ncols = geometry.ncols;
    d.nrows = geometry.nrows;
    d.firstRow = 1;
    d.lastRow = geometry.nrows;
    d.xllcorner = geometry.xllcorner;
    d.yllcorner = geometry.yllcorner;
    d.cellsize = geometry.cellsize;
    d.nodata_value = geometry.nodata_value;
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    d.instance = rank;
    d.instanceCount = size;
    return d;
}

// Only instance 0 reads zoneGrid. The three grids come from registerGrid, and d.regions and
// d.strips are plain pointers to two of them, so these must stay allocated as long as d uses them.
// Everything derived from an earlier call is reset first.
MpiRegionGrids CreateMpiRegions(MpiDecomposition& d, const double* const* zoneGrid,
                                const GridRegistrar& registerGrid, DiagStream& diag,
                                const std::string& speedFileName)
{
    const int32_t count = d.instanceCount;
    const int32_t me = d.instance;
    d.firstRow = 1;
    d.lastRow = d.nrows;
    // One element more than there are instances; the broadcast below sends this same length.
    // Owners run from 0 to count - 1, so the extra element stays 0 here.
    d.cellsPerInstance.assign(static_cast<std::size_t>(count) + 1, 0);
    d.sendRuns.clear();
    d.receiveRuns.clear();
    d.regions = nullptr;
    d.strips = nullptr;
    RefuseNodataOwner(d, diag);

    MpiRegionGrids grids;
    auto registerAll = [&](int32_t firstRow, int32_t lastRow)
    {
        grids.regions = registerGrid("MPIRegions", firstRow, lastRow);
        grids.strips = registerGrid("MPIHelper", firstRow, lastRow);
        grids.halo = registerGrid("MPIHalo", firstRow, lastRow);
        Fill(grids.regions, firstRow, lastRow, 1, d.ncols, d.nodata_value);
        // Starts at column 0, unlike the other two grids, because element 0 of a strip row holds a
        // count.
        Fill(grids.strips, firstRow, lastRow, 0, d.ncols, 0.0);
        Fill(grids.halo, firstRow, lastRow, 1, d.ncols, d.nodata_value);
    };
    // Instance 0 needs all rows before the division, because DivideCells writes into them. The
    // others can register theirs only once they know their row range.
    if (me == 0)
    {
        registerAll(1, d.nrows);
    }

    const double measure = ReadSpeedMeasure(speedFileName, me, diag);
    std::vector<double> measures(count, 0.0);
    measures[0] = measure;
    if (me != 0)
    {
        // The rank of the sender serves as the tag, matching the receive loop on instance 0.
        MPI_Send(&measure, 1, MPI_DOUBLE, 0, me, MPI_COMM_WORLD);
    }
    else
    {
        for (int32_t i = 1; i < count; ++i)
        {
            MPI_Recv(&measures[i], 1, MPI_DOUBLE, i, i, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        for (int32_t i = 0; i < count; ++i)
        {
            diag << "received MPI wtime: " << measures[i] << " for instance: " << i
                 << DiagStream::kEndEntry;
        }
    }

    std::vector<int32_t> firstRows(count, -1);
    std::vector<int32_t> lastRows(count, -1);
    Verdict verdict;
    if (me == 0)
    {
        verdict = DivideCells(d, zoneGrid, measures, grids, firstRows, lastRows, diag);
    }
    static_assert(sizeof(Verdict) == 4 * sizeof(int64_t), "the verdict travels as four integers");
    // Sent before anyone stops: if instance 0 refused on its own, the others would wait in the
    // next broadcast.
    MPI_Bcast(&verdict, 4, MPI_INT64_T, 0, MPI_COMM_WORLD);
    if (verdict.kind != kDivisionAccepted)
    {
        RefuseDivision(verdict, diag);
    }
    MPI_Bcast(firstRows.data(), count, MPI_INT32_T, 0, MPI_COMM_WORLD);
    MPI_Bcast(lastRows.data(), count, MPI_INT32_T, 0, MPI_COMM_WORLD);
    d.firstRow = firstRows[me];
    d.lastRow = lastRows[me];

    if (me != 0)
    {
        registerAll(FirstHeldRow(d), LastHeldRow(d));
        // The row number is the tag, and the range must equal the one from upper to lower on the
        // sending side. If the two differed, a blocking receive would wait for a row that is never
        // sent.
        for (int32_t row = FirstHeldRow(d); row <= LastHeldRow(d); ++row)
        {
            MPI_Recv(&grids.regions[row][1], d.ncols, MPI_DOUBLE, 0, row, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
        }
    }
    else
    {
        for (int32_t i = 1; i < count; ++i)
        {
            const int32_t upper = std::max(firstRows[i] - 1, 1);
            const int32_t lower = std::min(lastRows[i] + 1, d.nrows);
            for (int32_t row = upper; row <= lower; ++row)
            {
                MPI_Send(&grids.regions[row][1], d.ncols, MPI_DOUBLE, i, row, MPI_COMM_WORLD);
            }
        }
    }
    d.regions = grids.regions;
    d.strips = grids.strips;

    // Instance 0 keeps the (owner, length) lists from DivideCells; the others store (first column,
    // length) of their own cells in the same grid.
    if (me != 0)
    {
        for (int32_t row = d.firstRow; row <= d.lastRow; ++row)
        {
            BuildOwnStripRow(d.regions[row], d.strips[row], d.ncols, me);
        }
    }
    // Needs d.regions, including the neighbouring rows received above, and must come before
    // BuildReceiveRuns, which reads the halo grid.
    MarkHaloCells(d, grids.halo);

    if (me == 0)
    {
        for (int32_t row = 1; row <= d.nrows; ++row)
        {
            for (int32_t column = 1; column <= d.ncols; ++column)
            {
                const double owner = d.regions[row][column];
                if (zoneGrid[row][column] > d.nodata_value && owner > d.nodata_value)
                {
                    ++d.cellsPerInstance[static_cast<std::size_t>(owner)];
                }
            }
        }
    }
    MPI_Bcast(d.cellsPerInstance.data(), count + 1, MPI_INT64_T, 0, MPI_COMM_WORLD);

    const std::vector<int32_t> runsFrom = BuildReceiveRuns(d, grids.halo);
    AgreeOnRuns(d, runsFrom);
    return grids;
}

void FillColumnRanges(MpiDecomposition& d, const double* const* zoneGrid)
{
    // The range 0 to -1 is empty, so a loop from first to last does nothing in a row without
    // cells. Element 0 stays unused because rows count from 1.
    d.columnRange.assign(static_cast<std::size_t>(d.nrows) + 1, ColumnRange{0, -1});
    if (d.instance == 0)
    {
        for (int32_t row = 1; row <= d.nrows; ++row)
        {
            ColumnRange& range = d.columnRange[row];
            for (int32_t column = 1; column <= d.ncols; ++column)
            {
                // Any value other than nodata counts here, while DivideCells counts only values
                // above it. The range spans gaps: zones in columns 3 and 5 with nodata in 4 give 3
                // to 5.
                if (zoneGrid[row][column] != d.nodata_value)
                {
                    // Columns start at 1, so a first of 0 means that no cell has been found yet.
                    range.first = range.first == 0 ? column : range.first;
                    range.last = column;
                }
            }
        }
    }
    if (d.instanceCount > 1)
    {
        MPI_Bcast(d.columnRange.data(), 2 * (d.nrows + 1), MPI_INT32_T, 0, MPI_COMM_WORLD);
    }
    // Instance 0 keeps the ranges of the whole grid, the others only those of their own rows,
    // without the neighbouring ones. firstRow and lastRow must therefore already be final, which
    // makes CreateMpiRegions the earlier call.
    if (d.instance != 0)
    {
        for (int32_t row = 0; row <= d.nrows; ++row)
        {
            if (row < d.firstRow || row > d.lastRow)
            {
                d.columnRange[row] = ColumnRange{0, -1};
            }
        }
    }
}
