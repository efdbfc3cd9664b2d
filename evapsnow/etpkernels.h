#pragma once

#include <array>

// Per-cell physics of potential evapotranspiration and snow evaporation: pure functions of plain
// values, called from the parallel cell loops (no allocation, no logging, no exceptions).
//
// Units per time step: radiation Wh/m2, evaporation mm, temperature deg C, pressure and vapour
// pressure hPa, wind speed m/s, resistances s/m, sunshine duration and humidity fractions 0..1.
namespace etpkernel
{

inline constexpr double kStandardPressure = 1013.0;  // hPa
inline constexpr double kSolarConstant = 1367.0;     // W/m2
inline constexpr double kMinSunCosine = 0.017;       // sun lower than this gives no clear sky

// Saturation vapour pressure over water (Magnus form), hPa.
double SaturationVapourPressure(double temperature);

// Real roots of x^2 + p x + q = 0: returns their number; two roots come as x1 < x2, one as
// x1 = x2, none as x1 = x2 = 0.
int SolveQuadratic(double p, double q, double& x1, double& x2);

// c0 + c1 x + c2 x^2 + c3 x^3.
double Cubic(const std::array<double, 4>& c, double x);

// The threshold of the radiation ratio from which the sunshine cubic CS is used: the first root
// of its derivative within [0, 1] for a cubic, the first zero within [0, 1] for a quadratic or
// linear CS (the larger zero of a quadratic first).
enum class SunshineThresholdResult
{
    kFound,
    kNoRelationship,  // CS1 = CS2 = CS3 = 0
    kNoRoot,          // no admissible threshold in [0, 1]
};
SunshineThresholdResult SunshineThreshold(const std::array<double, 4>& cs, double& x0);

// Air pressure (hPa) at elevation (m) and temperature (deg C) by the barometric formula.
double BarometricPressure(double elevation, double temperature);

// Clear-sky transmissivity of the day.
double Transmissivity(double a, double b, int day, int month);

// Clear-sky global radiation (Wh/m2) of count daylight sub-intervals of hours each, the cosines
// of the sun's zenith angle in sunCosine[1..count]; intervals with the sun at or below the
// horizon add nothing.
double ClearSkyRadiation(const double* sunCosine, int count, double hours, double tau,
                         double pressure);

// What the radiation of a cell is derived from, per step.
struct RadiationInput
{
    bool allNight = false;       // no radiation at all this step
    bool hasSunshine = false;    // relative sunshine duration given
    bool hasRadiation = false;   // measured radiation given
    double sunshine = 0.0;       // relative sunshine duration
    double radiation = 0.0;      // Wh/m2, measured radiation of the step
    bool hasCorrection = false;  // a slope / horizontal radiation ratio is given
    double correction = 1.0;     // slope / horizontal clear-sky direct radiation
    double clearSky = 0.0;       // Wh/m2, 0 when it could not be formed
    double meanSunshine = 0.0;   // carried day mean of the sunshine duration (all-night steps)
    double albedo = 0.0;
    double maxRadiation = 0.0;  // Wh/m2, upper limit of the global radiation of the step
};

// What the radiation of a cell comes to.
struct CellRadiation
{
    double global = 0.0;          // Wh/m2, global radiation corrected by exposition
    double sunshine = 0.0;        // relative sunshine duration
    double ratio = 0.0;           // actual / clear-sky radiation
    double netShortwave = 0.0;    // Wh/m2
    double cloudiness = 0.0;      // 0..1
    double correctedInput = 0.0;  // Wh/m2, the measured radiation corrected by exposition
};

// Global radiation, sunshine duration, radiation ratio, net shortwave radiation and cloudiness of
// a cell. c are the coefficients of the radiation ratio from the sunshine duration, cs those of
// the sunshine duration from the ratio, x0 the threshold of the ratio below which no sun shines.
CellRadiation ComputeCellRadiation(const RadiationInput& in, const std::array<double, 4>& c,
                                   const std::array<double, 4>& cs, double x0);

// Cloudiness (0..1) from the radiation ratio.
double Cloudiness(double ratio);

// --- Penman-Monteith, one vegetation layer and one part (night or day) of the step.

// Latent heat of vaporisation, Wh/m2 per mm of water.
double LatentHeat(double temperature);
// Slope of the saturation vapour pressure curve over the psychrometer constant (dimensionless).
double SlopeOverPsychrometer(double temperature, double pressure);
// Aerodynamic resistance of the top layer (s/m) from the roughness length z0 (m, > 0) and the
// wind speed.
double AerodynamicResistance(double z0, double windSpeed);
// Canopy resistance (s/m) by day or by night.
double CanopyResistance(bool day, double lai, double cover, double rsc);
// Vapour-deficit term (mm) of a part lasting share of a step of stepMinutes.
double AerodynamicTerm(double stepMinutes, double share, double deficit, double temperature,
                       double ra);
// The combination equation (mm): (energy D + aerodynamic) / (D + 1 + resistance / ra).
double CombinationEquation(double energy, double slopeRatio, double aerodynamic, double resistance,
                           double ra);

// The air of a cell in one part of the step.
struct PartAir
{
    double temperature = 0.0;     // deg C
    double vapourPressure = 0.0;  // hPa
    double deficit = 0.0;         // hPa, saturation deficit, at least 0
    double slopeRatio = 0.0;      // SlopeOverPsychrometer
    double latentHeat = 0.0;      // Wh/m2 per mm
};
// pressure (hPa); the vapour pressure is given when vapourPressureGiven, else it is the saturation
// vapour pressure times the relative humidity.
PartAir MakePartAir(double temperature, double pressure, bool vapourPressureGiven,
                    double vapourPressure, double humidity);

// Net radiation (mm) that reaches the top layer in one part of the step. With measured net
// radiation the part takes its share of the step's value; otherwise the net shortwave radiation
// of the day part less the longwave loss, which by night is all there is.
struct TopRadiationInput
{
    bool day = false;
    double share = 0.0;  // of the step
    double stepMinutes = 0.0;
    bool netRadiationGiven = false;
    double netRadiation = 0.0;     // Wh/m2 of the step, when given
    double netShortwave = 0.0;     // Wh/m2 of the step (day part)
    double sunshine = 0.0;         // relative sunshine duration
    double diffuseFraction = 0.0;  // c0
};
double TopNetRadiation(const TopRadiationInput& in, const PartAir& air);

// One vegetation layer of a cell.
struct LayerInput
{
    int layer = 1;            // 1 = top
    double lai = 0.0;         // leaf area index
    double cover = 0.0;       // vegetation cover 0..1
    double rsc = 0.0;         // s/m, canopy resistance of the land use
    double rsi = 0.0;         // s/m, interception resistance
    double rse = 0.0;         // s/m, soil evaporation resistance
    double z0 = 0.0;          // m, roughness length
    bool lowest = false;      // the lowest layer of the cell, above the soil
    bool openWater = false;   // the lowest layer is a lake with water
    double extinction = 0.3;  // light extinction coefficient
    double laiScale = 10.0;   // s/m of aerodynamic resistance per unit of leaf area above
    double laiAbove = 0.0;    // leaf area index of the layers above
};

struct PenmanMonteithResult
{
    double transpiration = 0.0;  // mm
    double interception = 0.0;   // mm
    double soil = 0.0;           // mm, at the lowest layer only
};

// Potential transpiration, interception evaporation and, at the lowest layer, soil evaporation of
// one layer in one part. remaining carries the net radiation (mm) of the part through the layers:
// the top layer's TopNetRadiation on entry to layer 1, what the layer does not absorb on exit.
// ra1 carries the top layer's aerodynamic resistance to the layers below.
PenmanMonteithResult CalcPenmanMonteith(const LayerInput& layer, bool day, double stepMinutes,
                                        double share, const PartAir& air, double windSpeed,
                                        double& ra1, double& remaining);

// --- Empirical daily methods; every result is at least 0 (mm).

// HAMON: pec the month's factor, dayShare the daylight share of the day.
double Hamon(double pec, double dayShare, double temperature);
// WENDLING: fk the coast factor, global radiation in Wh/m2.
double Wendling(double fk, double global, double albedo, double temperature);
// Saturation vapour pressure of HAUDE (hPa; over ice below 0 deg C).
double HaudeSaturation(double temperature);
// HAUDE: fh the month's factor, deficitFactor 1 - relative humidity; at most 7 mm.
double Haude(double temperature, double fh, double deficitFactor);
// The deficit factor of HAUDE from a vapour pressure (hPa) at the temperature.
double HaudeDeficitFromVapourPressure(double vapourPressure, double temperature);

// --- Snow evaporation

// Evaporates snow from storage (mm) against the potentials in order: potentials[1..count] (the
// layers, top first; 0 for a layer without land use), then soil. Each gives at most what is left
// of the storage and is lowered by it; returns the evaporated amount.
double EvaporateSnow(double& storage, double* potentials, int count, double& soil);

}  // namespace etpkernel
