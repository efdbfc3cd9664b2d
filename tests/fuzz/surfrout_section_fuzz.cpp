// libFuzzer target of the "[SurfaceRoutingModel]" reader: any section text must give settings
// within their ranges, or end in a fatal code after saying why, never in a read outside a buffer,
// a leak or undefined behaviour.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "lateral/surfroutsection.h"
#include "tests/fuzz/fuzzsupport.h"

namespace
{

void ReadSection(tarnufuzz::QuietDiagnostics& quiet, const std::string& path)
{
    tarnufuzz::SectionReader reader(&quiet.diag, path.c_str(), "SurfaceRoutingModel");
    tarnufuzz::Require(reader.File() != nullptr);
    if (!reader.FindSection("[SurfaceRoutingModel]", false))
    {
        return;
    }
    int flag = 0;
    double minutes = 0.0;
    reader.ReadValue(reader.File(), "%d", &flag, "flow control parameter for ", nullptr);
    reader.ReadValue(reader.File(), "%lf", &minutes, "time interval for ", nullptr);
    SurfaceRoutingSection s =
        ReadSurfaceRoutingSection(reader, reader.File(), quiet.diag, "SurfaceRoutingModel");
    tarnufuzz::Require(s.method >= 1 && s.method <= 6);
    tarnufuzz::Require(s.maxStepsANL >= 0 && s.maxStepsANL <= 1000);
    tarnufuzz::Require(s.maxStepsVelocity >= 0 && s.maxStepsVelocity <= 1000);
    // Below 1 the factor acts as 1 (with a WARNING); above 1000 it is refused.
    tarnufuzz::Require(std::isfinite(s.concentrationFactor) && s.concentrationFactor <= 1000.0);
    // The base refuses time steps not above 0; one day in two sub-steps stands for any other.
    const double step =
        std::isfinite(minutes) && minutes > 0.0 && minutes <= 1440.0 ? minutes : 1440.0;
    const double soilSubStep = step / 2.0 * 60.0;
    FitSurfaceSubSteps(s, soilSubStep, step * 60.0, quiet.diag, "SurfaceRoutingModel");
    // Fitted to whole fractions of the soil sub-step; a shortest below 1 s or above the longest
    // runs with a WARNING (it is only the floor under the stable length).
    tarnufuzz::Require(s.minSubStep > 0.0 && s.minSubStep <= soilSubStep && s.maxSubStep > 0.0 &&
                       s.maxSubStep <= soilSubStep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = tarnufuzz::ProcessFile("surfrout") + ".ctl";
    if (!tarnufuzz::WriteInput(path, data, size))
    {
        return 0;
    }
    {
        tarnufuzz::QuietDiagnostics quiet;
        try
        {
            ReadSection(quiet, path);
        }
        catch (int code)
        {
            tarnufuzz::RequireFatal(code, {kControlFileError, kParameterBlock}, quiet);
        }
    }
    std::remove(path.c_str());
    return 0;
}
