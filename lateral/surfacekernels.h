#pragma once

#include <cmath>

// Per-cell arithmetic of the surface routing: terrain geometry, outflow directions, the
// Manning-Strickler velocity with crop friction, and the level update of the implicit method.
// Plain values in, plain values out: no grids, no allocation, nothing thrown.
namespace surfacekernel
{

// Directions 1 to 8 clockwise from north: N (row - 1), NE, E (column + 1), SE, S, SW, W, NW.
inline constexpr int kRowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kColumnStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr int Previous(int d)
{
    return d == 1 ? 8 : d - 1;
}
inline constexpr int Next(int d)
{
    return d == 8 ? 1 : d + 1;
}
inline constexpr int Opposite(int d)
{
    return d > 4 ? d - 4 : d + 4;
}
inline constexpr bool Diagonal(int d)
{
    return d % 2 == 0;
}

inline constexpr double kDegreesPerRadian = 57.29577951307855;
// The model's own rounded factors: the sector rule converts degrees with 0.017453, the slope
// search measures diagonals with 1.414, the outflow rules and velocities with 1.4142135.
inline constexpr double kRadiansPerDegree = 0.017453;
inline constexpr double kSlopeDiagonal = 1.414;
inline constexpr double kFlowDiagonal = 1.4142135;
inline constexpr double kManningExponent = 0.66667;  // depth exponent of the velocity law
inline constexpr double kMinFlowDepth = 1e-4;        // m: shallower flow does not move
inline constexpr double kMinShare = 1e-4;            // sector shares below are dropped
inline constexpr double kMinDrop = 1e-5;             // m: smaller drops send nothing
inline constexpr double kStartVelocity = 0.1;        // m/s, first guess of a direction

// Plan curvature (1/m) of the elevations of a 3 x 3 window, z[0] the northern row and z[.][0]
// the western column, of cells of size s (m): 2 (Dyy gx^2 + Dxx gy^2 - Dxy gx gy) / (gx^2 + gy^2)
// from central differences, 0 where the window is level. The caller tests nodata.
double PlanCurvature(const double (&z)[3][3], double s);

// Aspect in degrees clockwise from north of the downslope direction of a surface whose levels
// rise by ex towards the east and by ny towards the north (per metre).
double AspectOf(double ex, double ny);

// The outflow shares of the sector rule for an aspect in degrees: the main direction and, when
// spread (methods 1 and 3), the cos/sin shares of the main sector and the two beside it, shares
// below 1e-4 dropped and the rest normalised; without spread the main sector alone.
struct SectorShares
{
    int main = 0;  // direction 1 to 8
    double centre = 0.0;
    double previous = 0.0;  // share of direction Previous(main)
    double next = 0.0;      // share of direction Next(main)
};
SectorShares SectorRule(double aspect, bool spread);

// The direction of the largest of levels[1..8] above 0, ties to the lower number; 0 without one.
int MainDirection(const double (&levels)[9]);

// Share of a cell's outflow it can send in a sub-step of length (s): 1, or what its storage
// (m3) allows of the outflow rate (m3/s).
double OutflowRatio(double storage, double outflowRate, double length);

// Velocity (m/s) and discharge (m3/s) of one outflow direction.
struct DirectionFlow
{
    double velocity = 0.0;
    double discharge = 0.0;
};

// Method 5: Strickler coefficient 10 and the velocity capped at distance / (20 minSubStep).
DirectionFlow FixedStricklerFlow(double depth, double sqrtSlope, double distance,
                                 double minSubStep);

// One direction of the Manning-Strickler law v = k d^0.66667 sqrt(S), iterated because the flow
// depth d = Q / (v w) follows the velocity, with rill concentration and the depth capped at the
// cell's water depth.
struct DirectionInput
{
    double depth = 0.0;          // m, water depth of the cell
    double width = 0.0;          // m, flow width of the direction
    double maxDischarge = 0.0;   // m3/s, the direction's level and storage limit
    double sqrtSlope = 0.0;      // square root of the gradient
    double startVelocity = 0.0;  // m/s, the direction's velocity of the sub-step before
    double strickler = 0.0;      // m^(1/3)/s, the land use's own coefficient
    double criticalShear = 0.0;  // N/m2: above it the flow concentrates into rills
    double concentration = 1.0;  // rill concentration factor
    double maxError = 0.0;       // m/s, stop criterion of the iterations
    int maxSteps = 0;
};

// friction(velocity, depth) gives the effective Strickler coefficient.
template <typename Friction>
DirectionFlow ManningStricklerFlow(const DirectionInput& in, Friction&& friction)
{
    constexpr double kSpecificWeight = 9815.0;  // N/m3, rho g of water
    if (!(in.maxDischarge > 0.0) || !(in.depth > 0.0) || !(in.width > 0.0))
    {
        return {};
    }
    double vb = in.startVelocity > 0.0 ? in.startVelocity : kStartVelocity;
    double va = vb;
    double d = 0.0;
    double k = in.strickler;
    for (int j = 0; (j == 0 || std::fabs(va - vb) > in.maxError) && j < in.maxSteps; ++j)
    {
        const double vm = (va + vb) / 2.0;
        d = in.maxDischarge / vm / in.width;
        k = friction(vm, d);
        va = vb;
        vb = std::pow(d, kManningExponent) * k * in.sqrtSlope;
    }
    double c = 1.0;
    const double rill = std::pow(k / in.strickler, 1.5);
    if (in.concentration > 1.0 &&
        in.criticalShear <= d * kSpecificWeight * in.sqrtSlope * in.sqrtSlope * rill)
    {
        c = in.concentration;
        va = vb;
        for (int j = 0; (j == 0 || std::fabs(va - vb) > in.maxError) && j < in.maxSteps; ++j)
        {
            const double vm = (va + vb) / 2.0;
            d = in.maxDischarge / vm / in.width * c;
            k = friction(vm, d);
            va = vb;
            vb = in.sqrtSlope * std::pow(d, kManningExponent) * k;
        }
    }
    if (d / c > in.depth)
    {
        d = in.depth * c;
        k = friction(vb, d);
        double capped = k * std::pow(d, kManningExponent) * in.sqrtSlope;
        for (int j = 0; (j == 0 || std::fabs(vb - capped) > in.maxError) && j < in.maxSteps; ++j)
        {
            k = friction(capped, d);
            vb = capped;
            capped = in.sqrtSlope * k * std::pow(d, kManningExponent);
        }
        vb = capped;
    }
    // The threshold is the water's: a discharge bounded for a long sub-step runs shallower than
    // it, and dropped it would leave the cell's water standing for the whole sub-step.
    if (!(in.depth >= kMinFlowDepth) || !(d > 0.0))
    {
        return {};
    }
    return {vb, in.width * vb * d / c};
}

// The land use's friction parameters for the effective Strickler coefficient.
struct FrictionParameters
{
    int cultivation = 3;          // 1 conserving, 2 nonconserving tillage, else no crop friction
    double strickler = 10.0;      // m^(1/3)/s, the land use's own coefficient k
    double rough1[3] = {};        // coefficient, residue exponent, Reynolds exponent below 20000
    double rough2[3] = {};        // the same from a flow Reynolds number of 20000
    double stemDiameter = 0.0;    // m
    double cropDistX = 0.3;       // m, plant spacing along the flow
    double cropDistY = 0.3;       // m, plant spacing across the flow
    double dragHigh = 1.5;        // drag coefficient from a stem Reynolds number of 10000
    double minCropFlowDepth = 0;  // m
    double maxErrorANL = 0.0;     // m
    int maxStepsANL = 0;
};

// Drag coefficient of a plant stem at stem Reynolds number re.
double DragCoefficient(double re, double dragHigh);

// The effective Strickler coefficient (m^(1/3)/s) at velocity v (m/s), flow depth d (m), residue
// coverage f (fraction) and square root of the gradient t: conserving tillage by the residue
// law, nonconserving tillage by the stems' drag added to the land use's friction, the land use's
// own coefficient otherwise.
double FrictionFactor(const FrictionParameters& p, double v, double d, double f, double t);

// Method 6: the harmonic mean of the conductances on both sides of a face; 0 when their sum is
// not above 0.
double HarmonicMean(double a, double b);

// One side of a face of method 6: water level (m), terrain (m) and Strickler coefficient of a
// cell, and whether it is a river cell, whose level stays at its terrain.
struct FaceCell
{
    double level = 0.0;
    double elevation = 0.0;
    double strickler = 0.0;
    bool river = false;
};

// The conductances of a cell's east and south faces (null: no usable neighbour there), from
// depth times Strickler coefficient on both sides (a river cell conducts as 1 m deep): their
// harmonic mean where both sides are wet, the wet side's value where the other is dry (below the
// flow threshold), 0 between two dry cells.
void FaceConductances(const FaceCell& cell, const FaceCell* east, const FaceCell* south,
                      double& eastFace, double& southFace);

// The level and depth (m) of a neighbour as a cell of level hc and terrain zc sees it across
// their face: a river cell drains to the cell's terrain; a neighbour whose terrain lies above the
// cell's level acts with its depth alone; one whose level lies below the cell's terrain acts as
// that terrain.
struct NeighbourLevel
{
    double level = 0.0;
    double depth = 0.0;
};
NeighbourLevel EffectiveLevel(double hc, double zc, double hn, double zn, bool river);

// The implicit level of a cell: (sum weight x level + area x old level / length) /
// (area / length + sum weight) over its four faces.
double ImplicitLevel(const double (&weight)[4], const double (&level)[4], double area,
                     double oldLevel, double length);

}  // namespace surfacekernel
