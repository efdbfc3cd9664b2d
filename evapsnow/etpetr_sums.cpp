// Snow evaporation from the potentials of the step, the real evapotranspiration of the step and
// what the three step operations share: response units and statistics.
#include <omp.h>

#include <algorithm>
#include <string>

#include "evapsnow/etpetr.h"
#include "evapsnow/etpkernels.h"
#include "framework/errorcodes.h"
#include "framework/latereading.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"

namespace
{

// The energy-balance snow methods evaporate snow themselves.
bool EnergyBalanceSnowMethod(int method)
{
    return method == 5 || method == 6 || method == 7 || method == 11;
}

// The glacierized share of a cell, 0..1; 0 without a glacier grid.
double GlacierShare(const double* const* glacier, int row, int column)
{
    return glacier != nullptr ? std::clamp(glacier[row][column], 0.0, 1.0) : 0.0;
}

}  // namespace

// Takes the step's snow evaporation out of the potentials in four stages: evaporate cell by cell,
// copy the masters' results under spin-up, feed the statistic, write the grid. It has to run
// before SumEvapotranspiration, which reads the snow evaporation, and it lowers the potentials, so
// whatever uses them later in the step sees only what the snow left.
void verdunstungsmodellklasse::RunSnowEvaporation(long hour, long day, long month, long year)
{
    if (controlFlag == 0 || snowStorage_ == nullptr)
    {
        return;
    }
    StoreDate(hour, day, month, year);
    LogProgress("snow_evaporation", hour, day, month, year);
    // The lookup happens once, at the first step that gets here, and the flag is set before it, so
    // a miss is not tried again. Without both grids the glacier pointers keep their value and the
    // code below treats the cell as having one snow cover.
    if (!glacierSnowLooked_)
    {
        glacierSnowLooked_ = true;
        if (FindGrid("SnowEvaporation_onGlacier", false) != 0 &&
            FindGrid("TotalSnowStorage_onGlacier", false) != 0)
        {
            glacierSnowEvaporation_ = Required("SnowEvaporation_onGlacier");
            glacierSolidSnow_ = Required("SolidSnowStorage_onGlacier");
        }
    }
    snowEvaporationStatistic_.statistic->NewInterval();
    // The master cells are searched once, before the first copy needs them.
    if (spinUp != 0 && !masters_.Found())
    {
        FindMasterCells();
    }

    // One row of layer potentials per thread: filled for every cell, never allocated in the loop.
    const std::size_t stride = static_cast<std::size_t>(layerCount_) + 1;
    // Layers count from 1, so each row has one slot more than there are layers and slot 0 stays
    // unused: 3 layers and 8 threads give 8 * 4 = 32 values. The buffer must grow here, before the
    // parallel loop, because a resize inside it would move the memory other threads are writing
    // to.
    const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    if (snowScratch_.size() < threads * stride)
    {
        snowScratch_.assign(threads * stride, 0.0);
    }
    const bool energyBalance = EnergyBalanceSnowMethod(snowMethod_);
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        // Each thread works on its own row of the buffer, and each cell writes only its own grid
        // values, so the loop needs no lock.
        double* potentials = snowScratch_.data() + stride * omp_get_thread_num();
        // The range is cut to the grid: 0 to 120 with 100 columns becomes 1 to 100.
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (Computed(r, c))
            {
                EvaporateCellSnow(r, c, potentials, energyBalance);
            }
        }
    }

    if (spinUp != 0)
    {
        // The list has to hold every grid that EvaporateCellSnow can change. One left out would
        // keep a cell's old value beside the master's new ones, and storage and evaporation would
        // no longer match.
        std::vector<Matrix> copied = {potentialEvaporation_.data, snowEvaporation_.data,
                                      snowStorage_};
        for (const Layer& layer : layers_)
        {
            copied.push_back(layer.potential.data);
            copied.push_back(layer.interception.data);
        }
        if (glacierSnowEvaporation_ != nullptr)
        {
            copied.push_back(glacierSnowEvaporation_);
            copied.push_back(glacierSolidSnow_);
        }
        CopyFromMasters(copied);
    }
    if (Adds(snowEvaporationStatistic_))
    {
        ForEachOwnCell(
            [&](int r, int c)
            {
                // The glacier's snow evaporates too: the cell's mean over both parts, as in the
                // total evapotranspiration.
                double value = snowEvaporation_.data[r][c];
                if (glacierSnowEvaporation_ != nullptr)
                {
                    const double glacier = GlacierShare(glacier_, r, c);
                    // With a quarter of the cell glacierized, 2 mm from the open part and 4 mm
                    // from the glacier give 0.75 * 2 + 0.25 * 4 = 2.5 mm. As this is already the
                    // mean of the whole cell, it enters the statistic with weight 1.
                    value = (1.0 - glacier) * value + glacier * glacierSnowEvaporation_[r][c];
                }
                AddToStatistic(snowEvaporationStatistic_, r, c, value, 1.0);
            });
    }
    CompleteStatistic(snowEvaporationStatistic_);
    WriteResultGrids(snowEvaporation_.index, true, false);
}

// Evaporates one cell's snow and hands the reduced potentials back to the layer grids. The buffer
// belongs to the calling thread and needs slots 1 to layerCount_; what it held before does not
// matter, as gather fills it before each use.
void verdunstungsmodellklasse::EvaporateCellSnow(int r, int c, double* potentials,
                                                 bool energyBalance)
{
    double storage = snowStorage_[r][c];  // mm
    if (energyBalance)
    {
        // Where snow lies, the snow's own energy balance takes what the air can take.
        if (storage > 0.0)
        {
            for (int k = 1; k <= layerCount_; ++k)
            {
                if (layers_[k].landuse[r][c] != nodata)
                {
                    layers_[k].potential.data[r][c] = 0.0;
                }
            }
            potentialEvaporation_.data[r][c] = 0.0;
        }
        // The snow evaporation grid is left as it is here, since the reset below belongs to the
        // other methods alone.
        return;
    }
    const double glacier = GlacierShare(glacier_, r, c);
    // The reset comes before the tests for snow, so a cell that has lost its snow reports 0 and
    // not the amount of an earlier step.
    snowEvaporation_.data[r][c] = 0.0;
    if (glacierSnowEvaporation_ != nullptr)
    {
        glacierSnowEvaporation_[r][c] = 0.0;
    }
    // A layer without land use gives nothing.
    const auto gather = [&]
    {
        for (int k = 1; k <= layerCount_; ++k)
        {
            const Layer& layer = layers_[k];
            potentials[k] = layer.landuse[r][c] != nodata ? layer.potential.data[r][c] : 0.0;
        }
    };
    if (glacier < 1.0 && storage > 0.0)
    {
        gather();
        // Not scaled by the unglacierized share: the storage is one of that share already.
        snowEvaporation_.data[r][c] += etpkernel::EvaporateSnow(storage, potentials, layerCount_,
                                                                potentialEvaporation_.data[r][c]);
        // EvaporateSnow lowers the local copy, so the new storage must be written back, as must
        // the potentials. Layers without land use were gathered as 0 and are skipped, which keeps
        // their grid value from being overwritten with that 0.
        snowStorage_[r][c] = storage;
        for (int k = 1; k <= layerCount_; ++k)
        {
            Layer& layer = layers_[k];
            if (layer.landuse[r][c] != nodata)
            {
                layer.potential.data[r][c] = potentials[k];
            }
        }
    }
    if (glacier > 0.0 && glacierSnowEvaporation_ != nullptr)
    {
        // The glacierized part evaporates from what the open part left of the potentials, on
        // copies: it does not lower them further.
        gather();
        // A local copy for the same reason as the gathered potentials. If the open part cut a
        // potential from 2.0 to 1.5 mm, the glacier may take up to 1.5 mm and the grid still holds
        // 1.5 mm afterwards.
        double soil = potentialEvaporation_.data[r][c];
        double glacierStorage = glacierSolidSnow_[r][c];
        glacierSnowEvaporation_[r][c] +=
            etpkernel::EvaporateSnow(glacierStorage, potentials, layerCount_, soil);
        glacierSolidSnow_[r][c] = glacierStorage;
    }
}

// Opens the statistic intervals that SumEvapotranspiration completes, so it has to come first in
// each step. The amounts themselves are not touched.
void verdunstungsmodellklasse::BeginRealEvapotranspiration(long hour, long day, long month,
                                                           long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    StoreDate(hour, day, month, year);
    // The call may come from inside a parallel region; the progress line is written only outside
    // one.
    if (omp_in_parallel() == 0)
    {
        LogProgress("real evapotranspir.", hour, day, month, year);
    }
    // The interception model registers its grids after this sub-model.
    if (interceptionEvaporation_ == nullptr)
    {
        // The search is repeated at each step until the grid turns up. Until then
        // SumEvapotranspiration takes its shorter branch.
        interceptionEvaporation_ = Optional("interception_evaporation0");
    }
    for (Layer& layer : layers_)
    {
        layer.realStatistic.statistic->NewInterval();
    }
    realEvaporationStatistic_.statistic->NewInterval();
}

void verdunstungsmodellklasse::RunSubStep(long /*hour*/, long /*day*/, long /*month*/,
                                          long /*year*/)
{
}

// Forms the cell's total evapotranspiration, then feeds and closes the intervals opened by
// BeginRealEvapotranspiration. The snow evaporation and the layers' real values of the step must
// be final by now.
void verdunstungsmodellklasse::SumEvapotranspiration(long hour, long day, long month, long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    StoreDate(hour, day, month, year);

    // Entry 0 of the layers holds the total of the cell; the land-use layers start at 1.
    const Matrix total = layers_[0].real.data;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (!OwnBasinCell(r, c))
            {
                continue;
            }
            const double snow = snowEvaporation_.data[r][c];
            if (interceptionEvaporation_ == nullptr)
            {
                // Here the grid already holds the rest of the total and only the snow is added, so
                // a second call in the same step would count the snow twice. The branch below
                // builds the total anew from its parts.
                total[r][c] += snow;
                continue;
            }
            double sum = interceptionEvaporation_[r][c] + snow + realEvaporation_.data[r][c];
            for (int k = 1; k <= layerCount_; ++k)
            {
                const Layer& layer = layers_[k];
                // The test keeps the nodata value of an unused layer out of the sum.
                sum += layer.landuse[r][c] != nodata ? layer.real.data[r][c] : 0.0;
            }
            total[r][c] = sum;
        }
    }

    bool layerStatistics = false;
    for (int k = 1; k <= layerCount_; ++k)
    {
        layerStatistics = layerStatistics || Adds(layers_[k].realStatistic);
    }
    if (layerStatistics || Adds(layers_[0].realStatistic) || Adds(realEvaporationStatistic_))
    {
        ForEachOwnCell(
            [&](int r, int c)
            {
                const double glacier = GlacierShare(glacier_, r, c);
                const double open = 1.0 - glacier;
                for (int k = 1; layerStatistics && k <= layerCount_; ++k)
                {
                    Layer& layer = layers_[k];
                    const double real = layer.landuse[r][c] != nodata ? layer.real.data[r][c] : 0.0;
                    AddToStatistic(layer.realStatistic, r, c, real, open);
                    // The glacier's share enters as 0, so both weights add up to 1 and the mean
                    // refers to the whole cell: 2 mm on three quarters of a cell count as 1.5 mm.
                    AddToStatistic(layer.realStatistic, r, c, 0.0, glacier);
                }
                // Without a separate glacier grid the cell's one snow evaporation stands for the
                // glacier as well.
                const double onGlacier = glacierSnowEvaporation_ != nullptr
                                             ? glacierSnowEvaporation_[r][c]
                                             : snowEvaporation_.data[r][c];
                // On the glacier only snow evaporates, so the total applies to the open share
                // alone: with a glacier share of 0.25, 1 mm on it and a total of 3 mm, the cell
                // counts 0.25 + 2.25 = 2.5 mm.
                AddToStatistic(layers_[0].realStatistic, r, c,
                               glacier * onGlacier + open * total[r][c], 1.0);
                AddToStatistic(realEvaporationStatistic_, r, c, realEvaporation_.data[r][c], open);
                AddToStatistic(realEvaporationStatistic_, r, c, 0.0, glacier);
            });
    }

    for (Layer& layer : layers_)
    {
        CompleteStatistic(layer.realStatistic);
        WriteResultGrids(layer.real.index, true, false);
    }
    CompleteStatistic(realEvaporationStatistic_);
    WriteResultGrids(realEvaporation_.index, true, false);
}

void verdunstungsmodellklasse::FindMasterCells()
{
    masters_.Find(responseUnit_, masterUnit_, regions_, firstRow, lastRow, ncols, nrows, nodata,
                  rank, instanceCount);
}

// Gives each own cell that is no master the values of its response unit's master. Share collects
// the masters' values first, because a unit's master may lie in the rows of another instance.
void verdunstungsmodellklasse::CopyFromMasters(const std::vector<Matrix>& grids)
{
    if (spinUp == 0)
    {
        return;
    }
    masters_.Share(grids, {}, 0);
    ForEachOwnCell(
        [&](int r, int c)
        {
            if (masterUnit_[r][c] != nodata)
            {
                return;
            }
            const double* values = masters_.ValuesOf(responseUnit_[r][c]);
            if (values == nullptr)
            {
                Fail(kGridNotFound, "response unit " + NumberText(responseUnit_[r][c]) +
                                        " of row " + std::to_string(r) + ", column " +
                                        std::to_string(c) +
                                        " in HydrologicResponseUnits has no master cell in "
                                        "MasterHydrologicResponseUnits; needed within " +
                                        moduleName);
            }
            for (Matrix grid : grids)
            {
                // The values stand in the order of the grids handed to Share, one for each, so
                // both steps must use the same list.
                grid[r][c] = *values++;
            }
        });
}

// Uses the date that StoreDate kept, so each step operation has to store its date before it
// completes a statistic.
void verdunstungsmodellklasse::CompleteStatistic(Statistic& s)
{
    s.statistic->CompleteInterval(currentYear, currentMonth, currentDay, currentHour, 1);
}
