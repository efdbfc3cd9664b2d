#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "soil/samebits.h"
#include "tables/soilrecord.h"

// The Richards iteration of one water step of one soil column: heads from the relaxed water
// contents, conductivities and Darcy fluxes between the layers, interflow and drains, new water
// contents with excess and deficit passes, relaxation. Per-layer arrays are indexed 1..n with
// element 0 for the soil surface where it has a meaning; fluxes through the lower boundary of a
// layer are in m/s, positive upward.
namespace richards
{

// What the table lookups of one cell keep between its iterations and water steps, per layer 1..n:
// the content each lookup was last asked for with the value it gave, and the table segment it was
// found in. A lookup of the same content (the same bits) gives the kept value, one whose content
// stays in the kept segment starts there: the same entries and arithmetic, so the same result.
// Belongs to the calling thread; Forget before each cell, whose tables may differ.
struct LookupMemory
{
    explicit LookupMemory(int n = 0);
    void Forget();

    // The contents of a lookup whose value is known, compared by their bits.
    static bool Same(double content, double kept) { return samebits::Same(content, kept); }

    // Suction table of layer k: the start content, whose suction is Column::suctionStart[k], and
    // the relaxed content.
    std::vector<double> startContent, relaxedContent, relaxedSuction;
    std::vector<int> suctionSegment;
    // Conductivity table of layer k: the mean content of layer k (upper), the mean content of layer
    // k + 1 (lower), the relaxed content of layer k (lateral).
    std::vector<double> upperContent, upperConductivity, lowerContent, lowerConductivity,
        lateralContent, lateralConductivity;
    std::vector<int> upperSegment, lowerSegment, lateralSegment;
    // The flux limiter of boundary k, whose two heads both use the suction table of layer k: the
    // segments of its last probe of the content of layer k and of layer k + 1.
    std::vector<int> limiterSegment, limiterLowerSegment;
};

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
    double* ksatLayer = nullptr;        // m/s, of this water step (with permafrost)
    LookupMemory* memory = nullptr;     // of the thread, required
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
inline double LayerFlux(double k, double hUpper, double hLower, double dzUpper, double dzLower)
{
    return k * (hUpper - hLower) / (-(dzUpper + dzLower) / 2.0);
}

// Heads of layers 1..L; on iteration 0 also the suctions of the start contents. Returns the mean
// suction of the last layer (m), which dump files keep.
double ComputeHydraulicHeads(const SoilRecord& soil, const Column& column,
                             const StepSettings& settings, int iteration, int L);

// The flux through the lower boundary of layer k limited so that the heads of layers k and k + 1
// do not swap order; scales the interflow of layer k with it.
double BalanceLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                        double qAbove, double qK, double qBelow, double dtw);
// The same, counting the calls answered before any lookup (equal heads, or a wetter upper layer
// over falling heads) and the probes of its walked searches looked up and predicted, whose
// outcome was certain without the lookups.
struct LimiterProbes
{
    long answeredAtOnce = 0;
    long looked = 0;
    long predicted = 0;
};
double BalanceLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                        double qAbove, double qK, double qBelow, double dtw, LimiterProbes& probes);
// The same limiter looking up every probe of its search, as BalanceLayerFlux answers some searches
// without, and predicts others: the same result, slower.
double BalanceLayerFluxBySearch(const SoilRecord& soil, const Column& column, int k,
                                double& interflowK, double qAbove, double qK, double qBelow,
                                double dtw);

// The two operations ComputeConductivities applies at every boundary: the Darcy flux and the flux
// limiter above. The soil model passes its own, which a derived model may override.
struct KernelBoundaries
{
    double LayerFlux(double k, double hUpper, double hLower, double dzUpper, double dzLower) const
    {
        return richards::LayerFlux(k, hUpper, hLower, dzUpper, dzLower);
    }
    double BalanceLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                            double qAbove, double qK, double qBelow, double dtw) const
    {
        return richards::BalanceLayerFlux(soil, column, k, interflowK, qAbove, qK, qBelow, dtw);
    }
};

// Surface flux, conductivities, fluxes through the boundaries 1..B, interflow and drains, then the
// flux limiter. inputFlux (m/s, downward positive) enters through the surface, at most at the
// conductivity of frozen ground. Returns the drain outflow of the cell (m/s). The fluxes below B
// are 0: the saturated zone below them is moved by the groundwater step alone.
template <class Boundaries = KernelBoundaries>
double ComputeConductivities(const SoilRecord& soil, Column& column, const StepSettings& settings,
                             int B, double inputFlux, const Boundaries& boundaries = {});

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

// ---- Definitions of the templates above

template <class Boundaries>
double ComputeConductivities(const SoilRecord& soil, Column& column, const StepSettings& settings,
                             int B, double inputFlux, const Boundaries& boundaries)
{
    const int n = column.n;
    const double* dz = column.thickness;
    const double* kl = soil.ksat.data();
    double flux = inputFlux;
    if (settings.thawDepth >= 0.0)
    {
        double* reduced = column.ksatLayer;
        double bottom = 0.0;
        for (int k = 1; k <= n; ++k)
        {
            bottom += dz[k];
            reduced[k] = bottom <= settings.thawDepth ? kl[k] : settings.reducedKsat;
        }
        if (reduced[1] == settings.reducedKsat && settings.reducedKsat < std::fabs(flux))
        {
            flux = std::copysign(settings.reducedKsat, flux);
        }
        kl = reduced;
    }
    double* q = column.q;
    q[0] = -flux;
    for (int k = B + 1; k <= n; ++k)
    {
        q[k] = 0.0;
        column.interflow[k] = 0.0;
    }

    LookupMemory& memory = *column.memory;
    // The relative conductivity of content in the table of layer k, through the kept contents
    // and segments of one kind of lookup.
    auto lookup =
        [&soil](int k, double content, double& keptContent, double& keptValue, int& segment)
    {
        if (!LookupMemory::Same(content, keptContent))
        {
            keptContent = content;
            keptValue = soil.GetRelativeConductivity(k, content, segment);
        }
        return keptValue;
    };

    const double G = settings.groundwaterLevel;
    const int gw = static_cast<int>(G);
    const int clay = settings.clayLayer;
    double drainage = 0.0;
    // The relative conductivity of the lower layer's content in the upper layer's table, kept for
    // the next boundary: where both layers have the same tables it is that boundary's upper one.
    double lowerInUpper = 0.0;
    bool lowerKept = false;
    for (int k = 1; k <= B; ++k)
    {
        const double meanK = 0.5 * (column.thetaStart[k] + column.thetaRelaxed[k]);
        double K = 0.0;
        // The content of layer k in its own table at this boundary and its relative conductivity,
        // which the interflow's lookup of the same content takes.
        double ownContent = 0.0;
        double ownValue = 0.0;
        bool ownKnown = false;
        if (clay > 0 && (k == clay || k + 1 == clay))
        {
            lowerKept = false;
            const double clayTheta = 0.5 * (column.thetaStart[clay] + column.thetaRelaxed[clay]);
            K = settings.clayKsat * soil.GetRelativeConductivity(k, clayTheta, column.liquid[k]);
        }
        else if (k <= G)
        {
            const double meanK1 = 0.5 * (column.thetaStart[k + 1] + column.thetaRelaxed[k + 1]);
            ownContent = std::min(meanK, column.liquid[k]);
            double ku = lowerKept && soil.ConductivityAsAbove(k)
                            ? lowerInUpper
                            : lookup(k, ownContent, memory.upperContent[k],
                                     memory.upperConductivity[k], memory.upperSegment[k]);
            ownValue = ku;
            ownKnown = true;
            double kd = lookup(k, std::min(meanK1, column.liquid[k + 1]), memory.lowerContent[k],
                               memory.lowerConductivity[k], memory.lowerSegment[k]);
            lowerInUpper = kd;
            lowerKept = true;
            if (ku > soil.maxratio * kd)
            {
                kd = ku / soil.maxratio;
            }
            if (kd > soil.maxratio * ku)
            {
                ku = kd / soil.maxratio;
            }
            if (ku == 0.0)
            {
                ku = kd;
            }
            else if (kd == 0.0)
            {
                kd = ku;
            }
            ku *= kl[k];
            kd *= kl[k + 1];
            if (k < G - 1)
            {
                K = std::max(ku, kd);
            }
            else
            {
                const double denominator = kd * dz[k] + ku * dz[k + 1];
                K = denominator > 0.0 ? (dz[k] + dz[k + 1]) * ku * kd / denominator : 0.0;
            }
        }
        else
        {
            lowerKept = false;
            K = kl[k];
        }
        q[k] = boundaries.LayerFlux(K, column.heads[k], column.heads[k + 1], dz[k], dz[k + 1]);

        double lateral = 0.0;
        if (k < gw && column.geodetic[k] - column.heads[k] < SoilRecord::kWiltingSuction)
        {
            const double t3 = soil.WiltingContent(k);
            const double available =
                std::max(0.0, (column.thetaRelaxed[k] - t3) * dz[k] / settings.dtw);
            const double content = std::min(column.thetaRelaxed[k], column.liquid[k]);
            const double kr = ownKnown && LookupMemory::Same(content, ownContent)
                                  ? ownValue
                                  : lookup(k, content, memory.lateralContent[k],
                                           memory.lateralConductivity[k], memory.lateralSegment[k]);
            if (kl[k] > kl[k + 1])
            {
                lateral = kr * kl[k] * dz[k] * settings.interflowFactor;
            }
            if (settings.drainageLayer == k && settings.drainageDistance > 0.0)
            {
                const double d = settings.drainageDistance;
                drainage =
                    std::min(available, 2.0 * kr * kl[k] * dz[k] / d * settings.cellsize / d);
                lateral += drainage;
            }
            lateral = std::min(lateral, available);
        }
        column.interflow[k] = lateral;
    }

    for (int k = 1; k <= B; ++k)
    {
        q[k] = boundaries.BalanceLayerFlux(soil, column, k, column.interflow[k], q[k - 1], q[k],
                                           q[k + 1], settings.dtw);
    }
    return drainage;
}

}  // namespace richards
