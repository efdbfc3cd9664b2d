// The interception step: the canopy of every cell, the glacier part, statistics and result grids.
#include <algorithm>

#include "evapsnow/interzep.h"
#include "evapsnow/interzepkernels.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "framework/zonesums.h"
#include "tables/landuserecord.h"

namespace
{

// A cell at least this glacierized counts as glacier alone: its canopy holds nothing.
constexpr double kWholeGlacier = 0.99999;

}  // namespace

// Confines the grid value to 0..1, so that the weights g and 1 - g in the statistics stay within
// that range; without a glacier grid the share is 0.
double interzeptionsmodellklasse::GlacierShare(int row, int column) const
{
    return glacier_ != nullptr ? std::clamp(glacier_[row][column], 0.0, 1.0) : 0.0;
}

// The land-use grid holds a table position as a number, and nodata is handed along for cells that
// have none. Both callers test the result for null before they read the record.
const LanduseRecord* interzeptionsmodellklasse::LanduseAt(int k, int row, int column) const
{
    return LanduseRecordAt(landuseTable, layers_[k].landuse[row][column], nodata);
}

// Computes the rows in parallel, then adds the statistics in one thread and writes the grids. The
// writing has to come after AddStatistics, which still overwrites grid values of glacier cells.
void interzeptionsmodellklasse::Run(long hour, long day, long month, long year)
{
    teilmodellklasse::Run(hour, day, month, year);
    if (controlFlag == 0)
    {
        return;
    }
    for (Layer& layer : layers_)
    {
        layer.evaporationStatistic.statistic->NewInterval();
        layer.storageStatistic.statistic->NewInterval();
        layer.throughfallStatistic.statistic->NewInterval();
    }
    for (int t = 1; t <= tracerCount; ++t)
    {
        tracerRecords[t].zoneStatistic->NewInterval();
    }

    // Every cell writes its own grid cells only; the statistics follow in row order.
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        ComputeRow(r);
    }
    AddStatistics();

    for (int k = 0; k <= layerCount_; ++k)
    {
        Layer& layer = layers_[k];
        for (Statistic* s :
             {&layer.evaporationStatistic, &layer.storageStatistic, &layer.throughfallStatistic})
        {
            s->statistic->CompleteInterval(currentYear, currentMonth, currentDay, currentHour, 1);
        }
        WriteResultGrids(layer.throughfall.index, true, false);
        WriteResultGrids(layer.evaporation.index, true, false);
        WriteResultGrids(layer.storage.index, true, false);
    }
    for (int t = 1; t <= tracerCount; ++t)
    {
        tracerRecords[t].zoneStatistic->CompleteInterval(currentYear, currentMonth, currentDay,
                                                         currentHour, 1);
        // With one layer this grid is itself the storage the tracers are carried in; with several
        // it is the sum made by SumLayerTracers.
        WriteResultGrids(tracerRecords[t].storageIndex, true, false);
        // The layers' own storages are what a warm start reads back.
        for (int k = 1; k <= layerCount_ && layerCount_ > 1; ++k)
        {
            WriteResultGrids(layers_[k].tracerStorage[t].index, true, false);
        }
    }
}

// Writes nothing outside its own row, so that Run can hand rows to different threads. Columns
// count from 1, and columnRange, where present, is cut to 1..ncols.
void interzeptionsmodellklasse::ComputeRow(int row)
{
    const int first = columnRange != nullptr ? std::max(columnRange[row].first, 1) : 1;
    const int last = columnRange != nullptr ? std::min(columnRange[row].last, ncols) : ncols;
    for (int c = first; c <= last; ++c)
    {
        if (!InOwnBasin(regions_, row, c))
        {
            for (Layer& layer : layers_)
            {
                layer.evaporation.data[row][c] = nodata;
                layer.throughfall.data[row][c] = nodata;
            }
            continue;
        }
        // The glacier takes the whole cell's water (AddStatistics).
        if (GlacierShare(row, c) >= 1.0)
        {
            // The evaporation and storage grids of such a cell are set to 0 later, in
            // AddStatistics.
            continue;
        }
        if (layerCount_ < 2)
        {
            ComputeSingleLayer(row, c);
        }
        else
        {
            ComputeLayers(row, c);
        }
    }
}

// The water balance is computed on layer 1 and copied to the totals in layer 0. Without land use,
// cover and capacity are 0, so the input passes and water still stored from an earlier step
// overflows: 5 mm input with 1 mm stored gives 6 mm throughfall.
void interzeptionsmodellklasse::ComputeSingleLayer(int row, int c)
{
    Layer& top = layers_[1];
    Layer& total = layers_[0];
    const LanduseRecord* record = LanduseAt(1, row, c);
    // A cell without land use has no canopy: the water passes.
    const double cover = record != nullptr ? top.cover[row][c] : 0.0;
    const double capacity =
        record != nullptr ? interceptionkernel::Capacity(record->GetIntercepCap(), top.lai[row][c],
                                                         section_.maxThickness)
                          : 0.0;
    const double input = waterInput_[row][c];
    double& storage = top.storage.data[row][c];
    // Has to precede the Layer call: the tracers need the storage as it was before this step's
    // input, and Layer changes it through the reference.
    CarryTracersThrough(1, row, c, input, cover, capacity);

    double& potential = top.potentialTranspiration[row][c];
    // Layer lowers the potential in place, so the old value is kept to find the reduction: with a
    // layer potential of 3 and a cell total of 5, 1 mm evaporated leaves 2 and 4.
    const double potentialBefore = potential;
    const interceptionkernel::LayerWater w =
        interceptionkernel::Layer(input, cover, capacity, fromInterceptionPotential_,
                                  top.potentialInterception[row][c], storage, potential);
    top.evaporation.data[row][c] = w.evaporation;
    top.throughfall.data[row][c] = w.throughfall;
    total.evaporation.data[row][c] = w.evaporation;
    total.throughfall.data[row][c] = w.throughfall;
    total.storage.data[row][c] = storage;
    // Lowered by what the layer took, as with several layers: the cell total keeps the potential
    // soil evaporation it holds besides the layer's transpiration.
    total.potentialTranspiration[row][c] -= potentialBefore - potential;
}

// Leaves each tracer's throughfall concentration in the flux grid, where the next lower layer
// picks it up as its input. The layers must therefore be passed from the top down.
void interzeptionsmodellklasse::CarryTracersThrough(int k, int row, int c, double input,
                                                    double cover, double capacity)
{
    const interceptionkernel::TracerLayer tracerLayer{input, cover, capacity,
                                                      layers_[k].storage.data[row][c]};
    for (int t = 1; t <= tracerCount; ++t)
    {
        const TracerDefinition& tracer = tracers[t];
        TracerRecord& carried = tracerRecords[t];
        const double decay = tracer.radioactive != 0 ? carried.decayFactor : 1.0;
        // One layer keeps its tracers in the cell's tracer storage.
        double& content =
            layerCount_ < 2 ? carried.storage[row][c] : layers_[k].tracerStorage[t].data[row][c];
        // Layer 1 takes the input's concentration, the layers below the throughfall's above.
        const double concentration = k == 1 ? tracerInputs_[t][row][c] : carried.flux[row][c];
        carried.flux[row][c] = interceptionkernel::CarryTracer(
            tracerLayer, tracer.evaporating != 0, decay, concentration, tracer.maxConc, content);
    }
}

// Needs the storages left after evaporation as weights, so it runs once all layers are done. For a
// tracer that evaporates, 1 mm at concentration 2 and 3 mm at 4 give (2 + 12) / 4 = 3.5; with no
// water in the layers the result is 0.
void interzeptionsmodellklasse::SumLayerTracers(int row, int c)
{
    for (int t = 1; t <= tracerCount; ++t)
    {
        const bool evaporating = tracers[t].evaporating != 0;
        double content = 0.0;  // mass, or concentration times water
        double water = 0.0;    // mm
        for (int k = 1; k <= layerCount_; ++k)
        {
            const double c_k = layers_[k].tracerStorage[t].data[row][c];
            const double s_k = layers_[k].storage.data[row][c];
            content += evaporating ? c_k * s_k : c_k;
            water += s_k;
        }
        tracerRecords[t].storage[row][c] =
            !evaporating ? content : (water > 0.0 ? content / water : 0.0);
    }
}

// Each layer's throughfall is the input of the next one that has land use. Example: 10 mm fall on
// two empty layers with cover 0.5, capacity 1 and potential 0.4. Layer 1 passes 5 + 4 = 9 mm,
// layer 2 passes 4.5 + 3.5 = 8 mm; evaporation sums to 0.8 and storage to 1.2, which with the 8 mm
// make up the 10.
void interzeptionsmodellklasse::ComputeLayers(int row, int c)
{
    Layer& total = layers_[0];
    double evaporation = 0.0;  // mm
    double stored = 0.0;       // mm
    double water = waterInput_[row][c];
    for (int t = 1; t <= tracerCount; ++t)
    {
        // A cell whose layers have no land use passes the input as it came.
        tracerRecords[t].flux[row][c] = tracerInputs_[t][row][c];
    }
    for (int k = 1; k <= layerCount_; ++k)
    {
        Layer& layer = layers_[k];
        const LanduseRecord* record = LanduseAt(k, row, c);
        if (record == nullptr)
        {
            // No layer k here: the water goes on to the layer below.
            layer.evaporation.data[row][c] = 0.0;
            // The 0 stands only in this layer's own grid; the variable water keeps its amount, and
            // the next layer takes that.
            layer.throughfall.data[row][c] = 0.0;
            layer.storage.data[row][c] = 0.0;
            continue;
        }
        const double capacity = interceptionkernel::Capacity(
            record->GetIntercepCap(), layer.lai[row][c], section_.maxThickness);
        CarryTracersThrough(k, row, c, water, layer.cover[row][c], capacity);
        double& storage = layer.storage.data[row][c];
        double& potential = layer.potentialTranspiration[row][c];
        const double potentialBefore = potential;
        const interceptionkernel::LayerWater w = interceptionkernel::Layer(
            water, layer.cover[row][c], capacity, fromInterceptionPotential_,
            layer.potentialInterception[row][c], storage, potential);
        // The reduction in each layer is taken off the cell total too, so the total falls by the
        // sum over the layers.
        total.potentialTranspiration[row][c] -= potentialBefore - potential;
        layer.evaporation.data[row][c] = w.evaporation;
        layer.throughfall.data[row][c] = w.throughfall;
        evaporation += w.evaporation;
        stored += storage;
        water = w.throughfall;
    }
    total.evaporation.data[row][c] = evaporation;
    total.throughfall.data[row][c] = water;
    total.storage.data[row][c] = stored;
    SumLayerTracers(row, c);
}

// Runs in one thread, so the sums are formed in the same order whatever the number of threads. A
// partly glacierized cell enters in two parts, its canopy values with weight 1 - g and zeros with
// weight g: at g = 0.25, 2 mm of evaporation count with 0.75 and 0 mm with 0.25.
void interzeptionsmodellklasse::AddStatistics()
{
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (!InOwnBasin(regions_, r, c))
            {
                continue;
            }
            const double g = GlacierShare(r, c);
            if (g < 1.0)
            {
                for (int k = 1; k <= layerCount_; ++k)
                {
                    Layer& layer = layers_[k];
                    AddToStatistic(layer.evaporationStatistic, r, c, layer.evaporation.data[r][c],
                                   1.0 - g);
                    AddToStatistic(layer.storageStatistic, r, c, layer.storage.data[r][c], 1.0 - g);
                    AddToStatistic(layer.throughfallStatistic, r, c, layer.throughfall.data[r][c],
                                   1.0 - g);
                }
                AddTracerStoragesToZones(r, c, layers_[layerCount_ < 2 ? 1 : 0].storage.data[r][c]);
                Layer& total = layers_[0];
                AddToStatistic(total.evaporationStatistic, r, c, total.evaporation.data[r][c],
                               1.0 - g);
                AddToStatistic(total.storageStatistic, r, c, total.storage.data[r][c], 1.0 - g);
                AddToStatistic(total.throughfallStatistic, r, c, total.throughfall.data[r][c],
                               1.0 - g);
            }
            if (g <= 0.0)
            {
                continue;
            }
            // A share from 0.99999 to just below 1 was still computed by ComputeRow and has
            // entered the statistics above with its tiny weight; its grid values are replaced only
            // now, before Run writes them.
            if (g >= kWholeGlacier)
            {
                for (Layer& layer : layers_)
                {
                    layer.evaporation.data[r][c] = 0.0;
                    layer.storage.data[r][c] = 0.0;
                }
                // Interception first: the snow and glacier take the throughfall as their input,
                // so the water passes the canopy a glacier has none. After snow the glacier
                // has taken the water already.
                layers_[0].throughfall.data[r][c] =
                    interceptionmethod::BeforeSnow(section_.method) ? waterInput_[r][c] : 0.0;
            }
            AddTracerStoragesToZones(r, c, layers_[layerCount_ < 2 ? 1 : 0].storage.data[r][c]);
            // Layer 0 is included: the glacier part counts as 0 throughfall even where the total's
            // grid was just set to the water input.
            for (Layer& layer : layers_)
            {
                AddToStatistic(layer.evaporationStatistic, r, c, 0.0, g);
                AddToStatistic(layer.storageStatistic, r, c, 0.0, g);
                AddToStatistic(layer.throughfallStatistic, r, c, 0.0, g);
            }
        }
    }
}
