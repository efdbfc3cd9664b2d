#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

// Surface routing: overland flow across the grid and its runoff concentration per subbasin. Its
// section is optional: without it, or with control flag 0, it stays inert. The computations are
// not in this build: a switched-on section is refused, and every operation below does nothing
// but keep what it is handed.
class surfaceroutingclass : public teilmodellklasse
{
public:
    // It takes the sub-steps of args. status: 0, the fatal code, or 103 for any other exception;
    // the constructor never throws it.
    surfaceroutingclass(int& status, const SubModelArguments& args, const char* sectionName);

    // The soil model's baseflow arrays and recession constants (minutes).
    virtual void SetQBArray(SubbasinFlowArray arrays);
    virtual void SetKelsqd(double* values);
    virtual void SetKelsqi(double* values);
    // Reads the "[SurfaceRoutingModel]" section of the model-state file; without it the start
    // is cold.
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // Per flow index the total runoff per subbasin, handed to the routing in place of the soil
    // model's: none when the control flag is 0; asked for before it exists, fatal (code 57).
    virtual SubbasinFlowArray GetQgArray();

    // The per-step operations, in the order the time loop calls them (Run is one sub-step).
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    virtual void RouteSubbasinRunoff(long hour, long day, long month, long year);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
    // Writes the "[SurfaceRoutingModel]" section of the model-state file when its writing is
    // armed (appended when append is 1), closes tracers and statistics, releases.
    virtual void ReleaseModuleAndSave(int append);

private:
    SubbasinFlowArray totalRunoff_ = nullptr;  // Qg
    SubbasinFlowArray baseflow_ = nullptr;     // the soil model's QBb
    double* kelsqd_ = nullptr;                 // minutes
    double* kelsqi_ = nullptr;                 // minutes
};
