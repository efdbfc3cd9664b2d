#pragma once

// Tracers moved with the water of one water step through one soil column: across the surface,
// between layers, with interflow, the baseflow withdrawal, the fill of a rising table and the
// exchange with the river; the saturated zone mixed; radioactive tracers decayed. Levels 0..n,
// level 0 the soil surface. An evaporating tracer is kept as a concentration per level, any other
// as a mass per level (concentration times mm of water).
namespace soiltracer
{

// The water of the step, as the column step leaves it. Fluxes in m/s, positive upward.
struct Water
{
    int n = 0;                           // layers
    int g = 1;                           // groundwater layer after the step
    double dtw = 0.0;                    // s
    double stepMs = 0.0;                 // mm per water step of 1 m/s
    const double* q = nullptr;           // 0..n, through the surface and the lower boundaries
    const double* interflow = nullptr;   // 1..n
    const double* withdrawal = nullptr;  // 1..n, of the falling table (baseflow)
    const double* riverOut = nullptr;    // 1..n
    const double* riverIn = nullptr;     // 1..n
    const double* fill = nullptr;        // 1..n, of the rising table
    const double* evapotranspiration = nullptr;  // 1..n, taken by roots and soil evaporation
    const double* macropore = nullptr;           // 1..n, into each layer through macropores
    const double* pumped = nullptr;              // 1..n, groundwater irrigation
    const double* thetaStart = nullptr;  // 1..n, m3/m3, before evapotranspiration and macropores
    const double* theta = nullptr;       // 1..n, m3/m3 after the step
    const double* thetaSat = nullptr;    // 1..n
    const double* thickness = nullptr;   // 1..n, m
    const double* geodetic = nullptr;    // 0..n, m
    double surfaceWater = 0.0;           // m/s left at the surface (direct runoff and pond)
    double interflowTotal = 0.0;         // m/s of the cell
    double riverOutTotal = 0.0;          // m/s of the cell
    double baseflow = 0.0;               // m/s of the cell
    bool groundwaterModel = false;
    double aquiferThickness = 0.0;  // m, of the first aquifer, from the surface
};

// Per-layer scratch arrays of n + 1 reals; Shares fills them once per water step for all tracers.
struct Shares
{
    double* share = nullptr;      // of each outflow that the layer's own water carries
    double* interflow = nullptr;  // the limited rates, m/s
    double* withdrawal = nullptr;
    double* riverOut = nullptr;
    double* q = nullptr;
};

// The deepest layer that the tracers move through: all down to the bottom with the table at or
// above the last but one layer, else the layer below the table and the filled or river layers
// below it.
int TransportDepth(const Water& water);
// The share of every outflow of layers 1..m that the layer's own water can carry; the rest passes
// through from above.
void ComputeShares(const Water& water, int m, Shares& shares);

struct Tracer
{
    bool evaporating = false;
    double maxConc = 0.0;           // largest concentration moving water carries (mass tracer)
    double riverConc = 0.0;         // of infiltrating river water
    double decay = 1.0;             // per water step
    double* groundwater = nullptr;  // concentration of the aquifer (groundwater model), updated
    double pumped = 0.0;            // concentration the irrigation gave the water it pumped
};

// Loads of the step: mass for a mass tracer, concentration for an evaporating one.
struct Loads
{
    double interflow = 0.0;
    double baseflow = 0.0;
    double riverOut = 0.0;
};

// Moves one tracer through the water step: value[0..n] in place, old[0..n] scratch.
Loads Move(const Water& water, int m, const Shares& shares, const Tracer& tracer, double* value,
           double* old);

// The decay factor of a water step of dtw seconds for a half time in days; 1 without one.
double DecayPerWaterStep(double halfTimeDays, double dtw);

}  // namespace soiltracer
