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

// One step of slides over the cells of order (ElevationOrder), then the settling of deposition
// and mobile mass into both parts of every cell. The snow mass of the cells, their parts weighted
// by their shares, stays the same.
void Slide(const Grids& g, const Parameters& p, const std::vector<std::int32_t>& order);

}  // namespace snowslide
