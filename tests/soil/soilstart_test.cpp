#include "soil/soilstart.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "tables/soilrecord.h"
#include "tests/soil/soilfixture.h"

namespace
{

constexpr int kLayers = 3;
constexpr double kSurface = 1000.0;  // m

// A column of the fixture's soil type 1: bottoms at 999.75, 999.25 and 998.5 m.
struct Column
{
    SoilRecord soil = soiltest::SoilType(1, 0.45);
    std::vector<double> geodetic = std::vector<double>(kLayers + 1);
    std::vector<double> theta = std::vector<double>(kLayers + 1);
    std::vector<double> heads = std::vector<double>(kLayers + 1);

    Column()
    {
        soilkernel::GeodeticHeads(kSurface, soil.thickness.data(), kLayers, geodetic.data());
    }
    double Middle(int k) const { return 0.5 * (geodetic[k - 1] + geodetic[k]); }
};

TEST(SoilStart, GeodeticHeadsAreTheLayerBottoms)
{
    const Column column;
    EXPECT_EQ(column.geodetic, (std::vector<double>{1000.0, 999.75, 999.25, 998.5}));
}

TEST(SoilStart, ColdStartLayerNeedsTheTableWithinTheProfile)
{
    struct Case
    {
        int layers;
        double iniGwLevel;
        bool inProfile;
        int g;  // when in the profile
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {3, 2.0, true, 2},   {5, 2.0, true, 3},  {5, 4.0, true, 2},  {5, 1e9, true, 1},
        {2, 1.01, true, 1},  {9, 1.5, true, 6},  {3, 1.0, false, 0}, {3, 0.0, false, 0},
        {3, -2.0, false, 0}, {3, nan, false, 0}, {1, 5.0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.layers << " layers, ini_gw_level " << c.iniGwLevel);
        EXPECT_EQ(soilkernel::ColdStartTableInProfile(c.layers, c.iniGwLevel), c.inProfile);
        if (c.inProfile)
        {
            const int g = soilkernel::ColdStartGroundwaterLayer(c.layers, c.iniGwLevel);
            EXPECT_EQ(g, c.g);
            EXPECT_LE(g + 1, c.layers);
        }
    }
}

// Layers 1..g+1 share the head of the middle of layer g+1, up to the lookup tables' interpolation,
// and the search finds the table on top of layer g+1.
TEST(SoilStart, ColdStartIsHydrostatic)
{
    for (int g = 0; g < kLayers; ++g)
    {
        SCOPED_TRACE(g);
        Column column;
        soilkernel::HydrostaticWaterContents(column.soil, column.geodetic.data(), kLayers, g,
                                             column.theta.data());
        soilkernel::HydraulicHeads(column.soil, column.geodetic.data(), column.theta.data(),
                                   kLayers, column.heads.data());
        EXPECT_EQ(column.theta[0], 0.45);
        EXPECT_EQ(column.heads[0], kSurface);
        const double reference = column.Middle(g + 1);
        for (int k = 1; k <= g + 1; ++k)
        {
            EXPECT_NEAR(column.heads[k], reference, 0.02 * (column.Middle(k) - reference) + 1e-9)
                << "layer " << k;
        }
        for (int k = g + 1; k <= kLayers; ++k)
        {
            EXPECT_EQ(column.theta[k], 0.45);
        }
        for (int k = 1; k <= g; ++k)
        {
            EXPECT_LT(column.theta[k], column.theta[k + 1]);
        }
        const soilkernel::GroundwaterTable table = soilkernel::FindGroundwaterTable(
            column.soil, column.geodetic.data(), column.theta.data(), kLayers, true, 0.0);
        EXPECT_EQ(table.level, g + 1);
        EXPECT_EQ(table.distance, column.geodetic[g] - kSurface);
        EXPECT_EQ(table.thetaAbove, column.theta[g]);
    }
}

TEST(SoilStart, GroundwaterSearchWithoutASaturatedBottom)
{
    Column column;
    column.theta = {0.45, 0.45, 0.45, 0.3};
    // An unsaturated bottom layer: no table, whatever lies above; the distance stays or is the
    // profile bottom.
    soilkernel::GroundwaterTable table = soilkernel::FindGroundwaterTable(
        column.soil, column.geodetic.data(), column.theta.data(), kLayers, false, -0.6);
    EXPECT_EQ(table.level, 0);
    EXPECT_EQ(table.distance, -0.6);
    EXPECT_EQ(table.thetaAbove, 0.45);
    table = soilkernel::FindGroundwaterTable(column.soil, column.geodetic.data(),
                                             column.theta.data(), kLayers, true, -0.6);
    EXPECT_EQ(table.distance, -1.5);
    // A saturated block at the bottom ends at the first unsaturated layer above it.
    column.theta = {0.45, 0.45, 0.2, 0.45};
    table = soilkernel::FindGroundwaterTable(column.soil, column.geodetic.data(),
                                             column.theta.data(), kLayers, true, 0.0);
    EXPECT_EQ(table.level, 3);
    EXPECT_EQ(table.distance, -0.75);
    EXPECT_EQ(table.thetaAbove, 0.2);
}

TEST(SoilStart, LayersOfAGivenTableAndOfDrains)
{
    const Column column;
    struct Case
    {
        double depth;  // m below the surface
        int tableLayer;
        int drainLayer;
    };
    const Case cases[] = {
        {-0.5, 0, 0},   // table above the surface
        {0.005, 0, 0},  // a drain within 1 cm of the surface counts as none
        {0.2, 0, 1},
        {0.25, 0, 1},
        {0.26, 1, 1},
        {0.27, 1, 2},
        {0.76, 2, 2},  // the bottom of layer 2 plus 1 cm
        {1.5, 2, 3},
        {1.51, -1, 3},
        {1.52, -1, -1},  // below the profile
        // The bottom as an ASCII grid gives it back (rounded to six digits) is still the bottom.
        {1.500006, 2, 3},
        {-9999.0, 0, 0},  // nodata: no drain
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(soilkernel::GroundwaterLayerAtDepth(column.geodetic.data(), kLayers, c.depth),
                  c.tableLayer);
        EXPECT_EQ(soilkernel::DrainLayer(column.geodetic.data(), kLayers, c.depth), c.drainLayer);
    }
}

TEST(SoilStart, LowerBoundaryTemperatureFallsWithElevation)
{
    EXPECT_DOUBLE_EQ(soilkernel::LowerBoundaryTemperature(1000.0, 12.0, -0.007), 5.0);
    EXPECT_DOUBLE_EQ(soilkernel::LowerBoundaryTemperature(0.0, 12.0, -0.007), 12.0);
}

TEST(SoilStart, SoilMoistureToDepth)
{
    Column column;
    column.theta = {0.45, 0.4, 0.3, 0.2};
    struct Case
    {
        int mode;
        double depth;
        double expected;
    };
    const double whole = 0.25 * 0.4 + 0.5 * 0.3 + 0.75 * 0.2;
    const Case cases[] = {
        {1, 0.0, 1.0},
        {0, 0.0, 1.0},
        {1, 0.1, 0.1 * 0.4},
        {1, 0.25, 0.25 * 0.4},
        {1, 0.5, 0.25 * 0.4 + 0.25 * 0.3},
        {1, 9999.0, whole - 1e-8 * 0.2},
        {1, 3.0, whole - 1e-8 * 0.2},
        {0, 0.5, (0.25 * 0.4 / 0.45 + 0.25 * 0.3 / 0.45) / 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", depth " << c.depth);
        EXPECT_NEAR(soilkernel::SoilMoistureToDepth(column.soil, column.soil.thickness.data(),
                                                    column.theta.data(), kLayers, c.mode, c.depth),
                    c.expected, 1e-12);
    }
}

// The content at a suction of 3.45 m by the van Genuchten closed form of the fixture's layers.
double WiltingByHand(double thetaSat)
{
    return 0.05 + (thetaSat - 0.05) / std::pow(1.0 + std::pow(2.0 * 3.45, 1.5), 1.0 - 1.0 / 1.5);
}

TEST(SoilStart, PumpableWaterLeavesTheBottomLayer)
{
    const Column column;
    const double d = 0.45 - WiltingByHand(0.45);  // drainable content of every layer
    struct Case
    {
        int level;
        double expected;  // mm
    };
    const Case cases[] = {
        {1, d * 1000.0 * (0.25 + 0.5)},
        {2, d * 1000.0 * 0.5},
        {3, 0.0},  // the table in the last layer
        {4, 0.0},
        // No saturated layer: layer 0 is the surface and holds nothing.
        {0, d * 1000.0 * (0.25 + 0.5)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        EXPECT_NEAR(soilkernel::PumpableWater(column.soil, c.level, kLayers), c.expected, 1e-9);
    }
}

TEST(SoilStart, ExternalTableMovesTheWaterItPasses)
{
    const double d = 0.45 - WiltingByHand(0.45);
    struct Case
    {
        const char* name;
        int level;
        double table;     // m, before
        double external;  // m
        int expectedLevel;
        double expectedTable;
        std::array<double, 4> expectedTheta;  // layers 1..3 from {-, 0.3, 0.35, 0.45}
        double water;                         // m
    };
    const Case cases[] = {
        {"falling within a layer",
         2,
         999.5,
         999.4,
         2,
         999.4,
         {0, 0.3, 0.35 - 0.2 * d, 0.45},
         -0.1 * d},
        {"falling across layers",
         2,
         999.5,
         999.0,
         3,
         999.0,
         {0, 0.3, 0.35 - 0.5 * d, 0.45 - d / 3.0},
         -0.5 * d},
        {"falling below the profile",
         2,
         999.5,
         990.0,
         3,
         998.5,
         {0, 0.3, 0.35 - 0.5 * d, 0.45 - d},
         -1.0 * d},
        {"rising within a layer", 2, 999.5, 999.6, 2, 999.6, {0, 0.3, 0.37, 0.45}, 0.01},
        {"rising across layers", 2, 999.5, 999.9, 1, 999.9, {0, 0.39, 0.45, 0.45}, 0.0725},
        // The column holds no water above its surface: the table stops there.
        {"rising above the surface", 2, 999.5, 1001.0, 1, 1000.0, {0, 0.45, 0.45, 0.45}, 0.0875},
        // A level of 0 read from a grid: the table is taken in layer 1, never in the surface.
        {"level 0", 0, 1000.0, 999.9, 1, 999.9, {0, 0.3 - 0.4 * d, 0.35, 0.45}, -0.1 * d},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Column column;
        column.theta = {0.0, 0.3, 0.35, 0.45};
        const std::vector<double> before = column.theta;
        const soilkernel::ExternalTableMove move = soilkernel::MoveGroundwaterTable(
            column.soil, column.geodetic.data(), column.theta.data(), kLayers, c.level, c.table,
            c.external);
        EXPECT_EQ(move.level, c.expectedLevel);
        EXPECT_DOUBLE_EQ(move.table, c.expectedTable);
        EXPECT_NEAR(move.water, c.water, 1e-12);
        double change = 0.0;  // m
        for (int k = 1; k <= kLayers; ++k)
        {
            EXPECT_NEAR(column.theta[k], c.expectedTheta[k], 1e-12) << "layer " << k;
            change += (column.theta[k] - before[k]) * column.soil.thickness[k];
        }
        EXPECT_NEAR(change, move.water, 1e-14);
    }
}

}  // namespace
