// Frozen-soil operations of SoilRecord. Below 0 degC the liquid share of the pore water follows the
// layer's van Genuchten curve at a suction proportional to the frost; drier soil starts to freeze
// colder, by a shift that depends on the relative saturation.
#include <cmath>

#include "tables/soilrecord.h"

namespace
{

// The shift grows with the distance of the target temperature from the slope peak: half of it up
// to 1.3 times the peak temperature, then all of it, offset so that both pieces meet.
constexpr double kShiftFactor = 1.15;

// Linear interpolation in a temperature table at temperature t (degC, < 0): entry i belongs to the
// temperature i * limit / steps.
double InterpolateAtTemperature(const std::vector<double>& table, double t, double limit, int steps)
{
    const double a = t * steps / limit;
    const double d = std::trunc(a);
    // d is compared as a double so that no value, NaN included, is converted out of range.
    int k = steps;
    if (d < 0.0)
    {
        k = 1;
    }
    else if (d < steps)
    {
        k = static_cast<int>(d) + 1;
    }
    // Weighted from entry k - 1 rather than from d: the same inside the table, and at the freezing
    // limit itself (d = steps) it gives the last entry instead of the one before it.
    const double frac = a - (k - 1);
    return frac * table[k] + (1.0 - frac) * table[k - 1];
}

}  // namespace

void SoilRecord::TabulateFreezingCurve(int layer, double factor)
{
    const std::size_t needed = static_cast<std::size_t>(layer) + 1;
    const std::size_t entries = static_cast<std::size_t>(freezingStepCount) + 1;
    for (auto* tables : {&liquidSaturation, &liquidSaturationSlope, &freezingPointShift})
    {
        if (tables->size() < needed)
        {
            tables->resize(needed);
        }
        (*tables)[layer].resize(entries, 0.0);
    }
    std::vector<double>& q = liquidSaturation[layer];
    std::vector<double>& d = liquidSaturationSlope[layer];
    std::vector<double>& z = freezingPointShift[layer];

    const int steps = freezingStepCount;
    const double delta = freezingLimit / steps;  // degC per table step
    const double a = alpha[layer];               // 1/m
    const double n = Par_n[layer];
    const double m = Par_m[layer];

    q[0] = 1.0;
    d[0] = 0.0;
    double slopeMax = 0.0;
    double peakTemperature = 0.0;  // degC
    for (int i = 1; i <= steps; ++i)
    {
        const double t = i * delta;
        const double b = std::fabs(t * factor) * a;
        const double bn = std::pow(b, n);
        q[i] = std::pow(1.0 / (bn + 1.0), m);
        d[i] = n * m * a * factor * std::pow(b, n - 1.0) * std::pow(bn + 1.0, -m - 1.0);
        if (d[i] > slopeMax)
        {
            slopeMax = d[i];
            peakTemperature = t;
        }
    }

    const double excess = kShiftFactor - 1.0;
    const double halfBranchEnd = kShiftFactor + excess;  // 1.3 in double arithmetic
    // The target slope never falls with i, so the largest index whose slope still reaches it
    // never rises: one downward scan over all targets finds each of them.
    int k = steps - 1;
    for (int i = 0; i <= steps; ++i)
    {
        // Temperature at which the slope has fallen to the target on the cold side of the peak.
        const double target = (i * (1.0 / steps)) * slopeMax;
        double tg = steps * delta;
        if (d[steps] < target)
        {
            while (k > 0 && !(d[k] >= target))
            {
                --k;
            }
            const double w = (target - d[k + 1]) / (d[k] - d[k + 1]);
            tg = delta * (w * k + (1.0 - w) * (k + 1));
        }
        if (tg >= peakTemperature)
        {
            z[i] = 0.0;
        }
        else if (tg < halfBranchEnd * peakTemperature)
        {
            z[i] = tg - kShiftFactor * peakTemperature;
        }
        else
        {
            z[i] =
                tg - ((tg - peakTemperature) * excess / (peakTemperature * (2.0 * excess)) + 1.0) *
                         peakTemperature;
        }
    }
}

double SoilRecord::GetFreezingPointShift(int layer, double x) const noexcept
{
    const std::vector<double>& z = freezingPointShift[layer];
    const int steps = freezingStepCount;
    const double s = x * steps;
    // Compared as doubles before any conversion: s <= -1 truncates below 0, and NaN takes the dry
    // end as well.
    if (s >= steps)
    {
        return std::fabs(z[steps]);
    }
    if (!(s > -1.0))
    {
        return std::fabs(z[0]);
    }
    const int i = static_cast<int>(s);
    const double frac = s - i;
    return std::fabs(frac * z[i + 1] + (1.0 - frac) * z[i]);
}

void SoilRecord::GetLiquidFraction(double* fraction, const double* temperatures,
                                   const double* waterContents) const noexcept
{
    if (temperatures == nullptr)
    {
        return;
    }
    for (int layer = 1; layer <= layerCount; ++layer)
    {
        const double t = temperatures[layer];
        if (t > 0.0)
        {
            fraction[layer] = 1.0;
            continue;
        }
        if (t <= freezingLimit)
        {
            fraction[layer] = 0.0;
            continue;
        }
        const double x =
            (waterContents[layer] - theta_res[layer]) / (theta_sat[layer] - theta_res[layer]);
        const double shifted = t + GetFreezingPointShift(layer, x);
        fraction[layer] = shifted >= 0.0
                              ? 1.0
                              : InterpolateAtTemperature(liquidSaturation[layer], shifted,
                                                         freezingLimit, freezingStepCount);
    }
}

void SoilRecord::GetLiquidFractionSlope(double* slope, const double* temperatures,
                                        const double* waterContents) const noexcept
{
    if (temperatures == nullptr)
    {
        return;
    }
    for (int layer = 1; layer <= layerCount; ++layer)
    {
        const double t = temperatures[layer];
        // Unlike the fraction, the slope is still evaluated at the freezing limit itself.
        if (t > 0.0 || t < freezingLimit)
        {
            slope[layer] = 0.0;
            continue;
        }
        const double x =
            (waterContents[layer] - theta_res[layer]) / (theta_sat[layer] - theta_res[layer]);
        const double shifted = t + GetFreezingPointShift(layer, x);
        slope[layer] = shifted >= 0.0
                           ? 0.0
                           : InterpolateAtTemperature(liquidSaturationSlope[layer], shifted,
                                                      freezingLimit, freezingStepCount);
    }
}

void SoilRecord::GetFrozenSoilConductivity(double* conductivity, const double* liquidFractions,
                                           const double* waterContents,
                                           const double* referenceWaterContents) const noexcept
{
    for (int layer = 1; layer <= layerCount; ++layer)
    {
        if (liquidFractions == nullptr)
        {
            conductivity[layer] = ksat[layer];
            continue;
        }
        const double theta = waterContents[layer];
        double e = theta / referenceWaterContents[layer];
        if (e <= 0.0)
        {
            e = 0.001;
        }
        else if (e > 1.0)
        {
            e = 1.0;
        }
        double k = GetRelativeConductivity(layer, theta, 1.0) * ksat[layer];  // m/s
        if (!(k > 0.0))
        {
            k = 1e-23;
        }
        // Log-linear between the unfrozen conductivity and the frozen-soil minimum by ice share.
        const double ice = (1.0 - liquidFractions[layer]) * e;
        conductivity[layer] = std::exp(std::log(k) * (1.0 - ice) + ice * logKMinFrozenSoil);
    }
}

void SoilRecord::GetHeatCapacity(const double* temperatures, double* capacity,
                                 const double* liquidFractions, const double* additiveTerms,
                                 const double* waterContents, double waterDensity,
                                 double waterHeatCapacity, double iceHeatCapacity0,
                                 double iceHeatCapacity20) const noexcept
{
    for (int layer = 1; layer <= layerCount; ++layer)
    {
        const double t = temperatures[layer];
        // Heat capacity of ice, linear between 0 and -20 degC.
        double ice = iceHeatCapacity0 * (t / 20.0 + 1.0) + iceHeatCapacity20 * (t / -20.0);
        if (t < -20.0)
        {
            ice = iceHeatCapacity20;
        }
        else if (t >= 0.0)
        {
            ice = iceHeatCapacity0;
        }
        const double liquid = liquidFractions[layer];
        capacity[layer] = DryDensity[layer] * DryHeatCapacity[layer] +
                          (liquid * waterHeatCapacity + (1.0 - liquid) * ice) *
                              (waterContents[layer] * waterDensity) +
                          additiveTerms[layer];
    }
}
