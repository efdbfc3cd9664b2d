#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

struct RiverLinkRecord;

// Discharge routing through channels, inflows, abstractions, reservoirs and lakes. Its section
// is required (a missing one is status 17); with control flag 0 it stays inert. The
// computations are not in this build: a switched-on section is refused, every operation below
// does nothing but keep what it is handed, and the arrays for irrigation do not exist.
class abflussmodellklasse : public teilmodellklasse
{
public:
    // args carry the soil model's zone data; the routing's time runs from the start of the run,
    // its end stays unset until Ctrl-C sets it. It sets its tracers up itself and takes the
    // soil model's read-grids value. status: 0, the fatal code, or 103 for any other exception;
    // the constructor never throws it.
    abflussmodellklasse(int& status, const SubModelArguments& args, const char* sectionName,
                        int tracerTableCount, TracerDefinition* tracerTable, int soilReadGridsFlag);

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
