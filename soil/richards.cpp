#include "soil/richards.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tables/soilrecord.h"

namespace richards
{

namespace
{

constexpr double kHeadReversal = 0.001;  // m
constexpr int kLimiterRounds = 51;
// The factor the limiter's search ends at when every probe finds the heads reversed: it halves
// its step every round and keeps going down, from 1 to 2^-51 exactly.
constexpr double kLastProbe = 0x1p-51;
static_assert(kLastProbe == 1.0 / (1LL << kLimiterRounds));
constexpr double kUnitRoundoff = 0x1p-53;
// Below this margin (m) over the reversal, the limiter walks its search: far above the rounding of
// heads of some thousand metres (1e-13 m), far below the 1 mm the heads may reverse by.
constexpr double kShortcutMargin = 1e-9;

// The deepest layer from start on reached through layers that exchange water with the river.
int PastRiverLayers(const Column& column, int start)
{
    int k = start;
    while (k + 1 <= column.n && (column.riverIn[k + 1] > 0.0 || column.riverOut[k + 1] > 0.0))
    {
        ++k;
    }
    return k;
}

double Centre(const double* geodetic, int k)
{
    return 0.5 * (geodetic[k - 1] + geodetic[k]);
}

bool Reversed(double hk, double hk1, double headK, double headK1)
{
    return (headK > headK1 && hk1 > hk + kHeadReversal) ||
           (headK < headK1 && hk1 < hk - kHeadReversal);
}

// Takes up to amount (>= 0) from value (>= 0 taken as available); returns what is left of amount.
double TakeFrom(double& value, double amount)
{
    const double taken = std::min(amount, std::max(value, 0.0));
    value -= taken;
    return amount - taken;
}

}  // namespace

LookupMemory::LookupMemory(int n)
    : startContent(n + 2),
      relaxedContent(n + 2),
      relaxedSuction(n + 2, 0.0),
      suctionSegment(n + 2, 0),
      upperContent(n + 2),
      upperConductivity(n + 2, 0.0),
      lowerContent(n + 2),
      lowerConductivity(n + 2, 0.0),
      lateralContent(n + 2),
      lateralConductivity(n + 2, 0.0),
      upperSegment(n + 2, 0),
      lowerSegment(n + 2, 0),
      lateralSegment(n + 2, 0)
{
    Forget();
}

void LookupMemory::Forget()
{
    // A signalling NaN: arithmetic never gives one (its NaNs are quiet), so no content asked for
    // has these bits. The segments need no reset: a lookup checks that its segment holds.
    constexpr double kNothing = std::bit_cast<double>(std::uint64_t{0x7ff4'0000'0000'0001});
    for (std::vector<double>* kept :
         {&startContent, &relaxedContent, &upperContent, &lowerContent, &lateralContent})
    {
        std::fill(kept->begin(), kept->end(), kNothing);
    }
}

Depths ComputeDepths(const Column& column, int groundwaterLayer, int evaporationDepth)
{
    const int n = column.n;
    Depths d;
    d.L = std::min(PastRiverLayers(column, std::max(groundwaterLayer, evaporationDepth)) + 2, n);
    d.B =
        std::min(PastRiverLayers(column, std::max(groundwaterLayer + 1, evaporationDepth)), n - 1);
    d.U =
        std::min(PastRiverLayers(column, std::max(groundwaterLayer + 3, evaporationDepth)) + 2, n);
    // A pass may only move water through fluxes whose both layers get their new contents.
    d.U = std::min(d.U, d.L);
    d.B = std::max(d.B, 0);
    return d;
}

double ComputeHydraulicHeads(const SoilRecord& soil, const Column& column,
                             const StepSettings& settings, int iteration, int L)
{
    const double* geo = column.geodetic;
    const int gw = static_cast<int>(settings.groundwaterLevel);
    const double table = settings.groundwaterDistance + geo[0];
    LookupMemory& memory = *column.memory;
    double meanSuction = 0.0;
    for (int k = 1; k <= L; ++k)
    {
        const double f = column.liquid[k];
        const double relaxed = f * column.thetaRelaxed[k];
        // The start contents of a water step are mostly those of the step before in the layers the
        // water did not reach, and the relaxation memory starts from them.
        if (iteration == 0)
        {
            const double start = f * column.thetaStart[k];
            if (!LookupMemory::Same(start, memory.startContent[k]))
            {
                memory.startContent[k] = start;
                column.suctionStart[k] = soil.GetSuction(k, start, memory.suctionSegment[k]);
            }
        }
        double relaxedSuction = 0.0;  // m
        if (LookupMemory::Same(relaxed, memory.startContent[k]))
        {
            relaxedSuction = column.suctionStart[k];
        }
        else
        {
            if (!LookupMemory::Same(relaxed, memory.relaxedContent[k]))
            {
                memory.relaxedContent[k] = relaxed;
                memory.relaxedSuction[k] = soil.GetSuction(k, relaxed, memory.suctionSegment[k]);
            }
            relaxedSuction = memory.relaxedSuction[k];
        }
        const double s = (relaxedSuction + column.suctionStart[k]) / 2.0;
        column.suction[k] = s;
        meanSuction = s;
        const double c = Centre(geo, k);
        if (k == gw && geo[k - 1] >= table && table >= geo[k])
        {
            column.heads[k] = table;
        }
        else if (gw >= 1 && k > gw && c < column.heads[gw])
        {
            column.heads[k] = column.heads[gw];
        }
        else
        {
            column.heads[k] = c - s;
        }
    }
    return meanSuction;
}

namespace
{

// The limiter of boundary k. With shortcut, a search whose every probe would find the heads
// reversed is answered without walking it; the result is the same either way.
double LimitLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                      double qAbove, double qK, double qBelow, double dtw, bool shortcut)
{
    const double* geo = column.geodetic;
    const double dzK = column.thickness[k];
    const double dzK1 = column.thickness[k + 1];
    const double startK = column.thetaStart[k];
    const double startK1 = column.thetaStart[k + 1];
    const double trial = startK + (qK - interflowK - qAbove) * dtw / dzK;
    if (trial > column.thetaSat[k] && qK > 0.0)
    {
        const double factor = std::fabs((column.thetaSat[k] - startK) * dzK / dtw) / qK;
        qK = factor < 1.0 ? qK * factor : 0.0;
    }
    const double centreK = Centre(geo, k);
    const double centreK1 = Centre(geo, k + 1);
    const double interflowK1 = column.interflow[k + 1];
    const double q0 = qK;
    const double i0 = interflowK;
    // The probes of one search lie close together: each lookup starts from the table segment of
    // the one before. Both heads use the table of layer k.
    int segmentK = 0;
    int segmentK1 = 0;
    auto heads = [&](double scale, double& hk, double& hk1)
    {
        hk = centreK -
             soil.GetSuction(k, startK + (q0 * scale - i0 * scale - qAbove) * dtw / dzK, segmentK);
        hk1 = centreK1 - soil.GetSuction(k,
                                         startK1 + (qBelow - interflowK1 - q0 * scale) * dtw / dzK1,
                                         segmentK1);
    };
    const double headK = column.heads[k];
    const double headK1 = column.heads[k + 1];
    double hk = 0.0;
    double hk1 = 0.0;
    heads(1.0, hk, hk1);
    if (!Reversed(hk, hk1, headK, headK1))
    {
        return qK;
    }

    // Each water content is linear in the factor s, so over the search's probes (2^-51 <= s < 1)
    // each head lies between its values at 2^-51 and 1, up to rounding, as long as the suction
    // falls continuously with the content. When even the least reversal these bounds allow exceeds
    // the threshold by the margin, every probe reverses, and the search, which then keeps going
    // down, ends at 2^-51: return that without walking it.
    const double slope = soil.SuctionSlope(k);
    if (shortcut && slope < std::numeric_limits<double>::infinity())
    {
        double lk = 0.0;
        double lk1 = 0.0;
        heads(kLastProbe, lk, lk1);
        const double least = headK > headK1 ? std::min(hk1, lk1) - std::max(hk, lk)
                                            : std::min(hk, lk) - std::max(hk1, lk1);
        // Rounding of a content against its exact linear value, carried through the steepest
        // segment of the curve; of the suctions' interpolation; of the heads.
        const double contentK =
            8.0 * kUnitRoundoff *
            (std::fabs(startK) + (std::fabs(q0) + std::fabs(i0) + std::fabs(qAbove)) * dtw / dzK);
        const double contentK1 =
            8.0 * kUnitRoundoff *
            (std::fabs(startK1) +
             (std::fabs(qBelow) + std::fabs(interflowK1) + std::fabs(q0)) * dtw / dzK1);
        const double rounding = 16.0 * kUnitRoundoff *
                                    (std::fabs(centreK) + std::fabs(centreK1) +
                                     2.0 * soil.suctions[k][kSoilTableSize]) +
                                4.0 * slope * (contentK + contentK1);
        if (least > kHeadReversal + kShortcutMargin + rounding)
        {
            interflowK = i0 * kLastProbe;
            return q0 * kLastProbe;
        }
    }

    double factor = 1.0;
    double step = 0.5;
    double direction = -1.0;
    bool mark = true;
    for (int round = 0; round < kLimiterRounds; ++round)
    {
        factor += direction * step;
        heads(factor, hk, hk1);
        if (Reversed(hk, hk1, headK, headK1))
        {
            if (!mark)
            {
                direction = -direction;
                mark = true;
            }
        }
        else
        {
            if (std::fabs(hk1 - hk) <= kHeadReversal)
            {
                break;
            }
            if (mark)
            {
                direction = -direction;
                mark = false;
            }
        }
        step /= 2.0;
    }
    interflowK = i0 * factor;
    return q0 * factor;
}

}  // namespace

double BalanceLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                        double qAbove, double qK, double qBelow, double dtw)
{
    return LimitLayerFlux(soil, column, k, interflowK, qAbove, qK, qBelow, dtw, true);
}

double BalanceLayerFluxBySearch(const SoilRecord& soil, const Column& column, int k,
                                double& interflowK, double qAbove, double qK, double qBelow,
                                double dtw)
{
    return LimitLayerFlux(soil, column, k, interflowK, qAbove, qK, qBelow, dtw, false);
}

bool UpdateThetaAndExcess(Column& column, const StepSettings& settings, int U, int maxPasses,
                          RiverSums& sums)
{
    double* q = column.q;
    const double dtw = settings.dtw;
    const bool riverTakesExcess = settings.groundwaterModel && settings.surfaceInteraction >= 2;
    const bool riverGivesDeficit = settings.groundwaterModel && settings.surfaceInteraction >= 1;
    bool changed = true;
    for (int pass = 0; pass < maxPasses && changed; ++pass)
    {
        changed = false;
        for (int k = U; k >= 1; --k)
        {
            const double dz = column.thickness[k];
            const double c = column.thetaStart[k] + (q[k] - q[k - 1] - column.interflow[k] -
                                                     column.riverOut[k] + column.riverIn[k]) *
                                                        dtw / dz;
            column.thetaScratch[k] = c;
            if (c > column.thetaSat[k])
            {
                double x = (c - column.thetaSat[k]) * dz / dtw;
                changed = true;
                // An outflow that the correction would open is first set against the river's
                // infiltration into the layer.
                auto againstRiver = [&](double amount)
                {
                    if (!riverTakesExcess)
                    {
                        return amount;
                    }
                    const double before = column.riverIn[k];
                    const double left = TakeFrom(column.riverIn[k], amount);
                    sums.in -= before - column.riverIn[k];
                    return left;
                };
                if (q[k - 1] <= 0.0 && q[k] <= 0.0)
                {
                    if (q[k - 1] + x > 0.0)
                    {
                        const double opened = q[k - 1] + x;
                        x -= opened - againstRiver(opened);
                    }
                    q[k - 1] += x;
                }
                else if (q[k - 1] <= 0.0)
                {
                    q[k - 1] += x;
                    if (q[k - 1] > 0.0)
                    {
                        q[k] -= q[k - 1];
                        q[k - 1] = 0.0;
                    }
                }
                else if (q[k] > 0.0)
                {
                    q[k] -= x;
                    if (q[k] < 0.0)
                    {
                        const double opened = -q[k];
                        q[k] += opened - againstRiver(opened);
                    }
                }
                else
                {
                    const double before = column.riverIn[k];
                    TakeFrom(column.riverIn[k], x);
                    sums.in -= before - column.riverIn[k];
                }
            }
            else if (c < column.thetaRes[k])
            {
                const double start = column.thetaStart[k];
                double m = column.thetaRes[k] < start ? (column.thetaRes[k] - c) * dz / dtw
                                                      : std::max(0.0, (start - c) * dz / dtw);
                if (m <= 0.0)
                {
                    continue;
                }
                changed = true;
                if (q[k - 1] > 0.0)
                {
                    m = TakeFrom(q[k - 1], m);
                }
                if (m > 0.0 && q[k] < 0.0)
                {
                    double down = -q[k];
                    m = TakeFrom(down, m);
                    q[k] = -down;
                }
                m = TakeFrom(column.interflow[k], m);
                if (m > 0.0 && riverGivesDeficit)
                {
                    const double before = column.riverOut[k];
                    TakeFrom(column.riverOut[k], m);
                    sums.out -= before - column.riverOut[k];
                }
                column.interflow[k] = std::max(column.interflow[k], 0.0);
            }
        }
    }
    return changed;
}

double IterateTheta(Column& column, int iteration, int L, double dtw, int& runs)
{
    const double* q = column.q;
    double change = 0.0;
    for (int k = 1; k <= L; ++k)
    {
        if (iteration <= 3)
        {
            column.thetaRelaxed[k] = column.theta[k];
        }
        const double c = column.thetaStart[k] + (q[k] - q[k - 1] - column.interflow[k] -
                                                 column.riverOut[k] + column.riverIn[k]) *
                                                    dtw / column.thickness[k];
        const double delta = std::fabs(column.theta[k] - c);
        // NaN must win so that the loop ends on it
        if (!(delta <= change))
        {
            change = delta;
        }
        column.theta[k] = c;
        if (iteration > 3)
        {
            const int r = iteration - 3;
            runs = r;
            column.thetaRelaxed[k] = (r * column.thetaRelaxed[k] + c) / (r + 1);
        }
        else
        {
            column.thetaRelaxed[k] = (c + column.thetaRelaxed[k]) / 2.0;
        }
    }
    return change;
}

}  // namespace richards
