#include "tables/soilrecord.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr int kLast = kSoilTableSize;

// Interpolation steps of the suction table narrower than this (m) return the wetter entry: the
// first two steps are 0.0005 m wide and too small to matter.
constexpr double kMinInterpolationStep = 0.001;

}  // namespace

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
}

double SoilRecord::GetWaterContent(int layer, double h) const noexcept
{
    const LookupTable& v = suctions[layer];
    const LookupTable& w = suctionWaterContents[layer];
    if (h >= v[kLast])
    {
        return w[kLast];
    }
    if (h <= 0.0)
    {
        return w[1];
    }
    // Largest k with v[k] < h; v rises with the index, v[1] = 0 < h < v[kLast].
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
    const int k = lo;
    const double step = v[k + 1] - v[k];
    if (step < kMinInterpolationStep)
    {
        return w[k];
    }
    // A tabulated suction (the soil model asks for 3.45 m often) gives its entry exactly, without
    // the rounding of the interpolation.
    if (h == v[k + 1])
    {
        return w[k + 1];
    }
    return w[k] + (h - v[k]) / step * (w[k + 1] - w[k]);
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
    std::vector<std::vector<double>>().swap(liquidSaturation);
    std::vector<std::vector<double>>().swap(liquidSaturationSlope);
    std::vector<std::vector<double>>().swap(freezingPointShift);
    std::string().swap(name);
    layerCount = 0;
    horizonCount = 0;
}
