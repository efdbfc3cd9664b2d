#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Radiation and temperature correction by slope, aspect and terrain shadow. Its section is
// optional: without it, or with control flag 0, it stays inert. The computations are not in
// place yet: there is no correction grid.
class expokorrklasse : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application, in its order. status: 0, the fatal
    // code, or 103 for any other exception; the constructor never throws it.
    expokorrklasse(int& status, DiagStream* diagStream, StatisticEntry* statisticTable,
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

    // The grid "radiation_correction" when the control flag is 1, else none.
    virtual Matrix GetCorrectionGrid();
};
