#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/columnrange.h"

class DiagStream;

// A run of cells of one row that travels between two instances in every halo exchange. The four
// integers, in this order, are also its wire form when the instances agree on the runs.
struct HaloRun
{
    int32_t row;
    int32_t firstColumn;
    int32_t cellCount;  // the run covers firstColumn .. firstColumn + cellCount - 1
    int32_t partner;    // receive list: owner of the cells; send list: instance that needs them
};

// The six header values of the zone grid that fix the model geometry.
struct GridGeometry
{
    int32_t ncols = 0;
    int32_t nrows = 0;
    double xllcorner = 0.0;  // m
    double yllcorner = 0.0;  // m
    double cellsize = 0.0;   // m
    double nodata_value = -9999.0;
};

// How the grid is shared among the instances. Matrices are row-pointer arrays indexed by grid row
// (slots 0 .. nrows) with columns 0 .. ncols, column 0 unused. On the first instance `regions` and
// `strips` hold rows 1 .. nrows, on every other instance only its held rows (own rows plus one halo
// row above and below, within the grid).
struct MpiDecomposition
{
    int32_t ncols = 0;
    int32_t nrows = 0;
    int32_t firstRow = 1;  // first row with a cell of this instance
    int32_t lastRow = 0;   // last row with a cell of this instance
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata_value = -9999.0;
    std::vector<ColumnRange> columnRange;  // rows 0 .. nrows once filled (FillColumnRanges)
    double** regions = nullptr;            // "MPIRegions": owner per valid cell, else nodata
    double** strips = nullptr;             // "MPIHelper": strip pairs per row
    int32_t instance = 0;
    int32_t instanceCount = 1;
    std::vector<int64_t> cellsPerInstance;  // one per instance plus one spare
    std::vector<HaloRun> sendRuns;          // by requesting instance, then in its request order
    std::vector<HaloRun> receiveRuns;
};

inline constexpr const char* kSpeedFactorFileName = "MpiSpeedFactor.dat";

// Rows this instance holds: its own rows with the halo row above and below where they exist.
int32_t FirstHeldRow(const MpiDecomposition& decomposition);
int32_t LastHeldRow(const MpiDecomposition& decomposition);

// Reads the geometry from the header of a grid file: ASCII ("ncols" ...), or binary doubles or
// floats with nodata -9999. SIGINT is ignored while the file is open and then set to its default.
// Fatal 21 (cannot open), 22 (header unreadable, format unknown, or more cells than the file can
// hold), 23 (cannot close), 66 (cell size not above 0).
GridGeometry ReadGridGeometry(const std::string& fileName, DiagStream& diag);
// Header values 0 .. 5 in file order: ncols, nrows, xllcorner, yllcorner, cellsize, nodata_value.
// Fatal 22 naming fileName when ncols or nrows is no usable count, 66 when the cell size is not a
// length above 0.
GridGeometry GeometryFromHeader(const double header[6], const std::string& fileName,
                                DiagStream& diag);
// The first instance's geometry to every instance: ncols, nrows as integers, then the four doubles.
void BroadcastGridGeometry(GridGeometry& geometry);

// A record with the geometry, this instance's number and the instance count (world communicator).
MpiDecomposition MakeDecomposition(const GridGeometry& geometry);

// Supplies a zeroed matrix of rows firstRow .. lastRow (row slots 0 .. nrows, columns 0 .. ncols)
// registered in the grid pool under internalName; its owner releases it. It reports its own
// failures (pool full: code 12) through Fatal.
using GridRegistrar =
    std::function<double**(const char* internalName, int32_t firstRow, int32_t lastRow)>;

// The three pool grids of the decomposition on this instance.
struct MpiRegionGrids
{
    double** regions = nullptr;  // "MPIRegions"
    double** strips = nullptr;   // "MPIHelper"
    double** halo = nullptr;     // "MPIHalo"
};

// Divides the valid cells (zone value above nodata) among the instances in proportion to their
// speed, read from speedFileName (a time: smaller is faster) or measured when it cannot be opened.
// Every instance calls it together; zoneGrid (rows 1 .. nrows) is read on the first instance only.
// Fills firstRow, lastRow, cellsPerInstance, sendRuns, receiveRuns, regions and strips of the
// record and returns the three grids, which registerGrid supplied. Refuses, on every instance
// alike: a nodata value equal to an instance number, an instance that would get no cell (121), and
// with several instances a row whose strips would exceed the exchange's strip limit (120).
MpiRegionGrids CreateMpiRegions(MpiDecomposition& decomposition, const double* const* zoneGrid,
                                const GridRegistrar& registerGrid, DiagStream& diag,
                                const std::string& speedFileName = kSpeedFactorFileName);

// Fills columnRange for rows 0 .. nrows from the zone grid of the first instance (rows 1 .. nrows,
// read there only) and gives it to every instance, which keeps only its own rows' ranges.
void FillColumnRanges(MpiDecomposition& decomposition, const double* const* zoneGrid);
