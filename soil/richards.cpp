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
      lateralSegment(n + 2, 0),
      limiterSegment(n + 2, 0),
      limiterLowerSegment(n + 2, 0)
{
    Forget();
}

void LookupMemory::Forget()
{
    // The segments need no reset: a lookup checks that its segment holds.
    for (std::vector<double>* kept :
         {&startContent, &relaxedContent, &upperContent, &lowerContent, &lateralContent})
    {
        std::fill(kept->begin(), kept->end(), samebits::kNothing);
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

// What one probe of the limiter's search finds: the heads reversed (the search goes down), within
// the band where the search ends, or below it (the search goes up); or, from a prediction, that
// only the lookups can tell.
enum class Probe
{
    kReversed,
    kInBand,
    kBelow,
    kUndecided
};

// One table segment of the suction curve: between the contents dry < wet the suction is affine,
// dryEnd at dry with slope per m3/m3. The prediction holds inside lo < content < hi only.
struct SuctionSegment
{
    bool valid = false;
    double lo = 0.0;
    double hi = 0.0;
    double dry = 0.0;
    double dryEnd = 0.0;  // m
    double slope = 0.0;   // m per m3/m3
};

// The segment j of the suction table of layer with the contents within margin of its ends left
// out; invalid where there is no segment j.
SuctionSegment SegmentOf(const SoilRecord& soil, int layer, int j, double margin)
{
    SuctionSegment s;
    if (j < 1 || j >= kSoilTableSize)
    {
        return s;
    }
    const SoilRecord::LookupTable& w = soil.suctionWaterContents[layer];
    const SoilRecord::LookupTable& v = soil.suctions[layer];
    s.dry = w[j + 1];
    s.dryEnd = v[j + 1];
    s.slope = (v[j] - v[j + 1]) / (w[j] - w[j + 1]);
    s.lo = w[j + 1] + margin;
    // Contents from w[1] on take suction 0 whatever the segment.
    s.hi = std::min(w[j], w[1]) - margin;
    s.valid = s.lo < s.hi;
    return s;
}

// The limiter of boundary k. With shortcut, the probes whose outcome is certain without the
// lookups are answered without them; the result is the same either way. probes, where given,
// counts the calls answered at once and the probes of the walk looked up and predicted.
double LimitLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                      double qAbove, double qK, double qBelow, double dtw, bool shortcut,
                      LimiterProbes* probes)
{
    const double headK = column.heads[k];
    const double headK1 = column.heads[k + 1];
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
    // Equal heads (below the water table) reverse at no probe.
    if (shortcut && !(headK > headK1) && !(headK < headK1))
    {
        if (probes != nullptr)
        {
            ++probes->answeredAtOnce;
        }
        return qK;
    }
    const double centreK = Centre(geo, k);
    const double centreK1 = Centre(geo, k + 1);
    const double interflowK1 = column.interflow[k + 1];
    const double q0 = qK;
    const double i0 = interflowK;
    // The probes of one search lie close together, and so do those of one boundary from iteration
    // to iteration: each lookup starts from the table segment of the one before. Both heads use
    // the table of layer k.
    int unkeptK = 0;
    int unkeptK1 = 0;
    int& segmentK = column.memory != nullptr ? column.memory->limiterSegment[k] : unkeptK;
    int& segmentK1 = column.memory != nullptr ? column.memory->limiterLowerSegment[k] : unkeptK1;
    auto contents = [&](double scale, double& tk, double& tk1)
    {
        tk = startK + (q0 * scale - i0 * scale - qAbove) * dtw / dzK;
        tk1 = startK1 + (qBelow - interflowK1 - q0 * scale) * dtw / dzK1;
    };
    auto heads = [&](double scale, double& hk, double& hk1)
    {
        double tk = 0.0;
        double tk1 = 0.0;
        contents(scale, tk, tk1);
        hk = centreK - soil.GetSuction(k, tk, segmentK);
        hk1 = centreK1 - soil.GetSuction(k, tk1, segmentK1);
    };

    // Each water content is linear in the factor s; where the suction falls continuously with the
    // content (slope finite), the computed suctions fall with the content up to the rounding of
    // their interpolation, and a head differs from its exact value within a segment by at most
    // rounding (m): of a content against its exact linear value, carried through the steepest
    // segment of the curve; of the suctions' interpolation; of the heads and their difference.
    const double slope = soil.SuctionSlope(k);
    const bool monotone = shortcut && slope < std::numeric_limits<double>::infinity();
    // Computed only where needed: most calls end before.
    auto contentRoundingK = [&]
    {
        return 8.0 * kUnitRoundoff *
               (std::fabs(startK) +
                (std::fabs(q0) + std::fabs(i0) + std::fabs(qAbove)) * dtw / dzK);
    };
    auto contentRoundingK1 = [&]
    {
        return 8.0 * kUnitRoundoff *
               (std::fabs(startK1) +
                (std::fabs(qBelow) + std::fabs(interflowK1) + std::fabs(q0)) * dtw / dzK1);
    };
    auto headRounding = [&]
    {
        return 16.0 * kUnitRoundoff *
                   (std::fabs(centreK) + std::fabs(centreK1) +
                    2.0 * soil.suctions[k][kSoilTableSize]) +
               4.0 * slope * (contentRoundingK() + contentRoundingK1());
    };

    double hk = 0.0;
    double hk1 = 0.0;
    double tk = 0.0;
    double tk1 = 0.0;
    contents(1.0, tk, tk1);
    // Falling heads with the upper layer the wetter: its suction is the lower, so the lower head
    // can rise above the upper one by no more than the drop between the layers' centres plus
    // rounding, less than the reversal.
    if (monotone && headK > headK1 && tk >= tk1 &&
        centreK1 - centreK + headRounding() + kShortcutMargin < kHeadReversal)
    {
        if (probes != nullptr)
        {
            ++probes->answeredAtOnce;
        }
        return qK;
    }
    heads(1.0, hk, hk1);
    if (!Reversed(hk, hk1, headK, headK1))
    {
        return qK;
    }
    const double rounding = headRounding();
    const double contentK = contentRoundingK();
    const double contentK1 = contentRoundingK1();

    // Over the search's probes (2^-51 <= s < 1) each head lies between its values at 2^-51 and 1,
    // up to rounding. When even the least reversal these bounds allow exceeds the threshold by the
    // margin, every probe reverses, and the search, which then keeps going down, ends at 2^-51:
    // return that without walking it.
    if (monotone)
    {
        double lk = 0.0;
        double lk1 = 0.0;
        heads(kLastProbe, lk, lk1);
        const double least = headK > headK1 ? std::min(hk1, lk1) - std::max(hk, lk)
                                            : std::min(hk, lk) - std::max(hk1, lk1);
        if (least > kHeadReversal + kShortcutMargin + rounding)
        {
            interflowK = i0 * kLastProbe;
            return q0 * kLastProbe;
        }
    }

    // The walk. Inside one segment of each content the suctions are affine in the contents, so the
    // heads' difference is affine in the factor and can be computed from the segments' ends
    // without a lookup. A content predicted more than three times its rounding inside the segment
    // lies inside it as the lookup computes it (the bounds' own rounding is within the third), so
    // the lookup interpolates in that segment whatever segment it starts from; the predicted
    // difference then differs from the one the lookups give by at most twice rounding (each side
    // within rounding of the exact one). A probe whose prediction lies farther than that plus the
    // margin from every threshold has the outcome of its lookups; any other is looked up. A table
    // that does not fall is always looked up.
    const bool predicting = monotone && soil.suctionStarts[k].falling;
    const double sign = headK > headK1 ? 1.0 : -1.0;
    const double tolerance = 2.0 * rounding + kShortcutMargin;
    // The contents as affine functions of the factor: base + rate * s.
    const double baseK = startK - qAbove * dtw / dzK;
    const double rateK = (q0 - i0) * dtw / dzK;
    const double baseK1 = startK1 + (qBelow - interflowK1) * dtw / dzK1;
    const double rateK1 = -q0 * dtw / dzK1;
    SuctionSegment inK;
    SuctionSegment inK1;
    int modelK = -1;
    int modelK1 = -1;
    auto predict = [&](double s)
    {
        const double ck = baseK + rateK * s;
        const double ck1 = baseK1 + rateK1 * s;
        if (!(inK.valid && inK1.valid && ck > inK.lo && ck < inK.hi && ck1 > inK1.lo &&
              ck1 < inK1.hi))
        {
            return Probe::kUndecided;
        }
        const double suctionK = inK.dryEnd + (ck - inK.dry) * inK.slope;
        const double suctionK1 = inK1.dryEnd + (ck1 - inK1.dry) * inK1.slope;
        const double d = sign * ((centreK1 - centreK) - (suctionK1 - suctionK));
        if (d > kHeadReversal + tolerance)
        {
            return Probe::kReversed;
        }
        if (std::fabs(d) < kHeadReversal - tolerance)
        {
            return Probe::kInBand;
        }
        if (d < -kHeadReversal - tolerance)
        {
            return Probe::kBelow;
        }
        return Probe::kUndecided;
    };

    // The segments of the last lookups, the end of the search at 2^-51 to begin with.
    auto remodel = [&]
    {
        if (segmentK != modelK || segmentK1 != modelK1)
        {
            modelK = segmentK;
            modelK1 = segmentK1;
            inK = SegmentOf(soil, k, segmentK, 3.0 * contentK);
            inK1 = SegmentOf(soil, k, segmentK1, 3.0 * contentK1);
        }
    };
    if (predicting)
    {
        remodel();
    }

    double factor = 1.0;
    double step = 0.5;
    double direction = -1.0;
    bool mark = true;
    for (int round = 0; round < kLimiterRounds; ++round)
    {
        factor += direction * step;
        Probe probe = predicting ? predict(factor) : Probe::kUndecided;
        if (probe == Probe::kUndecided)
        {
            heads(factor, hk, hk1);
            probe = Reversed(hk, hk1, headK, headK1)       ? Probe::kReversed
                    : std::fabs(hk1 - hk) <= kHeadReversal ? Probe::kInBand
                                                           : Probe::kBelow;
            if (predicting)
            {
                remodel();
            }
            if (probes != nullptr)
            {
                ++probes->looked;
            }
        }
        else if (probes != nullptr)
        {
            ++probes->predicted;
        }
        if (probe == Probe::kReversed)
        {
            if (!mark)
            {
                direction = -direction;
                mark = true;
            }
        }
        else
        {
            if (probe == Probe::kInBand)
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
    return LimitLayerFlux(soil, column, k, interflowK, qAbove, qK, qBelow, dtw, true, nullptr);
}

double BalanceLayerFlux(const SoilRecord& soil, const Column& column, int k, double& interflowK,
                        double qAbove, double qK, double qBelow, double dtw, LimiterProbes& probes)
{
    return LimitLayerFlux(soil, column, k, interflowK, qAbove, qK, qBelow, dtw, true, &probes);
}

double BalanceLayerFluxBySearch(const SoilRecord& soil, const Column& column, int k,
                                double& interflowK, double qAbove, double qK, double qBelow,
                                double dtw)
{
    return LimitLayerFlux(soil, column, k, interflowK, qAbove, qK, qBelow, dtw, false, nullptr);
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
        // NaN must win so that the loop ends on it: once it is the change, no later layer's
        // change replaces it.
        if (!(delta <= change) && !std::isnan(change))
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
