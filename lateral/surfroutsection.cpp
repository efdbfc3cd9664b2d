#include "lateral/surfroutsection.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"

namespace
{

constexpr const char* kStatisticLabels[kSurfaceRunoffStatisticCount] = {
    "name of the statistics for direct runoff from surface routing (QDSR) ",
    "name of the statistics for interflow from surface routing (QISR) ",
    "name of the statistics for baseflow from surface routing (QBSR) ",
    "name of the statistics for total runoff from surface routing (QGSR) ",
};

// Keys as the messages name them: the labels without their trailing "in".
constexpr const char* kStatisticKeys[kSurfaceRunoffStatisticCount] = {
    "code of the statistics for direct runoff from surface routing (QDSR)",
    "code of the statistics for interflow from surface routing (QISR)",
    "code of the statistics for baseflow from surface routing (QBSR)",
    "code of the statistics for total runoff from surface routing (QGSR)",
};
constexpr const char* kMinSubStepKey = "minimum sub time step";
constexpr const char* kMaxSubStepKey = "maximum sub time step";
constexpr const char* kConcentrationKey = "concentration factor";
constexpr const char* kReadGridsKey = "read control parameter for storage grids";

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
SurfaceOutputName ReadStorageStatistic(std::FILE* file, DiagStream& diag, const std::string& place)
{
    char name[modelobject::kTextBufferSize] = {};
    int code = 0;
    // A section header is the next section, not a statistic's name: the line is missing.
    if (std::fscanf(file, "%1199s%d", name, &code) != 2 || name[0] == '[')
    {
        return {};
    }
    // The code's scan stops at "." or "e": 2.5 would be taken as 2 and 1e300 as 1.
    const int next = std::fgetc(file);
    if (next == '.' || next == 'e' || next == 'E')
    {
        std::string token = std::to_string(code);
        for (int c = next; c != EOF && std::isspace(c) == 0; c = std::fgetc(file))
        {
            token += static_cast<char>(c);
        }
        char* end = nullptr;
        const double number = std::strtod(token.c_str(), &end);
        if (*end != '\0' || number != code)
        {
            RefuseValue(diag, place, "code of the surface storage statistic", number,
                        "a whole number");
        }
    }
    else if (next != EOF)
    {
        std::ungetc(next, file);
        // A letter glued to the code ("20O1") ends it there, as with every reader: said.
        const char after[2] = {static_cast<char>(next), '\0'};
        if (TextGluedToNumber(after) == GluedToNumber::Letter)
        {
            std::string rest;
            for (int c = std::fgetc(file); c != EOF && std::isspace(c) == 0; c = std::fgetc(file))
            {
                rest += static_cast<char>(c);
            }
            diag << "WARNING: " << place << ": code of the surface storage statistic \"" << code
                 << rest << "\": a letter follows the number without a blank; the run "
                 << "takes " << code << " and the rest of the line for a comment"
                 << DiagStream::kEndEntry;
        }
    }
    return {name, code};
}

// The most iterations a cell's velocity or wake length may take per direction and sub-step, as
// many as the implicit method's own iteration allows: the averaging iterations settle far sooner,
// and a mistyped count would never end a sub-step.
constexpr double kMaxIterationSteps = 1000.0;
constexpr ValueRange kIterationSteps{0.0, kMaxIterationSteps};
// A wake length (m) or velocity (m/s) error of more than 10 stops every iteration at once.
constexpr ValueRange kIterationErrorM{0.0, 10.0, "m"};
constexpr ValueRange kIterationErrorMPerS{0.0, 10.0, "m/s"};
// Crops add friction from a depth of water that still lies on a field.
constexpr ValueRange kCropFlowDepth{0.0, 10.0, "m"};
// Rills take the flow of a cell into a thousandth of its width at most.
constexpr ValueRange kConcentration{1.0, 1000.0};

}  // namespace

SurfaceRoutingSection ReadSurfaceRoutingSection(modelobject& reader, std::FILE* file,
                                                DiagStream& diag, const char* moduleName)
{
    const std::string module = moduleName != nullptr ? moduleName : "";
    SurfaceRoutingSection s;
    reader.ReadValue(file, "%d", &s.method, "method for flowpath-calculation ", nullptr);
    // Any other number would choose no flow path: no water would move.
    CheckRange(diag, SectionPlace(module), "method for flowpath-calculation", s.method,
               ValueRange{1.0, 6.0}, kParameterBlock);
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
    s.storageStatistic = ReadStorageStatistic(file, diag, SectionPlace(module));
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
    const std::string place = SectionPlace(moduleName != nullptr ? moduleName : "");
    for (int i = 0; i < kSurfaceRunoffStatisticCount; ++i)
    {
        CheckStatisticCode(diag, place, kStatisticKeys[i], s.statistics[i].code);
    }
    CheckRanges(
        diag, place,
        {{"write code of the surface-routing-velocity-stack",
          static_cast<double>(s.velocityStack.code), kNonNegativeRange},
         {"write code of the surface-routing-fluxes-stack", static_cast<double>(s.fluxesStack.code),
          kNonNegativeRange},
         {"maximum iteration error for A_NL", s.maxErrorANL, kIterationErrorM},
         // 0 keeps the wake length at 50 stem diameters and the water-level term at 0.4.
         {"maximum iteration steps for A_NL", static_cast<double>(s.maxStepsANL), kIterationSteps},
         {"maximum iteration error for velocity", s.maxErrorVelocity, kIterationErrorMPerS},
         // 0 leaves the flow depth 0: methods 1 to 4 move no water.
         {"maximum iteration steps for velocity", static_cast<double>(s.maxStepsVelocity),
          kIterationSteps},
         // Any finite limit has a meaning: not above 0 or beyond the soil sub-step it becomes the
         // soil sub-step (fitted later).
         {kMinSubStepKey, s.minSubStep, ValueRange{-ValueRange::kNone, ValueRange::kNone, "s"}},
         {kMaxSubStepKey, s.maxSubStep, ValueRange{-ValueRange::kNone, ValueRange::kNone, "s"}},
         {"minimum flow depth for crop roughness", s.minCropFlowDepth, kCropFlowDepth},
         // Below 1 the factor concentrates nothing, as 1 (a WARNING below); the top is a typo.
         {kConcentrationKey, s.concentrationFactor,
          ValueRange{-ValueRange::kNone, kConcentration.high}}});
    // Methods 5 and 6 do not read the factor (the routing names a value other than 0).
    if (s.method < 5)
    {
        WarnOutsideRange(diag, place, kConcentrationKey, s.concentrationFactor, kConcentration,
                         "it acts as 1: the flow is not concentrated into rills");
    }
    // Only 1 reads the storage grids; any other value starts from 0, as the base reads it.
    if (s.readGrids != 0 && s.readGrids != 1)
    {
        WarnValue(diag, place, kReadGridsKey, s.readGrids,
                  "it acts as 0: the surface storage starts from 0 (1 reads the storage grids)");
    }
    CheckStatisticCode(diag, place, "code of the surface storage statistic",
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
    const std::string place = SectionPlace(moduleName != nullptr ? moduleName : "");
    // A longest sub-step beyond the soil sub-step becomes the soil sub-step (the INFO below);
    // beyond the whole time step it is surprising enough to say so.
    if (section.maxSubStep > stepSeconds)
    {
        WarnValue(diag, place, kMaxSubStepKey, section.maxSubStep,
                  "longer than the time step of " + ValueText(stepSeconds) +
                      " s: it becomes the soil sub-step of " + ValueText(soilSubStep) + " s");
    }
    const char* const closing = ". Must be integer fraction of time step in seconds.";
    const double oldMax = section.maxSubStep;
    section.maxSubStep = surfacekernel::FitSubStep(soilSubStep, oldMax);
    // Not above 0, or too short to split the soil sub-step into at most 2^31 parts: the longest
    // sub-step is taken as the whole soil sub-step, which no one would have typed.
    if (section.maxSubStep > oldMax)
    {
        WarnValue(diag, place, kMaxSubStepKey, oldMax,
                  "not a length that splits the soil sub-step of " + ValueText(soilSubStep) +
                      " s: it becomes the soil sub-step");
    }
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
    // The shortest sub-step is only the floor under the stable length: the number of passes is
    // bounded by T / shortest (the fitting keeps it within 32 bits), and the flow decides how
    // many run. Below a second it is surprising.
    if (section.minSubStep < 1.0)
    {
        WarnValue(diag, place, kMinSubStepKey, oldMin,
                  "routing sub-steps of " + ValueText(section.minSubStep) +
                      " s are allowed: where the flow is fast a soil sub-step of " +
                      ValueText(soilSubStep) + " s may take up to " +
                      ValueText(std::floor(soilSubStep / section.minSubStep) + 1.0) + " passes");
    }
    // The sub-step agreed in a routing step is raised to the shortest first and only then capped
    // by the longest, so a shortest above the longest (given so, or a shortest of 0, the soil
    // sub-step, above a given longest) still runs: whole sub-steps of one length or the other.
    // The longest then serves the slow flow, and a short one costs passes.
    if (section.minSubStep > section.maxSubStep)
    {
        WarnValue(diag, place, kMinSubStepKey, oldMin,
                  "the shortest routing sub-step of " + ValueText(section.minSubStep) +
                      " s is longer than the longest of " + ValueText(section.maxSubStep) +
                      " s: a routing sub-step takes the shortest where the flow needs a shorter "
                      "one, else the longest (" +
                      ValueText(std::round(soilSubStep / section.maxSubStep)) +
                      " passes in a soil sub-step of " + ValueText(soilSubStep) + " s)");
    }
}
