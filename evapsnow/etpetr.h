#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Evapotranspiration sub-model: potential and real evapotranspiration of the vegetation layers,
// soil and snow evaporation. Its section is optional: without it, or with control flag 0, every
// operation returns at once. The computations are not in place yet: every operation below does
// nothing but keep what it is handed.
class verdunstungsmodellklasse : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application, in its order. status: 0, the fatal
    // code, or 103 for any other exception; the constructor never throws it.
    verdunstungsmodellklasse(
        int& status, DiagStream* diagStream, StatisticEntry* statisticTable, int statisticCapacity,
        const char* sectionName, double latitudeDeg, double longitudeDeg,
        double referenceMeridianDeg, double minutesToStepEnd, double gridXll, double gridYll,
        double gridCellsize, double nodataValue, const char* controlFileCopy, int messageHours,
        int outputCount, int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
        ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone, int gridColumns,
        int gridRows, int ownFirstRow, int ownLastRow, long runEndHour, long runEndDay,
        long runEndMonth, long runEndYear, double dataTimeShift, LanduseRecord* landuse,
        SoilRecord* soils, MultiLayerLanduseRecord* multiLayer, bool asciiGrids, bool doubleGrids,
        const char* initialStates, const char* outputDirectory, std::int64_t* cells,
        std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
        HydrologicResponseUnit* units);

    // The grid of the radiation correction (may be none); kept when the sub-model is on.
    virtual void SetRadiationCorrection(Matrix grid);
    // The snow model's solid snow storage grid (mm); kept when the sub-model is on.
    virtual void SetSnowStorage(Matrix grid);
    // The snow method number, 0 when snow is off; kept also when the sub-model is off.
    virtual void SetSnowMethod(int method);
    // Reads the lake section of the given header ("[lake_model]") when the pool holds
    // "lake_codes".
    virtual void ReadLakeSettings(const char* sectionHeader);

    // The per-step operations, in the order the time loop calls them.
    virtual void RunPotentialEvapotranspiration(long hour, long day, long month, long year);
    virtual void RunSnowEvaporation(long hour, long day, long month, long year);
    virtual void BeginRealEvapotranspiration(long hour, long day, long month, long year);
    // Once per soil sub-step.
    virtual void RunSubStep(long hour, long day, long month, long year);
    virtual void SumEvapotranspiration(long hour, long day, long month, long year);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

private:
    Matrix radiationCorrection_ = nullptr;  // slope / horizontal clear-sky radiation
    Matrix snowStorage_ = nullptr;          // mm
    int snowMethod_ = 0;
};
