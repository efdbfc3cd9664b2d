#pragma once

#include <vector>

struct SoilRecord;

// Soil heat of one column: thermal conductivity, the latent-heat term of the heat capacity, the
// explicit scheme with its limiter, the implicit scheme (conduction, and heat carried by water),
// the frozen-layer threshold, thaw depth and the temperature profile of the pre-SpinUp. Per-layer
// arrays are indexed 1..n; heat and water fluxes through the lower boundary of a layer k are at
// index k, the surface at 0, positive upward. No allocation, no throw.
namespace soilheat
{

// Conductivity of air in the pores (W/(m K)).
inline constexpr double kAirConductivity = 0.0262;
// Heat capacity of water per volume (J/(m3 K)), for the heat carried by water.
inline constexpr double kWaterHeatCapacity = 4187000.0;

// Per layer of every soil type the saturated terms of the conductivity, lambda_s^(1 - theta_s) and
// lambda_w^theta_s, filled once before the run so that the parallel column step only reads them.
void FillConductionTerms(SoilRecord& soil, double lamWat);

// Geometric mean of the phases (W/(m K)) of one layer with saturated water content thetaSat,
// content theta, liquid share liquid and matrix conductivity lamSoil; matrixTerm and waterTerm are
// lambda_s^(1 - theta_s) and lambda_w^theta_s.
double LayerConductivity(double thetaSat, double theta, double liquid, double lamSoil,
                         double lamWat, double lamIce, double matrixTerm, double waterTerm);
// LayerConductivity of every layer of soil (FillConductionTerms first).
void ThermalConductivity(double* lambda, const SoilRecord& soil, const double* liquid,
                         const double* theta, double lamWat, double lamIce);

// The conductivity of each layer with the content and liquid share it was computed from. Within a
// water step the content stands still and a thawed layer's liquid share stays 1, so most heat
// steps find every layer's conductivity here: its powers are half the heat step's time. A layer
// whose inputs have the same bits gets the same bits. Belongs to the calling thread; Forget
// before each cell, whose soil may differ.
struct ConductivityMemory
{
    explicit ConductivityMemory(int n = 0);
    void Forget();

    std::vector<double> theta, liquid, lambda;
};
// ThermalConductivity, computing only the layers whose content or liquid share memory does not
// hold; lamWat and lamIce must be those of every call since memory was last forgotten.
void ThermalConductivity(double* lambda, const SoilRecord& soil, const double* liquid,
                         const double* theta, double lamWat, double lamIce,
                         ConductivityMemory& memory);

// On entry lat holds the slope of the liquid share with temperature (1/K), on return the latent
// term (J/(m3 K)): (theta - theta_r) Lf rho_w slope where theta > theta_r, else 0.
void LatentHeatContent(int n, const double* theta, const double* thetaRes, double latHeat,
                       double rhoWater, double* lat);

// Whether a land use's n-factor value is given: values below -9999 stand for none.
inline bool NFactorGiven(double value)
{
    return !(value < -9999.0);
}

// Surface n-factor: the land use's curve value at the date, else its freezing (air below 0 degC) or
// thawing value, else the section's; a value below -9999 is not given.
double NFactor(double curve, double landuseFreezing, double landuseThawing, double sectionFreezing,
               double sectionThawing, double airTemperature);

// Conductive fluxes (W/m2, positive upward) at the interfaces 0..n: the surface against
// surfaceTemperature (n-factor times air temperature), the bottom against lowTemperature.
void HeatFluxes(int n, double* q, const double* lambda, const double* dz, const double* T,
                double lowTemperature, double surfaceTemperature);

// Temperature change (K) of each layer over seconds.
void TemperatureChange(int n, double* dT, const double* q, const double* dz, const double* C,
                       double seconds);

// Tnew += dT from layer n up to 1. With repair the result is limited by the temperatures before
// the step: a layer never overshoots the neighbour heat comes from, nor undershoots the colder
// neighbour when it loses heat both ways. The neighbour above layer 1 is airTemperature.
void ApplyTemperatureChange(int n, double* Tnew, const double* T, const double* dT, const double* q,
                            bool repair, double lowTemperature, double airTemperature);

// The implicit heat step of one column.
struct ImplicitStep
{
    int method = 11;                    // 11 conduction; 12 and above with heat carried by water
    double dt = 0.0;                    // s
    double surfaceTemperature = 0.0;    // degC, n-factor times air temperature
    double bottomTemperature = 0.0;     // degC, Tlow or the value the bottom heat flux gives
    double macroporeTemperature = 0.0;  // degC of the macropore water
    const double* water = nullptr;      // m/s at interfaces 0..n, positive upward (method >= 12)
    const double* macropore = nullptr;  // m/s entering each layer 1..n (method >= 12)
};
// Builds the tridiagonal system of the step into lower, diagonal, upper and rhs and solves it
// (Thomas algorithm) into x; the new temperatures. The system is diagonally dominant for positive
// capacities and thicknesses, so the solve needs no pivoting: water terms always strengthen the
// coupling to the layer the water comes from. A one-layer column carries both boundaries in its
// row.
void SolveHeatImplicit(int n, const ImplicitStep& step, const double* lambda, const double* C,
                       const double* dz, const double* T, double* lower, double* diagonal,
                       double* upper, double* rhs, double* x);

// Temperature (degC) below which layer of soil counts as frozen: where its liquid saturation table
// falls to saturation (at least the first step, at most the table's limit).
double FrozenThreshold(const SoilRecord& soil, int layer, double saturation);

// Thaw depth (m, a height below the surface: 0 or negative) from the temperatures, thresholds,
// geodetic heights (level 0 the surface, level k the bottom of layer k) and the lower-boundary
// temperature: where the temperature, linear between two layer centres, crosses the threshold of
// the upper layer going down (the deepest crossing), or the profile's bottom when the last layer
// is thawed and the boundary below is not.
double ThawDepth(int n, const double* T, const double* threshold, const double* geodetic,
                 double lowTemperature);

// Summed thickness (m) of the layers at or below groundwaterLayer that begin below the thaw depth
// (as ThawDepth gives it) and are at or below their threshold.
double FrozenThickness(int n, const double* T, const double* threshold, const double* geodetic,
                       const double* dz, double thawDepth, int groundwaterLayer);

// Dump mode: whether t lies more than margin above every value (bound: the largest) or more than
// margin below every value (bound: the smallest) of values[0..count).
bool OutsideNeighbours(double t, const double* values, int count, double margin, double& bound);

// ---- Pre-SpinUp

// Conductivity (W/(m K)) of a wholly thawed (phase lambda_w) or frozen (lambda_i) layer.
double PhaseConductivity(double thetaSat, double theta, double lamSoil, double lamPhase);

// Temperature at the top of permafrost (degC) from the degree days (K d), the n-factors, the
// thawed and frozen conductivities and the years of the period.
double Ttop(double thawingDegreeDays, double freezingDegreeDays, double nThawing, double nFreezing,
            double lamThawed, double lamFrozen, double years);

// The layer whose depth of reference the TTOP holds: the first whose bottom reaches 1 m, n when
// none does.
int ReferenceLayer(int n, const double* dz);

// The start profile T[1..n] from TTOP, the mean annual air temperature and the heat flux at the
// bottom (W/m2): below TTOP < 0 it rises with the frozen conductivity from the reference layer
// down and runs linearly to the air temperature at the surface above it; else it starts at the
// air temperature and rises with the thawed conductivity. lamThawed and lamFrozen per layer.
void StartProfile(int n, double ttop, double meanAnnual, double heatFlux, const double* dz,
                  const double* geodetic, const double* lamThawed, const double* lamFrozen,
                  double* T);

}  // namespace soilheat
