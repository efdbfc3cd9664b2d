#include "lateral/surfroutsection.h"

#include <climits>
#include <cmath>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"

namespace
{

constexpr const char* kStatisticLabels[kSurfaceRunoffStatisticCount] = {
    "name of the statistics for direct runoff from surface routing (QDSR) ",
    "name of the statistics for interflow from surface routing (QISR) ",
    "name of the statistics for baseflow from surface routing (QBSR) ",
    "name of the statistics for total runoff from surface routing (QGSR) ",
};

constexpr const char* kMaxErrorANLLabel = "maximum iteration error for A_NL [m] in ";
constexpr const char* kMaxStepsANLLabel = "maximum iteration steps for A_NL in ";
constexpr const char* kMaxErrorVelocityLabel = "maximum iteration error [m/s] for velocity in ";
constexpr const char* kMaxStepsVelocityLabel = "maximum iteration steps for velocity in ";
constexpr const char* kMinCropFlowDepthLabel =
    "minimum flow depth to take into account the roughness of the crops [m] in ";
constexpr const char* kConcentrationLabel = "Concentration factor [1/1] in ";
constexpr const char* kReadGridsLabel = "read control parameter for storage grids for ";
constexpr const char* kMinSubStepLabel = "minimum sub time step [s] in ";
constexpr const char* kMaxSubStepLabel = "maximum sub time step [s] in ";

// The optional storage statistic: a name and a code on the next line, read without the comment
// rule; anything else leaves the statistic inert (the caller warns).
SurfaceOutputName ReadStorageStatistic(std::FILE* file)
{
    char name[modelobject::kTextBufferSize] = {};
    int code = 0;
    // A section header is the next section, not a statistic's name: the line is missing.
    if (std::fscanf(file, "%1199s%d", name, &code) != 2 || name[0] == '[')
    {
        return {};
    }
    return {name, code};
}

// The most iterations a cell's velocity or wake length may take per direction and sub-step, as
// many as the implicit method's own iteration allows: the averaging iterations settle far sooner,
// and a mistyped count would never end a sub-step.
constexpr int kMaxIterationSteps = 1000;

[[noreturn]] void Refuse(DiagStream& diag, const char* label, const std::string& module,
                         const std::string& value, const std::string& reason)
{
    Fatal(diag, kControlFileError,
          std::string("error in control file, ") + label + module + ": " + value + "; " + reason);
}

void CheckRange(DiagStream& diag, const char* label, const std::string& module, double value,
                double low, double high, const char* unit)
{
    if (!(value >= low && value <= high))
    {
        Refuse(diag, label, module, NumberText(value) + unit,
               "allowed are " + NumberText(low) + " to " + NumberText(high) + unit);
    }
}

void CheckSteps(DiagStream& diag, const char* label, const std::string& module, int value)
{
    if (value < 0 || value > kMaxIterationSteps)
    {
        Refuse(diag, label, module, std::to_string(value),
               "allowed are 0 to " + std::to_string(kMaxIterationSteps) + " iterations");
    }
}

// A statistic code: mode code / 1000, a line every code mod 1000 intervals; below 1001 none.
void CheckStatisticCode(DiagStream& diag, const char* label, const std::string& module, int code)
{
    if (code < 0)
    {
        Refuse(diag, label, module, std::to_string(code),
               "a statistic code is 0 to 1000 (none) or mode * 1000 + intervals per line");
    }
    if (code > 1000 && code % 1000 == 0)
    {
        Refuse(diag, label, module, std::to_string(code),
               "a line every 0 intervals would never be written");
    }
    if (code / 1000 > 6)
    {
        diag << "WARNING: " << label << module << ": statistic code " << code << ": mode "
             << code / 1000 << " is none of 1 to 6 and writes the total average alone, as mode 1"
             << DiagStream::kEndEntry;
    }
}

}  // namespace

SurfaceRoutingSection ReadSurfaceRoutingSection(modelobject& reader, std::FILE* file,
                                                DiagStream& diag, const char* moduleName)
{
    const std::string module = moduleName != nullptr ? moduleName : "";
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
    reader.ReadValue(file, "%lf", &s.maxErrorANL, kMaxErrorANLLabel, nullptr);
    reader.ReadValue(file, "%d", &s.maxStepsANL, kMaxStepsANLLabel, nullptr);
    reader.ReadValue(file, "%lf", &s.maxErrorVelocity, kMaxErrorVelocityLabel, nullptr);
    reader.ReadValue(file, "%d", &s.maxStepsVelocity, kMaxStepsVelocityLabel, nullptr);
    reader.ReadValue(file, "%lf", &s.minSubStep, kMinSubStepLabel, nullptr);
    reader.ReadValue(file, "%lf", &s.maxSubStep, kMaxSubStepLabel, nullptr);
    reader.ReadValue(file, "%lf", &s.minCropFlowDepth, kMinCropFlowDepthLabel, nullptr);
    reader.ReadValue(file, "%lf", &s.concentrationFactor, kConcentrationLabel, nullptr);
    reader.ReadValue(file, "%d", &s.readGrids, kReadGridsLabel, nullptr);
    s.storageStatistic = ReadStorageStatistic(file);
    if (s.storageStatistic.fileName.empty())
    {
        diag << "WARNING: " << module
             << ": no name and code of the surface storage statistic after the read control "
                "parameter for storage grids: the statistic "
                "Surface_Storage_in_SurfaceRouting_Module is not written"
             << DiagStream::kEndEntry;
    }
    CheckSurfaceRoutingSection(s, diag, moduleName);
    return s;
}

void CheckSurfaceRoutingSection(const SurfaceRoutingSection& s, DiagStream& diag,
                                const char* moduleName)
{
    const std::string module = moduleName != nullptr ? moduleName : "";
    for (int i = 0; i < kSurfaceRunoffStatisticCount; ++i)
    {
        CheckStatisticCode(diag, kStatisticLabels[i], module, s.statistics[i].code);
    }
    for (const auto& [stack, label] :
         {std::pair{&s.velocityStack, "Writegrid for surface-routing-velocity-stack, "},
          std::pair{&s.fluxesStack, "Writegrid for surface-routing-fluxes-stack, "}})
    {
        if (stack->code < 0)
        {
            Refuse(diag, label, module, std::to_string(stack->code),
                   "a write code is 0 (not written) or above");
        }
    }
    // A wake length (m) or velocity (m/s) error of more than 10 stops every iteration at once.
    CheckRange(diag, kMaxErrorANLLabel, module, s.maxErrorANL, 0.0, 10.0, " m");
    // 0 keeps the wake length at 50 stem diameters and the water-level term at 0.4.
    CheckSteps(diag, kMaxStepsANLLabel, module, s.maxStepsANL);
    CheckRange(diag, kMaxErrorVelocityLabel, module, s.maxErrorVelocity, 0.0, 10.0, " m/s");
    // 0 leaves the flow depth 0: methods 1 to 4 move no water.
    CheckSteps(diag, kMaxStepsVelocityLabel, module, s.maxStepsVelocity);
    // The sub-step limits: a value not above 0 or beyond the soil sub-step means the whole soil
    // sub-step, fitted later; only values that are no numbers are refused here.
    for (const auto& [value, label] :
         {std::pair{s.minSubStep, kMinSubStepLabel}, std::pair{s.maxSubStep, kMaxSubStepLabel}})
    {
        if (!std::isfinite(value))
        {
            Refuse(diag, label, module, NumberText(value) + " s", "no number of seconds");
        }
    }
    // Crops add friction from a depth of water that still lies on a field.
    CheckRange(diag, kMinCropFlowDepthLabel, module, s.minCropFlowDepth, 0.0, 10.0, " m");
    // Rills take the flow of a cell into a thousandth of its width at most; below 1 the flow
    // would spread wider than the cell.
    CheckRange(diag, kConcentrationLabel, module, s.concentrationFactor, 1.0, 1000.0, "");
    if (s.readGrids != 0 && s.readGrids != 1)
    {
        Refuse(diag, kReadGridsLabel, module, std::to_string(s.readGrids),
               "0 (start from 0) or 1 (read the storage grids)");
    }
    CheckStatisticCode(diag, "name of the surface storage statistic of ", module,
                       s.storageStatistic.code);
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

void FitSurfaceSubSteps(SurfaceRoutingSection& section, double soilSubStep, double stepSeconds,
                        DiagStream& diag, const char* moduleName)
{
    const std::string module = moduleName != nullptr ? moduleName : "";
    // Beyond the model's time step a sub-step limit is no mistyped fraction of it but a typo.
    for (const auto& [value, label] : {std::pair{section.minSubStep, kMinSubStepLabel},
                                       std::pair{section.maxSubStep, kMaxSubStepLabel}})
    {
        if (value > stepSeconds)
        {
            Refuse(
                diag, label, module, NumberText(value) + " s",
                "a routing sub-step is at most the time step of " + NumberText(stepSeconds) + " s");
        }
    }
    const char* const closing = ". Must be integer fraction of time step in seconds.";
    const double oldMax = section.maxSubStep;
    section.maxSubStep = surfacekernel::FitSubStep(soilSubStep, oldMax);
    if (section.maxSubStep != oldMax)
    {
        diag << "INFO: longest allowed subtimestep changed from " << oldMax << " to "
             << section.maxSubStep << closing << DiagStream::kEndEntry;
    }
    // A shortest sub-step not above 0 becomes the whole soil sub-step, with this WARNING.
    const double oldMin = section.minSubStep;
    section.minSubStep = surfacekernel::FitSubStep(soilSubStep, oldMin);
    if (section.minSubStep != oldMin)
    {
        diag << "WARNING: shortest allowed subtimestep changed from " << oldMin << " to "
             << section.minSubStep << closing << DiagStream::kEndEntry;
    }
    // Every soil sub-step runs up to T / shortest routing sub-steps over the grid.
    if (section.minSubStep < 1.0)
    {
        Refuse(diag, kMinSubStepLabel, module, NumberText(oldMin) + " s",
               "routing sub-steps shorter than 1 s (here " + NumberText(section.minSubStep) +
                   " s) would multiply the passes over the grid without bound");
    }
    if (section.minSubStep > section.maxSubStep)
    {
        Refuse(diag, kMinSubStepLabel, module, NumberText(oldMin) + " s",
               "it gives a shortest routing sub-step of " + NumberText(section.minSubStep) +
                   " s, longer than the longest of " + NumberText(section.maxSubStep) + " s (" +
                   kMaxSubStepLabel + module + " " + NumberText(oldMax) + " s, soil sub-step " +
                   NumberText(soilSubStep) + " s)");
    }
}
