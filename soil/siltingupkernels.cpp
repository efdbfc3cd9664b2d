/*
 * Free functions that turn soil grain fractions, tillage days and rain into a per-step
 * infiltration capacity, and divide the water at that capacity. They keep no state: the rain pause
 * and the accumulated energy come in as arguments and go back as results. Intensity feeds
 * RainPause and UnitKineticEnergy, whose results feed Energy; Disposition and Energy then meet in
 * Capacity, which limits SplitWater.
 */
#include "soil/siltingupkernels.h"

#include <algorithm>
#include <cmath>

namespace siltingkernel
{

namespace
{

// log10 of the class mean diameters [um] (clay, silt, sand, four stone classes) times 2, so that
// 0.5 sum f_k s_k is the log10 of the geometric mean.
constexpr double kClay = -1.0969100130080562;
constexpr double kSilt = 2.1003620619491743;
constexpr double kSand = 5.100385157531412;
constexpr double kStones[4] = {7.100370545117563, 8.100370545117563, 9.100370545117563,
                               10.100370545117563};
constexpr double kRainThreshold = 0.05;  // mm/h
constexpr double kHeavyRain = 76.2;      // mm/h
constexpr double kHeavyRainEnergy = 28.33;
constexpr double kTillageDay = 0.3;  // days since tillage on the day itself

}  // namespace

double GrainDiameter(const GrainFractions& f)
{
    double sum = f.clay * kClay + f.silt * kSilt + f.sand * kSand;
    for (int k = 0; k < 4; ++k)
    {
        sum += f.stones[k] * kStones[k];
    }
    return std::pow(10.0, 0.5 * sum);
}

double DaysSinceTillage(int dayOfYear, std::span<const int> days, int count)
{
    // The newest tillage day is read at days[count], so the span needs count + 1 entries.
    if (count < 1 || static_cast<int>(days.size()) <= count)
    {
        return 0.0;
    }
    double t = 0.0;
    if (dayOfYear >= days[count])
    {
        t = dayOfYear - days[count];
    }
    else
    {
        // With days {-86, 100, 280}, day 50 stays at l = 1 and gives 50 + 86 = 136, counted from
        // last year's tillage.
        int l = 1;
        while (l < count && dayOfYear >= days[l])
        {
            ++l;
        }
        t = dayOfYear - days[l - 1];
    }
    return t <= 0.0 ? kTillageDay : t;
}

double Intensity(double water, double dtMinutes)
{
    return water / (dtMinutes / 60.0);
}

double RainPause(double intensity, double pause, double dtMinutes)
{
    return intensity > kRainThreshold ? 0.0 : pause + dtMinutes / 1440.0;
}

double UnitKineticEnergy(double intensity)
{
    if (intensity >= kHeavyRain)
    {
        return kHeavyRainEnergy;
    }
    // The threshold also keeps the logarithm from turning the energy negative, which would happen
    // below about 0.043 mm/h.
    return intensity > kRainThreshold ? 11.89 + 8.73 * std::log10(intensity) : 0.0;
}

double FinalCapacity(const SiltingUpParameters& p, double grainDiameter, double sand)
{
    return p.b * std::pow(grainDiameter, p.c) * std::pow(100.0 * sand, p.d);
}

double Disposition(const SiltingUpParameters& p, double grainDiameter, double sand,
                   double daysSinceTillage)
{
    // A negative exponent H would make the power infinite at zero days.
    if (!(daysSinceTillage > 0.0))
    {
        return 0.0;
    }
    return p.e * std::pow(100.0 * sand, p.f) * std::pow(grainDiameter, p.g) *
           std::pow(daysSinceTillage, p.h);
}

double Energy(double ek, double daysSinceTillage, double minimumPause, double pause, double cover,
              double intensity, double unitEnergy, double dtMinutes)
{
    if (!(daysSinceTillage > 0.0))
    {
        return 0.0;
    }
    const double step = (1.0 - cover) * intensity * unitEnergy * dtMinutes / 60.0;
    // A pause equal to the minimum already restarts the sum, leaving this step's energy alone.
    return minimumPause > pause ? ek + step : step;
}

double Capacity(double disposition, double energy, double initial, double final, double dtMinutes)
{
    return (std::exp(-disposition * energy) * (initial - final) + final) * dtMinutes / 60.0;
}

WaterSplit SplitWater(double input, double storage, double capacity, bool tilled)
{
    WaterSplit w;
    w.total = input + storage;
    // Input 5, storage 1 and capacity 4 give runoff 2 and passed 4.
    w.runoff = tilled ? w.total - std::min(w.total, capacity) : 0.0;
    w.passed = w.total - w.runoff;
    return w;
}

}  // namespace siltingkernel
