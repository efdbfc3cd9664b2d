#include "evapsnow/etpetr.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(
    int& status, DiagStream* diagStream, StatisticEntry* /*statisticTable*/,
    int /*statisticCapacity*/, const char* sectionName, double latitudeDeg, double longitudeDeg,
    double referenceMeridianDeg, double minutesToStepEnd, double gridXll, double gridYll,
    double gridCellsize, double nodataValue, const char* controlFileCopy, int messageHours,
    int outputCount, int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
    ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone, int gridColumns,
    int gridRows, int ownFirstRow, int ownLastRow, long runEndHour, long runEndDay,
    long runEndMonth, long runEndYear, double dataTimeShift, LanduseRecord* landuse,
    SoilRecord* soils, MultiLayerLanduseRecord* multiLayer, bool asciiGrids, bool doubleGrids,
    const char* initialStates, const char* outputDirectory, std::int64_t* cells,
    std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
    HydrologicResponseUnit* units)
    : teilmodellklasse(diagStream, sectionName, controlFileCopy, messageHours, latitudeDeg,
                       longitudeDeg, referenceMeridianDeg, minutesToStepEnd, gridXll, gridYll,
                       gridCellsize, nodataValue, outputCount, outputCodes, pool, zoneIndexByCode,
                       zoneTable, columnRanges, zones, maxZone, gridColumns, gridRows, ownFirstRow,
                       ownLastRow, runEndHour, runEndDay, runEndMonth, runEndYear, dataTimeShift,
                       landuse, soils, multiLayer, asciiGrids, doubleGrids, initialStates,
                       outputDirectory, cells, sends, receives, spinUpMode, units, 0, false,
                       &status)
{
    ConstructOwnPart(status, [] {});
}

void verdunstungsmodellklasse::SetRadiationCorrection(Matrix grid)
{
    if (controlFlag != 0)
    {
        radiationCorrection_ = grid;
    }
}

void verdunstungsmodellklasse::SetSnowStorage(Matrix grid)
{
    if (controlFlag != 0)
    {
        snowStorage_ = grid;
    }
}

void verdunstungsmodellklasse::SetSnowMethod(int method)
{
    snowMethod_ = method;
}

void verdunstungsmodellklasse::ReadLakeSettings(const char* /*sectionHeader*/) {}

void verdunstungsmodellklasse::RunPotentialEvapotranspiration(long /*hour*/, long /*day*/,
                                                              long /*month*/, long /*year*/)
{
}

void verdunstungsmodellklasse::RunSnowEvaporation(long /*hour*/, long /*day*/, long /*month*/,
                                                  long /*year*/)
{
}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(long /*hour*/, long /*day*/,
                                                           long /*month*/, long /*year*/)
{
}

void verdunstungsmodellklasse::RunSubStep(long /*hour*/, long /*day*/, long /*month*/,
                                          long /*year*/)
{
}

void verdunstungsmodellklasse::SumEvapotranspiration(long /*hour*/, long /*day*/, long /*month*/,
                                                     long /*year*/)
{
}

void verdunstungsmodellklasse::FlushStatistics() {}
