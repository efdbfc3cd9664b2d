#include "lateral/surfrout.h"

#include "framework/errorcodes.h"

surfaceroutingclass::surfaceroutingclass(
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
    HydrologicResponseUnit* units, int subStepCount)
    : teilmodellklasse(diagStream, sectionName, controlFileCopy, messageHours, latitudeDeg,
                       longitudeDeg, referenceMeridianDeg, minutesToStepEnd, gridXll, gridYll,
                       gridCellsize, nodataValue, outputCount, outputCodes, pool, zoneIndexByCode,
                       zoneTable, columnRanges, zones, maxZone, gridColumns, gridRows, ownFirstRow,
                       ownLastRow, runEndHour, runEndDay, runEndMonth, runEndYear, dataTimeShift,
                       landuse, soils, multiLayer, asciiGrids, doubleGrids, initialStates,
                       outputDirectory, cells, sends, receives, spinUpMode, units, subStepCount,
                       false, &status)
{
    ConstructOwnPart(status, [] {});
}

void surfaceroutingclass::SetQBArray(SubbasinFlowArray arrays)
{
    baseflow_ = arrays;
}

void surfaceroutingclass::SetKelsqd(double* values)
{
    kelsqd_ = values;
}

void surfaceroutingclass::SetKelsqi(double* values)
{
    kelsqi_ = values;
}

void surfaceroutingclass::ReadStorageFile(const char* /*fileName*/, int /*readControl*/) {}

SubbasinFlowArray surfaceroutingclass::GetQgArray()
{
    if (controlFlag == 0)
    {
        return nullptr;
    }
    // The arrays exist only after the tracer set-up: asking earlier is a wiring error.
    if (totalRunoff_ == nullptr)
    {
        Fail(kRunoffArraysMissing,
             "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)");
    }
    if (totalRunoff_[0] == nullptr)
    {
        Fail(kRunoffArraysMissing,
             "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)");
    }
    return totalRunoff_;
}

void surfaceroutingclass::BeginTimeStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/)
{
}

void surfaceroutingclass::RouteSubbasinRunoff(long /*hour*/, long /*day*/, long /*month*/,
                                              long /*year*/)
{
}

void surfaceroutingclass::FlushStatistics() {}

void surfaceroutingclass::ReleaseModuleAndSave(int /*append*/)
{
    CloseTracers();
    ReleaseModule();
}
