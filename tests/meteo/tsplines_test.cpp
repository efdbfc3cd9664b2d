#include "meteo/tsplines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::TestMatrix;

constexpr double kG = -9999.0;

TEST(SplineKernel, NaturalSplineThroughFourPointsByHand)
{
    // x = 0..3, y = 0, 1, 0, 1. With natural ends the second derivatives M solve
    // 4 M1 + M2 = 6 (y0 - 2 y1 + y2) = -12 and M1 + 4 M2 = 6 (y1 - 2 y2 + y3) = 12: M1 = -4, M2
    // = 4.
    const double x[] = {0.0, 0.0, 1.0, 2.0, 3.0};
    const double y[] = {0.0, 0.0, 1.0, 0.0, 1.0};
    double y2[5] = {};
    double u[5] = {};
    splinekernel::SecondDerivatives(x, y, 1, 4, y2, 1e30, 1e30, u);
    EXPECT_NEAR(y2[1], 0.0, 1e-14);
    EXPECT_NEAR(y2[2], -4.0, 1e-14);
    EXPECT_NEAR(y2[3], 4.0, 1e-14);
    EXPECT_NEAR(y2[4], 0.0, 1e-14);

    // S(x) = A y_lo + B y_hi + ((A^3 - A) M_lo + (B^3 - B) M_hi) / 6 on unit intervals.
    struct Case
    {
        double at;
        splinekernel::Outcome outcome;
        double expected;
    };
    const Case kCases[] = {
        {0.0, splinekernel::Outcome::Value, 0.0},    {0.5, splinekernel::Outcome::Value, 0.75},
        {1.0, splinekernel::Outcome::Value, 1.0},    {1.5, splinekernel::Outcome::Value, 0.5},
        {2.5, splinekernel::Outcome::Value, 0.25},   {3.0, splinekernel::Outcome::Value, 1.0},
        {-0.1, splinekernel::Outcome::Missing, 0.0}, {3.1, splinekernel::Outcome::Missing, 0.0},
    };
    // Forth and back: the bracket hint follows either way.
    int klo = 1;
    int khi = 2;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int k = 0; k < 8; ++k)
        {
            const Case& c = kCases[pass == 0 ? k : 7 - k];
            SCOPED_TRACE(c.at);
            double value = -1.0;
            EXPECT_EQ(splinekernel::Evaluate(x, y, y2, 4, c.at, kG, klo, khi, value), c.outcome);
            if (c.outcome == splinekernel::Outcome::Value)
            {
                EXPECT_NEAR(value, c.expected, 1e-14);
            }
        }
    }
}

TEST(SplineKernel, ValuesBelowTheInvalidMarkSplitTheSpline)
{
    // Nodes 1..5 of a straight line; node 3 has no value: two runs, each its own (linear) spline.
    const double x[] = {0.0, 0.0, 1.0, 2.0, 3.0, 4.0};
    double y[] = {0.0, 1.0, 3.0, kG, 7.0, 9.0};
    double y2[6] = {0.0, 0.0, 0.0, kG, 0.0, 0.0};
    double u[6] = {};
    splinekernel::SecondDerivatives(x, y, 1, 2, y2, 1e30, 1e30, u);
    splinekernel::SecondDerivatives(x, y, 4, 5, y2, 1e30, 1e30, u);
    struct Case
    {
        double at;
        bool value;
        double expected;
    };
    const Case kCases[] = {{0.5, true, 2.0},  {1.0, true, 3.0}, {1.5, false, 0.0},
                           {2.0, false, 0.0}, {3.0, true, 7.0}, {3.5, true, 8.0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.at);
        int klo = 1;
        int khi = 2;
        double value = 0.0;
        const splinekernel::Outcome outcome =
            splinekernel::Evaluate(x, y, y2, 5, c.at, kG, klo, khi, value);
        EXPECT_EQ(outcome == splinekernel::Outcome::Value, c.value);
        if (c.value)
        {
            EXPECT_NEAR(value, c.expected, 1e-14);
        }
    }
}

// A model grid of rows x columns cells of 100 m with coordinates from their west and south edges
// (lower-left corner 0, 0) and a station mesh, rows from the top, on cell coordinates.
class SplineGridTest : public tarnutest::TempDirTest
{
protected:
    static constexpr double kCell = 100.0;  // m

    void MakeGrid(int rows, int columns)
    {
        rows_ = rows;
        columns_ = columns;
        x_ = std::make_unique<TestMatrix>(rows, columns, 1, rows, 0.0);
        y_ = std::make_unique<TestMatrix>(rows, columns, 1, rows, 0.0);
        target_ = std::make_unique<TestMatrix>(rows, columns, 1, rows, 0.0);
        for (int r = 1; r <= rows; ++r)
        {
            for (int c = 1; c <= columns; ++c)
            {
                x_->Rows()[r][c] = (c - 1) * kCell;
                y_->Rows()[r][c] = (rows - r) * kCell;
            }
        }
    }

    // Mesh columns at xs (west to east), rows at ys (top down); values from f, kG where missing
    // says so.
    void MakeMesh(const std::vector<double>& xs, const std::vector<double>& ys,
                  const std::function<double(double, double)>& f,
                  const std::function<bool(int, int)>& missing = nullptr)
    {
        const int rows = static_cast<int>(ys.size());
        const int columns = static_cast<int>(xs.size());
        meshX_ = std::make_unique<TestMatrix>(rows, columns, 1, rows);
        meshY_ = std::make_unique<TestMatrix>(rows, columns, 1, rows);
        values_ = std::make_unique<TestMatrix>(rows, columns, 1, rows);
        second_ = std::make_unique<TestMatrix>(rows, columns, 1, rows);
        for (int r = 1; r <= rows; ++r)
        {
            for (int c = 1; c <= columns; ++c)
            {
                const double x = xs[static_cast<std::size_t>(c - 1)];
                const double y = ys[static_cast<std::size_t>(r - 1)];
                meshX_->Rows()[r][c] = x;
                meshY_->Rows()[r][c] = y;
                values_->Rows()[r][c] = missing && missing(r, c) ? kG : f(x, y);
            }
        }
        mesh_.x = meshX_->Rows();
        mesh_.y = meshY_->Rows();
        mesh_.rows = rows;
        mesh_.columns = columns;
    }

    std::unique_ptr<TSplines> Build()
    {
        TSplines::ModelGrid grid;
        grid.x = x_->Rows();
        grid.y = y_->Rows();
        grid.firstRow = 1;
        grid.lastRow = rows_;
        grid.ncols = columns_;
        grid.cellsize = kCell;
        grid.nodata = kG;
        return std::make_unique<TSplines>(&diag_, mesh_, grid);
    }

    // The cells after a whole evaluation.
    Matrix Evaluate(TSplines& splines)
    {
        splines.SplineRows2D(values_->Rows(), second_->Rows());
        splines.SplineEvaluate2D(values_->Rows(), second_->Rows(), target_->Rows());
        return target_->Rows();
    }

    double CellX(int c) const { return (c - 1) * kCell; }
    double CellY(int r) const { return (rows_ - r) * kCell; }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    int rows_ = 0;
    int columns_ = 0;
    std::unique_ptr<TestMatrix> x_, y_, target_, meshX_, meshY_, values_, second_;
    TSplines::Mesh mesh_;
};

TEST_F(SplineGridTest, StationValuesAtTheStationsAndLinearFieldsExactly)
{
    // 4 columns of 5 stations, 300 m and 250 m apart, within a grid of 12 x 12 cells.
    MakeGrid(12, 12);
    const std::vector<double> xs = {100.0, 400.0, 700.0, 1000.0};
    const std::vector<double> ys = {1100.0, 850.0, 600.0, 350.0, 100.0};
    struct Case
    {
        const char* name;
        std::function<double(double, double)> f;
        bool everyCell;  // the field is met at every cell the mesh spans, not only at stations
    };
    const Case kCases[] = {
        {"uneven values", [](double x, double y) { return std::fmod(x * 7.0 + y * 3.0, 11.0); },
         false},
        {"a plane", [](double x, double y) { return 3.0 + 0.002 * x - 0.004 * y; }, true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        MakeMesh(xs, ys, c.f);
        const std::unique_ptr<TSplines> splines = Build();
        EXPECT_EQ(splines->SplineRows(), 11);
        EXPECT_EQ(splines->SplineColumns(), 10);
        const Matrix cells = Evaluate(*splines);
        for (int r = 1; r <= rows_; ++r)
        {
            for (int col = 1; col <= columns_; ++col)
            {
                const double x = CellX(col);
                const double y = CellY(r);
                const bool spanned = x >= 100.0 && x <= 1000.0 && y >= 100.0 && y <= 1100.0;
                if (!spanned)
                {
                    // West, east or south of the mesh: the splines do not reach.
                    EXPECT_EQ(cells[r][col], kG) << r << "," << col;
                    continue;
                }
                const bool station =
                    std::fmod(x - 100.0, 300.0) == 0.0 &&
                    (y == 100.0 || y == 350.0 || y == 600.0 || y == 850.0 || y == 1100.0);
                if (station || c.everyCell)
                {
                    EXPECT_NEAR(cells[r][col], c.f(x, y), 1e-10) << r << "," << col;
                }
            }
        }
    }
}

TEST_F(SplineGridTest, StationWithoutValueSplitsItsColumn)
{
    // The plane again; the third station of the second column (x 400 m, y 600 m) has no value.
    // Between the stations above and below it the second column has no spline value: the rows
    // there keep their spline only over the third and fourth columns.
    MakeGrid(12, 12);
    const auto plane = [](double x, double y) { return 3.0 + 0.002 * x - 0.004 * y; };
    MakeMesh({100.0, 400.0, 700.0, 1000.0}, {1100.0, 850.0, 600.0, 350.0, 100.0}, plane,
             [](int r, int c) { return r == 3 && c == 2; });
    const std::unique_ptr<TSplines> splines = Build();
    const Matrix cells = Evaluate(*splines);
    int split = 0;
    for (int r = 1; r <= rows_; ++r)
    {
        for (int col = 1; col <= columns_; ++col)
        {
            const double x = CellX(col);
            const double y = CellY(r);
            if (!(x >= 100.0 && x <= 1000.0 && y >= 100.0 && y <= 1100.0))
            {
                continue;
            }
            const bool betweenRuns = y > 350.0 && y < 850.0;
            if (betweenRuns && x < 700.0)
            {
                EXPECT_EQ(cells[r][col], kG) << r << "," << col;
                ++split;
            }
            else
            {
                EXPECT_NEAR(cells[r][col], plane(x, y), 1e-10) << r << "," << col;
            }
        }
    }
    EXPECT_EQ(split, 5 * 6);  // rows at 400 .. 800 m, columns at 100 .. 600 m
}

TEST_F(SplineGridTest, RowSplineBetweenUnevenColumnsByHand)
{
    // Values constant along the columns at x = 100, 400 and 1000 m: every row of the spline grid
    // is the natural spline through (100, 1), (400, 4), (1000, -2), whose second derivative at
    // 400 m solves 300 M = (-2 - 4)/600 - (4 - 1)/300 (M = -0.02/300), e.g. S(200) = 2 + 8/27.
    // The values at x = 100, 200, ..., 1000 m (scipy's natural CubicSpline) hold in every row
    // from 100 to 600 m, on the middle column too, both where the splines fill a grid and where
    // the cells take their nodes' values.
    MakeGrid(8, 12);
    const double kExpected[] = {
        1.0, 2.2962962962963,  3.37037037037037,   4.0, 4.01851851851852, 3.48148148148148,
        2.5, 1.18518518518519, -0.351851851851852, -2.0};
    MakeMesh({100.0, 400.0, 1000.0}, {600.0, 350.0, 100.0},
             [](double x, double) { return x == 100.0   ? 1.0
                                           : x == 400.0 ? 4.0
                                                        : -2.0; });
    const std::unique_ptr<TSplines> splines = Build();
    const Matrix cells = Evaluate(*splines);
    std::vector<double> nodes(splines->NodeCount(), 0.0);
    splines->SplineNodes(values_->Rows(), second_->Rows(), nodes.data());
    int checked = 0;
    for (int r = 1; r <= rows_; ++r)
    {
        const std::int32_t* node = splines->CellNodes(r);
        for (int col = 1; col <= columns_; ++col)
        {
            const double x = CellX(col);
            const double y = CellY(r);
            if (!(x >= 100.0 && x <= 1000.0 && y >= 100.0 && y <= 600.0))
            {
                EXPECT_EQ(cells[r][col], kG) << r << "," << col;
                continue;
            }
            const double expected = kExpected[col - 2];
            EXPECT_NEAR(cells[r][col], expected, 1e-12) << r << "," << col;
            ASSERT_GE(node[col], 0) << r << "," << col;
            EXPECT_EQ(nodes[static_cast<std::size_t>(node[col])], cells[r][col]) << r << "," << col;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6 * 10);
}

TEST_F(SplineGridTest, SmoothFieldErrorFallsAtLeastWithTheSquareOfTheSpacing)
{
    // 33 x 33 cells (0 .. 3200 m); meshes of 800, 400 and 200 m over the whole grid. The field's
    // second derivatives vanish at the edges, where the natural splines take them as 0.
    MakeGrid(33, 33);
    const double k = 3.14159265358979323846 / 3200.0;  // 1/m
    const auto f = [k](double x, double y)
    { return 1.0 + 2e-4 * x + std::sin(k * x) * std::sin(k * y); };
    double previous = 0.0;
    for (double h : {800.0, 400.0, 200.0})
    {
        SCOPED_TRACE(h);
        std::vector<double> xs;
        std::vector<double> ys;
        for (double p = 0.0; p <= 3200.0; p += h)
        {
            xs.push_back(p);
            ys.insert(ys.begin(), p);
        }
        MakeMesh(xs, ys, f);
        const std::unique_ptr<TSplines> splines = Build();
        const Matrix cells = Evaluate(*splines);
        double error = 0.0;
        for (int r = 1; r <= rows_; ++r)
        {
            for (int c = 1; c <= columns_; ++c)
            {
                ASSERT_NE(cells[r][c], kG);
                error = std::max(error, std::fabs(cells[r][c] - f(CellX(c), CellY(r))));
            }
        }
        if (previous > 0.0)
        {
            EXPECT_LE(error, previous / 4.0);
        }
        previous = error;
    }
    EXPECT_LT(previous, 1e-3);
}

TEST_F(SplineGridTest, NodesAtOneCoordinateStopWithCode82)
{
    struct Case
    {
        const char* name;
        std::vector<double> xs;
        std::vector<double> ys;
        const char* message;
    };
    const Case kCases[] = {
        {"two stations of a column at one y",
         {100.0, 400.0},
         {600.0, 350.0, 350.0, 100.0},
         "The two input coordinates 350 (index 2) \nand 350 (index 3) for the "
         "1-D-Splineevaluation are the same!\n(along mesh column 1 of the station mesh)"},
    };
    MakeGrid(8, 8);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        MakeMesh(c.xs, c.ys, [](double, double) { return 1.0; });
        int code = 0;
        try
        {
            Build();
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, 82);
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
    }

    // Two columns that cross: the west one leans east beyond the east one at its top.
    MakeMesh({100.0, 400.0}, {600.0, 350.0, 100.0}, [](double, double) { return 1.0; });
    meshX_->Rows()[1][1] = 450.0;
    meshX_->Rows()[2][1] = 275.0;
    console_.str("");
    int code = 0;
    try
    {
        Build();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 82);
    EXPECT_NE(console_.str().find("for the 1-D-Splineevaluation do not ascend!\n(of mesh columns "
                                  "at y = 600 m of the station mesh)"),
              std::string::npos)
        << console_.str();

    // The evaluation alone over two nodes at one coordinate.
    MakeMesh({100.0, 400.0}, {600.0, 100.0}, [](double, double) { return 1.0; });
    const std::unique_ptr<TSplines> splines = Build();
    const double xa[] = {0.0, 5.0, 5.0};
    const double ya[] = {0.0, 1.0, 2.0};
    const double y2a[] = {0.0, 0.0, 0.0};
    int klo = 1;
    int khi = 2;
    code = 0;
    try
    {
        splines->SplineEvaluate1D(xa, ya, klo, khi, y2a, 5.0, kG, kG, 2);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 82);
}

}  // namespace
