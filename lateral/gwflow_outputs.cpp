// The groundwater model's flows, balances, coupling output, control-point file and result grids.
#include <omp.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwflow.h"

namespace
{

constexpr double kMissingNeighbour = -8888.0;  // control-point value where the grid ends
constexpr long kControlPointBytes = 2097152;
constexpr long kRecordBytesPerLayer = 48;
constexpr long kRecordBytes = 40;

}  // namespace

void gwflowclass::CalcFlows()
{
    const int L = section_.layerCount;
    for (int k = 1; k <= L; ++k)
    {
        Layer& layer = layers_[k];
        const Matrix head = layer.head.data;
        // Darcy flux towards a neighbour: nodata outside the basin, 0 into a glacier.
        auto flux = [&](Matrix kGrid, double length, int r, int c, int rn, int cn)
        {
            if (!InBasin(rn, cn))
            {
                return nodata;
            }
            if (Glacier(rn, cn) >= 1.0)
            {
                return 0.0;
            }
            return (head[r][c] - head[rn][cn]) * kGrid[r][c] / length;
        };
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                double fx = 0.0;
                double fy = 0.0;
                if (InBasin(r, c))
                {
                    if (!Active(r, c))
                    {
                        continue;
                    }
                    if (Glacier(r, c) < 1.0)
                    {
                        fx = c < ncols ? flux(layer.kx, Dx(r, c), r, c, r, c + 1) : 0.0;
                        fy = r < nrows ? flux(layer.ky, Dy(r, c), r, c, r + 1, c) : 0.0;
                    }
                }
                layer.flowX.data[r][c] = fx;
                layer.flowY.data[r][c] = fy;
            }
        }
    }
}

void gwflowclass::WriteBaseflow()
{
    const Layer& first = layers_[1];
    const double dt = SubStepSeconds();
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
        {
            if (!Active(r, c))
            {
                continue;
            }
            // m/s, positive where the first layer lost water in the sub-step; over the share
            // beside the glacier, as the soil column that takes it stands for that share alone.
            const double g = Glacier(r, c);
            baseflow_[r][c] = g < 1.0 ? (first.headOld.data[r][c] - first.head.data[r][c]) *
                                            first.storage[r][c] / dt / (1.0 - g)
                                      : 0.0;
        }
    }
}

void gwflowclass::CalcBalances(int k)
{
    Layer& layer = layers_[k];
    const int L = section_.layerCount;
    const Matrix head = layer.head.data;
    const Matrix old = layer.headOld.data;
    const Matrix tx = layer.transX.data;
    const Matrix ty = layer.transY.data;
    const Matrix fx = layer.flowX.data;
    const Matrix fy = layer.flowY.data;
    const Matrix leakAbove = k > 1 ? layers_[k - 1].leakage.data : nullptr;
    const Matrix leakBelow = k < L ? layer.leakage.data : nullptr;
    const Matrix firstStorage = layers_[1].storage;
    const Matrix fixQ = layer.fixQ;
    const double dt = SubStepSeconds();
    const bool tracing = tracerLayers_.size() > 1;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
        {
            if (!Active(r, c))
            {
                continue;
            }
            if (Glacier(r, c) >= 1.0)
            {
                layer.balance.data[r][c] = 0.0;
                if (tracing)
                {
                    MixTracers(k, r, c, nullptr, 0.0, 0.0);
                }
                continue;
            }
            const double h = head[r][c];
            const double h0 = old[r][c];
            const double top = layer.upperLimit.data[r][c];
            const double dx = Dx(r, c);
            const double dy = Dy(r, c);
            const double area = dx * dy;
            const double saturated =
                h0 >= top ? layer.thickness[r][c] : layer.thickness[r][c] + h0 - top;
            // The water held: the first layer's coefficient serves every layer, as given. The
            // soil replaces the pool's values by its drainable porosity at every sub-step (0.01
            // to 0.27 in a month of daily steps): a lower layer's water mixed into a volume
            // that jumped from one sub-step to the next without a flow, and its inflows' tracer
            // counted into one volume and out of another.
            const double porosity = k > 1 && tracing ? mixPorosity_[r][c] : firstStorage[r][c];
            const double v0 = area * porosity * std::max(saturated, 0.0);
            // Inflows of the sub-step (m3): north, east, south, west, from above, from below, and
            // the cell's fixed inflow (recharge or well). The balance leaves the fixed inflow out,
            // as it leaves out what a fixed head brings: both show as balance. The tracer mixing
            // counts it, so that a drawing well takes the cell's concentration along.
            double volumes[kMixVolumes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            if (r > 1 && InBasin(r - 1, c) && fy[r - 1][c] != nodata)
            {
                volumes[0] = (head[r - 1][c] - h) / dy * ty[r - 1][c] * dx * dt;
            }
            if (c < ncols && InBasin(r, c + 1) && fx[r][c] != nodata)
            {
                volumes[1] = (head[r][c + 1] - h) / dx * tx[r][c] * dy * dt;
            }
            if (r < nrows && InBasin(r + 1, c) && fy[r][c] != nodata)
            {
                volumes[2] = (head[r + 1][c] - h) / dy * ty[r][c] * dx * dt;
            }
            if (c > 1 && InBasin(r, c - 1) && fx[r][c - 1] != nodata)
            {
                volumes[3] = (head[r][c - 1] - h) / dx * tx[r][c - 1] * dy * dt;
            }
            if (leakAbove != nullptr)
            {
                volumes[4] = -leakAbove[r][c] * area * dt;
            }
            if (leakBelow != nullptr)
            {
                volumes[5] = leakBelow[r][c] * area * dt;
            }
            if (fixQ[r][c] > nodata)
            {
                volumes[6] = fixQ[r][c] * area * dt;
            }
            double inflow = 0.0;  // m3, without the fixed inflow
            for (int i = 0; i < kMixVolumes - 1; ++i)
            {
                inflow += volumes[i];
            }
            // The storage change counts with the coefficient the solver used, so that a
            // converged sub-step books no error but the fixed inflows and heads.
            layer.balance.data[r][c] = ((h - h0) * SolverStorage(k, r, c) - inflow / area) * 1000.0;
            if (tracing)
            {
                MixTracers(k, r, c, volumes, v0, v0 + inflow + volumes[kMixVolumes - 1]);
            }
        }
    }
    AddTracerStatistics(k);
}

void gwflowclass::CopyConcentrations(int k)
{
    Layer& layer = layers_[k];
    const int tracerTotal = static_cast<int>(tracerLayers_.size()) - 1;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!InBasin(r, c))
            {
                layer.head.data[r][c] = nodata;
                for (int t = 1; t <= tracerTotal; ++t)
                {
                    tracerLayers_[t].layers[k].storage.data[r][c] = nodata;
                }
                continue;
            }
            if (!Active(r, c))
            {
                continue;
            }
            for (int t = 1; t <= tracerTotal; ++t)
            {
                Tracer& tr = tracerLayers_[t];
                tr.startAbove[r][c] = tr.layers[k].storage.data[r][c];
                tr.layers[k].storage.data[r][c] = tr.mixed.data[r][c];
            }
        }
    }
}

void gwflowclass::RecordControlPoint()
{
    ControlPoints& cp = controlPoints_;
    if (!cp.holdsCell)
    {
        return;
    }
    const int r = section_.controlRow;
    const int c = section_.controlColumn;
    const int L = section_.layerCount;
    std::int64_t* date = cp.dates.data() + 4 * cp.count;
    date[0] = currentYear;
    date[1] = currentMonth;
    date[2] = currentDay;
    date[3] = currentHour;
    double* values = cp.values.data() + 6 * L * cp.count;
    for (int k = 1; k <= L; ++k)
    {
        const Matrix head = layers_[k].head.data;
        double* v = values + 6 * (k - 1);
        v[0] = head[r][c];
        v[1] = r > 1 ? head[r - 1][c] : kMissingNeighbour;
        v[2] = c < ncols ? head[r][c + 1] : kMissingNeighbour;
        v[3] = r < nrows ? head[r + 1][c] : kMissingNeighbour;
        v[4] = c > 1 ? head[r][c - 1] : kMissingNeighbour;
        // The control cell's own coupling output: its west neighbour's would not exist in column
        // 1 and says nothing about the cell.
        v[5] = baseflow_[r][c];
    }
    ++cp.count;
    if (cp.count >= cp.capacity)
    {
        FlushControlPoints();
    }
}

void gwflowclass::FlushControlPoints()
{
    if (controlPoints_.holdsCell && controlPoints_.count > 0)
    {
        WriteControlPointFile(section_.controlPointFile);
    }
}

void gwflowclass::WriteControlPointFile(const std::string& path)
{
    ControlPoints& cp = controlPoints_;
    const int L = section_.layerCount;
    CtrlCIgnored ignored(&ArmCtrlC);
    *diagnostics << "write " << path << DiagStream::kEndEntry;
    FileCloser out(std::fopen(path.c_str(), "a+"));
    if (out.Get() == nullptr)
    {
        Fail(kAppendOpen, "error opening file " + path);
    }
    for (long i = 0; i < cp.count; ++i)
    {
        const std::int64_t* date = cp.dates.data() + 4 * i;
        std::fprintf(out.Get(), "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64, date[0], date[1],
                     date[2], date[3]);
        const double* values = cp.values.data() + 6 * L * i;
        for (int v = 0; v < 6 * L; ++v)
        {
            std::fprintf(out.Get(), "\t%g", values[v]);
        }
        std::fputc('\n', out.Get());
    }
    if (std::ferror(out.Get()) != 0 || !out.Close())
    {
        Fail(kWriteError, "write error " + path + " ! (" + std::to_string(kAppendOpen) + ")");
    }
    *diagnostics << "(" << (kRecordBytesPerLayer * L + kRecordBytes) * cp.count << " of "
                 << kControlPointBytes << " buffer-bytes)" << DiagStream::kEndEntry;
    cp.count = 0;
}

void gwflowclass::WriteOutputs(long hour, long day, long month, long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    // "baseflow" belongs to the soil model, which writes it after its sub-steps: written here too
    // its sums would count every step twice.
    const int L = section_.layerCount;
    const int tracerTotal = static_cast<int>(tracerLayers_.size()) - 1;
    for (int k = 1; k <= L; ++k)
    {
        const Layer& layer = layers_[k];
        for (const OwnedGrid* grid :
             {&layer.head, &layer.headOld, &layer.flowX, &layer.flowY, &layer.balance})
        {
            WriteResultGrids(grid->index, true, false);
        }
        for (int t = 1; t <= tracerTotal; ++t)
        {
            TracerLayer& tl = tracerLayers_[t].layers[k];
            WriteResultGrids(tl.storage.index, true, false);
            tl.statistic.statistic->CompleteInterval(year, month, day, hour, 1);
        }
    }
    tracerIntervalOpen_ = false;
}

int gwflowclass::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return controlFlag;
    }
    for (std::size_t t = 1; t < tracerLayers_.size(); ++t)
    {
        for (std::size_t k = 1; k < tracerLayers_[t].layers.size(); ++k)
        {
            tracerLayers_[t].layers[k].statistic.statistic->FlushBuffer();
        }
    }
    if (section_.HasControlPoint())
    {
        FlushControlPoints();
    }
    return controlFlag;
}
