#pragma once

#include <array>
#include <cstdio>
#include <string>

class DiagStream;
class modelobject;

// A zone statistic or stack as the section names it: file name and code (statistics below 1001,
// write code 0: no file).
struct SurfaceOutputName
{
    std::string fileName;
    int code = 0;
};

// The runoff statistics of "[SurfaceRoutingModel]", in file order.
enum SurfaceRunoffStatistic : int
{
    kSurfaceDirectStatistic,     // QDSR
    kSurfaceInterflowStatistic,  // QISR
    kSurfaceBaseflowStatistic,   // QBSR
    kSurfaceTotalStatistic,      // QGSR
    kSurfaceRunoffStatisticCount
};

// "[SurfaceRoutingModel]" after the control flag and the time step, in file order.
struct SurfaceRoutingSection
{
    int method = 0;  // 1 to 6
    std::array<SurfaceOutputName, kSurfaceRunoffStatisticCount> statistics;
    SurfaceOutputName velocityStack;
    SurfaceOutputName fluxesStack;
    double maxErrorANL = 0.0;       // m, wake-length iteration
    int maxStepsANL = 0;            // wake-length and water-level iterations
    double maxErrorVelocity = 0.0;  // m/s
    int maxStepsVelocity = 0;
    double minSubStep = 0.0;           // s, shortest routing sub-step
    double maxSubStep = 0.0;           // s, longest routing sub-step
    double minCropFlowDepth = 0.0;     // m, flow depth from which crop stems add friction
    double concentrationFactor = 1.0;  // rill concentration of the flow
    int readGrids = 0;
    SurfaceOutputName storageStatistic;  // optional last line; code 0 without it
};

// Reads the section from file, positioned behind the time step. A value that cannot be read is
// fatal (17), a method outside 1 to 6 fatal (10); both name the module.
SurfaceRoutingSection ReadSurfaceRoutingSection(modelobject& reader, std::FILE* file,
                                                DiagStream& diag, const char* moduleName);

namespace surfacekernel
{
// A routing sub-step fitted to the soil sub-step T (s): T / k with k the whole number of value in
// T, so that whole sub-steps fill T; T itself when k is not positive (a value not above 0, above
// T or too small for a 32-bit count).
double FitSubStep(double soilSubStep, double value);
}  // namespace surfacekernel

// Fits both sub-step limits to the soil sub-step T (s), logging each change as the model always
// has. A shortest sub-step not above 0 as read, or above the longest once fitted, is fatal (17):
// the sub-steps would otherwise outgrow the longest one that the discharges are limited for.
void FitSurfaceSubSteps(SurfaceRoutingSection& section, double soilSubStep, DiagStream& diag,
                        const char* moduleName);
