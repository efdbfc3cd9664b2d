#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/columnrange.h"
#include "framework/submodelarguments.h"

// Filled by later set-up steps (zones, regions, decomposition) and by the table readers.
struct ZoneRecord;
struct RegionRecord;
struct HaloRun;
struct MpiDecomposition;
class LanduseRecord;
struct SoilRecord;
struct IrrigationRule;
struct MultiLayerLanduseRecord;

// The settings that defaultini hands to the application and the application on to every model
// constructor. The record holds references: tables, arrays and texts stay owned by the settings
// object, except meteoNames and outputListCodes, which the application frees at its release; the
// decomposition (with cellsPerInstance, sendRuns and receiveRuns, which point into it) belongs to
// the settings object and lives as long as it does. meteoNames (meteoCount + 1 pointers, element 0
// null, each name a buffer of 201 characters) and outputListCodes (outputListCount + 1 ints,
// element 0 unused, null for a count of 0) come from calloc: free them with std::free. The
// control-file copy path is the only value copied.
struct ModelSettings
{
    static constexpr std::size_t kControlFileCopySize = 1201;  // 1200 characters and terminator

    char controlFileCopy[kControlFileCopySize] = {};  // path of the preprocessed control file
    int messageInterval = 0;                          // hours between progress messages, >= 1
    int warnings = 0;                                 // 0 or 1: station-radius warnings
    double minToIntEnd = 0.0;  // minutes from the meteorological data's hour entry to step end
    int meteoCount = 0;        // number of meteorological variables
    double latitude = 0.0;     // degrees
    double longitude = 0.0;    // degrees
    double referenceMeridian = 0.0;  // degrees, of the local time
    double timeShift = 0.0;          // hours from data time to local time
    char** meteoNames = nullptr;     // elements 1 to meteoCount
    int outputListCount = 0;
    int* outputListCodes = nullptr;  // elements 1 to outputListCount, strictly ascending

    int* zoneIndex = nullptr;  // zone position by zone code
    ZoneRecord* zoneRecords = nullptr;
    ColumnRange* columnRange = nullptr;  // per row the first and last basin column
    int zoneCount = 0;
    int maxZoneCode = 0;
    RegionRecord* regionRecords = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    int* regionIndex = nullptr;  // region position by region code

    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;        // first row this instance computes
    int lastRow = 0;         // last row this instance computes
    double xllcorner = 0.0;  // m
    double yllcorner = 0.0;  // m
    double cellsize = 0.0;   // m
    double nodata_value = 0.0;

    long startHour = 0;
    long startDay = 0;
    long startMonth = 0;
    long startYear = 0;
    long endHour = 0;
    long endDay = 0;
    long endMonth = 0;
    long endYear = 0;

    LanduseRecord* landuseTable = nullptr;
    SoilRecord* soilTable = nullptr;
    IrrigationRule* irrigationTable = nullptr;  // only for construction mode 2
    MultiLayerLanduseRecord* multiLayerTable = nullptr;

    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    const char* initialStateDirectory = nullptr;   // null: none
    const char* defaultOutputDirectory = nullptr;  // null: none

    MpiDecomposition* decomposition = nullptr;  // for SetDecomposition of every model object
    std::int64_t* cellsPerInstance = nullptr;
    std::vector<HaloRun>* sendRuns = nullptr;
    std::vector<HaloRun>* receiveRuns = nullptr;
};

// The model constructors' arguments from the settings and what the application adds to them:
// diagnostics, the statistics registry, the grid pool and the SpinUp set-up. Sub-steps are 0
// until the application reads them.
inline SubModelArguments MakeSubModelArguments(const ModelSettings& s, DiagStream* diagnostics,
                                               StatisticEntry* statisticTable,
                                               int statisticCapacity, GridPoolEntry* gridPool,
                                               int spinUp, HydrologicResponseUnit* responseUnits)
{
    SubModelArguments a;
    a.diagStream = diagnostics;
    a.statisticTable = statisticTable;
    a.statisticCapacity = statisticCapacity;
    a.latitude = s.latitude;
    a.longitude = s.longitude;
    a.referenceMeridian = s.referenceMeridian;
    a.minToIntEnd = s.minToIntEnd;
    a.xllcorner = s.xllcorner;
    a.yllcorner = s.yllcorner;
    a.cellsize = s.cellsize;
    a.nodata_value = s.nodata_value;
    a.controlFileCopy = s.controlFileCopy;
    a.messageInterval = s.messageInterval;
    a.outputListCount = s.outputListCount;
    a.outputListCodes = s.outputListCodes;
    a.gridPool = gridPool;
    a.zoneIndex = s.zoneIndex;
    a.zoneRecords = s.zoneRecords;
    a.columnRange = s.columnRange;
    a.zoneCount = s.zoneCount;
    a.maxZoneCode = s.maxZoneCode;
    a.regionRecords = s.regionRecords;
    a.regionCount = s.regionCount;
    a.maxRegionCode = s.maxRegionCode;
    a.regionIndex = s.regionIndex;
    a.ncols = s.ncols;
    a.nrows = s.nrows;
    a.firstRow = s.firstRow;
    a.lastRow = s.lastRow;
    a.startHour = s.startHour;
    a.startDay = s.startDay;
    a.startMonth = s.startMonth;
    a.startYear = s.startYear;
    a.endHour = s.endHour;
    a.endDay = s.endDay;
    a.endMonth = s.endMonth;
    a.endYear = s.endYear;
    a.timeShift = s.timeShift;
    a.landuseTable = s.landuseTable;
    a.soilTable = s.soilTable;
    a.multiLayerTable = s.multiLayerTable;
    a.irrigationTable = s.irrigationTable;
    a.writeAsciiGrids = s.writeAsciiGrids;
    a.writeDoubleGrids = s.writeDoubleGrids;
    a.initialStateDirectory = s.initialStateDirectory;
    a.defaultOutputDirectory = s.defaultOutputDirectory;
    a.cellsPerInstance = s.cellsPerInstance;
    a.sendRuns = s.sendRuns;
    a.receiveRuns = s.receiveRuns;
    a.spinUp = spinUp;
    a.responseUnits = responseUnits;
    a.decomposition = s.decomposition;
    return a;
}
