#include "routing/abfluss.h"

abflussmodellklasse::abflussmodellklasse(
    int& status, DiagStream* diagStream, StatisticEntry* /*statisticTable*/,
    int /*statisticCapacity*/, const char* sectionName, double latitudeDeg, double longitudeDeg,
    double referenceMeridianDeg, double minutesToStepEnd, double gridXll, double gridYll,
    double gridCellsize, double nodataValue, const char* controlFileCopy, int messageHours,
    int outputCount, int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
    ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone, int gridColumns,
    int gridRows, int ownFirstRow, int ownLastRow, long runStartHour, long runStartDay,
    long runStartMonth, long runStartYear, double dataTimeShift, LanduseRecord* landuse,
    SoilRecord* soils, MultiLayerLanduseRecord* multiLayer, int /*tracerTableCount*/,
    TracerDefinition* /*tracerTable*/, bool asciiGrids, bool doubleGrids, const char* initialStates,
    const char* outputDirectory, std::int64_t* cells, std::vector<HaloRun>* sends,
    std::vector<HaloRun>* receives, int spinUpMode, HydrologicResponseUnit* units,
    int /*soilReadGridsFlag*/)
    : teilmodellklasse(diagStream, sectionName, controlFileCopy, messageHours, latitudeDeg,
                       longitudeDeg, referenceMeridianDeg, minutesToStepEnd, gridXll, gridYll,
                       gridCellsize, nodataValue, outputCount, outputCodes, pool, zoneIndexByCode,
                       zoneTable, columnRanges, zones, maxZone, gridColumns, gridRows, ownFirstRow,
                       ownLastRow, 0, 0, 0, 0, dataTimeShift, landuse, soils, multiLayer,
                       asciiGrids, doubleGrids, initialStates, outputDirectory, cells, sends,
                       receives, spinUpMode, units, 0, true, &status)
{
    // The application hands the start of the run in place of its end; the end stays unset until
    // Ctrl-C sets it.
    startHour = runStartHour;
    startDay = runStartDay;
    startMonth = runStartMonth;
    startYear = runStartYear;
    ConstructOwnPart(status, [] {});
}

void abflussmodellklasse::SetQgArray(SubbasinFlowArray arrays)
{
    runoff_ = arrays;
}

void abflussmodellklasse::InitLakeCells(bool /*interceptionFirst*/) {}

void abflussmodellklasse::InitRouting() {}

void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand)
{
    irrigationDemand_ = demand;
}

void abflussmodellklasse::SetRiverLinkRecords(RiverLinkRecord* records)
{
    riverLinks_ = records;
}

void abflussmodellklasse::ReadStorageFile(const char* /*fileName*/, int /*readControl*/) {}

double** abflussmodellklasse::GetMaxIrrig()
{
    // Not built yet.
    return nullptr;
}

double** abflussmodellklasse::GetMaxIrrigFromReservoirs()
{
    return nullptr;
}

int** abflussmodellklasse::GetRoutingTargets()
{
    return nullptr;
}

double** abflussmodellklasse::GetAbfrel()
{
    return nullptr;
}

void abflussmodellklasse::FlushStatistics() {}
