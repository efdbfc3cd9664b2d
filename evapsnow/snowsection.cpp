/*
 * Turns the snow model's part of the control file into a SnowSection and answers which process
 * groups a method number belongs to. ReadSnowSection drives the work: it takes the method first,
 * then the parameters, the output grids and statistics and the start flag, and hands over to
 * ReadExtraLines for methods above 4. Every read advances the same open file, so the order of the
 * calls is the file format itself. Parameters are checked in blocks once they are read. Fields
 * whose lines are not read keep the defaults set in SnowSection.
 */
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

// The groups overlap: method 6 has the energy balance and slides, and method 7 is the only one in
// all four groups. Each method from 5 to 14 belongs to at least one of EnergyBalance, Slides and
// Deposition and methods 1 to 4 to none, in step with kLastWithoutExtraLines.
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

// Unlike the other three this lists the exceptions, so a number added later needs wind unless it
// is named here. It is also true for numbers outside 1 to 14, such as the initial 0 of
// SnowSection::method; ask only after the method has been checked.
bool NeedsWind(int method)
{
    return method != 1 && method != 8 && method != 9 && method != 10;
}

}  // namespace snowmethod

namespace
{

// A line shorter than this, its line end included, holds no file name.
constexpr std::size_t kShortestNameLine = 3;

// Reads on from where ReadSnowSection stopped, so it must come directly after the readgrid value.
// The lines are the same for methods 5 to 14: a method without slides or deposition still has to
// supply those grids and limits, because leaving one out would shift each later value.
void ReadExtraLines(SnowSection& s, modelobject& reader, SectionLines& in, std::FILE* file,
                    DiagStream& diag, const char* controlFileName)
{
    // The first extra line is a file name alone: a line of one character cannot hold one.
    std::string line;
    std::vector<std::string> tokens;
    // The tests run left to right: the length counts only if a line was read, and the line is
    // split only if it is long enough. With the line end counted as one, "a" gives 2 and is
    // refused, while "ab" gives 3 and passes. The code below takes tokens.front(), so it relies on
    // Fatal not returning.
    if (!ReadRestOfLine(file, line) || line.size() + 1 < kShortestNameLine ||
        SplitString(line, " \t\r\v\f", tokens, false) == 0)
    {
        Fatal(
            diag, kSnowExtraLines,
            std::string("cannot read additional parameters for snow model methods 5 to 14 from ") +
                controlFileName);
    }
    s.snowTemperature.gridName = tokens.front();
    reader.ReadValue(file, "%d", &s.snowTemperature.writeCode,
                     "Writegrid of the snow pack temperature grid for ", nullptr);
    // The code read is replaced by the one TakeWriteCode hands back; later users see only that
    // one.
    s.snowTemperature.writeCode =
        TakeWriteCode(diag, in.Place(), "Writegrid of the snow pack temperature grid",
                      s.snowTemperature.writeCode);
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
    // Slopes are angles of a surface; a factor of 0 or below deposits nothing or removes snow; a
    // slide moves a share of the pack; the long-wave corrections scale a flux by a few times at
    // most. Each keeps its own code.
    CheckRange(diag, in.Place(), "maximum slope for deposition", s.maxDepositionSlope,
               ValueRange{0.0, 90.0, "degrees"}, kMaxDepositionSlope);
    in.Value(s.maxDepositionFactor, "maximum deposition factor for ");
    CheckRange(diag, in.Place(), "maximum deposition factor", s.maxDepositionFactor, kPositiveRange,
               kMaxDepositionFactor);
    in.Value(s.minSlideSlope, "minimum slope for slides for ");
    CheckRange(diag, in.Place(), "minimum slope for slides", s.minSlideSlope,
               ValueRange{0.0, 90.0, "degrees"}, kMinSlideSlope);
    // These three are read together before their common check and share one error code, unlike the
    // three limits above.
    in.Value(s.slideMassFrac, "slide mass fraction for ");
    in.Value(s.LWINcorr, "incoming long wave radiation correction factor for ");
    in.Value(s.LWOUTcorr, "outgoing long wave radiation correction factor for ");
    CheckRanges(diag, in.Place(),
                {{"slide mass fraction", s.slideMassFrac, ValueRange{0.0, 1.0, "", true}},
                 {"incoming long wave radiation correction factor", s.LWINcorr,
                  ValueRange{0.0, 3.0, "", true}},
                 {"outgoing long wave radiation correction factor", s.LWOUTcorr,
                  ValueRange{0.0, 3.0, "", true}}},
                kSnowParameterBounds);

    // Optional: a section written before the scaling existed ends here.
    tokens.clear();
    double scaling = 0.0;
    // An end of file and a line without any token are treated alike: read becomes false and the
    // default stays. The conversion below needs the token, hence the test on read before
    // tokens.front().
    bool read = ReadRestOfLine(file, line) && SplitString(line, " \t\r\v\f", tokens, false) > 0;
    if (read)
    {
        char* end = nullptr;
        scaling = std::strtod(tokens.front().c_str(), &end);
        // The whole token must be a number. For "0.5x" strtod stops at the x, so *end is not the
        // terminator; for "abc" end stays at the start; "inf", "nan" and overflowing numbers do
        // parse but fail isfinite. Each of these leads to the default instead of a half-read
        // value.
        read = end != tokens.front().c_str() && *end == '\0' && std::isfinite(scaling);
    }
    if (read)
    {
        // A scaling of 0 or below turns the energy balance off or around; ten times the balance
        // melts no snow pack seen. Methods without the energy balance do not read it.
        constexpr ValueRange kScaling{0.0, 10.0, "", true};
        // The same range serves both branches. Methods 5, 6, 7 and 11 get the check under
        // kSnowParameterBounds, the others only a warning, and the value is stored either way.
        if (snowmethod::EnergyBalance(s.method))
        {
            CheckRange(diag, in.Place(), "EnBalScaling", scaling, kScaling, kSnowParameterBounds);
        }
        else
        {
            WarnOutsideRange(diag, in.Place(), "EnBalScaling", scaling, kScaling,
                             "method " + std::to_string(s.method) + " does not read it");
        }
        s.EnBalScaling = scaling;
    }
    else
    {
        // Reached for each method above 4 whose scaling is absent or unreadable, also those
        // without the energy balance. EnBalScaling is not assigned here and keeps the 1.0 of its
        // initializer.
        diag << "WARNING: Could not read the optional parameter EnBalScaling (double),\n"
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
void CheckSnowParameters(const SnowSection& s, DiagStream& diag, const std::string& place)
{
    // Needs the complete parameter block, since the lower bound of ALBsnow_max is the ALBsnow_min
    // just read: with a minimum of 0.4 the maximum is checked against 0.4 to 1.
    CheckRanges(diag, place,
                {
                    {"transzone", s.transzone, ValueRange{0.0, 100.0, "K"}},
                    {"T0R", s.T0R, kAirTemperatureRange},
                    {"T0", s.T0, kAirTemperatureRange},
                    {"CWH", s.CWH, kFractionRange},
                    {"CRFR", s.CRFR, kNonNegativeRange},
                    // Several times the largest degree-day factors measured on snow.
                    {"C0", s.C0, ValueRange{0.0, 100.0, "mm per °C and day"}},
                    {"C1", s.C1, ValueRange{0.0, 100.0, "mm per °C and day"}},
                    {"C2", s.C2, kNonNegativeRange},
                    {"z0", s.z0, kNonNegativeRange},
                    {"RMFMIN", s.RMFMIN, kNonNegativeRange},
                    {"RMFMAX", s.RMFMAX, kNonNegativeRange},
                    {"ALBsnow_min", s.ALBsnow_min, kFractionRange},
                    {"ALBsnow_max", s.ALBsnow_max, ValueRange{s.ALBsnow_min, 1.0}},
                });
    // Methods 3 and 4 melt and refreeze by the seasonal radiation melt factor.
    if (s.method == 3 || s.method == 4)
    {
        WarnSeasonsTurned(diag, place, "RMFMIN", s.RMFMIN, "RMFMAX", s.RMFMAX);
    }
}

}  // namespace

// The reads below follow the file line by line. Moving, adding or dropping one makes all later
// reads take their values from the wrong lines, so a new entry belongs at the end, after
// EnBalScaling, and has to be optional if existing control files are to stay readable.
SnowSection ReadSnowSection(modelobject& reader, std::FILE* controlFile, DiagStream& diag,
                            const std::string& moduleName, const char* controlFileName)
{
    SnowSection s;
    // Works on the same reader and file as the direct ReadValue calls, so both ways of reading can
    // be mixed as long as the calls stay in file order.
    SectionLines in(reader, controlFile, diag, moduleName);
    reader.ReadValue(controlFile, "%d", &s.method, "method for ", nullptr);
    // Any other number would run without ever melting.
    CheckRange(diag, in.Place(), "method", s.method,
               ValueRange{snowmethod::kFirst, snowmethod::kLast});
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
    // Called only after all thirteen parameters are in, because some checks compare two of them.
    CheckSnowParameters(s, diag, in.Place());
    // z0 has to be read to keep the position in the file, although its value has no effect; 0 is
    // the value that raises no warning.
    if (s.z0 != 0.0)
    {
        WarnValue(diag, in.Place(), "z0", s.z0, "no snow melt method reads it");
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
    // The albedo has a statistic but no grid lines here, and the storage grids below have no
    // statistic. The total storage has both, but its statistic comes before its grid, so
    // GridWithStatistic does not fit.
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
    // Only 1 reads the stored snow; every other value starts without snow.
    if (s.readStorageGrids != 0 && s.readStorageGrids != 1)
    {
        WarnValue(diag, in.Place(), "readgrid for storage grids", s.readStorageGrids,
                  "only 1 reads the storage grids: the snow cover starts empty");
    }
    // For methods 1 to 4 the extra lines are left unread even if present, and their fields keep
    // the defaults, such as 30 degrees for minSlideSlope.
    if (s.method > snowmethod::kLastWithoutExtraLines)
    {
        ReadExtraLines(s, reader, in, controlFile, diag, controlFileName);
    }
    return s;
}
