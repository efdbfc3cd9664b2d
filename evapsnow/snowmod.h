#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

// Snow sub-model with glaciers, snow slides and permafrost. Its section is optional: without it,
// or with control flag 0, every operation but InitLakesAndPonds returns at once. The computations
// are not in place yet: the constructor reads the snow method of an active section, and the
// other operations do nothing but keep what they are handed.
class schneemodellklasse : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application, in its order. status: 0, the fatal
    // code, or 103 for any other exception; the constructor never throws it.
    schneemodellklasse(int& status, DiagStream* diagStream, StatisticEntry* statisticTable,
                       int statisticCapacity, const char* sectionName, double latitudeDeg,
                       double longitudeDeg, double referenceMeridianDeg, double minutesToStepEnd,
                       double gridXll, double gridYll, double gridCellsize, double nodataValue,
                       const char* controlFileCopy, int messageHours, int outputCount,
                       int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
                       ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone,
                       int gridColumns, int gridRows, int ownFirstRow, int ownLastRow,
                       long runEndHour, long runEndDay, long runEndMonth, long runEndYear,
                       double dataTimeShift, LanduseRecord* landuse, SoilRecord* soils,
                       MultiLayerLanduseRecord* multiLayer, bool asciiGrids, bool doubleGrids,
                       const char* initialStates, const char* outputDirectory, std::int64_t* cells,
                       std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
                       HydrologicResponseUnit* units);

    // The grid of the radiation correction (may be none); kept when the sub-model is on.
    virtual void SetRadiationCorrection(Matrix grid);
    // The solid snow storage grid (mm); none when the sub-model is off.
    virtual Matrix GetSnowStorage();
    // The snow method number when the control flag is above 0, else 0.
    virtual int GetMethod();
    // Water input: the interception model's throughfall when interception runs first, else
    // "precipitation".
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    // Reads the lake section of the given header ("[lake_model]") when the pool holds
    // "lake_codes", and links the ponding grids; also when the sub-model is off.
    virtual void InitLakesAndPonds(const char* sectionHeader);
    // The soil model's runoff arrays, to which glacier runoff is added; arms the writing of the
    // model-state section.
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Reads the "[snow_model]" section of the model-state file; without it the start is cold.
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

private:
    int method_ = 0;
    Matrix radiationCorrection_ = nullptr;  // slope / horizontal clear-sky radiation
    SubbasinFlowArray runoff_ = nullptr;    // the soil model's total runoff
};
