#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/derivedkernels.h"
#include "framework/errorcodes.h"
#include "tests/app/derivedfixture.h"

namespace
{

using derivedtest::kNoFailure;
using derivedtest::ThrownCode;
using derivedtest::World;
using tarnutest::kNodata;

// Exact degrees per radian; the code's constant agrees to 13 digits.
const double kDeg = 180.0 / std::acos(-1.0);
constexpr double kCellsize = 25.0;  // m, as GridGeometryText

// clang-format off
const tarnutest::Basin kBasin = {
    "..........",
    ".11111111.",
    ".11111111.",
    ".11122221.",
    ".1122222..",
    "..22222...",
    "..........",
};
// clang-format on

class DerivedGridsTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

// Expected aspect of a surface falling along (-a, -b) (east, north): clockwise from north.
double AspectOf(double a, double b)
{
    if (a == 0.0 && b == 0.0)
    {
        return 0.0;
    }
    return std::fmod(std::atan2(-a, -b) * kDeg + 360.0, 360.0);
}

TEST_F(DerivedGridsTest, SlopeAndAspectOfPlanesInEveryDirection)
{
    // z = 1000 + a x + b y with x east and y north (m): the slope is atan(|(a, b)|) everywhere and
    // the surface falls along -(a, b). Every value is exact in binary, so are the differences.
    struct Case
    {
        const char* name;
        double a;
        double b;
        double aspect;
    };
    const Case kCases[] = {
        {"flat", 0.0, 0.0, 0.0},
        {"falls to the north", 0.0, -0.5, 0.0},
        {"falls to the east", -0.5, 0.0, 90.0},
        {"falls to the south", 0.0, 0.25, 180.0},
        {"falls to the west", 0.75, 0.0, 270.0},
        {"falls to the north-east", -0.5, -0.5, 45.0},
        {"falls to the south-east", -0.5, 0.5, 135.0},
        {"falls to the south-west", 0.5, 0.5, 225.0},
        {"falls to the north-west", 0.5, -0.5, 315.0},
        {"steep and skew", -2.0, 0.25, -1.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        World world(kBasin, diag_, false);
        const int rows = world.Rows();
        world.AddElevation(
            [&](int r, int col)
            { return 1000.0 + c.a * (col - 1) * kCellsize + c.b * (rows - r) * kCellsize; });
        world.Settings().make_Slope_and_Aspect();
        const Matrix slope = world.Data("slope_angle");
        const Matrix aspect = world.Data("slope_aspect");
        ASSERT_NE(slope, nullptr);
        ASSERT_NE(aspect, nullptr);
        const double expectedSlope = std::atan(std::hypot(c.a, c.b)) * kDeg;
        const double expectedAspect = c.aspect >= 0.0 ? c.aspect : AspectOf(c.a, c.b);
        EXPECT_NEAR(expectedAspect, AspectOf(c.a, c.b), 1e-9);
        for (int r = 1; r <= rows; ++r)
        {
            for (int col = 1; col <= world.Columns(); ++col)
            {
                // The outer rows and columns are filled from their neighbours: the same values.
                SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(col));
                EXPECT_NEAR(slope[r][col], expectedSlope, 1e-9);
                EXPECT_NEAR(aspect[r][col], expectedAspect, 1e-9);
            }
        }
    }
}

TEST_F(DerivedGridsTest, SlopeAndAspectOfAConeFollowItsRays)
{
    // z = 2000 - s d with d the distance from the apex (m). On the four axes through the apex
    // the central differences are exact (slope atan(s), aspect the ray's direction); on the
    // diagonals both differences are equal, so the aspect is the diagonal's direction.
    constexpr int kSize = 21;
    constexpr int kApex = 11;
    constexpr double kS = 0.5;
    tarnutest::Basin basin(kSize, std::string(kSize, '1'));
    World world(basin, diag_, false);
    world.AddElevation(
        [&](int r, int c)
        {
            const double dx = (c - kApex) * kCellsize;
            const double dy = (kApex - r) * kCellsize;
            return 2000.0 - kS * std::sqrt(dx * dx + dy * dy);
        });
    world.Settings().make_Slope_and_Aspect();
    const Matrix slope = world.Data("slope_angle");
    const Matrix aspect = world.Data("slope_aspect");
    EXPECT_EQ(slope[kApex][kApex], 0.0);
    EXPECT_EQ(aspect[kApex][kApex], 0.0);
    struct Ray
    {
        const char* name;
        int rowStep;
        int columnStep;
        double aspect;
    };
    const Ray kRays[] = {{"north", -1, 0, 0.0},  {"north-east", -1, 1, 45.0},
                         {"east", 0, 1, 90.0},   {"south-east", 1, 1, 135.0},
                         {"south", 1, 0, 180.0}, {"south-west", 1, -1, 225.0},
                         {"west", 0, -1, 270.0}, {"north-west", -1, -1, 315.0}};
    for (const Ray& ray : kRays)
    {
        SCOPED_TRACE(ray.name);
        for (int d = 1; d <= 9; ++d)
        {
            const int r = kApex + ray.rowStep * d;
            const int c = kApex + ray.columnStep * d;
            EXPECT_NEAR(aspect[r][c], ray.aspect, 1e-9) << "distance " << d;
            if (ray.rowStep == 0 || ray.columnStep == 0)
            {
                EXPECT_NEAR(slope[r][c], std::atan(kS) * kDeg, 1e-9) << "distance " << d;
            }
        }
    }
    // Off the rays the central differences only approximate the gradient: from three cells out
    // the aspect stays within 1 degree of the direction away from the apex.
    for (int r = 2; r < kSize; ++r)
    {
        for (int c = 2; c < kSize; ++c)
        {
            const double dx = c - kApex;
            const double dy = kApex - r;
            if (std::hypot(dx, dy) < 3.0)
            {
                continue;
            }
            const double radial = std::fmod(std::atan2(dx, dy) * kDeg + 360.0, 360.0);
            double difference = std::fabs(aspect[r][c] - radial);
            difference = std::min(difference, 360.0 - difference);
            EXPECT_LT(difference, 1.0) << "row " << r << ", column " << c;
        }
    }
}

TEST_F(DerivedGridsTest, CellsBesideElevationHolesAreFilledFromTheirNeighbours)
{
    // A plane with two holes: the cells beside the inner hole lack a direct neighbour and are
    // filled with the mean of the cells around, which on a plane is the plane's value. The hole
    // itself has its four neighbours and is computed; the corner hole stays nodata.
    World world(kBasin, diag_, false);
    const int rows = world.Rows();
    auto hole = [](int r, int c) { return (r == 4 && c == 5) || (r == 1 && c == 1); };
    world.AddElevation(
        [&](int r, int c)
        {
            return hole(r, c) ? kNodata
                              : 1000.0 - 0.5 * (c - 1) * kCellsize + 0.25 * (rows - r) * kCellsize;
        });
    world.Settings().make_Slope_and_Aspect();
    const Matrix slope = world.Data("slope_angle");
    const Matrix aspect = world.Data("slope_aspect");
    const double expectedSlope = std::atan(std::hypot(0.5, 0.25)) * kDeg;
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c));
            if (r == 1 && c == 1)
            {
                EXPECT_EQ(slope[r][c], kNodata);
                EXPECT_EQ(aspect[r][c], kNodata);
                continue;
            }
            EXPECT_NEAR(slope[r][c], expectedSlope, 1e-9);
            EXPECT_NEAR(aspect[r][c], AspectOf(-0.5, 0.25), 1e-9);
        }
    }
    // Filling runs in row order, twice: a strip of valid elevations above a computed block
    // (column 5, rows 1 to 4) is filled upwards by one cell per pass beyond the first.
    World strip(kBasin, diag_, false);
    strip.AddElevation([&](int r, int c) { return r >= 5 || c == 5 ? 10.0 * c : kNodata; });
    strip.Settings().make_Slope_and_Aspect();
    const Matrix stripSlope = strip.Data("slope_angle");
    const double computed = std::atan(0.4) * kDeg;
    EXPECT_NEAR(stripSlope[5][5], computed, 1e-9);
    EXPECT_EQ(stripSlope[4][5], stripSlope[5][5]);  // first pass, from row 5
    EXPECT_EQ(stripSlope[3][5], stripSlope[5][5]);  // second pass, from row 4
    EXPECT_EQ(stripSlope[2][5], kNodata);
    EXPECT_EQ(stripSlope[1][5], kNodata);
}

TEST_F(DerivedGridsTest, FillFromNeighboursTakesTheMeanOfTheValidNeighbours)
{
    World world(kBasin, diag_, false);
    tarnutest::TestMatrix grid(world.Rows(), world.Columns(), 1, world.Rows(), kNodata);
    double** g = grid.Rows();
    g[2][3] = 1.0;  // north-east of (3, 2)
    g[3][3] = 2.0;  // east
    g[4][1] = 6.0;  // south-west
    world.Settings().FillFromNeighbours(3, 2, g);
    EXPECT_EQ(g[3][2], 3.0);
    // A corner cell sees only the neighbours inside the grid.
    g[1][2] = 4.0;
    g[2][1] = 8.0;
    world.Settings().FillFromNeighbours(1, 1, g);
    EXPECT_EQ(g[1][1], 6.0);
    // Without a valid neighbour the cell stays as it is.
    world.Settings().FillFromNeighbours(6, 9, g);
    EXPECT_EQ(g[6][9], kNodata);
}

TEST_F(DerivedGridsTest, GivenSlopeIsKeptAndOnlyTheAspectIsDerived)
{
    World world(kBasin, diag_, false);
    world.AddElevation([](int, int c) { return 100.0 * c; });
    world.AddGrid("slope_angle", "slope.asc", [](int, int) { return 7.0; });
    const int before = world.Settings().standardGridCount;
    world.Settings().make_Slope_and_Aspect();
    EXPECT_EQ(world.Data("slope_angle")[3][4], 7.0);
    ASSERT_NE(world.Entry("slope_aspect"), nullptr);
    EXPECT_STREQ(world.Entry("slope_aspect")->fileName, "dem.$ex");
    EXPECT_EQ(world.Settings().standardGridCount, before + 1);
    EXPECT_EQ(world.Data("slope_aspect")[3][4], 270.0);
    EXPECT_TRUE(Logged("calculating the lokal topography (aspect, slope ...).. "));
}

TEST_F(DerivedGridsTest, NothingIsDerivedWithoutElevationModelOrWithBothGridsGiven)
{
    {
        World world(kBasin, diag_, false);
        world.Settings().make_Slope_and_Aspect();
        EXPECT_EQ(world.Entry("slope_angle"), nullptr);
        EXPECT_EQ(world.Entry("slope_aspect"), nullptr);
    }
    World world(kBasin, diag_, false);
    world.AddElevation([](int, int c) { return 100.0 * c; });
    world.AddGrid("slope_aspect", "aspect.asc", [](int, int) { return 3.0; });
    world.AddGrid("slope_angle", "slope.asc", [](int, int) { return 7.0; });
    world.Settings().make_Slope_and_Aspect();
    EXPECT_EQ(world.Data("slope_aspect")[3][4], 3.0);
    EXPECT_FALSE(Logged("calculating the lokal topography"));
}

TEST_F(DerivedGridsTest, DerivedFileNamesReplaceTheExtension)
{
    struct Case
    {
        const char* source;
        const char* expected;
    };
    const Case kCases[] = {
        {"zones.asc", "zones.$csx"},
        {"input/zones.v2.asc", "input/zones.v2.$csx"},
        {"zones", "zones.$csx"},
        // A dot in a directory is no extension.
        {"../grids/zones", "../grids/zones.$csx"},
        {"./zones", "./zones.$csx"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(derivedkernel::DerivedFileName(c.source, ".$csx"), c.expected);
    }
    EXPECT_EQ(derivedkernel::DerivedFileName("regions", ".$w1", ".$rw1"), "regions.$rw1");
    EXPECT_EQ(derivedkernel::DerivedFileName("regions.asc", ".$w1", ".$rw1"), "regions.$w1");
}

// ---------------------------------------------------------------------------------------------
// Cell sizes

struct SizeCase
{
    const char* name;
    double width;   // m; 0: not given
    double height;  // m; 0: not given
    double area;    // 0: not given
    int code;
    double expectedWidth;
    double expectedHeight;
    double expectedArea;
    const char* message;
};

TEST_F(DerivedGridsTest, CellSizesAndAreasFollowFromWhatIsGiven)
{
    const SizeCase kCases[] = {
        {"nothing given", 0, 0, 0, kNoFailure, 25, 25, 1, nullptr},
        {"area a quarter", 0, 0, 0.25, kNoFailure, 12.5, 12.5, 0.25, nullptr},
        {"width and height", 20, 50, 0, kNoFailure, 20, 50, 1.6, nullptr},
        {"width, height and a matching area", 20, 50, 1.6, kNoFailure, 20, 50, 1.6, nullptr},
        {"width and area", 20, 0, 1.6, kNoFailure, 20, 50, 1.6, nullptr},
        {"height and area", 0, 50, 1.6, kNoFailure, 20, 50, 1.6, nullptr},
        // Without an area the missing side is the regular cell size.
        {"width alone", 20, 0, 0, kNoFailure, 20, 25, 0.8, nullptr},
        {"height alone", 0, 50, 0, kNoFailure, 25, 50, 2.0, nullptr},
        {"area off by more than 1e-5", 20, 50, 1.7, kCellSizeError, 0, 0, 0,
         "Cell size Y (50, from csy.asc) times\ncell size X (20, from csx.asc) \ndivided by the "
         "mean cell area is 1.6 and differs from \nthe relative grid cell size 1.7 (from "
         "rca.asc) by more than 0.001%%\n"},
        {"width zero", -0.0, 50, 0, kCellSizeError, 0, 0, 0,
         "cell size in x direction is zero at row 2, column 2,\nread from file csx.asc\n"},
        {"height zero without width", 0, -0.0, 1, kCellSizeError, 0, 0, 0,
         "cell size in y direction is zero at row 2, column 2,\nread from file csy.asc"},
        {"negative width", -9999, 0, 0, kCellSizeError, 0, 0, 0,
         "cell size in x direction is negative (-9999) at row 2, column 2,\nread from file "
         "csx.asc\n"},
        {"negative area", 0, 0, -1, kCellSizeError, 0, 0, 0,
         "relative cell area is negative (-1) at row 2, column 2,\nread from file rca.asc\n"},
    };
    for (const SizeCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        World world(kBasin, diag_, false);
        // -0.0 marks a given zero.
        auto given = [](double v) { return v != 0.0 || std::signbit(v); };
        if (given(c.width))
        {
            world.AddGrid("CellSizeX", "csx.asc", [&](int, int) { return c.width; });
        }
        if (given(c.height))
        {
            world.AddGrid("CellSizeY", "csy.asc", [&](int, int) { return c.height; });
        }
        if (given(c.area))
        {
            world.AddGrid("RelCellArea", "rca.asc", [&](int, int) { return c.area; });
        }
        const int code = ThrownCode([&] { world.Settings().MakeCellSizeGrids(); });
        ASSERT_EQ(code, c.code);
        if (c.message != nullptr)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
            continue;
        }
        EXPECT_TRUE(Logged("Checking cell sizes for variable Cells..."));
        const Matrix x = world.Data("CellSizeX");
        const Matrix y = world.Data("CellSizeY");
        const Matrix area = world.Data("RelCellArea");
        EXPECT_EQ(world.Settings().relativeCellArea, area);
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int col = 1; col <= world.Columns(); ++col)
            {
                const bool inside = world.IsBasin(r, col);
                EXPECT_NEAR(x[r][col], inside ? c.expectedWidth : kNodata, 1e-12);
                EXPECT_NEAR(y[r][col], inside ? c.expectedHeight : kNodata, 1e-12);
                EXPECT_NEAR(area[r][col], inside ? c.expectedArea : kNodata, 1e-12);
            }
        }
    }
}

TEST_F(DerivedGridsTest, CreatedCellSizeGridsTakeTheFreeEntriesAndNames)
{
    World world(kBasin, diag_, false);
    world.AddGrid("CellSizeX", "csx.asc", [](int, int) { return 20.0; });
    const int before = world.Settings().standardGridCount;
    world.Settings().MakeCellSizeGrids();
    EXPECT_TRUE(world.Settings().cellSizeXGiven);
    EXPECT_FALSE(world.Settings().cellSizeYGiven);
    EXPECT_FALSE(world.Settings().relativeCellAreaGiven);
    EXPECT_EQ(world.Settings().standardGridCount, before + 2);
    const GridPoolEntry* pool = world.Pool();
    EXPECT_STREQ(pool[3].internalName, "CellSizeY");
    EXPECT_STREQ(pool[3].fileName, "zones.$csy");
    EXPECT_STREQ(pool[4].internalName, "RelCellArea");
    EXPECT_STREQ(pool[4].fileName, "zones.$rca");
    for (int i : {3, 4})
    {
        // Written once at the set-up and never during the run.
        EXPECT_EQ(pool[i].onesDigit, 0);
        EXPECT_EQ(pool[i].tensDigit, 0);
    }
    EXPECT_TRUE(std::filesystem::exists("zones.$csy"));
    EXPECT_TRUE(std::filesystem::exists("zones.$rca"));
    EXPECT_FALSE(std::filesystem::exists("zones.$csx"));
    EXPECT_FALSE(std::filesystem::exists("csx.asc"));
}

TEST_F(DerivedGridsTest, CoordinatesOfARegularGrid)
{
    World world(kBasin, diag_, false);
    world.Settings().MakeCellSizeGrids();
    world.Settings().MakeCoordinateGrids();
    const Matrix x = world.Data("CoordX");
    const Matrix y = world.Data("CoordY");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_STREQ(world.Entry("CoordX")->fileName, "zones.$cx");
    EXPECT_STREQ(world.Entry("CoordY")->fileName, "zones.$cy");
    const int rows = world.Rows();
    for (int r = 2; r <= 6; ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            const bool inside = world.IsBasin(r, c);
            EXPECT_EQ(x[r][c], inside ? 1000.0 + (c - 1) * kCellsize : kNodata);
            EXPECT_EQ(y[r][c], inside ? 5000.0 + (rows - r) * kCellsize : kNodata);
        }
    }
}

TEST_F(DerivedGridsTest, CoordinatesSumTheCellSizes)
{
    // Varying widths and heights inside the basin, the regular size outside: x is the west edge
    // (the widths to the left summed from the grid's west edge), y the south edge (the heights
    // below summed from the basin's last row, whose south edge is regular), column 1 included.
    // clang-format off
    const tarnutest::Basin basin = {
        "......",
        "111...",
        "1111..",
        ".1111.",
        "..111.",
        "......",
    };
    // clang-format on
    World world(basin, diag_, false);
    auto width = [](int r, int c) { return 20.0 + 5.0 * ((r + c) % 3); };
    auto height = [](int r, int c) { return 30.0 - 5.0 * ((r * c) % 4); };
    world.AddGrid("CellSizeX", "csx.asc", width);
    world.AddGrid("CellSizeY", "csy.asc", height);
    world.Settings().MakeCellSizeGrids();
    world.Settings().MakeCoordinateGrids();
    const Matrix x = world.Data("CoordX");
    const Matrix y = world.Data("CoordY");
    constexpr int kLastBasinRow = 5;
    for (int r = 2; r <= kLastBasinRow; ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            if (!world.IsBasin(r, c))
            {
                EXPECT_EQ(x[r][c], kNodata);
                EXPECT_EQ(y[r][c], kNodata);
                continue;
            }
            double west = 1000.0;
            for (int k = 1; k < c; ++k)
            {
                west += world.IsBasin(r, k) ? width(r, k) : kCellsize;
            }
            double south = 5000.0 + (world.Rows() - kLastBasinRow) * kCellsize;
            for (int k = r + 1; k <= kLastBasinRow; ++k)
            {
                south += world.IsBasin(k, c) ? height(k, c) : kCellsize;
            }
            EXPECT_EQ(x[r][c], west) << "row " << r << ", column " << c;
            EXPECT_EQ(y[r][c], south) << "row " << r << ", column " << c;
        }
    }
}

TEST_F(DerivedGridsTest, GridMaximumOverTheBasin)
{
    World world(kBasin, diag_, false);
    world.AddElevation([](int r, int c) { return r == 5 && c == 4 ? 812.5 : 10.0 * r + c; });
    EXPECT_EQ(world.Settings().GridMaximum(2), 812.5);
    World empty(kBasin, diag_, false);
    empty.AddElevation([](int, int) { return kNodata; });
    EXPECT_EQ(empty.Settings().GridMaximum(2), kNodata);
}

}  // namespace
