#include "evapsnow/snowslides.h"

#include <algorithm>

namespace snowslide
{

namespace
{

// Neighbours in the order of the fraction grids: north, west, east, south.
constexpr int kRowStep[4] = {-1, 0, 0, 1};
constexpr int kColumnStep[4] = {0, -1, 1, 0};

double Share(const Grids& g, int row, int column)
{
    return g.glacierShare != nullptr ? std::clamp(g.glacierShare[row][column], 0.0, 1.0) : 0.0;
}

// Takes the share released of a part's storage; the liquid keeps its share of the pack.
void Release(double& total, double& liquid, double& solid, double released)
{
    const double before = total;
    total -= released;
    liquid *= total / before;
    solid = total - liquid;
}

// Adds depth to a part's storage; the liquid keeps its share of the pack.
void Settle(double& total, double& liquid, double& solid, double depth)
{
    if (total > 0.0)
    {
        const double before = total;
        total += depth;
        liquid *= total / before;
        solid = total - liquid;
    }
    else
    {
        liquid = 0.0;
        total = depth;
        solid = depth;
    }
}

}  // namespace

void Grid::Allocate(int first, int last, int nrows, int ncols, double fill)
{
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    cells_.assign(static_cast<std::size_t>(last - first + 1) * width, fill);
    rows_.assign(static_cast<std::size_t>(nrows) + 1, nullptr);
    for (int r = first; r <= last; ++r)
    {
        rows_[r] = &cells_[static_cast<std::size_t>(r - first) * width];
    }
}

void Grid::Release()
{
    cells_ = {};
    rows_ = {};
}

double DepositionLimit(double slope, double factor, double maxSlope)
{
    return slope >= 0.0 && slope < maxSlope ? factor * (1.0 - slope / maxSlope) : 0.0;
}

std::vector<std::int32_t> ElevationOrder(const double* const* zone, const double* const* elevation,
                                         int nrows, int ncols, double nodata)
{
    std::vector<std::int32_t> cells;
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] != nodata)
            {
                cells.push_back(r * (ncols + 1) + c);
            }
        }
    }
    const auto height = [&](std::int32_t cell)
    { return elevation[cell / (ncols + 1)][cell % (ncols + 1)]; };
    // Ascending and stable, then taken from the end: equal elevations come in reverse row-major
    // order.
    std::stable_sort(cells.begin(), cells.end(),
                     [&](std::int32_t a, std::int32_t b) { return height(a) < height(b); });
    std::reverse(cells.begin(), cells.end());
    return cells;
}

void Slide(const Grids& g, const Parameters& p, const std::vector<std::int32_t>& order)
{
    const bool glaciers = g.glacierShare != nullptr && g.glacierTotal != nullptr;
    for (int r = 1; r <= g.nrows; ++r)
    {
        for (int c = 1; c <= g.ncols; ++c)
        {
            const double start = g.zone[r][c] != g.nodata ? 0.0 : g.nodata;
            g.input[r][c] = start;
            g.mobile[r][c] = start;
            g.deposition[r][c] = start;
        }
    }

    for (const std::int32_t cell : order)
    {
        const int r = cell / (g.ncols + 1);
        const int c = cell % (g.ncols + 1);
        const double zone = g.zone[r][c];
        double fraction[4] = {};
        double sum = 0.0;
        for (int n = 0; n < 4; ++n)
        {
            const int rn = r + kRowStep[n];
            const int cn = c + kColumnStep[n];
            const bool receives = rn >= 1 && rn <= g.nrows && cn >= 1 && cn <= g.ncols &&
                                  g.zone[rn][cn] != g.nodata && g.zone[rn][cn] == zone;
            // A negative share would hand on more than the cell released.
            fraction[n] = receives ? std::max(g.fractions[n][r][c], 0.0) : 0.0;
            sum += fraction[n];
        }
        if (sum > 0.0)
        {
            for (double& f : fraction)
            {
                f /= sum;
            }
        }

        const double w = glaciers ? Share(g, r, c) : 0.0;
        double& total = g.total[r][c];
        const double glacierTotal = glaciers ? g.glacierTotal[r][c] : 0.0;
        double released = 0.0;
        if ((total > 0.0 || glacierTotal > 0.0) && g.slope[r][c] >= p.minSlideSlope)
        {
            if (w < 1.0 && total > 0.0)
            {
                released = total * p.slideMassFrac * (1.0 - w);
                Release(total, g.liquid[r][c], g.solid[r][c], total * p.slideMassFrac);
            }
            if (glaciers && glacierTotal > 0.0 && w > 0.0)
            {
                released += glacierTotal * p.slideMassFrac * w;
                Release(g.glacierTotal[r][c], g.glacierLiquid[r][c], g.glacierSolid[r][c],
                        glacierTotal * p.slideMassFrac);
            }
        }
        g.input[r][c] = released;

        if (sum > 0.0)
        {
            const double moving = released + g.mobile[r][c];
            g.mobile[r][c] = 0.0;
            for (int n = 0; n < 4; ++n)
            {
                const double share = moving * fraction[n];
                if (!(share > 0.0))
                {
                    continue;
                }
                const int rn = r + kRowStep[n];
                const int cn = c + kColumnStep[n];
                const double limit = std::max(g.maxDeposition[rn][cn], 0.0);
                const double deposit = g.deposition[rn][cn] + share;
                if (deposit > limit)
                {
                    g.mobile[rn][cn] += deposit - limit;
                    g.deposition[rn][cn] = limit;
                }
                else
                {
                    g.deposition[rn][cn] = deposit;
                }
            }
        }
        else
        {
            g.mobile[r][c] += released;
        }
    }

    for (int r = 1; r <= g.nrows; ++r)
    {
        for (int c = 1; c <= g.ncols; ++c)
        {
            if (g.zone[r][c] == g.nodata)
            {
                continue;
            }
            // Both parts take the same depth: the cell gains deposition and mobile mass.
            const double depth = g.deposition[r][c] + g.mobile[r][c];
            const double f = glaciers ? Share(g, r, c) : 0.0;
            if (f < 1.0)
            {
                Settle(g.total[r][c], g.liquid[r][c], g.solid[r][c], depth);
            }
            if (glaciers && f > 0.0)
            {
                Settle(g.glacierTotal[r][c], g.glacierLiquid[r][c], g.glacierSolid[r][c], depth);
            }
        }
    }
}

}  // namespace snowslide
