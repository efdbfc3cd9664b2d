#pragma once

#include <cstdint>
#include <vector>

#include "framework/memory_handling.h"

// Natural cubic splines of the station mesh (interpolation methods 7 and 8), as free functions of
// plain arrays indexed from 1.
namespace splinekernel
{

// Second derivatives y2[first..last] of the cubic spline through (x[k], y[k]), x strictly
// ascending; an end slope above 9.9e29 makes that end natural (second derivative 0). u is work
// space over the same indices.
void SecondDerivatives(const double* x, const double* y, int first, int last, double* y2,
                       double startSlope, double endSlope, double* u);

enum class Outcome
{
    Value,
    Missing,          // outside the nodes, or a bracketing value below invalid + 0.01
    SameCoordinates,  // the bracketing nodes lie at one coordinate
};

// The spline value at x over nodes 1..n (xa ascending): the bracket [klo, khi] is searched from
// the hint klo and left there for the next call. x on a node takes the bracket on the side whose
// values are valid, so that the ends of a run of valid nodes keep their values.
Outcome Evaluate(const double* xa, const double* ya, const double* y2a, int n, double x,
                 double invalid, int& klo, int& khi, double& result);

}  // namespace splinekernel

// The spline interpolation of a station mesh onto the model grid. The mesh (rows from the top of
// each column down, columns from the west, in the frame turned by the mesh direction) is set at
// construction; each evaluation fits natural cubic splines along the mesh columns, evaluates them
// at the rows of a regular spline grid of the model's cell size, fits splines along those rows and
// writes their values at the spline grid's nodes into the model cells of the own rows, each cell
// taking the node nearest to it. A cell the splines do not reach gets nodata.
class TSplines : public memory_handling
{
public:
    static constexpr double kMeshNodata = -9999.0;

    struct Mesh
    {
        Matrix x = nullptr;  // m, turned frame; rows 1..rows, columns 1..columns
        Matrix y = nullptr;  // m
        int rows = 0;
        int columns = 0;
    };
    struct ModelGrid
    {
        Matrix x = nullptr;     // working coordinates of the cells (m), rows firstRow..lastRow
        Matrix y = nullptr;     // m
        Matrix zone = nullptr;  // null: every cell with coordinates counts
        int firstRow = 0;
        int lastRow = -1;
        int ncols = 0;
        double cellsize = 0.0;  // m
        double nodata = -9999.0;
    };

    // Two mesh positions at one coordinate along a column, or two columns that meet or cross at a
    // row of the spline grid, are fatal (code 82) on every instance alike: the mesh is the same
    // on all of them.
    TSplines(DiagStream* diagnostics, const Mesh& mesh, const ModelGrid& grid);
    ~TSplines() override = default;

    // Second derivatives along a mesh column or spline row (see splinekernel).
    virtual void SplineSecondDerivatives(const double* x, const double* y, int first, int last,
                                         double* y2, double startSlope, double endSlope);
    // The spline value at x over nodes 1..n; missing where it has none; two nodes at one
    // coordinate are fatal (code 82).
    virtual double SplineEvaluate1D(const double* xa, const double* ya, int& klo, int& khi,
                                    const double* y2a, double x, double invalid, double missing,
                                    int n);
    // Second derivatives along each mesh column of the mesh values (kMeshNodata: no value), each
    // run of valid values a spline of its own; nodata outside the runs.
    virtual void SplineRows2D(Matrix values, Matrix secondDerivatives);
    // The whole evaluation into the own rows of target.
    virtual void SplineEvaluate2D(Matrix values, Matrix secondDerivatives, Matrix target);
    // The values of the spline grid's nodes into the model cells of the own rows.
    virtual void InterpolateToGrid(Matrix target);

    // The evaluation up to the nodes, for a caller that takes each cell's node value itself
    // (CellNodes): the nodes of the window, NodeCount() of them, for the mesh values and their
    // second derivatives along the columns (SplineRows2D). Nodata where the splines have no
    // value; the nodes no own cell falls into are left undefined.
    void SplineNodes(Matrix values, Matrix secondDerivatives, double* nodes);
    // SplineNodes in its two stages: the column splines at the window's rows, then the row
    // splines through them at the nodes.
    void ColumnSplinesAtRows(Matrix values, Matrix secondDerivatives);
    void RowSplinesAtNodes(double* nodes);
    std::size_t NodeCount() const { return window_.size(); }
    // The node of each cell of own row `row`, by column (1..ncols); -1 where the cell does not
    // count or falls outside the window.
    const std::int32_t* CellNodes(int row) const
    {
        return cellNode_.data() + static_cast<std::size_t>(row - grid_.firstRow) *
                                      (static_cast<std::size_t>(grid_.ncols) + 1);
    }

    // The spline grid and the window of it that the own cells fall into.
    int SplineRows() const { return splineRows_; }
    int SplineColumns() const { return splineColumns_; }
    double MinimumX() const { return minX_; }
    double MinimumY() const { return minY_; }

protected:
    // The spline nodes the own cells fall into, widened by one node where the grid allows.
    virtual void ComputeSplineWindow();
    virtual void MarkSplineCells();

private:
    // The spline node of the point (x, y): the nearest one in both directions (rows from the top).
    void SplineCell(double x, double y, int& row, int& column) const;
    // Whether the model cell has a zone and coordinates.
    bool CellCounts(int row, int column) const;
    // Fatal 82 for nodes xa[k] and xa[k + 1] that do not ascend, naming what they are.
    [[noreturn]] void SameCoordinates(double first, int k, double second, const char* where);
    // The x of window column i (from 0), where the row splines are evaluated.
    double NodeX(int i) const { return minX_ + (windowFirstColumn_ + i - 1) * cs_; }
    // The intervals of the row splines that the window's nodes fall into (intervalFirst_).
    void ComputeRowIntervals();

    Mesh mesh_;
    ModelGrid grid_;
    double cs_ = 0.0;                                           // m, spline cell size
    double minX_ = 0.0, maxX_ = 0.0, minY_ = 0.0, maxY_ = 0.0;  // m
    int splineRows_ = 0;
    int splineColumns_ = 0;
    // Window: spline rows and columns first..last (empty when last < first).
    int windowFirstRow_ = 1, windowLastRow_ = 0;
    int windowFirstColumn_ = 1, windowLastColumn_ = 0;
    int windowColumns_ = 0;
    std::vector<double> window_;         // node values, by window row and column
    std::vector<std::uint16_t> marked_;  // 1 where an own cell falls
    // The window node of each cell of the own rows, at (row - firstRow) * (ncols + 1) + column;
    // -1 where the cell does not count or falls outside the window.
    std::vector<std::int32_t> cellNode_;
    // Per mesh column (bottom up, from 1): node y positions; per window row the x of every mesh
    // column and the value of its column spline there.
    std::vector<double> columnY_;       // columns x (rows + 2)
    std::vector<double> rowX_;          // window rows x (columns + 2)
    std::vector<double> columnSpline_;  // window rows x (columns + 2)
    std::vector<double> columnValues_;  // columns x (rows + 2), bottom up
    std::vector<double> columnSecond_;  // columns x (rows + 2), bottom up
    // Per window row w, at w * (columns + 1) + k: the first node (window column from 0) in the
    // interval between mesh columns k and k + 1 (k = 1..columns - 1), and at k = columns one past
    // the last node the row splines reach; the bracket that the search from the row's west end
    // finds, fixed by the geometry. The marked nodes of row w lie in [usedFirst_, usedEnd_).
    std::vector<std::int32_t> intervalFirst_;
    std::vector<std::int32_t> usedFirst_;
    std::vector<std::int32_t> usedEnd_;
};
