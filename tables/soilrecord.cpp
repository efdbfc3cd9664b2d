#include "tables/soilrecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

constexpr int kLast = kSoilTableSize;

// The steepest segment of the suction curve (suctions v over contents w), with a little room for
// the rounding of the quotient; infinite where the curve jumps: a table that does not fall, an
// entry 2 wetter than entry 1 (the clamp at entry 1 would cut the curve), or two equal contents
// at different suctions.
double SuctionCurveSlope(const SoilRecord::LookupTable& w, const SoilRecord::LookupTable& v,
                         bool falling)
{
    constexpr double kInfinite = std::numeric_limits<double>::infinity();
    if (!falling || w[2] > w[1])
    {
        return kInfinite;
    }
    double slope = 0.0;
    for (int k = 1; k < kLast; ++k)
    {
        const double rise = v[k + 1] - v[k];
        const double drop = w[k] - w[k + 1];
        if (rise == 0.0)
        {
            continue;
        }
        if (!(rise > 0.0 && drop > 0.0))
        {
            return kInfinite;
        }
        slope = std::max(slope, rise / drop);
    }
    return slope * (1.0 + 1e-6);
}

}  // namespace

namespace soiltablelookup
{

void SegmentStart::Build(const std::array<double, kSoilTableSize + 1>& table)
{
    falling = false;
    for (int k = 1; k <= kLast; ++k)
    {
        if (!std::isfinite(table[k]))
        {
            return;
        }
    }
    for (int k = 2; k < kLast; ++k)
    {
        if (table[k + 1] > table[k])
        {
            return;
        }
    }
    base = table[kLast];
    scale = kBins / (table[1] - base);
    if (!(scale > 0.0) || !std::isfinite(scale))
    {
        return;
    }
    // Each bin starts at the segment of its wet edge: the segments of drier values lie at or
    // beyond it.
    for (int bin = 0; bin < kBins; ++bin)
    {
        const double edge = bin + 1 < kBins ? base + (bin + 1) / scale : table[1];
        first[bin] = static_cast<std::uint8_t>(FindFalling(table, edge));
    }
    falling = true;
}

}  // namespace soiltablelookup

void SoilRecord::AllocateLayers(int layers)
{
    layerCount = layers;
    const std::size_t n = static_cast<std::size_t>(std::max(layers, 0)) + 1;
    ksat.assign(n, 0.0);
    thickness.assign(n, 0.0);
    theta_sat.assign(n, 0.0);
    theta_res.assign(n, 0.0);
    Par_n.assign(n, 0.0);
    Par_m.assign(n, 0.0);
    alpha.assign(n, 0.0);
    Par_tau.assign(n, 0.5);
    k_recession.assign(n, 1.0);
    DryHeatCapacity.assign(n, -1.0);
    DryDensity.assign(n, -1.0);
    DryThermalConduct.assign(n, -1.0);
    horizonCount = 0;
    layersPerHorizon.assign(1, layers);

    conductivityWaterContents.assign(n, LookupTable{});
    relativeConductivities.assign(n, LookupTable{});
    suctionWaterContents.assign(n, LookupTable{});
    suctions.assign(n, LookupTable{});
    conductivityStarts.assign(n, soiltablelookup::SegmentStart{});
    suctionStarts.assign(n, soiltablelookup::SegmentStart{});
    suctionSlopes.assign(n, std::numeric_limits<double>::infinity());
    conductivityAsAbove.assign(n, 0);

    const std::vector<double> freezingTable(static_cast<std::size_t>(freezingStepCount) + 1, 0.0);
    liquidSaturation.assign(n, freezingTable);
    liquidSaturationSlope.assign(n, freezingTable);
    freezingPointShift.assign(n, freezingTable);
}

void SoilRecord::BuildSoilTables(int layer)
{
    const std::size_t needed = static_cast<std::size_t>(layer) + 1;
    for (std::vector<LookupTable>* table :
         {&conductivityWaterContents, &relativeConductivities, &suctionWaterContents, &suctions})
    {
        if (table->size() < needed)
        {
            table->resize(needed, LookupTable{});
        }
    }
    if (conductivityStarts.size() < needed)
    {
        conductivityStarts.resize(needed);
        suctionStarts.resize(needed);
        suctionSlopes.resize(needed, std::numeric_limits<double>::infinity());
        conductivityAsAbove.resize(needed, 0);
    }
    conductivityTableSize = kSoilTableSize;
    suctionTableSize = kSoilTableSize;

    const double thetaS = theta_sat[layer];
    const double thetaR = theta_res[layer];
    const double a = alpha[layer];  // 1/m
    const double n = Par_n[layer];
    const double m = Par_m[layer];
    const double tau = Par_tau[layer];
    LookupTable& w = suctionWaterContents[layer];
    LookupTable& v = suctions[layer];
    LookupTable& c = conductivityWaterContents[layer];
    LookupTable& k = relativeConductivities[layer];

    for (int i = 1; i <= kSoilTableSize; ++i)
    {
        v[i] = kSoilTableSuctions[i];
    }
    // Suction 0 is saturation with full conductivity, set as such rather than evaluated, where
    // thetaR + (thetaS - thetaR) could miss thetaS by a rounding step. Index 0 mirrors index 1 and
    // is never looked up.
    w[0] = c[0] = w[1] = c[1] = thetaS;
    v[0] = 0.0;
    k[0] = k[1] = 1.0;
    // Van Genuchten retention and Mualem conductivity at the other fixed suctions.
    for (int i = 2; i < kLast; ++i)
    {
        const double se = std::pow(1.0 / (1.0 + std::pow(a * kSoilTableSuctions[i], n)), m);
        w[i] = c[i] = thetaR + (thetaS - thetaR) * se;
        const double tail = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
        k[i] = std::pow(se, tau) * tail * tail;
    }
    // The driest entry is the residual content with no conductivity, not the curve at 150 m.
    w[kLast] = c[kLast] = thetaR;
    k[kLast] = 0.0;

    conductivityStarts[layer].Build(c);
    suctionStarts[layer].Build(w);
    suctionSlopes[layer] = SuctionCurveSlope(w, v, suctionStarts[layer].falling);
    // Both neighbours compare anew, whatever order the layers are built in.
    const auto sameAsAbove = [this](std::size_t below)
    {
        // Bit for bit: a NaN or a signed zero gives its own result.
        return below >= 1 && below < conductivityAsAbove.size() &&
               std::memcmp(conductivityWaterContents[below].data(),
                           conductivityWaterContents[below - 1].data(), sizeof(LookupTable)) == 0 &&
               std::memcmp(relativeConductivities[below].data(),
                           relativeConductivities[below - 1].data(), sizeof(LookupTable)) == 0;
    };
    const std::size_t at = static_cast<std::size_t>(layer);
    conductivityAsAbove[at] = sameAsAbove(at);
    if (at + 1 < conductivityAsAbove.size())
    {
        conductivityAsAbove[at + 1] = sameAsAbove(at + 1);
    }
}

void SoilRecord::SetKMinFrozenSoil(double value)
{
    constexpr double kLogKMinNotPositive = -27.631;
    KMinFrozenSoil = value;
    logKMinFrozenSoil = value > 0.0 ? std::log(value) : kLogKMinNotPositive;
}

void SoilRecord::DeleteSoilRecord()
{
    // swap with empty containers so that the storage itself is returned, not only the contents
    std::vector<double>().swap(ksat);
    std::vector<double>().swap(thickness);
    std::vector<double>().swap(theta_sat);
    std::vector<double>().swap(theta_res);
    std::vector<double>().swap(Par_n);
    std::vector<double>().swap(Par_m);
    std::vector<double>().swap(alpha);
    std::vector<double>().swap(Par_tau);
    std::vector<double>().swap(k_recession);
    std::vector<double>().swap(DryHeatCapacity);
    std::vector<double>().swap(DryDensity);
    std::vector<double>().swap(DryThermalConduct);
    std::vector<double>().swap(dryConductionTerm);
    std::vector<double>().swap(saturatedConductionTerm);
    std::vector<int>().swap(layersPerHorizon);
    std::vector<LookupTable>().swap(conductivityWaterContents);
    std::vector<LookupTable>().swap(relativeConductivities);
    std::vector<LookupTable>().swap(suctionWaterContents);
    std::vector<LookupTable>().swap(suctions);
    std::vector<soiltablelookup::SegmentStart>().swap(conductivityStarts);
    std::vector<soiltablelookup::SegmentStart>().swap(suctionStarts);
    std::vector<double>().swap(suctionSlopes);
    std::vector<char>().swap(conductivityAsAbove);
    std::vector<std::vector<double>>().swap(liquidSaturation);
    std::vector<std::vector<double>>().swap(liquidSaturationSlope);
    std::vector<std::vector<double>>().swap(freezingPointShift);
    std::string().swap(name);
    layerCount = 0;
    horizonCount = 0;
}
