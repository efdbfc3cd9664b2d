// The soil model in the time loop: start of a step, sub-steps, single-point files, flush and the
// links that the tracer set-up completes.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/gridpool.h"
#include "framework/responseunit.h"
#include "framework/runoffconcentration.h"
#include "framework/stringhelpers.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "soil/riverexchange.h"
#include "soil/unsatzon.h"
#include "tables/soilrecord.h"

namespace
{

// WritePointFile turns this into the last index it prints, 18 - 1 + 6 * landuseLayers_. With 2
// land-use layers the indices run from 0 to 29, which is 30 values per line.
constexpr int kOtherDataColumns = 18;  // besides 6 per land-use layer

// RunoffArray passes the name of the array, or of its first entry, so that the message tells which
// of the two was still empty.
std::string NotInitialized(const char* name)
{
    return std::string(name) +
           " not initialized (may be, tracer module not linked? -> programmers error!)";
}

}  // namespace

// Must run once before the sub-steps of a step. It restarts the sub-step counter, moves the runoff
// queues on and clears the sums that Run then fills, so calling it between two sub-steps would
// drop what the earlier ones added.
void unsatzonmodellklasse::BeginTimeStep(long hour, long day, long month, long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    // Done at the first step instead of in the set-up, because these grids belong to other
    // sub-models and may be registered later than the soil model's own. The flag keeps the lookup
    // by name to a single pass.
    if (!linksResolved_)
    {
        regions_ = Optional("MPIRegions");
        groundwaterHead_ = Optional("gw_head_1");
        // The surface routing registers its grids after the soil model's set-up.
        if (siltingUpSource_ == 0 && siltingUp_ != nullptr &&
            FindGrid("SurfaceRoutingWeights", true) != 0)
        {
            surfaceWater_ = Optional("SurfStorSiltingUp");
        }
        linksResolved_ = true;
    }
    // Run raises the counter before it calls the column step, so the first sub-step of each step
    // is number 1.
    subStepOfStep_ = 0;
    StoreDate(hour, day, month, year);
    LogProgress(moduleName, hour, day, month, year, optionTags_);
    for (int t = 1; t <= tracerCount; ++t)
    {
        const SoilTracer& st = soilTracers_[t];
        // A copy of the concentration at the water table as it stands before the first sub-step.
        // SetUpTracer creates the pumped grid only where there is an irrigation table, hence the
        // test.
        if (st.pumped != nullptr)
        {
            ForEachOwnCell([&](int r, int c) { st.pumped[r][c] = st.atTable[r][c]; });
        }
    }

    // The first temperature profile is built here because it needs the air temperature of a time
    // step. It is a straight line by depth from the air temperature at the surface to the lower
    // boundary temperature at the profile bottom.
    if (heat_.controlFlag != 0 && initialTemperaturesPending_ && soilTemperature_ != nullptr)
    {
        const int n = layerCount_;
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                double* t = soilTemperature_[r][c];
                if (!Own(r, c))
                {
                    // Layers 1 to n take nodata in cells that are not the instance's own; the end
                    // pointer t + n + 1 lies one past layer n, and index 0 is left as it is.
                    std::fill(t + 1, t + n + 1, nodata);
                    continue;
                }
                const double bottom = lowerBoundaryTemperature_[r][c];
                const double* z = geodeticHeads_[r][c];
                // Index 0 holds the temperature of the lower boundary, not that of a layer; the
                // layers start at 1.
                t[0] = bottom;
                for (int k = 1; k <= n; ++k)
                {
                    // Relative depth of the layer's centre between surface and profile bottom.
                    const double g = (z[0] - 0.5 * (z[k - 1] + z[k])) / (z[0] - z[n]);
                    // With z[0] = 100, z[n] = 90 and a first layer from 100 to 99, the centre is
                    // at 99.5 and g = 0.05. A bottom of 8 and air of 18 then give 0.05 * 8 + 0.95
                    // * 18 = 17.5. The profile must have a height above 0, as g divides by z[0] -
                    // z[n].
                    t[k] = g * bottom + (1.0 - g) * airTemperature_[r][c];
                }
            }
        }
        // Cleared so that later steps keep the temperatures the model has computed instead of
        // starting from the straight line again.
        initialTemperaturesPending_ = false;
    }

    // The queues of direct runoff and interflow move on by one step before this step's cells add
    // to them. Each subbasin has its own queue length in maxzeit_, and index 0 is skipped because
    // subbasins count from 1.
    for (ZoneQueues* queues : {&zoneFZT_QD_, &zoneFZT_QI_})
    {
        for (auto& perSubbasin : *queues)
        {
            for (int s = 1; s < static_cast<int>(perSubbasin.size()); ++s)
            {
                runoffkernel::ShiftZones(perSubbasin[s].data(), static_cast<int>(maxzeit_[s]));
            }
        }
    }
    NewIntervals();
    // These sums cover one time step: they are cleared here and every sub-step adds to them in
    // AccumulateCells.
    for (ZoneRecord& record : tracerBaseflowSums_)
    {
        record.count = 0.0;
        record.sum = 0.0;
        record.weight = 0.0;
    }
    for (int t = 1; t <= tracerCount; ++t)
    {
        if (tracerRecords[t].zoneStatistic != nullptr)
        {
            tracerRecords[t].zoneStatistic->NewInterval();
        }
    }
}

// NewIntervals and FlushStatistics both walk this list, so a statistic added to the model has to
// be entered here to be started and flushed. The list is built anew at each call and holds
// pointers to the model's own members, which the caller must not delete.
std::vector<unsatzonmodellklasse::Statistic*> unsatzonmodellklasse::StatisticsOfTheStep()
{
    const bool groundwater = groundwaterSwitch != 0;
    std::vector<Statistic*> all = {
        &statistics_[kGroundwaterDistanceStatistic],
        &statistics_[kRechargeStatistic],
        &statistics_[kMacroporeStatistic],
        &substepsStatistic_,
        &statistics_[kInfiltrationStatistic],
        &statistics_[kRootZoneMoistureStatistic],
        &statistics_[kProfileMoistureStatistic],
        &glacierChangeStatistic_,
        &statistics_[kRootDepthStatistic],
        &statistics_[kInfiltrationExcessStatistic],
        &statistics_[kDirectRunoffStatistic],
        &statistics_[kInterflowStatistic],
        &statistics_[kBaseflowStatistic],
        groundwater ? &statistics_[kRiverInfiltrationStatistic] : nullptr,
        groundwater ? &statistics_[kRiverExfiltrationStatistic] : nullptr,
        &statistics_[kTotalRunoffStatistic],
        &statistics_[kQDrainStatistic],
        &statistics_[kPondStatistic],
        heat_.On() ? &thawDepthStatistic_ : nullptr,
    };
    // Drops both the entries set to null above, whose sub-model is switched off, and the
    // statistics that were never opened. Callers may therefore use s->statistic without a test.
    std::erase_if(all, [](const Statistic* s) { return s == nullptr || !s->statistic; });
    return all;
}

void unsatzonmodellklasse::NewIntervals()
{
    for (Statistic* s : StatisticsOfTheStep())
    {
        s->statistic->NewInterval();
    }
    // The baseflow sums make the baseflow of every subbasin whether or not its file is written.
    for (ZoneRecord& record : statistics_[kBaseflowStatistic].zones)
    {
        record.count = 0.0;
        record.sum = 0.0;
        record.weight = 0.0;
    }
}

// One sub-step, in a fixed order: the columns are computed, dependent cells take over their
// master's results, then the sums and the control cell's files read the finished grids.
// BeginTimeStep must have opened the step.
void unsatzonmodellklasse::Run(long hour, long day, long month, long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    StoreDate(hour, day, month, year);
    ++subStepOfStep_;
    if (!returnedTracersLinked_)
    {
        LinkReturnedTracers();
    }
    SoilColumnStepBody(hour, day, month, year);
    // Has to come before AccumulateCells: cells that are no master get their runoff and storages
    // only through this copy, and the sums would otherwise take up what their grids held before.
    if (spinUp != 0 && responseUnits_ != nullptr)
    {
        CopyResponseUnits();
    }
    AccumulateCells();
    RecordControlCell();
}

void unsatzonmodellklasse::AddToRecord(int zone, int row, int column, double value, double weight,
                                       std::vector<cellorder::CellZoneRecord>& to) const
{
    // As a zone statistic adds a cell: the relative cell area weighs it where there is one.
    double a = 1.0;
    if (relativeCellArea != nullptr && relativeCellArea[row][column] > zonalstatistic::kGridNodata)
    {
        a = relativeCellArea[row][column];
    }
    to.push_back({cellorder::CellKey(row, column, ncols), static_cast<double>(zone), weight,
                  value * a * weight, a * weight});
}

// Lists one cell's runoff for its subbasin and flow-time zone, split into an ice-free and a
// glacierized share. With g = 0.3, a = 1, n = 4 and a direct runoff of 2, the first share carries
// 5.6 with weight 0.7 and the second 0 with weight 0.3, so the cell's mean is 5.6.
void unsatzonmodellklasse::AddCell(int r, int c, double n, CellAdditions& to)
{
    const int s = SubbasinOf(r, c);
    // Cells outside every subbasin add nothing; the indices of the zone sums start at 1.
    if (s < 1)
    {
        return;
    }
    const double g = GlacierFraction(r, c);
    const double a = CellWeight(r, c);
    const int z = ZoneOf(r, c);
    const double cell = cellorder::CellKey(r, c, ncols);
    const bool groundwater = groundwaterSwitch != 0;
    if (g < 1.0)
    {
        const double w = 1.0 - g;
        // The second value is the tracer number, and 0 stands for the water itself. After the
        // subbasin and the zone come content, share and weight of direct runoff, then the same
        // three of interflow.
        to.zone.push_back({cell, 0.0, static_cast<double>(s), static_cast<double>(z),
                           directRunoff_[r][c] * a * w * n, w, a * w, interflow_[r][c] * a * w * n,
                           w, a * w});
        // Groundwater irrigation is pumped out of the column apart from its baseflow.
        const double q = groundwater ? riverExfiltration_[r][c] : baseflow_[r][c];
        AddToRecord(s, r, c, n * q, w, to.baseflow);
        AccumulateTracers(r, c, s, z, a, w, to);
    }
    if (g > 0.0)
    {
        // The glacierized share adds weight but no water: its runoff leaves through the snow
        // model's glacier reservoirs.
        to.zone.push_back({cell, 0.0, static_cast<double>(s), static_cast<double>(z), 0.0, g, a * g,
                           0.0, g, a * g});
        AddToRecord(s, r, c, 0.0, g, to.baseflow);
    }
}

// Packs the grids that have to be added into the front of the table and returns their number, so
// that the loop over the cells does not test every statistic again for each cell.
std::size_t unsatzonmodellklasse::AddingGridStatistics(
    std::array<GridStatistic, kGridStatistics>& into)
{
    // Fluxes are per sub-step and are multiplied by the number of sub-steps, because the weights
    // add up over the sub-steps as well. Four sub-steps of 0.5 mm enter as 2.0 each, and 8.0 over
    // a weight of 4 gives the step's 2.0 mm. States such as moisture take the factor 1.
    const double n = std::max(subSteps, 1);
    const bool groundwater = groundwaterSwitch != 0;
    const GridStatistic all[kGridStatistics] = {
        {&statistics_[kRootZoneMoistureStatistic], rootZoneMoisture_, 1.0},
        {&statistics_[kProfileMoistureStatistic], profileMoisture_, 1.0},
        {&statistics_[kRootDepthStatistic], rootGrid_, 1.0},
        {&statistics_[kInfiltrationExcessStatistic], infiltrationExcess_, n},
        {&statistics_[kRechargeStatistic], recharge_, n},
        {&statistics_[kMacroporeStatistic], macroporeInfiltration_, n},
        {&substepsStatistic_, substeps_, 1.0},
        {&statistics_[kInfiltrationStatistic], totalInfiltration_, n},
        {&statistics_[kGroundwaterDistanceStatistic], groundwaterDistance_, 1.0},
        {&statistics_[kRiverInfiltrationStatistic], groundwater ? riverInfiltration_ : nullptr, n},
        {&statistics_[kRiverExfiltrationStatistic], groundwater ? riverExfiltration_ : nullptr, n},
        {&statistics_[kPondStatistic], ponding_, 1.0},
        {&statistics_[kQDrainStatistic], drainageFlow_, n}};
    std::size_t count = 0;
    for (const GridStatistic& g : all)
    {
        // A grid is left out when it does not exist, as the river grids without the groundwater
        // model, or when its statistic has nothing to add to.
        if (g.grid != nullptr && Adds(*g.statistic))
        {
            into[count++] = g;
        }
    }
    return count;
}

// Brings the sub-step's results into the zone sums and statistics. The runoff goes through lists
// in cell order because floating-point sums depend on the order of their terms: adding per thread
// would let the last digits change with the number of threads.
void unsatzonmodellklasse::AccumulateCells()
{
    const double n = std::max(subSteps, 1);
    // The additions are lists in cell order, not sums: each thread lists a block of rows and the
    // blocks are joined in row order, the same lists as one thread makes.
    const int threads = std::max(omp_get_max_threads(), 1);
    // Grown before the parallel region, since each thread keeps a reference to its element and
    // growing the vector inside would invalidate them. The vector is never made smaller, which
    // keeps the capacity of the lists.
    if (threadAdditions_.size() < static_cast<std::size_t>(threads))
    {
        threadAdditions_.resize(static_cast<std::size_t>(threads));
    }
#pragma omp parallel num_threads(threads)
    {
        // The runtime may grant fewer threads than were asked for. The blocks and the joining loop
        // follow the real team size, so every row is covered and lists of unused elements are not
        // read.
        const int team = omp_get_num_threads();
        const int t = omp_get_thread_num();
        CellAdditions& mine = threadAdditions_[static_cast<std::size_t>(t)];
        // The lists keep their capacity: no allocation once a sub-step has passed.
        mine.zone.clear();
        mine.baseflow.clear();
        mine.tracerBaseflow.clear();
        const long rows = std::max(lastRow - firstRow + 1, 0);
        // The bounds of neighbouring blocks are computed by the same formula, so no row is missed
        // or taken twice. Ten rows on three threads give the offsets 0, 3, 6 and 10. The product
        // is formed in long, and a row range that is empty gives empty blocks.
        const int first = firstRow + static_cast<int>(rows * t / team);
        const int end = firstRow + static_cast<int>(rows * (t + 1) / team);
        const auto add = [&](int r, int c) { AddCell(r, c, n, mine); };
        for (int r = first; r < end; ++r)
        {
            ForEachOwnCellOfRow(r, add);
        }
#pragma omp barrier
#pragma omp single
        {
            std::size_t zones = 0;
            std::size_t baseflows = 0;
            std::size_t tracerBaseflows = 0;
            for (int u = 0; u < team; ++u)
            {
                // Running totals give each thread its place in the joined list: lists of 5, 3 and
                // 4 entries start at 0, 5 and 8 in a list of 12. The barrier before this block is
                // needed because the sizes must be final.
                CellAdditions& theirs = threadAdditions_[static_cast<std::size_t>(u)];
                theirs.zoneAt = zones;
                theirs.baseflowAt = baseflows;
                theirs.tracerBaseflowAt = tracerBaseflows;
                zones += theirs.zone.size();
                baseflows += theirs.baseflow.size();
                tracerBaseflows += theirs.tracerBaseflow.size();
            }
            zoneFills_.resize(zones);
            baseflowFills_.resize(baseflows);
            tracerBaseflowFills_.resize(tracerBaseflows);
        }
        // The single block ends with an implicit barrier, so the joined lists have their full size
        // here. Each thread writes only its own range, and no lock is needed.
        std::copy(mine.zone.begin(), mine.zone.end(), zoneFills_.begin() + mine.zoneAt);
        std::copy(mine.baseflow.begin(), mine.baseflow.end(),
                  baseflowFills_.begin() + mine.baseflowAt);
        std::copy(mine.tracerBaseflow.begin(), mine.tracerBaseflow.end(),
                  tracerBaseflowFills_.begin() + mine.tracerBaseflowAt);
    }
    std::array<GridStatistic, kGridStatistics> table;
    // Views just the filled front of the table, which therefore has to stay alive as long as the
    // span is used.
    const std::span<const GridStatistic> grids(table.data(), AddingGridStatistics(table));
    // The pass over all cells is skipped when no statistic would take a value from it.
    if (!grids.empty() || Adds(glacierChangeStatistic_) ||
        (Adds(thawDepthStatistic_) && thawDepth_ != nullptr))
    {
        ForEachOwnCell(
            [&](int r, int c)
            {
                const int s = SubbasinOf(r, c);
                if (s < 1)
                {
                    return;
                }
                const double g = GlacierFraction(r, c);
                double glacierChange = 0.0;
                if (glacierOld_ != nullptr && glacier_ != nullptr)
                {
                    const double before = glacierOld_[r][c];
                    const double now = glacier_[r][c];
                    // Negative values, as nodata is in such grids, are no glacier fractions, and a
                    // change to or from them must not count as melted or grown ice.
                    if (before != now && before >= 0.0 && now >= 0.0)
                    {
                        // Positive where the glacier retreats. A fraction that falls from 0.5 to
                        // 0.4 over a profile moisture of 300 gives 30, and one that grows by the
                        // same amount gives -30.
                        glacierChange = (before - now) * profileMoisture_[r][c];
                    }
                }
                if (g < 1.0)
                {
                    AddStatistics(r, c, s, 1.0 - g, glacierChange, false, grids);
                }
                if (g > 0.0)
                {
                    AddStatistics(r, c, s, g, glacierChange, true, grids);
                }
            });
    }
    // The baseflow sums are kept inside the statistic's record, yet they are filled here in any
    // case, also when the statistic itself is not written.
    std::vector<ZoneRecord>& baseflow = statistics_[kBaseflowStatistic].zones;
    // Together: one agreement and one pass along the instances for all of a step's sums.
    cellorder::ZoneRecordSums records[] = {
        {baseflowFills_, baseflow.data(), baseflow.size()},
        {tracerBaseflowFills_, tracerBaseflowSums_.data(), tracerBaseflowSums_.size()}};
    // The second record set, the tracers' baseflow, is handed over only when there are tracers;
    // otherwise the span ends after the water's.
    AddFillsAndZoneRecordsInCellOrder(zoneFills_, zoneFZT_QD_, zoneFZT_QI_,
                                      std::span(records, tracerCount > 0 ? 2 : 1));
}

// Lists the loads of one cell's runoff with the water that carries them. For 1 mm at a
// concentration of 10 and then 3 mm at 2, the content is 10 + 6 = 16 over a weight of 4, so the
// step's concentration is 4 and not the plain mean of 6.
void unsatzonmodellklasse::AccumulateTracers(int row, int column, int s, int z, double a, double w,
                                             CellAdditions& to) const
{
    const int r = row;
    const int c = column;
    const double cell = cellorder::CellKey(r, c, ncols);
    const double direct = directRunoff_[r][c];  // mm per sub-step
    const double inter = interflow_[r][c];
    // The water of the baseflow statistic: what reaches the rivers.
    const double base =
        groundwaterSwitch != 0 ? std::max(riverExfiltration_[r][c], 0.0) : baseflow_[r][c];
    for (int t = 1; t <= tracerCount; ++t)
    {
        const SoilTracer& st = soilTracers_[t];
        const bool evaporating = tracers[t].evaporating != 0;
        // A mass tracer's grids hold the load (concentration times mm), an evaporating tracer's
        // the concentration: either way the zone holds load times cell weight, over the water
        // times cell weight, so that its content divided by its weight is the flow-weighted
        // concentration of the runoff. Not multiplied by the sub-steps, as the water is: the
        // concentration of a step is that of the sum of its sub-steps' water.
        const double directLoad = evaporating ? st.directLoad[r][c] * direct : st.directLoad[r][c];
        const double interLoad =
            evaporating ? st.interflowLoad[r][c] * inter : st.interflowLoad[r][c];
        to.zone.push_back({cell, static_cast<double>(t), static_cast<double>(s),
                           static_cast<double>(z), directLoad * a * w, direct * w, a * direct * w,
                           interLoad * a * w, inter * w, a * inter * w});
        const double flux = tracerRecords[t].flux[r][c];
        const double baseLoad = evaporating ? flux * base : flux;
        // All tracers share one array in blocks of zoneCount + 1 entries. With 10 subbasins,
        // tracer 2 in subbasin 3 is found at 2 * 11 + 3 = 25. Whoever reads the sums has to use
        // the same formula.
        to.tracerBaseflow.push_back({cell, static_cast<double>(t * (zoneCount + 1) + s), w,
                                     baseLoad * a * w, base * a * w});
    }
}

// Called once for each share of a cell, with the share as its weight. The ice-free and the
// glacierized call together give the cell the full weight 1.
void unsatzonmodellklasse::AddStatistics(int row, int column, int s, double w, double glacierChange,
                                         bool glacier, std::span<const GridStatistic> grids)
{
    for (const GridStatistic& g : grids)
    {
        // The glacierized share of a cell takes 0 with its weight.
        g.statistic->statistic->AddValue(row, column, s,
                                         glacier ? 0.0 : g.factor * g.grid[row][column], w);
    }
    // The change belongs to the whole cell, so both shares add the same value, and their weights
    // of 1 - g and g make it count exactly once.
    if (Adds(glacierChangeStatistic_))
    {
        glacierChangeStatistic_.statistic->AddValue(row, column, s, glacierChange, w);
    }
    if (!glacier && Adds(thawDepthStatistic_) && thawDepth_ != nullptr)
    {
        thawDepthStatistic_.statistic->AddValue(row, column, s, thawDepth_[row][column], 1.0);
    }
}

// Keeps the layer values of one chosen cell in memory and writes them in blocks. Only the instance
// that owns the cell takes part.
void unsatzonmodellklasse::RecordControlCell()
{
    if (!OwnsControlCell())
    {
        return;
    }
    const int r = section_.controlRow;
    const int c = section_.controlColumn;
    struct Record
    {
        PointFile* file;
        Matrix3D stack;
    };
    // Without the heat model the temperature entry gets a null file, and the loop below passes
    // over it.
    const bool temperatures = heat_.controlFlag > 0 && heat_.method > 0;
    const Record records[] = {
        {&pointFiles_[kBottomFluxFile], qDown_},
        {&pointFiles_[kThetaFile], theta_},
        {&pointFiles_[kHydraulicHeadFile], hydraulicHeads_},
        {temperatures ? &temperatureFile_ : nullptr, soilTemperature_},
    };
    for (const Record& record : records)
    {
        PointFile* file = record.file;
        if (file == nullptr || record.stack == nullptr || file->values == nullptr)
        {
            continue;
        }
        // Reserves the next line of the buffer and stamps it with the date. The layers fill
        // indices 1 to n, and index 0 stays out because these files are written from index 1.
        double* values = file->NewLine(currentYear, currentMonth, currentDay, currentHour);
        for (int k = 1; values != nullptr && k <= layerCount_; ++k)
        {
            values[k] = record.stack[r][c][k];
        }
    }
    // Runs over all point files, also those that this method does not fill. A full buffer is
    // written now so that the next sub-step finds room for its line.
    for (int i = 0; i < kSoilPointFileCount; ++i)
    {
        if (pointFiles_[i].count >= pointFiles_[i].capacity)
        {
            WritePointFile(i);
        }
    }
    if (temperatures && temperatureFile_.count >= temperatureFile_.capacity)
    {
        WriteBuffered(temperatureFile_, 1, 0);
    }
    const SoilRecord* soil = SoilOf(r, c);
    for (int t = 1; t <= tracerCount && soil != nullptr; ++t)
    {
        PointFile& file = tracerPointFiles_[static_cast<std::size_t>(t)];
        if (file.values == nullptr)
        {
            continue;
        }
        double* values = file.NewLine(currentYear, currentMonth, currentDay, currentHour);
        const double* stored = soilTracers_[t].storage[r][c];
        for (int k = 1; values != nullptr && k <= layerCount_; ++k)
        {
            const double water = theta_[r][c][k];
            // An evaporating tracer is stored as a concentration and is written as it is. Another
            // tracer is stored as a load: 100 in a layer with a water content of 0.25 and a
            // thickness of 0.2 lies in 50 mm and gives 2. A nearly dry layer gets 1e9 in place of
            // a division by almost nothing.
            values[k] = tracers[t].evaporating != 0 ? stored[k]
                        : water > 1e-5 ? stored[k] / (water * soil->thickness[k] * 1000.0)
                                       : 1e9;
        }
        if (file.count >= file.capacity)
        {
            WriteBuffered(file, 1, 0);
        }
    }
}

// Chooses the range of values for each kind of file. The range has to match the columns of the
// file's header, which is why two of the files start at index 0 and the others at 1.
void unsatzonmodellklasse::WritePointFile(int which)
{
    PointFile& file = pointFiles_[which];
    if (which == kEtrFile)
    {
        WriteBuffered(file, 0, layerCount_);
    }
    else if (which == kOtherDataFile)
    {
        // From the first value: the header's first label (the cell's name joined to "QD") stands
        // over direct runoff, each following label over its own value.
        WriteBuffered(file, 0, kOtherDataColumns - 1 + 6 * landuseLayers_);
    }
    else
    {
        WriteBuffered(file, 1, 0);
    }
}

// Appends the buffered lines to the file and empties the buffer. The bounds are inclusive, and a
// last index of 0 means the lowest soil layer. With an empty buffer the file is not even opened.
void unsatzonmodellklasse::WriteBuffered(PointFile& file, int first, int last)
{
    if (file.count <= 0)
    {
        return;
    }
    if (last == 0)
    {
        last = layerCount_;
    }
    CtrlCIgnored ignored(&ArmCtrlC);
    *diagnostics << "write " << file.name << DiagStream::kEndEntry;
    FileCloser out(std::fopen(file.name.c_str(), "a+"));
    if (out.Get() == nullptr)
    {
        Fail(kAppendOpen, "\nerror opening file " + file.name);
    }
    // Both arrays are flat: line i has its four date values from 4 * i and its numbers from i *
    // valuesPerLine. A line keeps its full length in memory even when only a part of it is
    // printed.
    for (long i = 0; i < file.count; ++i)
    {
        const std::int64_t* date = file.dates + 4 * i;
        std::fprintf(out.Get(), "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64, date[0], date[1],
                     date[2], date[3]);
        const double* values = file.values + i * file.valuesPerLine;
        for (int k = first; k <= last; ++k)
        {
            std::fprintf(out.Get(), "\t%g", values[k]);
        }
        std::fputc('\n', out.Get());
    }
    // The results of the single print calls are not looked at, so the stream's error flag is asked
    // once for all of them. Closing is tested too, because buffered output reaches the disk only
    // then and a full disk may show up there.
    if (std::ferror(out.Get()) != 0 || !out.Close())
    {
        Fail(kAppendOpen, "\nerror writing file " + file.name);
    }
    *diagnostics << "(" << (8L * file.valuesPerLine + kPointLineOverhead) * file.count << " of "
                 << kPointBufferBytes << " buffer-bytes)" << DiagStream::kEndEntry;
    // Reset only after the file was written and closed without an error; the next NewLine starts
    // again at the front of the buffer.
    file.count = 0;
}

// Writes out whatever is still held in memory. It must be called before CloseTracers, which frees
// the tracers' buffers without writing them.
void unsatzonmodellklasse::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    if (OwnsControlCell())
    {
        for (int i = 0; i < kSoilPointFileCount; ++i)
        {
            WritePointFile(i);
        }
        if (heat_.On())
        {
            WriteBuffered(temperatureFile_, 1, 0);
        }
    }
    for (Statistic* s : StatisticsOfTheStep())
    {
        s->statistic->FlushBuffer();
    }
    FlushTracerStatistics();
    // No test for the control cell is needed: the other instances never add a line to these files,
    // and WriteBuffered returns at once when the count is 0.
    for (PointFile& file : tracerPointFiles_)
    {
        WriteBuffered(file, 1, 0);
    }
}

// Has to be called before InitTracers, because SetUpTracer reads interceptionFirst_ to look up the
// concentrations in the same order. Otherwise the water could come from one sub-model and its
// tracers from another.
void unsatzonmodellklasse::SelectWaterInputGrid(bool interceptionFirst)
{
    if (controlFlag == 0)
    {
        return;
    }
    interceptionFirst_ = interceptionFirst;
    // The grid is chosen once; later calls only renew the flag above.
    if (waterInput_ != nullptr)
    {
        return;
    }
    const int index = interceptionFirst
                          ? GetGridIndexOf3("snowcover_outflow", "throughfall0", "precipitation")
                          : GetGridIndexOf3("throughfall0", "snowcover_outflow", "precipitation");
    waterInput_ = gridPool[index].data;
}

// Gives every cell that is no master the results of the master of its response unit. The lists of
// what to copy are made at the first call, so a grid or stack created later is not copied.
void unsatzonmodellklasse::CopyResponseUnits()
{
    if (copiedGrids_.empty())
    {
        const std::string layerNames = "real_transpiration";
        std::vector<Matrix> grids;
        for (const char* name :
             {"ponding_storage", "drainage_level", "irrigation_amounts", "PermafrostThawDepth",
              "Max_Pumping", "ThawDepthTMod", "frozenSoilInGroundwater", "ETR2ETP"})
        {
            grids.push_back(Optional(name));
        }
        grids.push_back(waterInput_);
        grids.push_back(realEvaporation_);
        grids.push_back(siltingUp_);
        for (int i = 0; i <= landuseLayers_; ++i)
        {
            grids.push_back(realTranspiration_[i]);
        }
        grids.insert(
            grids.end(),
            {groundwaterDistance_, groundwaterLevel_, baseflow_, drainageFlow_, riverExfiltration_,
             riverInfiltration_, directRunoff_, interflow_, macroporeInfiltration_, recharge_,
             percolation_, capillaryUprise_, infiltrationExcess_, totalInfiltration_,
             thetaInGroundwaterLevel_, rootZoneMoisture_, profileMoisture_, rootGrid_, substeps_});
        // Optional grids may be absent. They are dropped here, so the copy loop can write to every
        // entry without a test.
        for (Matrix grid : grids)
        {
            if (grid != nullptr)
            {
                copiedGrids_.push_back(grid);
            }
        }
        for (Matrix3D stack : {soilTemperature_, theta_, geodeticHeads_, hydraulicHeads_, qDown_})
        {
            if (stack != nullptr)
            {
                copiedStacks_.push_back(stack);
            }
        }
        // A unit's cells carry its master's tracers with its water, and its runoff's loads.
        for (int t = 1; t <= tracerCount; ++t)
        {
            const SoilTracer& st = soilTracers_[t];
            copiedStacks_.push_back(st.storage);
            copiedGrids_.insert(copiedGrids_.end(), {st.atTable, st.directLoad, st.interflowLoad,
                                                     tracerRecords[t].flux});
        }
    }
    // The search for the master cells is made once, while their values are shared anew at every
    // sub-step.
    if (!masters_.Found())
    {
        masters_.Find(responseUnits_, masterResponseUnits_, regions_, firstRow, lastRow, ncols,
                      nrows, nodata, rank, instanceCount);
    }
    const int levels = layerCount_;
    masters_.Share(copiedGrids_, copiedStacks_, levels);
    // Row 0 means that no cell without a master was found. The error is raised after the loop, as
    // an exception must not leave a parallel region.
    int unknownRow = 0;
    int unknownColumn = 0;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // Cells with an entry in the master grid hold results of their own and must not be
            // overwritten.
            if (!Own(r, c) || masterResponseUnits_[r][c] != nodata)
            {
                continue;
            }
            const double* values = masters_.ValuesOf(responseUnits_[r][c]);
            if (values == nullptr)
            {
#pragma omp critical(TarnuSoilUnits)
                {
                    // The lowest row wins, and within a row one thread runs from left to right, so
                    // the cell that is reported does not depend on the number of threads or their
                    // schedule.
                    if (unknownRow == 0 || r < unknownRow)
                    {
                        unknownRow = r;
                        unknownColumn = c;
                    }
                }
                continue;
            }
            // The values lie in the order of the lists given to Share: one for each grid, then
            // levels + 1 for each stack. With 30 grids, 3 stacks and 20 layers that makes 30 + 3 *
            // 21 = 93 values per master. Both loops must keep this order.
            for (Matrix grid : copiedGrids_)
            {
                grid[r][c] = *values++;
            }
            for (Matrix3D stack : copiedStacks_)
            {
                std::copy(values, values + levels + 1, stack[r][c]);
                values += levels + 1;
            }
        }
    }
    if (unknownRow != 0)
    {
        Fail(kGridNotFound,
             "response unit " + NumberText(responseUnits_[unknownRow][unknownColumn]) + " of row " +
                 std::to_string(unknownRow) + ", column " + std::to_string(unknownColumn) +
                 " in HydrologicResponseUnits has no master cell in "
                 "MasterHydrologicResponseUnits; needed within " +
                 moduleName);
    }
}

SubbasinFlowArray unsatzonmodellklasse::GetQDArray()
{
    return RunoffArray(QD_, "QD");
}

SubbasinFlowArray unsatzonmodellklasse::GetQIArray()
{
    return RunoffArray(QI_, "QI");
}

SubbasinFlowArray unsatzonmodellklasse::GetQgArray()
{
    return RunoffArray(Qg_, "Qg");
}

SubbasinFlowArray unsatzonmodellklasse::GetQBArray()
{
    return RunoffArray(QBb_, "QBb");
}

// Shared by the four getters. A null result means that the soil model is switched off, and callers
// have to expect it; with the model on, an array that is not there stops the run instead.
SubbasinFlowArray unsatzonmodellklasse::RunoffArray(OwnedFlowArray& array, const char* name)
{
    if (controlFlag == 0)
    {
        return nullptr;
    }
    // The arrays exist only after the tracer set-up: asking earlier is a wiring error.
    if (array.Get() == nullptr)
    {
        Fail(kRunoffArraysMissing, NotInitialized(name));
    }
    if (array.Get()[0] == nullptr)
    {
        Fail(kRunoffArraysMissing, NotInitialized((std::string(name) + "[0]").c_str()));
    }
    return array.Get();
}

// Null unless the model is on and LinkGroundwater has created the records. The pointer leads into
// a vector that CloseTracers empties, so it must not be kept beyond that call.
RiverLinkRecord* unsatzonmodellklasse::GetRiverLinkRecords()
{
    return controlFlag != 0 && !riverLinks_.empty() ? riverLinks_.data() : nullptr;
}

// Completes the set-up once the other sub-models have registered their grids. Errors do not leave
// as exceptions: a thrown code goes into status, and the caller has to look there, where 0 means
// success.
void unsatzonmodellklasse::InitTracers(int& status, int count, TracerDefinition* table,
                                       StatisticEntry* statisticTable, int statisticCount)
{
    status = 0;
    if (controlFlag == 0)
    {
        return;
    }
    try
    {
        // A missing table or a negative count means no tracers. The table is used from index 1, so
        // it needs count + 1 entries, and the arrays below are sized in the same way.
        tracerCount = table != nullptr ? std::max(count, 0) : 0;
        tracers = table;
        FlowTimeDistribution();
        if (tracerCount > 0)
        {
            tracerRecords = static_cast<TracerRecord*>(
                AllocBuffer((static_cast<std::size_t>(tracerCount) + 1) * sizeof(TracerRecord), 1));
            soilTracers_.assign(static_cast<std::size_t>(tracerCount) + 1, SoilTracer{});
            tracerPointFiles_.assign(static_cast<std::size_t>(tracerCount) + 1, PointFile{});
            for (int t = 1; t <= tracerCount; ++t)
            {
                OpenTracerStatistic(t, statisticTable, statisticCount);
                CreateTracerPointFile(t);
                SetUpTracer(t);
            }
        }
        if (groundwaterSwitch != 0)
        {
            LinkGroundwater();
        }
        // One entry more than there are tracers, because index 0 belongs to the water. The arrays
        // are therefore needed without any tracer too.
        for (OwnedFlowArray* array : {&QD_, &QDd_, &QI_, &QIi_, &QBb_, &Qg_})
        {
            array->Allocate(tracerCount + 1, zoneCount);
        }
        if (tracerCount > 0)
        {
            // A warm start's first aquifer keeps the concentration its own state holds: the one
            // its mixing left, which the uncut run continues from.
            ForEachOwnCell([&](int r, int c) { TracersAtTable(r, c, readGridsFlag != 1); });
        }
        InitialRunoff();
        tracersSetUp_ = true;
        // A warm start reads its stored state last, when the runoff arrays exist and InitialRunoff
        // has run, so that the start values do not replace what was read.
        if (readGridsFlag == 1)
        {
            ReadStorageFile();
        }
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

// Refuses concentrations outside 0 to 1e6 in the grid of that name and accepts nodata. When the
// grid is absent there is nothing to check.
void unsatzonmodellklasse::CheckRainConcentration(const char* name)
{
    // The other sources are the sub-models' own results; this one is the user's grid.
    const Matrix given = Optional(name);
    if (given == nullptr)
    {
        return;
    }
    // A kilogram per litre in mg/l: no solute in rain comes near it.
    constexpr double kHighest = 1e6;
    StopTogether(
        [&]
        {
            for (int r = firstRow; r <= lastRow; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    const double v = given[r][c];
                    // Written as a negated range so that a value that is not a number is refused
                    // as well: every comparison with it is false, and a plain test for below or
                    // above would let it pass.
                    if (Own(r, c) && v != nodata && !(v >= 0.0 && v <= kHighest))
                    {
                        const int entry = FindGrid(name, false);
                        const char* file = entry > 0 && gridPool[entry].fileName != nullptr
                                               ? gridPool[entry].fileName
                                               : "";
                        RefuseValue(*diagnostics, CellPlace(name, file, r, c), "concentration", v,
                                    "nodata or " + ValueRange{0.0, kHighest}.Text(),
                                    kControlFileError);
                    }
                }
            }
        },
        std::string("a concentration of ") + name + " on another instance is out of range");
}

// Creates the grids of one tracer and publishes them for the other sub-models. The column's water
// contents and the groundwater level must be set already, since a cold start computes the tracer
// storage from them.
void unsatzonmodellklasse::SetUpTracer(int t)
{
    const TracerDefinition& tracer = tracers[t];
    TracerRecord& record = tracerRecords[t];
    SoilTracer& soil = soilTracers_[t];
    const int n = layerCount_;
    // Kept per sub-step as the other sub-models keep theirs; the column decays by its own water
    // step, which varies from cell to cell.
    record.decayFactor = tracer.radioactive != 0
                             ? std::exp(-(timeStep / std::max(subSteps, 1) / 60.0 / 24.0) /
                                        (kHalfTimeToEFolding * tracer.halfTime))
                             : 1.0;
    const std::string tag = std::to_string(t);
    // The tracers of the water it takes, in the order its water input is chosen.
    char names[4][64];
    const char* sources[4] = {interceptionFirst_ ? "snow_model" : "interception_model",
                              interceptionFirst_ ? "interception_model" : "snow_model",
                              "irrigation", "input"};
    for (int i = 0; i < 4; ++i)
    {
        std::snprintf(names[i], sizeof names[i], "concflux_tracer_%d_%s", t, sources[i]);
    }
    soil.input = gridPool[GetGridIndexOf4(names[0], names[1], names[2], names[3])].data;
    CheckRainConcentration(names[3]);

    char file[kTextBufferSize];
    std::snprintf(file, sizeof file, "%s%.3s%.5s.%s", tracer.path.c_str(), tracer.name.c_str(),
                  moduleName, tracer.gridExt.c_str());
    SoilGridName name{file, tracer.gridCode};
    // A warm start reads the stored column, while a cold start builds it from the two initial
    // concentrations of the tracer's definition.
    if (readGridsFlag == 1)
    {
        soil.storage =
            ReadStateStack(name, "[substance_transport]", "gridcode of the tracer " + tracer.name);
    }
    else
    {
        soil.storage = NewOwnStack(0.0);
        ForEachOwnCell(
            [&](int r, int c)
            {
                const SoilRecord* column = SoilOf(r, c);
                if (column == nullptr)
                {
                    return;
                }
                const int g = static_cast<int>(groundwaterLevel_[r][c]);
                double* level = soil.storage[r][c];
                level[0] = 0.0;
                for (int k = 1; k <= n; ++k)
                {
                    // The layer that holds the water table already counts as groundwater. With g =
                    // 12, layers 1 to 11 start with soilIni and layers from 12 down with gwIni.
                    const double value = k < g ? tracer.soilIni : tracer.gwIni;
                    // An evaporating tracer is stored as a concentration, any other as a load. A
                    // concentration of 5 in a layer with a water content of 0.3 and a thickness of
                    // 0.1 gives 1000 * 0.3 * 0.1 * 5 = 150. TracersAtTable divides by the same
                    // water to get back to 5.
                    level[k] = tracer.evaporating != 0
                                   ? value
                                   : 1000.0 * theta_[r][c][k] * column->thickness[k] * value;
                }
            });
    }
    soil.atTable = NewGrid(Rows::kOwn, 0.0);
    if (irrigationTable_ != nullptr)
    {
        soil.pumped = NewGrid(Rows::kOwn, 0.0);
    }
    record.storageIndex = Register(name.fileName, "concstor_tracer_" + tag + "_" + moduleName,
                                   name.writeCode, soil.atTable, soil.storage, n, Rows::kOwn);
    // The record and the soil tracer share this one grid, so a concentration written by
    // TracersAtTable is seen through both.
    record.storage = soil.atTable;
    soil.directLoad = NewGrid(Rows::kOwn, 0.0);
    RegisterFixed(("_CONC_QD_" + tag + "_").c_str(), soil.directLoad, Rows::kOwn);
    soil.interflowLoad = NewGrid(Rows::kOwn, 0.0);
    RegisterFixed(("_CONC_QI_" + tag + "_").c_str(), soil.interflowLoad, Rows::kOwn);
    // The baseflow load of the sub-step (mass, or concentration for an evaporating tracer).
    record.flux = NewGrid(Rows::kOwn, 0.0);
    // This grid belongs to the groundwater model. It stays null without that model, and
    // TracersAtTable tests for it before writing.
    if (groundwaterSwitch != 0)
    {
        soil.groundwater =
            Required(("concstor_tracer_" + tag + "_layer_1_groundwater_flow").c_str());
    }
}

// Starts the file anew with its header; WriteBuffered later appends to it. All instances have to
// call this, because the result of opening the file is agreed on among them at the end.
void unsatzonmodellklasse::CreateTracerPointFile(int t)
{
    const TracerDefinition& tracer = tracers[t];
    PointFile& file = tracerPointFiles_[static_cast<std::size_t>(t)];
    char name[kTextBufferSize];
    // Only the first three characters of the tracer's name go into the file name: chloride gives
    // chlpoint.
    std::snprintf(name, sizeof name, "%s%.3spoint.%s", tracer.path.c_str(), tracer.name.c_str(),
                  tracer.statExt.c_str());
    // Beside the tracer's statistic, which the output directory takes in as well.
    file.name = name;
    if (!PrependDirectory(DefaultOutputDirectory, file.name))
    {
        Fail(kAppendOpen, "error opening tracer concentration file " + file.name +
                              ": the name with the output directory is too long");
    }
    // Instances without the control cell keep 0 and so report success. The lowest report counts,
    // and one failure is enough to stop all of them.
    int failed = 0;
    if (OwnsControlCell())
    {
        AllocatePointBuffer(file, layerCount_ + 1);
        FileCloser out(std::fopen(file.name.c_str(), "wt"));
        if (out.Get() == nullptr)
        {
            failed = 1;
        }
        else
        {
            std::fprintf(out.Get(),
                         "YY\tMM\tDD\tHH\ttracer concentration for tracer %d (%s) [%d][%d]", t,
                         tracer.name.c_str(), section_.controlRow, section_.controlColumn);
            for (int k = 1; k <= layerCount_; ++k)
            {
                std::fprintf(out.Get(), "[%d]\t", k);
            }
            std::fputc('\n', out.Get());
            failed = out.Close() ? 0 : 1;
        }
    }
    // The instance owning the control cell decides; every instance stops with it.
    if (LowestOverInstances(failed == 0 ? 1 : 0) == 0)
    {
        Fail(kAppendOpen, "error opening tracer concentration file " + file.name);
    }
}

// Takes the concentration of the layer that holds the water table into atTable and, if wanted, on
// into the first aquifer.
void unsatzonmodellklasse::TracersAtTable(int r, int c, bool toGroundwater)
{
    const SoilRecord* soil = SoilOf(r, c);
    if (soil == nullptr)
    {
        return;
    }
    // The level serves as an index here, so it is held between the first and the last layer even
    // when the table lies above or below the profile.
    const int g = std::clamp(static_cast<int>(groundwaterLevel_[r][c]), 1, layerCount_);
    for (int t = 1; t <= tracerCount; ++t)
    {
        const TracerDefinition& tracer = tracers[t];
        SoilTracer& st = soilTracers_[t];
        double conc = st.storage[r][c][g];
        if (tracer.evaporating == 0)
        {
            // A load of 60 in a water content of 0.3 and a thickness of 0.1 is spread over 30 mm
            // and gives 2. A layer without water gets 0 instead of a division by zero.
            const double water = theta_[r][c][g] * 1000.0 * soil->thickness[g];
            conc = water > 0.0 ? conc / water : 0.0;
            // A maxConc of 0 or less means that there is no upper limit. The limit lowers only the
            // concentration passed on; the load stored in the layer stays as it is.
            if (tracer.maxConc > 0.0)
            {
                conc = std::min(conc, tracer.maxConc);
            }
        }
        st.atTable[r][c] = conc;
        if (st.groundwater != nullptr && toGroundwater)
        {
            st.groundwater[r][c] = conc;
        }
    }
}

// True on every instance as soon as one cell anywhere has depth, width and kolmation above 0. The
// maximum over the instances serves as a logical or, so all of them have to make this call
// together, also those without a river cell.
bool unsatzonmodellklasse::ExchangesWithRivers() const
{
    int own = 0;
    if (controlFlag != 0 && section_.surfaceInteraction != 0 && riverDepth_ != nullptr)
    {
        ForEachOwnCell(
            [&](int r, int c)
            {
                if (riverDepth_[r][c] > 0.0 && riverWidth_[r][c] > 0.0 && kolmation_[r][c] > 0.0)
                {
                    own = 1;
                }
            });
    }
    int anywhere = own;
    if (instanceCount > 1)
    {
        MPI_Allreduce(&own, &anywhere, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    return anywhere != 0;
}

// Checks depth, width and kolmation one after the other. A refused value ends the run, while a
// surprising one leads to a single warning that names the first cell and the number of cells
// alike.
void unsatzonmodellklasse::CheckRiverCells()
{
    using riverexchange::RiverKey;
    using riverexchange::RiverValue;
    const struct
    {
        RiverKey key;
        const char* grid;
        const char* name;
        Matrix values;
        const char* consequence;  // of a surprising value
    } keys[] = {
        {RiverKey::kDepth, "river_depth", "river depth", riverDepth_,
         "a channel cell (river_links above 0) without a river depth exchanges no water with its "
         "river"},
        {RiverKey::kWidth, "river_width", "river width", riverWidth_,
         "a channel cell (river_links above 0) without a river width exchanges no water with its "
         "river"},
        {RiverKey::kKolmation, "kolmation", "kolmation", kolmation_,
         "below 0 it acts as 0, a sealed river bed that exchanges no water"}};
    const auto placeOf = [&](const char* grid, const CellFault& fault)
    {
        const int entry = FindGrid(grid, false);
        const char* file =
            entry > 0 && gridPool[entry].fileName != nullptr ? gridPool[entry].fileName : "";
        return CellPlace(grid, file, fault.row, fault.column);
    };
    for (const auto& k : keys)
    {
        CellFault refused;
        // Surprising values and (widths) those beyond the cell, each warned of once.
        CellFault surprising[2];
        long surprises[2] = {0, 0};
        ForEachOwnCell(
            [&](int r, int c)
            {
                const RiverValue v =
                    riverexchange::Judge(k.key, riverDepth_[r][c], riverWidth_[r][c],
                                         kolmation_[r][c], riverLinkGrid_[r][c], cellsize, nodata);
                // Row 0 marks that nothing has been found yet, so only the first refused cell is
                // kept.
                if (v == RiverValue::kRefused && refused.row == 0)
                {
                    refused = {r, c, k.values[r][c]};
                }
                if (v == RiverValue::kSurprising || v == RiverValue::kWide)
                {
                    const int kind = v == RiverValue::kWide ? 1 : 0;
                    if (surprising[kind].row == 0)
                    {
                        surprising[kind] = {r, c, k.values[r][c]};
                    }
                    ++surprises[kind];
                }
            });
        // The instances agree on one cell, so all of them come to the same decision and stop
        // together or go on together.
        const CellFault fault = FirstCellFaultOverInstances(refused);
        if (fault.row != 0)
        {
            RefuseValue(*diagnostics, placeOf(k.grid, fault), k.name, fault.value,
                        riverexchange::RangeText(k.key), kParameterBlock);
        }
        const std::string consequences[2] = {k.consequence, riverexchange::WideText(cellsize)};
        for (int kind = 0; kind < 2; ++kind)
        {
            const CellFault first = FirstCellFaultOverInstances(surprising[kind]);
            long total = 0;
            // Stands outside the test for a found cell on purpose: each instance has to take part
            // in the sum in the same order, even when it has nothing to report, or the others
            // would wait for it.
            MPI_Allreduce(&surprises[kind], &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
            if (first.row != 0)
            {
                WarnValue(*diagnostics, placeOf(k.grid, first), k.name, first.value,
                          consequences[kind] + " (" + std::to_string(total) + " cell(s) alike)");
            }
        }
    }
}

// Runs after SetUpTracer and before the first runoff is set, and only with the groundwater model.
// The river grids are needed just when the surface interaction is switched on; without it their
// pointers are not set here.
void unsatzonmodellklasse::LinkGroundwater()
{
    if (section_.surfaceInteraction != 0)
    {
        riverDepth_ = Required("river_depth");
        riverWidth_ = Required("river_width");
        riverLinkGrid_ = Required("river_links");
        kolmation_ = Required("kolmation");
        CheckRiverCells();
    }
    OpenStatistic(statistics_[kRiverInfiltrationStatistic],
                  section_.statistics[kRiverInfiltrationStatistic], 6,
                  "re-infiltration from rivers [mm per Zone]");
    OpenStatistic(statistics_[kRiverExfiltrationStatistic],
                  section_.statistics[kRiverExfiltrationStatistic], 6,
                  "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]");
    riverInfiltration_ = NewGrid(Rows::kOwn, 0.0);
    RegisterNamed(section_.grids[kRiverInfiltrationGrid], "river_infiltration", riverInfiltration_,
                  Rows::kOwn);
    riverExfiltration_ = NewGrid(Rows::kOwn, 0.0);
    RegisterNamed(section_.grids[kRiverExfiltrationGrid], "river_exfiltration", riverExfiltration_,
                  Rows::kOwn);
    aquiferThickness_ = Required("aquifer_thickness_1");
    Required("gw_storage_coeff_1");
    // The first aquifer is the soil's saturated zone: it releases and takes up what the soil's
    // retention curve gives, so its storage coefficient follows the soil at every sub-step.
    *diagnostics << "WARNING: in modul " << moduleName
                 << ": the values given for gw_storage_coeff_1 are replaced at the end of every "
                    "sub-step by the soil's drainable porosity (theta_sat less the water content "
                    "at 3.45 m suction where the table fell, less the water content otherwise; at "
                    "least 0.01); they serve only in cells the soil model does not step, and "
                    "drained lower layers take the replaced values"
                 << DiagStream::kEndEntry;
    // One record per subbasin, counted from 1, with index 0 unused. As soon as this vector is
    // filled, GetRiverLinkRecords returns it.
    riverLinks_.assign(static_cast<std::size_t>(zoneCount) + 1, RiverLinkRecord{});
}

// Releases what InitTracers has made. Lines still buffered for the point files are lost here, so
// FlushStatistics has to run first.
void unsatzonmodellklasse::CloseTracers()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (OwnedFlowArray* array : {&QD_, &QDd_, &QI_, &QIi_, &QBb_, &Qg_})
    {
        array->Release();
    }
    riverLinks_ = {};
    // The grids and stacks are the model's own and go with it; the statistics close here.
    for (PointFile& file : tracerPointFiles_)
    {
        // The buffers came from a C allocation and go back with free, which accepts null; on
        // instances without the control cell there is nothing to release.
        std::free(file.dates);
        std::free(file.values);
    }
    tracerPointFiles_.clear();
    tracerBaseflowSums_.clear();
    tracerBaseflowFills_.clear();
    for (int t = 1; t <= tracerCount && tracerRecords != nullptr; ++t)
    {
        TracerRecord& record = tracerRecords[t];
        if (record.zoneStatistic != nullptr)
        {
            // The statistic is closed while the object still exists and deleted afterwards. The
            // test for null covers tracers for which none was opened.
            record.zoneStatistic->CloseStatistic();
            delete record.zoneStatistic;
        }
        std::free(record.statisticsFileName);
        std::free(record.zoneSums);
    }
    std::free(tracerRecords);
    // Pointer and count are reset together, after the loop that needed them. Loops over the
    // tracers then run zero times, and a second call finds nothing left to free.
    tracerRecords = nullptr;
    tracerCount = 0;
    tracersSetUp_ = false;
}
