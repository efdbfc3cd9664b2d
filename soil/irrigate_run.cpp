// The irrigation step: amounts by rule, the surface water shared among the subbasins, and the
// water input with its tracers.
#include <mpi.h>

#include <algorithm>
#include <string>

#include "framework/errorcodes.h"
#include "framework/riverlink.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "soil/irrigate.h"
#include "tables/irrigationrule.h"

namespace irrigationkernel
{

namespace
{

constexpr double kMinutesPerDay = 1440.0;
// One mm over 1 km2 is 1000 m3 and a minute has 60 s, so mm km2 per minute is divided by 60 / 1000
// = 0.06 to get m3/s, and a discharge is multiplied by it to get back to mm km2 per minute.
constexpr double kMmKm2PerMinuteToM3s = 0.06;  // mm km2 / (min * m3/s)
constexpr double kSmallestRiverDemand = 1e-8;  // mm

}  // namespace

// Returns mm per step. previous is the cell's amount as the last step left it, after the pumping
// limit and the river's share were applied, so methods 3 and 4 carry their state in the amount
// itself and 0 means that no irrigation is under way.
double RuleAmount(const IrrigationRule& rule, double previous, const CellSoil& soil,
                  double stepMinutes, int month, int day)
{
    // Table amounts and the fill are both per day. With 60 minute steps the share is 1/24, so a
    // root zone 0.5 m deep that lacks 0.10 m3/m3 gets 0.10 * 0.5 * 1000 / 24 = 2.08 mm per step.
    const double dayShare = stepMinutes / kMinutesPerDay;
    // The root zone filled up to the upper threshold, spread over a day.
    const double fill = std::max(
        0.0, (soil.highThreshold - soil.rootMoisture) * soil.rootDepth * 1000.0 * dayShare);
    // Once the start condition no longer holds, a sub-daily irrigation goes on until the upper
    // threshold is reached; a daily one has delivered its water.
    const double goOn =
        stepMinutes < kMinutesPerDay && soil.rootMoisture < soil.highThreshold ? previous : 0.0;
    switch (rule.method)
    {
        case 1:
        case 2:
            // The table counts from 1, and the first entry with this month and day wins; a second
            // entry for the same day is not reached.
            for (int k = 1; k <= rule.tabcnt; ++k)
            {
                if (rule.month[k] == month && rule.day[k] == day)
                {
                    return rule.amount[k] * dayShare;
                }
            }
            return 0.0;
        case 3:
            if (soil.rootMoisture < soil.lowThreshold)
            {
                // The fill is computed once, when irrigation starts, and then held. Computing it
                // anew in each step would shrink the amount as the root zone gets wetter.
                return previous == 0.0 ? fill : previous;
            }
            return goOn;
        case 4:
            if (rule.minEtrEtpRatio > soil.etrToEtp)
            {
                return previous == 0.0 ? fill : previous;
            }
            return goOn;
        default:
            return previous;
    }
}

// Returns the subbasins 1..n with upstream ones first, equal distances staying in number order:
// targets 1->3, 2->3, 3->0 give hops 1, 1, 0 and the order 1, 2, 3. A target of 0 ends a walk. On
// a bad target or a loop, fault names the subbasin whose walk failed and the order is empty, so
// the caller must test fault first.
std::vector<int> ServingOrder(int n, const int* target, int& fault)
{
    fault = 0;
    // Hops from each subbasin to its outlet; a walk longer than n hops runs in a loop.
    std::vector<int> hops(static_cast<std::size_t>(n) + 1, 0);
    for (int s = 1; s <= n; ++s)
    {
        int count = 0;
        for (int w = target[s]; w != 0; w = target[w])
        {
            // The range is tested before the loop header reads target[w] for the next hop, which
            // would otherwise index outside the array. A walk without a loop visits at most n - 1
            // further subbasins, so a count above n proves a loop.
            if (w < 0 || w > n || ++count > n)
            {
                fault = s;
                return {};
            }
        }
        hops[s] = count;
    }
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(n));
    for (int s = 1; s <= n; ++s)
    {
        order.push_back(s);
    }
    // Farther from the outlet first: everything upstream of a subbasin is farther than it.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return hops[a] > hops[b]; });
    return order;
}

namespace
{

// Takes discharge (m3/s) out of a subbasin's river link, never below 0.
void Withdraw(RiverLinkRecord& link, double discharge, double stepMinutes)
{
    if (link.description_index == 0)
    {
        return;
    }
    link.flowm3s -= discharge;
    const double depth =
        link.channel_area > 0.0
            ? stepMinutes * (link.flowm3s / link.channel_area) * kMmKm2PerMinuteToM3s
            : 0.0;
    link.flow_mm[0] = depth;
    if (depth < 0.0)
    {
        link.flow_mm[0] = 0.0;
        link.flowm3s = 0.0;
    }
}

// Reservoir water is used before river water, up to the demand. The result stays the same once
// fromReservoirs has been replaced by the water used, since that is already limited by the demand.
double FromReservoir(const SurfaceWater& w, int s)
{
    return w.fromReservoirs[s] > 0.0 ? std::min(w.demand[s], w.fromReservoirs[s]) : 0.0;
}

}  // namespace

// Works in two passes: the first takes the river water in serving order and lowers what remains
// downstream, the second turns the remaining amounts into delivered fractions. The order must come
// from a fault-free ServingOrder, because the walk downstream has no loop check of its own.
// share[0] is an area, while share[1..] are fractions of it.
void ServeSurfaceWater(const SurfaceWater& w, const std::vector<int>& order, double* factor)
{
    const double basinArea = w.share[0];  // km2
    for (const int u : order)
    {
        const double taken =
            std::max(0.0, std::min(w.available[u], w.demand[u] - FromReservoir(w, u)));
        if (!(taken > 0.0))
        {
            continue;
        }
        // For example, 3 mm over a fifth of 100 km2 in a 60 minute step is 60 / (60 * 0.06) = 16.7
        // m3/s.
        const double discharge =
            basinArea * w.share[u] * taken / (w.stepMinutes * kMmKm2PerMinuteToM3s);
        if (w.links != nullptr)
        {
            Withdraw(w.links[u], discharge, w.stepMinutes);
        }
        // The water is missing in each subbasin down to the outlet. Depths scale with the areas: 3
        // mm taken from a share of 0.2 lowers a subbasin with a share of 0.4 by 1.5 mm.
        // available[u] itself stays as it is, because the second pass compares it with the demand
        // of u.
        for (int d = w.target[u]; d > 0; d = w.target[d])
        {
            // What the rivers below can still give, in mm over their own subbasin.
            const double lowered = w.share[d] > 0.0 ? w.share[u] * taken / w.share[d] : 0.0;
            w.available[d] = std::max(0.0, w.available[d] - lowered);
            if (w.links != nullptr)
            {
                Withdraw(w.links[d], discharge, w.stepMinutes);
            }
        }
    }
    for (int s = 1; s <= w.subbasins; ++s)
    {
        const double reservoir = FromReservoir(w, s);
        // With a demand of 10 mm, 4 mm from reservoirs and 3 mm available in the river, the river
        // part is 6 mm, half of it is served, and the factor is (4 + 0.5 * 6) / 10 = 0.7. A river
        // part at or below the smallest demand counts as fully served, which avoids dividing by
        // almost nothing.
        const double river = w.demand[s] - reservoir;
        // Served order upstream first: what is left here is what this subbasin saw.
        const double served = w.demand[s] > 0.0 && river > kSmallestRiverDemand
                                  ? std::min(1.0, w.available[s] / river)
                                  : 1.0;
        // Reservoir water and the served share of the river part, over the demand: the mean of
        // the scaled cell amounts is the water delivered.
        factor[s] = w.demand[s] > 0.0 ? (reservoir + served * river) / w.demand[s] : 1.0;
        // Both arrays change their meaning here: available goes in as mm and comes out as the
        // served fraction of the river part, and fromReservoirs goes in as the water on offer and
        // comes out as the water used.
        w.available[s] = served;
        w.fromReservoirs[s] = reservoir;
    }
}

}  // namespace irrigationkernel

using irrigationkernel::kFromGroundwater;
using irrigationkernel::kFromSurfaceWater;

bool irrigationclass::OwnCell(int row, int column) const
{
    return zoneGrid[row][column] > nodata && regions_[row][column] == rank;
}

// Returns 0 for a cell without a subbasin; callers take only values from 1 on as subbasins.
int irrigationclass::SubbasinOf(int row, int column) const
{
    const double code = subbasins_[row][column];
    // The negated comparison also rejects NaN, so the cast below yields an index from 0 to
    // maxZoneCode.
    if (zoneIndex == nullptr || !(code >= 0.0) || code > maxZoneCode)
    {
        return 0;
    }
    return zoneIndex[static_cast<int>(code)];
}

// The code grid holds positions in the rule table, counted from 1. Null means no irrigation: the
// position is outside the table or NaN, or the rule's method is not positive.
const IrrigationRule* irrigationclass::RuleOf(int row, int column) const
{
    const double position = codes_[row][column];
    if (!(position >= 1.0 && position <= ruleCount_))
    {
        return nullptr;
    }
    const IrrigationRule& rule = rules_[static_cast<int>(position)];
    return rule.method > 0 ? &rule : nullptr;
}

double irrigationclass::CellWeight(int row, int column) const
{
    return relativeCellArea != nullptr && relativeCellArea[row][column] > nodata
               ? relativeCellArea[row][column]
               : 1.0;
}

// The four steps in the middle depend on their order: the amounts set the demand, the demand
// decides each subbasin's delivered fraction, the fraction scales the amounts, and only the scaled
// amounts may enter the water input. The statistics are opened before and completed after, since
// the last step feeds them.
void irrigationclass::Run(long hour, long day, long month, long year)
{
    if (!Active())
    {
        return;
    }
    teilmodellklasse::Run(hour, day, month, year);
    groundwaterStatistic_.statistic->NewInterval();
    surfaceStatistic_.statistic->NewInterval();
    for (int t = 1; t <= tracerCount; ++t)
    {
        tracerRecords[t].zoneStatistic->NewInterval();
    }

    SetAmounts(static_cast<int>(month), static_cast<int>(day));
    ShareSurfaceWater();
    ScaleSurfaceAmounts();
    AddToWaterInput();

    const int reduce = Alone() ? 0 : 1;
    groundwaterStatistic_.statistic->CompleteInterval(year, month, day, hour, reduce);
    surfaceStatistic_.statistic->CompleteInterval(year, month, day, hour, reduce);
    for (int t = 1; t <= tracerCount; ++t)
    {
        tracerRecords[t].zoneStatistic->CompleteInterval(year, month, day, hour, reduce);
        WriteResultGrids(tracerRecords[t].storageIndex, true, false);
    }
}

void irrigationclass::SetAmounts(int month, int day)
{
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = std::max(columnRange[r].first, 1);
        const int last = std::min(columnRange[r].last, ncols);
        for (int c = first; c <= last; ++c)
        {
            // This test comes before the one for the region, so each instance marks the cells
            // outside the catchment in its rows, whereas catchment cells of other instances keep
            // their old value.
            if (zoneGrid[r][c] <= nodata)
            {
                amounts_[r][c] = nodata;
                continue;
            }
            if (regions_[r][c] != rank)
            {
                continue;
            }
            const IrrigationRule* rule = RuleOf(r, c);
            // A reference, because the value still stored from the last step is what RuleAmount
            // receives as previous. Clearing the grid between steps would restart running
            // irrigations.
            double& amount = amounts_[r][c];  // mm per step
            if (rule == nullptr)
            {
                amount = 0.0;
                continue;
            }
            const irrigationkernel::CellSoil soil{rootMoisture_[r][c], lowThreshold_[r][c],
                                                  highThreshold_[r][c], etrToEtp_[r][c],
                                                  rootDepth_[r][c]};
            amount = irrigationkernel::RuleAmount(*rule, amount, soil, timeStep, month, day);
            if (rule->origin == kFromGroundwater)
            {
                // The limited amount is what the next step sees as previous. A negative pumping
                // limit counts as 0.
                amount = std::min(amount, std::max(maxPumping_[r][c], 0.0));
            }
        }
    }
}

// Sums the surface water demand per subbasin over the cells of this instance and combines the sums
// into demand_. It runs again after the scaling, so it starts from cleared sums and records.
void irrigationclass::SumDemand()
{
    demandSums_.Clear();
    for (ZoneRecord& record : demand_)
    {
        record.count = 0.0;
        record.sum = 0.0;
        record.weight = 0.0;
    }
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = std::max(columnRange[r].first, 1);
        const int last = std::min(columnRange[r].last, ncols);
        for (int c = first; c <= last; ++c)
        {
            const int s = OwnCell(r, c) ? SubbasinOf(r, c) : 0;
            if (s < 1)
            {
                continue;
            }
            const IrrigationRule* rule = RuleOf(r, c);
            const double a = CellWeight(r, c);
            if (rule == nullptr || rule->origin == kFromGroundwater)
            {
                // Cells that take no surface water still count with their area and a demand of 0,
                // so the mean refers to the subbasin and not to its irrigated part: 4 mm on one of
                // two equal cells is a demand of 2 mm. Cells whose rule has some other origin are
                // left out altogether.
                demandSums_.Add(r, c, s, 1.0, 0.0, a);
            }
            else if (rule->origin == kFromSurfaceWater)
            {
                demandSums_.Add(r, c, s, 1.0, amounts_[r][c] * a, a);
            }
        }
    }
    demandSums_.Combine(demand_.data(), !Alone());
}

void irrigationclass::ShareSurfaceWater()
{
    SumDemand();
    const int n = zoneCount;
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    // One row of zoneCount + 1 values for the delivered fractions, followed by one row per tracer
    // for the concentrations; tracer t of subbasin s is at t * stride + s. The size is set on each
    // instance before the broadcast needs it.
    broadcast_.resize(stride * (static_cast<std::size_t>(tracerCount) + 1));
    // Runs on one instance only, with the demand already combined. It changes the routing's own
    // arrays and river links in place.
    const auto share = [&]
    {
        std::vector<double> shares(stride, 0.0);
        for (int s = 0; s <= n; ++s)
        {
            shares[s] = demand_[s].share;
            meanDemand_[s] =
                s > 0 && demand_[s].weight > 0.0 ? demand_[s].sum / demand_[s].weight : 0.0;
        }
        int fault = 0;
        const std::vector<int> order = irrigationkernel::ServingOrder(n, routingTargets_[1], fault);
        if (fault != 0)
        {
            Fail(kRoutingSubbasin,
                 std::string("irrigation in ") + moduleName +
                     " cannot share the river water: the routing targets downstream of "
                     "subbasin " +
                     std::to_string(fault) + " leave the subbasins 1.." + std::to_string(n) +
                     " or run in a loop");
        }
        // The routing gives and takes reservoir water in mm over the catchment of the
        // subbasin's outlet (area share abfrel[0] over the area factor abfrel[1]); the demand is
        // mm over the subbasin.
        for (int s = 1; s <= n; ++s)
        {
            const double own = demand_[s].share;
            // Converts depths between the two areas: a catchment share of 0.4 around a subbasin
            // share of 0.1 gives 4, so 2 mm over the catchment are 8 mm over the subbasin. Where a
            // share is missing, the depth is taken over unchanged.
            catchmentRatio_[s] =
                abfrel_[1][s] > 0.0 && own > 0.0 ? abfrel_[0][s] / abfrel_[1][s] / own : 1.0;
            reservoirWater_[s] = maxIrrigFromReservoirs_[0][s] * catchmentRatio_[s];
        }
        irrigationkernel::SurfaceWater w;
        w.subbasins = n;
        w.demand = meanDemand_.data();
        w.share = shares.data();
        w.target = routingTargets_[1];
        // Passed without a copy, so after the call maxIrrig_[0] holds the served fractions instead
        // of mm.
        w.available = maxIrrig_[0];
        w.fromReservoirs = reservoirWater_.data();
        w.links = riverLinks_;
        w.stepMinutes = timeStep;
        irrigationkernel::ServeSurfaceWater(w, order, delivered_.data());
        for (int s = 1; s <= n; ++s)
        {
            // Hands the reservoir water actually used back to the routing, in mm over the
            // catchment again.
            maxIrrigFromReservoirs_[0][s] = reservoirWater_[s] / catchmentRatio_[s];
        }
        for (int s = 0; s <= n; ++s)
        {
            broadcast_[s] = s > 0 ? delivered_[s] : 1.0;
            // What a reservoir gave carries the reservoir's concentration, the rest the river's.
            const double total = s > 0 ? delivered_[s] * meanDemand_[s] : 0.0;
            // Limited by the total so that the river's part in the mixture below cannot become
            // negative.
            const double fromReservoir = s > 0 ? std::min(reservoirWater_[s], total) : 0.0;
            for (int t = 1; t <= tracerCount; ++t)
            {
                double concentration = maxIrrig_[t][s];
                if (fromReservoir > 0.0 && total > 0.0)
                {
                    // Mean weighted by water: 4 mm at concentration 10 from a reservoir and 3 mm
                    // at 2 from the river give (40 + 6) / 7 = 6.6.
                    concentration = (fromReservoir * maxIrrigFromReservoirs_[t][s] +
                                     (total - fromReservoir) * concentration) /
                                    total;
                }
                broadcast_[t * stride + s] = concentration;
            }
        }
    };
    if (Alone())
    {
        share();
    }
    else
    {
        // The routing's arrays are on the first instance: a fault there stops every instance.
        StopTogether(
            [&]
            {
                if (rank == 0)
                {
                    share();
                }
            },
            std::string("the surface water of ") + moduleName +
                " could not be shared on the first instance");
        // Must be reached by each instance with the same buffer size, so zoneCount and tracerCount
        // have to agree among them.
        MPI_Bcast(broadcast_.data(), static_cast<int>(broadcast_.size()), MPI_DOUBLE, 0,
                  MPI_COMM_WORLD);
    }
    // The fractions go to delivered_ for the scaling; the concentrations stay in broadcast_, where
    // AddToWaterInput reads them.
    std::copy(broadcast_.begin(), broadcast_.begin() + static_cast<std::ptrdiff_t>(stride),
              delivered_.begin());
}

void irrigationclass::ScaleSurfaceAmounts()
{
    // Entry 0 is no subbasin and is left out. The fractions are the same on each instance after
    // the broadcast, so they all take the same branch and reach or skip the second SumDemand
    // together.
    if (std::all_of(delivered_.begin() + 1, delivered_.end(), [](double f) { return f == 1.0; }))
    {
        return;
    }
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = std::max(columnRange[r].first, 1);
        const int last = std::min(columnRange[r].last, ncols);
        for (int c = first; c <= last; ++c)
        {
            const int s = OwnCell(r, c) ? SubbasinOf(r, c) : 0;
            const IrrigationRule* rule = s > 0 ? RuleOf(r, c) : nullptr;
            if (rule != nullptr && rule->origin == kFromSurfaceWater)
            {
                amounts_[r][c] *= delivered_[s];
            }
        }
    }
    // The routing takes what was delivered out of the rivers.
    SumDemand();
}

// Mixes the irrigation into the precipitation grid and each tracer's concentration into its flux
// grid, and feeds the statistics. It relies on the scaled amounts and on the concentrations in
// broadcast_.
void irrigationclass::AddToWaterInput()
{
    const std::size_t stride = static_cast<std::size_t>(zoneCount) + 1;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = std::max(columnRange[r].first, 1);
        const int last = std::min(columnRange[r].last, ncols);
        for (int c = first; c <= last; ++c)
        {
            if (!OwnCell(r, c))
            {
                continue;
            }
            const int s = SubbasinOf(r, c);
            const IrrigationRule* rule = RuleOf(r, c);
            const double amount = amounts_[r][c];  // mm per step
            const int origin = rule != nullptr ? rule->origin : 0;
            if (s > 0 &&
                (rule == nullptr || origin == kFromGroundwater || origin == kFromSurfaceWater))
            {
                // A cell is entered in both statistics, with 0 for the source it does not use, so
                // both refer to the same cells.
                groundwaterStatistic_.statistic->AddValue(
                    r, c, s, origin == kFromGroundwater ? amount : 0.0, 1.0);
                surfaceStatistic_.statistic->AddValue(
                    r, c, s, origin == kFromSurfaceWater ? amount : 0.0, 1.0);
            }
            const double position = codes_[r][c];
            // Unlike in RuleOf, position 0 is accepted: a cell without irrigation still needs its
            // tracer concentrations set from the input.
            if (!(position >= 0.0 && position <= ruleCount_))
            {
                continue;
            }
            double& water = precipitation_[r][c];  // mm per step
            const double a = CellWeight(r, c);
            for (int t = 1; t <= tracerCount; ++t)
            {
                double& concentration = tracerRecords[t].flux[r][c];
                const double input = tracerInputs_[t][r][c];
                if (amount > 0.0)
                {
                    // This start value remains the source where no other is known: groundwater
                    // without soil tracers, or surface water in a cell without a subbasin.
                    double source = concentration;
                    if (origin == kFromGroundwater && !soilTracers_.empty())
                    {
                        source = soilTracers_[t][r][c];
                    }
                    else if (origin == kFromSurfaceWater && s > 0)
                    {
                        source = broadcast_[t * stride + s];
                    }
                    if (origin == kFromGroundwater || origin == kFromSurfaceWater)
                    {
                        // Mixing by water: 6 mm of rain at 2 and 2 mm of irrigation at 10 give (12
                        // + 20) / 8 = 4.
                        const double total = water + amount;
                        concentration =
                            total != 0.0 ? (input * water + source * amount) / total : 0.0;
                    }
                }
                else
                {
                    // Without irrigation the input's concentration passes through, and a step
                    // without water carries 0.
                    concentration = water > 0.0 ? input : 0.0;
                }
                const double total = water + amount;
                if (s > 0)
                {
                    // Enters tracer mass and water separately, both weighted by cell area, so that
                    // wet cells count for more in a mean concentration than nearly dry ones.
                    tracerRecords[t].zoneStatistic->AddSums(r, c, s, total,
                                                            concentration * total * a, total * a);
                }
            }
            // Added only after the tracer loop, because each tracer's mixture needs the water as
            // it was before irrigation.
            water += amount;
        }
    }
}
