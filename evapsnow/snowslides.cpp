/*
 * Moves snow downhill over the whole grid in one step and keeps its mass. ElevationOrder sorts the
 * cells from high to low, and Plan turns that order and the fixed grids into a list of cells with
 * their receivers and shares. Plan::Step then copies the storages into its own states, releases
 * and passes snow on in that order, and settles what arrived before writing back. Slide does all
 * this for a single step. The order must come from the same zone grid as the plan.
 */
#include "evapsnow/snowslides.h"

#include <algorithm>

namespace snowslide
{

namespace
{

// Neighbours in the order of the fraction grids: north, west, east, south.
constexpr int kRowStep[4] = {-1, 0, 0, 1};
constexpr int kColumnStep[4] = {0, -1, 1, 0};

// Takes the share released of a part's storage; the liquid keeps its share of the pack.
void Release(double& total, double& liquid, double& solid, double released)
{
    // The total must be above 0 here, as Step ensures, since it divides. Releasing 1 of a total of
    // 100 with 20 liquid leaves 99, with 19.8 liquid and 79.2 solid.
    const double before = total;
    total -= released;
    liquid *= total / before;
    solid = total - liquid;
}

// Adds depth to a part's storage; the liquid keeps its share of the pack.
void Settle(double& total, double& liquid, double& solid, double depth)
{
    // An empty part has no liquid share to keep and would divide by 0, so arriving snow counts as
    // solid there.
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
    // Column 0 gets a slot too, so that rows can be indexed from 1 to ncols without an offset. The
    // row pointers point into cells_ and become invalid with the next Allocate.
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
    // Both conditions together imply maxSlope above 0, so the division is defined. A slope of 27.5
    // with factor 2 and maxSlope 55 gives 2 * (1 - 0.5) = 1 mm.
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
                // With 10 columns, row 2 and column 3 become 2 * 11 + 3 = 25; 25 / 11 and 25 % 11
                // give them back.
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

Plan::Plan(const Grids& g, const Parameters& p, const std::vector<std::int32_t>& order)
    : slideMassFrac_(p.slideMassFrac)
{
    // The position of every cell in the order.
    std::vector<std::int32_t> position(static_cast<std::size_t>(g.nrows + 1) * (g.ncols + 1), -1);
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        position[order[i]] = static_cast<std::int32_t>(i);
    }
    cells_.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        Cell& cell = cells_[i];
        const int r = order[i] / (g.ncols + 1);
        const int c = order[i] % (g.ncols + 1);
        cell.row = r;
        cell.column = c;
        const double zone = g.zone[r][c];
        double sum = 0.0;
        for (int n = 0; n < 4; ++n)
        {
            const int rn = r + kRowStep[n];
            const int cn = c + kColumnStep[n];
            // Snow stays within the grid and its zone. The bounds are tested first, because the
            // zone lookup is only valid inside them.
            const bool receives = rn >= 1 && rn <= g.nrows && cn >= 1 && cn <= g.ncols &&
                                  g.zone[rn][cn] != g.nodata && g.zone[rn][cn] == zone;
            // A negative share would hand on more than the cell released.
            cell.share[n] = receives ? std::max(g.fractions[n][r][c], 0.0) : 0.0;
            cell.receiver[n] = receives ? position[rn * (g.ncols + 1) + cn] : -1;
            sum += cell.share[n];
        }
        cell.passes = sum > 0.0;
        // Scaled to a sum of 1 so that a cell passes on exactly what it has: shares of 0.2 and 0.2
        // become 0.5 each. Without a receiver the sum is 0 and must not be divided by.
        if (cell.passes)
        {
            for (double& share : cell.share)
            {
                share /= sum;
            }
        }
        cell.limit = std::max(g.maxDeposition[r][c], 0.0);
        cell.steep = g.slope[r][c] >= p.minSlideSlope;
    }
    states_.resize(order.size());
}

void Plan::Step(const Grids& g)
{
    const bool glaciers = g.glacierShare != nullptr && g.glacierTotal != nullptr;
    const std::size_t count = cells_.size();
    if (glaciers)
    {
        glaciers_.resize(count);
    }
    // All states are loaded before any snow moves, since a cell may receive before its own turn.
    // Deposition and mobile mass start from 0 in every step.
    for (std::size_t i = 0; i < count; ++i)
    {
        const int r = cells_[i].row;
        const int c = cells_[i].column;
        states_[i] = State{g.total[r][c], g.liquid[r][c], g.solid[r][c], 0.0, 0.0, 0.0};
        if (glaciers)
        {
            glaciers_[i] =
                GlacierState{std::clamp(g.glacierShare[r][c], 0.0, 1.0), g.glacierTotal[r][c],
                             g.glacierLiquid[r][c], g.glacierSolid[r][c]};
        }
    }

    // Going from high to low, a cell has its inflow from above before it passes snow on. Mass
    // handed to a cell already treated is not moved again; it stays there and settles in the last
    // loop.
    for (std::size_t i = 0; i < count; ++i)
    {
        const Cell& cell = cells_[i];
        State& x = states_[i];
        const double w = glaciers ? glaciers_[i].share : 0.0;
        const double glacierTotal = glaciers ? glaciers_[i].total : 0.0;
        double released = 0.0;
        if ((x.total > 0.0 || glacierTotal > 0.0) && cell.steep)
        {
            if (w < 1.0 && x.total > 0.0)
            {
                // Storages are mm over their part, moving snow is mm over the cell, hence the
                // weights. With w = 0.4, a fraction of 0.01 and storages of 100 and 200, the parts
                // give 0.6 and 0.8, together 1.4 mm.
                released = x.total * slideMassFrac_ * (1.0 - w);
                Release(x.total, x.liquid, x.solid, x.total * slideMassFrac_);
            }
            if (glaciers && glacierTotal > 0.0 && w > 0.0)
            {
                GlacierState& y = glaciers_[i];
                released += glacierTotal * slideMassFrac_ * w;
                Release(y.total, y.liquid, y.solid, glacierTotal * slideMassFrac_);
            }
        }
        x.input = released;

        // With nowhere to go, the released snow stays as mobile mass and settles back on this
        // cell.
        if (!cell.passes)
        {
            x.mobile += released;
            continue;
        }
        const double moving = released + x.mobile;
        x.mobile = 0.0;
        for (int n = 0; n < 4; ++n)
        {
            const double share = moving * cell.share[n];
            // Also keeps the receiver -1 from being used as an index, as its share is 0.
            if (!(share > 0.0))
            {
                continue;
            }
            State& to = states_[cell.receiver[n]];
            const double limit = cells_[cell.receiver[n]].limit;
            const double deposit = to.deposition + share;
            // With a limit of 5, a deposition of 4 and a share of 3, deposition becomes 5 and the
            // other 2 move on as mobile mass.
            if (deposit > limit)
            {
                to.mobile += deposit - limit;
                to.deposition = limit;
            }
            else
            {
                to.deposition = deposit;
            }
        }
    }

    // Settling waits until all cells are treated, so snow that arrives in this step does not add
    // to what a cell releases in the same step.
    for (std::size_t i = 0; i < count; ++i)
    {
        const int r = cells_[i].row;
        const int c = cells_[i].column;
        State& x = states_[i];
        // Both parts take the same depth: the cell gains deposition and mobile mass.
        const double depth = x.deposition + x.mobile;
        const double f = glaciers ? glaciers_[i].share : 0.0;
        if (f < 1.0)
        {
            Settle(x.total, x.liquid, x.solid, depth);
        }
        g.total[r][c] = x.total;
        g.liquid[r][c] = x.liquid;
        g.solid[r][c] = x.solid;
        g.input[r][c] = x.input;
        g.mobile[r][c] = x.mobile;
        g.deposition[r][c] = x.deposition;
        if (glaciers && f > 0.0)
        {
            GlacierState& y = glaciers_[i];
            Settle(y.total, y.liquid, y.solid, depth);
            g.glacierTotal[r][c] = y.total;
            g.glacierLiquid[r][c] = y.liquid;
            g.glacierSolid[r][c] = y.solid;
        }
    }
}

void Slide(const Grids& g, const Parameters& p, const std::vector<std::int32_t>& order)
{
    // Step writes only the cells of the order, so the cells outside the zones get their nodata
    // here.
    for (int r = 1; r <= g.nrows; ++r)
    {
        for (int c = 1; c <= g.ncols; ++c)
        {
            if (g.zone[r][c] == g.nodata)
            {
                g.input[r][c] = g.nodata;
                g.mobile[r][c] = g.nodata;
                g.deposition[r][c] = g.nodata;
            }
        }
    }
    Plan plan(g, p, order);
    plan.Step(g);
}

}  // namespace snowslide
