// The soil model's runoff concentration: travel-time zones, linear storages and the runoff arrays.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/gridpool.h"
#include "framework/runoffconcentration.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "soil/unsatzon.h"

namespace
{

std::string ModelLogName(int instance)
{
    return "modell_" + std::to_string(instance) + ".log";
}

}  // namespace

// Maps the zone code of a cell to its index in the subbasin arrays. The negated range test also
// catches NaN, which would fail any plain comparison. The result 0 means no subbasin, and the
// arrays indexed with it carry a slot 0 for that case.
int unsatzonmodellklasse::SubbasinOf(int row, int column) const
{
    const double code = subbasins_[row][column];
    if (!(code >= 0.0 && code <= maxZoneCode))
    {
        return 0;
    }
    return zoneIndex[static_cast<int>(code)];
}

double unsatzonmodellklasse::GlacierFraction(int row, int column) const
{
    return glacier_ != nullptr ? std::clamp(glacier_[row][column], 0.0, 1.0) : 0.0;
}

// Without a grid of relative areas every cell weighs 1, and the area-weighted means become plain
// means over the cells.
double unsatzonmodellklasse::CellWeight(int row, int column) const
{
    return relativeCellArea != nullptr ? relativeCellArea[row][column] : 1.0;
}

// Works only after FlowTimeDistribution, which replaces the seconds in flowTimes_ by zone numbers.
// Without travel times or with retention switched off all water goes to zone 1, the zone
// RouteSubbasinRunoff drains in each step.
int unsatzonmodellklasse::ZoneOf(int row, int column) const
{
    if (flowTimes_ == nullptr || noRetention_ != 0)
    {
        return 1;
    }
    return static_cast<int>(flowTimes_[row][column]);
}

// Sets up the zone queues. It turns the travel times into zones, finds the longest one per
// subbasin, sizes the queues by it, sums the cell weights per zone, derives the shares and
// pre-loads the queues. The grid is converted in place, so a second run on the same grid would
// read zone numbers as seconds.
void unsatzonmodellklasse::FlowTimeDistribution()
{
    *diagnostics << "looking for longest flow travel time" << DiagStream::kEndEntry;
    const int subbasinCount = zoneCount;
    const int flowIndexes = tracerCount + 1;
    // Slot 0 collects the cells outside every subbasin, so the lambda below can index without a
    // test.
    maxzeit_.assign(static_cast<std::size_t>(subbasinCount) + 1, 0.0);

    if (flowTimes_ != nullptr)
    {
        // A cell without a travel time above 0 would fall into zone 0, which never drains, or
        // outside the queue: its water would be lost. A travel time beyond the bound would size
        // the queues without limit. Every instance stops at the first such cell.
        const double limit = MaxTravelTimeZones();
        // Rows count from 1, so a row of 0 says that no fault has been found. Only the first
        // faulty cell is kept.
        CellFault own;
        ForEachOwnCell(
            [&](int r, int c)
            {
                const double seconds = flowTimes_[r][c];
                const double zone = runoffkernel::TravelTimeZone(seconds, timeStep);
                // The negated comparisons also reject NaN, in the travel time as well as in the
                // zone. A rejected cell keeps its seconds and does not enter maxzeit_.
                if (!(seconds > 0.0) || seconds == nodata || !(zone <= limit))
                {
                    if (own.row == 0)
                    {
                        own = {r, c, seconds};
                    }
                    return;
                }
                flowTimes_[r][c] = zone;
                const int s = SubbasinOf(r, c);
                maxzeit_[s] = std::max(maxzeit_[s], zone);
            });
        // Called on every instance, with or without a fault of its own, so that all of them reach
        // the same decision and name the same cell.
        const CellFault fault = FirstCellFaultOverInstances(own);
        if (fault.row != 0)
        {
            std::ostringstream what;
            what << "the grid flow_times (" << gridPool[FindGrid("flow_times", false)].fileName
                 << ") holds " << fault.value << " s in cell row " << fault.row << ", column "
                 << fault.column << ": ";
            // The fault carries only the seconds, so the zone is worked out again for the message
            // on the bound.
            const double zone = runoffkernel::TravelTimeZone(fault.value, timeStep);
            if (!(fault.value > 0.0) || fault.value == nodata)
            {
                what << "every cell of a subbasin needs a travel time above 0 s";
            }
            else
            {
                what << TravelTimeBoundText(zone);
            }
            Fail(kFlowTimesNodata, what.str());
        }
    }
    else
    {
        // Without travel times each subbasin has a single zone, and its water leaves in the step
        // that brings it. Slot 0 keeps its 0.
        std::fill(maxzeit_.begin() + 1, maxzeit_.end(), 1.0);
    }

    // Needs maxzeit_ complete, since the length of each subbasin's queues comes from it. The
    // number of flow indexes is one for the water plus one per tracer.
    BuildZoneArrays(zoneFZT_QD_, zoneFZT_QI_, flowIndexes, maxzeit_, flowTimes_ == nullptr);
    if (flowTimes_ == nullptr)
    {
        if (rank == 0)
        {
            const std::string name = ModelLogName(0);
            FileCloser log(std::fopen(name.c_str(), "a"));
            if (log.Get() == nullptr)
            {
                *diagnostics << "WARNING: log file " << name << " could not be opened"
                             << DiagStream::kEndEntry;
            }
            else
            {
                std::fputs(
                    "flow time distribution will not be calculated since no flow time grid "
                    "was provided\n",
                    log.Get());
            }
        }
        // The steps below read the zone of each cell from flowTimes_ and cannot run without it.
        return;
    }

    // Weights of the cells per zone, summed over the instances.
    for (int r = firstRow; r <= lastRow; ++r)
    {
        *diagnostics << ".";
    }
    *diagnostics << DiagStream::kEndEntry;
    zoneFills_.clear();
    ForEachOwnCell(
        [&](int r, int c)
        {
            const int s = SubbasinOf(r, c);
            if (s < 1)
            {
                // A cell outside every subbasin adds no weight to any zone, although its travel
                // time has been checked and converted like the others.
                return;
            }
            const int k = static_cast<int>(flowTimes_[r][c]);
            const double a = CellWeight(r, c);
            zoneFills_.push_back({cellorder::CellKey(r, c, ncols), 0.0, static_cast<double>(s),
                                  static_cast<double>(k), 0.0, a, a, 0.0, a, a});
        });
    SumZoneWeights(zoneFills_, zoneFZT_QD_, zoneFZT_QI_, subbasinCount);

    const std::string logName = ModelLogName(0);
    // Stays empty on every instance but the first, and also there if the file cannot be opened.
    // SetZoneShares therefore gets a null log in these cases.
    FileCloser log;
    if (rank == 0)
    {
        log.Reset(std::fopen(logName.c_str(), "a"));
        if (log.Get() == nullptr)
        {
            *diagnostics << "WARNING: error opening log-file " << logName << DiagStream::kEndEntry;
        }
        else
        {
            std::fputs("flow time distribution:\n", log.Get());
        }
    }
    // Translates the index of a subbasin back to the code the user knows from the zone grid.
    std::vector<int> codes(static_cast<std::size_t>(subbasinCount) + 1, 0);
    for (int s = 1; s <= subbasinCount; ++s)
    {
        codes[s] = static_cast<int>(zoneRecords[s].code);
    }
    const ZoneShareFault fault =
        SetZoneShares(zoneFZT_QD_, zoneFZT_QI_, maxzeit_, codes, false, log.Get());
    // The fault comes back as a value, so the message with the file name and the subbasin code can
    // be put together here.
    if (fault.code == kFlowTimesNodata)
    {
        Fail(kFlowTimesNodata,
             std::string("all cells in ") + gridPool[FindGrid("flow_times", false)].fileName +
                 ", subbasin " + std::to_string(codes[fault.subbasin]) + " are NODATA!");
    }
    if (fault.code == kFirstFlowZoneEmpty)
    {
        Fail(kFirstFlowZoneEmpty, "in flow-travel-time grid: the first time zone of subbasin " +
                                      std::to_string(fault.subbasin) + " has no cells!");
    }
    log.Close();
    // Comes last because the pre-load is built from the weights of the cells in each zone.
    PreloadQueues();
}

void unsatzonmodellklasse::PreloadQueues()
{
    // Zone k starts as it stands at the end of a step in a steady state: the weight of every cell
    // k steps or more from the outlet, once per sub-step as the sub-steps add it. The queues of an
    // instance hold its own cells' part, so the pre-load is held by the first instance alone and a
    // cold start scales alike for any number of instances.
    const double factor = rank == 0 ? std::max(subSteps, 1) : 0.0;
    // The first instance scales by the number of sub-steps, at least 1: 4 sub-steps give 4, and 0
    // gives 1. The other instances run the same loops with a factor of 0.
    for (ZoneQueues* queues : {&zoneFZT_QD_, &zoneFZT_QI_})
    {
        for (int s = 1; s <= zoneCount; ++s)
        {
            // Only flow index 0, the water, is pre-loaded; the rows of the tracers stay as they
            // were built. The subbasin's longest zone sets how far the pre-load reaches.
            runoffkernel::PreloadZones((*queues)[0][s].data(), static_cast<int>(maxzeit_[s]),
                                       factor);
        }
    }
}

// Gives Qg_ its values for the time before the first step: per subbasin the area-weighted mean
// baseflow for the water, and for each tracer the mean concentration of that baseflow. Baseflow
// and groundwater distances have to be in place before.
void unsatzonmodellklasse::InitialRunoff()
{
    // Sums of every instance's cells, given to every instance, so that the first step's runoff
    // does not depend on the decomposition.
    std::vector<ZoneRecord> sums(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
    std::vector<cellorder::CellZoneRecord> cells;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        // The column range only narrows the search and is clipped to the grid. Ownership is still
        // tested for each cell.
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (!Own(r, c))
            {
                continue;
            }
            const int s = SubbasinOf(r, c);
            const double a = CellWeight(r, c);
            // Without the groundwater model the baseflow follows from the distance to the water
            // table by an exponential law, which yields maxBaseflow at distance 0. With it,
            // baseflow_ is used as it stands. A cell outside the subbasins reads slot 0 of the
            // parameters.
            if (groundwaterSwitch == 0)
            {
                baseflow_[r][c] =
                    section_.subbasins.maxBaseflow[s] *
                    std::exp(section_.subbasins.kelsqlat[s] * groundwaterDistance_[r][c]);
            }
            cells.push_back({cellorder::CellKey(r, c, ncols), static_cast<double>(s), 1.0,
                             baseflow_[r][c] * a, a});
        }
    }
    // Floating-point sums depend on the order of their terms. Adding by cell order keeps the
    // result free from the order in which the records were collected.
    cellorder::AddZoneRecordsInCellOrder(cells, sums.data(), sums.size());
    ReduceZoneSums(sums.data(), zoneCount, true);
    // The reduced sums stand on the first instance, so they are sent back before every instance
    // computes its own Qg_ from them.
    BroadcastZoneSums(sums.data(), zoneCount);
    for (int s = 1; s <= zoneCount; ++s)
    {
        // For two cells with baseflow 2 and 4 and weights 1 and 0.5 this gives (2 + 2) / 1.5 =
        // 2.67. A subbasin without weight gets 0 instead of a division by zero.
        Qg_.Get()[0][s] = sums[s].weight != 0.0 ? sums[s].sum / sums[s].weight : 0.0;
    }
    if (tracerCount < 1)
    {
        return;
    }
    // Each tracer's runoff starts at the concentration of the baseflow's water at the table.
    const int records = (tracerCount + 1) * (zoneCount + 1);
    // One flat array for all tracers: the record of tracer t and subbasin s stands at t *
    // (zoneCount + 1) + s. With 5 subbasins, tracer 2 in subbasin 3 is record 15. The row of index
    // 0 stays unused, as the water has its own sums.
    tracerBaseflowSums_.assign(static_cast<std::size_t>(records), ZoneRecord{});
    std::vector<cellorder::CellZoneRecord> tracerCells;
    for (const cellorder::CellZoneRecord& cell : cells)
    {
        // Takes the cell key apart into row and column, which relies on keys built as row * (ncols
        // + 1) + column. With 10 columns, key 27 is row 2, column 5.
        const int key = static_cast<int>(cell.cell);
        const int r = key / (ncols + 1);
        const int c = key % (ncols + 1);
        const double q = baseflow_[r][c];
        for (int t = 1; t <= tracerCount; ++t)
        {
            // The weight is the cell's baseflow times its area, so the quotient is a mean over
            // water and not over cells. Concentrations 1 and 3 with 3 and 1 parts of water give 6
            // / 4 = 1.5.
            tracerCells.push_back({cell.cell, t * (zoneCount + 1) + cell.zone, q,
                                   soilTracers_[t].atTable[r][c] * cell.sum, cell.sum});
        }
    }
    cellorder::AddZoneRecordsInCellOrder(tracerCells, tracerBaseflowSums_.data(),
                                         tracerBaseflowSums_.size());
    // The argument is the highest index to be summed, not the number of records, hence the minus
    // 1.
    ReduceZoneSums(tracerBaseflowSums_.data(), records - 1, true);
    BroadcastZoneSums(tracerBaseflowSums_.data(), records - 1);
    for (int t = 1; t <= tracerCount; ++t)
    {
        for (int s = 1; s <= zoneCount; ++s)
        {
            const ZoneRecord& sum = tracerBaseflowSums_[t * (zoneCount + 1) + s];
            Qg_.Get()[t][s] = sum.weight != 0.0 ? sum.sum / sum.weight : 0.0;
        }
    }
    // RouteTracers reads the same array in every step, so the sums of the set-up must not remain
    // in it.
    tracerBaseflowSums_.assign(static_cast<std::size_t>(records), ZoneRecord{});
    // Room for one record per own cell and tracer, so that filling up to that number does not
    // allocate again.
    tracerBaseflowFills_.reserve(cells.size() * static_cast<std::size_t>(tracerCount));
}

// Turns the water that leaves the zones in this step into the runoff of the subbasins. The sums of
// all instances are brought together, the first instance passes them through the linear storages
// and mixes the tracers, and the results are sent to every instance. Only then are the intervals
// closed and the results written.
void unsatzonmodellklasse::RouteSubbasinRunoff(long /*hour*/, long /*day*/, long /*month*/,
                                               long /*year*/)
{
    if (controlFlag == 0)
    {
        return;
    }
    const int subbasinCount = zoneCount;
    const int flowIndexes = tracerCount + 1;

    // Each instance holds only the part of its own cells. Both reductions are called by every
    // instance and so have to stand before the branch for the first one.
    ReduceLeavingZones(zoneFZT_QD_, zoneFZT_QI_, flowIndexes, subbasinCount);
    std::vector<ZoneRecord>& baseRecords = statistics_[kBaseflowStatistic].zones;
    ReduceZoneSums(baseRecords.data(), subbasinCount, true);

    if (rank == 0)
    {
        const bool noRetention = noRetention_ != 0;
        SubbasinFlowArray qd = QD_.Get();
        SubbasinFlowArray qdd = QDd_.Get();
        SubbasinFlowArray qi = QI_.Get();
        SubbasinFlowArray qii = QIi_.Get();
        SubbasinFlowArray qbb = QBb_.Get();
        SubbasinFlowArray qg = Qg_.Get();
        // Ties together what belongs to one runoff component, so that direct runoff and interflow
        // run through the same code with their own queue, recession constant and statistic.
        struct Storage
        {
            ZoneQueues* queues;
            SubbasinFlowArray inflow;
            SubbasinFlowArray outflow;
            const std::vector<double>* recession;
            std::vector<ZoneRecord>* records;
        };
        const Storage storages[] = {
            {&zoneFZT_QD_, qd, qdd, &section_.subbasins.kelsqd,
             &statistics_[kDirectRunoffStatistic].zones},
            {&zoneFZT_QI_, qi, qii, &section_.subbasins.kelsqi,
             &statistics_[kInterflowStatistic].zones},
        };
        for (int s = 1; s <= subbasinCount; ++s)
        {
            for (const Storage& st : storages)
            {
                for (int f = 0; f < flowIndexes; ++f)
                {
                    // Zone 1 is the one that reaches the outlet in this step. Index 0 is the
                    // water, and the indexes above it are the tracers.
                    st.inflow[f][s] = runoffkernel::ZoneDepth((*st.queues)[f][s][1]);
                }
                const double a =
                    runoffkernel::StorageConstant(timeStep, (*st.recession)[s], noRetention);
                // Kept aside because the tracer loop needs the outflow of the last step as well as
                // the new one. For the same reason the new value is stored only after that loop.
                const double oldOutflow = st.outflow[0][s];
                const double newOutflow =
                    runoffkernel::StorageOutflow(a, oldOutflow, st.inflow[0][s]);
                for (int t = 1; t < flowIndexes; ++t)
                {
                    // The entry is read as the concentration of the last step and overwritten with
                    // the new one, so the stored outflow concentrations are state carried from
                    // step to step.
                    st.outflow[t][s] = runoffkernel::StorageConcentration(
                        a, oldOutflow, st.outflow[t][s], st.inflow[0][s], st.inflow[t][s],
                        newOutflow);
                }
                st.outflow[0][s] = newOutflow;
                ZoneRecord& record = (*st.records)[s];
                // The first instance replaces the record by the subbasin's runoff weighted with
                // its share of the area. A share of 0.25 and an outflow of 4 give a sum of 1 and a
                // weight of 0.25, so the mean of the subbasin is still 4, and a total over
                // subbasins is weighted by area.
                record.count = record.share;
                record.weight = record.share;
                record.sum = record.share * newOutflow;
            }

            ZoneRecord& base = baseRecords[s];
            // The mean has to be taken before the record is overwritten below. A negative mean is
            // cut to 0, and the record then takes the cut value, so statistic and runoff agree.
            qbb[0][s] = base.weight != 0.0 ? std::max(0.0, base.sum / base.weight) : 0.0;
            base.count = base.share;
            base.weight = base.share;
            base.sum = base.share * qbb[0][s];

            // Checked before the first access, because the total runoff and the tracers are both
            // written into this array.
            if (qg == nullptr || qg[0] == nullptr)
            {
                Fail(kRunoffArraysMissing,
                     "Qg[" + std::to_string(s) +
                         "] not initialized (may be, tracer module not linked? -> programmers "
                         "error!)");
            }
            const double total = qdd[0][s] + qii[0][s] + qbb[0][s];
            // The snow model has placed this step's glacier runoff of every subbasin (0 where it
            // has none), also of a subbasin whose first glacier grew after the set-up.
            qg[0][s] = glacierRunoffFromSnow != 0 ? qg[0][s] + total : total;
            ZoneRecord& record = statistics_[kTotalRunoffStatistic].zones[s];
            record.count = record.share;
            record.weight = record.share;
            record.sum = record.share * qg[0][s];
        }
        // Needs the outflows and the baseflow of all subbasins from this step, and so follows the
        // loop.
        RouteTracers();
    }
    // From here on every instance takes part again. The runoff arrays are made equal first, and
    // the statistics are closed before the results that are due get written.
    BroadcastRunoff();
    CompleteIntervals();
    WriteDueResults();
    CompleteTracerIntervals();
}

// Runs on the first instance alone, the only one with complete sums. It mixes direct runoff,
// interflow and baseflow into the tracer concentration of each subbasin's runoff.
void unsatzonmodellklasse::RouteTracers()
{
    SubbasinFlowArray qdd = QDd_.Get();
    SubbasinFlowArray qii = QIi_.Get();
    SubbasinFlowArray qbb = QBb_.Get();
    SubbasinFlowArray qg = Qg_.Get();
    for (int t = 1; t <= tracerCount; ++t)
    {
        for (int s = 1; s <= zoneCount; ++s)
        {
            // The sums hold every instance's cells (added on the first instance in cell order).
            const ZoneRecord& base = tracerBaseflowSums_[t * (zoneCount + 1) + s];
            qbb[t][s] = base.weight > 0.0 ? base.sum / base.weight : 0.0;
            const double qd = qdd[0][s];
            const double qi = qii[0][s];
            const double qb = qbb[0][s];
            const double water = qd + qi + qb;
            // The mean of the three concentrations, weighted by the flows. Flows of 2, 1 and 1
            // with concentrations 1, 4 and 2 for direct runoff, interflow and baseflow give (2 + 4
            // + 2) / 4 = 2. Without any flow the concentration is 0.
            qg[t][s] =
                water > 0.0 ? (qd * qdd[t][s] + qb * qbb[t][s] + qi * qii[t][s]) / water : 0.0;
            // Not every tracer needs zone sums. Count and weight are 1 because the value already
            // is the mean concentration of the subbasin.
            if (tracerRecords[t].zoneSums != nullptr)
            {
                ZoneRecord& record = tracerRecords[t].zoneSums[s];
                record.count = 1.0;
                record.sum = qg[t][s];
                record.weight = 1.0;
            }
        }
    }
}

void unsatzonmodellklasse::CompleteTracerIntervals()
{
    for (int t = 1; t <= tracerCount; ++t)
    {
        // The records hold the first instance's values, as those of the total runoff do.
        if (tracerRecords[t].zoneStatistic != nullptr)
        {
            // The 0 stands in the place of the reduce argument in CompleteIntervals, which is also
            // 0 for the total runoff.
            tracerRecords[t].zoneStatistic->CompleteInterval(currentYear, currentMonth, currentDay,
                                                             currentHour, 0);
        }
        // Stands outside the test above, so the stack output is called for a tracer without a zone
        // statistic too.
        WriteStackOutput(tracerRecords[t].storageIndex);
    }
}

void unsatzonmodellklasse::BroadcastRunoff()
{
    // Irrigation, groundwater and snow read the arrays on every instance.
    for (OwnedFlowArray* array : {&QD_, &QI_, &QBb_, &Qg_})
    {
        // The broadcast is collective: an array has to be empty on all instances or on none, and
        // its size has to be the same everywhere. QDd_ and QIi_ are not sent, so their values for
        // this step are found on the first instance only.
        if (!array->values.empty())
        {
            MPI_Bcast(array->values.data(), static_cast<int>(array->values.size()), MPI_DOUBLE, 0,
                      MPI_COMM_WORLD);
        }
    }
}

void unsatzonmodellklasse::CompleteIntervals()
{
    // A reduce of 1 marks a statistic to which each instance has added its own cells. The four
    // with 0, for direct runoff, interflow, baseflow and total runoff, were already completed on
    // the first instance by RouteSubbasinRunoff.
    struct Step
    {
        Statistic* statistic;
        int reduce;
    };
    const bool groundwater = groundwaterSwitch != 0;
    const Step steps[] = {
        {&statistics_[kGroundwaterDistanceStatistic], 1},
        {&statistics_[kRechargeStatistic], 1},
        {&statistics_[kInfiltrationStatistic], 1},
        {&statistics_[kMacroporeStatistic], 1},
        {&substepsStatistic_, 1},
        {&statistics_[kRootZoneMoistureStatistic], 1},
        {&statistics_[kProfileMoistureStatistic], 1},
        {&glacierChangeStatistic_, 1},
        {&statistics_[kRootDepthStatistic], 1},
        {&statistics_[kInfiltrationExcessStatistic], 1},
        {&statistics_[kDirectRunoffStatistic], 0},
        {&statistics_[kInterflowStatistic], 0},
        {&statistics_[kBaseflowStatistic], 0},
        {groundwater ? &statistics_[kRiverInfiltrationStatistic] : nullptr, 1},
        {groundwater ? &statistics_[kRiverExfiltrationStatistic] : nullptr, 1},
        {&statistics_[kTotalRunoffStatistic], 0},
        {&statistics_[kQDrainStatistic], 1},
        {&statistics_[kPondStatistic], 1},
        {heat_.On() && heat_.method > 0 ? &thawDepthStatistic_ : nullptr, 1},
    };
    for (const Step& step : steps)
    {
        // Two cases are passed over: an entry set to null in the list because its process is
        // switched off, and a statistic that was never created.
        if (step.statistic != nullptr && step.statistic->statistic)
        {
            step.statistic->statistic->CompleteInterval(currentYear, currentMonth, currentDay,
                                                        currentHour, step.reduce);
        }
    }
}

// Goes through the soil model's results by name and hands each one in the grid pool to the writer
// for its kind.
void unsatzonmodellklasse::WriteDueResults()
{
    static const char* const kResults[] = {"SB_1_grid",
                                           "SB_2_grid",
                                           "ROOTgrid",
                                           "theta",
                                           "hydraulic_heads",
                                           "geodetic_heads",
                                           "q_down",
                                           "groundwater_distance",
                                           "Theta_in_GWLEVEL",
                                           "groundwater_recharge",
                                           "macropore_infiltration",
                                           "number_of_substeps",
                                           "Capillar_Uprise",
                                           "Percolation",
                                           "groundwater_level",
                                           "infiltration_excess",
                                           "infiltration_saturation",
                                           "directflow",
                                           "interflow",
                                           "baseflow",
                                           "river_infiltration",
                                           "river_exfiltration",
                                           "ponding_storage",
                                           "drainage_flow",
                                           "Soil_Temperature_Stack",
                                           "ThawDepthTMod",
                                           "irrigation_amounts"};
    // A grid of another module (negative index) is written by that module: the irrigation
    // amounts given as a meteorological variable by the interpolation, for one.
    for (const char* name : kResults)
    {
        // Looked up with find because the index operator would add an entry for a missing name. An
        // index of 0 also counts as absent.
        const auto found = poolIndices_.find(name);
        if (found == poolIndices_.end() || found->second <= 0)
        {
            continue;
        }
        // An entry with a stack holds several layers and goes to the stack output, any other one
        // is written as a single grid.
        if (gridPool[found->second].stack != nullptr)
        {
            WriteStackOutput(found->second);
        }
        else
        {
            WriteResultGrids(found->second, true, false);
        }
    }
}
