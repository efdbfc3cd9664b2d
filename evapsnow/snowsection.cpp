#include "evapsnow/snowsection.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/sectionlines.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"

namespace snowmethod
{

bool EnergyBalance(int method)
{
    return method == 5 || method == 6 || method == 7 || method == 11;
}

bool Slides(int method)
{
    return method == 6 || method == 7 || method == 8 || method == 9 || method == 12 || method == 14;
}

bool Deposition(int method)
{
    return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 ||
           method == 14;
}

bool NeedsWind(int method)
{
    return method != 1 && method != 8 && method != 9 && method != 10;
}

}  // namespace snowmethod

namespace
{

// A line shorter than this, its line end included, holds no file name.
constexpr std::size_t kShortestNameLine = 3;

// low <= value <= high, or low < value <= high when the low bound is open.
bool Within(double value, double low, double high, bool lowOpen)
{
    return (lowOpen ? value > low : value >= low) && value <= high;
}

[[noreturn]] void FailBounds(DiagStream& diag, int code, const std::string& text, double value)
{
    Fatal(diag, code, text + NumberText(value));
}

void ReadExtraLines(SnowSection& s, modelobject& reader, SectionLines& in, std::FILE* file,
                    DiagStream& diag, const char* controlFileName)
{
    // The first extra line is a file name alone: a line of one character cannot hold one.
    std::string line;
    std::vector<std::string> tokens;
    if (!ReadRestOfLine(file, line) || line.size() + 1 < kShortestNameLine ||
        SplitString(line, " \t\r\v\f", tokens, false) == 0)
    {
        Fatal(
            diag, kSnowExtraLines,
            std::string("cannot read additional parameters for snow model methods 5 to 11 from ") +
                controlFileName);
    }
    s.snowTemperature.gridName = tokens.front();
    reader.ReadValue(file, "%d", &s.snowTemperature.writeCode,
                     "Writegrid of the snow pack temperature grid for ", nullptr);
    in.Statistic(s.snowTemperature.statisticFile, s.snowTemperature.statisticCode,
                 "Name of the snow pack temperature statistics for ");
    in.GridWithStatistic(s.surfaceTemperature, "Name of the snow surface temperature grid for ",
                         "Writegrid of the snow surface temperature grid for ",
                         "Name of the snow surface temperature statistics for ");
    in.GridWithStatistic(s.inputMass, "Name of the input mass grid for ",
                         "Writegrid of the input mass grid for ",
                         "Name of the input mass statistics for ");
    in.GridWithStatistic(s.mobileMass, "Name of the mobile mass grid for ",
                         "Writegrid of the mobile mass grid for ",
                         "Name of the mobile mass statistics for ");
    in.GridWithStatistic(s.deposition, "Name of the deposition grid for ",
                         "Writegrid of the deposition grid for ",
                         "Name of the deposition statistics for ");

    in.Value(s.maxDepositionSlope, "maximum slope for deposition for ");
    if (!Within(s.maxDepositionSlope, 0.0, 90.0, false))
    {
        FailBounds(diag, kMaxDepositionSlope,
                   "maxDepositionSlope not within parameter bounds of [0...90] Here: ",
                   s.maxDepositionSlope);
    }
    in.Value(s.maxDepositionFactor, "maximum deposition factor for ");
    if (!(s.maxDepositionFactor > 0.0))
    {
        FailBounds(diag, kMaxDepositionFactor,
                   "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                   s.maxDepositionFactor);
    }
    in.Value(s.minSlideSlope, "minimum slope for slides for ");
    if (!Within(s.minSlideSlope, 0.0, 90.0, false))
    {
        FailBounds(
            diag, kMinSlideSlope,
            "minSlideSlope not within parameter bounds of [0...90]. Here: ", s.minSlideSlope);
    }
    in.Value(s.slideMassFrac, "slide mass fraction for ");
    if (!Within(s.slideMassFrac, 0.0, 1.0, true))
    {
        FailBounds(
            diag, kSnowParameterBounds,
            "slideMassFrac not within parameter bounds of (0...1.0]. Here: ", s.slideMassFrac);
    }
    in.Value(s.LWINcorr, "incoming long wave radiation correction factor for ");
    if (!Within(s.LWINcorr, 0.0, 3.0, true))
    {
        FailBounds(diag, kSnowParameterBounds,
                   "incoming long wave radiation correction factor LWINcorr not within parameter "
                   "bounds of (0...3.0]. Here: ",
                   s.LWINcorr);
    }
    in.Value(s.LWOUTcorr, "outgoing long wave radiation correction factor for ");
    if (!Within(s.LWOUTcorr, 0.0, 3.0, true))
    {
        FailBounds(diag, kSnowParameterBounds,
                   "outgoing long wave radiation correction factor LWOUTcorr not within parameter "
                   "bounds of (0...3.0]. Here: ",
                   s.LWOUTcorr);
    }

    // Optional: a section written before the scaling existed ends here.
    tokens.clear();
    double scaling = 0.0;
    bool read = ReadRestOfLine(file, line) && SplitString(line, " \t\r\v\f", tokens, false) > 0;
    if (read)
    {
        char* end = nullptr;
        scaling = std::strtod(tokens.front().c_str(), &end);
        read = end != tokens.front().c_str() && *end == '\0' && std::isfinite(scaling);
    }
    if (read)
    {
        s.EnBalScaling = scaling;
    }
    else
    {
        diag << "WARNING: \n------------- warning: -------------\n"
             << "Could not read the optional parameter EnBalScaling (double),\n"
             << "for snow melt methods with energy baöance that will be used for scaling the "
                "energy balance (i.e. affect melt rates)\n"
             << "Setting default values of 1.0" << DiagStream::kEndEntry;
    }
}

}  // namespace

namespace
{

// Values without physical meaning: a negative melt factor freezes water in the sun, a negative
// transition zone swaps rain and snow, fractions and albedos beyond 0 to 1 create water.
void CheckSnowParameters(const SnowSection& s, DiagStream& diag, const std::string& moduleName)
{
    constexpr double kUnbounded = ValueRange::kUnbounded;
    CheckValueRanges(
        {
            {"transzone", s.transzone, 0.0, kUnbounded},
            {"T0R", s.T0R, -100.0, 100.0},
            {"T0", s.T0, -100.0, 100.0},
            {"CWH", s.CWH, 0.0, 1.0},
            {"CRFR", s.CRFR, 0.0, kUnbounded},
            {"C0", s.C0, 0.0, kUnbounded},
            {"C1", s.C1, 0.0, kUnbounded},
            {"C2", s.C2, 0.0, kUnbounded},
            {"RMFMIN", s.RMFMIN, 0.0, kUnbounded},
            {"RMFMAX", s.RMFMAX, s.RMFMIN, kUnbounded},
            {"ALBsnow_min", s.ALBsnow_min, 0.0, 1.0},
            {"ALBsnow_max", s.ALBsnow_max, s.ALBsnow_min, 1.0},
        },
        diag, kControlFileError, moduleName);
}

}  // namespace

SnowSection ReadSnowSection(modelobject& reader, std::FILE* controlFile, DiagStream& diag,
                            const std::string& moduleName, const char* controlFileName)
{
    SnowSection s;
    SectionLines in(reader, controlFile);
    reader.ReadValue(controlFile, "%d", &s.method, "method for ", nullptr);
    // Any other number would run without ever melting.
    if (s.method < snowmethod::kFirst || s.method > snowmethod::kLast)
    {
        Fatal(
            diag, kControlFileError,
            "error in control file, [" + moduleName + "]: method for " + moduleName +
                " must be one of the snow melt methods 1 to 14, read: " + std::to_string(s.method));
    }
    in.Value(s.transzone, "transzone for ");
    in.Value(s.T0R, "T0R for ");
    in.Value(s.T0, "T0 for ");
    in.Value(s.CWH, "CWH for ");
    in.Value(s.CRFR, "CRFR for ");
    in.Value(s.C0, "C0 for ");
    in.Value(s.C1, "C1 for ");
    in.Value(s.C2, "C2 for ");
    in.Value(s.z0, "z0 for ");
    in.Value(s.RMFMIN, "RMFMIN for ");
    in.Value(s.RMFMAX, "RMFMAX for ");
    in.Value(s.ALBsnow_min, "ALBsnow_min for ");
    in.Value(s.ALBsnow_max, "ALBsnow_max for ");
    CheckSnowParameters(s, diag, moduleName);
    if (s.z0 != 0.0)
    {
        diag << "WARNING: [" << moduleName << "]: z0 " << NumberText(s.z0)
             << " is read, but no snow melt method uses it" << DiagStream::kEndEntry;
    }
    in.GridWithStatistic(s.rain, "Name of the rain-grid for ", "Writegrid of rain-grid for ",
                         "Name of the rain statistics for ");
    in.GridWithStatistic(s.snow, "Name of the snow grid for ", "Writegrid of the snow grid for ",
                         "Name of the snow statistics for ");
    in.GridWithStatistic(s.snowDays, "Name of the snowdays grid for ",
                         "Writegrid of the snowdays grid for ",
                         "Name of the snowdays statistics for ");
    in.GridWithStatistic(s.snowAge, "Name of the snow age grid for ",
                         "Writegrid of the snow age grid for ",
                         "Name of the snow age statistics for ");
    in.Statistic(s.albedoStatisticFile, s.albedoStatisticCode,
                 "name of the albedo statistics for ");
    in.GridWithStatistic(s.outflow, "Name of the snow outflow grid for ",
                         "Writegrid of the snow outflow grid for ",
                         "Name of the snow outflow statistics for ");
    in.GridWithStatistic(s.meltOutflow, "Name of the snow melt only outflow grid for ",
                         "Writegrid of the snow melt only outflow grid for ",
                         "Name of the snow melt only outflow statistics for ");
    in.Grid(s.solid, "Name of the snow storage grids for ",
            "Writegrid of the snow storage grids for ");
    in.Grid(s.liquid, "Name of the liquid storage grids for ",
            "Writegrid of the liquid storage grids for ");
    in.Statistic(s.totalStatisticFile, s.totalStatisticCode,
                 "Name of the total snow storage statistics for ");
    in.Grid(s.total, "name of the total snow storage grid for ",
            "Writegrid of the total snow storage grid for ");
    reader.ReadValue(controlFile, "%d", &s.readStorageGrids, "readgrid forr storage grids for ",
                     nullptr);
    if (s.method > snowmethod::kLastWithoutExtraLines)
    {
        ReadExtraLines(s, reader, in, controlFile, diag, controlFileName);
    }
    return s;
}
