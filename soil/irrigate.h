#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

struct IrrigationRule;
struct RiverLinkRecord;

// Irrigation sub-model. Its section is optional: without it, or with control flag 0, every
// operation returns at once. The computations are not in this build: a switched-on section is
// refused, and every operation below does nothing but keep what it is handed.
class irrigationclass : public teilmodellklasse
{
public:
    // args carry the soil model's zone data and the irrigation rules (positions from 1, or
    // none). status: 0, the fatal code, or 103 for any other exception; the constructor never
    // throws it.
    irrigationclass(int& status, const SubModelArguments& args, const char* sectionName);

    // The surface-water demand per subbasin, handed to the routing; none when off.
    virtual ZoneRecord* GetIrrigationDemand();
    // The soil model's river-link records and runoff arrays.
    virtual void SetRiverLinkRecords(RiverLinkRecord* records);
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Links the soil model's tracer storage grids.
    virtual void LinkTracerStorage();
    // The routing's arrays ([flow index][subbasin]); none when the routing is off.
    virtual void SetMaxIrrigation(double** maxIrrig, double** maxIrrigFromReservoirs);
    virtual void SetRoutingTargets(int** targets);
    virtual void SetAbfrel(double** abfrel);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

private:
    RiverLinkRecord* riverLinks_ = nullptr;
    SubbasinFlowArray runoff_ = nullptr;
    double** maxIrrig_ = nullptr;
    double** maxIrrigFromReservoirs_ = nullptr;
    int** routingTargets_ = nullptr;
    double** abfrel_ = nullptr;
};
