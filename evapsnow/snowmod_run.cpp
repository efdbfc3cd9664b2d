// The snow time step: the cell loop, response-unit copies, statistics and result grids.
#include <omp.h>

#include <algorithm>
#include <string>

#include "evapsnow/snowglacier.h"
#include "evapsnow/snowmod.h"
#include "framework/errorcodes.h"
#include "framework/latereading.h"
#include "framework/stringhelpers.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"

namespace
{

// The comparison in StepByMethod is strict: a step of exactly 720 minutes is still computed as one
// part, a step of 1440 minutes as a night part and a day part.
constexpr double kHalfDayStep = 720.0;  // minutes
// Water input above which snow counts as fresh.
constexpr double kFreshSnowInput = 1.0;  // mm

}  // namespace

// The first failure of the land-use albedo in row order, whatever the order of the threads.
struct schneemodellklasse::CellFaults
{
    // A code of 0 means no fault so far; row has a meaning only when the code is not 0.
    CurveFault fault;
    int row = 0;
    // A response unit without master cell.
    bool unknownUnit = false;
    int unitRow = 0;
    int unitColumn = 0;

    // Called once per thread inside a critical section, so the threads arrive in an arbitrary
    // order. Keeping the lower row makes the result independent of that order: faults of rows 12
    // and 7 leave row 7 whichever comes first. Two threads never report the same row, because a
    // row is computed by one thread as a whole.
    void Merge(const CellFaults& other)
    {
        if (other.fault.code != 0 && (fault.code == 0 || other.row < row))
        {
            fault = other.fault;
            row = other.row;
        }
        // Units are compared by row, then by column: row 5, column 9 goes before row 6, column 1,
        // and row 5, column 3 goes before both.
        if (other.unknownUnit && (!unknownUnit || other.unitRow < unitRow ||
                                  (other.unitRow == unitRow && other.unitColumn < unitColumn)))
        {
            unknownUnit = true;
            unitRow = other.unitRow;
            unitColumn = other.unitColumn;
        }
    }
};

double schneemodellklasse::GetRadiationMeltFactor(int day, int month)
{
    return snowkernel::SeasonalFactor(section_.RMFMIN, section_.RMFMAX, day, month);
}

double schneemodellklasse::GetIceRadiationFactor(int day, int month)
{
    // Without glaciers the factor is 0, so the method can be called in either case; Run calls it
    // only with glaciers.
    return glacier_ ? snowkernel::SeasonalFactor(glacier_->section.Aice_min,
                                                 glacier_->section.Aice_max, day, month)
                    : 0.0;
}

double schneemodellklasse::GetSnowRadiationFactor(int day, int month)
{
    return glacier_ ? snowkernel::SeasonalFactor(glacier_->section.Asnow_min,
                                                 glacier_->section.Asnow_max, day, month)
                    : 0.0;
}

double schneemodellklasse::SaturationVapourPressureIce(double t)
{
    return snowkernel::SaturationVapourPressureIce(t);
}

// In normal operation every basin cell of this instance is computed. With spinUp set, only the
// cells with a value in masterUnit_ are; the other basin cells get their state from
// CopyFromMasters. A loop that writes the state of the snow cell by cell has to use this test, or
// it would overwrite copies with values of its own.
bool schneemodellklasse::Computed(int row, int column) const
{
    return InOwnBasin(regions_, row, column) && (spinUp == 0 || masterUnit_[row][column] != nodata);
}

// Runs one time step in a fixed order: seasonal factors, opening of the statistics, the parallel
// cell loop, copies to response units, slides, statistics, glacier reservoirs and results. Each
// stage reads grids that the stages before it have finished, so moving one changes what the later
// ones see.
void schneemodellklasse::Run(long hour, long day, long month, long year)
{
    teilmodellklasse::Run(hour, day, month, year);
    if (controlFlag == 0)
    {
        return;
    }
    if (!tracerInputsLinked_ && tracerCount >= 1)
    {
        LinkTracerInputs();
    }
    // The seasonal factors depend on the date alone, so they are set once here. The threads of the
    // cell loop then only read rmf_.
    rmf_ = GetRadiationMeltFactor(static_cast<int>(day), static_cast<int>(month));
    if (glacier_)
    {
        glacier_->aice = GetIceRadiationFactor(static_cast<int>(day), static_cast<int>(month));
        glacier_->asnow = GetSnowRadiationFactor(static_cast<int>(day), static_cast<int>(month));
    }
    ComputeDaylightShare();
    // The intervals are opened before anything is added to them. AddStatistics closes these again;
    // those of the tracers are closed in WriteResults.
    for (Statistic* s :
         {&totalStatistic_, &outflowStatistic_, &meltOutflowStatistic_, &snowDaysStatistic_,
          &snowAgeStatistic_, &snowfallStatistic_, &rainfallStatistic_, &albedoStatistic_})
    {
        s->statistic->NewInterval();
    }
    if (energyBalance_)
    {
        snowTempStatistic_.statistic->NewInterval();
        surfaceTempStatistic_.statistic->NewInterval();
    }
    if (slides_.on)
    {
        inputMassStatistic_.statistic->NewInterval();
        mobileMassStatistic_.statistic->NewInterval();
        depositionStatistic_.statistic->NewInterval();
    }
    NewGlacierIntervals();
    for (int k = 1; k <= tracerCount; ++k)
    {
        tracerRecords[k].zoneStatistic->NewInterval();
    }
    // The master cells are searched in the first step that needs them and kept afterwards.
    // CopyFromMasters relies on them later in this step.
    if (spinUp != 0 && !masters_.Found())
    {
        FindMasterCells();
    }

    CellFaults faults;
#pragma omp parallel
    {
        // Each thread collects its faults in an object of its own, so the rows need no locking;
        // the shared object is touched once per thread, in the critical section.
        CellFaults local;
#pragma omp for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            ComputeRow(r, static_cast<int>(day), static_cast<int>(month), static_cast<int>(year),
                       local);
        }
#pragma omp critical(TarnuSnowFault)
        {
            faults.Merge(local);
        }
    }
    // An exception must not leave an OpenMP parallel region, so the cells only record their faults
    // and the failure is raised here. This comes before the copies, so that no response unit
    // receives values of a failed step.
    ThrowIfFault(*diagnostics, faults.fault);
    CopyFromMasters();
    // Response units stand for cells that slides would treat apart.
    if (slides_.on && spinUp == 0)
    {
        RunSlides();
    }
    // The sums are taken after the copies and the slides, since both change the storages that are
    // added up here.
    AddStatistics();
    if (glacier_)
    {
        RunGlacierReservoirs();
        CompleteTotalGlacierMelt();
        if (glacier_->dynamic && AnnualStepDue(hour, day, month))
        {
            AnnualGlacierStep();
        }
    }
    WriteResults();
}

// Sets the albedo again from the land use, but only in computed cells whose storage is at most
// kSnowCoverStorage, the same limit that ComputeRow applies at the end of a cell. Cells with more
// snow keep the albedo they have. The loop runs in one thread and reports a fault after all rows
// are done.
void schneemodellklasse::ResumeAlbedo(int day, int month, int year)
{
    if (controlFlag == 0)
    {
        return;
    }
    CellFaults faults;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        // The column range of a row is cut to 1..ncols; without ranges the whole row is taken. A
        // range of 0 to 50 in a grid of 40 columns becomes 1 to 40.
        const int first = columnRange != nullptr ? std::max(columnRange[row].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[row].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (Computed(row, c) &&
                solid_.data[row][c] + liquid_.data[row][c] <= snowkernel::kSnowCoverStorage)
            {
                albedo_[row][c] = LanduseAlbedo(row, c, day, month, year, faults);
            }
        }
    }
    ThrowIfFault(*diagnostics, faults.fault);
}

double schneemodellklasse::LanduseAlbedo(int row, int column, int day, int month, int year,
                                         CellFaults& faults)
{
    const double position = landuse_[1][row][column];
    // The negated comparison also catches NaN, which would pass a test for less than 1. Valid
    // positions start at 1 and are cut to an integer for the table access.
    if (landuseTable == nullptr || !(position >= 1.0))
    {
        // Without a land-use record the grid keeps what the land-use update wrote.
        return albedo_[row][column];
    }
    const LanduseRecord& record = landuseTable[static_cast<int>(position)];
    CurveFault fault;
    const double albedo =
        record.GetAlbedo(day, month, year, 1, row, column, elevation_[row][column], fault);
    // Only the first fault of this collector is kept. The albedo is returned all the same and the
    // loop goes on; the caller raises the failure once its loop has ended.
    if (fault.code != 0 && faults.fault.code == 0)
    {
        faults.fault = fault;
        faults.row = row;
    }
    return albedo;
}

// Computes the snow processes of a cell in one or two parts and returns their sums. Both parts
// work on the same pack, so the day starts from what the night left. With a step of 1440 minutes
// and a nightShare of 0.4 the parts have the weights 0.4 and 0.6. The melt is only summed here;
// ComputeRow hands the sum to ApplyMelt.
snowkernel::CallResult schneemodellklasse::StepByMethod(int row, int column,
                                                        const snowkernel::Forcing& forcing,
                                                        snowkernel::Pack& pack)
{
    snowkernel::CallResult step;
    const auto add = [&step](const snowkernel::CallResult& part)
    {
        // The share of snow is a ratio and is not added up: the value of the last part stays,
        // which is the day's in a divided step. The amounts below are sums.
        step.snowShare = part.snowShare;
        step.snowfall += part.snowfall;
        step.rainfall += part.rainfall;
        step.deposition += part.deposition;
        step.melt += part.melt;
        step.evaporation += part.evaporation;
    };
    if (timeStep > kHalfDayStep)
    {
        add(snowkernel::CellStep(parameters_, forcing, nightTemperature_[row][column], nightShare,
                                 pack));
        add(snowkernel::CellStep(parameters_, forcing, temperature_[row][column], 1.0 - nightShare,
                                 pack));
    }
    else
    {
        add(snowkernel::CellStep(parameters_, forcing, temperature_[row][column], 1.0, pack));
    }
    return step;
}

// Takes each computed cell through the step: the stored state goes into a pack, the pack through
// the snow or glacier computation, and the result back into the grids. Several threads run this
// for different rows, so the code here writes only to cells of its own row, and the faults object
// must belong to the calling thread.
void schneemodellklasse::ComputeRow(int row, int day, int month, int year, CellFaults& faults)
{
    const SnowSection& s = section_;
    const double spd = stepsPerDay;
    const int first = columnRange != nullptr ? std::max(columnRange[row].first, 1) : 1;
    const int last = columnRange != nullptr ? std::min(columnRange[row].last, ncols) : ncols;
    for (int c = first; c <= last; ++c)
    {
        if (!Computed(row, c))
        {
            continue;
        }
        snowkernel::Pack pack;
        pack.solid = solid_.data[row][c];
        pack.liquid = liquid_.data[row][c];
        pack.total = pack.solid + pack.liquid;
        if (energyBalance_)
        {
            pack.snowTemperature = snowTemp_.data[row][c];
            pack.surfaceTemperature = surfaceTemp_.data[row][c];
        }
        const double airTemperature = temperature_[row][c];
        // The land use's albedo of the cell and date, looked up at most once in the step.
        double landuseAlbedo = 0.0;
        bool landuseAlbedoKnown = false;
        // Both albedo choices of the cell, before and after the step, may ask for this value. Most
        // cells with lasting snow need it in neither.
        const auto landuse = [&]
        {
            if (!landuseAlbedoKnown)
            {
                landuseAlbedo = LanduseAlbedo(row, c, day, month, year, faults);
                landuseAlbedoKnown = true;
            }
            return landuseAlbedo;
        };
        // This albedo drives the step and is chosen by kThinSnowStorage from the storage before
        // it. The albedo stored at the end is chosen by kSnowCoverStorage from the storage after
        // it. These are two separate limits, and changing one does not move the other.
        const double before = pack.total <= snowkernel::kThinSnowStorage
                                  ? landuse()
                                  : snowkernel::SnowAlbedo(s.ALBsnow_min, s.ALBsnow_max,
                                                           snowAge_.data[row][c], airTemperature);
        albedo_[row][c] = before;

        const double input = waterInput_[row][c];
        // Fractions outside 0 to 1 are pulled to the nearest bound, so a negative value counts as
        // no glacier and 1.2 as full cover.
        const double glacierShare =
            glacier_ ? std::clamp(glacier_->fraction[row][c], 0.0, 1.0) : 0.0;
        if (glacier_)
        {
            StartGlacierCell(row, c);
        }
        if (glacierShare <= 0.0)
        {
            // Has to come before the storages are written back: it reads the old solid and liquid
            // water from the grids as the weight of the old tracer content. It also gets the input
            // without deposited snow.
            TracersBefore(row, c, input);
        }

        snowkernel::Forcing f;
        f.waterInput = input;
        f.depositionIndex = deposition_ ? depositionIndex_[row][c] : 0.0;
        // A cell is treated as lake only while lake flow control is on, it has a lake code and
        // water is ponded on it; a lake cell that has fallen dry is treated like land.
        f.lake = lakeFlowControl_ != 0 && lakeCodes_ != nullptr && lakeCodes_[row][c] > 0.0 &&
                 ponding_[row][c] > 0.0;
        f.wind = wind_ != nullptr ? wind_[row][c] : 0.0;
        f.vapourPressure = vapourPressure_ != nullptr ? vapourPressure_[row][c] : 0.0;
        // The correction enters at half weight: 0.2 gives (1 + 0.2) * 0.5 = 0.6, and 1 gives 1.0,
        // the same as without a correction grid.
        f.radiationFactor =
            radiationCorrection_ != nullptr ? (1.0 + radiationCorrection_[row][c]) * 0.5 : 1.0;
        f.rmf = rmf_;
        if (energyBalance_)
        {
            f.humidity = humidity_[row][c];
            f.cloudiness = cloudiness_[row][c];
            f.globalRadiation = globalRadiation_[row][c];
            f.hasSurfaceTemperature = surfaceTemperature_ != nullptr;
            f.surfaceTemperature = f.hasSurfaceTemperature ? surfaceTemperature_[row][c] : 0.0;
        }
        f.albedo = before;
        f.elevation = elevation_[row][c];

        snowkernel::CallResult step;
        snowkernel::Outflow out;
        // Any glacier share hands the whole cell to GlacierCell, which fills pack, out and step in
        // place of the two calls below. Everything after this branch treats both kinds of cell
        // alike, apart from the tracers.
        if (glacierShare > 0.0)
        {
            GlacierCell(row, c, f, pack, out, step);
        }
        else
        {
            step = StepByMethod(row, c, f, pack);
            out = snowkernel::ApplyMelt(pack, step.melt, s.CWH);
            if (glacier_)
            {
                // A cell without glacier share has its glacier storages cleared in each step, so
                // nothing stays behind where a glacier has vanished.
                ClearGlacierStorages(row, c);
            }
        }
        // Deposited snow enters the water input once per step, whatever the number of parts.
        if (deposition_)
        {
            // Built from the input saved at the start of the cell, not from the grid. The test for
            // fresh snow below reads the grid and therefore counts the deposited snow.
            waterInput_[row][c] = input + step.deposition;
        }

        solid_.data[row][c] = pack.solid;
        liquid_.data[row][c] = pack.liquid;
        outflow_.data[row][c] = out.outflow;
        meltOutflow_.data[row][c] = out.meltOnly;
        snowfall_.data[row][c] = step.snowfall;
        rainfall_.data[row][c] = step.rainfall;
        if (energyBalance_)
        {
            snowTemp_.data[row][c] = pack.snowTemperature;
            surfaceTemp_.data[row][c] = pack.surfaceTemperature;
            if (snowEvaporation_ != nullptr)
            {
                snowEvaporation_[row][c] = step.evaporation;
            }
        }
        if (glacierShare <= 0.0)
        {
            TracersAfter(row, c, out.outflow, pack);
        }

        const bool covered = pack.total > snowkernel::kSnowCoverStorage;
        // Each step adds its part of a day: with 24 steps per day a covered step counts 1/24, and
        // 24 of them make one snow day.
        snowDays_.data[row][c] = covered ? 1.0 / spd : 0.0;
        // Fresh snow needs all three: air at or below the upper end of the transition range,
        // enough input and a cover that outlasts the step. With T0R 0.5 and transzone 1 the limit
        // is 1.5. An input of 0.6 mm with 0.5 mm of deposition gives 1.1 mm and passes the 1 mm
        // limit.
        const bool fresh = airTemperature <= s.T0R + s.transzone &&
                           waterInput_[row][c] > kFreshSnowInput && covered;
        snowAge_.data[row][c] = fresh ? 0.0 : snowAge_.data[row][c] + 1.0 / spd;
        // Uses the age written just above, so snow that fell in this step already has the albedo
        // of age 0.
        albedo_[row][c] = covered ? snowkernel::SnowAlbedo(s.ALBsnow_min, s.ALBsnow_max,
                                                           snowAge_.data[row][c], airTemperature)
                                  : landuse();
        total_.data[row][c] = pack.total;
        if (permafrost_)
        {
            PermafrostCell(row, c, pack.total);
        }
    }
}

// Applies decay and then mixes in the tracer of the water input. The content means two things: for
// evaporating tracers it is a concentration and is averaged by water amounts, for the others it is
// a mass and is summed. A mass of 20 with 5 mm of input at concentration 0.5 becomes 22.5. Without
// input only the decay acts.
void schneemodellklasse::TracersBefore(int row, int column, double waterInput)
{
    const double storage = solid_.data[row][column] + liquid_.data[row][column];
    for (int k = 1; k <= tracerCount; ++k)
    {
        const TracerDefinition& tracer = tracers[k];
        double& content = tracerRecords[k].storage[row][column];
        if (tracer.radioactive != 0)
        {
            content *= decayFactors_[k];
        }
        if (waterInput > 0.0)
        {
            const double concentration = tracerInputs_[k][row][column];
            content = tracer.evaporating != 0
                          ? WeightedMean(content, concentration, storage, waterInput)
                          : content + waterInput * concentration;
        }
    }
}

// Takes the outflow's share out of the tracer content and stores the concentration of the outflow
// as flux. For evaporating tracers the content is itself a concentration, which the outflow
// carries unchanged, so nothing is subtracted.
void schneemodellklasse::TracersAfter(int row, int column, double outflow,
                                      const snowkernel::Pack& pack)
{
    for (int k = 1; k <= tracerCount; ++k)
    {
        const TracerDefinition& tracer = tracers[k];
        TracerRecord& record = tracerRecords[k];
        double& content = record.storage[row][column];
        if (tracer.evaporating != 0)
        {
            record.flux[row][column] = content;
            continue;
        }
        // The pack has already lost the outflow, so adding it back gives the water among which the
        // mass is shared.
        const double water = outflow + pack.liquid + pack.solid;
        // The share of the outflow is capped by the highest concentration allowed. With a mass of
        // 22.5, an outflow of 3 mm and 12 mm left, the share is 22.5 * 3 / 15 = 4.5; a maxConc of
        // 1 limits it to 3, the flux becomes 1 and 19.5 stays in the snow. Without water nothing
        // is released.
        const double released =
            water > 0.0 ? std::min(outflow * tracer.maxConc, content * outflow / water) : 0.0;
        content -= released;
        record.flux[row][column] = outflow > 0.0 ? released / outflow : 0.0;
    }
}

void schneemodellklasse::FindMasterCells()
{
    masters_.Find(responseUnit_, masterUnit_, regions_, firstRow, lastRow, ncols, nrows, nodata,
                  rank, instanceCount);
}

// Gives each response unit cell the state of its master cell. Without spinUp there is nothing to
// copy, as every basin cell has been computed.
void schneemodellklasse::CopyFromMasters()
{
    if (spinUp == 0)
    {
        return;
    }
    // The order of this list is also the order of the values that are read back per unit below. A
    // further state grid has to be added here, or the cells that are not masters would keep old
    // values in it.
    std::vector<Matrix> grids = {total_.data,   solid_.data,      liquid_.data,   snowDays_.data,
                                 snowAge_.data, snowfall_.data,   rainfall_.data, albedo_,
                                 outflow_.data, meltOutflow_.data};
    if (energyBalance_)
    {
        grids.push_back(snowTemp_.data);
        grids.push_back(surfaceTemp_.data);
    }
    for (Matrix grid : GlacierCopies())
    {
        grids.push_back(grid);
    }
    const Matrix3D firnLayers = glacier_ && glacier_->dynamic ? glacier_->firn.stack : nullptr;
    const int firnLevels = glacier_ ? glacier_->firnLevels : 0;
    std::vector<Matrix3D> stacks;
    if (firnLayers != nullptr)
    {
        stacks.push_back(firnLayers);
    }
    // Comes before the loop because ValuesOf reads what is shared here. The values of a unit are
    // those of the grids in list order, followed by the firn layers.
    masters_.Share(grids, stacks, firnLevels);
    CellFaults faults;
#pragma omp parallel
    {
        CellFaults local;
#pragma omp for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                // Master cells hold their own results already and are left alone.
                if (!InOwnBasin(regions_, r, c) || masterUnit_[r][c] != nodata)
                {
                    continue;
                }
                const double* values = masters_.ValuesOf(responseUnit_[r][c]);
                if (values == nullptr)
                {
                    // Only the first cell without master is noted per thread; the failure is
                    // raised after the parallel region, with the lowest row and column of all
                    // threads.
                    if (!local.unknownUnit)
                    {
                        local.unknownUnit = true;
                        local.unitRow = r;
                        local.unitColumn = c;
                    }
                    continue;
                }
                for (Matrix grid : grids)
                {
                    grid[r][c] = *values++;
                }
                if (firnLayers != nullptr)
                {
                    // The layers count from 0 to firnLevels inclusive, hence one value more than
                    // firnLevels: 3 gives 4 values. The pointer stands just behind the grid values
                    // at this point.
                    std::copy(values, values + firnLevels + 1, firnLayers[r][c]);
                }
            }
        }
#pragma omp critical(TarnuSnowUnits)
        {
            faults.Merge(local);
        }
    }
    if (faults.unknownUnit)
    {
        Fail(kGridNotFound, "response unit " +
                                NumberText(responseUnit_[faults.unitRow][faults.unitColumn]) +
                                " of row " + std::to_string(faults.unitRow) + ", column " +
                                std::to_string(faults.unitColumn) +
                                " in HydrologicResponseUnits has no master cell in "
                                "MasterHydrologicResponseUnits; needed within " +
                                moduleName);
    }
}

void schneemodellklasse::CompleteStatistic(Statistic& s)
{
    s.statistic->CompleteInterval(currentYear, currentMonth, currentDay, currentHour, 1);
}

// Adds the cells to the zone statistics and closes their intervals. The loop over the cells is
// skipped when nobody takes the sums, but the intervals are closed in any case, since Run has
// opened them.
void schneemodellklasse::AddStatistics()
{
    // Glaciers, permafrost and tracers keep sums of their own in the loop.
    bool adds = glacier_ || permafrost_ || tracerCount >= 1;
    for (const Statistic* s :
         {&totalStatistic_, &outflowStatistic_, &meltOutflowStatistic_, &snowDaysStatistic_,
          &snowAgeStatistic_, &snowfallStatistic_, &rainfallStatistic_, &albedoStatistic_})
    {
        adds = adds || Adds(*s);
    }
    adds = adds || (energyBalance_ && (Adds(snowTempStatistic_) || Adds(surfaceTempStatistic_)));
    adds = adds || (slides_.on && (Adds(inputMassStatistic_) || Adds(mobileMassStatistic_) ||
                                   Adds(depositionStatistic_)));
    for (int r = firstRow; adds && r <= lastRow; ++r)
    {
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            // Tests the basin and not Computed, so that cells filled from master cells count as
            // well.
            if (!InOwnBasin(regions_, r, c))
            {
                continue;
            }
            const double storage = solid_.data[r][c] + liquid_.data[r][c];
            AddToStatistic(totalStatistic_, r, c, storage);
            const SnowLeft left = SnowLeftCell(r, c);
            AddToStatistic(outflowStatistic_, r, c, left.outflow);
            AddToStatistic(meltOutflowStatistic_, r, c, left.meltOnly);
            AddToStatistic(snowDaysStatistic_, r, c, snowDays_.data[r][c]);
            AddToStatistic(snowAgeStatistic_, r, c, snowAge_.data[r][c]);
            AddToStatistic(snowfallStatistic_, r, c, snowfall_.data[r][c]);
            AddToStatistic(rainfallStatistic_, r, c, rainfall_.data[r][c]);
            AddToStatistic(albedoStatistic_, r, c, albedo_[r][c]);
            if (energyBalance_)
            {
                // Cells without a snow or surface temperature hold nodata and must not enter the
                // mean. The margin of 1 avoids an exact comparison: if nodata were -9999, values
                // above -9998 would count.
                if (snowTemp_.data[r][c] > nodata + 1.0)
                {
                    AddToStatistic(snowTempStatistic_, r, c, snowTemp_.data[r][c]);
                }
                if (surfaceTemp_.data[r][c] > nodata + 1.0)
                {
                    AddToStatistic(surfaceTempStatistic_, r, c, surfaceTemp_.data[r][c]);
                }
            }
            if (slides_.on)
            {
                AddToStatistic(inputMassStatistic_, r, c, inputMass_.data[r][c]);
                AddToStatistic(mobileMassStatistic_, r, c, mobileMass_.data[r][c]);
                AddToStatistic(depositionStatistic_, r, c, depositionMass_.data[r][c]);
            }
            AddGlacierStatistics(r, c);
            // The tracers follow the snow of cells without glacier.
            if (!(glacier_ && glacier_->fraction[r][c] > 0.0))
            {
                AddTracerStoragesToZones(r, c, storage);
            }
        }
    }
    for (Statistic* s :
         {&totalStatistic_, &outflowStatistic_, &meltOutflowStatistic_, &snowDaysStatistic_,
          &snowAgeStatistic_, &snowfallStatistic_, &rainfallStatistic_, &albedoStatistic_})
    {
        CompleteStatistic(*s);
    }
    if (energyBalance_)
    {
        CompleteStatistic(snowTempStatistic_);
        CompleteStatistic(surfaceTempStatistic_);
    }
    if (slides_.on)
    {
        CompleteStatistic(inputMassStatistic_);
        CompleteStatistic(mobileMassStatistic_);
        CompleteStatistic(depositionStatistic_);
    }
    CompleteGlacierStatistics();
}

// Writes the result grids by their index in the grid pool. It has to follow AddStatistics, because
// the tracer storages are added to their zones there and the tracer intervals are closed here.
void schneemodellklasse::WriteResults()
{
    for (const OwnGrid* grid : {&total_, &solid_, &liquid_, &snowDays_, &snowAge_, &snowfall_,
                                &rainfall_, &outflow_, &meltOutflow_})
    {
        WriteResultGrids(grid->index, true, false);
    }
    if (slides_.on)
    {
        WriteResultGrids(inputMass_.index, true, false);
        WriteResultGrids(mobileMass_.index, true, false);
        WriteResultGrids(depositionMass_.index, true, false);
    }
    if (energyBalance_)
    {
        WriteResultGrids(snowTemp_.index, true, false);
        WriteResultGrids(surfaceTemp_.index, true, false);
    }
    if (glacier_)
    {
        WriteGlacierResults();
    }
    for (int k = 1; k <= tracerCount; ++k)
    {
        tracerRecords[k].zoneStatistic->CompleteInterval(currentYear, currentMonth, currentDay,
                                                         currentHour, 1);
        WriteResultGrids(tracerRecords[k].storageIndex, true, false);
    }
}
