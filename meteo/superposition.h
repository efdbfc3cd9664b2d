#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Regional superposition: grids formed as region-weighted sums of other grids. Its section is
// required. The computations are not in place yet: the operations below do nothing.
class RegionalSuperposition : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application with the region count, the largest
    // region code and the rank of every region code (from 0 to the largest code) after the
    // largest zone code. Unlike the other sub-models it throws its fatal code and leaves status
    // as it is.
    RegionalSuperposition(int& status, DiagStream* diagStream, StatisticEntry* statisticTable,
                          int statisticCapacity, const char* sectionName, double latitudeDeg,
                          double longitudeDeg, double referenceMeridianDeg, double minutesToStepEnd,
                          double gridXll, double gridYll, double gridCellsize, double nodataValue,
                          const char* controlFileCopy, int messageHours, int outputCount,
                          int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
                          ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone,
                          int regionCount, int maxRegionCode, int* regionIndex, int gridColumns,
                          int gridRows, int ownFirstRow, int ownLastRow, long runEndHour,
                          long runEndDay, long runEndMonth, long runEndYear, double dataTimeShift,
                          LanduseRecord* landuse, SoilRecord* soils,
                          MultiLayerLanduseRecord* multiLayer, bool asciiGrids, bool doubleGrids,
                          const char* initialStates, const char* outputDirectory,
                          std::int64_t* cells, std::vector<HaloRun>* sends,
                          std::vector<HaloRun>* receives, int spinUpMode,
                          HydrologicResponseUnit* units);

    // Writes the superposed grids of the step.
    virtual void WriteEntities();
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
};
