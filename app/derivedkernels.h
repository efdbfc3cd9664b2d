#pragma once

#include <string>

// Per-cell computations of the grids that the set-up derives from the basin grids. Plain values
// in, plain values out: no pool, no diagnostics, no allocation, no throw.
namespace derivedkernel
{

inline constexpr double kDegreesPerRadian = 57.29577951307855;

struct SlopeAspect
{
    double slope;   // degrees
    double aspect;  // degrees clockwise from north of the direction the surface falls to
};

// From the elevations (m) of the four direct neighbours, by central differences over two cells
// of cellsize (m). A flat cell has slope 0 and aspect 0.
SlopeAspect SlopeAndAspect(double zNorth, double zWest, double zEast, double zSouth,
                           double cellsize);

// Sets grid[row][col] to the mean of its neighbours that are not nodata, taken in the order
// north-east, east, south-east, south, south-west, west, north-west, north, within rows
// firstRow..lastRow and columns 1..ncols; unchanged when there is none.
void FillFromNeighbours(double** grid, int row, int col, int firstRow, int lastRow, int ncols,
                        double nodata);

// The regions of one basin cell and their weights; regions 0 where there is none.
struct RegionWeights
{
    double weight1;  // of the cell's own region
    double region2;
    double weight2;
    double region3;
    double weight3;
};

// Weights of the cell (row, col) of the region grid regions (rows 1..nrows, columns 1..ncols),
// from the nearest cells of up to two other regions within transitionCells (cells, above 0), for
// regionCount regions in all. Cells not above nodata belong to no region.
RegionWeights RegionWeightsOfCell(const double* const* regions, int row, int col, int nrows,
                                  int ncols, double nodata, double transitionCells,
                                  int regionCount);

// Name of a grid derived from source: source up to its last "." (the whole name when its last
// part has none) followed by suffix; withoutDot replaces suffix when the name has no ".".
std::string DerivedFileName(const std::string& source, const std::string& suffix,
                            const std::string& withoutDot);
inline std::string DerivedFileName(const std::string& source, const std::string& suffix)
{
    return DerivedFileName(source, suffix, suffix);
}

}  // namespace derivedkernel
