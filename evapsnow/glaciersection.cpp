#include "evapsnow/glaciersection.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "evapsnow/sectionlines.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace glaciermethod
{

bool Known(int method)
{
    return method == 1 || method == 2 || Dynamic(method);
}

bool Dynamic(int method)
{
    return method == 11 || method == 12 || method == 13;
}

bool WithRadiation(int method)
{
    return method == 2 || method == 12 || method == 13;
}

}  // namespace glaciermethod

namespace
{

constexpr const char* kFatalBanner = "\n------------- Fatal Error: -------------\n";
constexpr std::string_view kPlace = "control file, [ice_firn]";
constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The values of one line of several values, each an int ('i') or a double ('d') as kinds says,
// taken from the start of the next line that is not blank (the line is used up). Returns how many
// of them were read before the first that was missing or not a number of its kind.
int ReadLineOfValues(std::FILE* file, std::string_view kinds, int* ints, double* doubles)
{
    std::string line;
    std::vector<std::string> tokens;
    while (tokens.empty() && ReadRestOfLine(file, line))
    {
        SplitString(line, " \t\r\v\f", tokens, false);
    }
    int read = 0;
    int intCount = 0;
    int doubleCount = 0;
    for (std::size_t k = 0; k < kinds.size() && k < tokens.size(); ++k)
    {
        const std::string& token = tokens[k];
        const char* end = token.data() + token.size();
        if (kinds[k] == 'i')
        {
            int value = 0;
            const auto [stop, error] = std::from_chars(token.data(), end, value);
            if (error != std::errc() || stop != end)
            {
                break;
            }
            ints[intCount++] = value;
        }
        else
        {
            char* stop = nullptr;
            const double value = std::strtod(token.c_str(), &stop);
            if (stop != end || !std::isfinite(value))
            {
                break;
            }
            doubles[doubleCount++] = value;
        }
        ++read;
    }
    return read;
}

[[noreturn]] void FailValue(DiagStream& diag, const std::string& what)
{
    Fatal(diag, kGlacierSetup, "error in control file, [ice_firn]: " + what);
}

void ReadDynamicLines(IceFirnSection& s, SectionLines& in, std::FILE* file, DiagStream& diag)
{
    in.Statistic(s.snowOnIceStatisticFile, s.snowOnIceStatisticCode,
                 "name of the qSnowOnGlac-statistic-file for ");
    in.Value(s.glacierReadGrids, "read grid parameter for glacier model ");

    int ints[4] = {};
    double doubles[4] = {};
    if (ReadLineOfValues(file, "idd", ints, doubles) < 3)
    {
        Fatal(diag, kGlacierSetup,
              std::string(kFatalBanner) +
                  "Could not read the three parameters firn_levels (int),\n"
                  "firn_base (double), and deltafirnper100m (double)  \n"
                  "for dynamic glacier modelling ");
    }
    s.firn_levels = ints[0];
    s.firn_base = doubles[0];
    s.deltafirnper100m = doubles[1];

    if (ReadLineOfValues(file, "ii", ints, doubles) < 2)
    {
        Fatal(diag, kGlacierSetup,
              std::string(kFatalBanner) +
                  "Could not read the two parameters GMBEvalDay (int 1...31)\n"
                  "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
    }
    s.GMBEvalDay = ints[0];
    s.GMBEvalMonth = ints[1];

    if (ReadLineOfValues(file, "ddii", ints, doubles) < 4)
    {
        Fatal(diag, kGlacierSetup,
              std::string(kFatalBanner) +
                  "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                  "extraWeightFactorBand0\n"
                  "for Volume-Area-Relation in dynamic glacier modelling ");
    }
    s.VAscaling = doubles[0];
    s.VAexponent = doubles[1];
    s.numElevBands = ints[0];
    s.extraWeightFactorBand0 = ints[1];

    in.Grid(s.firnStack, "name of the firn stack for ", "write code for the firn stack in ");
    in.Statistic(s.firnStack.statisticFile, s.firnStack.statisticCode,
                 "name of the firn-statistic-file for ");
    in.Grid(s.massBalance, "name of the glacier mass balance grid for ",
            "write code for glacier mass balance grid in ");
    in.Grid(s.oldMassBalance, "name of the glacier mass balance grid (old reference) for ",
            "write code for glacier mass balance grid (old reference) in ");
    in.Statistic(s.massBalanceStatisticFile, s.massBalanceStatisticCode,
                 "name of the glacier mass balance statistics file (1) for ");
    in.Statistic(s.glacierMassBalanceStatisticFile, s.glacierMassBalanceStatisticCode,
                 "name of the glacier mass balance statistics file (2) for ");
    in.Value(s.debrisScaling,
             "global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
    in.Statistic(s.snowWithoutGlaciersStatisticFile, s.snowWithoutGlaciersStatisticCode,
                 "name of the sow statistics for snow on glacier for ");
    in.Grid(s.glacierSolid,
            "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) "
            "for ",
            "write code for snow storage grid (solid fraction of WE, glacierized fraction of "
            "cell) in ");
    in.Grid(s.glacierLiquid,
            "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) "
            "for ",
            "write code for snow storage grid (liquid fraction of WE, glacierized fraction of "
            "cell) in ");
    in.Grid(s.glacierTotal,
            "name of the snow storage grid (total on glacierized fraction of cell) for ",
            "write code for snow storage grid (total on glacierized fraction of cell) in ");
    in.Grid(
        s.glacierSnowMelt,
        "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) "
        "for ",
        "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
    in.Grid(s.glacierSurfaceTemperature,
            "name of the snow surface temperature grid (incl. rain, total on glacierized fraction "
            "of cell) for ",
            "write code for snow surface temperature  (incl. rain, total on glacierized fraction "
            "of cell) in ");
    in.Grid(s.glacierSnowTemperature,
            "name of the snow temperature grid (incl. rain, total on glacierized fraction of "
            "cell) for ",
            "write code for snow temperature grid (incl. rain, total on glacierized fraction of "
            "cell) in ");
    in.Grid(s.glacierSnowEvaporation,
            "name of the snow evaporation grid (incl. rain, total on glacierized fraction of "
            "cell) for ",
            "write code for snow evaporation grid (incl. rain, total on glacierized fraction of "
            "cell) in ");

    // Optional: sections written before new glaciers could form end here.
    const int read = ReadLineOfValues(file, "dd", ints, doubles);
    if (read >= 1)
    {
        s.maxSnowPackToCreateGlacier = doubles[0];
    }
    if (read >= 2)
    {
        s.relSizeNewGlacier = doubles[1];
    }
    if (read < 2)
    {
        diag << "WARNING: Could not read the two optional parameters maxSnowPackToCreateGlacier "
                "(double),\n"
             << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used "
                "for creating new glaciers\n"
             << "For cells with no existing glacier, the amount > 1000 will be used to create a "
                "glacier that encompasses 25% of the cell"
             << DiagStream::kEndEntry;
    }
}

// Melt factors below 0 freeze water in the sun; recession constants count time steps (0 would
// divide by it, a negative one lets the outflow grow without end); reservoirs hold water.
void CheckMeltAndReservoirValues(const IceFirnSection& s, DiagStream& diag)
{
    // mm/(deg C day): several times the largest factors measured on glaciers.
    constexpr ValueRange kMeltFactor{0.0, 100.0, "mm per °C and day"};
    // A reservoir of a million steps releases nothing within any run; a start outflow beyond
    // the heaviest rain of a step is a typo.
    constexpr ValueRange kRecession{0.0, 1.0e6, "time steps", true};
    constexpr ValueRange kStorage{0.0, 2000.0, "mm per step"};
    CheckRanges(diag, kPlace,
                {
                    {"DDFice", s.DDFice, kMeltFactor},
                    {"DDFfirn", s.DDFfirn, kMeltFactor},
                    {"DDFsnow", s.DDFsnow, kMeltFactor},
                    {"MF", s.MF, kMeltFactor},
                },
                kGlacierSetup);
    // The radiation term melts (t - T0) A R in a step whose radiation is R Wh/m², A in mm per °C
    // and Wh/m². One Wh/m² melts 3600 J / 334 kJ/kg = 0.0108 mm of ice: a larger A melts more
    // than all of the radiation at 1 °C above T0 (measured factors lie near 0.0005). An albedo
    // here would melt metres of ice an hour.
    constexpr double kRadiationMax = 0.0108;
    constexpr std::string_view kRadiationUnit = "mm per °C and Wh/m²";
    constexpr std::string_view kRadiationHint =
        "a radiation factor, melt per °C above T0 and per Wh/m² of radiation in the step, no "
        "albedo";
    for (const auto& [key, value] :
         {std::pair{"Aice_min", s.Aice_min}, std::pair{"Aice_max", s.Aice_max},
          std::pair{"Asnow_min", s.Asnow_min}, std::pair{"Asnow_max", s.Asnow_max}})
    {
        CheckRange(diag, kPlace, key, value, ValueRange{0.0, kRadiationMax, kRadiationUnit},
                   kRadiationHint, kGlacierSetup);
    }
    CheckRanges(diag, kPlace,
                {
                    {"kice_els", s.kice_els, kRecession},
                    {"kfirn_els", s.kfirn_els, kRecession},
                    {"ksnow_els", s.ksnow_els, kRecession},
                    {"Qice_els", s.Qice_els, kStorage},
                    {"Qfirn_els", s.Qfirn_els, kStorage},
                    {"Qsnow_els", s.Qsnow_els, kStorage},
                },
                kGlacierSetup);
    // Methods 1 and 11 melt by degree-day factors alone, the others by MF and radiation; method
    // 13 melts its snow by the snow model's method.
    const bool radiation = glaciermethod::WithRadiation(s.glacierMethod);
    for (const auto& [key, value, used] :
         {std::tuple{"DDFice", s.DDFice, !radiation}, std::tuple{"DDFfirn", s.DDFfirn, !radiation},
          std::tuple{"DDFsnow", s.DDFsnow, !radiation}, std::tuple{"MF", s.MF, radiation},
          std::tuple{"Aice_min", s.Aice_min, radiation},
          std::tuple{"Aice_max", s.Aice_max, radiation},
          std::tuple{"Asnow_min", s.Asnow_min, radiation},
          std::tuple{"Asnow_max", s.Asnow_max, radiation}})
    {
        if (!used && value != 0.0)
        {
            WarnValue(diag, kPlace, key, value,
                      "glacier method " + std::to_string(s.glacierMethod) + " does not read it");
        }
    }
    if (radiation)
    {
        WarnSeasonsTurned(diag, kPlace, "Aice_min", s.Aice_min, "Aice_max", s.Aice_max);
        WarnSeasonsTurned(diag, kPlace, "Asnow_min", s.Asnow_min, "Asnow_max", s.Asnow_max);
    }
}

// Values the dynamic glaciers cannot work with: they would index layers or bands that do not
// exist, divide by zero, grow runoff without end or never reach the yearly update.
void CheckDynamicValues(const IceFirnSection& s, DiagStream& diag)
{
    CheckRange(diag, kPlace, "GMBEvalMonth", s.GMBEvalMonth, ValueRange{1.0, 12.0}, kGlacierSetup);
    // February has 28 days here: a day that no year holds would never update the glaciers.
    CheckRange(diag, kPlace, "GMBEvalDay", s.GMBEvalDay,
               ValueRange{1.0, static_cast<double>(kDaysPerMonth[s.GMBEvalMonth])}, kGlacierSetup);
    // One layer forms each year, and firn turns to ice within decades to a few centuries. Each
    // unit of extra weight changes the lowest band once more in every one of up to 31 rounds of
    // the yearly update; beyond 10000 the update would run for hours.
    CheckRanges(diag, kPlace,
                {
                    {"firn_levels", static_cast<double>(s.firn_levels), ValueRange{1.0, 1000.0}},
                    {"numElevBands", static_cast<double>(s.numElevBands), ValueRange{1.0}},
                    {"extraWeightFactorBand0", static_cast<double>(s.extraWeightFactorBand0),
                     ValueRange{0.0, 10000.0}},
                    // m: from the lowest shore to above the highest summit.
                    {"firn_base", s.firn_base, ValueRange{-500.0, 9000.0, "m"}},
                    {"deltafirnper100m", s.deltafirnper100m, kNonNegativeRange},
                    {"global debris scaling factor", s.debrisScaling, kNonNegativeRange},
                    {"maxSnowPackToCreateGlacier", s.maxSnowPackToCreateGlacier,
                     ValueRange{0.0, ValueRange::kNone, "mm", true}},
                    // The volume-area relation needs both above 0.
                    {"VAscaling", s.VAscaling, kPositiveRange},
                    {"VAexponent", s.VAexponent, kPositiveRange},
                    // A glacierized share of a cell.
                    {"relSizeNewGlacier", s.relSizeNewGlacier, ValueRange{0.0, 1.0, "", true}},
                },
                kGlacierSetup);
    // The factor multiplies every cell's ice melt (with "debris_on_glaciers" where given): 0 is a
    // glacier whose ice never melts, which a user who left the line at 0 for "no debris" would
    // not see in any output but the missing melt.
    if (s.debrisScaling == 0.0)
    {
        WarnValue(diag, kPlace, "global debris scaling factor", s.debrisScaling,
                  "it multiplies the ice melt, so no ice melts (1 leaves the melt as it is)");
    }
    // Only 1 reads the glacier state; every other value starts cold from the section, as 0 does.
    if (s.glacierReadGrids != 0 && s.glacierReadGrids != 1)
    {
        WarnValue(diag, kPlace, "read grid parameter", s.glacierReadGrids,
                  "only 1 reads the glacier grids: the glaciers start from the section");
    }
}

}  // namespace

IceFirnSection ReadIceFirnSection(modelobject& reader, std::FILE* controlFile, DiagStream& diag,
                                  const std::string& module)
{
    IceFirnSection s;
    SectionLines in(reader, controlFile, diag, "ice_firn");
    in.Value(s.glacierMethod, "Glacier-Method for ");
    if (!glaciermethod::Known(s.glacierMethod))
    {
        Fatal(diag, kGlacierSetup,
              RangeMessage(kPlace, "Glacier-Method", s.glacierMethod, ValueRange{1.0, 13.0}) +
                  " (1 or 11: t-index; 2 or 12: t-index corrected by radiation; 13: dynamic "
                  "glaciers with t-index for ice and firn and the snow model's method for snow)");
    }
    in.Value(s.DDFice, "DDFice  for ");
    in.Value(s.DDFfirn, "DDFfirn for ");
    in.Value(s.DDFsnow, "DDFsnow for ");
    in.Value(s.MF, "MF  for ");
    in.Value(s.Aice_min, "Aice_min for ");
    in.Value(s.Aice_max, "Aice_max for ");
    in.Value(s.Asnow_min, "Asnow_min for ");
    in.Value(s.Asnow_max, "Asnow_max for ");
    in.Value(s.kice_els, "kice_els for ");
    in.Value(s.kfirn_els, "kfirn_els ");
    in.Value(s.ksnow_els, "ksnow_els for ");
    in.Value(s.Qice_els, "initial Qice_els for ");
    in.Value(s.Qfirn_els, "initial Qfirn_els ");
    in.Value(s.Qsnow_els, "initial Qsnow_els for ");
    in.Grid(s.meltFromFirn, "name of the firn grid for ", "write code for firn grid for ");
    in.Statistic(s.meltFromFirn.statisticFile, s.meltFromFirn.statisticCode,
                 "name of the qfirn-statistic-file for ");
    in.Grid(s.meltFromIce, "name of the ice grid for ", "write code for ice grid for ");
    in.Statistic(s.meltFromIce.statisticFile, s.meltFromIce.statisticCode,
                 "name of the qice-statistic-file for ");
    in.Statistic(s.totalMeltStatisticFile, s.totalMeltStatisticCode,
                 "name of the qglac-statistic-file for ");
    CheckMeltAndReservoirValues(s, diag);

    if (!glaciermethod::Dynamic(s.glacierMethod))
    {
        const std::string& qglac = s.totalMeltStatisticFile;
        const std::size_t dot = qglac.rfind('.');
        if (dot == std::string::npos)
        {
            Fatal(diag, kConstructorException,
                  "error in control file, [ice_firn]: name of the qglac-statistic-file for " +
                      module + " \"" + QuotedText(qglac) +
                      "\" has no \".\": the snow melt on the glaciers of methods 1 and 2 is "
                      "written to that name with \"_qsgl_\" before its extension");
        }
        s.snowOnIceStatisticFile = qglac.substr(0, dot) + "_qsgl_" + qglac.substr(dot);
        s.snowOnIceStatisticCode = s.totalMeltStatisticCode;
        return s;
    }
    ReadDynamicLines(s, in, controlFile, diag);
    CheckDynamicValues(s, diag);
    return s;
}

void CheckIceFirnCounts(const IceFirnSection& s, long long cells, DiagStream& diag)
{
    if (!glaciermethod::Dynamic(s.glacierMethod))
    {
        return;
    }
    // A band holds cells of one glacier: more bands than cells stay empty.
    if (s.numElevBands > cells)
    {
        FailValue(diag, "numElevBands " + std::to_string(s.numElevBands) + " exceeds the " +
                            std::to_string(cells) +
                            " cells of the grid: each elevation band needs glacier cells");
    }
    const double needed = StackBytes(static_cast<double>(cells), s.firn_levels, 1);  // bytes
    const double available = static_cast<double>(PhysicalMemoryBytes());
    if (available > 0.0 && needed > available)
    {
        constexpr double kMegabyte = 1048576.0;
        FailValue(diag,
                  "firn_levels " + std::to_string(s.firn_levels) + " layers of firn over the " +
                      std::to_string(cells) + " cells would need " +
                      std::to_string(std::llround(needed / kMegabyte)) + " MB, more than the " +
                      std::to_string(std::llround(available / kMegabyte)) +
                      " MB of memory of this machine");
    }
}

PermafrostSection ReadPermafrostSection(modelobject& reader, std::FILE* controlFile,
                                        DiagStream& diag)
{
    PermafrostSection s;
    reader.ReadValue(controlFile, "%d", &s.method, "Permafrost-Method for ", nullptr);
    // The thaw depth grows as alpha * sqrt(time), the one method there is.
    CheckRange(diag, SectionPlace("permafrost"), "Permafrost-Method", s.method,
               ValueRange{1.0, 1.0}, kGlacierSetup);
    reader.ReadValue(controlFile, "%lf", &s.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ",
                     nullptr);
    reader.ReadValue(controlFile, "%lf", &s.Max_SWE_SnowFree, "Max_SWE_SnowFree for ", nullptr);
    reader.ReadTwoValues(controlFile, "%s%d", &s.thawDepthStatisticFile, &s.thawDepthStatisticCode,
                         "name of thaw depth statistics file ", nullptr);
    CheckStatisticCode(diag, SectionPlace("permafrost"),
                       SectionLines::StatisticKey(s.thawDepthStatisticFile),
                       s.thawDepthStatisticCode);
    reader.ReadValue(controlFile, "%lf", &s.reducedKsat, "reduced k_sat (in m/s)", nullptr);
    CheckRanges(
        diag, SectionPlace("permafrost"),
        {
            {"Min_Snow_Age_Refreeze", s.Min_Snow_Age_Refreeze, kNonNegativeRange},
            {"Max_SWE_SnowFree", s.Max_SWE_SnowFree, ValueRange{0.0, ValueRange::kNone, "mm"}},
            // m/s: no soil conducts faster than coarse gravel.
            {"reduced k_sat", s.reducedKsat, ValueRange{0.0, 1.0, "m/s"}},
        },
        kGlacierSetup);
    return s;
}
