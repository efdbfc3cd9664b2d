#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

struct IrrigationRule;
struct RiverLinkRecord;

// Multi-layer groundwater flow. Its section is optional: without it, or with control flag 0,
// every operation returns at once. The computations are not in this build: a switched-on section
// is refused, and every operation below does nothing but keep what it is handed.
class gwflowclass : public teilmodellklasse
{
public:
    // args carry the soil model's zone data, the irrigation rules (positions from 1, or none)
    // and the sub-steps. status: 0, the fatal code, or 103 for any other exception; the
    // constructor never throws it.
    gwflowclass(int& status, const SubModelArguments& args, const char* sectionName);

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
