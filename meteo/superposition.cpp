#include "meteo/superposition.h"

RegionalSuperposition::RegionalSuperposition(
    int& /*status*/, DiagStream* diagStream, StatisticEntry* /*statisticTable*/,
    int /*statisticCapacity*/, const char* sectionName, double latitudeDeg, double longitudeDeg,
    double referenceMeridianDeg, double minutesToStepEnd, double gridXll, double gridYll,
    double gridCellsize, double nodataValue, const char* controlFileCopy, int messageHours,
    int outputCount, int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
    ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone, int /*regionCount*/,
    int /*maxRegionCode*/, int* /*regionIndex*/, int gridColumns, int gridRows, int ownFirstRow,
    int ownLastRow, long runEndHour, long runEndDay, long runEndMonth, long runEndYear,
    double dataTimeShift, LanduseRecord* landuse, SoilRecord* soils,
    MultiLayerLanduseRecord* multiLayer, bool asciiGrids, bool doubleGrids,
    const char* initialStates, const char* outputDirectory, std::int64_t* cells,
    std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
    HydrologicResponseUnit* units)
    : teilmodellklasse(diagStream, sectionName, controlFileCopy, messageHours, latitudeDeg,
                       longitudeDeg, referenceMeridianDeg, minutesToStepEnd, gridXll, gridYll,
                       gridCellsize, nodataValue, outputCount, outputCodes, pool, zoneIndexByCode,
                       zoneTable, columnRanges, zones, maxZone, gridColumns, gridRows, ownFirstRow,
                       ownLastRow, runEndHour, runEndDay, runEndMonth, runEndYear, dataTimeShift,
                       landuse, soils, multiLayer, asciiGrids, doubleGrids, initialStates,
                       outputDirectory, cells, sends, receives, spinUpMode, units, 0, true)
{
    if (controlFlag != 0)
    {
        CloseControlFile();
    }
}

void RegionalSuperposition::WriteEntities() {}

void RegionalSuperposition::FlushStatistics() {}
