#pragma once

#include <cstdint>
#include <vector>

// Snow slides over the whole grid: a share of the snow of every steep cell is released and handed
// to its lower neighbours of the same zone, deposited there up to a maximum depth, and what is not
// deposited moves on as mobile mass. Grids are row-pointer arrays indexed [row][column] from 1
// over rows 1..nrows; amounts are mm over the cell, snow storages mm over the part of the cell
// they belong to.
namespace snowslide
{

// A grid of its own rows first..last (row slots 0..nrows, columns 0..ncols), the other row slots
// null.
class Grid
{
public:
    void Allocate(int first, int last, int nrows, int ncols, double fill);
    void Release();
    double** Rows() { return rows_.empty() ? nullptr : rows_.data(); }
    bool Allocated() const { return !rows_.empty(); }

private:
    std::vector<double> cells_;
    std::vector<double*> rows_;
};

// Deepest deposit (mm) a cell of slope (degrees) takes in one step: factor (1 - slope /
// maxSlope) up to maxSlope, none from there on; a cell without a slope (negative) takes none.
double DepositionLimit(double slope, double factor, double maxSlope);

// The order in which the slides treat the cells where zone holds a value: the highest elevation
// first, cells of equal elevation in reverse row-major order. Cells are numbered r * (ncols + 1)
// + c.
std::vector<std::int32_t> ElevationOrder(const double* const* zone, const double* const* elevation,
                                         int nrows, int ncols, double nodata);

struct Parameters
{
    double minSlideSlope = 30.0;  // degrees; a cell this steep or steeper releases snow
    double slideMassFrac = 0.01;  // share of the storage released per step
};

struct Grids
{
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    const double* const* zone = nullptr;
    const double* const* slope = nullptr;          // degrees
    const double* const* fractions[4] = {};        // shares to the north, west, east, south
    const double* const* maxDeposition = nullptr;  // mm; below 0 counts as 0
    // Storages of the unglacierized part, mm.
    double** total = nullptr;
    double** liquid = nullptr;
    double** solid = nullptr;
    // The glacierized part: its share of the cell and storages (all null without glaciers).
    const double* const* glacierShare = nullptr;
    double** glacierTotal = nullptr;
    double** glacierLiquid = nullptr;
    double** glacierSolid = nullptr;
    // Results of the step, mm over the cell; nodata outside the zones.
    double** input = nullptr;       // released by the cell
    double** mobile = nullptr;      // passed through or kept without deposition
    double** deposition = nullptr;  // deposited by neighbours above
};

// The slides of a grid whose zones, slopes, shares and deposition maxima stay as they are: what
// every cell gives to which neighbour, laid out in the order the cells are treated, so that a
// step walks its cells one after the other instead of jumping about the grid.
class Plan
{
public:
    Plan() = default;
    // From the fixed grids of g (zone, slope, fractions, maxDeposition) and order (ElevationOrder).
    Plan(const Grids& g, const Parameters& p, const std::vector<std::int32_t>& order);

    // One step of slides over the cells of the order, then the settling of deposition and mobile
    // mass into both parts of every cell, on the storages and results of g (the fixed grids are
    // the plan's); cells outside the zones are left as they are. The snow mass of the cells,
    // their parts weighted by their shares, stays the same. Allocates nothing.
    void Step(const Grids& g);

private:
    // What a cell gives when it is treated: to the cells at the positions of the order in
    // receiver (-1: none) the shares of share.
    struct Cell
    {
        std::int32_t row = 0;
        std::int32_t column = 0;
        std::int32_t receiver[4] = {-1, -1, -1, -1};
        double share[4] = {};
        double limit = 0.0;   // mm the cell takes as deposition, at least 0
        bool steep = false;   // releases snow
        bool passes = false;  // has a neighbour to pass snow to
    };
    // The state of a cell during the step.
    struct State
    {
        double total = 0.0;
        double liquid = 0.0;
        double solid = 0.0;
        double input = 0.0;
        double mobile = 0.0;
        double deposition = 0.0;
    };
    struct GlacierState
    {
        double share = 0.0;  // of the cell, 0..1
        double total = 0.0;
        double liquid = 0.0;
        double solid = 0.0;
    };

    double slideMassFrac_ = 0.0;
    std::vector<Cell> cells_;
    std::vector<State> states_;
    std::vector<GlacierState> glaciers_;
};

// A plan of g, p and order and its step (for a single step).
void Slide(const Grids& g, const Parameters& p, const std::vector<std::int32_t>& order);

}  // namespace snowslide
