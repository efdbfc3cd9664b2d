#pragma once

// The physics of the snow cover of one cell: rain/snow split, melt by the fourteen methods,
// refreezing, the energy balance of melting and of cold packs, and the bookkeeping of the pack
// after the melt. Water amounts are mm over the part of the cell they belong to, snow and surface
// temperatures K, air temperatures deg C.
namespace snowkernel
{

inline constexpr double kFreezingPoint = 273.16;             // K
inline constexpr double kLatentHeatFusion = 337500.0;        // J/kg
inline constexpr double kLatentHeatSublimation = 2835500.0;  // J/kg
inline constexpr double kHeatCapacityWater = 4180.0;         // J/(kg K)
inline constexpr double kHeatCapacityIce = 2100.0;           // J/(kg K)
inline constexpr double kStefanBoltzmann = 5.67e-8;          // W/(m2 K4)
// Total storage above which a cell counts as snow-covered for snow days, age and albedo.
inline constexpr double kSnowCoverStorage = 5.0;  // mm
// Total storage up to which the albedo before the step is the land-use albedo.
inline constexpr double kThinSnowStorage = 2.5;  // mm

// Saturation vapour pressures (hPa) for T in deg C.
double SaturationVapourPressureIce(double t);  // used by method 3
double SaturationOverIce(double t);            // energy balance, T <= 0
double SaturationOverWater(double t);          // energy balance, T > 0
double SaturationWetBulb(double t);            // wet-bulb iteration

// Day of year of day and month in a year of 365 days (February 28 days).
int DayOfYear(int day, int month);
// mean + amplitude sin((day of year - 80) 2 pi / 365) of the pair low, high.
double SeasonalFactor(double low, double high, int day, int month);

// The share of precipitation falling as snow at air temperature t.
double SnowShare(double t, double T0R, double transzone);

// Snow albedo after ageDays days.
double SnowAlbedo(double minimum, double maximum, double ageDays, double airTemperature);

struct Parameters
{
    int method = 1;
    double transzone = 0.0;  // K
    double T0R = 0.0;        // deg C
    double T0 = 0.0;         // deg C
    double CRFR = 0.0;
    double C0 = 0.0;  // mm/(deg C day)
    double C1 = 0.0;  // mm/(deg C day)
    double C2 = 0.0;  // mm s/(deg C day m)
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    double stepMinutes = 1440.0;
    double stepsPerDay = 1.0;
    double nodata = -9999.0;
};

// What the cell's grids hold for the step.
struct Forcing
{
    double waterInput = 0.0;       // mm per step, as it reached the snow cover
    double depositionIndex = 0.0;  // 0 for methods without deposition
    bool lake = false;             // open water: every drop is rain
    double wind = 0.0;             // m/s
    double vapourPressure = 0.0;   // hPa (method 4)
    double radiationFactor = 1.0;  // (1 + radiation correction) / 2, 1 without correction
    double rmf = 0.0;              // seasonal radiation melt factor
    double humidity = 0.0;         // relative, 0..1
    double cloudiness = 0.0;       // 0..1
    double globalRadiation = 0.0;  // Wh/m2 per step
    double albedo = 0.0;
    double elevation = 0.0;  // m
    bool hasSurfaceTemperature = false;
    double surfaceTemperature = 0.0;  // K, or deg C below 100
};

// The snow pack of one part of a cell.
struct Pack
{
    double solid = 0.0;               // mm
    double liquid = 0.0;              // mm
    double total = 0.0;               // mm
    double snowTemperature = 0.0;     // K, nodata or 0 when unset
    double surfaceTemperature = 0.0;  // K, nodata or 0 when unset
};

struct CallResult
{
    double snowShare = 0.0;
    double snowfall = 0.0;     // mm added as snow (weighted), deposition included
    double rainfall = 0.0;     // mm added as rain (weighted)
    double deposition = 0.0;   // mm of snowfall that wind deposited (weighted)
    double melt = 0.0;         // mm for the share of the step the call stands for
    double evaporation = 0.0;  // mm lost by sublimation (negative: gained by deposition of rime)
    double absorbed = 0.0;     // J/m2 the melting pack took up (energy-balance methods)
};

// One part of the step (weight: its share of the step) of one part of a cell at air temperature
// t: precipitation enters the pack, then melt, refreezing or the cold-pack balance. The melt is
// returned, not yet taken from the pack.
CallResult CellStep(const Parameters& p, const Forcing& f, double t, double weight, Pack& pack);

struct Outflow
{
    double outflow = 0.0;   // mm leaving the pack
    double meltOnly = 0.0;  // outflow of a step with melt
};
// Takes melt (at most the solid storage) into the liquid storage and releases what exceeds the
// holding capacity CWH solid.
Outflow ApplyMelt(Pack& pack, double melt, double CWH);

}  // namespace snowkernel
