#include "routing/wqtable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Flow depth (m) of Q in a rectangular channel by Manning's formula, found by bisection of
// Q = M B h (B h / (B + 2 h))^(2/3) sqrt(I): an independent check of the fixed-point iteration.
double BisectedDepth(double Q, double B, double M, double I)
{
    double low = 1e-9;
    double high = 1e4;
    for (int k = 0; k < 200; ++k)
    {
        const double h = 0.5 * (low + high);
        const double discharge =
            M * B * h * std::pow(B * h / (B + 2.0 * h), 2.0 / 3.0) * std::sqrt(I);
        (discharge > Q ? high : low) = h;
    }
    return 0.5 * (low + high);
}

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

}  // namespace
