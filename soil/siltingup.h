#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Silting-up sub-model. Its section is optional: without it, or with control flag 0, every
// operation returns at once. The computations are not in place yet: the operations below do
// nothing.
class siltingupclass : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application, in its order. status: 0, the fatal
    // code, or 103 for any other exception; the constructor never throws it.
    siltingupclass(int& status, DiagStream* diagStream, StatisticEntry* statisticTable,
                   int statisticCapacity, const char* sectionName, double latitudeDeg,
                   double longitudeDeg, double referenceMeridianDeg, double minutesToStepEnd,
                   double gridXll, double gridYll, double gridCellsize, double nodataValue,
                   const char* controlFileCopy, int messageHours, int outputCount, int* outputCodes,
                   GridPoolEntry* pool, int* zoneIndexByCode, ZoneRecord* zoneTable,
                   ColumnRange* columnRanges, int zones, int maxZone, int gridColumns, int gridRows,
                   int ownFirstRow, int ownLastRow, long runEndHour, long runEndDay,
                   long runEndMonth, long runEndYear, double dataTimeShift, LanduseRecord* landuse,
                   SoilRecord* soils, MultiLayerLanduseRecord* multiLayer, bool asciiGrids,
                   bool doubleGrids, const char* initialStates, const char* outputDirectory,
                   std::int64_t* cells, std::vector<HaloRun>* sends, std::vector<HaloRun>* receives,
                   int spinUpMode, HydrologicResponseUnit* units);

    // Water input: the snow cover's outflow or the interception model's throughfall, as
    // interception runs first or not.
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
};
