// The surface routing's runoff concentration per subbasin: travel-time zones, linear storages, the
// runoff arrays handed to the routing, and the tracer set-up that builds them.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>
#include <string>

#include "framework/cellorder.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/gridpool.h"
#include "framework/runoffconcentration.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "lateral/surfrout.h"

namespace
{

// Turns the water and tracer loads waiting in the travel-time zones into runoff per subbasin.
// InitTracers comes first: it builds the zone queues, whose lengths stay in maxzeit_, and the flow
// arrays. In each time step BeginTimeStep shifts the queues, the routing's soil sub-steps add
// their fills, and RouteSubbasinRunoff takes zone 1, passes it through a linear storage per
// subbasin and adds the base flow. In the queues and flow arrays row 0 is the water and rows 1 to
// tracerCount are the tracers, with subbasins counted from 1.
constexpr const char* kModelLog = "modell_0.log";

}  // namespace

// The handle is kept and read again in each RouteSubbasinRunoff, row 0 as flow and row t as the
// concentration of tracer t, so the arrays must outlive the run. Without a call the base flow
// counts as 0.
void surfaceroutingclass::SetQBArray(SubbasinFlowArray arrays)
{
    if (controlFlag != 0)
    {
        baseflow_ = arrays;
    }
}

// One recession value per subbasin, read from index 1, for the storage of the direct runoff. Left
// null, ConcentrateRunoff passes 0 and tells StorageConstant that no value was given.
void surfaceroutingclass::SetKelsqd(double* values)
{
    if (controlFlag != 0)
    {
        kelsqd_ = values;
    }
}

void surfaceroutingclass::SetKelsqi(double* values)
{
    if (controlFlag != 0)
    {
        kelsqi_ = values;
    }
}

// These arrays are written, not read as input: RouteSubbasinRunoff puts the interflow leaving zone
// 1 here instead of into QI_. They therefore need tracerCount + 1 rows, each reaching up to index
// zoneCount.
void surfaceroutingclass::SetQIArray(SubbasinFlowArray arrays)
{
    if (controlFlag != 0)
    {
        qiReplacement_ = arrays;
    }
}

// The counterpart of SetQIArray for the direct runoff: the depth and concentrations leaving zone 1
// go here instead of into QD_, before the linear storage acts on them.
void surfaceroutingclass::SetQDArray(SubbasinFlowArray arrays)
{
    if (controlFlag != 0)
    {
        qdReplacement_ = arrays;
    }
}

// Row 0 of the result is the total runoff, row t the mixed concentration of tracer t, both as the
// last RouteSubbasinRunoff left them. A switched-off module returns null, so the caller must test
// for it.
SubbasinFlowArray surfaceroutingclass::GetQgArray()
{
    if (controlFlag == 0)
    {
        return nullptr;
    }
    // The arrays exist only after the tracer set-up: asking earlier is a wiring error.
    SubbasinFlowArray qg = Qg_.Get();
    if (qg == nullptr)
    {
        Fail(kRunoffArraysMissing,
             "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)");
    }
    if (qg[0] == nullptr)
    {
        Fail(kRunoffArraysMissing,
             "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)");
    }
    return qg;
}

// Exceptions end here and become a status code. The base class goes first because the steps below
// use tracerCount and tracerRecords. A switched-off module reports status 0 and builds nothing.
void surfaceroutingclass::InitTracers(int& status, int count, TracerDefinition* table,
                                      StatisticEntry* statisticTable, int statisticCount)
{
    status = 0;
    if (controlFlag == 0)
    {
        return;
    }
    try
    {
        teilmodellklasse::InitTracers(status, count, table, statisticTable, statisticCount);
        if (status != 0)
        {
            throw status;
        }
        // The routing starts each soil sub-step from the soil's concentrations: a decaying tracer
        // decays over that sub-step, not over the whole step.
        subStepDecay_.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
        for (int k = 1; k <= tracerCount; ++k)
        {
            // The n-th root makes n sub-steps decay as much as one whole step: a factor of 0.81
            // with 2 sub-steps gives 0.9 each, and 0.9 x 0.9 = 0.81. The lower bound of 1 avoids a
            // division by zero.
            subStepDecay_[k] = std::pow(tracerRecords[k].decayFactor, 1.0 / std::max(subSteps, 1));
        }
        // Runs even without tracers, since the water's own queues in row 0 are built here.
        FlowTimeDistribution();
        if (tracerCount >= 1)
        {
            SetUpTracerGrids();
        }
        for (OwnedFlowArray* array : {&Qg_, &QD_, &QDd_, &QI_, &QIi_})
        {
            array->Allocate(tracerCount + 1, zoneCount);
        }
        // Set last, so that a set-up that broke off leaves it unset and RouteSubbasinRunoff stops
        // instead of using arrays that were not allocated.
        tracersSetUp_ = true;
    }
    catch (int code)
    {
        status = code;
    }
    catch (const std::bad_alloc&)
    {
        status = kMemoryError;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

// Fills the per-tracer grid tables, which are indexed from 1; entry 0 stays null. The flow-time
// queues are already built when this runs.
void surfaceroutingclass::SetUpTracerGrids()
{
    const std::size_t size = static_cast<std::size_t>(tracerCount) + 1;
    concQD_.assign(size, nullptr);
    concQI_.assign(size, nullptr);
    storageConc_.assign(size, nullptr);
    storageConcEntries_.assign(size, -1);
    pendingConc_.assign(size, nullptr);
    if (FreeGridIndex() >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid, "no free grid anymore, allowed number of grids is " +
                              std::to_string(kNoFreeGridIndex) + "!");
    }
    // Stays true only if the storage grid of each tracer is found below; one missing grid clears
    // it for the whole module. StartPass then applies subStepDecay_ to the radioactive tracers
    // itself.
    storageConcShared_ = true;
    sums_.tracerLoss.assign(size, ZoneTotals{});
    for (ZoneTotals& loss : sums_.tracerLoss)
    {
        loss.Resize(std::max(zoneCount, 0), SubStepSumPieces());
    }
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::string number = std::to_string(t);
        concQD_[t] = Required(("_CONC_QD_" + number + "_").c_str());
        concQI_[t] = Required(("_CONC_QI_" + number + "_").c_str());
        // Only the explicit methods let runoff enter bit by bit and so need its concentration kept
        // apart. With method 6 the entry stays null, and StartPass does not touch it.
        if (section_.method != 6)
        {
            pendingConc_[t] = NewGrid(false, 0.0, 0.0);
        }
        const std::string name = "concstor_tracer_" + number + "_SiltingUpModel";
        storageConc_[t] = Optional(name.c_str());
        if (storageConc_[t] != nullptr)
        {
            continue;
        }
        // The silting-up model's name for the surface water's concentration: the module's own
        // tracer grid holds the same and writes the file, this one only lends the name.
        storageConcShared_ = false;
        storageConc_[t] = NewGrid(true, 0.0, nodata);
        storageConcEntries_[t] = Register(tracerRecords[t].storageFileName, name.c_str(), 0,
                                          storageConc_[t], nullptr, 1, true);
        ExchangeHalo(storageConcEntries_[t]);
    }
}

// Undoes InitTracers: the grid tables are emptied and the flow arrays released, so handles
// obtained from GetQgArray must not be used afterwards. Clearing tracersSetUp_ makes a later
// RouteSubbasinRunoff stop until the tracers are set up again.
void surfaceroutingclass::CloseTracers()
{
    if (controlFlag == 0)
    {
        return;
    }
    concQD_.clear();
    concQI_.clear();
    storageConc_.clear();
    pendingConc_.clear();
    sums_.tracerLoss.clear();
    for (OwnedFlowArray* array : {&Qg_, &QD_, &QDd_, &QI_, &QIi_})
    {
        array->Release();
    }
    tracersSetUp_ = false;
    teilmodellklasse::CloseTracers();
}

void surfaceroutingclass::CheckFlowTimes()
{
    // A flow time below 1 step names zone 0, which never leaves, or no zone at all: the water of
    // such a cell would be lost. One beyond the bound would size the queues without limit, and
    // its cast to a zone number would overflow. Every instance stops at the first such cell in
    // row order.
    const double limit = MaxTravelTimeZones();
    CellFault own;
    ForEachActiveCell(
        [&](int r, int c)
        {
            const double value = flowTimes_[r][c];
            // Row 0 means that no fault was found yet, so the first one is kept. The negated
            // comparisons also catch NaN, which a plain value < 1.0 would let through. A value of
            // 0.5 is refused because its cast would name zone 0.
            if (own.row == 0 && (!(value >= 1.0) || value == nodata || !(value <= limit)))
            {
                own = {r, c, value};
            }
        });
    // Reached by each instance, with or without a fault of its own, because the result is agreed
    // between them; an early return before this call would leave the others waiting.
    const CellFault fault = FirstCellFaultOverInstances(own);
    if (fault.row == 0)
    {
        return;
    }
    std::ostringstream what;
    what << "the grid flow_times (" << gridPool[FindGrid("flow_times", false)].fileName << ") of "
         << moduleName << " holds " << fault.value << " steps in cell row " << fault.row
         << ", column " << fault.column << ": ";
    // The same test as in the search, now on the agreed cell, chooses the message: too short, NaN
    // or nodata here, beyond the bound otherwise.
    if (!(fault.value >= 1.0) || fault.value == nodata)
    {
        what << "every cell needs a flow time of 1 step or more";
    }
    else
    {
        what << TravelTimeBoundText(fault.value);
    }
    Fail(kFlowTimesNodata, what.str());
}

// Builds the queues in a fixed order: the longest flow time per subbasin, the arrays sized by it,
// the cells' weights, the zone shares and last the cold-start content. The flow times are checked
// before they are first used as sizes.
void surfaceroutingclass::FlowTimeDistribution()
{
    *diagnostics << "looking for longest flow travel time" << DiagStream::kEndEntry;
    const int n = zoneCount;
    const int flowIndexes = tracerCount + 1;
    maxzeit_.assign(static_cast<std::size_t>(n) + 1, 0.0);
    if (flowTimes_ != nullptr)
    {
        CheckFlowTimes();
        ForEachActiveCell(
            [&](int r, int c)
            {
                const int s = SubbasinOf(r, c);
                if (s >= 1)
                {
                    // The maximum may keep a fraction. PreloadZones and ShiftZones get it cast to
                    // a whole number, just as ZoneOf casts the cell's flow time: 3.7 means 3
                    // zones, and the cell itself lies in zone 3.
                    maxzeit_[s] = std::max(maxzeit_[s], flowTimes_[r][c]);
                }
            });
    }
    else
    {
        // Without flow times ZoneOf puts each cell into zone 1, so one zone per subbasin is
        // enough, and the runoff reaches the linear storage in the step in which it forms.
        std::fill(maxzeit_.begin() + 1, maxzeit_.end(), 1.0);
    }
    BuildZoneArrays(zoneFZT_QD_, zoneFZT_QI_, flowIndexes, maxzeit_, flowTimes_ == nullptr);
    if (flowTimes_ == nullptr)
    {
        if (rank == 0)
        {
            FileCloser log(std::fopen(kModelLog, "a"));
            if (log.Get() == nullptr)
            {
                *diagnostics << "WARNING: log-file " << kModelLog << " could not be opened"
                             << DiagStream::kEndEntry;
            }
            else
            {
                std::fputs(
                    "flow time distribution will not be calculated (no flow time grid provided)\n",
                    log.Get());
            }
        }
    }
    else
    {
        for (int r = firstRow; r <= lastRow; ++r)
        {
            *diagnostics << ".";
        }
        *diagnostics << DiagStream::kEndEntry;
        zoneFills_.clear();
        ForEachActiveCell(
            [&](int r, int c)
            {
                const int s = SubbasinOf(r, c);
                if (s < 1)
                {
                    return;
                }
                const double w = CellWeight(r, c);
                // The same field order as in FillZones: cell key, row 0 for the water, subbasin,
                // zone, then three fields for the direct runoff and three for the interflow. The
                // amounts are 0, as only the weights matter here.
                zoneFills_.push_back({cellorder::CellKey(r, c, ncols), 0.0, static_cast<double>(s),
                                      static_cast<double>(ZoneOf(r, c)), 0.0, w, w, 0.0, w, w});
            });
        // The cells' weights per zone, summed over the instances.
        SumZoneWeights(zoneFills_, zoneFZT_QD_, zoneFZT_QI_, n);

        // Stays empty on instances other than the first, and also when the log cannot be opened;
        // SetZoneShares then gets a null log and the set-up goes on.
        FileCloser log;
        if (rank == 0)
        {
            log.Reset(std::fopen(kModelLog, "a"));
            if (log.Get() == nullptr)
            {
                *diagnostics << "WARNING:warning: error opening log-file " << kModelLog
                             << DiagStream::kEndEntry;
            }
            else
            {
                std::fputs("Flow time distribution:\n", log.Get());
            }
        }
        std::vector<int> codes(static_cast<std::size_t>(n) + 1, 0);
        for (int s = 1; s <= n; ++s)
        {
            codes[s] = static_cast<int>(zoneRecords[s].code);
        }
        // The tracers' runoff keeps weights of its own: only the water's shares are set here.
        const ZoneShareFault fault =
            SetZoneShares(zoneFZT_QD_, zoneFZT_QI_, maxzeit_, codes, true, log.Get());
        if (fault.code == kFlowTimesNodata)
        {
            // Written as a stream writes a double: zone codes are whole numbers and read as such.
            std::ostringstream code;
            code << zoneRecords[fault.subbasin].code;
            Fail(kFlowTimesNodata, std::string("all cells in ") +
                                       gridPool[FindGrid("flow_times", false)].fileName +
                                       ", subbasin " + code.str() + " are NODATA!");
        }
        if (fault.code == kFirstFlowZoneEmpty)
        {
            Fail(kFirstFlowZoneEmpty, "in flow-travel-time grid: the first time zone of subbasin " +
                                          std::to_string(fault.subbasin) + " has no cells!");
        }
    }
    // The queues hold each instance's own cells; the cold start's weights are the first
    // instance's alone, once per sub-step as the sub-steps add them, so that a cold start does
    // not depend on the number of instances.
    const double factor = rank == 0 ? std::max(subSteps, 1) : 0.0;
    // Only row 0, the water, is preloaded. With 4 sub-steps FillZones adds a cell's weight 4 times
    // per step, hence a factor of 4 on the first instance and 0 on the others.
    for (ZoneQueues* queues : {&zoneFZT_QD_, &zoneFZT_QI_})
    {
        for (int s = 1; s <= n; ++s)
        {
            runoffkernel::PreloadZones((*queues)[0][s].data(), static_cast<int>(maxzeit_[s]),
                                       factor);
        }
    }
}

// Must come once per time step, before the first soil sub-step fills the zones: a second call
// would move the queues on by another step. The base class runs even if the module is switched
// off.
void surfaceroutingclass::BeginTimeStep(long hour, long day, long month, long year)
{
    teilmodellklasse::Run(hour, day, month, year);
    if (controlFlag == 0)
    {
        return;
    }
    for (ZoneStatistic* s : {&runoffStatistics_[0], &runoffStatistics_[1], &runoffStatistics_[2],
                             &runoffStatistics_[3], &storageStatistic_})
    {
        if (s->statistic)
        {
            s->statistic->NewInterval();
        }
    }
    for (int k = 1; k <= tracerCount; ++k)
    {
        tracerRecords[k].zoneStatistic->NewInterval();
    }
    for (ZoneQueues* queues : {&zoneFZT_QD_, &zoneFZT_QI_})
    {
        // The tracer rows shift together with the water row and by the same number of zones, so
        // that a load stays in the zone of the water that carries it.
        for (auto& perSubbasin : *queues)
        {
            for (int s = 1; s < static_cast<int>(perSubbasin.size()); ++s)
            {
                runoffkernel::ShiftZones(perSubbasin[s].data(), static_cast<int>(maxzeit_[s]));
            }
        }
    }
}

// Handles one runoff component of one subbasin. The outflow array is also the storage's memory: on
// entry it holds the outflow and concentrations of the previous step, so it must not be cleared
// between steps.
void surfaceroutingclass::ConcentrateRunoff(ZoneQueues& queues, SubbasinFlowArray inflow,
                                            SubbasinFlowArray outflow, const double* recession,
                                            ZoneStatistic& statistic, int s)
{
    const int flowIndexes = tracerCount + 1;
    for (int f = 0; f < flowIndexes; ++f)
    {
        // Row 0 gives the water of the whole step, a tracer row its concentration. For a cell of
        // weight w yielding 1 mm in each of 4 sub-steps, FillZones adds 4 x 1 x w each time: 16w
        // over a weight of 4w is 4 mm.
        inflow[f][s] = runoffkernel::ZoneDepth(queues[f][s][1]);
    }
    const double a = runoffkernel::StorageConstant(
        timeStep, recession != nullptr ? recession[s] : 0.0, recession == nullptr);
    // Kept aside because the tracers' mixing needs the outflow before and after the step. Row 0 is
    // overwritten only after the loop over the tracers.
    const double oldOutflow = outflow[0][s];
    const double newOutflow = runoffkernel::StorageOutflow(a, oldOutflow, inflow[0][s]);
    for (int t = 1; t < flowIndexes; ++t)
    {
        outflow[t][s] = runoffkernel::StorageConcentration(a, oldOutflow, outflow[t][s],
                                                           inflow[0][s], inflow[t][s], newOutflow);
    }
    outflow[0][s] = newOutflow;
    // Sum over weight gives the outflow back, while a sum over several subbasins becomes a mean
    // weighted by their shares: an outflow of 5 with a share of 0.2 enters as 1.0 over 0.2.
    ZoneRecord& record = statistic.zones[s];
    record.count = record.share;
    record.weight = record.share;
    record.sum = newOutflow * record.share;
}

// Closes the time step, after the soil sub-steps have filled the zones. All instances must call
// it, since it reduces and broadcasts between them; only the first one computes the storages.
void surfaceroutingclass::RouteSubbasinRunoff(long /*hour*/, long /*day*/, long /*month*/,
                                              long /*year*/)
{
    if (controlFlag == 0)
    {
        return;
    }
    if (!tracersSetUp_)
    {
        Fail(kRunoffArraysMissing,
             "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)");
    }
    const int n = zoneCount;
    const int flowIndexes = tracerCount + 1;
    // The queues hold each instance's own cells, so the leaving zones are brought together before
    // the first instance reads zone 1 below.
    ReduceLeavingZones(zoneFZT_QD_, zoneFZT_QI_, flowIndexes, n);

    SubbasinFlowArray qd = qdReplacement_ != nullptr ? qdReplacement_ : QD_.Get();
    SubbasinFlowArray qi = qiReplacement_ != nullptr ? qiReplacement_ : QI_.Get();
    SubbasinFlowArray qdd = QDd_.Get();
    SubbasinFlowArray qii = QIi_.Get();
    SubbasinFlowArray qg = Qg_.Get();
    if (rank == 0)
    {
        for (int s = 1; s <= n; ++s)
        {
            ConcentrateRunoff(zoneFZT_QD_, qd, qdd, kelsqd_,
                              runoffStatistics_[kSurfaceDirectStatistic], s);
            ConcentrateRunoff(zoneFZT_QI_, qi, qii, kelsqi_,
                              runoffStatistics_[kSurfaceInterflowStatistic], s);
            const double base = baseflow_ != nullptr ? baseflow_[0][s] : 0.0;
            qg[0][s] = qdd[0][s] + qii[0][s] + base;
            for (const auto& [entry, value] : {std::pair{kSurfaceBaseflowStatistic, base},
                                               std::pair{kSurfaceTotalStatistic, qg[0][s]}})
            {
                ZoneRecord& record = runoffStatistics_[entry].zones[s];
                record.count = record.share;
                record.weight = record.share;
                record.sum = value * record.share;
            }
        }
    }
    // The routing and the tracer statistics read the arrays on every instance alike.
    for (OwnedFlowArray* array : {&QD_, &QI_, &QDd_, &QIi_, &Qg_})
    {
        // Besides the results this spreads the memory of the linear storages, QDd_ and QIi_, and
        // the tracer loop below relies on it, as it mixes on each instance from these arrays.
        if (!array->values.empty())
        {
            MPI_Bcast(array->values.data(), static_cast<int>(array->values.size()), MPI_DOUBLE, 0,
                      MPI_COMM_WORLD);
        }
    }
    for (ZoneStatistic* s : {&runoffStatistics_[kSurfaceDirectStatistic],
                             &runoffStatistics_[kSurfaceInterflowStatistic],
                             &runoffStatistics_[kSurfaceTotalStatistic],
                             &runoffStatistics_[kSurfaceBaseflowStatistic]})
    {
        if (s->statistic)
        {
            s->statistic->CompleteInterval(currentYear, currentMonth, currentDay, currentHour, 0);
        }
    }
    if (storageStatistic_.statistic)
    {
        // A store: the water left on the cells at the end of the step, which the state keeps,
        // not a mean over the soil sub-steps.
        ForEachActiveCell(
            [&](int r, int c) {
                storageStatistic_.statistic->AddValue(r, c, SubbasinOf(r, c), surfaceStorage_[r][c],
                                                      1.0);
            });
        storageStatistic_.statistic->CompleteInterval(currentYear, currentMonth, currentDay,
                                                      currentHour, 1);
    }
    for (int t = 1; t <= tracerCount; ++t)
    {
        for (int s = 1; s <= n; ++s)
        {
            const double b = baseflow_ != nullptr ? baseflow_[0][s] : 0.0;
            const double i = qii[0][s];
            const double d = qdd[0][s];
            const double bt = baseflow_ != nullptr ? baseflow_[t][s] : 0.0;
            // The mean concentration weighted by flow. Flows of 1, 1 and 2 for base flow,
            // interflow and direct runoff with concentrations 4, 8 and 2 give (4 + 8 + 4) / 4 = 4.
            // A subbasin without runoff gets 0 instead of a division by zero.
            qg[t][s] =
                b + i + d > 0.0 ? (b * bt + i * qii[t][s] + d * qdd[t][s]) / (b + i + d) : 0.0;
            ZoneRecord& record = tracerRecords[t].zoneSums[s];
            // Count and weight are 1 rather than the subbasin's share, so the concentration enters
            // the statistic unchanged.
            record.count = 1.0;
            record.sum = qg[t][s];
            record.weight = 1.0;
        }
        tracerRecords[t].zoneStatistic->CompleteInterval(currentYear, currentMonth, currentDay,
                                                         currentHour, 0);
        WriteResultGrids(tracerRecords[t].storageIndex, true, false);
    }
    WriteStackOutput(velocityEntry_);
    WriteStackOutput(fluxesEntry_);
}

// The runoff and storage statistics are optional and tested one by one; those of the tracers are
// used without a test and must exist for each tracer.
void surfaceroutingclass::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (ZoneStatistic* s : {&runoffStatistics_[0], &runoffStatistics_[1], &runoffStatistics_[2],
                             &runoffStatistics_[3], &storageStatistic_})
    {
        if (s->statistic)
        {
            s->statistic->FlushBuffer();
        }
    }
    for (int k = 1; k <= tracerCount; ++k)
    {
        tracerRecords[k].zoneStatistic->FlushBuffer();
    }
}
