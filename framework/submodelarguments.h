#pragma once

#include <cstdint>
#include <vector>

#include "framework/columnrange.h"

class DiagStream;
class LanduseRecord;
struct GridPoolEntry;
struct HaloRun;
struct HydrologicResponseUnit;
struct IrrigationRule;
struct MpiDecomposition;
struct MultiLayerLanduseRecord;
struct RegionRecord;
struct SoilRecord;
struct StatisticEntry;
struct ZoneRecord;

// What every model constructor takes over from the settings, as one record: named fields cannot
// be swapped silently the way some forty positional numbers and pointers can. The fields keep the
// order in which the settings are handed on; the few that only some models take (regions, the
// start of the run, the irrigation table, sub-steps) stand where those models take them. Every
// pointer refers to data owned by the application or the settings object for the whole run.
struct SubModelArguments
{
    DiagStream* diagStream = nullptr;
    StatisticEntry* statisticTable = nullptr;  // registry of the zone statistics
    int statisticCapacity = 0;                 // entries of statisticTable (200)

    double latitude = 0.0;           // degrees north
    double longitude = 0.0;          // degrees east
    double referenceMeridian = 0.0;  // degrees east, meridian of the clock time
    double minToIntEnd = 0.0;        // minutes from the data's hour entry to the step end
    double xllcorner = 0.0;          // m, lower-left corner of the grid
    double yllcorner = 0.0;          // m
    double cellsize = 0.0;           // m
    double nodata_value = 0.0;       // nodata of the grids

    const char* controlFileCopy = nullptr;  // path of the preprocessed control file
    int messageInterval = 0;                // hours between progress messages
    int outputListCount = 0;                // entries of outputListCodes
    int* outputListCodes = nullptr;         // elements 1 to outputListCount; [0] gets the count

    GridPoolEntry* gridPool = nullptr;   // 1001 entries, 1 to 999 used
    int* zoneIndex = nullptr;            // zone position by zone code; null: not configured
    ZoneRecord* zoneRecords = nullptr;   // records 1 to zoneCount
    ColumnRange* columnRange = nullptr;  // per row the first and last basin column
    int zoneCount = 0;
    int maxZoneCode = 0;

    // Regions of the interpolation and of the regional superposition.
    RegionRecord* regionRecords = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    int* regionIndex = nullptr;  // region position by region code

    int ncols = 0;     // columns of the model grid
    int nrows = 0;     // rows of the model grid
    int firstRow = 0;  // first row this instance computes
    int lastRow = 0;   // last row this instance computes

    // Start of the run: the interpolation positions its input there, the routing starts there.
    long startHour = 0;
    long startDay = 0;
    long startMonth = 0;
    long startYear = 0;
    // End of the run.
    long endHour = 0;
    long endDay = 0;
    long endMonth = 0;
    long endYear = 0;
    double timeShift = 0.0;  // hours from the data time to local time

    LanduseRecord* landuseTable = nullptr;
    SoilRecord* soilTable = nullptr;
    MultiLayerLanduseRecord* multiLayerTable = nullptr;
    IrrigationRule* irrigationTable = nullptr;  // soil, irrigation, groundwater

    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    const char* initialStateDirectory = nullptr;   // null: none
    const char* defaultOutputDirectory = nullptr;  // null: none

    std::int64_t* cellsPerInstance = nullptr;
    std::vector<HaloRun>* sendRuns = nullptr;
    std::vector<HaloRun>* receiveRuns = nullptr;
    int spinUp = 0;                                   // SpinUp mode
    HydrologicResponseUnit* responseUnits = nullptr;  // null: no response units

    // Sub-steps per time step; known once the soil section is read, 0 for the models built before.
    int subSteps = 0;
    // The decomposition every model object is handed after construction; null on its own.
    MpiDecomposition* decomposition = nullptr;

    // The same arguments on another zone grid's zones: irrigation, groundwater and routing work
    // on the subbasins as the soil model ranks them.
    SubModelArguments WithZones(int* index, ZoneRecord* records, int count, int maxCode) const
    {
        SubModelArguments copy = *this;
        copy.zoneIndex = index;
        copy.zoneRecords = records;
        copy.zoneCount = count;
        copy.maxZoneCode = maxCode;
        return copy;
    }
};

// The arguments of a model object built outside the application, on a grid of ncols x nrows cells
// that one instance computes: 1000 m cells from (0, 0), nodata -9999, one zone, progress every 24
// hours, the run from 1.1.2000 at 1 h to 31.12.2000 at 24 h, no tables, no output directories.
// Tests and benchmarks set what they need beyond that by name.
inline SubModelArguments OneInstanceArguments(DiagStream* diag, GridPoolEntry* pool, int* zoneIndex,
                                              int ncols, int nrows, const char* controlFile)
{
    SubModelArguments a;
    a.diagStream = diag;
    a.statisticCapacity = 200;
    a.latitude = 47.5;
    a.longitude = 10.0;
    a.referenceMeridian = 15.0;
    a.cellsize = 1000.0;
    a.nodata_value = -9999.0;
    a.controlFileCopy = controlFile;
    a.messageInterval = 24;
    a.gridPool = pool;
    a.zoneIndex = zoneIndex;
    a.zoneCount = 1;
    a.maxZoneCode = 1;
    a.ncols = ncols;
    a.nrows = nrows;
    a.firstRow = 1;
    a.lastRow = nrows;
    a.startHour = 1;
    a.startDay = 1;
    a.startMonth = 1;
    a.startYear = 2000;
    a.endHour = 24;
    a.endDay = 31;
    a.endMonth = 12;
    a.endYear = 2000;
    return a;
}
