// The routing of one description in time: its areas, its queues and channel storages, and the
// step that translates and retains the runoff of every channel down to the outlet.
#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/riverlink.h"
#include "framework/tracerdefinition.h"
#include "framework/zonesums.h"
#include "routing/routingclass.h"

namespace
{

// Carries one description's runoff through its channels to the outlet and then through
// abstractions and reservoirs, once per call of Route. SetFlowArrays attaches the shared flow
// arrays and builds the queues, so it comes before InitChannelStorage and Route, and AdjustAreas
// must have set the area shares that Route weights with. Inside Route each channel's rows pass
// through channelRow_ and RouteSubChannel and are added to outletRows_, which become the outlet's
// runoff and outflow. The queues, the stored outputs and the irrigation still owed carry state
// from step to step.
constexpr double kMinutesPerDay = 60.0 * 24.0;
// Differences between the control file's and the zone grid's area up to this are rounding (km2).
constexpr double kAreaTolerance = 0.001;
// ObservedDepth converts observed values only under this unit; under another one, or without a
// unit, they are taken as depths already.
constexpr int kDischargeInCubicMetres = 1;
// Upper bound on the entries FillRiverLink writes to flow_mm, water included: with 12 tracers, the
// water and the first 9 tracers are passed on.
constexpr std::size_t kRiverLinkFlows = 10;

}  // namespace

// Gives the column of a channel in the flow arrays. Inflow columns stand behind the zones, at
// zoneCount + code, which is why ObservedDepth can turn away a column beyond zoneCount as having
// no gauge.
int routingclass::ChannelIndex(int c) const
{
    if (KindOf(c) == ChannelKind::kInflow)
    {
        return zoneCount + channels_[c].code;
    }
    return zoneIndex[channels_[c].code];
}

// Reads only the first table row of each channel and cuts fractions of an hour off, so 5.8 counts
// as 5. Without channels the result is 0.
int routingclass::LongestTravelHours() const
{
    int hours = 0;
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        hours = std::max(hours, static_cast<int>(channels_[c].table.travelTime[1]));
    }
    return hours;
}

// Turns the area fractions into shares that add up to tgFactor and makes the basin's area agree
// with the zone grid. The outlet's own fraction is read before abfrel[0][T] is overwritten with
// the total, so a second call on the same abfrel would take that total for the outlet's own part.
void routingclass::AdjustAreas()
{
    double** abfrel = setup_.abfrel;
    const int T = OutletIndex();
    areaShares_[0] = abfrel[0][T];
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        const ChannelKind kind = KindOf(c);
        if (kind == ChannelKind::kInflow)
        {
            // The entry of an inflow channel stays as it was but is still part of the sum below,
            // so it has to be 0 for the total to cover subbasins alone.
            continue;
        }
        const int h = ChannelIndex(c);
        // A channel whose column is the outlet itself adds nothing of its own here, because that
        // fraction is already in areaShares_[0] and would count twice.
        double share = h == T ? 0.0 : abfrel[0][h];
        if (kind == ChannelKind::kSummedTributary)
        {
            for (int member : channels_[c].members)
            {
                share += abfrel[0][zoneIndex[member]];
            }
        }
        areaShares_[c] = share;
    }
    double total = 0.0;  // Z0
    for (int c = 0; c <= ChannelCount(); ++c)
    {
        total += areaShares_[c];
    }
    const double f = setup_.tgFactor;
    for (int c = 0; c <= ChannelCount() && total > 0.0; ++c)
    {
        // With fractions 0.2 and 0.3 the total is 0.5, and a factor of 1 gives shares of 0.4 and
        // 0.6. A total of 0 skips the loop and so the division.
        areaShares_[c] = areaShares_[c] / total * f;
    }
    abfrel[0][T] = total;
    abfrel[1][T] = f;
    // Without a positive grid area there is nothing to compare with, and the control file's area
    // stays in use.
    if (abfrel[0][0] <= 0.0)
    {
        return;
    }
    // abfrel[0][0] is the area all fractions refer to: 200 km2 and a total of 0.25 give a basin of
    // 50 km2.
    const double zoneArea = abfrel[0][0] * total;  // km2
    if (setup_.tgArea >= zoneArea - kAreaTolerance && setup_.tgArea <= zoneArea + kAreaTolerance)
    {
        return;
    }
    if (diagnostics != nullptr)
    {
        *diagnostics << "INFO: Basin " << setup_.tgCode << ": area in contr.file: " << setup_.tgArea
                     << " <-> zone-grid " << zoneArea << " (adjusted to the latter)"
                     << DiagStream::kEndEntry;
    }
    for (int j = 1; j <= setup_.abstractionCount; ++j)
    {
        // Abstractions get the new area here, before setup_.tgArea changes, and only when the two
        // areas differ by more than the tolerance.
        abstractions_[j]->AdjustToArea(zoneArea);
    }
    setup_.tgArea = zoneArea;
}

// Returns the observed value of column s as a depth, or nothing when the simulated runoff is to be
// used: substitution off, no observation arrays, an inflow column, no gauge column, or no valid
// value.
std::optional<double> routingclass::ObservedDepth(int s) const
{
    if (substitution_ == 0 || flow_.observedRows == nullptr || flow_.observedColumns == nullptr ||
        s > zoneCount)
    {
        return std::nullopt;
    }
    const int column = (*flow_.observedColumns)[s];
    if (column <= 0)
    {
        return std::nullopt;
    }
    const double value = (*flow_.observedRows)[kCurrentObservedRow][column];
    // Written as a negated comparison so that NaN is turned away together with negative values; an
    // observed 0 is valid and does replace the runoff.
    if (!(value >= 0.0))
    {
        return std::nullopt;
    }
    // Observed m3/s become the depth over the area the routed discharge of s is given for.
    if (flow_.dischargeUnit != nullptr && *flow_.dischargeUnit == kDischargeInCubicMetres)
    {
        double** abfrel = setup_.abfrel;
        return ::DischargeToDepth(value, abfrel[0][0] * abfrel[0][s] / abfrel[1][s],
                                  setup_.timeStep);
    }
    return value;
}

// Takes over the arrays, converts the current inflow values to depths and builds one queue per
// flow element and subbasin column. flow_ is set first because ObservedDepth, called while
// filling, reads it.
void routingclass::SetFlowArrays(const RoutingFlowArrays& arrays)
{
    flow_ = arrays;
    std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
    std::vector<std::vector<double*>>& queue = *flow_.channelQueue;
    // Channels are numbered tributaries first, then summed tributaries, then inflows, so inflow j
    // is channel olCount + sumtribCount + j. Route relies on the same order.
    const int firstInflowChannel = setup_.olCount + setup_.sumtribCount;
    for (int j = 1; j <= setup_.inflowCount; ++j)
    {
        const double area = channels_[firstInflowChannel + j].parameters.area;
        outflow[0][zoneCount + inflowCodes_[j]] =
            DischargeToDepth(inflowValues_[0][j], area, setup_.timeStep);
    }
    const int n = setup_.tracerCount;
    std::size_t count = 0;
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        count += (channels_[c].members.size() + 1) * (static_cast<std::size_t>(n) + 1);
    }
    const auto fill = [&](int c, int s, bool observed)
    {
        // Position 0 is unused, and the extra subIntervals_ positions are there because
        // RouteSubChannel moves values forward by that many and so reads past the end of a
        // segment.
        const std::size_t positions =
            static_cast<std::size_t>(channels_[c].table.storageElements + subIntervals_) + 1;
        const std::optional<double> substitute = observed ? ObservedDepth(s) : std::nullopt;
        for (int l = 0; l <= n; ++l)
        {
            // Filling every position with the present outflow starts the channel as if that flow
            // had been steady. An observation replaces the water only (l = 0); tracers keep their
            // simulated values.
            const double value = l == 0 && substitute ? *substitute : outflow[l][s];
            queues_.emplace_back(positions, value);
            queues_.back()[0] = 0.0;
            // The flow arrays get plain pointers into memory that queues_ owns. They are valid
            // until the next SetFlowArrays, whose clear() frees the buffers before the pointers
            // are set anew.
            queue[l][s] = queues_.back().data();
        }
    };
    try
    {
        queues_.clear();
        queues_.reserve(count);
        for (int c = 1; c <= ChannelCount(); ++c)
        {
            if (KindOf(c) == ChannelKind::kInflow)
            {
                fill(c, ChannelIndex(c), false);
            }
            else
            {
                ForEachSubbasinOf(c, [&](int s) { fill(c, s, true); });
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        Fail(kMatrixAllocation, "error allocating memory for flow-arrays");
    }
}

// Puts each sub-channel in the state a steady flow x would have left, with x read from the
// outflow, so the arrays must be attached before.
void routingclass::InitChannelStorage()
{
    const std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
    const int S = subIntervals_;
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        wqtab& t = channels_[c].table;
        const double x = outflow[0][ChannelIndex(c)];
        const int r = FindTableRow(c, x);
        const int segment = S + t.delay[1];
        for (int p = 1; p <= t.subChannels; ++p)
        {
            std::fill(t.Qaus[p].begin() + 1, t.Qaus[p].end(), x);
            t.qvzuq[p] = 0.0;
            // Equals the position RouteSubChannel would record for this table row. If the first
            // step's inflow falls in the same row, its values therefore join directly behind the
            // queued ones, with no overtaking or stretching.
            t.lastOccupied[p] = (p - 1) * segment + S + t.delay[r];
        }
    }
}

// Looks at entries 1 to subIntervals_ only; entry 0 is not a sub-interval and must not take part.
double routingclass::MaxInflow(const std::vector<double>& row)
{
    return *std::max_element(row.begin() + 1, row.begin() + subIntervals_ + 1);
}

double routingclass::Multiply(double a, double b)
{
    return a * b;
}

// Weights by magnitude, so a negative flow cannot cancel a positive one and bring the divisor near
// 0. Values 10 and 20 with weights 3 and -1 give (30 + 20) / 4 = 12.5; two zero weights give 0.
double routingclass::WeightedMean(double a, double b, double wa, double wb)
{
    const double weights = std::fabs(wa) + std::fabs(wb);
    return weights == 0.0 ? 0.0 : (a * std::fabs(wa) + b * std::fabs(wb)) / weights;
}

// Equal b and c would divide by 0 and give 0 instead; a = 2, b = 6, c = 3 give 12 / 3 = 4.
double routingclass::ScaledRatio(double a, double b, double c)
{
    return b == c ? 0.0 : a * b / (b - c);
}

// Takes the depth from each sub-interval row and returns what could not be given. Rows are depths
// per step, so the step's withdrawal is their mean: rows 3 and 1 with a depth of 2 become 1 and 0,
// 3 is given in sum, and 2 - 3 / 2 = 0.5 is returned.
double routingclass::WithdrawFromRunoff(int s, double depth)
{
    // A channel gives no more than it carries: a demand beyond its runoff leaves it dry, and a
    // row that carries nothing (or less) is left as it is.
    std::vector<std::vector<std::vector<double>>>& runoff = *flow_.subintervalRunoff;
    double given = 0.0;
    for (int k = 1; k <= subIntervals_; ++k)
    {
        double& row = runoff[0][k][s];
        if (row > 0.0)
        {
            const double left = std::max(0.0, row - depth);
            given += row - left;
            row = left;
        }
    }
    return depth - given / subIntervals_;
}

// Withdraws the demand and older debt of s from its rows and returns the depth really taken.
// toRows converts the irrigation's measure to that of the rows: a demand of 4, a debt of 2 and
// toRows 0.5 need 3; if 1 is missing, the new debt is 1 / 0.5 = 2 and the result 2. The flag set
// first lets Route skip s while it stays set.
double routingclass::ServeIrrigation(int s, double toRows)
{
    irrigationServed_[s] = 1;
    if (toRows <= 0.0)
    {
        irrigationOwed_[s] = 0.0;
        return 0.0;
    }
    // The step's irrigation was offered from the last step's runoff, which has left: it is taken
    // from this step's, and what that cannot give from the next steps' before they leave.
    const double need = (irrigationDemand_[s].sum + irrigationOwed_[s]) * toRows;
    // Cuts off a tiny negative remainder from rounding, which would otherwise be stored as a
    // negative debt.
    const double rest = std::max(0.0, WithdrawFromRunoff(s, need));
    irrigationOwed_[s] = rest / toRows;
    return need - rest;
}

// Moves one step's values through sub-channel p: queue them behind a delay, shift the queue by one
// step, then pass the water that leaves through the storage. The output replaces row 0 of
// channelRow_, which the next call takes as its inflow.
void routingclass::RouteSubChannel(int c, int h, int p)
{
    const RoutingChannel& channel = channels_[c];
    wqtab& t = channels_[c].table;
    std::vector<std::vector<double*>>& queues = *flow_.channelQueue;
    const int S = subIntervals_;
    const int n = setup_.tracerCount;
    // Every segment has room for the delay of table row 1, so no other row may have a longer one,
    // or values would run into the following segment.
    const int segment = S + t.delay[1];  // queue positions of one sub-channel
    const int delay = t.delay[FindTableRow(c, MaxInflow(channelRow_[0]))];

    for (int l = 1; l <= n; ++l)
    {
        const TracerDefinition& tracer = setup_.tracers[l];
        // Only radioactive tracers decay on their way through the channel. A stable tracer keeps
        // the half time -9999, whose factor (0 for a half time at or below 0) would wipe its load
        // out in every channel; every other module and the routing's own step factors decay the
        // radioactive tracers alone as well.
        if (tracer.radioactive == 0)
        {
            decay_[l] = 1.0;
        }
        else
        {
            // The exponent counts the delay in days: 6 positions at a 60 minute step with S = 2
            // are 180 minutes, or 0.125 days.
            decay_[l] = tracer.halfTime > 0.0
                            ? std::exp(-(delay * setup_.timeStep / S / kMinutesPerDay) /
                                       (tracer.halfTime * kHalfTimeToEFolding))
                            : 0.0;
        }
    }

    // The values still on their way stand from `transit` to the last occupied position; the
    // step's values go `delay` positions behind `transit`.
    const int transit = (p - 1) * segment + S + 1;
    const int first = transit + delay;
    const int last = t.lastOccupied[p];
    if (first <= last)
    {
        // Faster than before: the new values overtake the water queued from `first` on, which
        // waits behind them until the channel slows again.
        for (int l = 0; l <= n; ++l)
        {
            double* queue = queues[l][h];
            // Source and target overlap and the target lies S further on, so the copy must run
            // from the back; a forward copy would overwrite values not yet moved.
            std::copy_backward(queue + first, queue + last + 1, queue + last + 1 + S);
            std::copy(channelRow_[l].begin() + 1, channelRow_[l].begin() + S + 1, queue + first);
        }
    }
    else if (first == last + 1)
    {
        // The delay fits the end of the queue exactly, so the new values are simply appended.
        for (int l = 0; l <= n; ++l)
        {
            std::copy(channelRow_[l].begin() + 1, channelRow_[l].begin() + S + 1,
                      queues[l][h] + first);
        }
    }
    else
    {
        // Slower than all water queued: what is on its way arrives over the longer delay (more
        // water is held in a slower channel), or, with nothing on its way, the new values
        // arrive over the delay and the step.
        const int queued = last - transit + 1;
        const int from = queued > 0 ? queued : S;
        const int to = queued > 0 ? delay : delay + S;
        for (int l = 0; l <= n; ++l)
        {
            if (queued > 0)
            {
                // The waiting values are set aside first because RetimeValues writes its result
                // over the same queue positions.
                std::copy(queues[l][h] + transit, queues[l][h] + last + 1, retimed_[l].begin());
            }
            else
            {
                std::copy(channelRow_[l].begin() + 1, channelRow_[l].begin() + S + 1,
                          retimed_[l].begin());
            }
        }
        for (int l = 0; l <= n; ++l)
        {
            // The water row is passed along with each element, and the last argument tells tracers
            // from water. With water on its way the result fills transit to first - 1, just short
            // of where the new values go; with none it covers delay + S positions and already
            // contains them.
            RetimeValues(retimed_[0].data(), retimed_[l].data(), from, queues[l][h] + transit, to,
                         l > 0);
            if (queued > 0)
            {
                std::copy(channelRow_[l].begin() + 1, channelRow_[l].begin() + S + 1,
                          queues[l][h] + first);
            }
        }
    }
    for (int l = 0; l <= n; ++l)
    {
        double* queue = queues[l][h];
        const int begin = (p - 1) * segment + 1;
        const int end = p * segment;
        const double factor = l == 0 ? 1.0 : decay_[l];
        for (int x = begin; x <= end; ++x)
        {
            // Brings the queue forward by one step. Running upwards is needed, as each position is
            // read before a later pass of the loop overwrites it. Afterwards the step's outflow
            // stands in the segment's first S positions.
            queue[x] = queue[x + S] * factor;
        }
    }
    // The new values added S positions and the shift took S away, so an overtaken queue keeps its
    // old end. Otherwise the end is first - 1, where the last new value came to stand.
    t.lastOccupied[p] = std::max(last, first - 1);

    const double* leaving = queues[0][h] + (p - 1) * segment;  // leaving[1..S]
    double largest = leaving[1];
    for (int k = 2; k <= S; ++k)
    {
        largest = std::max(largest, leaving[k]);
    }
    // One flood share, chosen by the largest leaving value, serves all sub-intervals of the step;
    // the share of the step before is passed with it to the blending.
    const double share = t.floodShare[FindTableRow(c, largest)];
    const double previousShare = t.qvzuq[p];
    const ChannelParameters& parameters = channel.parameters;
    for (int k = 1; k <= S; ++k)
    {
        const double y = BlendedStorageOutput(parameters.storageMain, parameters.storageFlood,
                                              previousShare, share, t.Qaus[p][k], leaving[k]);
        channelRow_[0][k] = y;
        // Kept for the next step, whose k-th output is computed from this k-th one.
        t.Qaus[p][k] = y;
    }
    t.qvzuq[p] = share;
}

// Runs one step: serves irrigation from the tributaries, routes each channel, mixes the results at
// the outlet, serves irrigation there, then handles abstractions and reservoirs. A month below 1
// marks an undated call, which leaves out irrigation, river link exchange and buffered output
// rows.
void routingclass::Route(long year, long month, long day, long hour)
{
    std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
    std::vector<std::vector<std::vector<double>>>& runoff = *flow_.subintervalRunoff;
    double** abfrel = setup_.abfrel;
    const int S = subIntervals_;
    const int n = setup_.tracerCount;
    const int T = OutletIndex();
    const double dt = setup_.timeStep;
    const double f = setup_.tgFactor;
    const bool dated = month >= 1;
    const bool irrigating =
        dated && irrigationDemand_ != nullptr && maxIrrig_ != nullptr && irrigationOwed_ != nullptr;
    const int tributaryChannels = setup_.olCount + setup_.sumtribCount;

    if (irrigating)
    {
        for (int c = 1; c <= tributaryChannels; ++c)
        {
            ForEachSubbasinOf(c,
                              [&](int s)
                              {
                                  // A subbasin already served in this step is left alone
                                  // (a dry one too, which offers nothing).
                                  if (irrigationServed_[s] != 0)
                                  {
                                      return;
                                  }
                                  for (int l = 0; l <= n; ++l)
                                  {
                                      // The offer is recorded before ServeIrrigation lowers the
                                      // rows, and sub-interval 1 stands for the whole step.
                                      maxIrrig_[l][s] = runoff[l][1][s];
                                  }
                                  // What the runoff still owes is not offered again.
                                  ServeIrrigation(s, 1.0);
                                  maxIrrig_[0][s] =
                                      std::max(0.0, maxIrrig_[0][s] - irrigationOwed_[s]);
                              });
        }
    }

    for (int k = 1; k <= S; ++k)
    {
        // The outlet's own runoff starts the mixture without passing a channel; the channels are
        // added to it below.
        outletRows_[0][k] = runoff[0][k][T] * areaShares_[0];
        for (int l = 1; l <= n; ++l)
        {
            outletRows_[l][k] = runoff[l][k][T];
        }
    }

    for (int c = 1; c <= ChannelCount(); ++c)
    {
        const ChannelKind kind = KindOf(c);
        const int h = ChannelIndex(c);
        const double channelArea = channels_[c].parameters.area;
        if (kind != ChannelKind::kInflow && dated && riverLinks_ != nullptr)
        {
            ForEachSubbasinOf(c,
                              [&](int s)
                              {
                                  RiverLinkRecord& link = riverLinks_[s];
                                  // The record's m3/s are replaced by a depth in place.
                                  // FillRiverLink has to reset the field before the next dated
                                  // step, or that depth would be converted once more.
                                  link.exchange_sum =
                                      DischargeToDepth(link.exchange_sum, link.channel_area, dt);
                                  for (int k = 1; k <= S; ++k)
                                  {
                                      runoff[0][k][s] -= link.exchange_sum;
                                  }
                              });
        }
        if (kind == ChannelKind::kInflow && inflowModes_[c - tributaryChannels] == kInflowIntern)
        {
            // The linked abstraction left its water of the last step in m3/s.
            for (int k = 1; k <= S; ++k)
            {
                runoff[0][k][h] = DischargeToDepth(runoff[0][k][h], channelArea, dt);
            }
            for (int l = 0; l <= n; ++l)
            {
                // Any row would do here, since FeedInternalInflow writes the same value to all
                // sub-intervals.
                outflow[l][h] = runoff[l][1][h];
            }
        }
        double summedWeights = 0.0;  // W_c
        if (kind == ChannelKind::kSummedTributary)
        {
            for (int k = 1; k <= S; ++k)
            {
                double weights = 0.0;
                double water = 0.0;
                std::fill(tracerMix_.begin(), tracerMix_.end(), 0.0);
                ForEachSubbasinOf(c,
                                  [&](int s)
                                  {
                                      // Weights members by area. Weights 0.2 and 0.3 with runoffs
                                      // 5 and 10 give water 4 over a weight of 0.5, so a depth of
                                      // 8; concentrations 1 and 2 mix to (1 * 1 + 3 * 2) / 4 =
                                      // 1.75.
                                      const double w = abfrel[0][s] / abfrel[1][s];
                                      const double q = runoff[0][k][s];
                                      weights += w;
                                      water += w * q;
                                      for (int l = 1; l <= n; ++l)
                                      {
                                          tracerMix_[l] += w * q * runoff[l][k][s];
                                      }
                                  });
                // Without water the members' concentrations mix by area.
                if (water == 0.0)
                {
                    std::fill(tracerMix_.begin(), tracerMix_.end(), 0.0);
                    ForEachSubbasinOf(c,
                                      [&](int s)
                                      {
                                          const double w = abfrel[0][s] / abfrel[1][s];
                                          for (int l = 1; l <= n; ++l)
                                          {
                                              tracerMix_[l] += w * runoff[l][k][s];
                                          }
                                      });
                }
                const double divisor = water != 0.0 ? water : weights;
                for (int l = 1; l <= n; ++l)
                {
                    runoff[l][k][h] = divisor != 0.0 ? tracerMix_[l] / divisor : 0.0;
                }
                // The group's mean replaces the runoff in column h, so the code below can treat
                // the group like a single subbasin.
                runoff[0][k][h] = weights != 0.0 ? water / weights : 0.0;
                summedWeights = weights;
            }
        }

        const std::optional<double> observed =
            kind == ChannelKind::kInflow ? std::nullopt : ObservedDepth(h);
        for (int k = 1; k <= S; ++k)
        {
            // An observation is one value per step and fills all sub-intervals; it replaces the
            // runoff going into the channel, not the routed result.
            channelRow_[0][k] = observed ? *observed : runoff[0][k][h];
            for (int l = 1; l <= n; ++l)
            {
                channelRow_[l][k] = runoff[l][k][h];
            }
        }
        // The highest number lies farthest upstream: each call leaves its output in channelRow_[0]
        // for the sub-channel numbered one lower, and number 1 delivers to the outlet.
        for (int p = channels_[c].table.subChannels; p >= 1; --p)
        {
            RouteSubChannel(c, h, p);
        }

        for (int k = 1; k <= S; ++k)
        {
            const double y = channelRow_[0][k];
            double added = 0.0;
            if (kind == ChannelKind::kInflow)
            {
                // Converts a depth over the channel's area to one over the basin: 2 mm from 50 km2
                // are 1 mm on a basin of 100 km2 with a factor of 1.
                added = y * channelArea / setup_.tgArea * f;
            }
            else if (kind == ChannelKind::kTributary)
            {
                added = y * areaShares_[c] / abfrel[1][h];
            }
            else
            {
                added = y * f / abfrel[0][T] * summedWeights;
            }
            for (int l = 1; l <= n; ++l)
            {
                // Must come before the water is added, since the mean needs the outlet's water
                // without this channel as its first weight.
                outletRows_[l][k] =
                    WeightedMean(outletRows_[l][k], channelRow_[l][k], outletRows_[0][k], added);
            }
            outletRows_[0][k] += added;
        }
    }

    double total = 0.0;
    for (int k = 1; k <= S; ++k)
    {
        for (int l = 0; l <= n; ++l)
        {
            runoff[l][k][T] = outletRows_[l][k];
        }
        total += outletRows_[0][k];
    }
    outletRows_[0][0] = total;
    for (int l = 1; l <= n; ++l)
    {
        double mixed = 0.0;
        for (int k = 1; k <= S && total > 0.0; ++k)
        {
            // Concentrations are weighted by water: rows of 4 and 2 with 1 and 4 give 4/6 + 8/6 =
            // 2. Without positive water the tracers become 0.
            mixed += outletRows_[0][k] / total * outletRows_[l][k];
        }
        outletRows_[l][0] = mixed;
        outflow[l][T] = mixed;
    }
    // Rows are depths per step, so the outflow is their mean, not their sum: 4 and 2 give 3.
    outflow[0][T] = total / S;

    if (irrigating && irrigationServed_[T] == 0)
    {
        const double irrigated = irrigationDemand_[T].share;  // in the measure of abfrel[0]
        // Where nothing is irrigated nothing is available or withdrawn.
        const double toOutflow = irrigated > 0.0 ? irrigated / abfrel[0][T] * f : 0.0;
        for (int l = 1; l <= n; ++l)
        {
            maxIrrig_[l][T] = outflow[l][T];
        }
        // The offer is what left before the withdrawal, less what is still owed.
        const double left = outflow[0][T];
        const double given = ServeIrrigation(T, toOutflow);
        // Rounding does not take an outflow below 0 that the rows left dry.
        outflow[0][T] = left >= 0.0 ? std::max(0.0, left - given) : left - given;
        maxIrrig_[0][T] =
            toOutflow > 0.0 ? std::max(0.0, left / toOutflow - irrigationOwed_[T]) : 0.0;
    }
    // Abstractions go first: they see the reservoir volume the last step left, and the reservoirs
    // then need the abstracted sum of this step.
    RouteAbstractions(year, month, day, hour);
    RouteReservoirs(year, month, day, hour);
}

// Hands an abstraction's water to the inflow with this code. It is stored in m3/s in every
// sub-interval, and Route turns it into a depth when it next routes an internal inflow; the
// tracers are those of the outlet at the time of the call.
void routingclass::FeedInternalInflow(int code, double discharge)
{
    std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
    std::vector<std::vector<std::vector<double>>>& runoff = *flow_.subintervalRunoff;
    const int i = zoneCount + code;
    const int T = OutletIndex();
    for (int k = 1; k <= subIntervals_; ++k)
    {
        runoff[0][k][i] = discharge;
        for (int l = 1; l <= setup_.tracerCount; ++l)
        {
            runoff[l][k][i] = outflow[l][T];
        }
    }
    outflow[0][i] = discharge;
}

// Converts the outlet's reservoir irrigation entry from a depth to m3/s and, over the step's
// seconds, to a volume in m3. Undated calls and calls without irrigation arrays give 0.
double routingclass::ReservoirIrrigationVolume(bool dated) const
{
    if (!dated || irrigationDemand_ == nullptr || maxIrrigFromReservoirs_ == nullptr)
    {
        return 0.0;
    }
    const double dt = setup_.timeStep;
    return ::DepthToDischarge(maxIrrigFromReservoirs_[0][OutletIndex()],
                              setup_.tgArea / setup_.tgFactor, dt) *
           dt * 60.0;
}

void routingclass::RouteAbstractions(long year, long month, long day, long hour)
{
    // Reset even when there are no abstractions, because RouteReservoirs reads it in every dated
    // step with a reservoir.
    abstractedDischarge_ = 0.0;
    if (setup_.abstractionCount <= 0)
    {
        return;
    }
    std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
    std::vector<std::vector<std::vector<double>>>& runoff = *flow_.subintervalRunoff;
    const int T = OutletIndex();
    const int n = setup_.tracerCount;
    const double dt = setup_.timeStep;
    const double area = setup_.tgArea / setup_.tgFactor;
    const bool dated = month >= 1;
    const int R = setup_.reservoirCount;
    const double irrigation = ReservoirIrrigationVolume(dated);
    // With reservoirs the abstractions draw on the last one's volume, else on the outlet.
    availableDischarge_ =
        R > 0 ? DischargeToDepth((reservoirs_[R]->State()[0] - irrigation) / dt / 60.0, area, dt)
              : outflow[0][T];
    for (int j = 1; j <= setup_.abstractionCount; ++j)
    {
        AL_class& abstraction = *abstractions_[j];
        if (abstraction.Mode() == kAbstractionInternFromReservoir)
        {
            // This mode is served in RouteReservoirs, after the reservoir's balance.
            continue;
        }
        const double r = abstraction.ComputeAbstraction(
            outflow, abstractedDischarge_, availableDischarge_, year, month, day, hour);
        elementValues_[0] = DepthToDischarge(r, area, dt);
        for (int l = 1; l <= n; ++l)
        {
            elementValues_[l] = R > 0 ? reservoirs_[R]->State()[l] : outflow[l][T];
        }
        abstraction.SetRate(elementValues_[0]);
        if (dated)
        {
            abstraction.BufferOutputRow(year, month, day, hour, elementValues_);
        }
        // Without reservoirs the water is taken from the outflow and from every row alike, so the
        // outflow stays the mean of the rows. With reservoirs the balance of the last one receives
        // the abstraction instead.
        if (R == 0)
        {
            outflow[0][T] -= r;
            for (int k = 1; k <= subIntervals_; ++k)
            {
                runoff[0][k][T] -= r;
            }
        }
        if (abstraction.Mode() == kAbstractionIntern ||
            abstraction.Mode() == kAbstractionInternWithRule)
        {
            FeedInternalInflow(abstraction.Code(), elementValues_[0]);
        }
    }
}

// Passes the outflow through the reservoirs in order. Each writes its release back to the outlet's
// column, where the next one finds its inflow.
void routingclass::RouteReservoirs(long year, long month, long day, long hour)
{
    std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
    std::vector<std::vector<std::vector<double>>>& runoff = *flow_.subintervalRunoff;
    const int T = OutletIndex();
    const int n = setup_.tracerCount;
    const double dt = setup_.timeStep;
    const double area = setup_.tgArea / setup_.tgFactor;
    const bool dated = month >= 1;
    const int R = setup_.reservoirCount;
    for (int j = 1; j <= R; ++j)
    {
        SP_class& reservoir = *reservoirs_[j];
        const bool last = j == R;
        // Must be read before OfferReservoirToIrrigation further down writes the new offer into
        // the same entry.
        const double irrigation = last ? ReservoirIrrigationVolume(dated) : 0.0;
        const double abstracted =
            last && dated ? dt * 60.0 * DepthToDischarge(abstractedDischarge_, area, dt) : 0.0;
        elementValues_[0] = DepthToDischarge(outflow[0][T], area, dt);
        // The abstractions of mode 8 draw on the last reservoir alone, as the others do: drawn
        // by every reservoir, their water would leave the description once per reservoir.
        const int drawing = last ? setup_.abstractionCount : 0;
        reservoir.ComputeBalance(flow_.channelQueue, outflow, elementValues_, abstractions_,
                                 drawing, dt, irrigation, abstracted, year, month, day, hour);
        for (int a = 1; a <= drawing; ++a)
        {
            AL_class& abstraction = *abstractions_[a];
            if (abstraction.Mode() != kAbstractionInternFromReservoir)
            {
                continue;
            }
            elementValues_[0] = abstraction.CurrentValues()[0];
            for (int l = 1; l <= n; ++l)
            {
                elementValues_[l] = reservoir.State()[l];
            }
            FeedInternalInflow(abstraction.Code(), elementValues_[0]);
            if (year >= 1)
            {
                abstraction.BufferOutputRow(year, month, day, hour, elementValues_);
            }
        }
        outflow[0][T] = DischargeToDepth(reservoir.Outflow(), area, dt);
        for (int l = 1; l <= n; ++l)
        {
            outflow[l][T] = reservoir.State()[l];
        }
        for (int l = 0; l <= n; ++l)
        {
            for (int k = 1; k <= subIntervals_; ++k)
            {
                // The release is one value per step, so it replaces the finer course within the
                // step in all sub-intervals.
                runoff[l][k][T] = outflow[l][T];
            }
        }
        if (dated)
        {
            if (last)
            {
                OfferReservoirToIrrigation();
            }
            reservoir.BufferOutputRow(year, month, day, hour);
        }
    }
}

// Offers the whole volume of the last reservoir, after its balance, as a depth over the basin,
// together with its tracer values.
void routingclass::OfferReservoirToIrrigation()
{
    if (maxIrrigFromReservoirs_ == nullptr || setup_.reservoirCount == 0)
    {
        return;
    }
    const std::vector<double>& state = reservoirs_[setup_.reservoirCount]->State();
    const int T = OutletIndex();
    const double dt = setup_.timeStep;
    maxIrrigFromReservoirs_[0][T] =
        DischargeToDepth(state[0] / 60.0 / dt, setup_.tgArea / setup_.tgFactor, dt);
    for (int l = 1; l <= setup_.tracerCount; ++l)
    {
        maxIrrigFromReservoirs_[l][T] = state[l];
    }
}

// Refreshes the record of s from the current outflow: discharge, flow velocity from the matching
// table row, and element values with water first. It also clears the exchange sums, so what is
// summed there afterwards belongs to the next step.
void routingclass::FillRiverLink(int c, int s)
{
    const std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
    RiverLinkRecord& link = riverLinks_[s];
    const double water = outflow[0][s];
    const std::size_t flows =
        std::min(kRiverLinkFlows, static_cast<std::size_t>(setup_.tracerCount) + 1);
    for (std::size_t l = 0; l < flows; ++l)
    {
        link.flow_mm[l] = outflow[l][s];
    }
    link.flowm3s = DepthToDischarge(water, channels_[c].parameters.area, setup_.timeStep);
    link.speed = channels_[c].table.velocity[FindTableRow(c, water)];
    link.exchange_sum = 0.0;
    link.exchange_sum2 = 0.0;
}

void routingclass::SetRiverLinkRecords(RiverLinkRecord* records, int number)
{
    riverLinks_ = records;
    // The number is kept even if there are no records or no flow arrays yet; filling the records
    // needs SetFlowArrays to have run before.
    number_ = number;
    if (riverLinks_ == nullptr || flow_.subbasinOutflow == nullptr)
    {
        return;
    }
    for (int c = 1; c <= setup_.olCount + setup_.sumtribCount; ++c)
    {
        ForEachSubbasinOf(c,
                          [&](int s)
                          {
                              RiverLinkRecord& link = riverLinks_[s];
                              link.channel_index = c;
                              link.channel_area = channels_[c].parameters.area;
                              link.description_index = number;
                              FillRiverLink(c, s);
                          });
    }
}

// Renews only the flow values; channel index, area and description index stay as
// SetRiverLinkRecords set them. Inflow channels have no part in this.
void routingclass::UpdateRiverLinkRecords()
{
    if (riverLinks_ == nullptr)
    {
        return;
    }
    for (int c = 1; c <= setup_.olCount + setup_.sumtribCount; ++c)
    {
        ForEachSubbasinOf(c, [&](int s) { FillRiverLink(c, s); });
    }
}
