// The surface routing's time step: one call per soil sub-step moves the surface water in routing
// sub-steps and puts what reached the rivers into the travel-time zones.
#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "framework/cellorder.h"
#include "framework/diagstream.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "lateral/surfrout.h"

void surfaceroutingclass::Run(long /*hour*/, long /*day*/, long /*month*/, long /*year*/)
{
    if (controlFlag == 0)
    {
        return;
    }
    StartPass();
    ExchangeRoutingHalos();
    const double soilSubStep = timeStep / std::max(subSteps, 1) * 60.0;  // s
    const bool implicit = section_.method == 6;
    // The first sub-step is solved (method 6) or its discharges computed (methods 1 to 5) for the
    // shortest length, the only one known before the stable length is agreed.
    double length = std::min(section_.minSubStep, soilSubStep);
    double elapsed = 0.0;
    int index = 0;
    int refresh = 0;
    int count = 0;
    int unsettled = 0;
    uncutSubSteps_ = 0;
    double routed = 0.0;
    double sinceRefresh = 0.0;  // s routed since every cell last recomputed its velocities
    // Sub-steps fill the soil sub-step exactly: the last one ends with it, whatever the pair of
    // shortest and longest sub-steps.
    while (elapsed < soilSubStep)
    {
        const double remaining = soilSubStep - elapsed;
        double step = std::min(length, remaining);
        if (implicit)
        {
            SumStartStorage();
            unsettled += SolveImplicit(step) ? 0 : 1;
            if (index == 0)
            {
                length = AgreedSubStep(AgreedStableLength(), soilSubStep, section_.minSubStep,
                                       section_.maxSubStep);
                length = EvenSubStep(remaining - step, length);
            }
        }
        else
        {
            step = ExplicitSubStep(index, refresh, step, remaining, soilSubStep, length, count);
        }
        if (index == refresh)
        {
            refresh = NextRefresh(index, count, soilSubStep, section_.maxSubStep);
            sinceRefresh = 0.0;
        }
        sinceRefresh += step;
        const bool last = step >= remaining * (1.0 - 1e-12);
        if (implicit)
        {
            SumEndStorage(step);
            ImplicitTracers(step);
        }
        ++index;
        if (implicit)
        {
            ImplicitFinishPass(step);
        }
        else
        {
            // The pending runoff enters in proportion to the time routed, the rest with the
            // last sub-step.
            LimitOutflow(step);
            FinishPass(step, last ? 1.0 : step / remaining);
        }
        ExchangeRoutingHalos();
        elapsed = last ? soilSubStep : elapsed + step;
        routed += step;
        // Sub-steps that grew back as the wave slowed keep the longest sub-step an upper bound
        // of the time between refreshes.
        if (!implicit && sinceRefresh + std::min(length, soilSubStep - elapsed) >
                             section_.maxSubStep * (1.0 + 1e-9))
        {
            refresh = std::min(refresh, index);
        }
    }
    FillZones();
    subStepsOfCall_ = index;
    routedOfCall_ = routed;
    if (unsettled > 0 && rank == 0)
    {
        *diagnostics << "WARNING: " << moduleName
                     << ": the water levels of method 6 still changed by more than 0.0001 m after "
                     << kImplicitIterations << " iterations in " << unsettled << " of " << index
                     << " routing sub-steps of the soil sub-step ending " << currentDay << "."
                     << currentMonth << "." << currentYear << " " << currentHour << " h"
                     << DiagStream::kEndEntry;
    }
    if (uncutSubSteps_ > 0 && rank == 0)
    {
        *diagnostics << "WARNING: " << moduleName << ": in " << uncutSubSteps_ << " of " << index
                     << " routing sub-steps of the soil sub-step ending " << currentDay << "."
                     << currentMonth << "." << currentYear << " " << currentHour
                     << " h a cell still sent more than it held after the cuts of its outflow: "
                        "the water it lacked was made"
                     << DiagStream::kEndEntry;
    }
}

double surfaceroutingclass::AgreedSubStep(double stable, double soilSubStep, double minSubStep,
                                          double maxSubStep)
{
    // Whole sub-steps that are each no longer than the stable one fill the soil sub-step.
    const double length = soilSubStep / (std::floor(soilSubStep / stable) + 1.0);
    if (minSubStep > length)
    {
        return minSubStep;
    }
    return length > maxSubStep ? maxSubStep : length;
}

double surfaceroutingclass::EvenSubStep(double remaining, double longest)
{
    if (!(remaining > 0.0) || !(longest > 0.0))
    {
        return longest;
    }
    // A quotient that is whole but for rounding takes no extra sub-step.
    return remaining / std::max(std::ceil(remaining / longest * (1.0 - 1e-12)), 1.0);
}

double surfaceroutingclass::AgreedStableLength()
{
    double stable = MaxStableSubStep();
    MPI_Allreduce(MPI_IN_PLACE, &stable, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    return stable;
}

double surfaceroutingclass::ExplicitSubStep(int index, int refresh, double step, double remaining,
                                            double soilSubStep, double& length, int& count)
{
    passRemaining_ = remaining;
    ExplicitPass(index, refresh, step);
    // The call's length follows the velocities of the first pass, those of the deepest water of
    // the soil sub-step; the Courant length, which shortens the sub-steps and judges them, is
    // that of the water on the cells with the runoff entering in the sub-step.
    double stable = passStable_;
    if (index == 0)
    {
        callLength_ = AgreedSubStep(AgreedStableLength(), soilSubStep, section_.minSubStep,
                                    section_.maxSubStep);
        length = EvenSubStep(remaining, callLength_);
    }
    // A wave that runs further than a cell within the sub-step overshoots from cell to cell and
    // grows into a chequerboard of full and empty cells, whatever the sub-step limits allow: the
    // sub-step shortens to the Courant length of the present depths, below the shortest one if it
    // must. Every instance takes the same decision from the agreed length.
    for (int attempt = 0; attempt < kCourantAttempts; ++attempt)
    {
        const double courant = std::max(stable, kShortestCourantStep);
        if (length > courant)
        {
            length = EvenSubStep(remaining, courant);
        }
        if (std::min(length, remaining) == step)
        {
            break;
        }
        // The discharges were bounded for another length: computed again, every cell's
        // velocities from its present depth, the bound and the length are one.
        step = std::min(length, remaining);
        ExplicitPass(index, index, step);
        stable = passStable_;
        if (!(step > std::max(stable, kShortestCourantStep)))
        {
            break;
        }
    }
    // What the shortenings did not reach is counted for the WARNING of the run: such a sub-step
    // may overshoot. All instances count alike; a length even but for rounding is not counted.
    if (step > stable * (1.0 + 1e-9))
    {
        ++longSubSteps_;
        longestCourantRatio_ = std::max(longestCourantRatio_, step / stable);
    }
    count = SubStepCount(soilSubStep, length);
    // The next sub-step is planned from the Courant length of these depths, up to the length
    // agreed for the call: it grows back as the wave slows, and shortens before the next pass
    // asks for it, so that a second pass is rare.
    length = EvenSubStep(remaining - step,
                         std::min(callLength_, std::max(stable, kShortestCourantStep)));
    return step;
}

void surfaceroutingclass::ReportLongSubSteps()
{
    if (longSubSteps_ == 0 || rank != 0)
    {
        return;
    }
    *diagnostics << "WARNING: " << moduleName << ": " << longSubSteps_
                 << " routing sub-steps of the run were longer than the Courant length of their "
                    "depths, by up to "
                 << longestCourantRatio_ << " times, as " << kCourantAttempts
                 << " shortenings or the shortest length of " << kShortestCourantStep
                 << " s did not reach it: their flows may overshoot from cell to cell"
                 << DiagStream::kEndEntry;
}

int surfaceroutingclass::SubStepCount(double soilSubStep, double length)
{
    return static_cast<int>(std::floor(soilSubStep / length)) + 1;
}

int surfaceroutingclass::NextRefresh(int index, int count, double soilSubStep, double maxSubStep)
{
    // As many refreshes in a soil sub-step as longest sub-steps fit into it.
    return static_cast<int>(index + count / (soilSubStep / maxSubStep));
}

void surfaceroutingclass::StartPass()
{
    const bool implicit = section_.method == 6;
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            const double water = directflow_[r][c];  // mm
            // The explicit methods let the runoff that is new in this soil sub-step enter as it
            // forms, spread over the routing sub-steps: put on at once, it would make the water
            // the cells hold at the end, and so the outflow, depend on how many routing sub-steps
            // the soil sub-step is cut into. What the routing left on the surface, as far as the
            // soil model hands it back, is on the surface from the start. The depth stays the one
            // the cell holds with all its runoff: the first velocities, and so the sub-step length
            // agreed for the call, are those of the deepest water of the soil sub-step.
            double start = water;
            if (!implicit)
            {
                start = std::min(std::max(surfaceStorage_[r][c], 0.0), water);
                pendingRunoff_[r][c] = water - start;
            }
            head_[r][c] = water / 1000.0;
            if (implicit)
            {
                head_[r][c] += elevation_[r][c];
                headOld_[r][c] = head_[r][c];
            }
            surfaceStorage_[r][c] = start;
            for (int k = 1; k <= tracerCount; ++k)
            {
                // The soil model hands an evaporating tracer's concentration, and a mass
                // tracer's load (concentration x mm) of the sub-step's direct runoff.
                double concentration = concQD_[k][r][c];
                if (tracers[k].evaporating == 0)
                {
                    concentration = water > 0.0 ? concentration / water : 0.0;
                }
                if (!storageConcShared_ && tracers[k].radioactive == 1)
                {
                    concentration *= subStepDecay_[k];
                }
                tracerRecords[k].storage[r][c] = concentration;
                if (!implicit)
                {
                    pendingConc_[k][r][c] = concentration;
                }
                storageConc_[k][r][c] = 0.0;
                concQD_[k][r][c] = 0.0;
            }
            directflow_[r][c] = 0.0;
        });
}

int surfaceroutingclass::ZoneOf(int row, int col) const
{
    return flowTimes_ != nullptr ? static_cast<int>(flowTimes_[row][col]) : 1;
}

double surfaceroutingclass::CellWeight(int row, int col) const
{
    return relativeCellArea != nullptr ? relativeCellArea[row][col] : 1.0;
}

void surfaceroutingclass::FillZones()
{
    // Every soil sub-step adds its cells' weights to the zones; its water counts N times, so that
    // a zone's depth is the water of the whole step.
    const double steps = std::max(subSteps, 1);
    zoneFills_.clear();  // keeps its capacity: no allocation after the first sub-step
    ForEachActiveCell(
        [&](int r, int c)
        {
            const bool river = RiverCell(r, c);
            const double direct = directflow_[r][c];
            for (int k = 1; k <= tracerCount; ++k)
            {
                // Both grids hold the concentration of the water left on the surface until the
                // next call; a dry cell's is 0.
                double& concentration = tracerRecords[k].storage[r][c];
                concentration = surfaceStorage_[r][c] > 0.0 ? concentration : 0.0;
                storageConc_[k][r][c] = concentration;
                if (river)
                {
                    concQD_[k][r][c] = direct > 0.0 ? concQD_[k][r][c] / direct : 0.0;
                }
            }
            const int z = SubbasinOf(r, c);
            if (z < 1)
            {
                return;
            }
            const double t = ZoneOf(r, c);
            const double w = CellWeight(r, c);
            const double inter = interflow_[r][c];
            const double cell = cellorder::CellKey(r, c, ncols);
            // A cell off the river adds no direct water (+0 leaves a zone's content as it is).
            zoneFills_.push_back({cell, 0.0, static_cast<double>(z), t,
                                  river ? steps * direct * w : 0.0, 1.0, w, steps * inter * w, 1.0,
                                  w});
            // Tracer rows hold loads over the water that carries them, as the soil model's: the
            // routing's direct runoff is a concentration here, the soil model's interflow is one
            // for an evaporating tracer and a load for a mass tracer.
            for (int k = 1; k <= tracerCount; ++k)
            {
                const bool evaporating = tracers[k].evaporating != 0;
                zoneFills_.push_back(
                    {cell, static_cast<double>(k), static_cast<double>(z), t,
                     river ? w * direct * concQD_[k][r][c] : 0.0, direct, w * direct,
                     w * (evaporating ? inter : 1.0) * concQI_[k][r][c], inter, w * inter});
            }
        });
    AddFillsInCellOrder(zoneFills_, zoneFZT_QD_, zoneFZT_QI_);
}
