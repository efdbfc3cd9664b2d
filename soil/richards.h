#pragma once

struct SoilRecord;

// The Richards iteration of one water step of one soil column: heads from the relaxed water
// contents, conductivities and Darcy fluxes between the layers, interflow and drains, new water
// contents with excess and deficit passes, relaxation. Per-layer arrays are indexed 1..n with
// element 0 for the soil surface where it has a meaning; fluxes through the lower boundary of a
// layer are in m/s, positive upward.
namespace richards
{

// The arrays of one column during one water step; all belong to the calling thread or to the cell
// being stepped.
struct Column
{
    int n = 0;                          // layers
    const double* thickness = nullptr;  // m
    const double* thetaSat = nullptr;   // m3/m3
    const double* thetaRes = nullptr;   // m3/m3
    const double* geodetic = nullptr;   // m, [0] surface, [k] lower boundary of layer k
    const double* liquid = nullptr;     // liquid share of the water (1 without frozen soil)
    double* theta = nullptr;            // newest unrelaxed iterate
    double* thetaStart = nullptr;       // at the start of the water step
    double* thetaRelaxed = nullptr;     // relaxation memory
    double* thetaScratch = nullptr;     // contents of the excess and deficit passes
    double* suction = nullptr;          // m, mean suction of the head step
    double* suctionStart = nullptr;     // m, suction of thetaStart
    double* heads = nullptr;            // m
    double* q = nullptr;                // m/s, [0] the surface
    double* interflow = nullptr;        // m/s, drains included
    double* riverIn = nullptr;          // m/s
    double* riverOut = nullptr;         // m/s
    double* ksatLayer = nullptr;        // m/s, of this water step
};

// What one water step of one cell is solved with.
struct StepSettings
{
    double dtw = 0.0;                  // s, water step length
    double groundwaterLevel = 1.0;     // G, layer of the table (real)
    double groundwaterDistance = 0.0;  // m, table minus surface
    int evaporationDepth = 1;          // E
    int clayLayer = 0;                 // 0: none
    double clayKsat = 0.0;             // m/s
    int drainageLayer = 0;             // 0: no drain
    double drainageDistance = 0.0;     // m
    double cellsize = 0.0;             // m
    double interflowFactor = 0.0;      // channel network density x min(1, tangens beta)
    double thawDepth = -1.0;           // m below the surface; negative: no permafrost
    double reducedKsat = 1e-9;         // m/s below the thaw depth
    double maxratio = 1000.0;
    bool groundwaterModel = false;
    int surfaceInteraction = 0;
};

// The depths that bound the work of a water step: heads and relaxation down to L, fluxes through
// the lower boundaries of layers 1..B, excess and deficit passes from U upward.
struct Depths
{
    int L = 0;
    int B = 0;
    int U = 0;
};
Depths ComputeDepths(const Column& column, int groundwaterLayer, int evaporationDepth);

// Darcy flux (m/s) between two layers of conductivity k (m/s) whose heads are hUpper and hLower
// (m) and thicknesses dzUpper and dzLower (m); negative (downward) when the upper head is higher.
double LayerFlux(double k, double hUpper, double hLower, double dzUpper, double dzLower);

// Heads of layers 1..L; on iteration 0 also the suctions of the start contents. Returns the mean
// suction of the last layer (m), which dump files keep.
double ComputeHydraulicHeads(const SoilRecord& soil, const Column& column,
                             const StepSettings& settings, int iteration, int L);

// Surface flux, conductivities, fluxes through the boundaries 1..B, interflow and drains, then the
// flux limiter. inputFlux (m/s, downward positive) enters through the surface, at most at the
// conductivity of frozen ground. Returns the drain outflow of the cell (m/s). The fluxes below B
// are 0: the saturated zone below them is moved by the groundwater step alone.
double ComputeConductivities(const SoilRecord& soil, Column& column, const StepSettings& settings,
                             int B, double inputFlux);

// The flux through the lower boundary of layer k limited so that the heads of layers k and k + 1
// do not swap order; scales the interflow of layer k with it.
double BalanceLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                        double qAbove, double qK, double qBelow, double dtw);
// The same limiter walking its search in every case, as BalanceLayerFlux answers some searches
// without: the same result, slower.
double BalanceLayerFluxBySearch(const SoilRecord& soil, const Column& column, int k,
                                double& interflowK, double qAbove, double qK, double qBelow,
                                double dtw);

// River exchange sums of the cell (m/s), lowered where a pass takes water from the river terms.
struct RiverSums
{
    double in = 0.0;
    double out = 0.0;
};

// Excess and deficit passes over layers U..1, at most maxPasses; true when the last pass still
// corrected something.
bool UpdateThetaAndExcess(Column& column, const StepSettings& settings, int U, int maxPasses,
                          RiverSums& sums);

// New water contents of layers 1..L from the fluxes and their relaxation; returns the largest
// absolute change (0 when L < 1). runs receives the number of iterates averaged.
double IterateTheta(Column& column, int iteration, int L, double dtw, int& runs);

}  // namespace richards
