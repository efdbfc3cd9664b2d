#include "evapsnow/snowkernels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace snowkernel
{

namespace
{

constexpr double kSecondsPerMinute = 60.0;
// Seasonal sine: one year of 365 days, its rising zero on day 80 (the spring equinox).
constexpr double kSeasonFrequency = 0.017214206;  // per day
constexpr double kSeasonPhase = -80.0;            // days
// Above this precipitation per day, methods 3 and 4 melt by the rain-on-snow formula.
constexpr double kRainOnSnowPerDay = 2.4;  // mm
constexpr double kPsychrometer = 0.662;
// Vapour pressure over ice at 0 deg C (hPa): the latent flux vanishes for saturated air.
constexpr double kIceSurfaceVapourPressure = 6.1071;
constexpr int kSurfaceSearchSteps = 151;
constexpr double kSurfaceSearchTolerance = 0.25;  // W/m2
constexpr double kFirstSurfaceStep = -10.0;       // K
constexpr int kWetBulbSteps = 15;
constexpr double kWetBulbTolerance = 0.025;  // K
// The cold-pack surface is no more than this below the air.
constexpr double kMaxSurfaceDeficit = 13.0;  // K
constexpr double kAgeFactorCold = -0.12;     // per day of age, air at or below 0 deg C
constexpr double kAgeFactorWarm = -0.05;     // per day of age, air above 0 deg C
constexpr std::array<int, 13> kMonthDays = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool EnergyBalanceMethod(int method)
{
    return method == 5 || method == 6 || method == 7 || method == 11;
}

bool Unset(double temperature, double nodata)
{
    return temperature == nodata || temperature == 0.0;
}

// The fluxes of the energy balance that do not depend on the surface temperature.
struct Fluxes
{
    double vapourPressure = 0.0;     // hPa, of the air
    double transfer = 0.0;           // transfer coefficient of the turbulent fluxes
    double longwaveIn = 0.0;         // W/m2
    double shortwave = 0.0;          // W/m2, absorbed
    double precipitationHeat = 0.0;  // W/m2
};

Fluxes CommonFluxes(const Parameters& p, const Forcing& f, double t, double rainfall,
                    double snowfall)
{
    const double tk = t + kFreezingPoint;
    Fluxes x;
    x.vapourPressure =
        (tk <= kFreezingPoint ? SaturationOverIce(t) : SaturationOverWater(t)) * f.humidity;
    double cloudFactor = 0.24;
    if (f.waterInput == 0.0)
    {
        cloudFactor = f.cloudiness <= 0.2 ? 0.08 : (f.cloudiness < 0.6 ? 0.17 : 0.2);
    }
    x.longwaveIn = p.LWINcorr * kStefanBoltzmann * std::pow(tk, 4) *
                   (0.61 + 0.05 * std::sqrt(std::max(x.vapourPressure, 0.0))) *
                   (1.0 + cloudFactor * f.cloudiness * f.cloudiness);
    x.transfer = 0.18 + 0.098 * f.wind;
    const double seconds = kSecondsPerMinute * p.stepMinutes;
    x.precipitationHeat = (tk - kFreezingPoint) * kHeatCapacityWater * rainfall / seconds +
                          (tk - kFreezingPoint) * kHeatCapacityIce * snowfall / seconds;
    x.shortwave = (1.0 - f.albedo) * f.globalRadiation * kSecondsPerMinute / p.stepMinutes;
    return x;
}

double LongwaveOut(const Parameters& p, double surface)
{
    return -p.LWOUTcorr * kStefanBoltzmann * std::pow(surface, 4);
}

double WetBulbTemperature(double t, double vapourPressure, double elevation)
{
    if (!(vapourPressure > 0.0))
    {
        // Dry air: the wet bulb lies far below freezing.
        return -HUGE_VAL;
    }
    const double pressure = 1013.25 * std::pow(1.0 - 0.0065 * elevation / 288.15, 5.255);
    const double x = 0.622 * vapourPressure / (pressure - vapourPressure);
    const double logTerm = std::log(pressure * x / ((x + 0.622) * 6.112));
    double wetBulb = (272.62 * logTerm / (22.46 - logTerm) + 2.0 * t) / 3.0;
    double step = (t + wetBulb) / 2.0;
    for (int i = 0; i < kWetBulbSteps; ++i)
    {
        const double psychrometric = SaturationWetBulb(wetBulb) -
                                     (1.0 + 0.00115 * wetBulb) * pressure * (t - wetBulb) * 0.00066;
        step = vapourPressure < psychrometric ? -step : std::fabs(step) / 2.0;
        wetBulb += step;
        if (std::fabs(step) <= kWetBulbTolerance)
        {
            break;
        }
    }
    return wetBulb;
}

// Heat capacity of the pack, J/(m2 K). Ice and water share one temperature, so an energy E warms
// both together by E / (c_w liquid + c_i solid). A rise for each phase, as if its share of E warmed
// it alone over the whole pack (E/(c_w total) + E/(c_i total)), warms the pack by more than E can;
// and the excess above 0 deg C is taken back with the same capacity, so that the pack melts what
// is left of E once it is at 0 deg C.
double PackHeatCapacity(const Pack& pack)
{
    return kHeatCapacityWater * pack.liquid + kHeatCapacityIce * pack.solid;
}

void ClearTemperatures(Pack& pack, double nodata)
{
    pack.snowTemperature = nodata;
    pack.surfaceTemperature = nodata;
}

// Melt (mm, for the share weight of the step) of a pack at or above the melt threshold.
double EnergyBalanceMelt(const Parameters& p, const Forcing& f, double t, double weight,
                         double startSurface, double rainfall, double snowfall, Pack& pack,
                         CallResult& result)
{
    const double tk = t + kFreezingPoint;
    const double surface = f.hasSurfaceTemperature ? startSurface : kFreezingPoint;
    const Fluxes x = CommonFluxes(p, f, t, rainfall, snowfall);
    const double sensible = x.transfer * 18.85 * (tk - surface);
    const double latent = x.transfer * 32.82 * (x.vapourPressure - kIceSurfaceVapourPressure);
    const double balance = (x.shortwave + x.longwaveIn + LongwaveOut(p, surface) + sensible +
                            latent + x.precipitationHeat + 1.0) *
                           p.EnBalScaling;
    const double seconds = kSecondsPerMinute * p.stepMinutes * weight;
    double vapour = latent * seconds / kLatentHeatSublimation;  // mm, negative: sublimation
    double melt = 0.0;
    if (balance > 0.0)
    {
        result.absorbed = balance * seconds;
        pack.snowTemperature += balance * seconds / PackHeatCapacity(pack);
    }
    if (pack.snowTemperature > kFreezingPoint)
    {
        const double excess = (pack.snowTemperature - kFreezingPoint) * PackHeatCapacity(pack);
        if (WetBulbTemperature(t, x.vapourPressure, f.elevation) > 0.0)
        {
            melt = excess / kLatentHeatFusion;
        }
        else
        {
            // Dry air: the excess energy sublimates snow instead of melting it.
            vapour -= excess / kLatentHeatSublimation;
        }
        pack.snowTemperature = kFreezingPoint;
    }
    if (vapour < 0.0)
    {
        pack.solid += vapour;
        if (pack.solid < 0.0)
        {
            pack.liquid += pack.solid;
            pack.solid = 0.0;
        }
        if (pack.liquid < 0.0)
        {
            vapour -= pack.liquid;
            pack.liquid = 0.0;
        }
        pack.total = pack.solid + pack.liquid;
        result.evaporation = -vapour;
    }
    pack.surfaceTemperature = surface;
    if (pack.total <= 0.0)
    {
        ClearTemperatures(pack, p.nodata);
    }
    return melt;
}

void ColdPackBalance(const Parameters& p, const Forcing& f, double t, double weight,
                     double startSurface, double rainfall, double snowfall, Pack& pack,
                     CallResult& result)
{
    const double tk = t + kFreezingPoint;
    const Fluxes x = CommonFluxes(p, f, t, rainfall, snowfall);
    const auto latentAt = [&](double surface) {
        return x.transfer * 32.82 *
               (x.vapourPressure - SaturationOverIce(surface - kFreezingPoint));
    };
    const auto balanceAt = [&](double surface)
    {
        return x.shortwave + x.longwaveIn + LongwaveOut(p, surface) +
               x.transfer * 18.85 * (tk - surface) + latentAt(surface) + x.precipitationHeat + 1.0;
    };
    double surface = kFreezingPoint;
    if (pack.liquid <= 0.0 && tk <= kFreezingPoint + 2.0)
    {
        surface = f.hasSurfaceTemperature ? startSurface : tk - 2.0;
    }
    double balance = balanceAt(surface);
    double latent = latentAt(surface);
    if (!f.hasSurfaceTemperature)
    {
        // Surface temperature of a closed balance: steps that turn back and shrink once the
        // balance has changed its sign.
        double step = kFirstSurfaceStep;
        double previous = 0.0;
        bool bracketed = false;
        for (int evaluation = 1;; ++evaluation)
        {
            balance = balanceAt(surface);
            if (evaluation == kSurfaceSearchSteps ||
                std::fabs(balance) <= kSurfaceSearchTolerance || pack.liquid > 0.0)
            {
                break;
            }
            double factor = bracketed ? 0.5 : 1.0;
            const bool turned = (balance < 0.0 && previous > 0.0) ||
                                (balance >= 0.0 && previous <= 0.0 && evaluation > 1);
            if (turned)
            {
                const double ratio = std::fabs(balance / (balance - previous));
                factor = ratio < 1.0 ? -ratio : -0.5;
                bracketed = true;
            }
            else if (balance >= 0.0 && evaluation == 1)
            {
                factor = bracketed ? -0.5 : -1.0;
            }
            step *= factor;
            surface += step;
            previous = balance;
        }
        latent = latentAt(surface);
        if (tk - surface > kMaxSurfaceDeficit)
        {
            surface = tk - kMaxSurfaceDeficit;
            latent = latentAt(surface);
        }
        // A snow surface cannot be warmer than melting snow.
        if (surface > kFreezingPoint)
        {
            latent = x.transfer * 32.82 * (x.vapourPressure - kIceSurfaceVapourPressure);
            surface = kFreezingPoint;
        }
    }

    const double seconds = kSecondsPerMinute * p.stepMinutes * weight;
    double snowTemperature =
        pack.snowTemperature + (surface - pack.snowTemperature) * 0.3 *
                                   (2.0 * 0.3 * seconds * 1000.0) /
                                   (pack.total * pack.total * kHeatCapacityIce);
    snowTemperature = pack.snowTemperature < surface ? std::min(snowTemperature, surface)
                                                     : std::max(snowTemperature, surface);
    snowTemperature = std::min(snowTemperature, kFreezingPoint);

    double sublimation = -latent * seconds / kLatentHeatSublimation;  // mm, positive: loss
    pack.solid -= sublimation;
    bool refreeze = true;
    if (pack.solid < 0.0)
    {
        pack.liquid += pack.solid;
        pack.solid = 0.0;
    }
    if (pack.liquid < 0.0)
    {
        sublimation += pack.liquid;
        pack.liquid = 0.0;
        refreeze = false;
    }
    const double freezing = -balance * seconds / kLatentHeatFusion;  // mm
    if (refreeze && freezing > 0.0 && pack.liquid > 0.0)
    {
        if (freezing <= pack.liquid)
        {
            pack.liquid -= freezing;
            pack.solid += freezing;
        }
        else
        {
            // All liquid freezes; the rest of the deficit cools the pack.
            const double liquid = pack.liquid;
            pack.solid += liquid;
            pack.liquid = 0.0;
            snowTemperature -=
                (freezing - liquid) * kLatentHeatFusion / (pack.solid * kHeatCapacityIce);
            snowTemperature = std::min(std::max(snowTemperature, surface - 3.0), kFreezingPoint);
        }
    }
    pack.total = pack.solid + pack.liquid;
    result.evaporation = sublimation;
    pack.surfaceTemperature = surface;
    pack.snowTemperature = snowTemperature;
    if (pack.total <= 0.0)
    {
        ClearTemperatures(pack, p.nodata);
    }
}

}  // namespace

double SaturationVapourPressureIce(double t)
{
    return 6.1078 * std::exp(21.874 * t / (265.5 + t));
}

double SaturationOverIce(double t)
{
    // Magnus form over ice (Sonntag): the temperature constant is 272.44 K. A constant of 172.44,
    // as the formula is sometimes printed, gives 1.53 hPa at -10 deg C instead of the 2.60 hPa of
    // ice, and puts the formula's pole at -172 deg C.
    return 6.1071 * std::exp(22.4429 * t / (t + 272.44));
}

double SaturationOverWater(double t)
{
    return 6.1078 * std::exp(17.08085 * t / (t + 234.175));
}

double SaturationWetBulb(double t)
{
    return 6.1115 * std::exp(22.46 * t / (272.62 + t));
}

int DayOfYear(int day, int month)
{
    int dayOfYear = day;
    for (int m = 1; m < month && m <= 12; ++m)
    {
        dayOfYear += kMonthDays[m];
    }
    return dayOfYear;
}

double SeasonalFactor(double low, double high, int day, int month)
{
    const double mean = (low + high) / 2.0;
    const double amplitude = (high - low) / 2.0;
    return mean + amplitude * std::sin((DayOfYear(day, month) + kSeasonPhase) * kSeasonFrequency);
}

double SnowShare(double t, double T0R, double transzone)
{
    if (t <= T0R - transzone)
    {
        return 1.0;
    }
    if (t <= T0R + transzone)
    {
        return (T0R + transzone - t) / (2.0 * transzone);
    }
    return 0.0;
}

double SnowAlbedo(double minimum, double maximum, double ageDays, double airTemperature)
{
    const double k = airTemperature <= 0.0 ? kAgeFactorCold : kAgeFactorWarm;
    return minimum + (maximum - minimum) * std::exp(k * ageDays);
}

CallResult CellStep(const Parameters& p, const Forcing& f, double t, double weight, Pack& pack)
{
    CallResult result;
    const double spd = p.stepsPerDay;
    result.snowShare = f.lake ? 0.0 : SnowShare(t, p.T0R, p.transzone);
    const double snowfall = result.snowShare * f.waterInput * (1.0 + f.depositionIndex);
    const double rainfall = (1.0 - result.snowShare) * f.waterInput;
    result.snowfall = snowfall * weight;
    result.rainfall = rainfall * weight;
    result.deposition = result.snowShare * f.waterInput * f.depositionIndex * weight;
    pack.solid += result.snowfall;
    pack.liquid += result.rainfall;
    pack.total = pack.solid + pack.liquid;

    const bool energyBalance = EnergyBalanceMethod(p.method);
    const double tk = t + kFreezingPoint;
    double startSurface = 0.0;
    if (energyBalance)
    {
        if (Unset(pack.surfaceTemperature, p.nodata))
        {
            pack.surfaceTemperature = tk - 3.0;
        }
        startSurface = pack.surfaceTemperature;
        if (f.hasSurfaceTemperature)
        {
            startSurface = f.surfaceTemperature < 100.0 ? f.surfaceTemperature + kFreezingPoint
                                                        : f.surfaceTemperature;
        }
        startSurface = std::min(startSurface, kFreezingPoint);
        if (Unset(pack.snowTemperature, p.nodata))
        {
            pack.snowTemperature = std::min(tk, kFreezingPoint);
        }
    }

    double melt = 0.0;  // mm per step
    if (t > p.T0)
    {
        if (pack.solid <= 0.0)
        {
            if (energyBalance)
            {
                ClearTemperatures(pack, p.nodata);
            }
            return result;
        }
        switch (p.method)
        {
            case 1:
            case 8:
            case 9:
            case 10:
                melt = p.C0 * (t - p.T0) / spd;
                break;
            case 2:
            case 12:
            case 13:
            case 14:
                melt = (t - p.T0) * (p.C1 + p.C2 * f.wind) / spd;
                break;
            case 3:
            case 4:
                if (f.waterInput > kRainOnSnowPerDay / spd)
                {
                    const double s = p.C1 + p.C2 * f.wind;
                    const double e =
                        p.method == 3 ? SaturationVapourPressureIce(t) : f.vapourPressure;
                    melt = s * (e - 6.11) / (kPsychrometer * spd) + 0.6 * t / spd + t * s / spd +
                           0.006 * t * f.waterInput;
                    // Below 0 deg C (a threshold T0 below 0) the formula turns negative: rain
                    // on snow melts nothing then rather than taking water from the pack.
                    melt = std::max(melt, 0.0);
                }
                else
                {
                    melt = (t - p.T0) * f.radiationFactor * f.rmf / spd;
                }
                break;
            case 5:
            case 6:
            case 7:
            case 11:
                // Already the melt of this share of the step: its energy is taken over the
                // share's seconds (the weight). Multiplied by the weight again, as the rates of
                // the other methods are, a day computed in two parts n and 1 - n would melt
                // n^2 + (1 - n)^2 of the day's melt instead of all of it.
                result.melt = EnergyBalanceMelt(p, f, t, weight, startSurface, rainfall, snowfall,
                                                pack, result);
                return result;
            default:
                break;
        }
        result.melt = melt * weight;
        return result;
    }

    if (p.method == 3 || p.method == 4)
    {
        const double refreezing = std::fabs((t - p.T0) * p.CRFR * f.rmf / spd) * weight;
        if (pack.liquid < refreezing)
        {
            pack.solid += pack.liquid;
            pack.liquid = 0.0;
        }
        else
        {
            pack.liquid -= refreezing;
            pack.solid += refreezing;
        }
    }
    else if (energyBalance)
    {
        if (pack.solid <= 0.0)
        {
            ClearTemperatures(pack, p.nodata);
        }
        else
        {
            ColdPackBalance(p, f, t, weight, startSurface, rainfall, snowfall, pack, result);
        }
    }
    return result;
}

Outflow ApplyMelt(Pack& pack, double melt, double CWH)
{
    Outflow out;
    const double taken = std::min(pack.solid, melt);
    pack.liquid += taken;
    pack.solid -= taken;
    const double capacity = CWH * pack.solid;
    if (pack.liquid > capacity)
    {
        out.outflow = pack.liquid - capacity;
        if (taken > 0.0)
        {
            out.meltOnly = out.outflow;
        }
        pack.liquid = capacity;
    }
    pack.total = pack.solid + pack.liquid;
    return out;
}

}  // namespace snowkernel
