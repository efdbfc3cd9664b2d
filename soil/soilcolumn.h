#pragma once

#include <cstdint>

struct SoilRecord;

// Per-cell kernels of the soil column step besides the Richards iteration: the water and heat step
// counts, evapotranspiration withdrawal, root-zone moisture and the groundwater table. Per-layer
// arrays are indexed 1..n, element 0 the surface where it has a meaning.
namespace soilcolumn
{

// ---- Water and heat steps

// Water steps n of a sub-step of subStepSeconds: 1 for method 2; for method 3 the sub-step over
// the shortest travel time thickness / (Kr ksat) of layer 1 and of the layers above the table,
// Kr = 1 while water comes in, bounded below by minStepSeconds.
int WaterStepCount(int method, double subStepSeconds, double minStepSeconds, const SoilRecord& soil,
                   const double* theta, const double* liquid, double groundwaterLevel,
                   bool waterInput);

// Heat steps N for a time step of stepSeconds: the smallest count whose step is at most longest
// and either at most shortest or short enough for the top layer's change topChange (K over the
// whole step) against the gap airTemperature - topTemperature. Both bounds must be above 0.
int HeatStepCount(double stepSeconds, double shortest, double longest, double topChange,
                  double airTemperature, double topTemperature);

// Water steps n, heat steps N and heat steps per water step h after coupling.
struct StepCounts
{
    int n = 1;
    int N = 1;
    int h = 1;
};
StepCounts CoupleSteps(int n, int N);

// ---- Evapotranspiration

// Land-use parameters of one layer's withdrawal.
struct RootParameters
{
    double rootDist = 0.0;
    double hReduDry = 0.0;  // m suction
    double tReduWet = 0.0;  // share of theta_sat
    double limitReduWet = 0.0;
};

// Spreads the potential transpiration p (m/s) of a layer with cover v and root depth rootDepth
// (m, raised to layer 1's thickness) over its root layers, reduces and compensates it and adds the
// unmet part to the soil evaporation demand es (m/s). Fills weights, rootShare, transpiration and
// evaporation (m/s per layer) and returns the number of root layers.
int DistributeEvapotranspiration(const SoilRecord& soil, const RootParameters& parameters,
                                 double es, double dt, double& rootDepth, double v, double p,
                                 const double* theta, const double* geodetic, int n, int gwLayer,
                                 double* rootShare, double* weights, double* transpiration,
                                 double* evaporation);

// Takes the distributed fluxes out of the layers. taken receives per layer the transpiration that
// left it (m/s, added); returns through evaporated the soil evaporation that was withdrawn (m/s,
// summed over the layers; takenEvaporation per layer, added) and raises evaporationDepth.
struct Withdrawn
{
    double transpiration = 0.0;  // m/s summed over the layers
    double evaporation = 0.0;    // m/s summed over the layers
};
Withdrawn WithdrawEvapotranspiration(const SoilRecord& soil, int rootLayers, int gwLayer, double dt,
                                     double* transpiration, const double* evaporation,
                                     double* theta, double* taken, double* takenEvaporation,
                                     int& evaporationDepth);

// Mean relative saturation (mode 0) or water in m (mode 1) between the depths top and bottom (m);
// bottom 9999: the whole profile; nodata for bottom <= 0 or top < -1e-4; 1 for an empty interval.
double MeanRelSoilMoisture(const SoilRecord& soil, const double* thickness, const double* theta,
                           int n, int mode, double top, double bottom, double nodata);

// ---- Macropores

// The part of the input flux (m/s) above the soil's threshold, at most its macropore capacity,
// bypasses the matrix and fills the layers within the macropore depth, deepest first, each at most
// to theta_sat and at its capacity (the surface capacity times CapacityRedu to the depth of the
// layer's centre). stepMs turns m/s into mm per water step. theta rises, inputFlux falls by what
// was delivered, macro[k] (m/s, k = 1..n, cleared here) receives each layer's share. Returns the
// mm delivered.
double MacroporeInfiltration(const SoilRecord& soil, int n, double stepMs, double& inputFlux,
                             double* theta, double* macro);

// ---- Groundwater table

// Baseflow flux (m/s) of a water step from the table depth distance (m, negative below ground).
double BaseflowFlux(double reductionFactor, double inverseDepth, double distance, int substeps,
                    double stepMs, int n);

// The deepest layer at most 0.9995 theta_sat, searched upward from n; 0 when none (all
// saturated).
int DeepestUnsaturated(const double* theta, const double* thetaSat, int n);

// The saturated zone gains gain (m/s): fills from the deepest unsaturated layer upward; fill[k]
// (m/s) receives what each layer took and fill[0] what found no room. thetaInLevel follows.
void RiseTable(double gain, double dtw, const double* thickness, const double* thetaSat, int n,
               double* theta, double* fill, double& thetaInLevel);

// The saturated zone gives loss (m/s) from layer g downward, each layer down to t3; withdrawal[k]
// receives what each gave. Returns the part that could not be given; g moves with the table.
double FallTable(double loss, double dtw, const double* thickness, const double* t3, int n,
                 double* theta, double* withdrawal, int& g, double& thetaInLevel);

// Height (m) of the table in layer r whose level content is t.
double TableHeight(int r, double t, const double* theta, const double* thetaSat, const double* t3,
                   const double* geodetic);

// Storage change of the saturated zone over a water step (mm), besides the outflow.
double SaturatedStorageChange(int oldLayer, int newLayer, double oldTable, double newTable,
                              double dtw, const double* geodetic, const double* theta,
                              const double* thetaSat, const double* thetaStart, const double* fill,
                              const double* thickness);

// ---- Dump mode

// The name of a dump file: mark prefixes, cell, water step and date (yyyymmddhh).
struct DumpMarks
{
    int heatLayer = 0;   // 0: no heat mark
    int waterLayer = 0;  // 0: no water mark
    bool groundwater = false;
    bool Any() const { return heatLayer > 0 || waterLayer > 0 || groundwater; }
};
void DumpFileName(char* buffer, int size, const DumpMarks& marks, int row, int column,
                  int waterStep, long year, long month, long day, long hour);

// Whether a dump file may be written at this count and the counter's next value: one atomic step
// of the caller. maximum 0: no limit.
bool DumpAllowed(std::uint64_t count, std::uint64_t maximum);

}  // namespace soilcolumn
