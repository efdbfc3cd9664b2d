// The interpolation step: the cell plan, the cell loops of the methods with the post-processing,
// the scenario of the step, the warnings and the zone statistic.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "meteo/inputchecks.h"
#include "meteo/meteoint.h"
#include "meteo/tsplines.h"

namespace
{

using interpolationkernel::kBlockCells;
// Blocks between the one computed and the one whose stored weights are fetched meanwhile: some
// kilobytes ahead, enough to cover the memory latency.
constexpr std::size_t kBlocksAhead = 4;
constexpr int kDoublesPerLine = 8;  // of a cache line
// Cells between the one computed and the one whose spline node is fetched meanwhile.
constexpr int kNodesAhead = 64;

}  // namespace

using interpolationsetup::ReadsStationFiles;

void meteointerpol::InterpolateStep(long hour, long day, long month, long year)
{
    if (hour != date_.hour || day != date_.day || month != date_.month || year != date_.year)
    {
        const std::string line(77, '-');
        const auto text = [](long d, long m, long y, long h)
        {
            return std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) + " " +
                   std::to_string(h);
        };
        Fail(kInputDateMismatch,
             line + "\nerror in date columns of " + variableName_ +
                 "\n\nfirst Meteo data set (this is the set from which data is get:\n" +
                 text(day, month, year, hour) + ". h\n\nbut in " + variableName_ + ":\n" +
                 text(date_.day, date_.month, date_.year, date_.hour) + ". h\n\n" + line + "\n");
    }
    // The step's date is the object's model date: the result-grid writer decides from it
    // whether a day, month, year or the run has ended.
    currentHour = hour;
    currentDay = day;
    currentMonth = month;
    currentYear = year;
    WriteProgressLine(hour);

    const int method = section_.method;
    if (section_.szenUse == 1)
    {
        if (section_.szenMeth == 5 || section_.szenMeth == 6)
        {
            LoadScenarioMonth();
        }
        else
        {
            PrepareScenarioRows();
        }
    }
    // Whether every cell takes one common value (the all-equal record), decided before the
    // whole-grid work, which it spares.
    bool allEqual = false;
    bool commonValid = false;
    // Method 3's profile comes from its own file, which a common station value does not make
    // flat: the shortcut would drop it. Methods 6 and 8 add the second file's values times the
    // elevation, of which a uniform first file says nothing: they take the shortcut only where
    // the first file has no value at all, to keep the cells as they are.
    const bool ownProfile = method == 3 && profile_.a[1] >= -section_.nodata;
    if (ReadsStationFiles(method) && method != 10 && !ownProfile &&
        stationFiles_[0]->AllEqual() != 0)
    {
        if (method != 6 && method != 8)
        {
            allEqual = true;
            // Once, before the threads start: every cell would copy the same value into the slot.
            commonValid = SpreadCommonValue();
        }
        else if (!AnyValidStation())
        {
            allEqual = true;
        }
    }
    if ((method == 7 || method == 8) && !allEqual)
    {
        EvaluateSplineGrids();
    }
    if (method == 9)
    {
        ReadListedGrid();
    }
    if (regionsGrid_ == nullptr)
    {
        regionsGrid_ = gridPool[GetGridIndex("MPIRegions")].data;
    }
    if (spinUp != 0 && !masters_.Found())
    {
        FindMasterCells();
    }
    if (!planned_)
    {
        BuildCellPlan();
    }
    statistic_->NewInterval();

    CheckFirstInput();
    if (ReadsStationFiles(method))
    {
        ReportSilentStations();
    }
    RunCellLoop(allEqual, commonValid);
    CountWarnings();
    FeedZoneStatistic();
}

void meteointerpol::WriteProgressLine(long hour)
{
    if (omp_in_parallel() != 0)
    {
        return;
    }
    // An interval below 1 would divide by zero; it reports every step, as an interval of 1 does.
    const long stepHours = static_cast<long>(timeStepHours_);
    if (messageInterval > 1 && (hour + stepHours) % messageInterval != 0)
    {
        return;
    }
    diagnostics->SetWidth(20);
    *diagnostics << variableName_ << " " << date_.day << "." << date_.month << "." << date_.year
                 << " " << date_.hour << ". h ";
    if (section_.szenUse == 1)
    {
        *diagnostics << "using scenarios!";
    }
    *diagnostics << DiagStream::kEndEntry;
}

void meteointerpol::LoadScenarioMonth()
{
    const long month = date_.month > 12 ? (date_.month - 1) % 12 + 1 : date_.month;
    if (month == scenarioMonth_)
    {
        return;
    }
    if (month < 1)
    {
        Fail(kMeteoInput, "no scenario grid of " + variableName_ + " for the month " +
                              std::to_string(date_.month) + " of the current record");
    }
    const std::string& fileName = section_.scenarioGridName[static_cast<std::size_t>(month)];
    // Read in full before the loaded grid is let go, so that the pool never names a freed grid.
    Matrix grid = nullptr;
    ReadGrid(fileName.c_str(), grid, 0, true, true, 0.0, false, false, false, false);
    FreeGrid(scenarioIndex_);
    DeleteMatrix(scenarioGrid_, firstRow, lastRow, 1, ncols);
    scenarioGrid_ = grid;
    const std::string internalName = "scenariogrid_" + variableName_;
    RegisterGrid(scenarioIndex_, fileName.c_str(), scenarioGrid_, nullptr, 1, internalName.c_str(),
                 0, firstRow, lastRow);
    scenarioMonth_ = static_cast<int>(month);

    // Which instance holds a cell outside the basin depends on the reading: without its value
    // there, a point's scenario (ValueAtPoint) is the same on any number of instances.
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            if (zoneGrid_[row][column] == nodata)
            {
                scenarioGrid_[row][column] = nodata;
            }
        }
    }
    // A cell without a value keeps its interpolated value; a hole in the basin is worth knowing.
    const Matrix regions = gridPool[GetGridIndex("MPIRegions")].data;
    const double instance = rank;
    long missing = 0;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        for (int column = first; column <= last; ++column)
        {
            if (zoneGrid_[row][column] != nodata && regions[row][column] == instance &&
                !(scenarioGrid_[row][column] > nodata))
            {
                ++missing;
            }
        }
    }
    long allMissing = missing;
    MPI_Allreduce(&missing, &allMissing, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    if (allMissing > 0 && rank == 0)
    {
        *diagnostics << "WARNING: " << allMissing << " cells of the basin have no value in the "
                     << "scenario grid " << fileName << " of " << variableName_
                     << ": the scenario leaves their values unchanged" << DiagStream::kEndEntry;
    }
}

void meteointerpol::PrepareScenarioRows()
{
    for (std::size_t i = 1; i < section_.scenarioRows.size(); ++i)
    {
        ScenarioRow& row = section_.scenarioRows[i];
        row.column[15] =
            interpolationkernel::DayScenarioValue(row, date_.day, date_.month, daysPerMonth);
    }
}

bool meteointerpol::SpreadCommonValue()
{
    StationFile& file = *stationFiles_[0];
    double* values = file.Values();
    for (int k = 1; k <= file.StationCount(); ++k)
    {
        if (values[k] >= -section_.nodata)
        {
            values[1] = values[k];
            return true;
        }
    }
    return false;
}

void meteointerpol::FindMasterCells()
{
    masters_.Find(responseUnitGrid_, masterResponseUnitGrid_, regionsGrid_, firstRow, lastRow,
                  ncols, nrows, nodata, rank, instanceCount);
}

void meteointerpol::BuildCellPlan()
{
    const int rows = std::max(lastRow - firstRow + 1, 0);
    const double instance = rank;
    rowCells_.assign(static_cast<std::size_t>(rows) + 1, 0);
    rowMaskedCells_.assign(static_cast<std::size_t>(rows) + 1, 0);
    rowBlocks_.assign(static_cast<std::size_t>(rows) + 1, 0);
    cellColumns_.clear();
    maskedColumns_.clear();
    // Zone runs exist where every counted cell has a zone of the table (else AddValue takes them).
    const bool zoneRuns = spinUp == 0;
    bool zonesKnown = true;
    rowZoneRuns_.assign(static_cast<std::size_t>(rows) + 1, 0);
    zoneRuns_.clear();
    std::size_t blocks = 0;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        rowCells_[index] = static_cast<int>(cellColumns_.size());
        rowMaskedCells_[index] = static_cast<int>(maskedColumns_.size());
        rowBlocks_[index] = blocks;
        rowZoneRuns_[index] = static_cast<int>(zoneRuns_.size());
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        int runZone = -1;  // zone of the run the previous column belongs to; -1: none
        for (int column = first; column <= last; ++column)
        {
            const double zone = zoneGrid_[row][column];
            const bool own = zone != nodata && regionsGrid_[row][column] == instance;
            const bool computed =
                own && (spinUp == 0 || masterResponseUnitGrid_[row][column] != nodata);
            (computed ? cellColumns_ : maskedColumns_).push_back(column);

            int cellZone = -1;
            if (zoneRuns && own && zoneIndex != nullptr && zone >= 0.0 && zone <= maxZoneCode)
            {
                cellZone = zoneIndex[static_cast<int>(zone)];
                if (cellZone < 0 || cellZone > zoneCount)
                {
                    zonesKnown = false;
                    cellZone = -1;
                }
            }
            if (cellZone >= 0 && cellZone == runZone)
            {
                zoneRuns_.back().lastColumn = column;
            }
            else if (cellZone >= 0)
            {
                zoneRuns_.push_back({cellZone, column, column});
            }
            runZone = cellZone;
        }
        const std::size_t cells = cellColumns_.size() - static_cast<std::size_t>(rowCells_[index]);
        blocks += (cells + kBlockCells - 1) / kBlockCells;
    }
    rowCells_[static_cast<std::size_t>(rows)] = static_cast<int>(cellColumns_.size());
    rowMaskedCells_[static_cast<std::size_t>(rows)] = static_cast<int>(maskedColumns_.size());
    rowBlocks_[static_cast<std::size_t>(rows)] = blocks;

    rowZoneRuns_[static_cast<std::size_t>(rows)] = static_cast<int>(zoneRuns_.size());
    zoneRunsUsable_ = zoneRuns && zonesKnown;
    if (zoneRunsUsable_)
    {
        // The zone sums take a piece per run and one per cell of the first row: none is
        // allocated within the cell loop.
        statistic_->ReserveRowSums(zoneRuns_.size() + static_cast<std::size_t>(ncols));
    }
    rowDone_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(rows) + 1);
    cellLoopPass_ = 0;
    const int stations = ReadsStationFiles(section_.method) ? stationFiles_[0]->StationCount() : 0;
    reporting_.assign(static_cast<std::size_t>(stations), 0);
    planned_ = true;
}

void meteointerpol::RunInverseDistanceRows(bool allEqual, bool commonValid)
{
    const double lowest = -section_.nodata;  // smallest valid value
    const StationFile& file = *stationFiles_[0];
    const double* values = file.Values();
    const int stations = file.StationCount();
    int reportingCount = 0;
    for (int k = 1; k <= stations; ++k)
    {
        if (values[k] >= lowest)
        {
            reporting_[static_cast<std::size_t>(reportingCount++)] = k;
        }
    }
    const interpolationkernel::IdwSettings settings = IdwView();
    // Weights that a few exact operations give are computed anew rather than stored: as fast on
    // one core, and without the stream of stored weights that the cores of a machine share.
    const bool recompute = RecomputesWeights(settings);
    if (!allEqual && !recompute && !weightsTried_)
    {
        StoreStationWeights();
    }
    const double* store = recompute ? nullptr : weightStore_.get();
    const bool rotated = anisotropyRatio_ < 1.0;
    const interpolationkernel::Stations stationView = StationView(0, rotated);
    const double stretch = rotated ? anisotropyRatio_ : 1.0;
    const interpolationkernel::VectorWidth width = RecomputedWidth();
    const std::size_t blockValues = static_cast<std::size_t>(stations) * kBlockCells;
    const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    if (!allEqual && !recompute && store == nullptr &&
        blockWeights_.size() != threads * blockValues)
    {
        blockWeights_.assign(threads * blockValues, 0.0);
    }
    const bool collectWarnings = warnings_ != 0;
    const std::size_t rowLength = static_cast<std::size_t>(ncols) + 1;
    if (collectWarnings)
    {
        cellWarnings_.assign(
            static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) * rowLength,
            CellWarning::None);
    }
    // No station reports: the cells keep the values of the last step that had any, which were
    // post-processed then; before any such step they are missing.
    const bool keepPrevious = allEqual && !commonValid && haveValues_;
    const double common = allEqual && commonValid ? values[1] : lowest - 1.0;
    const PostProcessing stepPost = StepPostProcessing();
    // Methods 3 and 11 mix the stations with the elevation profile where it is valid; the
    // profile alone stands in where no station is in reach.
    const bool withProfile = section_.method != 1 && profile_.a[1] >= lowest;
    // The common case: the cells take the scaled and limited values and nothing else.
    const bool plainLanes = (!withProfile || allEqual) && !collectWarnings && !stepPost.scenario &&
                            stepPost.scalingGrid == nullptr;
    const CellWarning noStationWarning =
        section_.method == 1 ? CellWarning::NoStationWide : CellWarning::NoStation;
    const int* reporting = reporting_.data();
    const std::size_t lastBlock = std::max<std::size_t>(rowBlocks_.back(), 1) - 1;
    int computed = 0;
    // Rows are handed out one at a time, so that they are done roughly in order for the zone
    // statistic.
    ZoneRowFeed zoneRows = BeginZoneRows();
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : computed)
    for (int row = firstRow; row <= lastRow; ++row)
    {
        // A copy of its own, which the stores into the result grid cannot alias.
        const PostProcessing post = stepPost;
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        double* result = result_[row];
        const double* plainX = plainX_[row];
        const double* plainY = plainY_[row];
        const double* elevation = elevation_[row];
        const double* coordX = coordX_[row];
        const double* coordY = coordY_[row];
        for (int i = rowMaskedCells_[index]; i < rowMaskedCells_[index + 1]; ++i)
        {
            result[maskedColumns_[static_cast<std::size_t>(i)]] = nodata;
        }
        if (!keepPrevious)
        {
            double* work = store == nullptr && !allEqual && !recompute
                               ? blockWeights_.data() +
                                     static_cast<std::size_t>(omp_get_thread_num()) * blockValues
                               : nullptr;
            const int end = rowCells_[index + 1];
            computed += end - rowCells_[index];
            std::size_t block = rowBlocks_[index];
            for (int cell = rowCells_[index]; cell < end; cell += kBlockCells, ++block)
            {
                const int* columns = &cellColumns_[static_cast<std::size_t>(cell)];
                const int lanes = std::min(kBlockCells, end - cell);
                double cellValues[kBlockCells];
                if (allEqual)
                {
                    std::fill(cellValues, cellValues + kBlockCells, common);
                }
                else if (recompute)
                {
                    // Most blocks are 8 neighbouring cells of the row: their points lie in the
                    // coordinate grids as the kernel takes them.
                    const double* x = coordX + columns[0];
                    const double* y = coordY + columns[0];
                    double gatheredX[kBlockCells];
                    double gatheredY[kBlockCells];
                    if (lanes < kBlockCells ||
                        columns[kBlockCells - 1] - columns[0] != kBlockCells - 1)
                    {
                        for (int lane = 0; lane < kBlockCells; ++lane)
                        {
                            const int column = columns[std::min(lane, lanes - 1)];
                            gatheredX[lane] = coordX[column];
                            gatheredY[lane] = coordY[column];
                        }
                        x = gatheredX;
                        y = gatheredY;
                    }
                    interpolationkernel::InverseDistanceBlockRecomputed(
                        width, stationView, settings, stretch, x, y, reporting, reportingCount,
                        cellValues);
                }
                else
                {
                    const double* weights = work;
                    const double* ahead = work;
                    if (store == nullptr)
                    {
                        ComputeBlockWeights(row, columns, lanes, reporting, reportingCount, work);
                    }
                    else
                    {
                        weights = store + block * blockValues;
                        ahead = store + std::min(block + kBlocksAhead, lastBlock) * blockValues;
                    }
                    interpolationkernel::InverseDistanceBlock(weights, ahead, reporting,
                                                              reportingCount, values,
                                                              section_.nodata, cellValues);
                }
                if (plainLanes)
                {
                    for (int lane = 0; lane < lanes; ++lane)
                    {
                        result[columns[lane]] = interpolationkernel::ApplyLimits(
                            cellValues[lane] * post.factor, post.limits);
                    }
                    continue;
                }
                for (int lane = 0; lane < lanes; ++lane)
                {
                    const int column = columns[lane];
                    double value = cellValues[lane];
                    const bool noStation = !allEqual && value < lowest;
                    if (withProfile && !allEqual)
                    {
                        const double regression = regressionkernel::ProfileValue(
                            profile_, section_.nodata, nodata, plainX[column], plainY[column],
                            elevation[column]);
                        value = noStation ? regression
                                          : section_.idwFraction * value +
                                                (1.0 - section_.idwFraction) * regression;
                    }
                    if (collectWarnings && noStation)
                    {
                        cellWarnings_[index * rowLength + static_cast<std::size_t>(column)] =
                            noStationWarning;
                    }
                    result[column] = PostProcess(post, value, row, column);
                }
            }
        }
        RowDone(zoneRows, row);
    }
    FinishZoneRows(zoneRows);
    if (computed > 0)
    {
        haveValues_ = true;
    }
}

meteointerpol::ZoneRowFeed meteointerpol::BeginZoneRows()
{
    ZoneRowFeed feed;
    feed.pass = ++cellLoopPass_;
    feed.nextRow = firstRow;
    feed.feed = spinUp == 0 && zoneRunsUsable_ && statistic_->Mode() >= 1;
    return feed;
}

void meteointerpol::RowDone(ZoneRowFeed& feed, int row)
{
    rowDone_[static_cast<std::size_t>(row - firstRow)].store(feed.pass, std::memory_order_release);
    // The first thread adds each row as soon as it and every row before it are done, between
    // rows of its own, while the other threads go on.
    if (omp_get_thread_num() == 0)
    {
        AddDoneZoneRows(feed);
    }
}

void meteointerpol::AddDoneZoneRows(ZoneRowFeed& feed)
{
    while (feed.nextRow <= lastRow &&
           rowDone_[static_cast<std::size_t>(feed.nextRow - firstRow)].load(
               std::memory_order_acquire) == feed.pass)
    {
        if (feed.feed)
        {
            AddRowToZones(feed.nextRow);
        }
        ++feed.nextRow;
    }
}

void meteointerpol::FinishZoneRows(ZoneRowFeed& feed)
{
    AddDoneZoneRows(feed);
    zonesFed_ = spinUp == 0 && zoneRunsUsable_;
}

void meteointerpol::RunCellLoop(bool allEqual, bool commonValid)
{
    const int method = section_.method;
    if (method == 1 || method == 3 || method == 11)
    {
        RunInverseDistanceRows(allEqual, commonValid);
        return;
    }
    if (method == 12 && !nearestTried_)
    {
        lapseRate_ = LapseRateView();
        StoreNearestStations();
    }
    const int stations = ReadsStationFiles(method) ? stationFiles_[0]->StationCount() : 0;
    const std::size_t stride = static_cast<std::size_t>(stations) + 1;
    const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    if (threadWork_.size() != threads * stride)
    {
        threadWork_.assign(threads * stride, 0.0);
    }
    const PostProcessing post = StepPostProcessing();
    int computed = 0;  // cells that took a value this step
    ZoneRowFeed zoneRows = BeginZoneRows();
    // The station mesh methods run row by row on their own (the all-equal record aside).
    const bool meshRows = !allEqual && method >= 5 && method <= 8;

#pragma omp parallel for schedule(runtime) reduction(+ : computed)
    for (int row = firstRow; row <= lastRow; ++row)
    {
        double* work = threadWork_.data() + static_cast<std::size_t>(omp_get_thread_num()) * stride;
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        for (int i = rowMaskedCells_[index]; i < rowMaskedCells_[index + 1]; ++i)
        {
            result_[row][maskedColumns_[static_cast<std::size_t>(i)]] = nodata;
        }
        if (meshRows)
        {
            computed += MeshRowValues(row, work, post);
            RowDone(zoneRows, row);
            continue;
        }
        for (int cell = rowCells_[index]; cell < rowCells_[index + 1]; ++cell)
        {
            const int column = cellColumns_[static_cast<std::size_t>(cell)];
            double value = 0.0;
            if (!MethodCellValue(row, column, cell, work, allEqual, commonValid, value))
            {
                continue;
            }
            result_[row][column] = PostProcess(post, value, row, column);
            ++computed;
        }
        RowDone(zoneRows, row);
    }
    FinishZoneRows(zoneRows);
    if (computed > 0)
    {
        haveValues_ = true;
    }
}

bool meteointerpol::MethodCellValue(int row, int column, int cell, double* work, bool allEqual,
                                    bool commonValid, double& value)
{
    const int method = section_.method;
    const double lowest = -section_.nodata;  // smallest valid value
    // Each grid is read where a method needs it: the cell loop runs at the speed of memory.
    const double z = elevation_[row][column];
    const auto x = [&]() { return plainX_[row][column]; };  // m
    const auto y = [&]() { return plainY_[row][column]; };  // m

    if (method == 2 || method == 10)
    {
        // Without a valid profile the grid keeps the previous step's values, unprocessed.
        if (profile_.a[1] < lowest)
        {
            return false;
        }
        value = RegressionValue(row, column, x(), y(), z);
        return true;
    }
    if (allEqual)
    {
        if (!commonValid)
        {
            // No station reports: the cells keep the values of the last step that had any, which
            // were post-processed then and are not scaled or shifted again. Before any such step
            // the cells are missing like cells without a station in reach.
            if (haveValues_)
            {
                return false;
            }
            value = lowest - 1.0;
            return true;
        }
        if (method != 12)
        {
            value = stationFiles_[0]->Values()[1];
            return true;
        }
    }
    switch (method)
    {
        case 4:
            value = NearestStationValue(0, work, x(), y());
            return true;
        case 9:
            value = result_[row][column];
            return true;
        case 12:
        {
            // The stored ranking of the cell's nearest stations spares the search over all of
            // them; where none of those reports, the search decides.
            const StationFile& file = *stationFiles_[0];
            if (nearestStore_ &&
                regressionkernel::RankedWithLapseRate(
                    lapseRate_,
                    nearestStore_.get() +
                        static_cast<std::size_t>(cell) * static_cast<std::size_t>(nearestRanked_),
                    nearestRanked_, file.Values(), file.Altitudes(), z, value))
            {
                return true;
            }
            value = regressionkernel::NearestWithLapseRate(lapseRate_, file.StationCount(),
                                                           file.Values(), file.Altitudes(),
                                                           file.X(), file.Y(), x(), y(), z);
            return true;
        }
        default:
            value = lowest - 1.0;
            return true;
    }
}

int meteointerpol::MeshRowValues(int row, double* work, const PostProcessing& post)
{
    const int method = section_.method;
    const double lowest = -section_.nodata;  // smallest valid value
    const std::size_t index = static_cast<std::size_t>(row - firstRow);
    const int begin = rowCells_[index];
    const int end = rowCells_[index + 1];
    double* result = result_[row];
    const double* x = coordX_[row];  // m, working coordinates
    const double* y = coordY_[row];  // m
    const double* z = elevation_[row];
    // The factor and the limits alone are applied here; anything more takes PostProcess.
    const bool plain = !post.scenario && post.scalingGrid == nullptr;
    const auto store = [&](int column, double value)
    {
        result[column] = plain ? interpolationkernel::ApplyLimits(value * post.factor, post.limits)
                               : PostProcess(post, value, row, column);
    };
    const auto stationIdw = [&](int file, int column)
    {
        return anisotropyRatio_ < 1.0 ? IdwAnisoValue(file, work, x[column], y[column])
                                      : IdwValue(file, work, x[column], y[column]);
    };
    if (method == 5 || method == 6)
    {
        // The forms fixed at set-up, of the first file's stations for both files; inverse
        // distance weighting in the mesh frame where the form has no value.
        const stationmesh::BilinearCell* cells =
            lookupStations_.data() + index * (static_cast<std::size_t>(ncols) + 1);
        const double* first = stationFiles_[0]->Values();
        const double* second = method == 6 ? stationFiles_[1]->Values() : nullptr;
        const auto bilinear = [&](int file, const double* values, int column)
        {
            double value = 0.0;
            if (stationmesh::BilinearCellValue(cells[column], values, lowest, value))
            {
                return value;
            }
            return IdwAnisoValue(file, work, x[column], y[column]);
        };
        for (int cell = begin; cell < end; ++cell)
        {
            const int column = cellColumns_[static_cast<std::size_t>(cell)];
            if (method == 5)
            {
                store(column, bilinear(0, first, column));
                continue;
            }
            store(column, WithElevationTerm(bilinear(0, first, column), bilinear(1, second, column),
                                            z[column]));
        }
        return end - begin;
    }
    // The spline values at the cells' nodes; where the splines do not reach, the stations
    // (method 8: both files' stations, as method 6 falls back).
    const std::int32_t* node = splines_ ? splines_->CellNodes(row) : nullptr;
    const double* firstNodes = splineNodes_[0].data();
    const double* secondNodes = method == 8 ? splineNodes_[1].data() : nullptr;
    // Where the mesh is turned against the grid, a row of cells crosses the rows of nodes, whose
    // lines the hardware does not fetch ahead: the nodes some cells ahead are fetched meanwhile.
    const int lastColumn = end > begin ? cellColumns_[static_cast<std::size_t>(end - 1)] : 0;
    for (int cell = begin; cell < end; ++cell)
    {
        const int column = cellColumns_[static_cast<std::size_t>(cell)];
        const std::int32_t at = node != nullptr ? node[column] : -1;
        if (node != nullptr && column + kNodesAhead <= lastColumn &&
            node[column + kNodesAhead] >= 0)
        {
            __builtin_prefetch(firstNodes + node[column + kNodesAhead]);
            if (secondNodes != nullptr)
            {
                __builtin_prefetch(secondNodes + node[column + kNodesAhead]);
            }
        }
        const double spline = at >= 0 ? firstNodes[at] : nodata;
        if (method == 7)
        {
            store(column, spline != nodata ? spline : stationIdw(0, column));
            continue;
        }
        const double slope = at >= 0 ? secondNodes[at] : nodata;
        store(column,
              spline != nodata && slope != nodata
                  ? spline + slope * z[column]
                  : WithElevationTerm(stationIdw(0, column), stationIdw(1, column), z[column]));
    }
    return end - begin;
}

meteointerpol::PostProcessing meteointerpol::StepPostProcessing() const
{
    PostProcessing post;
    post.factor = section_.scalingFactor;
    post.limits = interpolationkernel::Limits{section_.limit[1], section_.limit[2],
                                              section_.limit[3], section_.limit[4]};
    post.scenario = section_.szenUse == 1;
    post.szenMeth = section_.szenMeth;
    post.scalingGrid = scalingGrid_;
    return post;
}

double meteointerpol::PostProcess(const PostProcessing& post, double value, int row, int column)
{
    value *= post.factor;
    value = interpolationkernel::ApplyLimits(value, post.limits);
    if (post.scenario)
    {
        value = interpolationkernel::ApplyScenario(
            value, post.szenMeth,
            ScenarioValue(row, column, coordX_[row][column], coordY_[row][column]));
    }
    if (post.scalingGrid != nullptr)
    {
        value *= post.scalingGrid[row][column];
    }
    return value;
}

void meteointerpol::CountWarnings()
{
    if (warnings_ == 0)
    {
        return;
    }
    // Every instance counts the step, also one without own rows: the steps number alike.
    ++warningSteps_;
    if (cellWarnings_.empty())
    {
        return;
    }
    // One WARNING per cell and step would bury every other message of a long run: the cells are
    // counted here and said once at its end.
    const std::size_t rowLength = static_cast<std::size_t>(ncols) + 1;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const CellWarning* warnings =
            cellWarnings_.data() + static_cast<std::size_t>(row - firstRow) * rowLength;
        for (int column = 1; column <= ncols; ++column)
        {
            if (warnings[column] == CellWarning::None)
            {
                continue;
            }
            if (noStationCells_++ == 0)
            {
                firstNoStation_ = {warningSteps_,
                                   row,
                                   column,
                                   coordX_[row][column],
                                   coordY_[row][column],
                                   warnings[column],
                                   {currentYear, currentMonth, currentDay, currentHour}};
            }
        }
    }
}

void meteointerpol::ReportCellsWithoutStations() const
{
    if (warnings_ == 0)
    {
        return;
    }
    long total = 0;
    MPI_Allreduce(&noStationCells_, &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    if (total == 0)
    {
        return;
    }
    // The first over the instances: the earliest step, then row order within it.
    const NoStationCell& own = firstNoStation_;
    const long long cells = static_cast<long long>(nrows) * ncols;
    const long long key =
        own.step > 0
            ? (own.step - 1) * cells + static_cast<long long>(own.row - 1) * ncols + own.column
            : std::numeric_limits<long long>::max();
    long long firstKey = key;
    MPI_Allreduce(&key, &firstKey, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
    const int mine = key == firstKey ? rank : std::numeric_limits<int>::max();
    int owner = mine;
    MPI_Allreduce(&mine, &owner, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    double first[] = {static_cast<double>(own.row),
                      static_cast<double>(own.column),
                      own.x,
                      own.y,
                      own.kind == CellWarning::NoStationWide ? 1.0 : 0.0,
                      static_cast<double>(own.date.year),
                      static_cast<double>(own.date.month),
                      static_cast<double>(own.date.day),
                      static_cast<double>(own.date.hour)};
    MPI_Bcast(first, static_cast<int>(std::size(first)), MPI_DOUBLE, owner, MPI_COMM_WORLD);
    const MeteoDate date{static_cast<long>(first[5]), static_cast<long>(first[6]),
                         static_cast<long>(first[7]), static_cast<long>(first[8])};
    *diagnostics << (first[4] != 0.0 ? "WARNING:  at x=" : "WARNING: at x=") << first[2]
                 << ", y=" << first[3] << " "
                 << "no station within the specified search radius! (" << variableName_ << ": in "
                 << total << " cells over the " << warningSteps_
                 << " steps of the run, a cell counted once per step; the first at row "
                 << static_cast<int>(first[0]) << " column " << static_cast<int>(first[1]) << " on "
                 << inputchecks::DateText(date) << ")" << DiagStream::kEndEntry;
}

void meteointerpol::AddRowToZones(int row)
{
    const double* value = result_[row];
    const double* area = relCellArea_[row];
    // The hardware fetches the rows too late: the same columns of the next row's areas are
    // fetched meanwhile.
    const double* nextArea = row < lastRow ? relCellArea_[row + 1] : area;
    const std::size_t index = static_cast<std::size_t>(row - firstRow);
    for (int run = rowZoneRuns_[index]; run < rowZoneRuns_[index + 1]; ++run)
    {
        const ZoneRun& cells = zoneRuns_[static_cast<std::size_t>(run)];
        // AddValue's sums with weight 1, where the relative cell area weighs the cells.
        RowZoneSums* sums = statistic_->RowSums(row, cells.firstColumn, cells.zone);
        if (sums == nullptr)
        {
            for (int column = cells.firstColumn; column <= cells.lastColumn; ++column)
            {
                const bool weighed = area[column] > zonalstatistic::kGridNodata;
                statistic_->AddSums(row, column, cells.zone, 1.0,
                                    weighed ? value[column] * area[column] : value[column],
                                    weighed ? area[column] : 1.0);
            }
            continue;
        }
        // In locals, which the stores cannot alias.
        double count = sums->count;
        double weight = sums->weight;
        double sum = sums->sum;
        for (int column = cells.firstColumn; column <= cells.lastColumn; ++column)
        {
            if (column % kDoublesPerLine == 0)
            {
                __builtin_prefetch(nextArea + column);
            }
            count += 1.0;
            if (area[column] > zonalstatistic::kGridNodata)
            {
                weight += area[column];
                sum += value[column] * area[column];
            }
            else
            {
                weight += 1.0;
                sum += value[column];
            }
        }
        sums->count = count;
        sums->weight = weight;
        sums->sum = sum;
    }
}

void meteointerpol::FeedZoneStatistic()
{
    if (zonesFed_)
    {
        zonesFed_ = false;
        statistic_->CompleteInterval(date_.year, date_.month, date_.day, date_.hour, 1);
        return;
    }
    const double instance = rank;
    if (spinUp != 0)
    {
        masters_.Share({result_}, {}, 0);
    }
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        for (int column = first; column <= last; ++column)
        {
            const double zone = zoneGrid_[row][column];
            if (zone == nodata || regionsGrid_[row][column] != instance)
            {
                continue;
            }
            if (spinUp != 0 && masterResponseUnitGrid_[row][column] == nodata)
            {
                const double unit = responseUnitGrid_[row][column];
                const double* value = masters_.ValuesOf(unit);
                if (value == nullptr)
                {
                    Fail(kGridNotFound, "response unit " + NumberText(unit) + " of row " +
                                            std::to_string(row) + ", column " +
                                            std::to_string(column) +
                                            " in HydrologicResponseUnits has no master cell in "
                                            "MasterHydrologicResponseUnits; needed within " +
                                            variableName_);
                }
                result_[row][column] = *value;
            }
            if (zoneIndex != nullptr && zone >= 0.0 && zone <= maxZoneCode)
            {
                statistic_->AddValue(row, column, zoneIndex[static_cast<int>(zone)],
                                     result_[row][column], 1.0);
            }
        }
    }
    statistic_->CompleteInterval(date_.year, date_.month, date_.day, date_.hour, 1);
}
