#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

struct RiverLinkRecord;

// Discharge routing through channels, inflows, abstractions, reservoirs and lakes. Its section
// is required (a missing one is status 17); with control flag 0 it stays inert. The
// computations are not in place yet: every operation below does nothing but keep what it is
// handed, and the arrays for irrigation do not exist.
class abflussmodellklasse : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application with the soil model's zone data, the
    // start of the run in place of its end, the tracers after the multilayer land-use table and
    // the soil model's read-grids value last. The routing sets its tracers up itself. status: 0,
    // the fatal code, or 103 for any other exception; the constructor never throws it.
    abflussmodellklasse(int& status, DiagStream* diagStream, StatisticEntry* statisticTable,
                        int statisticCapacity, const char* sectionName, double latitudeDeg,
                        double longitudeDeg, double referenceMeridianDeg, double minutesToStepEnd,
                        double gridXll, double gridYll, double gridCellsize, double nodataValue,
                        const char* controlFileCopy, int messageHours, int outputCount,
                        int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
                        ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone,
                        int gridColumns, int gridRows, int ownFirstRow, int ownLastRow,
                        long runStartHour, long runStartDay, long runStartMonth, long runStartYear,
                        double dataTimeShift, LanduseRecord* landuse, SoilRecord* soils,
                        MultiLayerLanduseRecord* multiLayer, int tracerTableCount,
                        TracerDefinition* tracerTable, bool asciiGrids, bool doubleGrids,
                        const char* initialStates, const char* outputDirectory, std::int64_t* cells,
                        std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
                        HydrologicResponseUnit* units, int soilReadGridsFlag);

    // The runoff arrays to route: the surface routing's when it is on, else the soil model's.
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Links the lake grids and counts the lake cells per instance; called always.
    virtual void InitLakeCells(bool interceptionFirst);
    // Builds the routing network; called only when the control flag is above 0.
    virtual void InitRouting();
    // Hand the arrays on to every routing channel.
    virtual void SetIrrigationDemand(ZoneRecord* demand);
    virtual void SetRiverLinkRecords(RiverLinkRecord* records);
    // Reads the "[routing_model]" section of the model-state file (not for the read modes 0, 2
    // and 4).
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // The arrays for irrigation; none when the routing is off.
    virtual double** GetMaxIrrig();
    virtual double** GetMaxIrrigFromReservoirs();
    virtual int** GetRoutingTargets();
    virtual double** GetAbfrel();
    // Writes the routed-discharge and tracer statistics and the element outputs.
    virtual void FlushStatistics();

private:
    SubbasinFlowArray runoff_ = nullptr;
    ZoneRecord* irrigationDemand_ = nullptr;
    RiverLinkRecord* riverLinks_ = nullptr;
};
