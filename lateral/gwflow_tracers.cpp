// Tracers in the groundwater model: per tracer and layer a concentration storage, decayed at
// every sub-step start, mixed with the flows of the balance and reported per subbasin.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwflow.h"
#include "lateral/gwkernels.h"

namespace
{

constexpr int kStatisticsPrecision = 99;  // six significant digits

std::string Formatted(const char* format, const TracerDefinition& tracer, const char* module,
                      int layer, const std::string& extension, bool layerFirst)
{
    char buffer[modelobject::kTextBufferSize];
    if (layerFirst)
    {
        std::snprintf(buffer, sizeof buffer, format, tracer.path.c_str(), tracer.name.c_str(),
                      layer, module, extension.c_str());
    }
    else
    {
        std::snprintf(buffer, sizeof buffer, format, tracer.path.c_str(), tracer.name.c_str(),
                      module, layer, extension.c_str());
    }
    return buffer;
}

}  // namespace

void gwflowclass::InitTracers(int& status, int count, TracerDefinition* table,
                              StatisticEntry* statisticTable, int statisticCount)
{
    status = 0;
    if (controlFlag == 0)
    {
        return;
    }
    try
    {
        tracerCount = table != nullptr ? count : 0;
        tracers = table;
        if (tracerCount < 1)
        {
            return;
        }
        subbasins_ = Required("zonegrid_soilmodel");
        const int L = section_.layerCount;
        tracerRecords = static_cast<TracerRecord*>(
            AllocBuffer((static_cast<std::size_t>(tracerCount) + 1) * sizeof(TracerRecord), 1));
        tracerLayers_.resize(static_cast<std::size_t>(tracerCount) + 1);
        mixVolume_ = matrix(firstRow, lastRow, 1, ncols, nrows);
        mixPorosity_ = matrix(firstRow, lastRow, 1, ncols, nrows);
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                mixPorosity_[r][c] = layers_[1].storage[r][c];
            }
        }
        for (int t = 1; t <= tracerCount; ++t)
        {
            const TracerDefinition& tracer = tracers[t];
            // This model's own factor, over its sub-step; the shared definition stays as given.
            tracerRecords[t].decayFactor =
                tracer.radioactive != 0
                    ? gwkernel::DecayFactor(timeStep, std::max(subSteps, 1), tracer.halfTime)
                    : 1.0;
            Tracer& tr = tracerLayers_[t];
            tr.layers.resize(static_cast<std::size_t>(L) + 1);
            for (int k = 1; k <= L; ++k)
            {
                TracerLayer& tl = tr.layers[k];
                tl.statisticFileName =
                    Formatted("%s%.3s%.4s%.1d.%s", tracer, moduleName, k, tracer.statExt, false);
                const std::string title = "tracer concentration for tracer " + std::to_string(t) +
                                          " in layer " + std::to_string(k) + " (" + tracer.name +
                                          ") ";
                OpenZoneStatistic(tl.statistic, tl.statisticFileName, tracer.statCode,
                                  kStatisticsPrecision, title, moduleName, statisticTable,
                                  statisticCount);
                if (FreeGridIndex() >= kNoFreeGridIndex)
                {
                    Fail(kNoFreeGrid, "no free grid left " + std::to_string(kNoFreeGridIndex));
                }
                tl.storageFileName =
                    Formatted("%s%.3s%.1d%.4s.%s", tracer, moduleName, k, tracer.gridExt, true);
                const std::string name = "concstor_tracer_" + std::to_string(t) + "_layer_" +
                                         std::to_string(k) + "_" + moduleName;
                if (readGridsFlag == 1)
                {
                    RequireStateFile(tl.storageFileName, "[substance_transport]",
                                     "gridcode of the tracer " + tracer.name);
                    ReadGrid(tl.storageFileName.c_str(), tl.storage.data, 0, true, true, 0.0, false,
                             false, false, true);
                    tl.storage.first = heldFirst_;
                    tl.storage.last = heldLast_;
                    Register(tl.storage, name, tl.storageFileName, tracer.gridCode);
                }
                else
                {
                    // The storage holds a concentration, as every mixing leaves it.
                    tl.storage = NewGrid(name, tl.storageFileName, tracer.gridCode, true,
                                         tracer.gwIni, nodata);
                    Exchange(tl.storage);
                }
            }
            tr.mixed = NewGrid("concflux_tracer_" + std::to_string(t) + "_" + moduleName, "", 0,
                               true, 0.0, nodata);
            tr.startAbove = matrix(firstRow, lastRow, 1, ncols, nrows);
        }
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

void gwflowclass::CloseTracers()
{
    for (Tracer& tr : tracerLayers_)
    {
        for (TracerLayer& tl : tr.layers)
        {
            Release(tl.storage);
            if (tl.statistic.statistic)
            {
                tl.statistic.statistic->CloseStatistic();
                tl.statistic.statistic.reset();
            }
            tl.statistic.zones.clear();
        }
        Release(tr.mixed);
        if (tr.startAbove != nullptr)
        {
            DeleteMatrix(tr.startAbove, firstRow, lastRow, 1, ncols);
            tr.startAbove = nullptr;
        }
    }
    tracerLayers_.clear();
    if (mixVolume_ != nullptr)
    {
        DeleteMatrix(mixVolume_, firstRow, lastRow, 1, ncols);
        mixVolume_ = nullptr;
    }
    if (mixPorosity_ != nullptr)
    {
        DeleteMatrix(mixPorosity_, firstRow, lastRow, 1, ncols);
        mixPorosity_ = nullptr;
    }
    std::free(tracerRecords);
    tracerRecords = nullptr;
    tracerCount = 0;
}

void gwflowclass::NewTracerIntervals()
{
    // The line of a step shows its last sub-step: every sub-step clears the sums, but only the
    // first after a completed line starts an interval. Started at every sub-step, the intervals
    // of several sub-steps a step passed the count at which a line is due, and none ever was.
    for (std::size_t t = 1; t < tracerLayers_.size(); ++t)
    {
        for (std::size_t k = 1; k < tracerLayers_[t].layers.size(); ++k)
        {
            ZoneStatistic& s = tracerLayers_[t].layers[k].statistic;
            if (!tracerIntervalOpen_)
            {
                s.statistic->NewInterval();
                continue;
            }
            for (ZoneRecord& record : s.zones)
            {
                record.count = 0.0;
                record.sum = 0.0;
                record.weight = 0.0;
            }
        }
    }
    tracerIntervalOpen_ = true;
}

void gwflowclass::ExchangeTracers(int k)
{
    // Mixing reads the concentrations of the neighbours, also those on other instances.
    for (std::size_t t = 1; t < tracerLayers_.size(); ++t)
    {
        Exchange(tracerLayers_[t].layers[k].storage);
    }
}

void gwflowclass::LinkSoilTracers()
{
    // The soil registers its grids after this model's set-up: looked up at the first sub-step.
    if (soilLevels_ != 0)
    {
        return;
    }
    soilLevels_ = -1;
    const int theta = FindGrid("theta", false);
    const int geodetic = FindGrid("geodetic_heads", false);
    const int table = FindGrid("groundwater_level", false);
    if (theta == 0 || geodetic == 0 || table == 0)
    {
        return;
    }
    for (std::size_t t = 1; t < tracerLayers_.size(); ++t)
    {
        const std::string name = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
        const int index = FindGrid(name.c_str(), false);
        if (index == 0 || gridPool[index].stack == nullptr)
        {
            return;
        }
        tracerLayers_[t].soil = gridPool[index].stack;
        soilLevels_ = gridPool[index].levelCount;
    }
    soilTheta_ = gridPool[theta].stack;
    soilGeodetic_ = gridPool[geodetic].stack;
    soilTableLayer_ = gridPool[table].data;
}

void gwflowclass::DecayTracers(int k, int r, int c)
{
    for (int t = 1; t < static_cast<int>(tracerLayers_.size()); ++t)
    {
        if (tracers[t].radioactive != 0)
        {
            tracerLayers_[t].layers[k].storage.data[r][c] *= tracerRecords[t].decayFactor;
        }
    }
}

void gwflowclass::MixTracers(int k, int r, int c, const double* volumes, double v0, double total)
{
    const int tracerTotal = static_cast<int>(tracerLayers_.size()) - 1;
    if (tracerTotal < 1)
    {
        return;
    }
    const Layer& layer = layers_[k];
    for (int t = 1; t <= tracerTotal; ++t)
    {
        const Matrix conc = tracerLayers_[t].layers[k].storage.data;
        const double own = conc[r][c];
        if (volumes == nullptr)
        {
            // Nothing flows under a whole glacier: the concentration stays.
            tracerLayers_[t].mixed.data[r][c] = own;
            continue;
        }
        // Water entering carries the concentration of where it comes from, water leaving the
        // cell's own. A volume is not 0 only where its neighbour or layer exists. A fixed inflow
        // comes from outside the model and brings no tracer (its mass is then kept: it dilutes);
        // a well that draws takes the cell's own.
        auto from = [&](int i)
        {
            switch (i)
            {
                case 0:
                    return layer.flowY.data[r - 1][c] > 0.0 ? conc[r - 1][c] : own;
                case 1:
                    return layer.flowX.data[r][c] > 0.0 ? own : conc[r][c + 1];
                case 2:
                    return layer.flowY.data[r][c] > 0.0 ? own : conc[r + 1][c];
                case 3:
                    return layer.flowX.data[r][c - 1] > 0.0 ? conc[r][c - 1] : own;
                case 6:
                    return volumes[6] > 0.0 ? 0.0 : own;
                case 4:
                    // The layer above has mixed already: its water left it at its start's.
                    return layers_[k - 1].leakage.data[r][c] < 0.0
                               ? tracerLayers_[t].startAbove[r][c]
                               : own;
                default:
                    return layer.leakage.data[r][c] < 0.0
                               ? own
                               : tracerLayers_[t].layers[k + 1].storage.data[r][c];
            }
        };
        // A wholly glacierized cell has no soil column beside the glacier to take the excess.
        if (k == 1 && tracerLayers_[t].soil != nullptr && Glacier(r, c) < 1.0)
        {
            // The first layer's water is the soil's saturated zone, which the soil mixes at its
            // next sub-step and whose concentration this layer keeps: the soil gains or loses the
            // water's change at that concentration, and what the inflows bring beyond it goes
            // into its saturated layers by their water (the lowest where the table lies deeper).
            // Mixed into a volume of its own, the layer's result was replaced by the soil's and
            // the difference made or lost tracer.
            double excess = 0.0;  // m3 times concentration
            for (int i = 0; i < kMixVolumes; ++i)
            {
                if (volumes[i] <= 0.0)
                {
                    continue;
                }
                const double concentration = from(i);
                if (concentration > nodata)
                {
                    excess += volumes[i] * (concentration - own);
                }
            }
            const int n = soilLevels_;
            const int g = std::clamp(static_cast<int>(soilTableLayer_[r][c]), 1, n);
            const double* theta = soilTheta_[r][c];
            const double* bottom = soilGeodetic_[r][c];
            double saturated = 0.0;  // mm
            for (int level = g; level <= n; ++level)
            {
                saturated += theta[level] * (bottom[level - 1] - bottom[level]) * 1000.0;
            }
            // Per m2 of the share beside a glacier, which the soil column stands for, as the
            // baseflow it takes.
            const double mm = excess / (Dx(r, c) * Dy(r, c) * (1.0 - Glacier(r, c))) *
                              1000.0;  // concentration x mm
            double* soil = tracerLayers_[t].soil[r][c];
            for (int level = g; level <= n && saturated > 0.0; ++level)
            {
                const double water = theta[level] * (bottom[level - 1] - bottom[level]) * 1000.0;
                soil[level] +=
                    tracers[t].evaporating == 0 ? mm * water / saturated : mm / saturated;
            }
            tracerLayers_[t].mixed.data[r][c] = own;
            continue;
        }
        double mass = own * v0;
        for (int i = 0; i < kMixVolumes; ++i)
        {
            if (volumes[i] == 0.0)
            {
                continue;
            }
            const double concentration = from(i);
            if (concentration > nodata)
            {
                mass += volumes[i] * concentration;
            }
        }
        tracerLayers_[t].mixed.data[r][c] = total > 0.0 ? mass / total : 0.0;
    }
    mixVolume_[r][c] = total;
}

void gwflowclass::AddTracerStatistics(int k)
{
    // One pass in row order after the parallel mixing: the zone sums do not depend on threads.
    for (std::size_t t = 1; t < tracerLayers_.size(); ++t)
    {
        std::vector<ZoneRecord>& zones = tracerLayers_[t].layers[k].statistic.zones;
        const Matrix mixed = tracerLayers_[t].mixed.data;
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
            {
                if (!Active(r, c) || Glacier(r, c) >= 1.0)
                {
                    continue;
                }
                const double code = subbasins_[r][c];
                const int zone =
                    code >= 0.0 && code <= maxZoneCode ? zoneIndex[static_cast<int>(code)] : 0;
                if (zone < 1 || zone > zoneCount)
                {
                    continue;
                }
                // Area-weighted mean concentration; a cell of no area share weighs 1, as in every
                // zone statistic.
                const double w = relativeCellArea != nullptr && relativeCellArea[r][c] > nodata
                                     ? relativeCellArea[r][c]
                                     : 1.0;
                ZoneRecord& record = zones[static_cast<std::size_t>(zone)];
                record.sum += mixed[r][c] * w;
                record.count += w * mixVolume_[r][c];
                record.weight += w;
            }
        }
    }
}
