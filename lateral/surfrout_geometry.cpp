// The surface routing's terrain geometry: plan curvature, slope and aspect, outflow shares and the
// inflow a cell collects.
#include <cmath>

#include "framework/tracerrecord.h"
#include "lateral/surfacekernels.h"
#include "lateral/surfrout.h"

using surfacekernel::kColumnStep;
using surfacekernel::kRowStep;

// Fills a cell with the plain mean of its valid neighbours. The result goes into the same grid it
// reads, and cells outside the grid, in null rows or without data are left out of both sum and
// count. With no valid neighbour the cell keeps its value.
void surfaceroutingclass::NeighbourMean(int row, int col, Matrix grid)
{
    double sum = 0.0;
    int count = 0;
    for (int d = 1; d <= 8; ++d)
    {
        const int r = row + kRowStep[d];
        const int c = col + kColumnStep[d];
        if (!InGrid(r, c) || grid[r] == nullptr || grid[r][c] == nodata)
        {
            continue;
        }
        sum += grid[r][c];
        ++count;
    }
    if (count > 0)
    {
        grid[row][col] = sum / count;
    }
}

void surfaceroutingclass::CalcPlanCurvature()
{
    // Only a process that holds the whole grid computes; the scatter and halo exchange after this
    // block are passed by every process.
    if (HoldsWholeGrid())
    {
        const auto elevation = [&](int r, int c)
        { return elevation_[r] != nullptr ? elevation_[r][c] : nodata; };
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                curvature_[r][c] = nodata;
                // The outer ring has no full 3x3 window, so it stays nodata here and is left to
                // the filling loop below.
                if (r == 1 || r == nrows || c == 1 || c == ncols)
                {
                    continue;
                }
                double z[3][3];
                bool complete = true;
                for (int i = 0; i < 3; ++i)
                {
                    for (int j = 0; j < 3; ++j)
                    {
                        z[i][j] = elevation(r - 1 + i, c - 1 + j);
                        complete = complete && z[i][j] != nodata;
                    }
                }
                if (complete)
                {
                    curvature_[r][c] = surfacekernel::PlanCurvature(z, cellsize);
                }
            }
        }
        // In row order: a filled cell takes part in the means of the cells after it.
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                // Filling waits for its own loop so that the means also see curvatures computed in
                // the rows below.
                if (Basin(r, c) && elevation(r, c) != nodata && curvature_[r][c] == nodata)
                {
                    NeighbourMean(r, c, curvature_);
                }
            }
        }
    }
    ScatterGrid(0, curvature_);
    ExchangeHalo(0, curvature_);
}

// Finds the steepest gradient to the eight neighbours and turns its direction into an aspect:
// direction 1 gives 0 degrees, direction 3 gives 90. Where several directions tie for steepest,
// the aspect comes from differences across the cell instead. River cells return at once with slope
// and aspect 0.
void surfaceroutingclass::SlopeAndAspect(int row, int col, double& slope, double& aspect, int& kind)
{
    kind = 0;
    slope = 0.0;
    aspect = 0.0;
    if (RiverCell(row, col))
    {
        kind = kRiverCell;
        return;
    }
    // From method 3 on, gradients follow the water surface (terrain plus head); below that, the
    // terrain alone.
    const bool surface = section_.method >= 3;
    const double hc = elevation_[row][col] + (surface ? head_[row][col] : 0.0);
    bool valid[9] = {};
    double h[9] = {};
    bool all = row > 1 && row < nrows && col > 1 && col < ncols;
    for (int d = 1; d <= 8; ++d)
    {
        const int r = row + kRowStep[d];
        const int c = col + kColumnStep[d];
        valid[d] = ZoneAboveZero(r, c);
        all = all && valid[d];
        if (valid[d])
        {
            h[d] = elevation_[r][c] + (surface ? head_[r][c] : 0.0);
        }
    }
    kind = all ? kInteriorCell : kBorderCell;
    double g[9] = {};
    double largest = 0.0;
    int steepest = 0;
    int ties = 0;
    for (int d = 1; d <= 8; ++d)
    {
        const double distance =
            surfacekernel::Diagonal(d) ? cellsize * surfacekernel::kSlopeDiagonal : cellsize;
        g[d] = valid[d] ? (hc - h[d]) / distance : -9999.0;
        // The first direction is taken whatever its sign. Since largest starts at 0, a pit with
        // only negative gradients would otherwise end with no direction.
        if (steepest == 0 || g[d] > largest)
        {
            largest = g[d];
            steepest = d;
            ties = 1;
        }
        else if (g[d] == largest)
        {
            ++ties;
        }
    }
    slope = largest;
    aspect = (steepest - 1) * 45.0;
    if (ties < 2)
    {
        return;
    }
    if (kind == kInteriorCell)
    {
        // All eight neighbours are valid in an interior cell, so both central differences can be
        // formed without substitutes. The slope stays the tied gradient.
        const double ex = (h[3] - h[7]) / (2.0 * cellsize);
        const double ny = (h[1] - h[5]) / (2.0 * cellsize);
        aspect = surfacekernel::AspectOf(ex, ny);
        return;
    }
    // A border cell mirrors a missing side through the cell.
    const auto substitute = [&](int d)
    {
        const int o = surfacekernel::Opposite(d);
        if (valid[d])
        {
            return h[d];
        }
        if (valid[o])
        {
            return 2.0 * hc - elevation_[row + kRowStep[o]][col + kColumnStep[o]];
        }
        // With both sides missing, both calls return hc, so this axis adds no gradient.
        return hc;
    };
    const double ny = (substitute(1) - substitute(5)) / (2.0 * cellsize);
    const double ex = (substitute(3) - substitute(7)) / (2.0 * cellsize);
    if (ex == 0.0 && ny == 0.0)
    {
        slope = 0.0;
        aspect = 0.0;
        return;
    }
    slope = std::atan(std::sqrt(ex * ex + ny * ny)) * surfacekernel::kDegreesPerRadian;
    aspect = surfacekernel::AspectOf(ex, ny);
}

// Sets the cell's eight outflow shares from the aspect sector or, for border and flat cells, from
// the drops to lower neighbours. It may change kind to kBorderCell, and ExplicitPass stores and
// passes on that changed kind.
void surfaceroutingclass::DistributeOutflow(int row, int col, int& kind, int subStepIndex,
                                            double slope, double aspect)
{
    if (kind == kRiverCell)
    {
        return;
    }
    double* shares = weights_[row][col];
    double old[9];
    for (int d = 1; d <= 8; ++d)
    {
        // The former shares are kept because the stability count at the end compares them with the
        // new ones.
        old[d] = shares[d];
    }
    const int method = section_.method;
    const bool surface = method >= 3;
    const bool spread = method == 1 || method == 3;
    const double hc = elevation_[row][col] + (surface ? head_[row][col] : 0.0);
    double h[9] = {};
    for (int d = 1; d <= 8; ++d)
    {
        const int r = row + kRowStep[d];
        const int c = col + kColumnStep[d];
        if (InGrid(r, c) && Basin(r, c))
        {
            h[d] = elevation_[r][c] + (surface && ZoneAboveZero(r, c) ? head_[r][c] : 0.0);
        }
    }

    double levels[9] = {};
    int main = 0;
    bool downslope = kind != kInteriorCell || slope == 0.0;
    if (!downslope)
    {
        const surfacekernel::SectorShares sector = surfacekernel::SectorRule(aspect, spread);
        main = sector.main;
        levels[main] = sector.centre;
        if (spread && curvature_[row][col] <= 0.0)
        {
            levels[surfacekernel::Previous(main)] = sector.previous;
            levels[surfacekernel::Next(main)] = sector.next;
        }
        double sum = 0.0;
        for (int d = 1; d <= 8; ++d)
        {
            // A share that would run uphill is dropped and the rest scaled back to 1: of 0.5, 0.3
            // and 0.2, losing the 0.3 leaves about 0.71 and 0.29.
            if (levels[d] > 0.0 && hc - h[d] < 0.0)
            {
                levels[d] = 0.0;
            }
            sum += levels[d];
        }
        // All sector targets lie higher, so the cell falls back to the drop rule.
        if (sum == 0.0)
        {
            kind = kBorderCell;
            downslope = true;
        }
        else
        {
            for (int d = 1; d <= 8; ++d)
            {
                levels[d] /= sum;
            }
        }
    }
    if (downslope)
    {
        double sum = 0.0;
        for (int d = 1; d <= 8; ++d)
        {
            levels[d] = 0.0;
            const int r = row + kRowStep[d];
            const int c = col + kColumnStep[d];
            const double drop = hc - h[d];
            // The basin test matters here: h stays 0 for neighbours outside the basin and would
            // look like a deep drop.
            if (Basin(r, c) && drop > surfacekernel::kMinDrop)
            {
                levels[d] = surfacekernel::Diagonal(d) ? drop / surfacekernel::kFlowDiagonal : drop;
            }
        }
        // The main direction must be found before the loop below overwrites the drops with 1 or 0.
        main = surfacekernel::MainDirection(levels);
        for (int d = 1; d <= 8; ++d)
        {
            if (!spread)
            {
                levels[d] = d == main ? 1.0 : 0.0;
            }
            sum += levels[d];
        }
        // Without any usable drop the sum is 0; skipping the division leaves all shares 0.
        if (spread && sum > 0.0)
        {
            for (int d = 1; d <= 8; ++d)
            {
                levels[d] /= sum;
            }
        }
    }
    int stable = 0;
    for (int d = 1; d <= 8; ++d)
    {
        shares[d] = levels[d];
        if (std::fabs(levels[d] - old[d]) <= 0.01)
        {
            ++stable;
        }
    }
    // Counts directions whose share moved by at most 0.01. If a single full share shifts from
    // direction 3 to 4, two change and the count is 6. The first sub-step reports 0.
    shares[0] = subStepIndex > 0 ? stable : 0;
    velocity_[row][col][0] = main;
    velocity_[row][col][kStackLevels] = surfaceStorage_[row][col] / 1000.0 + elevation_[row][col];
}

// Sums what the neighbours send here, and the tracers carried with it, over the pass length. Their
// fluxes must already be capped and exchanged by LimitOutflow, and their concentrations not yet
// updated, which is why FinishPass runs this over all cells first when there are tracers.
void surfaceroutingclass::CollectInflow(int row, int col, double length)
{
    double inflow = 0.0;
    for (int k = 1; k <= tracerCount; ++k)
    {
        tracerRecords[k].flux[row][col] = 0.0;
    }
    for (int d = 1; d <= 8; ++d)
    {
        const int r = row + kRowStep[d];
        const int c = col + kColumnStep[d];
        if (!Basin(r, c))
        {
            continue;
        }
        // What neighbour d sends here is stored under its opposite direction: the eastern
        // neighbour (3) sends through its direction 7.
        const double q = fluxes_[r][c][surfacekernel::Opposite(d)];
        inflow += q;
        for (int k = 1; k <= tracerCount; ++k)
        {
            tracerRecords[k].flux[row][col] += q * tracerRecords[k].storage[r][c];
        }
    }
    for (int k = 1; k <= tracerCount; ++k)
    {
        // Cubic metres become litres, so that FinishPass gets concentration times mm on dividing
        // by the area: 0.001 m3/s over 60 s is 60 litres, or 0.6 mm on 100 m2.
        tracerRecords[k].flux[row][col] *= 1000.0 * length;
    }
    double outflow = 0.0;
    const double* own = fluxes_[row][col];
    for (int d = 1; d <= 8; ++d)
    {
        if (own[d] > 0.0)
        {
            outflow += own[d];
        }
    }
    // Both are volumes in m3 until FinishPass turns them into mm.
    qIn_[row][col] = inflow * length;
    qOut_[row][col] = outflow * length;
}
