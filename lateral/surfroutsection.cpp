#include "lateral/surfroutsection.h"

#include <climits>
#include <cmath>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"

namespace
{

constexpr const char* kStatisticLabels[kSurfaceRunoffStatisticCount] = {
    "name of the statistics for direct runoff from surface routing (QDSR) ",
    "name of the statistics for interflow from surface routing (QISR) ",
    "name of the statistics for baseflow from surface routing (QBSR) ",
    "name of the statistics for total runoff from surface routing (QGSR) ",
};

constexpr const char* kMinSubStepLabel = "minimum sub time step [s] in ";
constexpr const char* kMaxSubStepLabel = "maximum sub time step [s] in ";

// The optional storage statistic: a name and a code on the next line, read without the comment
// rule; anything else leaves the statistic inert.
SurfaceOutputName ReadStorageStatistic(std::FILE* file)
{
    char name[modelobject::kTextBufferSize] = {};
    int code = 0;
    if (std::fscanf(file, "%1199s%d", name, &code) != 2)
    {
        return {};
    }
    return {name, code};
}

}  // namespace

SurfaceRoutingSection ReadSurfaceRoutingSection(modelobject& reader, std::FILE* file,
                                                DiagStream& diag, const char* moduleName)
{
    SurfaceRoutingSection s;
    reader.ReadValue(file, "%d", &s.method, "method for flowpath-calculation ", nullptr);
    if (s.method < 1 || s.method > 6)
    {
        Fatal(diag, kParameterBlock,
              "\n-----------------error------------\ninvalid method (" + std::to_string(s.method) +
                  ") read for " + moduleName + "\n");
    }
    for (int i = 0; i < kSurfaceRunoffStatisticCount; ++i)
    {
        reader.ReadTwoValues(file, "%s%d", &s.statistics[i].fileName, &s.statistics[i].code,
                             kStatisticLabels[i], nullptr);
    }
    reader.ReadValue(file, "%s", &s.velocityStack.fileName,
                     "name of the surface-routing-velocity-stack, ", nullptr);
    reader.ReadValue(file, "%d", &s.velocityStack.code,
                     "Writegrid for surface-routing-velocity-stack, ", nullptr);
    reader.ReadValue(file, "%s", &s.fluxesStack.fileName,
                     "name of the surface-routing-fluxes-stack, ", nullptr);
    reader.ReadValue(file, "%d", &s.fluxesStack.code,
                     "Writegrid for surface-routing-fluxes-stack, ", nullptr);
    reader.ReadValue(file, "%lf", &s.maxErrorANL, "maximum iteration error for A_NL [m] in ",
                     nullptr);
    reader.ReadValue(file, "%d", &s.maxStepsANL, "maximum iteration steps for A_NL in ", nullptr);
    reader.ReadValue(file, "%lf", &s.maxErrorVelocity,
                     "maximum iteration error [m/s] for velocity in ", nullptr);
    reader.ReadValue(file, "%d", &s.maxStepsVelocity, "maximum iteration steps for velocity in ",
                     nullptr);
    reader.ReadValue(file, "%lf", &s.minSubStep, kMinSubStepLabel, nullptr);
    reader.ReadValue(file, "%lf", &s.maxSubStep, kMaxSubStepLabel, nullptr);
    reader.ReadValue(file, "%lf", &s.minCropFlowDepth,
                     "minimum flow depth to take into account the roughness of the crops [m] in ",
                     nullptr);
    reader.ReadValue(file, "%lf", &s.concentrationFactor, "Concentration factor [1/1] in ",
                     nullptr);
    reader.ReadValue(file, "%d", &s.readGrids, "read control parameter for storage grids for ",
                     nullptr);
    s.storageStatistic = ReadStorageStatistic(file);
    return s;
}

namespace surfacekernel
{

double FitSubStep(double soilSubStep, double value)
{
    const double quotient = soilSubStep / value;
    // A quotient beyond the 32-bit range counts as not positive, as does NaN.
    if (!(quotient >= 1.0 && quotient < static_cast<double>(INT_MAX) + 1.0))
    {
        return soilSubStep;
    }
    return soilSubStep / static_cast<int>(quotient);
}

}  // namespace surfacekernel

void FitSurfaceSubSteps(SurfaceRoutingSection& section, double soilSubStep, DiagStream& diag,
                        const char* moduleName)
{
    const std::string module = moduleName != nullptr ? moduleName : "";
    if (!(section.minSubStep > 0.0))
    {
        Fatal(diag, kControlFileError,
              std::string("error in control file, ") + kMinSubStepLabel + module + ": " +
                  std::to_string(section.minSubStep) +
                  " s; the shortest routing sub-step must lie above 0 s");
    }
    const char* const closing = ". Must be integer fraction of time step in seconds.";
    const double oldMax = section.maxSubStep;
    section.maxSubStep = surfacekernel::FitSubStep(soilSubStep, oldMax);
    if (section.maxSubStep != oldMax)
    {
        diag << "INFO: longest allowed subtimestep changed from " << oldMax << " to "
             << section.maxSubStep << closing << DiagStream::kEndEntry;
    }
    const double oldMin = section.minSubStep;
    section.minSubStep = surfacekernel::FitSubStep(soilSubStep, oldMin);
    if (section.minSubStep != oldMin)
    {
        diag << "WARNING: shortest allowed subtimestep changed from " << oldMin << " to "
             << section.minSubStep << closing << DiagStream::kEndEntry;
    }
    if (section.minSubStep > section.maxSubStep)
    {
        Fatal(diag, kControlFileError,
              std::string("error in control file, ") + kMinSubStepLabel + module + ": " +
                  std::to_string(oldMin) + " s gives a shortest routing sub-step of " +
                  std::to_string(section.minSubStep) + " s, longer than the longest of " +
                  std::to_string(section.maxSubStep) + " s (" + kMaxSubStepLabel + module + " " +
                  std::to_string(oldMax) + " s, soil sub-step " + std::to_string(soilSubStep) +
                  " s)");
    }
}
