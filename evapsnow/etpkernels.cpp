/*
 * Holds the formulas of evapotranspiration as functions without shared state: each works on its
 * arguments alone, and running values go through references. For Penman-Monteith,
 * ComputeCellRadiation turns sunshine or radiation into net shortwave, MakePartAir prepares the
 * air of a part of the step, and TopNetRadiation joins both into energy in mm. CalcPenmanMonteith
 * then has to be called layer by layer from the top, as each layer leaves its resistance or its
 * radiation to the next. Hamon, Wendling and Haude are single formulas, and EvaporateSnow spends
 * the finished potentials.
 */
#include "evapsnow/etpkernels.h"

#include <algorithm>
#include <cmath>

namespace etpkernel
{
namespace
{

constexpr double kZeroCelsius = 273.15;  // K
// Longwave emissivity of the air: 0.48 - 0.065 sqrt(e), e in hPa.
constexpr double kEmissivityBase = 0.48;
constexpr double kEmissivitySlope = 0.065;
constexpr double kStefanBoltzmann = 5.67e-8;  // W/(m2 K4)
// Share of the net radiation available for evapotranspiration by day (the rest heats the ground).
constexpr double kNetRadiationFactor = 0.9;
// rho cp / (gamma lambda) per hPa and K, with 60 s per minute: the vapour-deficit term in mm.
constexpr double kAerodynamicFactor = 0.216876;
// Aerodynamic resistance: 4.72 (ln(20 / z0))^2 / (0.54 u + 1), or 25 / (0.54 u + 1) for z0 above
// 2 m (forest).
constexpr double kReferenceHeight = 20.0;   // m
constexpr double kLogProfileFactor = 4.72;  // s/m
constexpr double kWindFactor = 0.54;        // s/m
constexpr double kRoughSurfaceResistance = 25.0;
constexpr double kRoughSurfaceZ0 = 2.0;  // m
constexpr double kNightConductance = 0.0004;
constexpr double kCanopyTerm = 0.6;
constexpr double kBareResistance = 2500.0;  // s/m of a layer without leaves

bool Within01(double x)
{
    return x >= 0.0 && x <= 1.0;
}

}  // namespace

// The result is in hPa: 6.1078 at 0 degrees Celsius and about 23.4 at 20.
double SaturationVapourPressure(double temperature)
{
    return 6.1078 * std::exp(17.269 * temperature / (237.3 + temperature));
}

// Solves x * x + p * x + q = 0 and returns the number of real roots, the smaller one in x1. For p
// = -3 and q = 2, d is 0.25 and the roots are 1 and 2. Without a real root both are set to 0, so
// the count must be checked.
int SolveQuadratic(double p, double q, double& x1, double& x2)
{
    const double d = p * p / 4.0 - q;
    if (d > 0.0)
    {
        x1 = -p / 2.0 - std::sqrt(d);
        x2 = -p / 2.0 + std::sqrt(d);
        return 2;
    }
    if (d == 0.0)
    {
        x1 = -p / 2.0;
        x2 = x1;
        return 1;
    }
    x1 = 0.0;
    x2 = 0.0;
    return 0;
}

double Cubic(const std::array<double, 4>& c, double x)
{
    return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
}

// Finds the radiation ratio up to which ComputeCellRadiation takes the sunshine as 0. The highest
// coefficient that is not 0 decides the case, and the first candidate within 0 to 1 wins, so their
// order matters. x0 is written only with kFound.
SunshineThresholdResult SunshineThreshold(const std::array<double, 4>& cs, double& x0)
{
    double candidates[2] = {};
    int count = 0;
    if (cs[3] != 0.0)
    {
        // The cubic is used from its turning point on.
        const double m = -cs[2] / (3.0 * cs[3]);
        // The turning points solve 3 c3 x * x + 2 c2 x + c1 = 0, which gives m plus or minus the
        // root of d. With d below 0 the cubic has none and the result is kNoRoot.
        const double d = m * m - cs[1] / (3.0 * cs[3]);
        if (d > 0.0)
        {
            candidates[count++] = m + std::sqrt(d);
            candidates[count++] = m - std::sqrt(d);
        }
        else if (d == 0.0)
        {
            candidates[count++] = m;
        }
    }
    else if (cs[2] != 0.0)
    {
        double lower = 0.0;
        double upper = 0.0;
        // The division by cs[2] brings the parabola into the form SolveQuadratic expects; the
        // upper root is tried first.
        const int roots = SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2], lower, upper);
        if (roots == 2)
        {
            candidates[count++] = upper;
            candidates[count++] = lower;
        }
        else if (roots == 1)
        {
            candidates[count++] = lower;
        }
    }
    else if (cs[1] != 0.0)
    {
        // The zero of the straight line: -0.2 + 1.6 x gives 0.125.
        candidates[count++] = -cs[0] / cs[1];
    }
    else
    {
        return SunshineThresholdResult::kNoRelationship;
    }
    for (int i = 0; i < count; ++i)
    {
        if (Within01(candidates[i]))
        {
            x0 = candidates[i];
            return SunshineThresholdResult::kFound;
        }
    }
    return SunshineThresholdResult::kNoRoot;
}

// Pressure falls exponentially with height, more slowly in warm air. At 1000 m and 10 degrees it
// is about 89 % of the standard pressure.
double BarometricPressure(double elevation, double temperature)
{
    return kStandardPressure * std::exp(-elevation / (29.33 * temperature + 7991.0));
}

double Transmissivity(double a, double b, int day, int month)
{
    // The day of the year is approximated with months of 30.5 days. The shift by 10 puts the
    // cosine's peak near 21 December, so the result is about a + b then and about a - b in late
    // June.
    return a + b * std::cos((day + 10 + (month - 1) * 30.5) * 2.0 * 3.14159265359 / 365.0);
}

// Adds up the radiation of the sampled sun positions, each standing for the given hours. The
// samples are read from index 1 to count, so the array needs count + 1 entries.
double ClearSkyRadiation(const double* sunCosine, int count, double hours, double tau,
                         double pressure)
{
    double sum = 0.0;
    for (int i = 1; i <= count; ++i)
    {
        const double cosine = sunCosine[i];
        // The optical air mass has no meaning with the sun below the horizon.
        if (cosine > 0.0)
        {
            // Dividing by the cosine lengthens the path through the air: at standard pressure a
            // cosine of 0.5 squares tau, so 0.7 becomes 0.49. The last factor spreads the beam
            // over the horizontal surface.
            sum += std::pow(tau, (pressure / kStandardPressure) / cosine) * kSolarConstant * hours *
                   cosine;
        }
    }
    return sum;
}

double Cloudiness(double ratio)
{
    if (ratio > 1.0)
    {
        return 0.0;
    }
    // The parabola slightly exceeds 1 near a ratio of 0.16, hence the cap. It gives about 0.87 at
    // a ratio of 0.5 and 0.04 at 1; beyond that it would soon turn negative, which the test above
    // prevents.
    return std::min(1.0, 0.997 + 0.4473 * ratio - 1.4059 * ratio * ratio);
}

// Sunshine and the ratio of global to clear-sky radiation are derived from each other: c leads
// from sunshine to ratio, cs from ratio to sunshine. Measured sunshine takes precedence for both,
// while measured radiation takes precedence for the global radiation.
CellRadiation ComputeCellRadiation(const RadiationInput& in, const std::array<double, 4>& c,
                                   const std::array<double, 4>& cs, double x0)
{
    CellRadiation out;
    out.correctedInput = in.radiation;
    if (in.allNight)
    {
        // By night there is no ratio to derive sunshine from, so the day's mean stands in for it.
        out.sunshine = in.meanSunshine;
        out.cloudiness = 0.5;
        return out;
    }

    if (in.hasSunshine)
    {
        out.sunshine = in.sunshine;
        out.ratio = Cubic(c, in.sunshine);
    }
    else if (in.clearSky > 0.0)
    {
        out.ratio = std::clamp(in.radiation / in.clearSky, 0.0, 1.0);
        const double sunshine = Cubic(cs, out.ratio);
        // Below x0 the cubic may rise again, so the ratio is tested and not only the sign of the
        // sunshine.
        out.sunshine = out.ratio <= x0 || sunshine < 0.0 ? 0.0 : std::min(sunshine, 1.0);
    }

    const double s = out.sunshine;
    if (in.hasRadiation)
    {
        out.global = in.radiation;
        if (in.hasCorrection)
        {
            // Only the direct share (1 - c0) of the sunny part is corrected by exposition.
            out.global = ((1.0 - c[0]) * s * (in.correction - 1.0) + 1.0) * in.radiation;
            out.correctedInput = out.global;
        }
    }
    else if (in.hasCorrection)
    {
        // The diffuse share c0 stays uncorrected.
        out.global = (s * (c[1] + c[2] * s + c[3] * s * s) * in.correction + c[0]) * in.clearSky;
    }
    else
    {
        out.global = out.ratio * in.clearSky;
    }
    // The cap comes after the correction, which can raise the value, and before the albedo.
    // correctedInput was set earlier and is not capped.
    out.global = std::min(out.global, in.maxRadiation);
    out.netShortwave = out.global * (1.0 - in.albedo);
    out.cloudiness = Cloudiness(out.ratio);
    return out;
}

// The unit is Wh/kg. As 1 kg of water on 1 m2 is 1 mm, dividing Wh/m2 by it gives mm: at 20
// degrees about 681 Wh/m2 evaporate 1 mm.
double LatentHeat(double temperature)
{
    return 694.67 - 0.6589 * temperature;
}

double SlopeOverPsychrometer(double temperature, double pressure)
{
    const double v = 1.0 / (237.3 + temperature);
    const double slope = 25029.0 * std::exp(17.26 * temperature * v) * v * v;        // hPa/K
    const double psychrometer = 1.6158 * pressure / (2500.8 - 2.372 * temperature);  // hPa/K
    return slope / psychrometer;
}

double AerodynamicResistance(double z0, double windSpeed)
{
    // The added 1 keeps the resistance finite in calm air. At a wind speed of 2 the divisor is
    // 2.08, so a rough surface gets about 12 s/m. For the profile below, z0 must be above 0.
    const double wind = kWindFactor * windSpeed + 1.0;
    if (z0 > kRoughSurfaceZ0)
    {
        return kRoughSurfaceResistance / wind;
    }
    const double profile = std::log(kReferenceHeight / z0);
    return kLogProfileFactor * profile * profile / wind;
}

// A resistance rsc of 0 or less switches the canopy resistance off, with or without leaves.
double CanopyResistance(bool day, double lai, double cover, double rsc)
{
    if (lai > 0.0 && cover > 0.0)
    {
        if (rsc <= 0.0)
        {
            return 0.0;
        }
        if (day)
        {
            // Denser leaves lower the resistance towards rsc: with rsc 60, a leaf area index of 2
            // and full cover it is 60 / (1 - 0.36) = 93.75 s/m.
            return rsc / (1.0 - std::pow(kCanopyTerm, lai * cover));
        }
        // By night the value of rsc no longer counts: an index of 4 with full cover gives 1 /
        // 0.0016 = 625 s/m.
        return 1.0 / (kNightConductance * lai * cover);
    }
    return rsc > 0.0 ? kBareResistance : 0.0;
}

double AerodynamicTerm(double stepMinutes, double share, double deficit, double temperature,
                       double ra)
{
    return kAerodynamicFactor * 60.0 * stepMinutes * share * deficit /
           (temperature + kZeroCelsius) / ra;
}

// Energy and aerodynamic term are both in mm. With energy 3, slope ratio 2 and aerodynamic term
// 1.5, no resistance gives 7.5 / 3 = 2.5 mm and a resistance equal to ra gives 7.5 / 4 = 1.875 mm.
// ra must not be 0.
double CombinationEquation(double energy, double slopeRatio, double aerodynamic, double resistance,
                           double ra)
{
    return (energy * slopeRatio + aerodynamic) / (slopeRatio + 1.0 + resistance / ra);
}

PartAir MakePartAir(double temperature, double pressure, bool vapourPressureGiven,
                    double vapourPressure, double humidity)
{
    PartAir air;
    air.temperature = temperature;
    const double saturation = SaturationVapourPressure(temperature);
    air.vapourPressure = vapourPressureGiven ? vapourPressure : saturation * humidity;
    // A given vapour pressure can exceed saturation; the deficit then counts as 0 and not as
    // negative.
    air.deficit = std::max(0.0, saturation - air.vapourPressure);
    air.slopeRatio = SlopeOverPsychrometer(temperature, pressure);
    air.latentHeat = LatentHeat(temperature);
    return air;
}

double TopNetRadiation(const TopRadiationInput& in, const PartAir& air)
{
    if (in.netRadiationGiven)
    {
        // The step's measured net radiation is shared between its parts, not counted in each.
        return in.netRadiation * in.share / air.latentHeat;
    }
    const double kelvin = air.temperature + kZeroCelsius;
    // The loss grows with the fourth power of the temperature and shrinks with moist air and
    // cloud: a diffuse fraction of 0.2 and sunshine of 0.5 leave 0.2 + 0.8 * 0.5 = 0.6 of it.
    const double longwave = kStefanBoltzmann * in.stepMinutes / 60.0 * in.share * kelvin * kelvin *
                            kelvin * kelvin *
                            (kEmissivityBase - kEmissivitySlope * std::sqrt(air.vapourPressure)) *
                            (in.diffuseFraction + (1.0 - in.diffuseFraction) * in.sunshine);
    if (in.day)
    {
        return kNetRadiationFactor * (in.netShortwave - longwave) / air.latentHeat;
    }
    // By night only the loss remains, so the energy is negative, and no share is taken off for the
    // ground.
    return -longwave / air.latentHeat;
}

PenmanMonteithResult CalcPenmanMonteith(const LayerInput& layer, bool day, double stepMinutes,
                                        double share, const PartAir& air, double windSpeed,
                                        double& ra1, double& remaining)
{
    const double net = remaining;
    // Radiation fades exponentially with the leaf area passed: of 3 mm, a full cover with
    // extinction 0.5 and index 2 absorbs about 1.9 mm and leaves 1.1 mm to the layers below. A
    // negative net is passed on as 0.
    const double absorbed = layer.cover * net * (1.0 - std::exp(-layer.extinction * layer.lai));
    remaining = std::max(0.0, net - absorbed);

    double ra = 0.0;
    if (layer.layer == 1)
    {
        // Only the top layer meets the wind. Its resistance is kept in ra1, and lower layers add a
        // part that grows with the leaf area above them.
        ra1 = AerodynamicResistance(layer.z0, windSpeed);
        ra = ra1;
    }
    else
    {
        ra = layer.laiScale * layer.laiAbove + ra1;
    }
    const double rc = CanopyResistance(day, layer.lai, layer.cover, layer.rsc);
    const double aerodynamic =
        AerodynamicTerm(stepMinutes, share, air.deficit, air.temperature, ra);
    const double d = air.slopeRatio;

    PenmanMonteithResult result;
    if (layer.openWater)
    {
        // Open water takes all the radiation left for it and has no leaves and no soil.
        result.transpiration = CombinationEquation(absorbed + remaining, d, aerodynamic, rc, ra);
        return result;
    }
    result.transpiration = CombinationEquation(absorbed, d, aerodynamic, rc, ra);
    // Intercepted water evaporates from the same absorbed energy, with rsi in place of the canopy
    // resistance. The two results are alternatives for one energy, not amounts to be added.
    result.interception = CombinationEquation(absorbed, d, aerodynamic, layer.rsi, ra);
    if (layer.lowest)
    {
        // Only the lowest layer gives soil evaporation, from the radiation that passed all the
        // leaves.
        result.soil = CombinationEquation(remaining, d, aerodynamic, layer.rse, ra);
    }
    return result;
}

double Hamon(double pec, double dayShare, double temperature)
{
    const double result = 0.1651 * pec * 2.0 * dayShare * 216.7 *
                          SaturationVapourPressure(temperature) / (temperature + 273.3);
    return std::max(0.0, result);
}

double Wendling(double fk, double global, double albedo, double temperature)
{
    const double result = (93.0 * fk + 0.36 * global * (1.1 - albedo)) * (temperature + 22.0) /
                          ((temperature + 123.0) * 150.0);
    // Below -22 degrees the temperature factor turns negative, which would give negative
    // evaporation.
    return std::max(0.0, result);
}

// Uses one pair of coefficients below freezing and another above; both give 6.11 hPa at 0 degrees,
// so there is no jump.
double HaudeSaturation(double temperature)
{
    if (temperature < 0.0)
    {
        return 6.11 * std::exp(22.46 * temperature / (temperature + 272.46));
    }
    return 6.11 * std::exp(17.62 * temperature / (temperature + 243.12));
}

// With a saturation of about 23.3 hPa at 20 degrees, fh 0.25 and a deficit factor of 0.5 the
// result is about 2.9 mm.
double Haude(double temperature, double fh, double deficitFactor)
{
    constexpr double kMaximum = 7.0;  // mm per day
    return std::clamp(HaudeSaturation(temperature) * fh * deficitFactor, 0.0, kMaximum);
}

// Returns the missing share of saturation, kept within 0 to 1: 15 hPa at a saturation of 20 hPa
// gives 0.25.
double HaudeDeficitFromVapourPressure(double vapourPressure, double temperature)
{
    const double x = vapourPressure / HaudeSaturation(temperature);
    if (x < 0.0)
    {
        return 1.0;
    }
    if (x > 1.0)
    {
        return 0.0;
    }
    return 1.0 - x;
}

// The layers draw on the storage in order from 1, then the soil. A storage of 1.0 mm with
// potentials of 0.4 and 0.5 and a soil potential of 0.8 gives 0.4 + 0.5 + 0.1, leaving no snow and
// 0.7 mm for the soil. Slot 0 of the potentials is not read.
double EvaporateSnow(double& storage, double* potentials, int count, double& soil)
{
    double evaporated = 0.0;
    for (int k = 1; k <= count; ++k)
    {
        const double x = std::min(storage, potentials[k]);
        evaporated += x;
        storage -= x;
        potentials[k] -= x;
    }
    const double x = std::min(storage, soil);
    evaporated += x;
    storage -= x;
    soil -= x;
    return evaporated;
}

}  // namespace etpkernel
