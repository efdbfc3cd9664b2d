#include "lateral/surfacekernels.h"

#include <algorithm>
#include <cmath>

namespace surfacekernel
{

namespace
{

constexpr double kGravity = 9.8159;           // m/s2
constexpr double kEightG = 78.5272;           // 8 g, Darcy-Weisbach to Strickler
constexpr double kThird = 0.3333;             // depth exponent of the Darcy-Weisbach conversion
constexpr double kFlowReynolds = 4000000.0;   // 4 / kinematic viscosity (s/m2)
constexpr double kStemReynolds = 1000000.0;   // 1 / kinematic viscosity (s/m2)
constexpr double kRoughTransition = 20000.0;  // flow Reynolds number of the second coefficients
constexpr double kMinFroude = 0.05;
constexpr double kNoFriction = 0.001;  // coefficient where the friction law gives none
constexpr double kWaterLevelError = 1e-4;

// The residue law of conserving tillage; the land use's own coefficient without residue, where
// the law would divide by zero.
double ResidueStrickler(const FrictionParameters& p, double v, double d, double f)
{
    if (!(f > 0.0))
    {
        return p.strickler;
    }
    const double re = v * kFlowReynolds * d;
    const double* r = re < kRoughTransition ? p.rough1 : p.rough2;
    const double k = std::pow(re, r[2]) / (r[0] * std::pow(100.0 * f, r[1]));
    return std::isfinite(k) ? k : p.strickler;
}

// Wake length behind a stem (m).
double WakeLength(const FrictionParameters& p, double cw, double v, double t)
{
    const double dp = p.stemDiameter;
    double wake = 50.0 * dp;
    if (!(wake > p.maxErrorANL && p.maxStepsANL > 0))
    {
        return wake;
    }
    const double slope = t * cw / (v * v) > 0.04 ? v * v / cw / 25.0 : t;
    double before = 0.0;
    for (int j = 0; j < p.maxStepsANL; ++j)
    {
        wake = cw * 128.9 * dp * std::pow(1.0 + kGravity * wake * slope / (0.5 * v * v), -2.14);
        if (std::fabs(wake - before) <= p.maxErrorANL)
        {
            break;
        }
        before = wake;
    }
    return wake;
}

// The water-level term of the stems' drag at Froude number froude and blockage b.
double WaterLevelTerm(int maxSteps, double froude, double b)
{
    if (maxSteps < 1)
    {
        return 0.4;
    }
    double e = 0.6;
    double term = 0.0;
    for (int j = 0; j < maxSteps; ++j)
    {
        const double next = (e - b) * 2.0 * froude / (e * e - 1.0);
        term = 1.0 - next;
        const bool settled = std::fabs(e - next) <= kWaterLevelError;
        e = next;
        if (settled)
        {
            break;
        }
    }
    return term;
}

// Darcy-Weisbach friction of the stems of nonconserving tillage.
double StemFriction(const FrictionParameters& p, double v, double d, double t)
{
    const double dp = p.stemDiameter;
    // Without flow there is no drag to speak of (and its law divides by the velocity).
    if (!(dp >= 0.001 && d >= p.minCropFlowDepth && v > 0.0 && d > 0.0))
    {
        return 0.0;
    }
    const double cw = DragCoefficient(v * dp * kStemReynolds, p.dragHigh);
    const double wake = WakeLength(p, cw, v, t);
    const double ax = p.cropDistX;
    const double ay = p.cropDistY;
    const double width = std::pow(0.24 * std::pow(wake, 0.59) * std::pow(cw * dp, 0.41) / ay, 1.1);
    const double spacing = std::pow(wake / ax, -0.48);
    const double ayWide = std::max(ay, 5.0 * dp);
    const double b = ayWide / (ayWide - dp);
    double froude = v / std::sqrt(kGravity * d);
    if (b * b * b * froude > 0.666)
    {
        froude = 2.0 / (3.0 * b * b * b);
    }
    const double bounded = froude >= kMinFroude ? froude : kMinFroude;
    const double levelTerm = WaterLevelTerm(p.maxStepsANL, bounded, b);
    const double inverseSquare =
        froude >= kMinFroude ? 2.0 / (froude * froude) : 2.0 / (kMinFroude * kMinFroude);
    return d * 4.0 * dp / (ayWide * ax) *
           (levelTerm * inverseSquare + cw * 1.31 * (1.15 * spacing + 0.5 * width));
}

}  // namespace

double PlanCurvature(const double (&z)[3][3], double s)
{
    const double gy = (z[0][1] - z[2][1]) / (2.0 * s);
    const double gx = (z[1][2] - z[1][0]) / (2.0 * s);
    const double dyy = ((z[0][1] + z[2][1]) / 2.0 - z[1][1]) / (s * s);
    const double dxx = ((z[1][0] + z[1][2]) / 2.0 - z[1][1]) / (s * s);
    const double dxy = (z[0][2] + z[2][0] - z[0][0] - z[2][2]) / (4.0 * s * s);
    const double g2 = gx * gx + gy * gy;
    if (g2 == 0.0)
    {
        return 0.0;
    }
    return 2.0 * (dyy * gx * gx + dxx * gy * gy - dxy * gx * gy) / g2;
}

double AspectOf(double ex, double ny)
{
    if (ex != 0.0)
    {
        return ex / std::fabs(ex) * 90.0 + 180.0 - std::atan(ny / ex) * kDegreesPerRadian;
    }
    return ny > 0.0 ? 180.0 : 0.0;
}

SectorShares SectorRule(double aspect, bool spread)
{
    // Aspects from 337.5 degrees on belong to the northern sector: without the turn, 337.5 itself
    // would name a ninth direction.
    const double a = aspect >= 337.5 ? aspect - 360.0 : aspect;
    SectorShares shares;
    shares.main = static_cast<int>(std::floor((22.5 + a) / 45.0)) + 1;
    shares.main = std::clamp(shares.main, 1, 8);
    shares.centre = 1.0;
    if (!spread)
    {
        return shares;
    }
    const double delta = (a - 45.0 * (shares.main - 1)) * kRadiansPerDegree;
    const double beta = 45.0 * kRadiansPerDegree - std::fabs(delta);
    double c = std::cos(delta);
    double p = delta > 0.0 ? std::fabs(std::cos(beta) * c) : std::fabs(std::sin(beta) * c);
    double q = delta > 0.0 ? std::fabs(std::sin(beta) * c) : std::fabs(std::cos(beta) * c);
    c = c < kMinShare ? 0.0 : c;
    p = p < kMinShare ? 0.0 : p;
    q = q < kMinShare ? 0.0 : q;
    const double sum = c + p + q;
    shares.centre = c / sum;
    shares.previous = p / sum;
    shares.next = q / sum;
    return shares;
}

int MainDirection(const double (&levels)[9])
{
    int main = 0;
    double largest = 0.0;
    for (int d = 1; d <= 8; ++d)
    {
        if (levels[d] > largest)
        {
            largest = levels[d];
            main = d;
        }
    }
    return main;
}

double OutflowRatio(double storage, double outflowRate, double length)
{
    const double volume = outflowRate * length;
    if (!(volume > storage))
    {
        return 1.0;
    }
    return storage > 0.0 ? storage / volume : 0.0;
}

DirectionFlow FixedStricklerFlow(double depth, double sqrtSlope, double distance, double minSubStep)
{
    const double v = std::min(10.0 * std::pow(depth, kManningExponent) * sqrtSlope,
                              distance / (20.0 * minSubStep));
    return {v, v * distance * depth};
}

double DragCoefficient(double re, double dragHigh)
{
    if (re < 800.0)
    {
        return 3.07 * std::pow(re, -0.168);
    }
    if (re < 8000.0)
    {
        return 1.0;
    }
    if (re < 10000.0)
    {
        return 1.2;
    }
    return dragHigh;
}

double FrictionFactor(const FrictionParameters& p, double v, double d, double f, double t)
{
    if (p.cultivation == 1)
    {
        return ResidueStrickler(p, v, d, f);
    }
    if (p.cultivation != 2)
    {
        return p.strickler;
    }
    const double stems = StemFriction(p, v, d, t);
    const double depthTerm = std::pow(d, kThird);
    const double lambda = kEightG / (p.strickler * p.strickler * depthTerm) + stems;
    const double r = kEightG / (lambda * depthTerm);
    return r > 0.0 ? std::sqrt(r) : kNoFriction;
}

double HarmonicMean(double a, double b)
{
    const double sum = a + b;
    return sum > 0.0 ? 2.0 * a * b / sum : 0.0;
}

void FaceConductances(const FaceCell& cell, const FaceCell* east, const FaceCell* south,
                      double& eastFace, double& southFace)
{
    // A river cell conducts as 1 m deep; water below the flow threshold does not conduct.
    const auto own = [](const FaceCell& c)
    {
        if (c.river)
        {
            return c.strickler;
        }
        const double depth = c.level - c.elevation;
        return depth >= kMinFlowDepth ? depth * c.strickler : 0.0;
    };
    // The harmonic mean between two wet cells; at a wet/dry front it would be 0 and hold the water
    // back on the wet side until it piled up, so a face with one dry side takes the wet side's
    // value. Which way the water goes follows the levels: a dry cell above the front has nothing to
    // send, and one below takes in what arrives.
    const auto face = [](double a, double b)
    {
        if (a > 0.0 && b > 0.0)
        {
            return HarmonicMean(a, b);
        }
        return std::max(std::max(a, b), 0.0);
    };
    const double cc = own(cell);
    eastFace = east != nullptr ? face(cc, own(*east)) : 0.0;
    southFace = south != nullptr ? face(cc, own(*south)) : 0.0;
}

NeighbourLevel EffectiveLevel(double hc, double zc, double hn, double zn, bool river)
{
    if (river)
    {
        return {zc, 0.0};
    }
    const double dn = hn - zn;
    if (hc < zn)
    {
        return {dn + hc, dn};
    }
    if (zc > hn)
    {
        return {zc, 0.0};
    }
    return {hn, dn};
}

double ImplicitLevel(const double (&weight)[4], const double (&level)[4], double area,
                     double oldLevel, double length)
{
    double numerator = area * oldLevel / length;
    double denominator = area / length;
    for (int f = 0; f < 4; ++f)
    {
        numerator += weight[f] * level[f];
        denominator += weight[f];
    }
    return numerator / denominator;
}

}  // namespace surfacekernel
