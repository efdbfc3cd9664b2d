// Geometric grids that the set-up derives from the zone grid and the elevation model when the
// control file does not give them: cell sizes and relative cell areas, cell coordinates, the
// highest elevation, slope and aspect. Also the pool helpers that every derived grid shares.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "app/derivedkernels.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"

namespace
{

// The zone grid is expected at pool entry 1. Its cells decide what lies inside the basin for all
// grids derived here.
constexpr int kZoneEntry = 1;
constexpr const char* kCellSizeX = "CellSizeX";
constexpr const char* kCellSizeY = "CellSizeY";
constexpr const char* kRelCellArea = "RelCellArea";
constexpr const char* kCoordX = "CoordX";
constexpr const char* kCoordY = "CoordY";
constexpr const char* kElevationModel = "[elevation_model]";
constexpr const char* kSlope = "slope_angle";
constexpr const char* kAspect = "slope_aspect";
// Largest difference between a given relative area and width x height / cellsize^2.
constexpr double kAreaTolerance = 1e-5;
// The sums for x travel under this tag and those for y under the next one, so the two chains of
// messages cannot be mistaken for each other.
constexpr int kCoordinateTag = 4711;

std::string FileNameOf(const GridPoolEntry& entry)
{
    return entry.fileName != nullptr ? entry.fileName : "";
}

// A number as the diagnostics stream shows it.
std::string Shown(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Appends the entry number and the closing bracket, so the text passed in must end with an open
// "(at position ".
std::string NoFreeGrid(const char* text)
{
    return std::string(text) + std::to_string(kNoFreeGridIndex) + ")";
}

}  // namespace

namespace derivedkernel
{

// Takes central differences over two cell widths; gx is positive when the ground rises to the
// east, gy when it rises to the north. With a cell size of 100, 110 in the east, 90 in the west
// and equal north and south, gx is 0.1, the slope about 5.7 degrees and the aspect 270: the cell
// faces west, downhill.
SlopeAspect SlopeAndAspect(double zNorth, double zWest, double zEast, double zSouth,
                           double cellsize)
{
    const double gx = (zEast - zWest) / (2.0 * cellsize);
    const double gy = (zNorth - zSouth) / (2.0 * cellsize);
    SlopeAspect result{0.0, 0.0};
    if (gx != 0.0 || gy != 0.0)
    {
        result.slope = std::atan(std::sqrt(gx * gx + gy * gy)) * kDegreesPerRadian;
    }
    if (gx != 0.0)
    {
        // gx / fabs(gx) is the sign of gx, so the base is 270 for ground rising eastwards and 90
        // for ground rising westwards. The arctangent shifts it by less than 90 degrees, which
        // keeps the aspect between 0 and 360. Equal positive gx and gy give 270 - 45 = 225,
        // south-west.
        result.aspect = 90.0 * gx / std::fabs(gx) + 180.0 - std::atan(gy / gx) * kDegreesPerRadian;
    }
    else
    {
        // Without an east-west gradient the division above is impossible. Ground rising to the
        // north faces south (180); ground rising to the south, and flat ground, get 0.
        result.aspect = gy > 0.0 ? 180.0 : 0.0;
    }
    return result;
}

// Replaces the cell by the plain mean of those of its eight neighbours that hold a value, so 10
// and 20 beside six nodata cells give 15. With no such neighbour the cell stays as it was. The
// result is written in place, so cells filled later can draw on it.
void FillFromNeighbours(double** grid, int row, int col, int firstRow, int lastRow, int ncols,
                        double nodata)
{
    // north-east, east, south-east, south, south-west, west, north-west, north
    static constexpr int kRowStep[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static constexpr int kColumnStep[8] = {1, 1, 1, 0, -1, -1, -1, 0};
    double sum = 0.0;
    int count = 0;
    for (int n = 0; n < 8; ++n)
    {
        const int r = row + kRowStep[n];
        const int c = col + kColumnStep[n];
        // The row limits are those of the rows held in memory. They must be tested before grid[r]
        // is read, since rows beyond them are not allocated.
        if (r < firstRow || r > lastRow || c < 1 || c > ncols)
        {
            continue;
        }
        if (grid[r][c] != nodata)
        {
            sum += grid[r][c];
            ++count;
        }
    }
    if (count > 0)
    {
        grid[row][col] = sum / count;
    }
}

// Swaps the extension of the source name for the suffix: "grids/basin.zon" with ".$csx" becomes
// "grids/basin.$csx". A name without an extension is kept whole and gets withoutDot appended.
std::string DerivedFileName(const std::string& source, const std::string& suffix,
                            const std::string& withoutDot)
{
    // A "." in a directory name is no extension: "../grids/zones" keeps its whole name.
    const std::size_t dot = source.rfind('.');
    const std::size_t slash = source.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return source + withoutDot;
    }
    return source.substr(0, dot) + suffix;
}

}  // namespace derivedkernel

// ---------------------------------------------------------------------------------------------
// Helpers of the set-up grids

bool defaultini::FirstInstance() const
{
    // Falls back to the rank while no decomposition is attached, so the question can be answered
    // in either state.
    return decomposition != nullptr ? decomposition->instance == 0 : rank == 0;
}

// The first instance holds the whole grid, the others their own rows and one halo row on each
// side, cut off at the grid's edge. In a grid of 50 rows, an instance owning rows 11 to 20 holds
// 10 to 21.
int defaultini::FirstHeld() const
{
    return FirstInstance() ? 1 : std::max(firstRow - 1, 1);
}

int defaultini::LastHeld() const
{
    return FirstInstance() ? nrows : std::min(lastRow + 1, nrows);
}

void defaultini::RowColumns(int r, int& first, int& last) const
{
    // Before the zones are ranked there are no column ranges, and the full row is used instead.
    if (columnRange != nullptr)
    {
        first = columnRange[r].first;
        last = columnRange[r].last;
    }
    else
    {
        first = 1;
        last = ncols;
    }
}

int defaultini::FirstEmptyGridEntry() const
{
    if (gridPool == nullptr)
    {
        return kNoFreeGridIndex;
    }
    for (int i = 1; i <= kMaxGridIndex; ++i)
    {
        if (gridPool[i].fileName == nullptr)
        {
            return i;
        }
    }
    return kNoFreeGridIndex;
}

// Returns 0 both for an unknown name and for an entry without data. That works as "not given"
// because pool entries in use start at 1.
int defaultini::GivenGrid(const char* name)
{
    const int index = FindGrid(name, true);
    return index != 0 && gridPool[index].data != nullptr ? index : 0;
}

// Allocates a grid, registers it in the first empty pool entry and returns that entry's index. The
// output matrix is set only after registration has succeeded. The new cells are not filled here,
// so the caller has to write them all.
int defaultini::CreateDerivedGrid(const char* internalName, const std::string& fileName,
                                  int firstGridRow, int lastGridRow,
                                  const std::string& noFreeMessage, Matrix& data)
{
    const int index = FirstEmptyGridEntry();
    // Checked before the allocation, so a full pool leaves no matrix behind.
    if (index >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid, noFreeMessage);
    }
    Matrix grid = matrix(firstGridRow, lastGridRow, 1, ncols, nrows);
    try
    {
        RegisterGrid(index, fileName.c_str(), grid, nullptr, 1, internalName, 0, firstGridRow,
                     lastGridRow);
    }
    catch (...)
    {
        // Not in the pool: nobody else would free it.
        DeleteMatrix(grid, firstGridRow, lastGridRow, 1, ncols);
        throw;
    }
    setUpGrids.push_back({index, grid, firstGridRow, lastGridRow});
    ++standardGridCount;
    data = grid;
    return index;
}

// Switches onesDigit on for this one call and leaves it at 0 afterwards. The values are written at
// once, so the grid must be final when this is called.
void defaultini::WriteOnce(int index)
{
    GridPoolEntry& entry = gridPool[index];
    entry.onesDigit = 1;
    WriteResultGrids(index, true, false);
    entry.onesDigit = 0;
}

// The scatter must come first: the halo rows are copied from their owners, which hold the first
// instance's values only after it. Both steps involve all instances, so each has to make this
// call. Without a decomposition nothing happens.
void defaultini::ShareFromFirstInstance(Matrix grid)
{
    if (decomposition != nullptr)
    {
        ::ScatterGrid(*decomposition, grid, *diagnostics);
        ::ExchangeHalo(*decomposition, grid);
    }
}

void defaultini::ExchangeBorderRows(Matrix grid)
{
    if (decomposition != nullptr)
    {
        ::ExchangeHalo(*decomposition, grid);
    }
}

void defaultini::FillFromNeighbours(int row, int col, Matrix grid)
{
    // Neighbours are limited to the rows this instance holds, halo rows included.
    derivedkernel::FillFromNeighbours(grid, row, col, FirstHeld(), LastHeld(), ncols, nodata);
}

// ---------------------------------------------------------------------------------------------
// Cell sizes

void defaultini::MakeCellSizeGrids()
{
    // For each of width, height and relative area, a grid that was given is used and a missing one
    // is created. One pass then derives the missing values so that area = width x height /
    // cellsize^2. The given flags steer that pass and must be set before it.
    const std::string zoneFile = FileNameOf(gridPool[kZoneEntry]);
    const int first = FirstHeld();
    const int last = LastHeld();
    const std::string noFree = NoFreeGrid("no free grid found in memory (at position ");

    cellSizeXIndex = GivenGrid(kCellSizeX);
    cellSizeXGiven = cellSizeXIndex != 0;
    if (cellSizeXGiven)
    {
        cellSizeX = gridPool[cellSizeXIndex].data;
    }
    else
    {
        cellSizeXIndex =
            CreateDerivedGrid(kCellSizeX, derivedkernel::DerivedFileName(zoneFile, ".$csx"), first,
                              last, noFree, cellSizeX);
    }
    cellSizeYIndex = GivenGrid(kCellSizeY);
    cellSizeYGiven = cellSizeYIndex != 0;
    if (cellSizeYGiven)
    {
        cellSizeY = gridPool[cellSizeYIndex].data;
    }
    else
    {
        cellSizeYIndex =
            CreateDerivedGrid(kCellSizeY, derivedkernel::DerivedFileName(zoneFile, ".$csy"), first,
                              last, noFree, cellSizeY);
    }
    relativeCellAreaIndex = GivenGrid(kRelCellArea);
    relativeCellAreaGiven = relativeCellAreaIndex != 0;
    if (relativeCellAreaGiven)
    {
        relativeCellArea = gridPool[relativeCellAreaIndex].data;
    }
    else
    {
        relativeCellAreaIndex =
            CreateDerivedGrid(kRelCellArea, derivedkernel::DerivedFileName(zoneFile, ".$rca"),
                              first, last, noFree, relativeCellArea);
    }

    *diagnostics << "Checking cell sizes for variable Cells..." << DiagStream::kEndEntry;
    const std::string fileX = FileNameOf(gridPool[cellSizeXIndex]);
    const std::string fileY = FileNameOf(gridPool[cellSizeYIndex]);
    const std::string fileArea = FileNameOf(gridPool[relativeCellAreaIndex]);
    const double cellArea = cellsize * cellsize;  // m2
    // Read only after the grids are created, in all held rows. Halo rows are therefore computed
    // locally and need no exchange.
    const Matrix zone = gridPool[kZoneEntry].data;
    auto place = [](int r, int c)
    { return " at row " + std::to_string(r) + ", column " + std::to_string(c); };

    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // References into the grids: assigning to them below changes the grid itself.
            double& width = cellSizeX[r][c];
            double& height = cellSizeY[r][c];
            double& area = relativeCellArea[r][c];
            // Outside the basin all three grids are set to nodata, given ones too. This comes
            // before the value checks, so odd values out there cause no error.
            if (zone[r][c] <= nodata)
            {
                width = nodata;
                height = nodata;
                area = nodata;
                continue;
            }
            // A negative size or area is a hole of its grid (nodata) or a wrong value; it would
            // give negative or undefined cell weights.
            if (cellSizeXGiven && width == 0.0)
            {
                Fail(kCellSizeError, "cell size in x direction is zero" + place(r, c) +
                                         ",\nread from file " + fileX + "\n");
            }
            if (cellSizeXGiven && width < 0.0)
            {
                Fail(kCellSizeError, "cell size in x direction is negative (" + Shown(width) + ")" +
                                         place(r, c) + ",\nread from file " + fileX + "\n");
            }
            // The height is a divisor only where the width has to be derived from it, so zero is
            // tested for in that case alone.
            if (cellSizeYGiven && !cellSizeXGiven && height == 0.0)
            {
                Fail(kCellSizeError, "cell size in y direction is zero" + place(r, c) +
                                         ",\nread from file " + fileY);
            }
            if (cellSizeYGiven && height < 0.0)
            {
                Fail(kCellSizeError, "cell size in y direction is negative (" + Shown(height) +
                                         ")" + place(r, c) + ",\nread from file " + fileY + "\n");
            }
            if (relativeCellAreaGiven && area < 0.0)
            {
                Fail(kCellSizeError, "relative cell area is negative (" + Shown(area) + ")" +
                                         place(r, c) + ",\nread from file " + fileArea + "\n");
            }
            if (cellSizeXGiven && cellSizeYGiven)
            {
                // With a cell size of 100, a width of 110 and a height of 90 give 9900 / 10000 =
                // 0.99. A given area of 1.0 differs by 0.01, more than kAreaTolerance, and is
                // refused.
                const double product = width * height / cellArea;
                if (!relativeCellAreaGiven)
                {
                    area = product;
                }
                else if (std::fabs(area - product) > kAreaTolerance)
                {
                    Fail(kCellSizeError,
                         "Cell size Y (" + Shown(height) + ", from " + fileY +
                             ") times\ncell size X (" + Shown(width) + ", from " + fileX +
                             ") \ndivided by the mean cell area is " + Shown(product) +
                             " and differs from \nthe relative grid cell size " + Shown(area) +
                             " (from " + fileArea + ") by more than 0.001%%\n");
                }
            }
            else if (cellSizeXGiven)
            {
                // Without a given area the other side is the regular cell size.
                if (relativeCellAreaGiven)
                {
                    // Solves area = width x height / cellArea for the height: area 1.1, width 110
                    // and cell size 100 give 1.1 x 10000 / 110 = 100. The width was checked above
                    // and cannot be zero here.
                    height = area * cellArea / width;
                }
                else
                {
                    height = cellsize;
                    area = width * height / cellArea;
                }
            }
            else if (cellSizeYGiven)
            {
                if (relativeCellAreaGiven)
                {
                    // The same equation solved for the width; the check above rules out a zero
                    // height in this branch.
                    width = area * cellArea / height;
                }
                else
                {
                    width = cellsize;
                    area = width * height / cellArea;
                }
            }
            else
            {
                if (!relativeCellAreaGiven)
                {
                    area = 1.0;
                }
                // With neither side given the cell is taken as a square of the given area: 1.21
                // and a cell size of 100 give 110 by 110. Without an area it is 1, and both sides
                // equal the cell size.
                width = cellsize * std::sqrt(area);
                height = width;
            }
        }
    }

    // Only grids derived here are written; those that were given already exist as files.
    if (!relativeCellAreaGiven)
    {
        WriteOnce(relativeCellAreaIndex);
    }
    if (!cellSizeXGiven)
    {
        WriteOnce(cellSizeXIndex);
    }
    if (!cellSizeYGiven)
    {
        WriteOnce(cellSizeYIndex);
    }
}

// ---------------------------------------------------------------------------------------------
// Coordinates

void defaultini::MakeCoordinateGrids()
{
    // Needs the cell sizes, so MakeCellSizeGrids has to run first; while a size grid is null its
    // deviations count as zero. All instances must come through here together, as the sums are
    // passed along from one to the next.
    const std::string zoneFile = FileNameOf(gridPool[kZoneEntry]);
    const std::string noFree = NoFreeGrid("no free grid found in memory (at position ");
    const int xGiven = GivenGrid(kCoordX);
    const int yGiven = GivenGrid(kCoordY);
    // Stays null when the grid was given. Each later step tests this pointer, and a given
    // coordinate grid is neither changed nor written.
    Matrix coordX = nullptr;
    Matrix coordY = nullptr;
    int xIndex = xGiven;
    int yIndex = yGiven;
    if (xGiven == 0)
    {
        // Unlike the cell sizes, these grids cover the instance's own rows only, without halo
        // rows.
        xIndex = CreateDerivedGrid(kCoordX, derivedkernel::DerivedFileName(zoneFile, ".$cx"),
                                   firstRow, lastRow, noFree, coordX);
    }
    if (yGiven == 0)
    {
        yIndex = CreateDerivedGrid(kCoordY, derivedkernel::DerivedFileName(zoneFile, ".$cy"),
                                   firstRow, lastRow, noFree, coordY);
    }

    // A coordinate is the regular one plus the deviations from the regular cell size of the
    // cells to the west (x) or to the south (y), summed in the order of a single instance: west
    // to east, and from the basin's last row upwards. A regular grid thus gets exact coordinates,
    // and every instance count the same ones. An instance knows the sizes of its own cells only:
    // the sums over the others' cells travel along the instances, which hold bands of the grid in
    // row order, the highest instance the first cells.
    const Matrix zone = gridPool[kZoneEntry].data;
    const int instance = decomposition != nullptr ? decomposition->instance : 0;
    const int count = decomposition != nullptr ? decomposition->instanceCount : 1;
    // Null for a single instance, which then counts every basin cell as its own.
    const Matrix owners = count > 1 && decomposition != nullptr ? decomposition->regions : nullptr;
    // What a cell adds to the sums. Cells outside the basin, holes in the size grid and cells of
    // other instances add 0. The last matters where two instances share a row: each cell is
    // counted once, by its owner.
    auto deviation = [&](Matrix sizes, int r, int c)
    {
        const bool own = zone[r][c] > nodata && (owners == nullptr || owners[r][c] == instance);
        return own && sizes != nullptr && sizes[r][c] > nodata ? sizes[r][c] - cellsize : 0.0;
    };
    std::vector<int> firstRows(static_cast<std::size_t>(count), firstRow);
    std::vector<int> lastRows(static_cast<std::size_t>(count), lastRow);
    // Each instance needs its neighbours' row limits to tell whether it shares a row with them.
    // Every instance must join these two gathers.
    if (count > 1)
    {
        int own = firstRow;
        MPI_Allgather(&own, 1, MPI_INT, firstRows.data(), 1, MPI_INT, MPI_COMM_WORLD);
        own = lastRow;
        MPI_Allgather(&own, 1, MPI_INT, lastRows.data(), 1, MPI_INT, MPI_COMM_WORLD);
    }
    const auto at = [](const std::vector<int>& rows, int i)
    { return rows[static_cast<std::size_t>(i)]; };

    if (coordX != nullptr)
    {
        // The sum along the first own row up to the cells of the instance above it.
        double carry = 0.0;  // m
        // The chain for x starts at the highest instance, which waits for nobody, and runs down to
        // instance 0. Receiving before computing and sending afterwards keeps this order.
        if (instance + 1 < count)
        {
            MPI_Recv(&carry, 1, MPI_DOUBLE, instance + 1, kCoordinateTag, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
        }
        double lastRowSum = 0.0;  // m
        for (int r = firstRow; r <= lastRow; ++r)
        {
            // Only the first own row can continue a row begun by the instance above; the sum of
            // every other row starts afresh at the western edge.
            double sum = r == firstRow ? carry : 0.0;  // m
            for (int c = 1; c <= ncols; ++c)
            {
                // The coordinate is taken before the cell's own deviation is added, so it marks
                // the cell's western edge. With xllcorner 1000, cell size 100 and a first cell 110
                // wide, column 1 gets 1000 and column 2 gets 1100 + 10 = 1110.
                coordX[r][c] = xllcorner + (c - 1) * cellsize + sum;
                sum += deviation(cellSizeX, r, c);
            }
            lastRowSum = sum;
        }
        if (instance > 0)
        {
            // The sum matters to the next receiver only if that instance begins in this one's last
            // row; otherwise it starts with 0. Where this instance has a single row, lastRowSum
            // still contains the carry and passes it on.
            double handed = at(firstRows, instance - 1) == lastRow ? lastRowSum : 0.0;
            MPI_Send(&handed, 1, MPI_DOUBLE, instance - 1, kCoordinateTag, MPI_COMM_WORLD);
        }
    }

    if (coordY != nullptr)
    {
        // Per column: the sum over the rows below the own last row, and the deviations of the
        // cells of the instances below that share the own last row.
        const std::size_t width = static_cast<std::size_t>(ncols) + 1;
        // One buffer holds both halves, so a single message carries them. Each half has ncols + 1
        // places to be indexed by column from 1, leaving place 0 unused.
        std::vector<double> below(2 * width, 0.0);  // m
        double* sum = below.data();
        double* shared = below.data() + width;
        // The chain for y runs the other way: instance 0 holds the last rows, starts with zeros
        // and hands its sums upwards.
        if (instance > 0)
        {
            MPI_Recv(below.data(), static_cast<int>(2 * width), MPI_DOUBLE, instance - 1,
                     kCoordinateTag + 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        // In the last own row, some cells may belong to instances below. Their deviations came
        // along in the shared half and are used where this instance has none of its own.
        auto rowDeviation = [&](int r, int c)
        {
            const double own = deviation(cellSizeY, r, c);
            return own == 0.0 && r == lastRow ? shared[c] : own;
        };
        // The rows from the next instance's last row up are its to sum.
        const int handedOn = instance + 1 < count ? at(lastRows, instance + 1) : 0;
        // Runs from south to north, because each row's coordinate needs the sums of all rows below
        // it. The last row of the grid gets yllcorner itself, the row above it one cell size more,
        // plus the deviations in its column.
        for (int r = lastRow; r >= firstRow; --r)
        {
            const double regular = yllcorner + (nrows - r) * cellsize;
            for (int c = 1; c <= ncols; ++c)
            {
                coordY[r][c] = regular + sum[c];
            }
            // With own rows 11 to 20 and a next instance ending in row 11, rows 20 to 12 are
            // summed here and row 11 is left to that instance; counting it here as well would add
            // it twice. The highest instance has handedOn 0 and sums all its rows.
            if (r > handedOn)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    sum[c] += rowDeviation(r, c);
                }
            }
        }
        if (instance + 1 < count)
        {
            std::vector<double> next(2 * width, 0.0);
            std::copy(sum, sum + width, next.begin());
            // When the next instance's last row is also held here, its deviations known so far go
            // along separately. They include those received from below, so a row shared by more
            // than two instances still adds up. Otherwise this half stays zero.
            if (handedOn >= firstRow && handedOn <= lastRow)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    next[width + static_cast<std::size_t>(c)] = rowDeviation(handedOn, c);
                }
            }
            MPI_Send(next.data(), static_cast<int>(2 * width), MPI_DOUBLE, instance + 1,
                     kCoordinateTag + 1, MPI_COMM_WORLD);
        }
    }

    // The loops above fill complete rows, so the cells outside the basin are blanked only now,
    // before anything is written.
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] <= nodata)
            {
                if (coordX != nullptr)
                {
                    coordX[r][c] = nodata;
                }
                if (coordY != nullptr)
                {
                    coordY[r][c] = nodata;
                }
            }
        }
    }
    if (coordX != nullptr)
    {
        WriteOnce(xIndex);
    }
    if (coordY != nullptr)
    {
        WriteOnce(yIndex);
    }
}

// ---------------------------------------------------------------------------------------------
// Highest value

double defaultini::GridMaximum(int index)
{
    // Starting from nodata lets rows and instances without basin cells drop out of the comparison,
    // provided nodata lies below all real values. If there is no cell at all, the result is
    // nodata.
    double maximum = nodata;
    const Matrix grid = gridPool[index].data;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        int first = 0;
        int last = -1;
        RowColumns(r, first, last);
        // Column 0 does not exist, so the start is raised to 1. A range whose end lies before its
        // start skips the row.
        for (int c = std::max(first, 1); c <= last; ++c)
        {
            maximum = std::max(maximum, grid[r][c]);
        }
    }
    // The maximum is collected on instance 0 and sent back, so all instances return the same
    // number and all must make the call.
    if (decomposition != nullptr && decomposition->instanceCount > 1)
    {
        double overall = nodata;
        MPI_Reduce(&maximum, &overall, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        MPI_Bcast(&overall, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        maximum = overall;
    }
    return maximum;
}

// ---------------------------------------------------------------------------------------------
// Slope and aspect

void defaultini::CheckTerrainGrid(const char* name, double low, double high,
                                  const std::string& derivedFrom)
{
    // Each instance looks for its first bad cell, then all agree on the first one in the grid and
    // fail with the same message. An instance that finds nothing still has to take part in the
    // reductions, so there is no early return.
    const Matrix zone = gridPool[kZoneEntry].data;
    const int index = GivenGrid(name);
    // Numbering cells in row order lets a plain minimum find the first one. With 40 columns, row
    // 3, column 5 gives 2 x 40 + 5 = 85, and the messages decode it as 84 / 40 + 1 = 3 and 84 % 40
    // + 1 = 5. INT_MAX means no bad cell.
    int key = INT_MAX;  // (row - 1) * ncols + column of the first bad cell
    double value = 0.0;
    if (index != 0 && zone != nullptr)
    {
        const Matrix data = gridPool[index].data;
        for (int r = firstRow; r <= lastRow && key == INT_MAX; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                const double v = data[r][c];
                // The range test is written as a negation so that NaN, which fails every
                // comparison, also counts as bad. OwnCell leaves each cell of a shared row to its
                // owner.
                if (zone[r][c] > nodata && OwnCell(r, c) && !(v > nodata && v >= low && v <= high))
                {
                    key = (r - 1) * ncols + c;
                    value = v;
                    break;
                }
            }
        }
    }
    int first = key;
    MPI_Allreduce(&key, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == INT_MAX)
    {
        return;
    }
    // Only the instance that found the cell knows its value. The lowest rank holding the winning
    // key becomes the root of the broadcast, which must be the same on all instances.
    const int mine = key == first ? rank : INT_MAX;
    int owner = mine;
    MPI_Allreduce(&mine, &owner, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Bcast(&value, 1, MPI_DOUBLE, owner, MPI_COMM_WORLD);
    std::ostringstream what;
    // Applies only to a grid derived by the program that is still nodata at a basin cell, meaning
    // that filling from neighbours did not reach it. A given grid falls through to the general
    // message.
    if (!derivedFrom.empty() && value <= nodata)
    {
        // The derived grid's file name is the program's own: name what the user can change.
        what << "the " << name << " of the basin cell in row " << (first - 1) / ncols + 1
             << ", column " << (first - 1) % ncols + 1
             << " cannot be derived from the elevation model " << derivedFrom
             << ": a cell's slope and aspect need the elevations of the four cells beside it, "
                "and neither this cell nor one next to it has them (a basin on the grid's edge, a "
                "grid of fewer than three rows or columns, or nodata around the basin). Give the "
                "elevation model a border of at least one cell with elevations around the basin, "
                "or give the grids slope_angle and slope_aspect in [standard_grids]";
        Fail(kGridFileRead, what.str());
    }
    what << "error reading " << FileNameOf(gridPool[GivenGrid(name)]) << " (" << name
         << "): cell row " << (first - 1) / ncols + 1 << ", column " << (first - 1) % ncols + 1
         << " inside the basin holds ";
    if (value <= nodata)
    {
        what << "nodata (" << Shown(value) << ")";
    }
    else if (!std::isfinite(value))
    {
        what << Shown(value) << ", not a number";
    }
    else
    {
        what << Shown(value) << " degrees, outside " << Shown(low) << " to " << Shown(high);
    }
    Fail(kGridFileRead, what.str());
}

void defaultini::CheckElevationModel()
{
    // The limits span all finite numbers, so only nodata, NaN and infinite elevations are refused.
    CheckTerrainGrid(kElevationModel, -std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max());
}

void defaultini::CheckSlopeAndAspect()
{
    // Has to run after make_Slope_and_Aspect, which creates the missing grids and records the
    // elevation model's file name used in the message. Both ends of each range are allowed.
    CheckTerrainGrid(kSlope, 0.0, 90.0, slopeDerivedFrom);
    CheckTerrainGrid(kAspect, 0.0, 360.0, aspectDerivedFrom);
}

void defaultini::make_Slope_and_Aspect()
{
    // Derives whichever of slope and aspect is missing: first from the four neighbouring
    // elevations, then, for cells this could not reach, from neighbouring results. Without an
    // elevation model, or with both grids given, nothing is done.
    const int demIndex = GivenGrid(kElevationModel);
    if (demIndex == 0)
    {
        return;
    }
    const int slopeGiven = GivenGrid(kSlope);
    const int aspectGiven = GivenGrid(kAspect);
    if (slopeGiven != 0 && aspectGiven != 0)
    {
        return;
    }
    const std::string demFile = FileNameOf(gridPool[demIndex]);
    const int first = FirstHeld();
    const int last = LastHeld();
    Matrix slope = nullptr;
    Matrix aspect = nullptr;
    int slopeIndex = 0;
    int aspectIndex = 0;
    if (slopeGiven == 0)
    {
        // Remembered so that CheckSlopeAndAspect can name the elevation model if a basin cell
        // stays without a value.
        slopeDerivedFrom = demFile;
        slopeIndex =
            CreateDerivedGrid(kSlope, derivedkernel::DerivedFileName(demFile, ".$sl"), first, last,
                              NoFreeGrid("no free grid found in memeory (at position "), slope);
    }
    if (aspectGiven == 0)
    {
        aspectDerivedFrom = demFile;
        aspectIndex = CreateDerivedGrid(
            kAspect, derivedkernel::DerivedFileName(demFile, ".$ex"), first, last,
            "no free grid left (at position " + std::to_string(kNoFreeGridIndex) + ")\n", aspect);
    }
    *diagnostics << "calculating the lokal topography (aspect, slope ...).. "
                 << DiagStream::kEndEntry;

    // Every held cell starts as nodata, the grid's outer rows and columns included; halo rows
    // are not computed here and get their values from their owners below.
    for (Matrix grid : {slope, aspect})
    {
        if (grid == nullptr)
        {
            continue;
        }
        for (int r = first; r <= last; ++r)
        {
            // Columns count from 1, so the range runs from grid[r] + 1 up to, but not including,
            // grid[r] + ncols + 1. Filling relies on this exact nodata value to recognise cells
            // still open.
            std::fill(grid[r] + 1, grid[r] + ncols + 1, nodata);
        }
    }
    const Matrix z = gridPool[demIndex].data;
    // The outermost held rows are left out because they lack a neighbour in memory. For an
    // instance with halo rows on both sides, this leaves exactly its own rows.
    for (int r = first + 1; r <= last - 1; ++r)
    {
        for (int c = 2; c <= ncols - 1; ++c)
        {
            const double north = z[r - 1][c];
            const double west = z[r][c - 1];
            const double east = z[r][c + 1];
            const double south = z[r + 1][c];
            // One missing neighbour is enough to leave the cell to the filling below. The cell's
            // own elevation is not tested: a nodata cell with four valid neighbours gets values
            // too, and the filling may use them.
            if (north <= nodata || west <= nodata || east <= nodata || south <= nodata)
            {
                continue;
            }
            const derivedkernel::SlopeAspect cell =
                derivedkernel::SlopeAndAspect(north, west, east, south, cellsize);
            if (slope != nullptr)
            {
                slope[r][c] = cell.slope;
            }
            if (aspect != nullptr)
            {
                aspect[r][c] = cell.aspect;
            }
        }
    }

    // Filling runs in row order and uses the cells filled before: only the first instance holds
    // every row and fills like a single instance; the others fill their own rows, and their basin
    // cells are then replaced by the first instance's values.
    const int fillFirst = FirstInstance() ? 1 : firstRow;
    const int fillLast = FirstInstance() ? nrows : lastRow;
    // A cell may have only empty neighbours in the first pass because those are filled later in
    // row order. The second pass gives it another chance; whatever is still open then stays
    // nodata.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int r = fillFirst; r <= fillLast; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                // Cells without an elevation are never filled from their neighbours.
                if (z[r][c] <= nodata)
                {
                    continue;
                }
                if (aspect != nullptr && aspect[r][c] == nodata)
                {
                    FillFromNeighbours(r, c, aspect);
                }
                if (slope != nullptr && slope[r][c] == nodata)
                {
                    FillFromNeighbours(r, c, slope);
                }
            }
        }
    }

    if (aspect != nullptr)
    {
        // Sharing precedes writing, so the output holds the first instance's values and not the
        // ones filled locally. Aspect is handled before slope on every instance, which keeps the
        // exchanges matched.
        ShareFromFirstInstance(aspect);
        WriteOnce(aspectIndex);
    }
    if (slope != nullptr)
    {
        ShareFromFirstInstance(slope);
        WriteOnce(slopeIndex);
    }
}
