// Kernels of the column step: step counts, root water uptake, moisture, groundwater table, dump
// names and the Darcy flux.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "soil/richards.h"
#include "soil/soilcolumn.h"
#include "tables/soilrecord.h"
#include "tests/soil/soilfixture.h"

namespace
{

TEST(SoilColumnKernels, WaterAndHeatStepsCouple)
{
    struct Case
    {
        int n;
        int N;
        soilcolumn::StepCounts expected;
    };
    constexpr Case kCases[] = {
        {1, 1, {1, 1, 1}}, {1, 5, {1, 6, 6}}, {2, 3, {3, 3, 1}}, {4, 2, {4, 4, 1}}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.N));
        const soilcolumn::StepCounts s = soilcolumn::CoupleSteps(c.n, c.N);
        EXPECT_EQ(s.n, c.expected.n);
        EXPECT_EQ(s.N, c.expected.N);
        EXPECT_EQ(s.h, c.expected.h);
    }
    // The search ends at the shortest step however fast the top layer changes.
    EXPECT_EQ(soilcolumn::HeatStepCount(3600.0, 60.0, 1800.0, 0.0, 5.0, 5.0), 2);
    EXPECT_EQ(soilcolumn::HeatStepCount(3600.0, 60.0, 1800.0, 1e9, 5.0, 4.0), 60);
    EXPECT_EQ(soilcolumn::HeatStepCount(3600.0, 1e-3, 1800.0, 1e9, 5.0, 5.0), 3600000);
}

TEST(SoilColumnKernels, MethodThreeUsesKsatWhileWaterComesIn)
{
    const SoilRecord soil = soiltest::SoilType(1, 0.45);  // 0.25, 0.5, 0.75 m, ksat 1e-5 m/s
    const std::vector<double> theta = {0.0, 0.1, 0.1, 0.1};
    const std::vector<double> liquid(4, 1.0);
    // Layers 1 and 2 lie above the table of layer 3: the shortest is 0.25 m / 1e-5 m/s.
    EXPECT_EQ(
        soilcolumn::WaterStepCount(3, 86400.0, 60.0, soil, theta.data(), liquid.data(), 3.0, true),
        4);
    EXPECT_EQ(soilcolumn::WaterStepCount(3, 86400.0, 60000.0, soil, theta.data(), liquid.data(),
                                         3.0, true),
              2);
    EXPECT_EQ(
        soilcolumn::WaterStepCount(2, 86400.0, 60.0, soil, theta.data(), liquid.data(), 3.0, true),
        1);
}

TEST(SoilColumnKernels, RootWeightsReductionAndCompensation)
{
    const std::vector<double> dz = {0.25, 0.25, 0.25, 0.25};
    const SoilRecord soil = soiltest::SoilType(1, 0.45, dz);
    const std::vector<double> geodetic = {100.0, 99.75, 99.5, 99.25, 99.0};
    std::vector<double> share(5), weights(5), transpiration(5), evaporation(5);
    soilcolumn::RootParameters p{0.0, 150.0, 2.0, 0.5};  // no reduction anywhere
    std::vector<double> theta = {0.0, 0.2, 0.2, 0.2, 0.2};
    double root = 0.5;
    EXPECT_EQ(soilcolumn::DistributeEvapotranspiration(
                  soil, p, 0.0, 3600.0, root, 1.0, 1e-7, theta.data(), geodetic.data(), 4, 5,
                  share.data(), weights.data(), transpiration.data(), evaporation.data()),
              3);
    EXPECT_NEAR(weights[1], 0.75, 1e-12);
    EXPECT_NEAR(weights[2], 0.25, 1e-12);
    EXPECT_NEAR(weights[3], 0.0, 1e-12);

    // A root depth above layer 1 is raised to it.
    root = 0.05;
    soilcolumn::DistributeEvapotranspiration(soil, p, 0.0, 3600.0, root, 1.0, 1e-7, theta.data(),
                                             geodetic.data(), 4, 5, share.data(), weights.data(),
                                             transpiration.data(), evaporation.data());
    EXPECT_EQ(root, 0.25);
    EXPECT_NEAR(transpiration[1], 1e-7, 1e-19);

    // Wet reduction: none at TReduWet theta_sat, LimitReduWet at saturation; the lost weight
    // goes to the next layer, tripling it at most, the rest to soil evaporation.
    p.tReduWet = 0.5;
    p.limitReduWet = 0.2;
    struct Case
    {
        const char* name;
        double theta1;
        double weight1;
        double weight2;
    };
    const Case cases[] = {
        {"at TReduWet theta_sat", 0.225, 0.75, 0.25},
        {"saturated: LimitReduWet, next layer tripled", 0.45, 0.15, 0.75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        theta[1] = c.theta1;
        root = 0.5;
        soilcolumn::DistributeEvapotranspiration(
            soil, p, 0.0, 3600.0, root, 1.0, 1e-7, theta.data(), geodetic.data(), 4, 5,
            share.data(), weights.data(), transpiration.data(), evaporation.data());
        EXPECT_NEAR(weights[1], c.weight1, 1e-12);
        EXPECT_NEAR(weights[2], c.weight2, 1e-12);
    }
    // 0.6 lost, 0.5 above twice the next weight: soil evaporation demand 0.1 * P.
    EXPECT_NEAR(evaporation[1], 0.1e-7, 1e-15);
}

TEST(SoilColumnKernels, MoistureOfDepthIntervals)
{
    const SoilRecord soil = soiltest::SoilType(1, 0.4);
    const std::vector<double> theta = {0.0, 0.2, 0.3, 0.4};
    const double* dz = soil.thickness.data();
    EXPECT_EQ(soilcolumn::MeanRelSoilMoisture(soil, dz, theta.data(), 3, 0, 0.3, 0.3, -9999.0),
              1.0);
    EXPECT_EQ(soilcolumn::MeanRelSoilMoisture(soil, dz, theta.data(), 3, 1, 0.0, 0.0, -9999.0),
              -9999.0);
    EXPECT_NEAR(soilcolumn::MeanRelSoilMoisture(soil, dz, theta.data(), 3, 1, 0.0, 9999.0, -9999.0),
                0.25 * 0.2 + 0.5 * 0.3 + 0.75 * 0.4, 1e-7);
    EXPECT_NEAR(soilcolumn::MeanRelSoilMoisture(soil, dz, theta.data(), 3, 0, 0.0, 0.5, -9999.0),
                (0.25 * 0.5 + 0.25 * 0.75) / 0.5, 1e-12);
}

TEST(SoilColumnKernels, TableRisesAndFalls)
{
    const std::vector<double> dz = {0.0, 0.5, 0.5, 0.5};
    const std::vector<double> sat = {0.0, 0.4, 0.4, 0.4};
    const std::vector<double> t3 = {0.0, 0.1, 0.1, 0.1};
    // A saturated column sends the whole gain to the surface.
    std::vector<double> theta = sat;
    std::vector<double> fill(4, 0.0);
    double level = 0.0;
    soilcolumn::RiseTable(1e-6, 3600.0, dz.data(), sat.data(), 3, theta.data(), fill.data(), level);
    EXPECT_EQ(fill[0], 1e-6);
    EXPECT_EQ(theta, sat);

    // More baseflow than the water above t3: every layer ends at t3, the table at the bottom, the
    // rest comes back.
    theta = {0.0, 0.2, 0.2, 0.2};
    std::vector<double> withdrawal(4, 0.0);
    int g = 1;
    const double available = 3 * 0.1 * 0.5 / 3600.0;  // m/s
    const double rest = soilcolumn::FallTable(available + 1e-6, 3600.0, dz.data(), t3.data(), 3,
                                              theta.data(), withdrawal.data(), g, level);
    EXPECT_NEAR(rest, 1e-6, 1e-15);
    EXPECT_EQ(g, 3);
    for (int k = 1; k <= 3; ++k)
    {
        EXPECT_EQ(theta[k], 0.1);
    }
}

TEST(SoilColumnKernels, DumpFileNamesAndDarcyFlux)
{
    char name[256];
    soilcolumn::DumpMarks marks;
    marks.waterLayer = 3;
    soilcolumn::DumpFileName(name, sizeof name, marks, 12, 40, 1, 2016, 3, 5, 6);
    EXPECT_STREQ(name, "theta(3)_dump_row_12_col_40_substep_1_2016030506.dmp");
    marks.heatLayer = 2;
    marks.groundwater = true;
    soilcolumn::DumpFileName(name, sizeof name, marks, 1, 2, 3, 2020, 12, 31, 23);
    EXPECT_STREQ(name, "heat(2)_theta(3)_dgw_dump_row_1_col_2_substep_3_2020123123.dmp");
    EXPECT_TRUE(soilcolumn::DumpAllowed(5, 0));
    EXPECT_FALSE(soilcolumn::DumpAllowed(2, 2));

    EXPECT_EQ(richards::LayerFlux(1e-5, 3.0, 3.0, 0.1, 0.2), 0.0);
    EXPECT_NEAR(richards::LayerFlux(1e-5, 3.0, 2.85, 0.1, 0.2), -1e-5, 1e-18);
}

// The largest change of an iteration decides whether the column iterates on, so a NaN in any layer
// must come out of it, not only one in the last layer. Three layers of 0.1 m at 0.3, steps of
// 100 s: the fluxes -1e-5, -2e-5, 0, 0 m/s give 0.29, 0.32 and 0.3, changes 0.01, 0.02 and 0.
TEST(SoilColumnKernels, NewContentsReportTheLargestChangeAndAnyNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double surfaceFlux;
        double middleFlux;
        double change;  // NaN: expect NaN
    };
    for (const Case& c : {Case{-1e-5, -2e-5, 0.02}, Case{nan, -2e-5, nan}, Case{-1e-5, nan, nan}})
    {
        SCOPED_TRACE(c.surfaceFlux);
        std::vector<double> dz(4, 0.1), start(4, 0.3), theta(4, 0.3), relaxed(4, 0.3);
        std::vector<double> q = {c.surfaceFlux, c.middleFlux, 0.0, 0.0}, zero(4, 0.0);
        richards::Column column;
        column.n = 3;
        column.thickness = dz.data();
        column.thetaStart = start.data();
        column.theta = theta.data();
        column.thetaRelaxed = relaxed.data();
        column.q = q.data();
        column.interflow = zero.data();
        column.riverIn = zero.data();
        column.riverOut = zero.data();
        int runs = 0;
        const double change = richards::IterateTheta(column, 1, 3, 100.0, runs);
        if (std::isnan(c.change))
        {
            EXPECT_TRUE(std::isnan(change)) << change;
        }
        else
        {
            EXPECT_NEAR(change, c.change, 1e-12);
            EXPECT_NEAR(theta[1], 0.29, 1e-12);
            EXPECT_NEAR(theta[2], 0.32, 1e-12);
            EXPECT_NEAR(relaxed[2], 0.31, 1e-12);
        }
    }
}

// One boundary between two layers of 0.125 m whose suction table has contents (64 - j) / 128 at
// the fixed suctions; the contents used here stay in its segment 20 (1.6 m at 44/128, 2.6 m at
// 43/128: suction 45.6 - 128 theta), where the lower head exceeds the upper by
// 128 (lower - upper content) - 0.125 m, the centres lying 0.125 m apart. The step is 1 s, so a
// flux q moves the contents by 8 q.
struct TwoLayers
{
    SoilRecord soil;
    std::vector<double> dz = {0.0, 0.125, 0.125};
    std::vector<double> geodetic = {0.0, -0.125, -0.25};
    std::vector<double> sat = {0.0, 0.45, 0.45};
    std::vector<double> start;
    std::vector<double> heads;
    std::vector<double> interflow = std::vector<double>(3, 0.0);
    richards::Column column;

    // Contents in 1/4096; heads only ordered as the search needs them.
    TwoLayers(double upper, double lower, bool falling, bool headsFall = true)
        : start{0.0, upper / 4096.0, lower / 4096.0}, heads{0.0, -1.9, headsFall ? -2.0 : -1.8}
    {
        soil.AllocateLayers(2);
        SoilRecord::LookupTable& w = soil.suctionWaterContents[1];
        for (int j = 1; j <= kSoilTableSize; ++j)
        {
            w[j] = (64.0 - j) / 128.0;
            soil.suctions[1][j] = kSoilTableSuctions[j];
        }
        // The steepest segments rise by 25 m over 1/128.
        soil.suctionSlopes[1] = 3200.0 * (1.0 + 1e-6);
        if (!falling)
        {
            w[1] = 0.48;  // below w[2] = 0.484375
            soil.suctionSlopes[1] = std::numeric_limits<double>::infinity();
        }
        soil.suctionStarts[1].Build(w);
        column.n = 2;
        column.thickness = dz.data();
        column.geodetic = geodetic.data();
        column.thetaSat = sat.data();
        column.thetaStart = start.data();
        column.heads = heads.data();
        column.interflow = interflow.data();
    }

    // The limited flux of q0, checked bit for bit against the search looked up at every probe.
    double Limit(double q0, richards::LimiterProbes& probes)
    {
        double interflowK = 0.0;
        const double q =
            richards::BalanceLayerFlux(soil, column, 1, interflowK, 0.0, q0, 0.0, 1.0, probes);
        double walkedInterflow = 0.0;
        const double walked =
            richards::BalanceLayerFluxBySearch(soil, column, 1, walkedInterflow, 0.0, q0, 0.0, 1.0);
        EXPECT_EQ(std::memcmp(&q, &walked, sizeof q), 0) << q << " against " << walked;
        return q;
    }
};

// Upper content 1396/4096 - s/512 and lower 1393/4096 + s/512 at the factor s (or 1407 and 1404):
// the lower head exceeds the upper by 0.5 s - 0.21875 m. The search probes 1/2 (reversed), 1/4
// and 3/8 (below the band), and ends at 7/16 in the band: the flux -2^-12 becomes -7 * 2^-16.
// Every probe is predicted where the contents stay inside one segment; a probe whose content lies
// on a segment's end, and every probe of a table that does not fall, is looked up.
TEST(SoilColumnKernels, TheLimiterPredictsOnlyProbesItsLookupsWouldDecideAlike)
{
    struct Case
    {
        const char* name;
        double upper;  // start content * 4096
        double lower;
        bool falling;
        long predicted;
        long looked;
    };
    const Case cases[] = {
        // At 2^-51 and every probe both contents lie well inside segment 20.
        {"inside one segment", 1396.0, 1393.0, true, 4, 0},
        // The lower content is 1408/4096 = 44/128, the end of the segment, at the probe 1/2; the
        // next probe is back in segment 20 and is looked up once more to learn it.
        {"a probe on a segment's end", 1407.0, 1404.0, true, 2, 2},
        // The wettest entry below the next: no prediction, every probe looked up.
        {"a table that does not fall", 1396.0, 1393.0, false, 0, 4},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        TwoLayers layers(cs.upper, cs.lower, cs.falling);
        richards::LimiterProbes probes;
        EXPECT_EQ(layers.Limit(-0x1p-12, probes), -7.0 * 0x1p-16);
        EXPECT_EQ(probes.predicted, cs.predicted);
        EXPECT_EQ(probes.looked, cs.looked);
        EXPECT_EQ(probes.answeredAtOnce, 0);
    }
}

// The flux -2^-16 moves the contents by 1/8192. Equal heads (below a water table) and a wetter
// upper layer over falling heads reverse at no probe, answered without a lookup; a drier upper
// layer is looked up, and so are rising heads, which here reverse at every probe (the upper head
// exceeds the lower by 0.1875 m or more) and end at 2^-51.
TEST(SoilColumnKernels, TheLimiterAnswersAtOnceWhereNoProbeCanReverse)
{
    struct Case
    {
        const char* name;
        double upper;  // start content * 4096
        double lower;
        bool headsFall;
        bool equalHeads;
        double expected;  // m/s
        long answeredAtOnce;
    };
    const Case cases[] = {
        {"equal heads", 1393.0, 1396.0, true, true, -0x1p-16, 1},
        // 1395.5 over 1393.5: the lower head 0.1875 m below the upper.
        {"wetter upper layer, falling heads", 1396.0, 1393.0, true, false, -0x1p-16, 1},
        // 1392.5 over 1396.5: both heads equal, no reversal.
        {"drier upper layer, falling heads", 1393.0, 1396.0, true, false, -0x1p-16, 0},
        {"wetter upper layer, rising heads", 1396.0, 1393.0, false, false, -0x1p-67, 0},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        TwoLayers layers(cs.upper, cs.lower, true, cs.headsFall);
        if (cs.equalHeads)
        {
            layers.heads[2] = layers.heads[1];
        }
        richards::LimiterProbes probes;
        EXPECT_EQ(layers.Limit(-0x1p-16, probes), cs.expected);
        EXPECT_EQ(probes.answeredAtOnce, cs.answeredAtOnce);
        EXPECT_EQ(probes.looked + probes.predicted, 0);
    }
}

}  // namespace

TEST(SoilColumnKernels, MacroporesTakeTheInputAboveTheirThreshold)
{
    // Layers 0.1, 0.2 and 0.4 m (centres at 0.05, 0.2 and 0.5 m), theta_sat 0.45, at 0.2; one
    // hour's water step, so that mm/h and mm per step are the same numbers.
    constexpr double kMmPerHour = 1.0 / 3.6e6;  // m/s
    constexpr double kStepMs = 3.6e6;
    struct Case
    {
        const char* name;
        double input;      // mm/h
        double capacity;   // mm/h
        double reduction;  // per m
        double depth;      // m
        double layer3;     // m3/m3 at the start
        double taken[4];   // mm per layer
    };
    const double reduced = 10.0 * std::pow(0.5, 0.2);  // layer 2's capacity
    const Case kCases[] = {
        {"20 mm/h over 15, capacity 10: 5 mm/h", 20.0, 10.0, 1.0, 1.0, 0.2, {0, 0, 0, 5.0}},
        {"capacity 3: 3 mm/h", 20.0, 3.0, 1.0, 1.0, 0.2, {0, 0, 0, 3.0}},
        {"below the threshold: none", 14.0, 10.0, 1.0, 1.0, 0.2, {0, 0, 0, 0}},
        {"depth within half the first layer: none", 20.0, 10.0, 1.0, 0.04, 0.2, {0, 0, 0, 0}},
        {"a full deep layer passes the rest up", 20.0, 10.0, 1.0, 1.0, 0.448, {0, 0, 4.2, 0.8}},
        {"capacity shrinking with depth, two layers",
         30.0,
         10.0,
         0.5,
         0.25,
         0.2,
         {0, 10.0 - reduced, reduced, 0}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        SoilRecord soil = soiltest::SoilType(1, 0.45, {0.1, 0.2, 0.4});
        soil.PMacroThresh = 15.0 * kMmPerHour;
        soil.MacroCapacity = c.capacity * kMmPerHour;
        soil.CapacityRedu = c.reduction;
        soil.MacroDepth = c.depth;
        std::vector<double> theta = {0.0, 0.2, 0.2, c.layer3};
        const std::vector<double> before = theta;
        std::vector<double> macro(4, -1.0);
        double input = c.input * kMmPerHour;
        const double delivered =
            soilcolumn::MacroporeInfiltration(soil, 3, kStepMs, input, theta.data(), macro.data());
        const double total = c.taken[1] + c.taken[2] + c.taken[3];
        EXPECT_NEAR(delivered, total, 1e-9);
        EXPECT_NEAR(input / kMmPerHour, c.input - total, 1e-9);
        for (int k = 1; k <= 3; ++k)
        {
            EXPECT_NEAR((theta[k] - before[k]) * soil.thickness[k] * 1000.0, c.taken[k], 1e-9);
            EXPECT_NEAR(macro[k] / kMmPerHour, c.taken[k], 1e-9);
            EXPECT_LE(theta[k], 0.45);
        }
    }
}
