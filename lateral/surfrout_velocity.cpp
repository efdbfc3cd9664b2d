// The surface routing's cell velocities and discharges (methods 1 to 5), the friction of the land
// use and the longest stable routing sub-step.
#include <algorithm>
#include <cmath>

#include "lateral/surfacekernels.h"
#include "lateral/surfrout.h"

using surfacekernel::kColumnStep;
using surfacekernel::kRowStep;

void surfaceroutingclass::CellVelocityAndFlux(int row, int col, int subStepIndex, int refreshStep,
                                              int kind)
{
    double* velocity = velocity_[row][col];
    double* flux = fluxes_[row][col];
    const double* shares = weights_[row][col];
    const int method = section_.method;
    const int main = static_cast<int>(velocity[0]);
    // Stable shares keep the velocities of the sub-step before, between the refresh steps, where
    // the cell had water to give them. Velocities and discharges follow the water the cell holds
    // by the friction law (v ~ d^(2/3), q ~ d^(5/3)): held fixed, or scaled in proportion to the
    // depth, a cell's discharge lags its depth over the refresh interval, and the cells drain and
    // fill in turn into a chequerboard; the stable length is that of the present depths.
    const double present = surfaceStorage_[row][col] / 1000.0;  // m
    const double was = flowDepth_[row][col];
    // A discharge kept at 0 (water below the flow threshold, or a dry cell) scales to 0 whatever
    // water arrives: the cell would hold back all that runs onto it, and the stable length would
    // not see it, until the next refresh. Once water arrives, or it reaches the threshold, the
    // friction law says at once what the cell lets go.
    const auto heldBack = [&]
    {
        if (!(present > was) && !(present >= surfacekernel::kMinFlowDepth))
        {
            return false;
        }
        for (int i = 1; i <= 8; ++i)
        {
            if (shares[i] > 0.0 && !(flux[i] > 0.0))
            {
                return true;
            }
        }
        return false;
    };
    // Discharges cut to what the cell can give in a sub-step are not the friction law's: scaled
    // by it they would keep the cut of that length over shorter sub-steps and hold the water back,
    // so such a cell computes them again for the length now taken.
    if (shares[0] == 8.0 && subStepIndex != 0 && subStepIndex != refreshStep && method != 5 &&
        (was > 0.0 || !(present > 0.0)) && !(boundedFor_[row][col] > 0.0) && !heldBack())
    {
        const double ratio = was > 0.0 ? present / was : 0.0;
        const double faster = ratio > 0.0 ? std::pow(ratio, surfacekernel::kManningExponent) : 0.0;
        for (int i = 1; i <= 8; ++i)
        {
            velocity[i] *= faster;
            flux[i] *= ratio * faster;
        }
        flowDepth_[row][col] = present;
        flux[0] = flux[main];
        return;
    }
    int layer = 0;
    const int position = LanduseOf(row, col, layer);
    if (position == 0)
    {
        RecordFault({kLanduseCode, row, col, CurveFault{}});
        std::fill(velocity + 1, velocity + 9, 0.0);
        std::fill(flux, flux + 9, 0.0);
        return;
    }
    const LanduseRecord& landuse = landuseTable[position];
    const int cultivation = landuse.GetCultivationType();
    double residue = 0.5;
    if (cultivation == 1 || cultivation == 2)
    {
        CurveFault fault;
        residue = landuse.GetResidueCoverage(
            static_cast<int>(currentDay), static_cast<int>(currentMonth),
            static_cast<int>(currentYear), layer, row, col, elevation_[row][col], fault);
        if (fault.code != 0)
        {
            RecordFault({fault.code, row, col, fault});
        }
    }
    flux[0] = 0.0;

    const bool surface = method >= 3;
    const double s = cellsize;
    const double depth = head_[row][col];  // m
    const double level = elevation_[row][col] + (surface ? depth : 0.0);
    const auto levelOf = [&](int r, int c)
    { return elevation_[r][c] + (surface && ZoneAboveZero(r, c) ? head_[r][c] : 0.0); };
    // Of every direction's level limit only the positive part bounds the cell's total: each
    // direction's own share is in it, so that a small side share does not throttle the cell.
    double levelLimit = 0.0;
    bool bounded = false;
    double perDepth = 0.0;
    for (int i = 1; i <= 8; ++i)
    {
        surfacekernel::DirectionFlow flow;
        const double share = shares[i];
        if (share > 0.0 && depth > 0.0)
        {
            const int nr = row + kRowStep[i];
            const int nc = col + kColumnStep[i];
            const double distance =
                surfacekernel::Diagonal(i) ? surfacekernel::kFlowDiagonal * s : s;
            const double neighbourLevel = levelOf(nr, nc);
            const double drop = level - neighbourLevel;
            double gradient = drop / distance;
            if (kind == kInteriorCell && elevation_[row][col] <= neighbourLevel)
            {
                const int o = surfacekernel::Opposite(i);
                gradient = (levelOf(row + kRowStep[o], col + kColumnStep[o]) - neighbourLevel) /
                           (2.0 * distance);
            }
            const double t = gradient > 0.0 ? std::sqrt(gradient) : 0.0;
            const double levelBound = 2.0 * s * s * share * drop / passLength_;
            const double storageBound = s * s * share * depth / passLength_;
            levelLimit += std::max(levelBound, 0.0);
            if (method == 5)
            {
                flow = surfacekernel::FixedStricklerFlow(depth, t, distance, section_.minSubStep);
            }
            else
            {
                surfacekernel::DirectionInput in;
                in.depth = depth;
                in.width = distance;
                in.maxDischarge = std::min(levelBound, storageBound);
                in.sqrtSlope = t;
                in.startVelocity = velocity[i];
                in.strickler = landuse.GetKST();
                in.criticalShear = criticalShear_[row][col];
                in.concentration = section_.concentrationFactor;
                in.maxError = section_.maxErrorVelocity;
                in.maxSteps = section_.maxStepsVelocity;
                flow = surfacekernel::ManningStricklerFlow(
                    in, [&](double v, double d)
                    { return FrictionFactor(row, col, position, cultivation, v, d, residue, t); });
                bounded = bounded || (flow.discharge > 0.0 &&
                                      flow.discharge >= in.maxDischarge * (1.0 - 1e-9));
            }
            // The flow's mean depth over the direction's width is the water its velocity belongs
            // to, whatever bound or rill set it.
            if (share > surfacekernel::kMinShare && flow.velocity > 1e-5 && flow.discharge > 0.0)
            {
                const double mean = flow.discharge / (distance * flow.velocity);
                perDepth = std::max(
                    perDepth, flow.velocity / std::pow(mean, surfacekernel::kManningExponent));
            }
        }
        velocity[i] = flow.velocity;
        flux[i] = flow.discharge;
        flux[0] += flow.discharge;
        // The report does nothing while no floating-point signal is flagged: skip its call.
        if (GetFloatingPointFlag() != 0)
        {
            ReportFPE(row, col, 99, i, share, flow.velocity, flow.discharge, 0.0, 0.0);
        }
    }
    if (method != 5 && flux[0] > 0.0)
    {
        const double ratio = std::min(levelLimit, s * s * depth / passLength_) / flux[0];
        if (ratio < 1.0)
        {
            bounded = true;
            flux[0] = 0.0;
            for (int i = 1; i <= 8; ++i)
            {
                if (flux[i] > 0.0)
                {
                    flux[i] *= ratio;
                }
                flux[0] += flux[i];
            }
        }
    }
    // In the first sub-step of a soil sub-step the depth includes the runoff still to enter, so
    // that the velocities and the call's length are those of its deepest water; the discharges
    // are those of the water on the surface now, by the friction law, and the Courant length
    // that of this water with the runoff entering in the sub-step.
    flowDepth_[row][col] = present;
    boundedFor_[row][col] = bounded ? passLength_ : 0.0;
    velocityPerDepth_[row][col] = perDepth;
    if (present < depth)
    {
        const double ratio = present > 0.0 ? present / depth : 0.0;
        const double scale =
            ratio > 0.0 ? ratio * std::pow(ratio, surfacekernel::kManningExponent) : 0.0;
        for (int i = 1; i <= 8; ++i)
        {
            flux[i] *= scale;
        }
    }
    flux[0] = flux[main];
}

double surfaceroutingclass::FrictionFactor(int row, int col, int landuseCode, int cultivationType,
                                           double velocity, double depth, double residueCoverage,
                                           double sqrtSlope)
{
    const LanduseRecord& landuse = landuseTable[landuseCode];
    surfacekernel::FrictionParameters p;
    p.cultivation = cultivationType;
    p.strickler = landuse.GetKST();
    if (cultivationType == 1)
    {
        landuse.GetRoughCoeff1(p.rough1[0], p.rough1[1], p.rough1[2]);
        landuse.GetRoughCoeff2(p.rough2[0], p.rough2[1], p.rough2[2]);
    }
    else if (cultivationType == 2)
    {
        int layer = 0;
        LanduseOf(row, col, layer);
        CurveFault fault;
        p.stemDiameter = landuse.GetStemDiameter(
            static_cast<int>(currentDay), static_cast<int>(currentMonth),
            static_cast<int>(currentYear), layer, row, col, elevation_[row][col], fault);
        if (fault.code != 0)
        {
            RecordFault({fault.code, row, col, fault});
        }
        p.cropDistX = landuse.GetCropDistX();
        p.cropDistY = landuse.GetCropDistY();
        p.dragHigh = landuse.GetCWR();
        p.minCropFlowDepth = section_.minCropFlowDepth;
        p.maxErrorANL = section_.maxErrorANL;
        p.maxStepsANL = section_.maxStepsANL;
    }
    return surfacekernel::FrictionFactor(p, velocity, depth, residueCoverage, sqrtSlope);
}

double surfaceroutingclass::MaxStableSubStep()
{
    const bool implicit = section_.method == 6;
    const double s = cellsize;
    // The explicit pass moves a change of depth at the kinematic wave's celerity, 5/3 of the
    // Manning-Strickler flow velocity: a sub-step that lets it run further than a cell overshoots
    // from cell to cell and grows into a chequerboard of full and empty cells.
    const double celerity = implicit ? 1.0 : 5.0 / 3.0;  // per unit of flow velocity
    double longest = 1e36;
#pragma omp parallel for schedule(runtime) reduction(min : longest)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!ActiveCell(r, c))
            {
                continue;
            }
            const double* velocity = velocity_[r][c];
            const double* shares = weights_[r][c];
            for (int d = 1; d <= 8; ++d)
            {
                const double v = velocity[d];
                if (implicit ? v != 0.0 : shares[d] > 1e-4 && v > 1e-5)
                {
                    longest = std::min(longest, std::fabs(s / (celerity * v)));
                }
            }
        }
    }
    return longest;
}

double surfaceroutingclass::CourantLength() const
{
    // The runoff of the soil sub-step enters in proportion to the time routed: judged by the water
    // on the cells alone, a dry cell would allow any length, and a sub-step as long as the soil
    // sub-step would keep all its runoff until its end. The length L asked for is the one whose
    // end depth p + e L (p the water held, e the rate of entry) the wave crosses a cell in:
    // L (p + e L)^(2/3) = K with K = s / (5/3 velocity per depth^(2/3)).
    const double s = cellsize;
    const double perSecond = passRemaining_ > 0.0 ? 1.0 / (1000.0 * passRemaining_) : 0.0;
    double longest = 1e36;
#pragma omp parallel for schedule(runtime) reduction(min : longest)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!ActiveCell(r, c) || !(velocityPerDepth_[r][c] > 0.0))
            {
                continue;
            }
            const double present = std::max(surfaceStorage_[r][c], 0.0) / 1000.0;  // m
            const double rate =
                pendingRunoff_ != nullptr ? std::max(pendingRunoff_[r][c], 0.0) * perSecond : 0.0;
            const double k = s / (5.0 / 3.0 * velocityPerDepth_[r][c]);
            if (!(rate > 0.0))
            {
                if (present >= surfacekernel::kMinFlowDepth)
                {
                    longest =
                        std::min(longest, k / std::pow(present, surfacekernel::kManningExponent));
                }
                continue;
            }
            if (!(present + rate * passRemaining_ >= surfacekernel::kMinFlowDepth))
            {
                continue;
            }
            // h(L) = L^1.5 (p + e L) - K^1.5 is convex and rising: Newton's steps from a length
            // above the root, the shorter of the two each term alone allows, stay above it and
            // close in on it.
            const double target = k * std::sqrt(k);
            double length = std::pow(target / rate, 0.4);
            if (present > 0.0)
            {
                length = std::min(length, k / std::cbrt(present * present));
            }
            for (int i = 0; i < 4; ++i)
            {
                const double root = std::sqrt(length);
                const double h = length * root * (present + rate * length) - target;
                const double slope = root * (1.5 * present + 2.5 * rate * length);
                if (!(h > 0.0) || !(slope > 0.0))
                {
                    break;
                }
                length -= h / slope;
            }
            longest = std::min(longest, length);
        }
    }
    return longest;
}
