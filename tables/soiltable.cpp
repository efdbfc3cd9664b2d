#include "tables/soiltable.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kSection = "[soil_table]";
constexpr double kTopLayerThickness = 0.05;    // m, top layer of a one-line row
constexpr double kMinLayerThickness = 0.1;     // m, twice the top layer
constexpr double kMaxCenterDepth = 2.0;        // m, one-line conductivities stop changing below
constexpr double kMillimetresPerHour = 3.6e6;  // mm/h in 1 m/s
constexpr double kGrainSizeTolerance = 0.0001;

std::string Format(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Van Genuchten m from n; n = 0 (no curve) gives 0 instead of an infinite m.
double ParM(double n)
{
    return n != 0.0 ? 1.0 - 1.0 / n : 0.0;
}

std::string OneLineGeneralMessage(int code, std::string_view text)
{
    return "soil table code " + std::to_string(code) + ": some values could not be read\n" +
           std::string(text);
}

std::string BlockGeneralMessage(int code, std::string_view text)
{
    return "Soil table code " + std::to_string(code) + ": some values could not be read\n" +
           std::string(text);
}

// A soil layer (m): above 0, and no layer reaches a kilometre.
constexpr ValueRange kLayerThicknessRange{0.0, 1000.0, "m", true};
// A one-line row's standard layer: at least twice its top layer.
constexpr ValueRange kOneLineThicknessRange{kMinLayerThickness, kLayerThicknessRange.high, "m"};
// Field capacity and porosity in percent of the volume; the porosity holds the field capacity.
constexpr ValueRange kVolumePercentRange{0.0, 100.0, "%"};
// Depths down to which the soil evaporates or gives interflow: 0 (the top layer alone, no
// interflow recession) to a kilometre, below which no soil reaches.
constexpr ValueRange kDepthRange{0.0, 1000.0, "m"};
// Factor of the conductivity per metre of depth: 0 or less gives no or no real conductivity, and
// even a hundredfold rise per metre is beyond any soil.
constexpr ValueRange kRecessionRange{0.0, 100.0, "per m", true};
// The largest ratio of two neighbouring layers' conductivities; the larger over the smaller is
// never below 1.
constexpr ValueRange kMaxRatioRange{1.0, ValueRange::kNone};
// Mualem's tortuosity exponent: 0.5 by default, fitted values stay within some units of 0.
constexpr ValueRange kTortuosityRange{-20.0, 20.0};
// van Genuchten m = 1 - 1/n lies strictly between 0 and 1.
constexpr ValueRange kParMRange{0.0, 1.0, "", true, true};
// The surface conductivity of the one-line rows' layers and of the derived grids.
constexpr ValueRange kConductivityRange{0.0, 1.0, "m/s", true};

// A soil column's layers: at least one, at most kMaxSoilLayers.
constexpr ValueRange kLayerCountRange{1.0, static_cast<double>(kMaxSoilLayers)};

// Every key a reader of the table takes from a block row.
constexpr std::string_view kBlockKeys[] = {
    "method",
    "layers",
    "ksat",
    "theta_sat",
    "theta_res",
    "alpha",
    "Par_n",
    "thickness",
    "EvapMaxDepth",
    "ThicknessScaling",
    "GrainSizeDist",
    "SU_PAR00",
    "SU_PAR01",
    "SU_PAR02",
    "SU_PAR03",
    "SU_PAR04",
    "SU_PAR05",
    "SU_PAR06",
    "SU_PAR07",
    "SU_PAR08",
    "SU_PAR09",
    "SU_PAR10",
    "Par_tau",
    "k_recession",
    "PMacroThresh",
    "MacroCapacity",
    "CapacityRedu",
    "MacroDepth",
    "DryHeatCapacity",
    "DryDensity",
    "DryThermalConduct",
    "KMinFrozenSoil",
    "maxratio",
    "FCap",
    "mSB",
    "ksat_topmodel",
    "suction",
    "Par_m",
    "MaxInterflowDepth",
};

// Field capacity and porosity: their difference is the drainable pore space.
void CheckStorages(DiagStream& diag, const TableRowContext& row, double fCap, double mSB)
{
    CheckRanges(diag, RowPlace(row),
                {{"FCap", fCap, kVolumePercentRange},
                 {"mSB", mSB, ValueRange{kNonNegativeRange.Holds(fCap) ? fCap : 0.0, 100.0, "%"}}},
                row.errorCode);
}

// Refuses a count of soil types whose layers' parameters and tables (four lookup tables and three
// frozen-soil tables each) would not fit into this machine's memory, once the first row has told
// the layer count all rows share and before any further row is allocated.
void CheckTableMemory(DiagStream& diag, int count, int layers)
{
    const SoilRecord probe;
    const double perLayer =  // bytes
        sizeof(double) * (12.0 + 4.0 * (kSoilTableSize + 1) + 3.0 * (probe.freezingStepCount + 1));
    const double available = static_cast<double>(PhysicalMemoryBytes());
    if (available <= 0.0)
    {
        return;
    }
    constexpr double kMegabyte = 1048576.0;
    const double rows = std::floor(available / (perLayer * (layers + 1.0)));
    CheckRange(diag, SectionPlace(kSection), "number of rows", count, ValueRange{0.0, rows},
               "each soil type's " + std::to_string(layers) + " layers take " +
                   std::to_string(std::llround(perLayer * (layers + 1.0) / kMegabyte)) +
                   " MB of tables, and this machine has " +
                   std::to_string(std::llround(available / kMegabyte)) + " MB of memory",
               kSoilTableError);
}

// The van Genuchten parameters of one layer (or of every layer of a one-line row) that would
// otherwise give curves without meaning: no pore space, no conductivity, an infinite or negative
// suction. layer 0 names no layer.
void CheckHydraulicParameters(DiagStream& diag, const TableRowContext& row, int layer,
                              double thetaSat, double thetaRes, double ksat, double alpha, double n)
{
    const std::string of = layer > 0 ? " of layer " + std::to_string(layer) : std::string();
    const std::string place = RowPlace(row);
    CheckRange(diag, place, "theta_res" + of, thetaRes, ValueRange{0.0, 1.0, "", false, true},
               row.errorCode);
    CheckRange(diag, place, "theta_sat" + of, thetaSat, ValueRange{thetaRes, 1.0, "", true},
               row.errorCode);
    // From the tightest clay to open gravel, with a wide margin.
    CheckRange(diag, place, "ksat" + of, ksat, kConductivityRange, row.errorCode);
    // van Genuchten's alpha: some 0.1 to 15 1/m from clay to sand.
    CheckRange(diag, place, "alpha" + of, alpha, ValueRange{0.0, 1000.0, "1/m", true},
               row.errorCode);
    // n: some 1.05 to 3 from clay to sand; 1 would give no curve.
    CheckRange(diag, place, "Par_n" + of, n, ValueRange{1.0, 20.0, "", true}, row.errorCode);
}

bool IsBlockRowStart(std::string_view line)
{
    return line.find("MultipleHorizons") != std::string_view::npos ||
           line.find("method") != std::string_view::npos ||
           line.find('{') != std::string_view::npos;
}

// One-line row positions 3 to 15 after code and name.
struct OneLineValues
{
    double FCap = 0.0;
    double mSB = 0.0;
    double ksatTop = 0.0;  // m/s
    double suction = 0.0;
    int method = 0;
    double thetaSat = 0.0;
    double thetaRes = 0.0;
    double alpha = 0.0;  // 1/m
    double n = 0.0;
    int layers = 0;
    double thickness = 0.0;  // m, standard layer
    double maxratio = 0.0;
    double kReduction = 0.0;  // factor per metre of depth
};

void ReadOneLineValues(DiagStream& diag, TableRowContext& row, std::string_view text,
                       OneLineValues& v)
{
    const std::vector<std::string> tokens = LeadingTokens(text, text.size());
    ReadRowCodeAndName(diag, row, text);

    struct Position
    {
        const char* what;
        double* number;
        int* integer;
    };
    const Position positions[] = {
        {"FCap", &v.FCap, nullptr},
        {"mSB", &v.mSB, nullptr},
        {"ksat_topmodel", &v.ksatTop, nullptr},
        {"suction", &v.suction, nullptr},
        {"method", nullptr, &v.method},
        {"theta_sat", &v.thetaSat, nullptr},
        {"theta_res", &v.thetaRes, nullptr},
        {"alpha", &v.alpha, nullptr},
        {"Par_n", &v.n, nullptr},
        {"number of layers", nullptr, &v.layers},
        {"layer thickness", &v.thickness, nullptr},
        {"maxratio", &v.maxratio, nullptr},
        {"k reduction", &v.kReduction, nullptr},
    };
    std::size_t index = 2;
    for (const Position& p : positions)
    {
        const std::string where = "value " + std::to_string(index + 1) + " (" + p.what + ")";
        std::string problem;
        if (index >= tokens.size())
        {
            problem = where + " is missing";
        }
        else if (p.number != nullptr ? !ParseNumberToken(tokens[index], *p.number)
                                     : !ParseIntegerToken(tokens[index], *p.integer))
        {
            problem = where + " is not " + (p.number != nullptr ? "a number: " : "an integer: ") +
                      QuoteToken(tokens[index]);
        }
        if (!problem.empty())
        {
            RowFailure(diag, row, problem);
        }
        if (p.integer == &v.method && v.method != 1)
        {
            RefuseValue(diag, RowPlace(row), "method", v.method,
                        "1 (van Genuchten parameters; other soils are block rows of method "
                        "MultipleHorizons)",
                        row.errorCode);
        }
        ++index;
    }
    WarnPassedOver(diag, row,
                   "a one-line row has " + std::to_string(index) + " values, " +
                       std::to_string(tokens.size()) + " are given",
                   tokens, index);
    CheckRange(diag, RowPlace(row), "number of layers", v.layers, kLayerCountRange, row.errorCode);
    CheckHydraulicParameters(diag, row, 0, v.thetaSat, v.thetaRes, v.ksatTop, v.alpha, v.n);
    CheckStorages(diag, row, v.FCap, v.mSB);
    CheckRanges(
        diag, RowPlace(row),
        {{"maxratio", v.maxratio, kMaxRatioRange}, {"k reduction", v.kReduction, kRecessionRange}},
        row.errorCode);
    // No soil layer reaches a kilometre: beyond that the column's storage has no meaning. Below
    // 0.1 m the second layer (the standard thickness less the top layer's) would be thinner
    // than the top layer, or none.
    CheckRange(diag, RowPlace(row), "layer thickness", v.thickness, kOneLineThicknessRange,
               "a layer has to be at least twice as thick as the top layer (" +
                   Format(kTopLayerThickness) + " m)",
               row.errorCode);
}

void FillOneLineRecord(SoilRecord& record, const TableRowContext& row, const OneLineValues& v)
{
    record.code = row.code;
    record.name = row.name;
    record.FCap = v.FCap;
    record.mSB = v.mSB;
    record.storageDifference = (v.mSB - v.FCap) * 0.01;
    record.ksat_topmodel = v.ksatTop;
    record.suction = v.suction;
    record.method = v.method;
    record.maxratio = v.maxratio;
    record.kReduction = v.kReduction;

    const int n = v.layers;
    record.AllocateLayers(n);
    for (int layer = 0; layer <= n; ++layer)
    {
        record.theta_sat[layer] = v.thetaSat;
        record.theta_res[layer] = v.thetaRes;
        record.alpha[layer] = v.alpha;
        record.Par_n[layer] = v.n;
        record.Par_m[layer] = ParM(v.n);
        record.Par_tau[layer] = 0.5;
    }
    for (int layer = 0; layer <= n; ++layer)
    {
        record.BuildSoilTables(layer);
    }

    // A thin top layer over layers of the standard thickness.
    const double t = v.thickness;
    record.thickness[0] = t;
    record.thickness[1] = kTopLayerThickness;
    for (int layer = 2; layer <= n; ++layer)
    {
        record.thickness[layer] = layer == 2 ? t - kTopLayerThickness : t;
    }

    // Conductivity changes with the depth of each layer's centre down to 2 m and stays constant
    // below.
    const double k = v.ksatTop;
    const double r = v.kReduction;
    record.ksat[1] = k * std::pow(r, kTopLayerThickness / 2.0);
    for (int layer = 2; layer <= n; ++layer)
    {
        const double z =
            layer == 2 ? kTopLayerThickness + (t - kTopLayerThickness) / 2.0 : (layer - 1.5) * t;
        record.ksat[layer] =
            layer == 2 || z <= kMaxCenterDepth ? k * std::pow(r, z) : record.ksat[layer - 1];
    }
    record.ksat[0] = record.ksat[1];

    // What a block row sets in every case, so that nothing the soil model reads stays undefined.
    record.totalSoilDepth = 0.0;
    for (int layer = 1; layer <= n; ++layer)
    {
        record.totalSoilDepth += record.thickness[layer];
    }
    record.ThicknessScaling = 1.0;
    record.MaxInterflowDepth = 2.0;
    record.siltingUpParameters.fill(0.0);
}

// Sets every layer 0 to N of values to value.
void FillLayers(std::vector<double>& values, int layers, double value)
{
    values.assign(static_cast<std::size_t>(layers) + 1, value);
}

// A per-horizon key that may be absent: read when it stands in the text, else default for every
// layer.
void ReadOptionalHorizonKey(SoilRecord& record, DiagStream& diag, const TableRowContext& row,
                            std::string_view text, std::string_view key,
                            std::vector<double>& target, double fallback)
{
    FillLayers(target, record.layerCount, fallback);
    if (ContainsKey(text, key))
    {
        ReadKeyValues(record, diag, row, text, key, &target);
    }
}

// Fractions of the grain sizes: sand above 0, the others 0 or more, all of them together 1.
void CheckGrainSizes(DiagStream& diag, const TableRowContext& row, const SoilRecord& record)
{
    // A fraction above 1 fails the sum below, under the message for the sum.
    const std::string place = RowPlace(row);
    CheckRange(diag, place, "GrainSizeDist (sand)", record.sand,
               ValueRange{0.0, ValueRange::kNone, "", true}, row.errorCode);
    const struct
    {
        const char* key;
        double fraction;
    } others[] = {
        {"GrainSizeDist (silt)", record.silt},       {"GrainSizeDist (clay)", record.clay},
        {"GrainSizeDist (stones1)", record.stones1}, {"GrainSizeDist (stones2)", record.stones2},
        {"GrainSizeDist (stones3)", record.stones3}, {"GrainSizeDist (stones4)", record.stones4}};
    double sum = record.sand;
    for (const auto& other : others)
    {
        CheckRange(diag, place, other.key, other.fraction, kNonNegativeRange, row.errorCode);
        sum += other.fraction;
    }
    CheckRange(diag, place, "GrainSizeDist (sum of the fractions)", sum,
               ValueRange{1.0 - kGrainSizeTolerance, 1.0 + kGrainSizeTolerance},
               "sand, silt, clay and stones1 to stones4 are the shares of the whole",
               row.errorCode);
}

// Walks the horizons from the top and scales each layer's conductivity by its horizon's recession
// factor to the power of its centre's depth below the top of the horizon, down to the first layer
// whose centre lies below MaxInterflowDepth.
void ApplyConductivityRecession(SoilRecord& record)
{
    int layer = 0;
    double centre = 0.0;  // m below the surface
    for (int h = 1; h <= record.horizonCount; ++h)
    {
        double offset = 0.0;  // m below the top of the horizon
        for (int i = 1; i <= record.layersPerHorizon[h]; ++i)
        {
            ++layer;
            const double d = record.thickness[layer];
            const double above = layer > 1 ? record.thickness[layer - 1] : 0.0;
            centre = layer == 1 ? d / 2.0 : centre + (above + d) / 2.0;
            offset = i == 1 ? d / 2.0 : offset + (above + d) / 2.0;
            if (centre > record.MaxInterflowDepth)
            {
                return;
            }
            record.ksat[layer] *= std::pow(record.k_recession[layer], offset);
        }
    }
}

void ParseBlockKeys(SoilRecord& record, DiagStream& diag, TableRowContext& row,
                    std::string_view text)
{
    ReadRowCodeAndName(diag, row, text);
    record.code = row.code;
    record.name = row.name;
    const std::size_t brace = text.find('{');
    if (brace == std::string_view::npos)
    {
        RowFailure(diag, row, "no \"{\" before the entries");
    }
    const std::string_view block = text.substr(brace);
    WarnUnknownKeys(diag, row, block, kBlockKeys);

    record.horizonCount = 0;
    const int n = ReadKeyValues(record, diag, row, block, "layers", nullptr);
    const int horizons = record.horizonCount;
    const std::vector<int> layersPerHorizon = record.layersPerHorizon;
    record.AllocateLayers(n);
    record.horizonCount = horizons;
    record.layersPerHorizon = layersPerHorizon;

    ReadKeyValues(record, diag, row, block, "ksat", &record.ksat);
    ReadKeyValues(record, diag, row, block, "theta_sat", &record.theta_sat);
    ReadKeyValues(record, diag, row, block, "theta_res", &record.theta_res);
    ReadKeyValues(record, diag, row, block, "alpha", &record.alpha);
    ReadKeyValues(record, diag, row, block, "Par_n", &record.Par_n);
    ReadKeyValues(record, diag, row, block, "thickness", &record.thickness);
    for (int layer = 1; layer <= n; ++layer)
    {
        CheckHydraulicParameters(diag, row, layer, record.theta_sat[layer], record.theta_res[layer],
                                 record.ksat[layer], record.alpha[layer], record.Par_n[layer]);
        CheckRange(diag, RowPlace(row), "thickness of layer " + std::to_string(layer),
                   record.thickness[layer], kLayerThicknessRange, row.errorCode);
    }

    record.EvapMaxDepth = record.thickness[1];
    ParseOptionalKeyValue(diag, row, block, "EvapMaxDepth", record.EvapMaxDepth);
    // Any finite depth has a meaning (the first layer alone up to every layer); the soil model
    // warns where it lies outside the profile.
    CheckRange(diag, RowPlace(row), "EvapMaxDepth", record.EvapMaxDepth, ValueRange{},
               row.errorCode);

    record.ThicknessScaling = 1.0;
    if (ParseOptionalKeyValue(diag, row, block, "ThicknessScaling", record.ThicknessScaling) &&
        record.ThicknessScaling != 1.0)
    {
        // Up to a hundredfold: a scaled layer stays within what a soil column can be.
        CheckRange(diag, RowPlace(row), "ThicknessScaling", record.ThicknessScaling,
                   ValueRange{0.0, 100.0, "", true}, row.errorCode);
        diag << "INFO: Soil layers for landuse " << record.code << " will be scaled by a factor of "
             << record.ThicknessScaling << DiagStream::kEndEntry;
    }
    record.totalSoilDepth = 0.0;
    for (int layer = 0; layer <= n; ++layer)
    {
        record.thickness[layer] *= record.ThicknessScaling;
        if (layer >= 1)
        {
            record.totalSoilDepth += record.thickness[layer];
        }
    }

    if (ParseGrainSizeDist(record, diag, row, block))
    {
        CheckGrainSizes(diag, row, record);
    }

    for (int p = 0; p < static_cast<int>(record.siltingUpParameters.size()); ++p)
    {
        char key[24];  // room for any int, so that no key is ever cut
        std::snprintf(key, sizeof key, "SU_PAR%.02d", p);
        record.siltingUpParameters[p] = 0.0;
        ParseOptionalKeyValue(diag, row, block, key, record.siltingUpParameters[p]);
    }

    ReadOptionalHorizonKey(record, diag, row, block, "Par_tau", record.Par_tau, 0.5);
    ReadOptionalHorizonKey(record, diag, row, block, "k_recession", record.k_recession, 1.0);
    for (int layer = 1; layer <= n; ++layer)
    {
        const std::string of = " of layer " + std::to_string(layer);
        CheckRanges(diag, RowPlace(row),
                    {{"Par_tau" + of, record.Par_tau[layer], kTortuosityRange},
                     {"k_recession" + of, record.k_recession[layer], kRecessionRange}},
                    row.errorCode);
    }

    // The macropore threshold and capacity are given in mm/h and kept in m/s.
    record.PMacroThresh = 1000.0;
    ParseOptionalKeyValue(diag, row, block, "PMacroThresh", record.PMacroThresh);
    record.PMacroThresh /= kMillimetresPerHour;
    record.MacroCapacity = 0.0;
    ParseOptionalKeyValue(diag, row, block, "MacroCapacity", record.MacroCapacity);
    record.MacroCapacity /= kMillimetresPerHour;
    record.CapacityRedu = 1.0;
    ParseOptionalKeyValue(diag, row, block, "CapacityRedu", record.CapacityRedu);
    record.MacroDepth = 1.0;
    record.macroDepthGiven =
        ParseOptionalKeyValue(diag, row, block, "MacroDepth", record.MacroDepth);

    ReadOptionalHorizonKey(record, diag, row, block, "DryHeatCapacity", record.DryHeatCapacity,
                           -1.0);
    ReadOptionalHorizonKey(record, diag, row, block, "DryDensity", record.DryDensity, -1.0);
    ReadOptionalHorizonKey(record, diag, row, block, "DryThermalConduct", record.DryThermalConduct,
                           -1.0);

    // Below 0 the soil heat's section values apply, and the heat model refuses 0 itself; above,
    // no soil is denser than rock, holds more heat per kg than water or conducts like a metal.
    for (int layer = 1; layer <= n; ++layer)
    {
        const std::string of = " of layer " + std::to_string(layer);
        CheckRanges(diag, RowPlace(row),
                    {{"DryHeatCapacity" + of, record.DryHeatCapacity[layer],
                      ValueRange{-ValueRange::kNone, 10000.0, "J/(kg K)"}},
                     {"DryDensity" + of, record.DryDensity[layer],
                      ValueRange{-ValueRange::kNone, 10000.0, "kg/m^3"}},
                     {"DryThermalConduct" + of, record.DryThermalConduct[layer],
                      ValueRange{-ValueRange::kNone, 100.0, "W/(m K)"}}},
                    row.errorCode);
    }

    if (double kMin = 0.0; ParseOptionalKeyValue(diag, row, block, "KMinFrozenSoil", kMin))
    {
        // Below 0 the soil heat's section value applies, 0 takes the smallest logarithm; a frozen
        // layer never conducts more than the fastest unfrozen one.
        CheckRange(diag, RowPlace(row), "KMinFrozenSoil", kMin,
                   ValueRange{-ValueRange::kNone, kConductivityRange.high, "m/s"}, row.errorCode);
        record.SetKMinFrozenSoil(kMin);
    }

    record.maxratio = 1000.0;
    ParseOptionalKeyValue(diag, row, block, "maxratio", record.maxratio);
    record.FCap = 25.0;
    ParseOptionalKeyValue(diag, row, block, "FCap", record.FCap);
    record.mSB = 35.0;
    ParseOptionalKeyValue(diag, row, block, "mSB", record.mSB);
    record.storageDifference = (record.mSB - record.FCap) * 0.01;
    record.ksat_topmodel = 0.00001;
    ParseOptionalKeyValue(diag, row, block, "ksat_topmodel", record.ksat_topmodel);
    record.suction = 300.0;
    ParseOptionalKeyValue(diag, row, block, "suction", record.suction);
    CheckStorages(diag, row, record.FCap, record.mSB);
    CheckRanges(diag, RowPlace(row),
                {{"maxratio", record.maxratio, kMaxRatioRange},
                 {"ksat_topmodel", record.ksat_topmodel, kConductivityRange}},
                row.errorCode);

    for (int layer = 0; layer <= n; ++layer)
    {
        record.Par_m[layer] = ParM(record.Par_n[layer]);
    }
    if (ContainsKey(block, "Par_m"))
    {
        ReadKeyValues(record, diag, row, block, "Par_m", &record.Par_m);
    }
    for (int layer = 1; layer <= n; ++layer)
    {
        CheckRange(diag, RowPlace(row), "Par_m of layer " + std::to_string(layer),
                   record.Par_m[layer], kParMRange, row.errorCode);
    }

    record.MaxInterflowDepth = 2.0;
    ParseOptionalKeyValue(diag, row, block, "MaxInterflowDepth", record.MaxInterflowDepth);
    CheckRange(diag, RowPlace(row), "MaxInterflowDepth", record.MaxInterflowDepth, kDepthRange,
               row.errorCode);

    for (int layer = 0; layer <= n; ++layer)
    {
        record.BuildSoilTables(layer);
    }
    ApplyConductivityRecession(record);
}

}  // namespace

int ReadKeyValues(SoilRecord& record, DiagStream& diag, const TableRowContext& row,
                  std::string_view text, std::string_view key, std::vector<double>* target)
{
    const std::string_view valueText =
        RequireKeyValueText(diag, row, text, key, KeyOccurrence::Last);
    // Layer counts are integers and may be separated by commas; the values per horizon are not.
    const std::vector<std::string> tokens =
        record.horizonCount <= 0 ? SplitIntegerListValue(valueText) : SplitListValue(valueText);
    if (tokens.empty())
    {
        RowFailure(diag, row, "key \"" + std::string(key) + "\" has no value");
    }
    if (record.horizonCount <= 0)
    {
        // Every horizon holds its layers, so no profile has more horizons than layers either.
        CheckRange(diag, RowPlace(row), "number of horizons of " + std::string(key),
                   static_cast<double>(tokens.size()), kLayerCountRange, row.errorCode);
        long long total = 0;
        std::vector<int> perHorizon(1, 0);
        for (const std::string& token : tokens)
        {
            int layers = 0;
            if (!ParseIntegerToken(token, layers) || layers < 0)
            {
                RowFailure(diag, row,
                           "a layer count of \"" + std::string(key) +
                               "\" is not a non-negative integer: " + QuoteToken(token));
            }
            perHorizon.push_back(layers);
            total += layers;
        }
        CheckRange(
            diag, RowPlace(row),
            tokens.size() > 1 ? std::string(key) + " (sum over the horizons)" : std::string(key),
            static_cast<double>(total), kLayerCountRange, row.errorCode);
        perHorizon[0] = static_cast<int>(total);
        record.horizonCount = static_cast<int>(tokens.size());
        record.layersPerHorizon = perHorizon;
        return static_cast<int>(total);
    }

    const int n = record.layersPerHorizon[0];
    if (target == nullptr)
    {
        return n;
    }
    target->resize(static_cast<std::size_t>(n) + 1, 0.0);
    double value = 0.0;
    int layer = 0;
    for (int h = 1; h <= record.horizonCount; ++h)
    {
        // A horizon without a value of its own takes the one above it.
        const std::size_t index = static_cast<std::size_t>(h) - 1;
        if (index < tokens.size() && !ParseNumberToken(tokens[index], value))
        {
            RowFailure(diag, row,
                       "value " + std::to_string(h) + " of \"" + std::string(key) +
                           "\" is not a number: " + QuoteToken(tokens[index]));
        }
        for (int i = 0; i < record.layersPerHorizon[h]; ++i)
        {
            (*target)[++layer] = value;
        }
    }
    (*target)[0] = (*target)[1];
    std::string what(1, '"');
    what.append(key).append("\" takes one value per horizon, ");
    what += std::to_string(record.horizonCount) + ", and " + std::to_string(tokens.size()) +
            " are given";
    WarnPassedOver(diag, row, what, tokens, static_cast<std::size_t>(record.horizonCount));
    return n;
}

bool ParseGrainSizeDist(SoilRecord& record, DiagStream& diag, const TableRowContext& row,
                        std::string_view text)
{
    if (!ContainsKey(text, "GrainSizeDist"))
    {
        return false;
    }
    const std::vector<std::string> tokens =
        SplitListValue(RequireKeyValueText(diag, row, text, "GrainSizeDist"));
    if (tokens.empty())
    {
        RowFailure(diag, row, "key \"GrainSizeDist\" has no value");
    }
    double* fractions[] = {&record.sand,    &record.silt,    &record.clay,   &record.stones1,
                           &record.stones2, &record.stones3, &record.stones4};
    for (std::size_t i = 0; i < tokens.size() && i < std::size(fractions); ++i)
    {
        if (!ParseNumberToken(tokens[i], *fractions[i]))
        {
            RowFailure(diag, row,
                       "value " + std::to_string(i + 1) +
                           " of \"GrainSizeDist\" is not a number: " + QuoteToken(tokens[i]));
        }
    }
    WarnPassedOver(
        diag, row,
        "\"GrainSizeDist\" takes 7 fractions, " + std::to_string(tokens.size()) + " are given",
        tokens, std::size(fractions));
    return true;
}

void ParseSoilTableEntry(SoilRecord& record, DiagStream& diag, std::string_view text, int position)
{
    TableRowContext row{kSection, position, record.code, "", kSoilTableError};
    try
    {
        OneLineValues values;
        ReadOneLineValues(diag, row, text, values);
        FillOneLineRecord(record, row, values);
    }
    catch (int)
    {
        Fatal(diag, kSoilTableError, OneLineGeneralMessage(row.code, text));
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kSoilTableError, OneLineGeneralMessage(row.code, text));
    }
}

void ParseSoilBlock(SoilRecord& record, DiagStream& diag, std::string_view text, int position,
                    long firstLine)
{
    TableRowContext row{kSection, position, record.code, "", kTableRowError, firstLine, text};
    if (text.find("MultipleHorizons") == std::string_view::npos)
    {
        Fatal(diag, kTableRowError,
              RowPlace(NameRowFromText(row, text)) +
                  ": method: soil table definition method unknown " + std::string(text));
    }
    try
    {
        ParseBlockKeys(record, diag, row, text);
    }
    catch (int)
    {
        Fatal(diag, kTableRowError, BlockGeneralMessage(row.code, text));
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kTableRowError, BlockGeneralMessage(row.code, text));
    }
}

std::vector<SoilRecord> ReadSoilTableRows(FILE* file, DiagStream& diag)
{
    TableLineReader reader(file, diag, kSection, kSoilTableError);
    const int count = reader.ReadCount();
    std::vector<SoilRecord> table;
    try
    {
        table.resize(static_cast<std::size_t>(count) + 1);
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kMemoryError,
              std::string("memory allocation error in ") + kSection + " (" + std::to_string(count) +
                  " soil types");
    }
    for (int j = 1; j <= count; ++j)
    {
        table[j].code = j;
    }
    table[0].code = count;

    for (int j = 1; j <= count; ++j)
    {
        std::string text = reader.ReadRowLine(j, count);
        const long firstLine = reader.LineNumber();
        if (IsBlockRowStart(text))
        {
            const TableRowContext row{kSection, j, j, "", kTableRowError};
            try
            {
                reader.CompleteBlock(text, row);
            }
            catch (int)
            {
                Fatal(diag, kTableRowError,
                      BlockGeneralMessage(NameRowFromText(row, text).code, text));
            }
            ParseSoilBlock(table[j], diag, text, j, firstLine);
        }
        else
        {
            ParseSoilTableEntry(table[j], diag, text, j);
        }
        if (j == 1)
        {
            CheckTableMemory(diag, count, table[1].layerCount);
        }
        if (j > 1 && table[j].layerCount != table[j - 1].layerCount)
        {
            std::ostringstream what;
            what << RowPlace(TableRowContext{kSection, j, table[j].code, table[j].name}) << ": "
                 << "the numbers of soil layers has to be equal for all soil types\n(here: soil "
                    "type "
                 << table[j].code << ": " << table[j].layerCount << " layers, but soil type "
                 << table[j - 1].code << ": " << table[j - 1].layerCount << " layers)\n\n";
            Fatal(diag, kSoilTableError, what.str());
        }
    }
    return table;
}

std::vector<SoilRecord> ReadSoilTable(modelobject& settings, FILE* controlFile, DiagStream& diag)
{
    settings.FindSection(kSection, true);
    return ReadSoilTableRows(controlFile, diag);
}
