// The routing module in time: its hand-over operations, the routing initialisation, the exchange
// of the lake cells between the instances and the step.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/routstatistic.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "routing/abfluss.h"

namespace
{

constexpr int kDischargeInCubicMetres = 1;
// Observed discharge
constexpr double kMissing = -9999.0;
// CompareWithObserved refills the window after rotating it, while the finished step is still its
// reference. Before the rotation row 20 lies 10 steps ahead of that step, afterwards 11, so the
// row to fetch is one step further than the distance from row 10 to row 20.
constexpr int kAheadOfCurrent = kCurrentObservedRow + 1;  // steps from the current to row 20

std::string DateText(const RoutingDate& date)
{
    return std::to_string(date.day) + "." + std::to_string(date.month) + "." +
           std::to_string(date.year) + " " + std::to_string(date.hour) + "h";
}

const char* const kLinkFault =
    "\n ---> Error in connecting internal abstractions with internal "
    "inflows:\n";

}  // namespace

void abflussmodellklasse::FailWithoutRunoff()
{
    Fail(kNoRoutingRunoff,
         "No valid discharges for discharge routing!\nYou have to run the model including at "
         "least precipitation interpolation and soil model\nif discharges are wished.");
}

// Keeps the caller's pointer rather than a copy of the runoff, so the arrays must stay alive as
// long as steps are run; Run reads them anew each time. It has to come before InitRouting, which
// fails without a pointer and writes into the outflow arrays sized here.
void abflussmodellklasse::SetQgArray(SubbasinFlowArray arrays)
{
    if (controlFlag == 0)
    {
        return;
    }
    if (arrays == nullptr)
    {
        FailWithoutRunoff();
    }
    runoff_ = arrays;
    // The index space is shared: subbasins 1 to zoneCount first, then the inflows, then the
    // abstractions. Code that copies up to zoneCount plus the inflow count therefore covers
    // everything that feeds a channel and leaves the abstractions out.
    const std::size_t indices =
        static_cast<std::size_t>(zoneCount + counts_.inflows + counts_.abstractions) + 3;
    // One vector per flow index, 0 for the water and 1 to tracerCount for the tracers. Assigning
    // replaces the contents with zeros, so values routed before are lost, but the address of the
    // outer vector, which FlowArrays hands out, stays the same.
    subbasinOutflow_.assign(static_cast<std::size_t>(tracerCount) + 1,
                            std::vector<double>(indices, 0.0));
}

// The records are shared, not private to the routing: PrepareIrrigationDemand rewrites their sums
// in each step and the descriptions see the result through the same pointer. A null pointer turns
// off both the preparation and the passing on of irrigation water.
void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand)
{
    if (controlFlag == 0)
    {
        return;
    }
    irrigationDemand_ = demand;
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->SetIrrigationDemand(demand);
    }
}

// The description's number goes along with the records. Run refreshes the records after each
// routed description as long as the pointer kept here is not null.
void abflussmodellklasse::SetRiverLinkRecords(RiverLinkRecord* records)
{
    if (controlFlag == 0)
    {
        return;
    }
    riverLinks_ = records;
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->SetRiverLinkRecords(records, i);
    }
}

// The descriptions were given the address of dischargeUnit_ in InitRouting, not its value, so a
// change made here reaches them without another hand-over.
void abflussmodellklasse::SetDischargeUnit(int unit)
{
    if (controlFlag != 0)
    {
        dischargeUnit_ = unit;
    }
}

void abflussmodellklasse::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    if (routed_)
    {
        routed_->FlushBuffer();
    }
    FlushTracerStatistics();
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->FlushElementOutputs(1);
    }
}

// Bundles addresses of this object's own members, so all descriptions read and write the same
// arrays and one sees what another has left there. The addresses hold as long as this object lives
// and is not moved. Observed rows are passed as null when no observed file was opened.
RoutingFlowArrays abflussmodellklasse::FlowArrays()
{
    RoutingFlowArrays arrays;
    arrays.subbasinOutflow = &subbasinOutflow_;
    arrays.subintervalRunoff = &subintervalRunoff_;
    arrays.channelQueue = &channelQueue_;
    arrays.observedRows = observedOpened_ ? &window_ : nullptr;
    arrays.observedColumns = &observedColumn_;
    arrays.dischargeUnit = &dischargeUnit_;
    return arrays;
}

// Depends on a fixed order: the runoff goes into the shared arrays, the descriptions receive those
// arrays, the internal inflows are linked to their abstractions, and then the channels are given
// their starting storage. Only after that can Route run, which WarmUp calls repeatedly.
void abflussmodellklasse::InitRouting()
{
    if (controlFlag == 0)
    {
        return;
    }
    if (runoff_ == nullptr)
    {
        FailWithoutRunoff();
    }
    const int flows = tracerCount;
    const int inflowEnd = zoneCount + counts_.inflows;
    for (int l = 0; l <= flows; ++l)
    {
        // Clearing the whole vector first also sets the inflow and abstraction entries to zero;
        // the loop below fills the subbasins alone, so external inflows bring no water into the
        // starting state.
        std::fill(subbasinOutflow_[l].begin(), subbasinOutflow_[l].end(), 0.0);
        for (int x = 1; x <= zoneCount; ++x)
        {
            subbasinOutflow_[l][x] = runoff_[l][x];
        }
    }
    const RoutingFlowArrays arrays = FlowArrays();
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->SetFlowArrays(arrays);
    }
    for (int l = 0; l <= flows; ++l)
    {
        for (int k = 1; k <= section_.subintervals; ++k)
        {
            // The depth is repeated, not divided, in the sub-intervals: with 4 sub-intervals a
            // runoff of 2 mm appears as 2 in each of them. Both ranges start at index 1, as entry
            // 0 belongs to no subbasin.
            std::copy(subbasinOutflow_[l].begin() + 1, subbasinOutflow_[l].begin() + inflowEnd + 1,
                      subintervalRunoff_[l][k].begin() + 1);
        }
    }
    if (diagnostics != nullptr)
    {
        *diagnostics << "checking connection of internal inflows and abstractions"
                     << DiagStream::kEndEntry;
    }
    LinkInternalInflows();
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->InitChannelStorage();
    }
    double hours = 0.0;
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        hours += descriptions_[i]->LongestTravelHours();
    }
    // Sums the longest travel time of every description, as if they lay in one chain, which covers
    // the longest path through the network. The hours are turned into steps and rounded up: 50 h
    // with steps of 1440 minutes give 50 / 1440 * 60 = 2.08, so 3 passes. Without any travel time
    // one pass remains.
    warmUpPasses_ = std::max(1, static_cast<int>(std::ceil(hours / timeStep * 60.0)));
    // Set before the early return below, because Run refuses to route until this flag is true,
    // also when the warm-up is left out.
    routingReady_ = true;
    // Channels whose storage is read from grids start as they were stored.
    if (lakeReadGrids_ != 0)
    {
        return;
    }
    WarmUp();
}

// Pairs each internal inflow with the abstraction that carries the same number, in two sweeps. The
// first starts from the inflows and finds those with no partner, with two, or with one at the same
// outlet; the second starts from the abstractions and finds those that no inflow asked for. Every
// fault ends the run, so the routing starts only with a complete set of links.
void abflussmodellklasse::LinkInternalInflows()
{
    const int count = DescriptionCount();
    for (int i = 1; i <= count; ++i)
    {
        routingclass& receiving = *descriptions_[i];
        for (int j = 1; j <= receiving.InflowCount(); ++j)
        {
            if (receiving.InflowModus(j) != kInflowIntern)
            {
                continue;
            }
            const int number = receiving.InflowCode(j);
            bool linked = false;
            // The search goes on after a match on purpose. Leaving the loop at the first hit would
            // hide a second abstraction with the same number, which the check on linked reports as
            // a fault.
            for (int d = 1; d <= count; ++d)
            {
                routingclass& giving = *descriptions_[d];
                for (int a = 1; a <= giving.AbstractionCount(); ++a)
                {
                    AL_class& abstraction = giving.Abstraction(a);
                    if (!abstraction.Internal() || abstraction.Code() != number)
                    {
                        continue;
                    }
                    if (linked)
                    {
                        Fail(kInflowLinkedTwice,
                             std::string(kLinkFault) + "in routing description " +
                                 std::to_string(d) + " for TG " + std::to_string(giving.TGCode()) +
                                 ":\nInflow " + std::to_string(number) +
                                 " is already connected to an internal abstraction.\nEach "
                                 "abstaction (AL-element) must be conencted to exactly one "
                                 "internal inflow(ZL-element)\n");
                    }
                    if (giving.TGCode() == receiving.TGCode())
                    {
                        Fail(kInflowLinkSameOutlet,
                             std::string(kLinkFault) + "Abstraction AL " + std::to_string(number) +
                                 " from routing description " + std::to_string(d) +
                                 " and inflow ZL " + std::to_string(number) +
                                 " are both defined for the same routing-subbasin TG " +
                                 std::to_string(receiving.TGCode()) + ".\nthis is not allowed\n");
                    }
                    // The abstraction is told the index of the receiving description's first
                    // channel only when that channel is not itself fed by an inflow; 0 stands for
                    // no such channel, also when the description has no channels at all.
                    const bool tributaryFirst =
                        receiving.ChannelCount() > 0 && receiving.KindOf(1) != ChannelKind::kInflow;
                    abstraction.ConnectToInflow(receiving.OutletIndex(),
                                                tributaryFirst ? receiving.ChannelIndex(1) : 0,
                                                receiving.TGArea(), receiving.TGFactor());
                    linked = true;
                }
            }
            if (!linked)
            {
                Fail(kInflowWithoutLink,
                     std::string(kLinkFault) + "in routing description " + std::to_string(i) +
                         " for TG " + std::to_string(receiving.TGCode()) +
                         ":\nInternal Inflow ZL " + std::to_string(number) +
                         " has no conenction to an internal abstraction.\nthis is not allowed\n");
            }
        }
    }
    // Needs the links of the sweep above to be complete: an abstraction counts as unconnected only
    // once every inflow has had its chance to claim it.
    for (int d = 1; d <= count; ++d)
    {
        const routingclass& description = *descriptions_[d];
        for (int a = 1; a <= description.AbstractionCount(); ++a)
        {
            const AL_class& abstraction = description.Abstraction(a);
            if (abstraction.Internal() && !abstraction.Connected())
            {
                Fail(kUnlinkedAbstraction,
                     std::string(kLinkFault) + "in routing description " + std::to_string(d) +
                         " for TG " + std::to_string(description.TGCode()) +
                         ":\nInternal abstraction AL " + std::to_string(abstraction.Code()) +
                         " is not connected to any internal inflow.\n");
            }
        }
    }
}

// Routes the starting runoff as often as InitRouting worked out, so that water from the most
// distant subbasin has reached the outlets before the first real step. The date passed to Route is
// all zeros, as these passes belong to no time step.
void abflussmodellklasse::WarmUp()
{
    if (diagnostics != nullptr)
    {
        *diagnostics << "routing the initialization discharges (" << warmUpPasses_ << " times)"
                     << DiagStream::kEndEntry;
    }
    const int flows = tracerCount;
    const int inflowEnd = zoneCount + counts_.inflows;
    // Route changes the shared outflow array, so the starting runoff is kept aside here. The
    // restore at the end of each pass also runs after the last one: the array then holds the
    // starting runoff again, while the filled channels carry the result of the warm-up.
    const std::vector<std::vector<double>> saved = subbasinOutflow_;
    for (int pass = 1; pass <= warmUpPasses_; ++pass)
    {
        for (int l = 0; l <= flows; ++l)
        {
            for (int k = 1; k <= section_.subintervals; ++k)
            {
                std::copy(subbasinOutflow_[l].begin() + 1,
                          subbasinOutflow_[l].begin() + inflowEnd + 1,
                          subintervalRunoff_[l][k].begin() + 1);
            }
        }
        for (int i = 1; i <= DescriptionCount(); ++i)
        {
            descriptions_[i]->Route(0, 0, 0, 0);
        }
        if (diagnostics != nullptr)
        {
            *diagnostics << ".";
        }
        // The subbasins start every pass from their starting runoff; the inflows keep what the
        // pass left in them.
        for (int l = 0; l <= flows; ++l)
        {
            std::copy(saved[l].begin() + 1, saved[l].begin() + zoneCount + 1,
                      subbasinOutflow_[l].begin() + 1);
        }
    }
    if (diagnostics != nullptr)
    {
        *diagnostics << DiagStream::kEndEntry;
    }
}

// The counting and the exchange below are collective MPI work, so the early returns have to turn
// out the same on all instances. An instance that left early while another went on would leave
// that one waiting in MPI_Reduce.
void abflussmodellklasse::InitLakeCells(bool interceptionFirst)
{
    interceptionFirst_ = interceptionFirst;
    if (routingActive_ <= 0)
    {
        return;
    }
    // The first instance goes by the lake settings it already holds; the others read them here,
    // before the flow control decides whether they take part in the exchange.
    if (rank != 0)
    {
        ReadLakeSettings("[lake_model]");
    }
    if (lakeFlowControl_ == 0)
    {
        return;
    }
    lakeCells_.assign(static_cast<std::size_t>(instanceCount) + 1, 0);
    if (FindGrid("lake_codes", true) == 0)
    {
        return;
    }
    lakeCodesIndex_ = GetGridIndex("lake_codes");
    pondingIndex_ = FindGrid("ponding_storage", true) != 0 ? GetGridIndex("ponding_storage")
                                                           : GetGridIndex("ponding_storage_top");
    transpirationIndex_ = GetGridIndex("real_transpiration0");
    // These two grids are optional. An index of 0 means absent, and GatherLakeGrids tests for it
    // before it exchanges them.
    downwardIndex_ = FindGrid("q_downext", true);
    baseflowIndex_ = FindGrid("baseflow", true);
    // Chooses the grid whose values later land in precOnLakes_. Snow cover outflow and throughfall
    // swap places depending on which of the two processes comes first; precipitation is named last
    // in both cases.
    waterInputIndex_ = interceptionFirst
                           ? GetGridIndexOf3("snowcover_outflow", "throughfall0", "precipitation")
                           : GetGridIndexOf3("throughfall0", "snowcover_outflow", "precipitation");
    tracerStorageIndices_.assign(static_cast<std::size_t>(tracerTableCount_) + 1, 0);
    for (int t = 1; t <= tracerTableCount_; ++t)
    {
        const std::string name = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
        tracerStorageIndices_[t] = GetGridIndex(name.c_str());
    }
    lakesLinked_ = true;
    // Without a region grid or with a single instance there is no owner to exchange with. The
    // first instance then works directly on its own rows, and the gather and scatter calls are
    // skipped.
    lakeExchange_ = decomposition != nullptr && decomposition->regions != nullptr &&
                    decomposition->instanceCount > 1;

    // The cells the exchange visits: inside the column ranges, owned by this instance.
    const double* const* lakes = gridPool[lakeCodesIndex_].data;
    const double* const* owners = decomposition != nullptr ? decomposition->regions : nullptr;
    std::int64_t own = 0;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? columnRange[r].last : ncols;
        for (int c = first; c <= last; ++c)
        {
            // A lake cell is one whose code lies above nodata. This test, the column limits and
            // the owner check are the same as in ForEachOwnLakeCell and must stay so: the counts
            // set here are handed to the exchange, which relies on them matching the cells
            // visited.
            if (lakes[r][c] > nodata && (owners == nullptr || owners[r][c] == rank))
            {
                ++own;
            }
        }
    }
    // Each instance fills just its own slot and leaves the others at 0, so the element-wise sum
    // gives the full table of counts. With three instances owning 5, 0 and 7 cells, the vectors
    // (5,0,0), (0,0,0) and (0,0,7) add up to (5,0,7).
    lakeCells_[rank] = own;
    std::vector<std::int64_t> sum(lakeCells_.size(), 0);
    MPI_Reduce(lakeCells_.data(), sum.data(), static_cast<int>(sum.size()), MPI_INT64_T, MPI_SUM, 0,
               MPI_COMM_WORLD);
    // On the other instances sum still holds zeros at this point, since the reduce delivers to the
    // first one alone. The broadcast then overwrites them, after which all instances hold the same
    // table.
    lakeCells_ = sum;
    MPI_Bcast(lakeCells_.data(), static_cast<int>(lakeCells_.size()), MPI_INT64_T, 0,
              MPI_COMM_WORLD);
    for (int i = 0; i < instanceCount && diagnostics != nullptr; ++i)
    {
        *diagnostics << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << lakeCells_[i]
                     << DiagStream::kEndEntry;
    }
    if (rank != 0)
    {
        AllocatePondTracers(firstRow, lastRow);
    }
    // The lakes were set up on the first instance before the other instances' ponds were in
    // reach: there the ponding storage of their cells is nodata. The first instance takes every
    // owner's ponds and pond tracers, the lakes start again from them (lake grids read) or write
    // their start into them, and each owner gets its cells back: sending the set-up grid as it
    // stood would give the cells outside the lakes a pond of nodata.
    WithLakeCellsGathered(
        [this]
        {
            for (int i = 1; i <= DescriptionCount(); ++i)
            {
                descriptions_[i]->StartLakesOnCells();
            }
        });
}

// Brackets work with the full exchange: ponds and pond tracers come in, the first instance alone
// changes them, and both go back. Every instance has to call it, also those that skip work,
// because they deliver and receive their cells here. The sequence of exchanges must stay the same
// on all of them.
template <typename Work>
void abflussmodellklasse::WithLakeCellsGathered(Work work)
{
    const double* const* lakes = gridPool[lakeCodesIndex_].data;
    if (lakeExchange_)
    {
        GatherMaskedCells(*decomposition, gridPool[pondingIndex_].data, lakes, lakeCells_.data(),
                          nullptr, *diagnostics);
    }
    TakePondTracers();
    if (rank == 0 && controlFlag != 0)
    {
        work();
    }
    ReturnPondTracers();
    if (lakeExchange_)
    {
        ScatterMaskedCells(*decomposition, gridPool[pondingIndex_].data, lakes, lakeCells_.data(),
                           *diagnostics);
    }
}

void abflussmodellklasse::ContinueLakesOnCells(int readControl)
{
    // The soil's ponds of the state were written before the routing's last step: they lack that
    // step's inflow and release and lie as the soil left them, not level. The lake's water is the
    // volume and concentrations of the routing's own section, which that step ended with.
    if (!lakesLinked_ || lakeReadGrids_ == 0 || !ReadsState(readControl))
    {
        return;
    }
    WithLakeCellsGathered(
        [this]
        {
            for (int i = 1; i <= DescriptionCount(); ++i)
            {
                descriptions_[i]->SpreadLakesOnCells();
            }
        });
}

// Builds one grid per tracer as a contiguous block with a table of row pointers, so that it can be
// addressed by row and column like a pool grid. Rows outside first to last have null pointers and
// must not be touched. For rows 11 to 20 and 50 columns the block has 10 * 51 = 510 values, and
// row 12 starts at offset 51, as column 0 is kept but unused.
void abflussmodellklasse::AllocatePondTracers(int first, int last)
{
    const int n = tracerTableCount_;
    // A second call changes nothing. This matters because a renewed assignment would leave the
    // addresses in pondTracers_ pointing to released memory for whoever holds them.
    if (n < 1 || !pondTracers_.empty())
    {
        return;
    }
    const std::size_t columns = static_cast<std::size_t>(ncols) + 1;
    pondTracerCells_.assign(static_cast<std::size_t>(n) + 1, std::vector<double>());
    pondTracerRows_.assign(static_cast<std::size_t>(n) + 1, std::vector<double*>());
    pondTracers_.assign(static_cast<std::size_t>(n) + 1, nullptr);
    for (int t = 1; t <= n; ++t)
    {
        std::vector<double>& cells = pondTracerCells_[t];
        std::vector<double*>& rows = pondTracerRows_[t];
        cells.assign(static_cast<std::size_t>(std::max(last - first + 1, 0)) * columns, 0.0);
        rows.assign(static_cast<std::size_t>(nrows) + 1, nullptr);
        for (int r = first; r <= last; ++r)
        {
            rows[r] = cells.data() + static_cast<std::size_t>(r - first) * columns;
        }
        pondTracers_[t] = rows.data();
    }
}

// Applies visit to the lake cells this instance answers for. When the cells are not exchanged, the
// first instance alone handles them and the others visit none; otherwise the region grid decides,
// so a cell within the row range that belongs to a neighbour is passed over.
template <typename Visit>
void abflussmodellklasse::ForEachOwnLakeCell(Visit visit) const
{
    if (!lakeExchange_ && rank != 0)
    {
        return;
    }
    const double* const* lakes = gridPool[lakeCodesIndex_].data;
    const double* const* owners = lakeExchange_ ? decomposition->regions : nullptr;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? columnRange[r].last : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (lakes[r][c] > nodata && (owners == nullptr || owners[r][c] == rank))
            {
                visit(r, c);
            }
        }
    }
}

// The own cells have to be copied into the flat grid before the gather, because the gather takes
// its values from that grid and not from the soil's stacks. The loop runs over tracerTableCount_,
// which is known on every instance, so that all make the same number of exchanges.
void abflussmodellklasse::TakePondTracers()
{
    if (!lakesLinked_ || pondTracers_.empty())
    {
        return;
    }
    for (int t = 1; t <= tracerTableCount_; ++t)
    {
        const Matrix3D stack = gridPool[tracerStorageIndices_[t]].stack;
        const Matrix grid = pondTracers_[t];
        ForEachOwnLakeCell([&](int r, int c) { grid[r][c] = stack[r][c][0]; });
        if (lakeExchange_)
        {
            GatherMaskedCells(*decomposition, grid, gridPool[lakeCodesIndex_].data,
                              lakeCells_.data(), nullptr, *diagnostics);
        }
    }
}

// Mirrors TakePondTracers in reverse: the scatter must come first, so that the own cells hold the
// first instance's results when they are written back to level 0. Deeper levels of the soil's
// stacks are left as they are.
void abflussmodellklasse::ReturnPondTracers()
{
    if (!lakesLinked_ || pondTracers_.empty())
    {
        return;
    }
    for (int t = 1; t <= tracerTableCount_; ++t)
    {
        const Matrix3D stack = gridPool[tracerStorageIndices_[t]].stack;
        const Matrix grid = pondTracers_[t];
        if (lakeExchange_)
        {
            ScatterMaskedCells(*decomposition, grid, gridPool[lakeCodesIndex_].data,
                               lakeCells_.data(), *diagnostics);
        }
        ForEachOwnLakeCell([&](int r, int c) { stack[r][c][0] = grid[r][c]; });
    }
}

// Brings together what the lakes need for the step. Without an exchange only the water input has
// to be copied, because the other grids are already within reach of the first instance. With one,
// each instance runs through the same sequence of gathers; an optional grid must therefore be
// present on all instances or on none.
void abflussmodellklasse::GatherLakeGrids()
{
    if (!lakesLinked_)
    {
        return;
    }
    TakePondTracers();
    const double* const* lakes = gridPool[lakeCodesIndex_].data;
    Matrix input = gridPool[waterInputIndex_].data;
    if (!lakeExchange_)
    {
        if (rank != 0)
        {
            return;
        }
        for (int r = firstRow; r <= lastRow; ++r)
        {
            const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
            const int last = columnRange != nullptr ? columnRange[r].last : ncols;
            for (int c = first; c <= last; ++c)
            {
                if (lakes[r][c] > nodata)
                {
                    precOnLakes_[r][c] = input[r][c];
                }
            }
        }
        return;
    }
    const auto gather = [&](int index, Matrix target)
    {
        GatherMaskedCells(*decomposition, gridPool[index].data, lakes, lakeCells_.data(), target,
                          *diagnostics);
    };
    gather(pondingIndex_, nullptr);
    gather(transpirationIndex_, nullptr);
    if (downwardIndex_ > 0)
    {
        gather(downwardIndex_, nullptr);
    }
    if (baseflowIndex_ > 0)
    {
        gather(baseflowIndex_, nullptr);
    }
    // The water input goes into a grid of its own on the first instance, which keeps the lakes'
    // copy apart from the pool grid it came from. The other instances have nothing to receive and
    // pass null.
    gather(waterInputIndex_, rank == 0 ? precOnLakes_ : nullptr);
}

// The closing half of the step's exchange. In Run the first instance gets here after routing and
// the others directly after the gather, so their call pairs with its call. Without linked lakes it
// does nothing.
void abflussmodellklasse::ScatterPondingStorage()
{
    if (lakeExchange_)
    {
        ScatterMaskedCells(*decomposition, gridPool[pondingIndex_].data,
                           gridPool[lakeCodesIndex_].data, lakeCells_.data(), *diagnostics);
    }
    ReturnPondTracers();
}

// Returns the depth itself unless the unit is m3/s. For a discharge, 1 mm over 36 km2 in a step of
// 60 minutes is 36000 m3 in 3600 s, thus 10 m3/s. At the outlet subbasin of a description the
// depth refers to a larger area than the subbasin, so the result is divided by the area factor:
// with 0.25 the 10 become 40.
double abflussmodellklasse::RoutedDischarge(int i) const
{
    const double depth = subbasinOutflow_[0][i];  // mm per time step
    if (dischargeUnit_ != kDischargeInCubicMetres)
    {
        return depth;
    }
    const double discharge = DepthToDischarge(depth, areaShare_[0] * areaShare_[i], timeStep);
    const int description = tgDescription_[i];
    return description > 0 ? discharge / descriptions_[description]->TGFactor() : discharge;
}

// The first instance does the routing, while the others just deliver their lake cells and wait for
// them to come back. The order inside the step matters: demand, runoff and inflows must be in
// place before the first description is routed, and the comparison and the statistics read what
// the last one has left behind.
void abflussmodellklasse::Run(long hour, long day, long month, long year)
{
    StoreDate(hour, day, month, year);
    if (lakeFlowControl_ != 0 && routingActive_ > 0)
    {
        GatherLakeGrids();
    }
    if (rank != 0)
    {
        ScatterPondingStorage();
        return;
    }
    if (controlFlag == 0)
    {
        return;
    }
    if (!omp_in_parallel())
    {
        teilmodellklasse::Run(hour, day, month, year);
    }
    if (!routingReady_)
    {
        FailWithoutRunoff();
    }
    // Must come before Route, since the descriptions read the demand from the same records. It
    // also clears the availability of the previous step, which PassIrrigationDownstream builds up
    // again after the routing.
    PrepareIrrigationDemand();
    const int flows = tracerCount;
    for (int l = 0; l <= flows; ++l)
    {
        // The routing works on its own copy, so the runoff arrays of the delivering model are not
        // altered. It also replaces the routed values the previous step left at the subbasin
        // entries.
        std::copy(runoff_[l] + 1, runoff_[l] + zoneCount + 1, subbasinOutflow_[l].begin() + 1);
    }
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        // Fills in the inflow part of the array and has to precede the copy into the
        // sub-intervals, which runs up to inflowEnd. The other way round the channels would be fed
        // with the inflows of the step before.
        descriptions_[i]->ReadInflowRow(subbasinOutflow_, year, month, day, hour);
    }
    const int inflowEnd = zoneCount + counts_.inflows;
    for (int l = 0; l <= flows; ++l)
    {
        for (int k = 1; k <= section_.subintervals; ++k)
        {
            std::copy(subbasinOutflow_[l].begin() + 1, subbasinOutflow_[l].begin() + inflowEnd + 1,
                      subintervalRunoff_[l][k].begin() + 1);
        }
    }
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        // The descriptions are routed in the order of their numbers and share the arrays, so a
        // later one finds the outflow that an earlier one has written. The river-link records are
        // refreshed directly after each description, before the next one changes the arrays.
        descriptions_[i]->Route(year, month, day, hour);
        if (riverLinks_ != nullptr)
        {
            descriptions_[i]->UpdateRiverLinkRecords();
        }
    }
    PassIrrigationDownstream();
    if (observedOpened_)
    {
        CompareWithObserved(hour, day, month, year);
    }
    WriteStatistics(hour, day, month, year);
    ScatterPondingStorage();
}

// Turns the accumulated demand of each subbasin into a mean depth and takes off what reservoirs
// have already supplied. The result overwrites sum while weight stays as it is, so a second call
// on the same records would divide once more.
void abflussmodellklasse::PrepareIrrigationDemand()
{
    if (irrigationDemand_ == nullptr)
    {
        return;
    }
    for (int i = 1; i <= zoneCount; ++i)
    {
        for (int l = 0; l <= tracerCount; ++l)
        {
            maxIrrig_[l][i] = 0.0;
        }
        irrigationServed_[i] = 0;
        ZoneRecord& record = irrigationDemand_[i];
        const double mean = record.weight > 0.0 ? record.sum / record.weight : 0.0;  // mm
        // Irrigation hands back the reservoir water it took in mm over the reservoir's catchment
        // (area share abfrel[0] over the area factor abfrel[1]), the measure in which the
        // reservoir gives it up; the demand is mm over the subbasin. Subtracted in the other
        // measure, part of the reservoir's water would leave the river above it once more.
        const double own = record.share;
        const double catchmentRatio =
            abfrel_[1][i] > 0.0 && own > 0.0 ? abfrel_[0][i] / abfrel_[1][i] / own : 1.0;
        // With a mean of 3 mm, an area share of 0.2 and an area factor of 0.25, the catchment is
        // 0.2 / 0.25 = 0.8 and the ratio 0.8 / 0.2 = 4. Reservoir water of 0.5 mm over the
        // catchment is thus 2 mm over the subbasin, and 1 mm of demand remains for the river. A
        // surplus of reservoir water gives 0, not a negative demand.
        record.sum = std::max(0.0, mean - maxIrrigFromReservoirs_[0][i] * catchmentRatio);
    }
}

void abflussmodellklasse::PassIrrigationDownstream()
{
    if (irrigationDemand_ == nullptr)
    {
        return;
    }
    // The demand of a subbasin at the head of a description adds, converted to the irrigated
    // area, to what every subbasin downstream may give. Tributaries that head no description
    // add nothing.
    for (int position = 1; position <= zoneCount; ++position)
    {
        const int s = order_[position];
        if (s <= 0 || tgDescription_[s] <= 0)
        {
            continue;
        }
        const double demand = std::max(0.0, irrigationDemand_[s].sum);
        const double irrigated = irrigationDemand_[s].share;
        // Follows the targets down to the end of the network, where target_ is 0. The walk ends
        // only because no subbasin flows back into itself, directly or through others.
        for (int t = target_[s]; t > 0; t = target_[t])
        {
            // Where nothing is irrigated nothing becomes available.
            const double downstream = irrigationDemand_[t].share;
            if (downstream > 0.0)
            {
                // Keeps the volume equal while the area changes: 2 mm over a share of 0.1 become 2
                // * 0.1 / 0.4 = 0.5 mm for a downstream subbasin with a share of 0.4. Several
                // subbasins upstream add up.
                maxIrrig_[0][t] += demand * irrigated / downstream;
            }
        }
    }
}

// Compares the current routed discharge with 21 observations at once, from ten steps back to ten
// steps ahead, and adds each pair to the sums of its shift. Row 8, for instance, holds the
// observation of two steps earlier; if its fit is the best, the routed flow arrives two steps
// late. The window moves on afterwards, so it must be called once per step.
void abflussmodellklasse::CompareWithObserved(long hour, long day, long month, long year)
{
    // Rows without an observation hold the missing value and are left out, so the comparison
    // goes on after the file's end as long as the window holds observations of its shifts.
    const RoutingDate step{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                           static_cast<int>(hour)};
    CheckCurrentObservedRow(step);
    ++stepCounter_;
    const int mode = section_.qstatCode / 1000;
    const bool registry = observedEntry_ != 0 && (mode == 2 || mode == 4 || mode == 5 || mode == 6);
    const std::vector<double>& current = window_[kCurrentObservedRow];
    for (int i = 1; i <= zoneCount; ++i)
    {
        const int c = observedColumn_[i];
        // The observation of the step the routed line belongs to.
        if (registry)
        {
            // A subbasin without an observed column gets 0 here, while one whose observation is
            // missing in this step gets the missing value -9999.
            routed_->SetObservedValue(i, c > 0 ? current[c] : 0.0);
        }
        // The counter has already been raised for this step, so an offset of 24 leaves out steps 1
        // to 24 and the sums start with step 25.
        if (c <= 0 || stepCounter_ <= section_.fitOffset)
        {
            continue;
        }
        const double routed = RoutedDischarge(i);
        for (int j = 0; j < kShifts; ++j)
        {
            const double observed = window_[j][c];
            // Written as a negation so that NaN is left out too, along with the missing value and
            // zero. Zero has no logarithm, and leaving it out here keeps the linear and the
            // logarithmic sums on the same observations, apart from steps with no routed flow.
            if (!(observed > 0.0))
            {
                continue;
            }
            // Collects count, sum of differences, sum of their squares, count, sum and sum of
            // squares of the observations, from which bias, squared error and the variance of the
            // observations follow without storing the series. A routed 5 against an observed 4
            // adds 1, 1, 1, 1, 4 and 16.
            const auto add = [](double* sums, double f, double o)
            {
                sums[0] += 1.0;
                sums[1] += f - o;
                sums[2] += (f - o) * (f - o);
                sums[3] += 1.0;
                sums[4] += o;
                sums[5] += o * o;
            };
            add(fitSums_[j].data() + kFitFields * i, routed, observed);
            if (routed > 0.0)
            {
                add(fitSumsLog_[j].data() + kFitFields * i, std::log(routed), std::log(observed));
            }
        }
    }
    // The window looks ten steps ahead, so the file's end is met ten steps before its last row is
    // due: only a step after that row has no observation of its own to report.
    if (endCount_ >= kObservedEnded && MinutesOfDate(step) > MinutesOfDate(observedDate_) &&
        diagnostics != nullptr)
    {
        *diagnostics << "INFO: observed runoff: actual date " << day << "." << month << "." << year
                     << " " << hour << "h not found (end of discharge file at " << observedDate_.day
                     << "." << observedDate_.month << "." << observedDate_.year << ", "
                     << observedDate_.hour << "h)" << DiagStream::kEndEntry;
    }

    // Moves every row one place towards the past; the oldest ends up last and is overwritten
    // below. The origins have to be rotated with the values, or the date checks would look at the
    // wrong row. The reference current names a position, not a row, and must not be used after
    // this line.
    std::rotate(window_.begin(), window_.begin() + 1, window_.end());
    std::rotate(windowOrigin_.begin(), windowOrigin_.begin() + 1, windowOrigin_.end());
    std::vector<double>& ahead = window_[kShifts - 1];
    ObservedOrigin& aheadOrigin = windowOrigin_[kShifts - 1];
    // With hourly steps and the step of 5 h this gives 5 h plus 11 * 60 minutes, which is 16 h.
    // That is ten steps ahead of 6 h, the step that will be current next.
    const std::int64_t expected = MinutesOfDate(step) + kAheadOfCurrent * std::llround(timeStep);
    if (endCount_ < kObservedEnded)
    {
        TakeObservedRow(ahead, aheadOrigin, expected, true);
    }
    else
    {
        std::fill(ahead.begin(), ahead.end(), kMissing);
        aheadOrigin = ObservedOrigin{};
        aheadOrigin.minutes = expected;
        aheadOrigin.afterEnd = true;
    }
}

// Does the bookkeeping when a step becomes current, not when its row is read ten steps earlier.
// Gaps and passed rows that lie beyond the end of the run are therefore not reported.
void abflussmodellklasse::CheckCurrentObservedRow(const RoutingDate& step)
{
    const ObservedOrigin& origin = windowOrigin_[kCurrentObservedRow];
    const std::int64_t minutes = MinutesOfDate(step);
    // The step's own time, its day's end written the other way: the file would be compared a
    // step off wherever its rows are dated as the run's steps are not.
    if (origin.found && origin.minutes == minutes && !(origin.date == step))
    {
        // Two dates can name the same minute and still differ in writing, such as 24 h of one day
        // and 0 h of the next. That mismatch ends up here, while a row of another time is merely
        // treated as missing.
        Fail(kTimeSeriesDate, "error comparing dates in " + section_.observedFile + ": " +
                                  DayEndNote(step, origin.date, origin.line));
    }
    // Each step once over the SpinUp passes.
    if (minutes <= observedStepsThrough_)
    {
        return;
    }
    observedStepsThrough_ = minutes;
    // The count goes up only when no row was found, and the value before the increment tells
    // whether this is the first gap, whose date is kept for the warning.
    if (!origin.found && observedGaps_++ == 0)
    {
        firstGap_ = step;
    }
    if (!origin.found && origin.afterEnd)
    {
        ++observedGapsAfterEnd_;
    }
    // Has to look at the total before the rows of this step are added to it below; afterwards it
    // would no longer be 0 and the first passed row would not be recorded.
    if (origin.passed > 0 && observedPassed_ == 0)
    {
        firstPassedLine_ = origin.firstPassedLine;
        firstPassed_ = origin.firstPassed;
    }
    observedPassed_ += static_cast<long>(origin.passed);
}

// Reads forward only: rows before the expected time are passed over, a row of exactly that time is
// used, and a later row stays current in the table for a following step. The expected times must
// therefore rise from call to call, unless the table has been set back in between.
void abflussmodellklasse::TakeObservedRow(std::vector<double>& row, ObservedOrigin& origin,
                                          std::int64_t expected, bool inRun)
{
    TimeSeriesTable& table = *observed_;
    // Noted before any row is read, because the calls at the start of the run count only those
    // window rows for which the file had nothing left from the outset.
    const bool endedBefore = table.GetState() == TimeSeriesTable::kEnd;
    const auto rowDate = [&]
    {
        RoutingDate date;
        table.GetDate(date.year, date.month, date.day, date.hour);
        date.year = CenturyYear(date.year);
        return date;
    };
    origin = ObservedOrigin{};
    origin.minutes = expected;
    while (table.GetState() != TimeSeriesTable::kEnd && MinutesOfDate(rowDate()) < expected)
    {
        // A row in the run that no step's date meets lies between two steps (an hourly file in
        // a daily run); those before the run have no routed value to meet.
        if (MinutesOfDate(rowDate()) > observedRunFrom_ && origin.passed++ == 0)
        {
            origin.firstPassedLine = table.CurrentLine();
            origin.firstPassed = rowDate();
        }
        table.NextRow();
        FailOnObservedFormat();
    }
    const bool found =
        table.GetState() != TimeSeriesTable::kEnd && MinutesOfDate(rowDate()) == expected;
    // Must be evaluated before the mark is raised in the next line, otherwise no time would count
    // as new. When the table is read again in a later pass, the times up to the mark are known and
    // their negative values are not counted twice.
    const bool fresh = expected > observedReadThrough_;
    observedReadThrough_ = std::max(observedReadThrough_, expected);
    // Taken before the found row is left: moving on from the last row of the file also reaches the
    // end, yet that row did exist and must not be marked as sought after it.
    origin.afterEnd = table.GetState() == TimeSeriesTable::kEnd;
    if (found)
    {
        origin.found = true;
        origin.date = rowDate();
        origin.line = table.CurrentLine();
        for (int k = 1; k <= observedColumns_; ++k)
        {
            row[k] = table.GetValue(k - 1);
            // No river runs backwards: a negative value is a missing observation. The missing
            // marker itself is taken silently; other negative values are counted for one WARNING
            // at the end, each row once over the SpinUp passes.
            if (row[k] < 0.0)
            {
                if (row[k] != kMissing && fresh && observedNegatives_++ == 0)
                {
                    firstNegative_ = {row[k], k, expected};
                }
                row[k] = kMissing;
            }
        }
        table.NextRow();
        FailOnObservedFormat();
    }
    else
    {
        std::fill(row.begin(), row.end(), kMissing);
    }
    // In the run every step taken at or after the file's end counts, at the start every row the
    // window could not fill, so that the comparison stops once the rows read are used up.
    const bool ended = table.GetState() == TimeSeriesTable::kEnd;
    // If the file's last row went into window row 17 at the start, rows 18 to 20 have counted 3
    // ends. The seventh step then brings the count to 10, and from there on the window is filled
    // with missing values without touching the table.
    if (inRun && ended)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "INFO: end of discharge file reached!" << DiagStream::kEndEntry;
        }
        ++endCount_;
    }
    else if (!inRun && endedBefore)
    {
        ++endCount_;
    }
    if (ended)
    {
        return;
    }
    // Holds the date of the next unread row. At the end of the file the return above leaves it
    // alone, so the messages about the file's end can still name the last date noted here.
    table.GetDate(observedDate_.year, observedDate_.month, observedDate_.day, observedDate_.hour);
    observedDate_.year = CenturyYear(observedDate_.year);
}

// Each subbasin enters its record as a single value with weight 1, so the sum divided by the
// weight is the routed value itself, not a mean over cells. The water goes through RoutedDischarge
// and follows the chosen unit; tracers are taken from the outflow array unchanged.
void abflussmodellklasse::WriteStatistics(long hour, long day, long month, long year)
{
    routed_->NewInterval();
    for (int i = 1; i <= zoneCount; ++i)
    {
        ZoneRecord& zone = routedZones_[i];
        zone.count += 1.0;
        zone.weight += 1.0;
        zone.sum += RoutedDischarge(i);
    }
    routed_->StoreRoutedLine(year, month, day, hour);
    for (int t = 1; t <= tracerCount; ++t)
    {
        TracerRecord& record = tracerRecords[t];
        record.zoneStatistic->NewInterval();
        for (int i = 1; i <= zoneCount; ++i)
        {
            ZoneRecord& zone = record.zoneSums[i];
            zone.count += 1.0;
            zone.weight += 1.0;
            zone.sum += subbasinOutflow_[t][i];
        }
        record.zoneStatistic->CompleteInterval(year, month, day, hour, 0);
    }
}

void abflussmodellklasse::ReportObservedRows()
{
    // As the station files: counted over the run and said once, naming the first.
    if (diagnostics == nullptr)
    {
        return;
    }
    const char* file = section_.observedFile.c_str();
    if (observedNegatives_ > 0)
    {
        *diagnostics << "WARNING: observed runoff: negative discharge " << firstNegative_.value
                     << " in column " << firstNegative_.column << " for "
                     << DateText(DateOfMinutes(firstNegative_.minutes)).c_str() << " in " << file
                     << ": taken as missing and left out of the comparison; " << observedNegatives_
                     << " such value(s) in the file, this the first" << DiagStream::kEndEntry;
    }
    if (observedGaps_ > 0)
    {
        *diagnostics << "WARNING: observed runoff: no row for " << DateText(firstGap_).c_str()
                     << " in " << file
                     << ": the steps without a row of their own date are left out of the "
                        "comparison; "
                     << observedGaps_ << " such step(s), this the first";
        // The gaps after the last row are contained in the total above and are not additional
        // steps.
        if (observedGapsAfterEnd_ > 0)
        {
            *diagnostics << " (" << observedGapsAfterEnd_ << " of them after the file's last row, "
                         << DateText(observedDate_).c_str() << ")";
        }
        *diagnostics << DiagStream::kEndEntry;
    }
    if (observedPassed_ > 0)
    {
        *diagnostics << "WARNING: observed runoff: " << observedPassed_ << " row(s) of " << file
                     << " lie between the run's steps of " << timeStep
                     << " minutes, the first at line " << static_cast<long>(firstPassedLine_)
                     << " (" << DateText(firstPassed_).c_str()
                     << "): they are passed over, as a step compares the row of its own date "
                        "alone"
                     << DiagStream::kEndEntry;
    }
    // Cleared after reporting, so that a second call says nothing unless new cases have been
    // counted since.
    observedNegatives_ = 0;
    observedGaps_ = 0;
    observedGapsAfterEnd_ = 0;
    observedPassed_ = 0;
}
