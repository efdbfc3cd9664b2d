#include "meteo/stationmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using stationmesh::Corners;
using stationmesh::MeshFrame;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Stations 1..columns x rows of a mesh with spacing h along the direction `degrees` and v across
// it, column by column from (x0, y0).
struct Mesh
{
    std::vector<double> x{0.0};
    std::vector<double> y{0.0};
    int Count() const { return static_cast<int>(x.size()) - 1; }
};
Mesh TurnedMesh(int columns, int rows, double h, double v, double degrees, double x0 = 1000.0,
                double y0 = 2000.0)
{
    Mesh mesh;
    const double c = std::cos(degrees * kDegree);
    const double s = std::sin(degrees * kDegree);
    for (int i = 0; i < columns; ++i)
    {
        for (int j = 0; j < rows; ++j)
        {
            mesh.x.push_back(x0 + i * h * c - j * v * s);
            mesh.y.push_back(y0 + i * h * s + j * v * c);
        }
    }
    return mesh;
}

TEST(StationMesh, DirectionOfTheMeshFromTheNearestNeighbours)
{
    struct Case
    {
        const char* name;
        double degrees;  // of the mesh's closer axis
        double h, v;     // m
        double slope;    // degrees
        double ratio;
    };
    const Case kCases[] = {
        {"turned by 30 degrees", 30.0, 250.0, 400.0, 30.0, 0.995},
        // The neighbours lie across, at 120 degrees: the axis nearer the x axis counts.
        {"turned by 30 degrees, closer across", 30.0, 400.0, 250.0, 30.0, 0.995},
        {"north-south", 0.0, 250.0, 400.0, 0.0, 1.0},
        {"north-south, closer across", 0.0, 400.0, 250.0, 0.0, 1.0},
        // Above 45 degrees the mean is taken to the other axis.
        {"turned by 60 degrees", 60.0, 250.0, 400.0, -30.0, 0.995},
        // Directions are taken from 0 to 180 degrees: -20 counts as 160, less 90 gives the mesh's
        // other axis, which turns it onto the axes as well.
        {"turned by -20 degrees", -20.0, 250.0, 400.0, 70.0, 0.995},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const Mesh mesh = TurnedMesh(5, 4, c.h, c.v, c.degrees);
        const stationmesh::MeshDirection d =
            stationmesh::EstimateMeshDirection(mesh.Count(), mesh.x.data(), mesh.y.data());
        EXPECT_NEAR(d.slope, c.slope, 1e-9);
        EXPECT_EQ(d.ratio, c.ratio);
    }
}

TEST(StationMesh, StationWithoutNeighbourTakesNoPartInTheDirection)
{
    // Two stations: the second finds only the first, which already chose it, and stays without a
    // neighbour; the first alone gives the direction.
    const Mesh two = TurnedMesh(2, 1, 300.0, 300.0, 25.0);
    const std::vector<int> neighbour =
        stationmesh::NearestNeighbours(two.Count(), two.x.data(), two.y.data());
    EXPECT_EQ(neighbour, (std::vector<int>{0, 2, 0}));
    const stationmesh::MeshDirection d =
        stationmesh::EstimateMeshDirection(two.Count(), two.x.data(), two.y.data());
    EXPECT_NEAR(d.slope, 25.0, 1e-9);
    EXPECT_EQ(d.ratio, 0.995);

    // A single station has no direction at all.
    const Mesh one = TurnedMesh(1, 1, 300.0, 300.0, 25.0);
    EXPECT_EQ(stationmesh::EstimateMeshDirection(1, one.x.data(), one.y.data()).ratio, 1.0);
}

TEST(StationMesh, NeighbourThatChoseTheStationWinsWhenTheOthersAreFarther)
{
    // Stations on a line at 0, 100 and 250 m. 1 takes 2; 2 would pass 1, which chose it, over
    // for 3, but 3 lies more than 1 % farther in squared distance: 2 takes 1; 3 takes 2.
    const std::vector<double> x = {0.0, 0.0, 100.0, 250.0};
    const std::vector<double> y = {0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(stationmesh::NearestNeighbours(3, x.data(), y.data()),
              (std::vector<int>{0, 2, 1, 2}));
    // Within 1 %: the station that has not chosen it.
    const std::vector<double> even = {0.0, 0.0, 100.0, 200.4};
    EXPECT_EQ(stationmesh::NearestNeighbours(3, even.data(), y.data()),
              (std::vector<int>{0, 2, 3, 2}));
}

TEST(StationMesh, BoxesAndCornersAroundAPoint)
{
    // A 3 x 3 mesh, 100 m apart, in the turned frame; station k = 3 i + j + 1 at column i, row j.
    MeshFrame mesh;
    std::vector<double> x = {0.0};
    std::vector<double> y = {0.0};
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            x.push_back(100.0 * i + (j == 1 ? 10.0 : 0.0));  // the middle row leans east
            y.push_back(100.0 * j);
        }
    }
    mesh.n = 9;
    mesh.x = x.data();
    mesh.y = y.data();
    mesh.horizontal = 100.0;
    mesh.vertical = 100.0;
    mesh.tolerance = 0.25;

    // Strict bounds, the first station in file order.
    EXPECT_EQ(stationmesh::FindStationInBox(mesh, 0.0, 0.0, -1.0, 1.0, -1.0, 1.0), 1);
    EXPECT_EQ(stationmesh::FindStationInBox(mesh, 0.0, 0.0, 0.0, 1.0, -1.0, 1.0), 0);
    EXPECT_EQ(stationmesh::FindStationInBox(mesh, 0.0, 0.0, -1.0, 500.0, 50.0, 150.0), 2);
    struct Box
    {
        const char* name;
        int (*find)(const MeshFrame&, int);
        int from, expected;
    };
    const Box kBoxes[] = {
        {"above", stationmesh::Above, 5, 6},         {"below", stationmesh::Below, 5, 4},
        {"right", stationmesh::Right, 5, 8},         {"left", stationmesh::Left, 5, 2},
        {"above the top", stationmesh::Above, 3, 0}, {"left of the west", stationmesh::Left, 2, 0},
        {"from none", stationmesh::Right, 0, 0},
    };
    for (const Box& b : kBoxes)
    {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.find(mesh, b.from), b.expected);
    }

    struct Case
    {
        const char* name;
        double x, y;  // m
        Corners expected;
    };
    // {upper right, upper left, lower left, lower right}
    const Case kCases[] = {
        {"nearest lies lower left", 30.0, 20.0, {5, 2, 1, 4}},
        {"nearest lies upper left", 30.0, 80.0, {5, 2, 1, 4}},
        {"nearest lies lower right", 80.0, 20.0, {5, 2, 1, 4}},
        {"nearest lies upper right", 180.0, 170.0, {9, 6, 5, 8}},
        {"on the mesh's edge", 250.0, 50.0, {0, 8, 7, 0}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const Corners got = stationmesh::ChooseCorners(mesh, c.x, c.y);
        EXPECT_EQ(got.upperRight, c.expected.upperRight);
        EXPECT_EQ(got.upperLeft, c.expected.upperLeft);
        EXPECT_EQ(got.lowerLeft, c.expected.lowerLeft);
        EXPECT_EQ(got.lowerRight, c.expected.lowerRight);
    }
}

TEST(StationMesh, BilinearFormOverTheCorners)
{
    // Corners of a box 200 m wide, 100 m high: upper left 1 at (0, 100), upper right 2 at
    // (200, 100), lower left 3 at (0, 0), lower right 4 at (200, 0); station 5 on the upper left.
    const std::vector<double> x = {0.0, 0.0, 200.0, 0.0, 200.0, 0.0};
    const std::vector<double> y = {0.0, 100.0, 100.0, 0.0, 0.0, 100.0};
    // f = 2 + 0.01 x - 0.03 y + 0.0004 x y at the corners.
    const auto f = [](double px, double py)
    { return 2.0 + 0.01 * px - 0.03 * py + 4e-4 * px * py; };
    std::vector<double> v = {0.0, f(0, 100), f(200, 100), f(0, 0), f(200, 0), 0.0};
    const Corners box{2, 1, 3, 4};
    const double lowest = -9999.0;
    struct Case
    {
        const char* name;
        Corners corners;
        double valueOfFour;  // value of station 4
        double px, py;       // m
        bool has;
        double expected;
    };
    const Case kCases[] = {
        {"inside", box, f(200, 0), 50.0, 30.0, true, f(50, 30)},
        {"on a corner", box, f(200, 0), 200.0, 100.0, true, f(200, 100)},
        {"east of the box: extrapolated, not clamped", box, f(200, 0), 300.0, 30.0, true,
         f(300, 30)},
        {"below the box", box, f(200, 0), 50.0, -50.0, true, f(50, -50)},
        {"a corner missing", {0, 1, 3, 4}, f(200, 0), 50.0, 30.0, false, 0.0},
        {"a corner's value below -N", box, -10000.0, 50.0, 30.0, false, 0.0},
        {"no width (dx = 0)", {5, 1, 3, 4}, f(200, 0), 50.0, 30.0, false, 0.0},
        {"no height (dy = 0)", {2, 1, 5, 4}, f(200, 0), 50.0, 30.0, false, 0.0},
        {"four times one station", {4, 4, 4, 4}, 7.5, 50.0, 30.0, true, 7.5},
        {"four times one station without value", {4, 4, 4, 4}, -10000.0, 50.0, 30.0, false, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        v[4] = c.valueOfFour;
        double value = -1.0;
        EXPECT_EQ(stationmesh::BilinearValue(c.corners, v.data(), x.data(), y.data(), lowest, c.px,
                                             c.py, value),
                  c.has);
        if (c.has)
        {
            EXPECT_NEAR(value, c.expected, 1e-12);
        }
    }
}

}  // namespace
