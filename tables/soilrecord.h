#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Number of entries of the van Genuchten lookup tables; a table is indexed 0 to this value and its
// entries 1 to this value belong to the fixed suctions.
inline constexpr int kSoilTableSize = 30;

// The fixed suctions of the lookup tables in m, index 1 to 30; index 0 is not used.
inline constexpr std::array<double, kSoilTableSize + 1> kSoilTableSuctions = {
    0.0,  0.0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01,  0.02, 0.03, 0.05,
    0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,   1.2,  1.6,  2.6,
    3.45, 6.9, 20.0,   35.0,  50.0,  75.0,  100.0, 125.0, 150.0};

namespace soiltablelookup
{

// Largest k in 1..kSoilTableSize-1 with table[k] > value, for a table falling with the index and a
// value with table[1] > value >= table[kSoilTableSize]. Bounded for any input, NaN included (then
// 1). A fixed number of halvings with a select instead of a branch: the soil column asks for it
// hundreds of times per cell and step, and the outcome of each probe is not predictable.
inline int FindFalling(const std::array<double, kSoilTableSize + 1>& table, double value)
{
    int base = 1;
    int candidates = kSoilTableSize - 1;  // base .. base + candidates - 1
    while (candidates > 1)
    {
        const int half = candidates / 2;
        base = table[base + half] > value ? base + half : base;
        candidates -= half;
    }
    return base;
}

// The value of y at x = value, linear between entries k and k + 1 of x.
inline double InterpolateSegment(const std::array<double, kSoilTableSize + 1>& x,
                                 const std::array<double, kSoilTableSize + 1>& y, int k,
                                 double value)
{
    const double weight = (value - x[k + 1]) / (x[k] - x[k + 1]);
    return (1.0 - weight) * y[k + 1] + weight * y[k];
}

// The value of y at x = value, linear between the two entries of x, falling with the index, that
// enclose value (table[1] > value >= table[kSoilTableSize]).
inline double InterpolateFalling(const std::array<double, kSoilTableSize + 1>& x,
                                 const std::array<double, kSoilTableSize + 1>& y, double value)
{
    return InterpolateSegment(x, y, FindFalling(x, value), value);
}

// Where the search of a table that falls with its index (entries 2..kSoilTableSize not rising;
// entry 1 is only ever compared with values below it) starts: uniform bins over the table's range,
// each holding the segment of its wet edge, from which a lookup walks the few entries to its
// value. The walk ends at the segment FindFalling gives, by the same comparisons, so a value
// interpolates between the same entries. A table that does not fall keeps FindFalling (falling
// false).
struct SegmentStart
{
    static constexpr int kBins = 64;
    bool falling = false;
    double base = 0.0;   // the table's driest entry
    double scale = 0.0;  // bins per unit of the table's values
    std::array<std::uint8_t, kBins> first{};

    // Fills the bins for table; falling stays false where the table rises, holds a NaN or spans
    // no range.
    void Build(const std::array<double, kSoilTableSize + 1>& table);

    // FindFalling's segment of value (table[1] > value >= table[kSoilTableSize], or NaN).
    int Find(const std::array<double, kSoilTableSize + 1>& table, double value) const
    {
        if (!falling)
        {
            return FindFalling(table, value);
        }
        const double x = (value - base) * scale;
        // A NaN lands in bin 0 and walks down to segment 1, as FindFalling gives it.
        const int bin = x > 0.0 ? static_cast<int>(std::min(x, kBins - 1.0)) : 0;
        int k = first[bin];
        // Rounding in the bin index may land a value just beyond its bin's wet edge.
        while (k > 1 && !(table[k] > value))
        {
            --k;
        }
        while (k < kSoilTableSize - 1 && table[k + 1] > value)
        {
            ++k;
        }
        return k;
    }

    // Whether k is the segment of value: only for a falling table, where the segment with
    // table[k] > value >= table[k + 1] is FindFalling's.
    bool Holds(const std::array<double, kSoilTableSize + 1>& table, int k, double value) const
    {
        return falling && k >= 1 && k < kSoilTableSize && table[k] > value && value >= table[k + 1];
    }
};

// Interpolation steps of the suction table narrower than this (m) give their wetter entry: the
// first two steps are 0.0005 m wide and too small to matter.
inline constexpr double kMinInterpolationStep = 0.001;

}  // namespace soiltablelookup

// Where a suction h (m) lies among the fixed suctions of the lookup tables: the entry whose water
// content it takes, or the step it interpolates in with its share of the step. The same for every
// layer and soil, so that a suction asked for in many layers is located once.
struct SuctionPoint
{
    int index = 1;
    bool interpolated = false;
    double fraction = 0.0;  // (h - S(index)) / (S(index + 1) - S(index))

    static constexpr SuctionPoint Locate(double h)
    {
        constexpr int kLast = kSoilTableSize;
        const auto& v = kSoilTableSuctions;
        SuctionPoint p;
        if (h >= v[kLast])
        {
            p.index = kLast;
            return p;
        }
        if (h <= 0.0)
        {
            return p;
        }
        // Largest k with v[k] < h; v rises with the index, v[1] = 0 < h < v[kLast]. A NaN ends at
        // entry 1, whose step is too narrow to interpolate in.
        int lo = 1;
        int hi = kLast;
        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;
            if (v[mid] < h)
            {
                lo = mid;
            }
            else
            {
                hi = mid;
            }
        }
        const double step = v[lo + 1] - v[lo];
        p.index = lo;
        if (step < soiltablelookup::kMinInterpolationStep)
        {
            return p;
        }
        // A tabulated suction (the soil model asks for 3.45 m often) gives its entry exactly,
        // without the rounding of the interpolation.
        if (h == v[lo + 1])
        {
            p.index = lo + 1;
            return p;
        }
        p.interpolated = true;
        p.fraction = (h - v[lo]) / step;
        return p;
    }
};

// One soil type of the soil table with its per-layer hydraulic parameters and the tables through
// which the soil model converts between water content, suction and relative conductivity, and the
// frozen-soil tables of its layers.
//
// Per-layer arrays have layerCount + 1 elements; the layers use 1 to layerCount and element 0 is
// not a layer. The table is an array of count + 1 records whose element 0 holds the number of
// soil types in its code.
//
// Every lookup is const and allocation-free: the soil model calls them from its parallel cell
// loops on a shared record.
struct SoilRecord
{
    using LookupTable = std::array<double, kSoilTableSize + 1>;

    SoilRecord() = default;
    explicit SoilRecord(int soilCode) : code(soilCode) {}

    // Sizes every per-layer array and table for layers 0 to layerCount. The optional per-layer
    // values get what a block row takes without their keys, so that a one-line row, which does not
    // set them, leaves nothing undefined: Par_tau 0.5, k_recession 1, the three dry-soil values -1
    // (the soil model's default). The other parameters start at 0; layersPerHorizon = {layers}.
    void AllocateLayers(int layers);

    // Fills the four van Genuchten lookup tables of layer (0 to layerCount) from its theta_sat,
    // theta_res, alpha, Par_n, Par_m and Par_tau.
    void BuildSoilTables(int layer);

    // Suction in m at water content theta (m3/m3) of layer 1 to layerCount.
    double GetSuction(int layer, double theta) const noexcept;
    // The same for a caller that looks up close contents one after the other: segment keeps the
    // table segment of the last lookup (0 at first) and is tried first. The same entries and
    // arithmetic as GetSuction, so the same result.
    double GetSuction(int layer, double theta, int& segment) const noexcept;
    // Water content (m3/m3) at suction h in m.
    double GetWaterContent(int layer, double h) const noexcept;
    // The same at a suction located once among the fixed suctions (every layer's table has them):
    // for a caller that asks for one suction in many layers.
    double GetWaterContent(int layer, const SuctionPoint& point) const noexcept
    {
        const LookupTable& w = suctionWaterContents[layer];
        const int k = point.index;
        return point.interpolated ? w[k] + point.fraction * (w[k + 1] - w[k]) : w[k];
    }
    // Relative conductivity (0 to 1) at the smaller of the two water contents.
    double GetRelativeConductivity(int layer, double thetaA, double thetaB) const noexcept;
    // The same at one content for a caller that looks up close contents one after the other:
    // segment keeps the table segment of the last lookup (0 at first) and is tried first. The same
    // entries and arithmetic, so the same result.
    double GetRelativeConductivity(int layer, double theta, int& segment) const noexcept;
    // Saturated conductivity per layer (m/s), element k for layer k.
    const std::vector<double>& GetKsat() const noexcept { return ksat; }

    // The suction below which a layer gives no interflow and above which roots and the falling
    // table take no more water (m).
    static constexpr double kWiltingSuction = 3.45;
    // GetWaterContent(layer, kWiltingSuction), located at compile time: the soil column asks for
    // it at every layer boundary and iteration.
    double WiltingContent(int layer) const noexcept
    {
        constexpr SuctionPoint kWiltingPoint = SuctionPoint::Locate(kWiltingSuction);
        return GetWaterContent(layer, kWiltingPoint);
    }
    // The steepest slope of the suction curve of layer (m of suction per m3/m3 of content), over
    // the segments that GetSuction interpolates; infinite where the curve does not fall
    // continuously with the content (a table that rises, or two equal contents at different
    // suctions). Bounds how far a rounding error of a content moves its suction.
    double SuctionSlope(int layer) const noexcept { return suctionSlopes[layer]; }
    // Whether the conductivity tables of layer equal those of layer - 1, so that a lookup in the
    // one gives what the same lookup in the other gives (layers of one horizon, every layer of a
    // one-line row).
    bool ConductivityAsAbove(int layer) const noexcept { return conductivityAsAbove[layer] != 0; }

    // Frozen soil. Arrays passed in and out are indexed by layer, 1 to layerCount; element 0 is not
    // used. The lookups need every layer tabulated first, and GetHeatCapacity needs the soil
    // model's dry-soil defaults in place of the -1 values.

    // Fills the liquid-saturation, slope and shift tables of layer with the temperature-to-suction
    // factor f (m of suction per degree below 0).
    void TabulateFreezingCurve(int layer, double factor);
    // Liquid share (0 to 1) of the water of each layer; nothing when temperatures is null.
    void GetLiquidFraction(double* fraction, const double* temperatures,
                           const double* waterContents) const noexcept;
    // Slope of the liquid saturation with temperature (1/K) of each layer, 0 outside the freezing
    // range; nothing when temperatures is null.
    void GetLiquidFractionSlope(double* slope, const double* temperatures,
                                const double* waterContents) const noexcept;
    // Freezing-point depression (K, >= 0) of layer at relative saturation x (0 to 1).
    double GetFreezingPointShift(int layer, double x) const noexcept;
    // Conductivity (m/s) of each layer in partly frozen soil; ksat where liquidFractions is null.
    void GetFrozenSoilConductivity(double* conductivity, const double* liquidFractions,
                                   const double* waterContents,
                                   const double* referenceWaterContents) const noexcept;
    // Volumetric heat capacity (J/(m3 K)) of each layer: dry soil plus liquid water and ice plus
    // the additive term. waterDensity in kg/m3, the heat capacities in J/(kg K).
    void GetHeatCapacity(const double* temperatures, double* capacity,
                         const double* liquidFractions, const double* additiveTerms,
                         const double* waterContents, double waterDensity, double waterHeatCapacity,
                         double iceHeatCapacity0, double iceHeatCapacity20) const noexcept;

    // The minimum conductivity of frozen soil (m/s) with the logarithm the frozen-soil
    // conductivity takes: that of a value <= 0 is -27.631.
    void SetKMinFrozenSoil(double value);

    // Releases every array, table and the name; the record then holds no layers.
    void DeleteSoilRecord();

    std::string name;   // at most 199 characters
    int code = 0;       // soil code; in element 0 of the table the number of soil types
    int method = 0;     // method number of a one-line row
    double FCap = 0.0;  // field capacity in percent
    double mSB = 0.0;   // maximum soil water content in percent
    double storageDifference = 0.0;  // (mSB - FCap) * 0.01
    double ksat_topmodel = 0.0;      // m/s, one conductivity for the whole soil
    double suction = 0.0;            // suction parameter of the infiltration
    int conductivityTableSize = 0;
    int suctionTableSize = 0;
    int layerCount = 0;
    int horizonCount = 0;
    std::vector<int> layersPerHorizon;  // index h: layers of horizon h; index 0: layerCount

    // Van Genuchten lookup tables per layer.
    std::vector<LookupTable> conductivityWaterContents;  // m3/m3 at the fixed suctions
    std::vector<LookupTable> relativeConductivities;     // 0 to 1 at the same suctions
    std::vector<LookupTable> suctionWaterContents;       // m3/m3 at the fixed suctions
    std::vector<LookupTable> suctions;                   // m
    // Search starts of the tables above and their derived values, per layer (BuildSoilTables).
    std::vector<soiltablelookup::SegmentStart> conductivityStarts;
    std::vector<soiltablelookup::SegmentStart> suctionStarts;
    std::vector<double> suctionSlopes;      // m per m3/m3, see SuctionSlope
    std::vector<char> conductivityAsAbove;  // see ConductivityAsAbove

    std::vector<double> ksat;         // m/s
    std::vector<double> thickness;    // m
    std::vector<double> theta_sat;    // m3/m3
    std::vector<double> theta_res;    // m3/m3
    std::vector<double> Par_n;        // van Genuchten n
    std::vector<double> Par_m;        // van Genuchten m
    std::vector<double> alpha;        // van Genuchten alpha, 1/m
    std::vector<double> Par_tau;      // Mualem exponent
    std::vector<double> k_recession;  // conductivity recession factor per metre
    double kReduction = 0.0;          // conductivity factor per metre of depth (one-line rows)
    double maxratio = 0.0;
    double EvapMaxDepth = 0.1;       // m
    double MaxInterflowDepth = 2.0;  // m
    double ThicknessScaling = 1.0;
    double totalSoilDepth = 0.0;  // m, sum of the thicknesses of layers 1 to layerCount
    double PMacroThresh = 1.0;    // stored divided by 3 600 000
    double MacroCapacity = 0.0;   // stored divided by 3 600 000
    double MacroDepth = 0.0;
    bool macroDepthGiven = false;  // false: the default of 1 m
    double CapacityRedu = 1.0;
    // Grain-size fractions.
    double sand = 0.3333;
    double silt = 0.3333;
    double clay = 0.3334;
    double stones1 = 0.0;
    double stones2 = 0.0;
    double stones3 = 0.0;
    double stones4 = 0.0;
    std::array<double, 11> siltingUpParameters{};  // SU_PAR00 to SU_PAR10
    std::vector<double> DryHeatCapacity;           // J/(kg K); -1: the soil model's default
    std::vector<double> DryDensity;                // kg/m3; -1: the soil model's default
    std::vector<double> DryThermalConduct;         // W/(m K); -1: the soil model's default
    double KMinFrozenSoil = -1.0;                  // m/s; -1: the soil model's default
    double logKMinFrozenSoil = -20.0;
    double freezingLimit = -10.0;  // degC, lower end of the freezing tables
    // Saturated terms of the soil model's thermal conductivity per layer, lambda_s^(1 - theta_s)
    // and lambda_w^theta_s; filled by the soil model at set-up (empty before), so that the parallel
    // column step only reads them.
    std::vector<double> dryConductionTerm;
    std::vector<double> saturatedConductionTerm;
    int freezingStepCount = 1000;
    // Frozen-soil tables per layer, freezingStepCount + 1 entries each.
    std::vector<std::vector<double>> liquidSaturation;  // at temperature i * freezingLimit / steps
    std::vector<std::vector<double>> liquidSaturationSlope;  // 1/K, same temperatures
    std::vector<std::vector<double>>
        freezingPointShift;  // degC (<= 0) at relative saturation i / steps
};

// Inline: the soil column calls these two hundreds of times per cell and step, mostly while it
// limits the flux between two layers.
inline double SoilRecord::GetSuction(int layer, double theta, int& segment) const noexcept
{
    const LookupTable& w = suctionWaterContents[layer];
    const LookupTable& v = suctions[layer];
    if (theta <= w[kSoilTableSize])
    {
        return v[kSoilTableSize];
    }
    if (theta >= w[1])
    {
        return 0.0;
    }
    const soiltablelookup::SegmentStart& start = suctionStarts[layer];
    if (!start.Holds(w, segment, theta))
    {
        segment = start.Find(w, theta);
    }
    return soiltablelookup::InterpolateSegment(w, v, segment, theta);
}

inline double SoilRecord::GetSuction(int layer, double theta) const noexcept
{
    int segment = 0;  // no segment yet: the lookup locates it
    return GetSuction(layer, theta, segment);
}

inline double SoilRecord::GetWaterContent(int layer, double h) const noexcept
{
    // The soil column asks for the wilting point in every layer: a caller that names it gets the
    // point located at compile time.
    if (h == kWiltingSuction)
    {
        return WiltingContent(layer);
    }
    return GetWaterContent(layer, SuctionPoint::Locate(h));
}

inline double SoilRecord::GetRelativeConductivity(int layer, double theta,
                                                  int& segment) const noexcept
{
    const LookupTable& c = conductivityWaterContents[layer];
    const LookupTable& k = relativeConductivities[layer];
    if (c[kSoilTableSize] > theta)
    {
        return k[kSoilTableSize];
    }
    if (theta >= c[1])
    {
        return 1.0;
    }
    const soiltablelookup::SegmentStart& start = conductivityStarts[layer];
    if (!start.Holds(c, segment, theta))
    {
        segment = start.Find(c, theta);
    }
    return soiltablelookup::InterpolateSegment(c, k, segment, theta);
}

inline double SoilRecord::GetRelativeConductivity(int layer, double thetaA,
                                                  double thetaB) const noexcept
{
    int segment = 0;  // no segment yet: the lookup locates it
    return GetRelativeConductivity(layer, std::min(thetaA, thetaB), segment);
}
