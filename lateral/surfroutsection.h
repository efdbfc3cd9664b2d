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

// Reads the section from file, positioned behind the time step. A value that cannot be read or
// lies outside its range is fatal (17), a method outside 1 to 6 fatal (10); each names the module.
SurfaceRoutingSection ReadSurfaceRoutingSection(modelobject& reader, std::FILE* file,
                                                DiagStream& diag, const char* moduleName);

namespace surfacekernel
{
// A routing sub-step fitted to the soil sub-step T (s): T / k with k the whole number of value in
// T, so that whole sub-steps fill T; T itself when k is not positive (a value not above 0, above
// T or too small for a 32-bit count).
double FitSubStep(double soilSubStep, double value);
}  // namespace surfacekernel

// Checks the values of the section against their ranges; a value outside is fatal (17), naming
// the key and the value. A concentration factor below 1 acts as 1 (methods 1 to 4, which read it)
// and a read-grids flag other than 1 as 0, each with a WARNING.
void CheckSurfaceRoutingSection(const SurfaceRoutingSection& section, DiagStream& diag,
                                const char* moduleName);

// Fits both sub-step limits to the soil sub-step T (s), logging each change as the model always
// has: a limit not above 0 or beyond T becomes T. A longest limit beyond the time step
// stepSeconds, a shortest sub-step below 1 s once fitted, or one above the longest runs on with a
// WARNING.
void FitSurfaceSubSteps(SurfaceRoutingSection& section, double soilSubStep, double stepSeconds,
                        DiagStream& diag, const char* moduleName);
