#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

struct IrrigationRule;
struct RiverLinkRecord;

// Multi-layer groundwater flow. Its section is optional: without it, or with control flag 0,
// every operation returns at once. The computations are not in place yet: every operation below
// does nothing but keep what it is handed.
class gwflowclass : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application, with the soil model's zone data, the
    // irrigation rules (positions from 1, or none) after the multilayer land-use table and the
    // number of sub-steps last. status: 0, the fatal code, or 103 for any other exception; the
    // constructor never throws it.
    gwflowclass(int& status, DiagStream* diagStream, StatisticEntry* statisticTable,
                int statisticCapacity, const char* sectionName, double latitudeDeg,
                double longitudeDeg, double referenceMeridianDeg, double minutesToStepEnd,
                double gridXll, double gridYll, double gridCellsize, double nodataValue,
                const char* controlFileCopy, int messageHours, int outputCount, int* outputCodes,
                GridPoolEntry* pool, int* zoneIndexByCode, ZoneRecord* zoneTable,
                ColumnRange* columnRanges, int zones, int maxZone, int gridColumns, int gridRows,
                int ownFirstRow, int ownLastRow, long runEndHour, long runEndDay, long runEndMonth,
                long runEndYear, double dataTimeShift, LanduseRecord* landuse, SoilRecord* soils,
                MultiLayerLanduseRecord* multiLayer, IrrigationRule* irrigationTable,
                bool asciiGrids, bool doubleGrids, const char* initialStates,
                const char* outputDirectory, std::int64_t* cells, std::vector<HaloRun>* sends,
                std::vector<HaloRun>* receives, int spinUpMode, HydrologicResponseUnit* units,
                int subStepCount);

    // The soil model's river-link records and runoff arrays.
    virtual void SetRiverLinkRecords(RiverLinkRecord* records);
    virtual void SetQgArray(SubbasinFlowArray arrays);

    // The per-step operations, in the order the time loop calls them (Run is one sub-step).
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    virtual void WriteOutputs(long hour, long day, long month, long year);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

private:
    RiverLinkRecord* riverLinks_ = nullptr;
    SubbasinFlowArray runoff_ = nullptr;
};
