#pragma once

#include <algorithm>

// Cell kernels of the groundwater model: plain values in, plain values out; no grid, no stream,
// no allocation, no throw. Heads, thicknesses and layer tops in m, conductivities in m/s,
// transmissivities in m2/s, leakage and fixed inflows in m/s, kolmation in 1/s, dt in s. The
// small ones are inline: they run once per cell and sweep.

namespace gwkernel
{

inline constexpr double kMaxHeadDifference = 1.0;  // m
inline constexpr double kConfinedMargin = 0.01;    // m above the top

// The vertical exchange between a layer and the one below it (whose top is lowerTop), m/s,
// positive upwards, as the mean over a sub-step of dt seconds. Its drive at any moment is the head
// difference, counted at most 1 m; a lower layer whose head lies below its top takes water by the
// distance between that top and the upper head, and none when the top lies above the upper head.
// The two heads move by the exchange through their storage coefficients (upperStorage,
// lowerStorage), and the mean is that of the exact solution over the sub-step: the difference
// decays exponentially within 1 m and linearly beyond it, and a drained lower layer takes water by
// its top until it is full, then by its head. It never carries more than brings the two heads
// together, for any coefficient and sub-step; where kolmation dt / storage is small it is the drive
// at the start times the kolmation (exactly so while the cap binds all through the sub-step).
double SubStepLeakage(double upperHead, double lowerHead, double lowerTop, double kolmation,
                      double upperStorage, double lowerStorage, double dt);

// The first layer's thickness left to flow: less a frozen depth (m) when frozen is above nodata,
// else cut to a thaw depth (stored negative) when thaw is above nodata.
inline double EffectiveThickness(double thickness, double frozen, double thaw, double nodata)
{
    if (frozen > nodata)
    {
        return std::max(0.0, thickness - frozen);
    }
    if (thaw > nodata)
    {
        return std::min(thickness, -thaw);
    }
    return thickness;
}

// A cell's own transmissivity: k times the whole thickness when the head stands more than 1 cm
// above the layer's top, else times the saturated part of the effective thickness; 0 under any
// glacier.
inline double OwnTransmissivity(double k, double head, double top, double thickness,
                                double effectiveThickness, double glacier)
{
    if (glacier > 0.0)
    {
        return 0.0;
    }
    const double saturated =
        head > top + kConfinedMargin ? thickness : head - top + effectiveThickness;
    return k * saturated;
}

// Transmissivity between a cell (c) and a neighbour (n) from their own values: the harmonic mean
// when both are wet; a dry side takes up water from a wet one with the wet side's value, provided
// the dry side conducts (k above 0) and carries no glacier; 0 between two dry cells.
inline double PairTransmissivity(double tc, double tn, double hc, double hn, double kc, double kn,
                                 double gc, double gn)
{
    if (tc > 0.0 && tn > 0.0)
    {
        return 2.0 * tc * tn / (tc + tn);
    }
    if (tc > 0.0)
    {
        return hc > hn && kn > 0.0 && gn == 0.0 ? tc : 0.0;
    }
    if (tn > 0.0)
    {
        return hc < hn && kc > 0.0 && gc == 0.0 ? tn : 0.0;
    }
    return 0.0;
}

// One cell of the point iteration: its balance over the sub-step with the time weighting alpha.
struct PointCell
{
    double conductance[4];  // m2/s, to north, east, south, west (0 for a missing neighbour)
    double neighbour[4];    // m, (1 - alpha) * old + alpha * current head of each neighbour
    double headOld;         // m, at the start of the sub-step
    double storage;         // storage coefficient
    double source;          // m/s, net leakage into the layer plus the fixed inflow
    double area;            // m2
    double dt;              // s
    double alpha;
};
// The head that closes the cell's balance with its neighbours' values held.
inline double PointIterationHead(const PointCell& cell)
{
    double weighted = 0.0;
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        weighted += cell.conductance[i] * cell.neighbour[i];
        sum += cell.conductance[i];
    }
    const double z = cell.storage / cell.dt * cell.headOld + cell.source;
    return (weighted - (1.0 - cell.alpha) * cell.headOld * sum + z * cell.area) /
           (cell.area * cell.storage / cell.dt + cell.alpha * sum);
}

// Over-relaxation factor from this sweep's change delta, the head before it (e) and the head
// before the sweep before (p): 1 when the last sweep changed nothing, else 1 + delta / (e - p)
// within (0, 2], 1 when that is not above 0.
inline double AdaptiveFactor(double delta, double e, double p)
{
    if (e == p)
    {
        return 1.0;
    }
    const double rho = delta / (e - p) + 1.0;
    return rho <= 0.0 ? 1.0 : std::min(2.0, rho);
}

// Solves the tridiagonal system a[m] x[m-1] + b[m] x[m] + c[m] x[m+1] = d[m], m = 0..n-1, by
// elimination without pivoting (a[0] and c[n-1] are not used); b and d are overwritten.
void SolveTridiagonal(const double* a, double* b, const double* c, double* d, double* x, int n);

// Whether a head that moved by previous in the sub-step before moves back by current now, each
// beyond tolerance.
inline bool Oscillates(double previous, double current, double tolerance)
{
    return (previous > tolerance && current < -tolerance) ||
           (previous < -tolerance && current > tolerance);
}

// Factor of a radioactive tracer over one sub-step: exp(-days / (halfTime / ln 2)) with the
// sub-step's days and the half time in days; 0.5 when the sub-step is one half time.
double DecayFactor(double stepMinutes, int subSteps, double halfTimeDays);

}  // namespace gwkernel
