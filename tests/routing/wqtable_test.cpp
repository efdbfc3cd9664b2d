#include "routing/wqtable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::BisectedDepth;
using tarnutest::StorageContent;

wqtab TableOf(const ChannelParameters& p, double dt)
{
    wqtab table;
    table.topRow = static_cast<int>(p.intervals) + 1;
    const std::size_t rows = static_cast<std::size_t>(table.topRow) + 1;
    for (std::vector<double>* column :
         {&table.q, &table.depthPerStep, &table.discharge, &table.velocity, &table.velocityMain,
          &table.velocityFlood, &table.travelTime, &table.radiusMain, &table.radiusFlood,
          &table.depthMain, &table.depthFlood, &table.floodShare})
    {
        column->assign(rows, 0.0);
    }
    table.delay.assign(rows, 0);
    ComputeTableRows(p, dt, table);
    return table;
}

TEST(ChannelTable, ManningVelocityAgreesWithTheBisectedDepth)
{
    struct Case
    {
        double Q, B, M, I;
    };
    constexpr Case kCases[] = {
        {10.0, 5.0, 25.0, 0.005}, {0.5, 2.0, 30.0, 0.01},  {200.0, 30.0, 20.0, 0.001},
        {0.01, 0.1, 1.0, 0.001},  {3.0, 50.0, 15.0, 0.02},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "Q " << c.Q << " B " << c.B);
        double depth = 0.0;
        double radius = 0.0;
        double velocity = 1.0;
        const double v =
            ManningVelocity(c.Q, c.B, depth, radius, velocity, c.M, std::sqrt(c.I), 0.005, 50);
        const double h = BisectedDepth(c.Q, c.B, c.M, c.I);
        EXPECT_NEAR(v, c.Q / (c.B * h), 0.01);
        EXPECT_EQ(v, velocity);
        EXPECT_NEAR(radius, c.B * depth / (c.B + 2.0 * depth), 1e-12);
    }
}

TEST(ChannelTable, FloodSplitKeepsTheDischargeAndLevelsBothParts)
{
    ChannelParameters p =
        ChannelParametersFromEntry({2, 20, 5, 50, 0.5, 25, 15, 0.005, 5000, 10}, 1.0, 1000.0, 10.0);
    for (const double Q : {5.0, 50.0, 400.0})
    {
        SCOPED_TRACE(Q);
        const FloodSplit s = SplitDischarge(p, Q, 1.0);
        EXPECT_GT(s.dischargeFlood, 0.0);
        EXPECT_NEAR(s.dischargeMain + s.dischargeFlood, Q, 1e-12 * Q);
        EXPECT_LE(std::fabs(s.depthMain - s.depthFlood - p.depthMain), 0.01);
    }
    p.depthMain = 100.0;
    const FloodSplit below = SplitDischarge(p, 50.0, 1.0);
    EXPECT_EQ(below.dischargeFlood, 0.0);
    EXPECT_EQ(below.velocityFlood, 0.0);
    EXPECT_EQ(below.depthFlood, 0.0);
    EXPECT_EQ(below.radiusFlood, 0.0);
    const wqtab table = TableOf(p, 60.0);
    for (int i = 1; i <= table.topRow; ++i)
    {
        EXPECT_EQ(table.floodShare[i], 0.0);
        EXPECT_DOUBLE_EQ(table.velocity[i], table.velocityMain[i]);
    }
}

TEST(ChannelTable, SubChannelsSpreadTheTravelTimesOverOneStepAtMost)
{
    struct Case
    {
        double t1, tTop, dt;
        int P;
    };
    constexpr Case kCases[] = {
        {3.0, 2.0, 60.0, 1},  // one step apart
        {4.5, 2.0, 60.0, 3},  // 2.5 steps
        {4.0, 2.0, 60.0, 2},  // two steps
        {2.2, 2.0, 60.0, 1},  // within a step
        {60.0, 12.0, 1440.0, 2},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.t1 << " h to " << c.tTop << " h");
        EXPECT_EQ(SubChannelCount(c.t1, c.tTop, c.dt), c.P);
    }
}

TEST(ChannelTable, FindTableRowTakesTheRowOfTheNextLowerDischarge)
{
    const double dt = 60.0;
    const ChannelParameters p =
        ChannelParametersFromEntry({2, 20, 5, 50, 1, 25, 15, 0.005, 5000, 10}, 1.0, 1000.0, 10.0);
    const wqtab table = TableOf(p, dt);
    EXPECT_NEAR(table.q[table.topRow], 1000.0, 1e-9);
    EXPECT_NEAR(table.q[1], 1.0, 1e-12);
    EXPECT_EQ(FindTableRow(p.dln, p.qmin, p.intervals, 0.0, dt), 1);
    EXPECT_EQ(FindTableRow(p.dln, p.qmin, p.intervals, std::nan(""), dt), 1);
    EXPECT_EQ(FindTableRow(p.dln, p.qmin, p.intervals, 1e6, dt), 11);
    for (int i = 1; i <= table.topRow; ++i)
    {
        SCOPED_TRACE(i);
        // At a table discharge, and between it and the next.
        EXPECT_EQ(FindTableRow(p.dln, p.qmin, p.intervals, table.depthPerStep[i], dt), i);
        const double between = table.depthPerStep[i] * std::exp(0.5 * p.dln);
        EXPECT_EQ(FindTableRow(p.dln, p.qmin, p.intervals, between, dt), i);
    }
    EXPECT_EQ(FindTableRow(0.0, p.qmin, p.intervals, 5.0, dt), 1);
}

TEST(ChannelTable, ConvertsDischargeAndDepthBothWays)
{
    EXPECT_NEAR(DischargeToDepth(2.0, 50.0, 1440.0), 3.456, 1e-12);
    EXPECT_NEAR(DepthToDischarge(3.456, 50.0, 1440.0), 2.0, 1e-7);
    EXPECT_NEAR(DischargeToDepth(2.5, 100.0, 60.0), 0.09, 1e-12);
}

TEST(ChannelTable, ValuesNotAboveZeroTakeTheirDefaults)
{
    const ChannelParameters p =
        ChannelParametersFromEntry({0, -1, 0, 0, 0, 0, 0, 0, 0, 0}, 2.0, 200.0, 4.0);
    EXPECT_EQ(p.storageMain, 0.01);
    EXPECT_EQ(p.storageFlood, 0.01);
    EXPECT_EQ(p.widthMain, 0.1);
    EXPECT_EQ(p.widthFlood, 0.1);
    EXPECT_EQ(p.depthMain, 0.1);
    EXPECT_EQ(p.manningMain, 1.0);
    EXPECT_EQ(p.manningFlood, 1.0);
    EXPECT_EQ(p.sqrtSlope, 0.0316);
    EXPECT_EQ(p.length, 1.0);
    EXPECT_EQ(p.area, 0.000001);
    EXPECT_NEAR(p.dln, std::log(100.0) / 4.0, 1e-15);
    EXPECT_NEAR(ChannelParametersFromEntry({1, 1, 1, 1, 1, 1, 1, 0.04, 1, 1}, 2, 200, 4).sqrtSlope,
                0.2, 1e-15);
}

// Values laid out over another number of positions, by hand: a position takes the parts of the
// source positions its span covers.
TEST(ChannelTable, RetimedValuesKeepWaterAndTracerMass)
{
    struct Case
    {
        const char* name;
        std::vector<double> water;
        std::vector<double> tracer;  // concentrations
        int to;
        std::vector<double> expectedWater;
        std::vector<double> expectedTracer;
    };
    const Case kCases[] = {
        {"stretched to twice", {2, 4}, {1, 1}, 4, {1, 1, 2, 2}, {1, 1, 1, 1}},
        // Position 1 covers source 1 and half of 2: (2 10 + 2 20) / 4; position 2 the other
        // half and 3: (2 20 + 6 30) / 8.
        {"pressed from three to two", {2, 4, 6}, {10, 20, 30}, 2, {4, 8}, {15, 27.5}},
        {"kept", {1, 2, 3}, {5, 6, 7}, 3, {1, 2, 3}, {5, 6, 7}},
        // 1 and 3 of water at 10 and 20: (10 + 60) / 4.
        {"pressed into one", {1, 3}, {10, 20}, 1, {4}, {17.5}},
        {"no water takes the plain mean", {0, 0}, {10, 20}, 1, {0}, {15}},
        // Thirds: position 1 takes 2/3 of source 1, position 2 the rest and 1/3 of source 2.
        {"two over three", {3, 6}, {1, 4}, 3, {2, 3, 4}, {1, 3, 4}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const int from = static_cast<int>(c.water.size());
        std::vector<double> water(static_cast<std::size_t>(c.to));
        std::vector<double> tracer(static_cast<std::size_t>(c.to));
        RetimeValues(c.water.data(), c.water.data(), from, water.data(), c.to, false);
        RetimeValues(c.water.data(), c.tracer.data(), from, tracer.data(), c.to, true);
        for (int j = 0; j < c.to; ++j)
        {
            SCOPED_TRACE(j);
            EXPECT_NEAR(water[j], c.expectedWater[j], 1e-14);
            EXPECT_NEAR(tracer[j], c.expectedTracer[j], 1e-13);
        }
    }
}

// The two storages hold c / (1 - c) times their output (c of the share): what they hold changes
// by inflow minus outflow in every step, also when the flood-plain share changes.
TEST(ChannelTable, LinearStoragesKeepTheirBalanceWhenTheFloodPlainShareChanges)
{
    const double cm = std::exp(-1.0);  // k 1 step
    const double cf = std::exp(-0.2);  // k 5 steps
    // Held at share 0 behind an output 1: e^-1 / (1 - e^-1) = 0.58198, released at share 0.5 at
    // the rate 0.5 (1 - e^-1) + 0.5 (1 - e^-0.2) = 0.40669.
    EXPECT_NEAR(BlendedStorageOutput(cm, cf, 0.0, 0.5, 1.0, 0.0), 0.236686960275901, 1e-14);
    // Back: 1.45885 held at share 0.5 and 2 of inflow, released at 1 - e^-1.
    EXPECT_NEAR(BlendedStorageOutput(cm, cf, 0.5, 0.0, 1.0, 2.0), 2.186407456351824, 1e-14);
    // With the share kept, the recursion of one linear storage of c = (cm + cf) / 2.
    EXPECT_NEAR(BlendedStorageOutput(cm, cf, 0.5, 0.5, 1.0, 2.0),
                0.5 * (cm + cf) + (1.0 - 0.5 * (cm + cf)) * 2.0, 1e-15);

    std::mt19937 random(7);
    std::uniform_real_distribution<double> inflow(0.0, 10.0);
    std::uniform_real_distribution<double> share(0.0, 0.8);
    double output = 3.0;
    double previousShare = 0.2;
    for (int step = 1; step <= 1000; ++step)
    {
        const double x = inflow(random);
        const double a = step % 3 == 0 ? previousShare : share(random);
        const double held = StorageContent(cm, cf, previousShare, output);
        const double y = BlendedStorageOutput(cm, cf, previousShare, a, output, x);
        EXPECT_NEAR(held + x - y, StorageContent(cm, cf, a, y), 1e-12) << step;
        output = y;
        previousShare = a;
    }
}

// Delays cut to whole sub-intervals, by hand (hourly steps): a travel time t of P sub-channels
// is delayed by P floor(S t / P) / S hours.
TEST(ChannelTable, CutDelaysNameTheSubIntervalsThatBringThemWithinTenPercent)
{
    struct Case
    {
        const char* name;
        std::vector<double> travelTimes;  // h, rows 1..
        int P;
        int S;
        double worst;
        long long subIntervals;
    };
    const Case kCases[] = {
        // 2.6 h -> 10/4 h (3.8 %), 1.1 h -> 4/4 h (9.1 %).
        {"within 10 %", {2.6, 1.1}, 1, 4, 1.0 - 1.0 / 1.1, 0},
        // 2.6 h -> 7/3 h (10.3 %); S = 4 brings it within.
        {"just beyond", {2.6, 1.1}, 1, 3, 1.0 - 7.0 / 3.0 / 2.6, 4},
        // 0.35 h -> 1/4 h (29 %); S = 5 cuts it to 1/5 h (43 %), S = 6 to 2/6 h (4.8 %).
        {"the short row", {2.6, 0.35}, 1, 4, 1.0 - 0.25 / 0.35, 6},
        // 0.175 h per sub-channel: S = 4 and 5 cut it to nothing, S = 6 to 1/6 h.
        {"two sub-channels", {0.35}, 2, 4, 1.0, 6},
        // 0.12 h: nothing up to S = 8, 1/9 h (7.4 %) at S = 9.
        {"no delay at all", {0.12}, 1, 4, 1.0, 9},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        wqtab table;
        table.topRow = static_cast<int>(c.travelTimes.size());
        table.travelTime.assign(1, 0.0);
        table.travelTime.insert(table.travelTime.end(), c.travelTimes.begin(), c.travelTimes.end());
        table.subChannels = c.P;
        const TranslationShortfall cut = CutTranslation(table, c.S, 60.0, 0.1);
        EXPECT_NEAR(cut.worst, c.worst, 1e-12);
        EXPECT_EQ(cut.subIntervals, c.subIntervals);
    }
}

// The shortfall does not fall steadily with the count: 0.29 h alone is served by 7 sub-intervals
// per hour (2/7 h, 1.5 % short), 0.33 h alone by 10 (3/10 h, 9.1 %), but at 10 the first is cut
// to 2/10 h (31 %). The count for both is 19 (5/19 h, 9.3 %; 6/19 h, 4.3 %), which every count
// from 7 to 18 misses for one of them.
TEST(WQTable, TablesCutTogetherTakeOneCountThatServesEvery)
{
    const auto tableOf = [](double travelTime)
    {
        wqtab table;
        table.topRow = 1;
        table.travelTime = {0.0, travelTime};
        table.subChannels = 1;
        return table;
    };
    const wqtab shorter = tableOf(0.29);
    const wqtab longer = tableOf(0.33);
    EXPECT_EQ(CutTranslation(shorter, 4, 60.0, 0.1).subIntervals, 7);
    EXPECT_EQ(CutTranslation(longer, 4, 60.0, 0.1).subIntervals, 10);
    EXPECT_GT(CutTranslation(shorter, 10, 60.0, 0.1).worst, 0.3);
    const wqtab* both[] = {&shorter, &longer};
    const TranslationShortfall cut = CutTranslation(both, 4, 60.0, 0.1);
    EXPECT_EQ(cut.subIntervals, 19);
    EXPECT_NEAR(cut.worst, 1.0 - 1.0 / (4 * 0.33), 1e-12);
    EXPECT_LE(CutTranslation(both, 19, 60.0, 0.1).worst, 0.1);
}

}  // namespace
