/*
 * Spreads values given at the nodes of a station mesh over the cells of a model grid with natural
 * cubic splines in two passes: along the mesh columns in y to the rows of a regular spline grid,
 * then along those rows in x to its nodes. A cell takes the value of its nearest node. The
 * constructor settles all geometry once (node positions, the window of spline nodes in use, row
 * intervals, the node of each cell), so that later calls handle values alone. SplineRows2D has to
 * run before SplineEvaluate2D, which takes its second derivatives. The working arrays are members,
 * so two evaluations on one object must not overlap.
 */
#include "meteo/tsplines.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/stringhelpers.h"

namespace
{

// Has to stay above the 0.99e30 that SecondDerivatives tests its end slopes against.
constexpr double kNaturalEnd = 1e30;  // end slope that makes a spline end natural
// The test is one-sided and is applied to second derivatives as well as to values, so the nodata
// value must lie below both.
constexpr double kValidAbove = 0.01;  // a value counts above its nodata + this

// Natural splines over nodes 1..n of x and v, each run of values at or above lowest one of its
// own: a node without a value splits the spline. Second derivatives into y2 (left as they are
// outside the runs), u work space.
void FitValidRuns(const double* x, const double* v, int n, double lowest, double* y2, double* u)
{
    // With n = 5 and no value at node 3, the runs are 1..2 and 4..5. A run of one node gets the
    // second derivative 0, yet no interval beside it has two valid ends, so it yields no value in
    // Evaluate.
    for (int k = 1; k <= n;)
    {
        // Negated so that a NaN counts as a missing value too.
        if (!(v[k] >= lowest))
        {
            ++k;
            continue;
        }
        int last = k;
        while (last < n && v[last + 1] >= lowest)
        {
            ++last;
        }
        splinekernel::SecondDerivatives(x, v, k, last, y2, kNaturalEnd, kNaturalEnd, u);
        k = last + 1;
    }
}

// The cubic spline over the interval [xlo, xhi] at the nodes first..end - 1 of a spline-grid
// row, node i at x0 + (offset + i) cs: the formula of splinekernel::Evaluate term by term, so
// that the values keep their bits. Without branches, so that the divisions run on vectors; the
// widest the processor has is chosen when the program starts (no fused multiply-add, which
// would change the bits).
[[gnu::target_clones("avx2", "default")]] void IntervalValues(double x0, int offset, double cs,
                                                              double xlo, double xhi, double ylo,
                                                              double yhi, double y2lo, double y2hi,
                                                              int first, int end, double* out)
{
    // Not zero: the constructor has checked that the x of neighbouring columns ascend in every row
    // of the window.
    const double h = xhi - xlo;
    const double hh = h * h;
    for (int i = first; i < end; ++i)
    {
        const double x = x0 + (offset + i) * cs;
        const double a = (xhi - x) / h;
        const double b = (x - xlo) / h;
        // At x = xlo, a = 1 and b = 0, so the cubic terms vanish and ylo remains; at xhi it is
        // yhi. Regrouping the terms could change the last bits against Evaluate, and then a row's
        // values would depend on which of the two paths computed it.
        out[i] = a * ylo + b * yhi + ((a * a * a - a) * y2lo + (b * b * b - b) * y2hi) * hh / 6.0;
    }
}

}  // namespace

namespace splinekernel
{

// Solves the tridiagonal system for the second derivatives in two sweeps: forward elimination
// leaves its factors in y2 and u, back substitution turns y2 into the result. x must ascend
// strictly from first to last, and u needs room up to index last - 1. Example: x = 0, 1, 2 and y =
// 0, 1, 0 with natural ends give sigma = 0.5, p = 2, y2 = -0.25 and u = -3 at the middle node, and
// finally y2 = 0, -3, 0.
void SecondDerivatives(const double* x, const double* y, int first, int last, double* y2,
                       double startSlope, double endSlope, double* u)
{
    // An empty range leaves y2 untouched; a single node has no interval and gets 0, which marks it
    // as fitted.
    if (last <= first)
    {
        if (last == first)
        {
            y2[first] = 0.0;
        }
        return;
    }
    if (startSlope > 0.99e30)
    {
        y2[first] = 0.0;
        u[first] = 0.0;
    }
    else
    {
        y2[first] = -0.5;
        u[first] = (3.0 / (x[first + 1] - x[first])) *
                   ((y[first + 1] - y[first]) / (x[first + 1] - x[first]) - startSlope);
    }
    for (int i = first + 1; i < last; ++i)
    {
        const double sigma = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sigma * y2[i - 1] + 2.0;
        y2[i] = (sigma - 1.0) / p;
        // First the change of slope at node i; the next line scales it and eliminates the previous
        // node, so the two statements must keep this order.
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sigma * u[i - 1]) / p;
    }
    // With both left at 0 the last second derivative becomes 0, the natural end. Two nodes with
    // natural ends thus give a straight line.
    double qn = 0.0;
    double un = 0.0;
    if (!(endSlope > 0.99e30))
    {
        qn = 0.5;
        un = (3.0 / (x[last] - x[last - 1])) *
             (endSlope - (y[last] - y[last - 1]) / (x[last] - x[last - 1]));
    }
    y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
    // Runs downwards because y2[k + 1] must already be final while y2[k] still holds its
    // elimination factor.
    for (int k = last - 1; k >= first; --k)
    {
        y2[k] = y2[k] * y2[k + 1] + u[k];
    }
}

// klo is both input and output: the search walks from the bracket of the previous call, so
// neighbouring x cost few steps. There is no extrapolation, and result is written for
// Outcome::Value alone, so a caller's preset survives the other outcomes.
Outcome Evaluate(const double* xa, const double* ya, const double* y2a, int n, double x,
                 double invalid, int& klo, int& khi, double& result)
{
    // The negated range test also turns a NaN x away, which would otherwise pass both searches
    // unmoved.
    if (n < 2 || !(x >= xa[1] && x <= xa[n]))
    {
        return Outcome::Missing;
    }
    // Any starting klo is accepted, even one left over from a longer spline.
    klo = std::clamp(klo, 1, n - 1);
    // Both comparisons are strict, so an x exactly on an inner node stays in the bracket the walk
    // reaches first: with nodes 0, 10, 20 and x = 10, klo = 1 stays 1 and klo = 2 stays 2. The
    // validity step below makes up for this where only one side has values.
    while (klo > 1 && x < xa[klo])
    {
        --klo;
    }
    while (klo < n - 1 && x > xa[klo + 1])
    {
        ++klo;
    }
    const double lowest = invalid + kValidAbove;
    // The second derivative is tested as well because nodes outside the fitted runs keep the
    // nodata filled in before the fit. That fill and invalid must therefore be the same value.
    const auto valid = [&](int k) { return ya[k] >= lowest && y2a[k] >= lowest; };
    // A node between a run of valid values and an invalid one belongs to its run.
    if (!(valid(klo) && valid(klo + 1)))
    {
        // Example: node 1 has no value, nodes 2 and 3 do, and x lies on node 2 with klo = 1. The
        // bracket moves to 2..3; the other branch is the mirror case, with the gap above the node.
        if (x == xa[klo + 1] && klo + 1 < n && valid(klo + 1) && valid(klo + 2))
        {
            ++klo;
        }
        else if (x == xa[klo] && klo > 1 && valid(klo - 1) && valid(klo))
        {
            --klo;
        }
    }
    khi = klo + 1;
    if (!(valid(klo) && valid(khi)))
    {
        return Outcome::Missing;
    }
    const double h = xa[khi] - xa[klo];
    // klo and khi are set by now, so that SplineEvaluate1D can name the two nodes in its message.
    if (h == 0.0)
    {
        return Outcome::SameCoordinates;
    }
    const double a = (xa[khi] - x) / h;
    const double b = (x - xa[klo]) / h;
    result = a * ya[klo] + b * ya[khi] +
             ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) / 6.0;
    return Outcome::Value;
}

}  // namespace splinekernel

TSplines::TSplines(DiagStream* diag, const Mesh& mesh, const ModelGrid& grid)
    : mesh_(mesh), grid_(grid)
{
    diagnostics = diag;
    const int rows = mesh_.rows;
    const int columns = mesh_.columns;
    // Refinement 1: the spline grid takes the model's cell size.
    cs_ = grid_.cellsize;
    // The extent is sought along the mesh's outer rows and columns alone: column 1 is taken as the
    // west edge, row 1 as the north edge.
    minX_ = mesh_.x[1][1];
    maxX_ = mesh_.x[1][columns];
    for (int r = 1; r <= rows; ++r)
    {
        minX_ = std::min(minX_, mesh_.x[r][1]);
        maxX_ = std::max(maxX_, mesh_.x[r][columns]);
    }
    minY_ = mesh_.y[rows][1];
    maxY_ = mesh_.y[1][1];
    for (int c = 1; c <= columns; ++c)
    {
        minY_ = std::min(minY_, mesh_.y[rows][c]);
        maxY_ = std::max(maxY_, mesh_.y[1][c]);
    }
    // Number of nodes, both ends included, with the extent rounded to whole cells. For a cell size
    // of 300, an extent of 1000 gives trunc(3.83) + 1 = 4 rows and one of 1100 gives trunc(4.17) +
    // 1 = 5. The last node may thus lie up to about half a cell beyond the mesh, where the splines
    // yield nodata.
    splineRows_ = static_cast<int>(std::trunc((maxY_ - minY_) / cs_ + 0.49999)) + 1;
    splineColumns_ = static_cast<int>(std::trunc((maxX_ - minX_) / cs_ + 0.49999)) + 1;

    // The node positions of each column, bottom up; they must ascend for its splines.
    const std::size_t columnStride = static_cast<std::size_t>(rows) + 2;
    // One block per mesh column, column c starting at c * columnStride. Indices run from 1 like
    // those of the mesh, so block 0 and element 0 of a block stay unused.
    columnY_.assign(static_cast<std::size_t>(columns + 1) * columnStride, 0.0);
    columnValues_.assign(columnY_.size(), kMeshNodata);
    columnSecond_.assign(columnY_.size(), kMeshNodata);
    std::vector<double> columnX(columnY_.size(), 0.0);
    for (int c = 1; c <= columns; ++c)
    {
        double* ys = columnY_.data() + static_cast<std::size_t>(c) * columnStride;
        double* xs = columnX.data() + static_cast<std::size_t>(c) * columnStride;
        for (int k = 1; k <= rows; ++k)
        {
            // Mesh rows run from north to south, the splines need ascending y: with 5 rows, k = 1
            // is mesh row 5. SplineRows2D and ColumnSplinesAtRows turn the values round in the
            // same way.
            ys[k] = mesh_.y[rows + 1 - k][c];
            xs[k] = mesh_.x[rows + 1 - k][c];
            if (k > 1 && !(ys[k] > ys[k - 1]))
            {
                SameCoordinates(ys[k - 1], k - 1, ys[k],
                                ("along mesh column " + std::to_string(c)).c_str());
            }
        }
    }

    // The order counts: the window sizes the marks and the row arrays below, and
    // ComputeRowIntervals comes last because it reads both rowX_ and marked_.
    ComputeSplineWindow();
    MarkSplineCells();

    // The x of each column at each spline row of the window: along the line through the two
    // stations that bracket the row, or the last two beyond them.
    const int windowRows = std::max(windowLastRow_ - windowFirstRow_ + 1, 0);
    const std::size_t rowStride = static_cast<std::size_t>(columns) + 2;
    rowX_.assign(static_cast<std::size_t>(windowRows) * rowStride, 0.0);
    columnSpline_.assign(rowX_.size(), grid_.nodata);
    for (int c = 1; c <= columns; ++c)
    {
        const double* ys = columnY_.data() + static_cast<std::size_t>(c) * columnStride;
        const double* xs = columnX.data() + static_cast<std::size_t>(c) * columnStride;
        for (int w = 0; w < windowRows; ++w)
        {
            const int r = windowFirstRow_ + w;
            // Spline rows count from the north, with row splineRows_ at minY_: of 5 rows at a cell
            // size of 100, row 2 lies at minY_ + 300.
            const double y = minY_ + (splineRows_ - r) * cs_;
            double x = xs[1];
            if (rows > 1)
            {
                int k = 1;
                // Stopping at rows - 1 keeps k + 1 a station. The division below is by a positive
                // distance, since the ascent of ys was checked above.
                while (k < rows - 1 && y > ys[k + 1])
                {
                    ++k;
                }
                x = xs[k] + (xs[k + 1] - xs[k]) * (y - ys[k]) / (ys[k + 1] - ys[k]);
            }
            rowX_[static_cast<std::size_t>(w) * rowStride + static_cast<std::size_t>(c)] = x;
        }
    }
    for (int w = 0; w < windowRows; ++w)
    {
        const double* xs = rowX_.data() + static_cast<std::size_t>(w) * rowStride;
        for (int c = 2; c <= columns; ++c)
        {
            // Needed besides the check along the columns: the lines may cross where they are
            // extended beyond the last stations, and the row splines divide by these distances.
            if (!(xs[c] > xs[c - 1]))
            {
                const double y = minY_ + (splineRows_ - (windowFirstRow_ + w)) * cs_;
                SameCoordinates(xs[c - 1], c - 1, xs[c],
                                ("of mesh columns at y = " + NumberText(y) + " m").c_str());
            }
        }
    }
    ComputeRowIntervals();
}

// Finds for each window row which nodes fall between which mesh columns, so that a row without
// gaps needs no search later. Interval k holds the nodes first[k] to first[k + 1] - 1, counted
// from 0 at the window's west edge. Example: nodes at 0, 10, 20, 30, 40 and columns at 10, 20, 40
// give first = 1, 3, 5, hence nodes 1 and 2 in interval 1, nodes 3 and 4 in interval 2.
void TSplines::ComputeRowIntervals()
{
    const int columns = mesh_.columns;
    const int windowRows = std::max(windowLastRow_ - windowFirstRow_ + 1, 0);
    const std::size_t rowStride = static_cast<std::size_t>(columns) + 2;
    const std::size_t stride = static_cast<std::size_t>(columns) + 1;
    intervalFirst_.assign(static_cast<std::size_t>(windowRows) * stride, 0);
    usedFirst_.assign(static_cast<std::size_t>(windowRows), 0);
    usedEnd_.assign(static_cast<std::size_t>(windowRows), 0);
    for (int w = 0; w < windowRows; ++w)
    {
        const double* xs = rowX_.data() + static_cast<std::size_t>(w) * rowStride;
        std::int32_t* first = intervalFirst_.data() + static_cast<std::size_t>(w) * stride;
        // As the bracket search finds them: a node on a mesh column belongs to the interval west
        // of it, except on the westernmost column.
        int i = 0;
        while (i < windowColumns_ && NodeX(i) < xs[1])
        {
            ++i;
        }
        first[1] = i;
        // i carries on from column to column, which works because xs ascends.
        for (int k = 2; k <= columns; ++k)
        {
            while (i < windowColumns_ && NodeX(i) <= xs[k])
            {
                ++i;
            }
            first[k] = i;
        }
        const std::uint16_t* marks = marked_.data() + static_cast<std::size_t>(w) * windowColumns_;
        // Narrows the row to the span from its first to its last marked node. A row without marks
        // ends with both bounds at windowColumns_, an empty span.
        int used = 0;
        while (used < windowColumns_ && marks[used] == 0)
        {
            ++used;
        }
        int usedEnd = windowColumns_;
        while (usedEnd > used && marks[usedEnd - 1] == 0)
        {
            --usedEnd;
        }
        usedFirst_[static_cast<std::size_t>(w)] = used;
        usedEnd_[static_cast<std::size_t>(w)] = usedEnd;
    }
}

// k is the index of first, and second stands at k + 1. For a mesh column the index counts from the
// south, so index 1 is the mesh's last row. Values that are not equal, NaN included, are reported
// as not ascending.
void TSplines::SameCoordinates(double first, int k, double second, const char* where)
{
    const std::string relation = first == second ? "are the same!" : "do not ascend!";
    Fail(kSplineCoordinates, "The two input coordinates " + NumberText(first) + " (index " +
                                 std::to_string(k) + ") \nand " + NumberText(second) + " (index " +
                                 std::to_string(k + 1) + ") for the 1-D-Splineevaluation " +
                                 relation + "\n(" + where + " of the station mesh)");
}

// ComputeSplineWindow and MarkSplineCells both select their cells here, so that the window covers
// the cells marked later. Without a zone grid the coordinates alone decide.
bool TSplines::CellCounts(int row, int column) const
{
    if (grid_.zone != nullptr && grid_.zone[row][column] == grid_.nodata)
    {
        return false;
    }
    return grid_.x[row][column] != grid_.nodata && grid_.y[row][column] != grid_.nodata;
}

// Rounds to the nearest node; an exact half goes to the lower one: 2.5 cells give floor(2.9999) =
// 2, 2.6 cells give 3. At 0.7 cells west of minX_ the column is floor(-0.2001) + 1 = 0, where
// truncation would give 1. The result may lie outside the spline grid, so callers have to check
// it.
void TSplines::SplineCell(double x, double y, int& row, int& column) const
{
    // floor, not truncation: a point west or south of the grid lies outside it.
    row = splineRows_ - static_cast<int>(std::floor((y - minY_) / cs_ + 0.4999));
    column = static_cast<int>(std::floor((x - minX_) / cs_ + 0.4999)) + 1;
}

void TSplines::ComputeSplineWindow()
{
    // Starting values beyond the opposite ends: the first cell found replaces them, and lastRow
    // still 0 after the loop means that none was found.
    int firstRow = splineRows_ + 1;
    int lastRow = 0;
    int firstColumn = splineColumns_ + 1;
    int lastColumn = 0;
    for (int row = grid_.firstRow; row <= grid_.lastRow; ++row)
    {
        for (int column = 1; column <= grid_.ncols; ++column)
        {
            if (!CellCounts(row, column))
            {
                continue;
            }
            int r = 0;
            int c = 0;
            SplineCell(grid_.x[row][column], grid_.y[row][column], r, c);
            if (r < 1 || r > splineRows_ || c < 1 || c > splineColumns_)
            {
                continue;
            }
            firstRow = std::min(firstRow, r);
            lastRow = std::max(lastRow, r);
            firstColumn = std::min(firstColumn, c);
            lastColumn = std::max(lastColumn, c);
        }
    }
    if (lastRow == 0)
    {
        // First 1 and last 0 make every row count derived from the window 0, so the later loops
        // over its rows do nothing.
        windowFirstRow_ = 1;
        windowLastRow_ = 0;
        windowFirstColumn_ = 1;
        windowLastColumn_ = 0;
        windowColumns_ = 0;
        return;
    }
    // One node of margin on each side, cut off at the spline grid: cells in rows 4 to 9 of 9 give
    // the window 3 to 9.
    windowFirstRow_ = std::max(firstRow - 1, 1);
    windowLastRow_ = std::min(lastRow + 1, splineRows_);
    windowFirstColumn_ = std::max(firstColumn - 1, 1);
    windowLastColumn_ = std::min(lastColumn + 1, splineColumns_);
    windowColumns_ = windowLastColumn_ - windowFirstColumn_ + 1;
}

void TSplines::MarkSplineCells()
{
    const int windowRows = std::max(windowLastRow_ - windowFirstRow_ + 1, 0);
    const std::size_t size = static_cast<std::size_t>(windowRows) * windowColumns_;
    marked_.assign(size, 0);
    window_.assign(size, grid_.nodata);
    const std::size_t rowLength = static_cast<std::size_t>(grid_.ncols) + 1;
    // Index into the window's nodes per model cell, -1 for a cell that takes none. Rows are stored
    // from firstRow on, and element 0 of each row stays unused.
    cellNode_.assign(
        static_cast<std::size_t>(std::max(grid_.lastRow - grid_.firstRow + 1, 0)) * rowLength, -1);
    for (int row = grid_.firstRow; row <= grid_.lastRow && size > 0; ++row)
    {
        for (int column = 1; column <= grid_.ncols; ++column)
        {
            if (!CellCounts(row, column))
            {
                continue;
            }
            int r = 0;
            int c = 0;
            SplineCell(grid_.x[row][column], grid_.y[row][column], r, c);
            // The window lies within the spline grid, so this also drops cells outside the mesh's
            // extent; they keep -1 and receive nodata.
            if (r >= windowFirstRow_ && r <= windowLastRow_ && c >= windowFirstColumn_ &&
                c <= windowLastColumn_)
            {
                const std::size_t node =
                    static_cast<std::size_t>(r - windowFirstRow_) * windowColumns_ +
                    static_cast<std::size_t>(c - windowFirstColumn_);
                marked_[node] = 1;
                cellNode_[static_cast<std::size_t>(row - grid_.firstRow) * rowLength +
                          static_cast<std::size_t>(column)] = static_cast<std::int32_t>(node);
            }
        }
    }
}

void TSplines::SplineSecondDerivatives(const double* x, const double* y, int first, int last,
                                       double* y2, double startSlope, double endSlope)
{
    // Covers the indices up to last, since the work array is addressed by the same node numbers as
    // x and y.
    std::vector<double> u(static_cast<std::size_t>(std::max(last, 0)) + 2, 0.0);
    splinekernel::SecondDerivatives(x, y, first, last, y2, startSlope, endSlope, u.data());
}

double TSplines::SplineEvaluate1D(const double* xa, const double* ya, int& klo, int& khi,
                                  const double* y2a, double x, double invalid, double missing,
                                  int n)
{
    double result = missing;
    switch (splinekernel::Evaluate(xa, ya, y2a, n, x, invalid, klo, khi, result))
    {
        case splinekernel::Outcome::Value:
            return result;
        case splinekernel::Outcome::Missing:
            return missing;
        case splinekernel::Outcome::SameCoordinates:
            SameCoordinates(xa[klo], klo, xa[khi], "of a 1-D spline");
    }
    return missing;
}

// Fits one set of splines per mesh column, running in y, and returns the second derivatives in the
// mesh's own row order. They go to the caller's matrix, so several fields can be fitted before any
// of them is evaluated.
void TSplines::SplineRows2D(Matrix values, Matrix secondDerivatives)
{
    const int rows = mesh_.rows;
    const std::size_t stride = static_cast<std::size_t>(rows) + 2;
    std::vector<double> u(stride, 0.0);
    const double lowest = kMeshNodata + kValidAbove;
    for (int c = 1; c <= mesh_.columns; ++c)
    {
        const double* ys = columnY_.data() + static_cast<std::size_t>(c) * stride;
        double* vs = columnValues_.data() + static_cast<std::size_t>(c) * stride;
        double* y2 = columnSecond_.data() + static_cast<std::size_t>(c) * stride;
        for (int k = 1; k <= rows; ++k)
        {
            vs[k] = values[rows + 1 - k][c];
            // Reset before the fit: FitValidRuns leaves nodes outside its runs alone, and a second
            // derivative from an earlier field would pass for a valid one.
            y2[k] = kMeshNodata;
        }
        // Each run of valid values is a spline of its own: a station without a value splits it.
        FitValidRuns(ys, vs, rows, lowest, y2, u.data());
        for (int k = 1; k <= rows; ++k)
        {
            secondDerivatives[rows + 1 - k][c] = y2[k];
        }
    }
}

// secondDerivatives must come from SplineRows2D for these same values. window_ carries the node
// values from the splines to the cells.
void TSplines::SplineEvaluate2D(Matrix values, Matrix secondDerivatives, Matrix target)
{
    SplineNodes(values, secondDerivatives, window_.data());
    InterpolateToGrid(target);
}

// nodes needs room for the whole window, row by row. Unmarked nodes may keep what they held
// before, so they are not to be read; cellNode_ refers to marked ones alone.
void TSplines::SplineNodes(Matrix values, Matrix secondDerivatives, double* nodes)
{
    ColumnSplinesAtRows(values, secondDerivatives);
    RowSplinesAtNodes(nodes);
}

void TSplines::ColumnSplinesAtRows(Matrix values, Matrix secondDerivatives)
{
    const int rows = mesh_.rows;
    const int columns = mesh_.columns;
    const std::size_t columnStride = static_cast<std::size_t>(rows) + 2;
    const std::size_t rowStride = static_cast<std::size_t>(columns) + 2;
    const int windowRows = std::max(windowLastRow_ - windowFirstRow_ + 1, 0);
    const double nodata = grid_.nodata;
    // The column splines as SplineRows2D left them (values and second derivatives bottom up).
    for (int c = 1; c <= columns; ++c)
    {
        double* vs = columnValues_.data() + static_cast<std::size_t>(c) * columnStride;
        double* y2 = columnSecond_.data() + static_cast<std::size_t>(c) * columnStride;
        for (int k = 1; k <= rows; ++k)
        {
            // Copied anew from the arguments, because the column arrays may hold another field
            // fitted in the meantime.
            vs[k] = values[rows + 1 - k][c];
            y2[k] = secondDerivatives[rows + 1 - k][c];
        }
    }

#pragma omp parallel for schedule(runtime)
    for (int c = 1; c <= columns; ++c)
    {
        const double* ys = columnY_.data() + static_cast<std::size_t>(c) * columnStride;
        const double* vs = columnValues_.data() + static_cast<std::size_t>(c) * columnStride;
        const double* y2 = columnSecond_.data() + static_cast<std::size_t>(c) * columnStride;
        // The bracket is local to the column, so threads share none. As w grows y falls, and after
        // the first search the walk goes steadily downwards.
        int klo = 1;
        int khi = 2;
        for (int w = 0; w < windowRows; ++w)
        {
            const double y = minY_ + (splineRows_ - (windowFirstRow_ + w)) * cs_;
            double value = nodata;
            // A row beyond the column's stations or in a gap between them gets nodata, which then
            // splits the row spline at this column.
            if (splinekernel::Evaluate(ys, vs, y2, rows, y, kMeshNodata, klo, khi, value) !=
                splinekernel::Outcome::Value)
            {
                value = nodata;
            }
            columnSpline_[static_cast<std::size_t>(w) * rowStride + static_cast<std::size_t>(c)] =
                value;
        }
    }
}

void TSplines::RowSplinesAtNodes(double* nodes)
{
    const int columns = mesh_.columns;
    const std::size_t rowStride = static_cast<std::size_t>(columns) + 2;
    const std::size_t intervalStride = static_cast<std::size_t>(columns) + 1;
    const int windowRows = std::max(windowLastRow_ - windowFirstRow_ + 1, 0);
    const double nodata = grid_.nodata;
    const double lowest = nodata + kValidAbove;
    // The row splines through the columns' values, at the marked nodes. The nodes of every row
    // ascend (checked at construction), so that no evaluation meets two at one coordinate.
    const int threads = std::max(omp_get_max_threads(), 1);
    // Two stretches per thread, second derivatives and elimination work, so that the parallel rows
    // do not overwrite each other.
    std::vector<double> work(static_cast<std::size_t>(threads) * 2 * rowStride, 0.0);
#pragma omp parallel for schedule(runtime)
    for (int w = 0; w < windowRows; ++w)
    {
        double* y2 = work.data() + static_cast<std::size_t>(omp_get_thread_num()) * 2 * rowStride;
        double* u = y2 + rowStride;
        const double* xs = rowX_.data() + static_cast<std::size_t>(w) * rowStride;
        const double* vs = columnSpline_.data() + static_cast<std::size_t>(w) * rowStride;
        for (int c = 1; c <= columns; ++c)
        {
            // The thread's stretch still holds the previous row, so it is cleared to the nodata
            // that Evaluate is given below.
            y2[c] = nodata;
        }
        FitValidRuns(xs, vs, columns, lowest, y2, u);
        double* out = nodes + static_cast<std::size_t>(w) * windowColumns_;
        // True if every column has a value and a valid second derivative. A single column has no
        // interval and goes to the search, which returns Missing.
        bool whole = columns >= 2;
        for (int c = 1; c <= columns; ++c)
        {
            whole = whole && vs[c] >= lowest && y2[c] >= lowest;
        }
        const int used = usedFirst_[static_cast<std::size_t>(w)];
        const int usedEnd = usedEnd_[static_cast<std::size_t>(w)];
        if (whole)
        {
            // One spline over the whole row: every node's bracket is the one fixed at set-up.
            const std::int32_t* first =
                intervalFirst_.data() + static_cast<std::size_t>(w) * intervalStride;
            // Nodes from reachFirst to reachEnd - 1 lie between the outermost columns; the rest of
            // the used span gets nodata, as there is no extrapolation. With first = 1, 3, 5 and a
            // used span of 2 to 4 (end excluded), reach is 2 to 4, interval 1 fills node 2 and
            // interval 2 node 3.
            const int reachFirst = std::clamp(static_cast<int>(first[1]), used, usedEnd);
            const int reachEnd = std::clamp(static_cast<int>(first[columns]), reachFirst, usedEnd);
            std::fill(out + used, out + reachFirst, nodata);
            std::fill(out + reachEnd, out + usedEnd, nodata);
            for (int k = 1; k < columns; ++k)
            {
                const int from = std::clamp(static_cast<int>(first[k]), reachFirst, reachEnd);
                const int to = std::clamp(static_cast<int>(first[k + 1]), from, reachEnd);
                if (from < to)
                {
                    // Unmarked nodes within the used span are computed along with the others,
                    // which keeps the loop free of branches.
                    IntervalValues(minX_, windowFirstColumn_ - 1, cs_, xs[k], xs[k + 1], vs[k],
                                   vs[k + 1], y2[k], y2[k + 1], from, to, out);
                }
            }
            continue;
        }
        // Runs apart: the search of each marked node, which lets a node between two runs take
        // the bracket on its valid side.
        int klo = 1;
        int khi = 2;
        const std::uint16_t* marks = marked_.data() + static_cast<std::size_t>(w) * windowColumns_;
        for (int i = used; i < usedEnd; ++i)
        {
            if (marks[i] == 0)
            {
                continue;
            }
            // The node itself: the cells taking its value lie within half a spline cell of it.
            double value = nodata;
            if (splinekernel::Evaluate(xs, vs, y2, columns, NodeX(i), nodata, klo, khi, value) !=
                splinekernel::Outcome::Value)
            {
                value = nodata;
            }
            out[i] = value;
        }
    }
}

// Copies node values to the cells without further interpolation; SplineNodes must have filled
// window_ before. Cells without a node get nodata, and with an empty window that is all of them,
// so nodes is then not read. target is addressed by the model's own row numbers and columns from
// 1.
void TSplines::InterpolateToGrid(Matrix target)
{
    const double nodata = grid_.nodata;
    const std::size_t rowLength = static_cast<std::size_t>(grid_.ncols) + 1;
    const double* nodes = window_.data();
#pragma omp parallel for schedule(runtime)
    for (int row = grid_.firstRow; row <= grid_.lastRow; ++row)
    {
        // The node of each cell, found once at construction (MarkSplineCells).
        const std::int32_t* node =
            cellNode_.data() + static_cast<std::size_t>(row - grid_.firstRow) * rowLength;
        double* cells = target[row];
        for (int column = 1; column <= grid_.ncols; ++column)
        {
            cells[column] = node[column] >= 0 ? nodes[node[column]] : nodata;
        }
    }
}
