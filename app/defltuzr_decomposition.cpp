// The settings object's division of the grid among the instances, and its zone and region tables.
// The work is done by the free functions of the framework, named with "::" where a member of the
// same name hides them.
#include <array>
#include <cstdio>
#include <string>

#include "app/defltuzr.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

// Where the first instance met the refused code; the other instances know no cell.
std::string FaultCellText(const RankingFaultCell& cell)
{
    // Grid rows count from 1, so row 0 stands for "no cell recorded" and adds nothing to the
    // message.
    if (cell.row == 0)
    {
        return "";
    }
    return " (first at row " + std::to_string(cell.row) + ", column " +
           std::to_string(cell.column) + ": " + ValueText(cell.value) + ")";
}

// Gives "" for a null pool or an entry without a name, so that messages can be built before any
// grid is registered.
std::string FileNameOf(const GridPoolEntry* pool, int index)
{
    return pool != nullptr && pool[index].fileName != nullptr ? pool[index].fileName : "";
}

}  // namespace

// Searches from the given index upwards, but never below 1, and marks an entry as free by its null
// file name. A null pool and a full pool both give kNoFreeGridIndex, so callers must compare with
// that value before using the result as an index.
int defaultini::FreeGridEntry(int index) const
{
    if (gridPool == nullptr)
    {
        return kNoFreeGridIndex;
    }
    for (int i = std::max(index, 1); i <= kMaxGridIndex; ++i)
    {
        // A grid registered with the file name "" holds its entry.
        if (gridPool[i].fileName == nullptr)
        {
            return i;
        }
    }
    return kNoFreeGridIndex;
}

void defaultini::WriteSetUpGrid(const char* name, Matrix grid)
{
    WriteGrid(name, grid, WriteAsciiGrids, WriteDoubleGrids);
}

void defaultini::ReadGridGeometry(int& columns, int& rows, double& xll, double& yll,
                                  double& cellSize, double& nodataValue)
{
    // The zone grid is read with InitialStateDirectory in front of its name; the geometry must
    // come from that same file.
    std::string name = FileNameOf(gridPool, 1);
    // The name is extended in place, and the reader below opens the extended name. Carrying on
    // after a refusal would open a file other than the zone grid.
    if (!PrependDirectory(InitialStateDirectory, name))
    {
        Fail(kGridFileOpen, "error opening " + name + " (with the directory " +
                                InitialStateDirectory + " in front the name exceeds " +
                                std::to_string(kMaxNameLength) + " characters)");
    }
    const GridGeometry geometry = ::ReadGridGeometry(name, *diagnostics);
    columns = geometry.ncols;
    rows = geometry.nrows;
    xll = geometry.xllcorner;
    yll = geometry.yllcorner;
    cellSize = geometry.cellsize;
    nodataValue = geometry.nodata_value;
}

// Only instance 0 reads the file. The broadcast then gives every instance the same geometry, so
// all of them must call this together, and before anything that uses ncols, nrows or nodata.
void defaultini::ReadAndBroadcastGridGeometry()
{
    GridGeometry geometry;
    if (rank == 0)
    {
        ReadGridGeometry(geometry.ncols, geometry.nrows, geometry.xllcorner, geometry.yllcorner,
                         geometry.cellsize, geometry.nodata_value);
    }
    ::BroadcastGridGeometry(geometry);
    // The decomposition is made from the broadcast geometry, not from the members, which are only
    // set below.
    mpiDecomposition = ::MakeDecomposition(geometry);
    ncols = geometry.ncols;
    nrows = geometry.nrows;
    xllcorner = geometry.xllcorner;
    yllcorner = geometry.yllcorner;
    cellsize = geometry.cellsize;
    nodata = geometry.nodata_value;
    // Until CreateMpiRegions assigns the real bands, every instance counts the whole grid as its
    // own rows.
    firstRow = 1;
    lastRow = nrows;
}

// Reserves three pool entries, lets the framework divide the grid and create its grids through the
// registrar, then copies the resulting row band into the members and the output arguments. The
// pointers handed out lead into mpiDecomposition, which keeps ownership.
void defaultini::CreateMpiRegions(std::int64_t*& cells, std::vector<HaloRun>*& sends,
                                  std::vector<HaloRun>*& receives, int& ownFirstRow,
                                  int& ownLastRow)
{
    // The pools of all instances hold the same entries, so every instance finds the same three
    // here and all refuse alike, before the division exchanges anything.
    std::array<int, 3> entries{};
    int from = 1;
    for (int& entry : entries)
    {
        // Nothing is registered yet, so an entry just found still looks free. The search must
        // resume one past it, or all three would be the same. With entries 5, 7 and 8 free, the
        // starts 1, 6 and 8 find 5, 7 and 8.
        entry = FreeGridEntry(from);
        if (entry >= kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid,
                 "when trying to create MPI-Regions: no free grid found in memory (at position " +
                     std::to_string(kNoFreeGridIndex) + ")");
        }
        from = entry + 1;
    }
    const double* const* zoneGrid = nullptr;
    // Only instance 0 has to hold the zone grid here; the others pass a null pointer to the
    // division.
    if (rank == 0)
    {
        zoneGrid = gridPool[1].data;
        if (zoneGrid == nullptr)
        {
            Fail(kGridNotFound, "the zone grid " + FileNameOf(gridPool, 1) +
                                    " must be read before the grid is divided among the "
                                    "instances");
        }
    }
    // Counts the registrar's calls, each of which takes the next reserved entry. There are three
    // entries, so the division may create at most three grids. The lambda refers to these locals
    // and must not be kept beyond this method.
    std::size_t next = 0;
    const GridRegistrar registrar = [&](const char* internalName, int32_t first, int32_t last)
    {
        Matrix grid = matrix(first, last, 1, ncols, nrows);
        RegisterGrid(entries[next++], "", grid, nullptr, 1, internalName, 0, first, last);
        ++standardGridCount;
        return grid;
    };
    ::CreateMpiRegions(mpiDecomposition, zoneGrid, registrar, *diagnostics);

    // The band is valid only after the division above. From here on firstRow and lastRow are the
    // instance's own rows and no longer the whole grid.
    firstRow = mpiDecomposition.firstRow;
    lastRow = mpiDecomposition.lastRow;
    // These point into the vectors of mpiDecomposition. Resizing or replacing those vectors later
    // would leave the members and the caller's copies dangling.
    cellsPerInstance = mpiDecomposition.cellsPerInstance.data();
    sendRuns = &mpiDecomposition.sendRuns;
    receiveRuns = &mpiDecomposition.receiveRuns;
    cells = cellsPerInstance;
    sends = sendRuns;
    receives = receiveRuns;
    ownFirstRow = firstRow;
    ownLastRow = lastRow;
}

void defaultini::WriteMpiRegionsGrid()
{
    if (rank != 0)
    {
        return;
    }
    char name[32] = {};
    std::snprintf(name, sizeof name, "MPIRegions_%d", 0);
    WriteSetUpGrid(name, mpiDecomposition.regions);
}

// Instance 0 ranks the zone codes; the table and the fault code are then shared, so every instance
// either stores the same table or fails with the same error. The decomposition must already exist,
// because the column ranges are filled from it first.
void defaultini::RankZones(GridPoolEntry* pool, Matrix weightGrid, int /*columns*/, int rows,
                           double nodataValue)
{
    const std::string fileName = FileNameOf(pool, 1);
    const double* const* zoneGrid = pool != nullptr ? pool[1].data : nullptr;
    // The other instances may go on without a zone grid, since only instance 0 ranks cells.
    if (rank == 0 && zoneGrid == nullptr)
    {
        Fail(kGridNotFound,
             "the zone grid " + fileName + " must be read before its zones are ranked");
    }
    ::FillColumnRanges(mpiDecomposition, zoneGrid);
    // Must follow the filling of the ranges. Later row loops, such as the one in GridMaximum, use
    // this pointer through RowColumns.
    columnRange = mpiDecomposition.columnRange.data();

    ZoneTable table;
    RankingFault fault = RankingFault::kNone;
    RankingFaultCell faultCell;
    if (rank == 0)
    {
        *diagnostics << "ranking zones from " << fileName << " for " << moduleName
                     << DiagStream::kEndEntry;
        fault = RankZoneCells(ZoneCells{zoneGrid, weightGrid, columnRange, rows, nodataValue},
                              cellsize, 0.0, table, &faultCell);
    }
    ShareZoneTable(fault, table);
    // The switch comes after the sharing because the other instances enter it with kNone and would
    // otherwise carry on while instance 0 stops. The failing cases have no break and rely on Fail
    // not returning.
    switch (fault)
    {
        case RankingFault::kNone:
            break;
        case RankingFault::kCodeRange:
            Fail(kZoneCodeRange,
                 "invalid zone code in " + fileName + "!\n (codes has to be between 0 and " +
                     std::to_string(kMaxZoneCode) + ")!" + FaultCellText(faultCell));
        case RankingFault::kTooManyCodes:
            Fail(kTooManyZones, "too much zones in " + fileName + ", (max. " +
                                    std::to_string(kMaxRankedZones) + ")!");
        case RankingFault::kNoValidCell:
            Fail(kNoValidZoneCell, "all cells in the zone grid " + fileName + " are NODATA!");
    }
    // The pointers below must be taken after the move and from the member, because the local table
    // ends with this method. Ranking again replaces the table, so older copies of these pointers
    // become invalid.
    rankedZones = std::move(table);
    zoneRecords = rankedZones.records.data();
    zoneIndex = rankedZones.codeIndex.data();
    zoneCount = rankedZones.zoneCount;
    maxZoneCode = rankedZones.maxCode;
}

// Works like RankZones, but for the region grid at the given pool entry, with regionLimit as the
// largest number of regions.
void defaultini::RankRegions(int poolIndex)
{
    // The index is checked before the pool is touched, as the file name below is read straight
    // from that entry. Valid entries run from 1 to kMaxGridIndex.
    if (gridPool == nullptr || poolIndex < 1 || poolIndex > kMaxGridIndex)
    {
        Fail(kGridNotFound, "no region grid at pool entry " + std::to_string(poolIndex) +
                                " (needed within " + std::string(moduleName) + ")");
    }
    const std::string fileName = FileNameOf(gridPool, poolIndex);
    RegionTable table;
    RankingFault fault = RankingFault::kNone;
    RankingFaultCell faultCell;
    if (rank == 0)
    {
        *diagnostics << "ranking regions from " << fileName << " for " << moduleName
                     << DiagStream::kEndEntry;
        const double* const* zoneGrid = gridPool[1].data;
        const double* const* regionCells = gridPool[poolIndex].data;
        if (zoneGrid == nullptr || regionCells == nullptr)
        {
            Fail(kGridNotFound, "the zone grid and the region grid " + fileName +
                                    " must be read before the regions are ranked");
        }
        fault = RankRegionCells(zoneGrid, regionCells, nrows, ncols, nodata, regionLimit, table,
                                &faultCell);
    }
    ShareRegionTable(fault, table);
    switch (fault)
    {
        case RankingFault::kNone:
        // Unlike a zone grid, a region grid without a valid cell is accepted, and the table is
        // stored as it came back.
        case RankingFault::kNoValidCell:
            break;
        case RankingFault::kCodeRange:
            Fail(kZoneCodeRange,
                 "invalid region code in " + fileName + "!\n (codes has to be between 1 and " +
                     std::to_string(kMaxZoneCode) + ")!" + FaultCellText(faultCell) + "\n");
        case RankingFault::kTooManyCodes:
            Fail(kTooManyZones, "too much zones in " + fileName + ", (max. " +
                                    std::to_string(regionLimit) + ")!\n");
    }
    // As with the zones, the raw pointers lead into the member table and must be renewed whenever
    // it is replaced.
    rankedRegions = std::move(table);
    regionRecords = rankedRegions.records.data();
    regionIndex = rankedRegions.codeIndex.data();
    regionCount = rankedRegions.regionCount;
    maxRegionCode = rankedRegions.maxCode;
}
