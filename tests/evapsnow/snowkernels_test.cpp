#include "evapsnow/snowkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

using snowkernel::CallResult;
using snowkernel::CellStep;
using snowkernel::Forcing;
using snowkernel::Pack;
using snowkernel::Parameters;

constexpr double kFreezing = snowkernel::kFreezingPoint;

Parameters Daily(int method)
{
    Parameters p;
    p.method = method;
    p.transzone = 1.0;
    p.T0R = 1.0;
    p.T0 = 0.0;
    p.CRFR = 0.5;
    p.C0 = 3.0;
    p.C1 = 2.0;
    p.C2 = 1.0;
    return p;
}

Pack Snow(double solid, double liquid = 0.0)
{
    Pack pack;
    pack.solid = solid;
    pack.liquid = liquid;
    pack.total = solid + liquid;
    return pack;
}

TEST(SnowKernels, SnowShareOverTheTransition)
{
    struct Case
    {
        double t;
        double share;
    };
    // T0R 1, half width 1: all snow at 0 and below, all rain from 2 on.
    const Case kCases[] = {{-5.0, 1.0}, {0.0, 1.0}, {0.5, 0.75},
                           {1.0, 0.5},  {2.0, 0.0}, {2.1, 0.0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.t);
        EXPECT_DOUBLE_EQ(snowkernel::SnowShare(c.t, 1.0, 1.0), c.share);
    }
}

// Hand computations of one daily call (weight 1) on 100 mm of snow, a row per method and branch.
TEST(SnowKernels, MeltOfEveryMethodAndBranch)
{
    struct Case
    {
        const char* name;
        int method;
        double t;      // deg C
        double input;  // mm
        double t0;     // deg C
        double melt;   // mm
    };
    const Case kCases[] = {
        // C0 (T - T0)
        {"degree day 1", 1, 4.0, 0.0, 0.0, 12.0},
        {"degree day 8", 8, 4.0, 0.0, 0.0, 12.0},
        {"degree day 9", 9, 4.0, 0.0, 0.0, 12.0},
        {"degree day 10", 10, 4.0, 0.0, 0.0, 12.0},
        // (T - T0)(C1 + C2 u), u = 3
        {"wind 2", 2, 4.0, 0.0, 0.0, 20.0},
        {"wind 12", 12, 4.0, 0.0, 0.0, 20.0},
        {"wind 13", 13, 4.0, 0.0, 0.0, 20.0},
        {"wind 14", 14, 4.0, 0.0, 0.0, 20.0},
        // (T - T0) r RMF with r 1, RMF 2; 2.4 mm is no rain on snow yet
        {"radiation factor", 3, 4.0, 2.4, 0.0, 8.0},
        // rain on snow: S (e - 6.11) / 0.662 + 0.6 T + T S + 0.006 T P, S = 5, e over ice
        // 7.193 hPa (method 3) or the 8 hPa of the vapour pressure grid (method 4)
        {"rain on snow 3", 3, 2.0, 10.0, 0.0, 19.4998798518664},
        {"rain on snow 4", 4, 2.0, 10.0, 0.0, 25.59492447129909},
        // below 0 deg C the formula is negative: no melt rather than water taken out
        {"rain on snow below 0", 3, -1.0, 10.0, -3.0, 0.0},
        {"at the threshold", 1, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parameters p = Daily(c.method);
        p.T0 = c.t0;
        p.T0R = c.t0 - 2.0;  // all input rain, as it would be at these temperatures
        Forcing f;
        f.waterInput = c.input;
        f.wind = 3.0;
        f.vapourPressure = 8.0;
        f.rmf = 2.0;
        Pack pack = Snow(100.0);
        const CallResult r = CellStep(p, f, c.t, 1.0, pack);
        EXPECT_NEAR(r.melt, c.melt, 1e-9);
        EXPECT_DOUBLE_EQ(pack.liquid, c.input);  // the melt is applied by the caller
    }
}

TEST(SnowKernels, RefreezingBelowTheMeltThreshold)
{
    struct Case
    {
        const char* name;
        int method;
        double liquid;
        double solidAfter;
        double liquidAfter;
    };
    // |(T - T0) CRFR RMF| = |-2 0.5 2| = 2 mm refreeze; only methods 3 and 4 refreeze.
    const Case kCases[] = {
        {"part of the liquid", 3, 5.0, 102.0, 3.0}, {"all liquid", 4, 1.0, 101.0, 0.0},
        {"temperature index", 1, 5.0, 100.0, 5.0},  {"temperature and wind", 2, 5.0, 100.0, 5.0},
        {"deposition index", 13, 5.0, 100.0, 5.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Forcing f;
        f.rmf = 2.0;
        Pack pack = Snow(100.0, c.liquid);
        const CallResult r = CellStep(Daily(c.method), f, -2.0, 1.0, pack);
        EXPECT_EQ(r.melt, 0.0);
        EXPECT_DOUBLE_EQ(pack.solid, c.solidAfter);
        EXPECT_DOUBLE_EQ(pack.liquid, c.liquidAfter);
    }
}

TEST(SnowKernels, DepositionAddsToTheSnowfall)
{
    // P 10 mm at s = 1 with D 0.5: 15 mm of snow, 5 mm of it deposited.
    Forcing f;
    f.waterInput = 10.0;
    f.depositionIndex = 0.5;
    Pack pack = Snow(0.0);
    const CallResult r = CellStep(Daily(10), f, -5.0, 1.0, pack);
    EXPECT_DOUBLE_EQ(r.snowfall, 15.0);
    EXPECT_DOUBLE_EQ(r.deposition, 5.0);
    EXPECT_DOUBLE_EQ(pack.solid, 15.0);
    // A lake cell takes every drop as rain.
    f.lake = true;
    Pack lake = Snow(0.0);
    const CallResult open = CellStep(Daily(10), f, -5.0, 1.0, lake);
    EXPECT_EQ(open.snowShare, 0.0);
    EXPECT_DOUBLE_EQ(lake.liquid, 10.0);
}

TEST(SnowKernels, MeltIntoTheHoldingCapacity)
{
    struct Case
    {
        const char* name;
        double solid, liquid, melt;
        double solidAfter, liquidAfter, outflow, meltOnly;
    };
    // CWH 0.1
    const Case kCases[] = {
        {"melt", 100.0, 0.0, 20.0, 80.0, 8.0, 12.0, 12.0},
        {"melt beyond the solid", 10.0, 0.0, 25.0, 0.0, 0.0, 10.0, 10.0},
        {"rain through without melt", 50.0, 9.0, 0.0, 50.0, 5.0, 4.0, 0.0},
        {"held", 50.0, 3.0, 0.0, 50.0, 3.0, 0.0, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Pack pack = Snow(c.solid, c.liquid);
        const snowkernel::Outflow out = snowkernel::ApplyMelt(pack, c.melt, 0.1);
        EXPECT_DOUBLE_EQ(pack.solid, c.solidAfter);
        EXPECT_DOUBLE_EQ(pack.liquid, c.liquidAfter);
        EXPECT_DOUBLE_EQ(out.outflow, c.outflow);
        EXPECT_DOUBLE_EQ(out.meltOnly, c.meltOnly);
        EXPECT_DOUBLE_EQ(pack.total, c.solidAfter + c.liquidAfter);
    }
}

TEST(SnowKernels, SaturationVapourPressuresAndSeason)
{
    // Over ice at -10 deg C the air holds 2.60 hPa; over water at 20 deg C 23.4 hPa.
    EXPECT_NEAR(snowkernel::SaturationOverIce(-10.0), 2.597, 0.002);
    EXPECT_NEAR(snowkernel::SaturationOverWater(20.0), 23.4, 0.05);
    EXPECT_NEAR(snowkernel::SaturationOverIce(0.0), 6.1071, 1e-12);
    // The seasonal sine runs over the day of year: mean on day 80, no jump between months.
    EXPECT_EQ(snowkernel::DayOfYear(15, 3), 74);
    EXPECT_EQ(snowkernel::DayOfYear(31, 12), 365);
    EXPECT_EQ(snowkernel::DayOfYear(1, 1), 1);
    EXPECT_NEAR(snowkernel::SeasonalFactor(1.0, 3.0, 21, 3), 2.0, 1e-12);
    EXPECT_NEAR(snowkernel::SeasonalFactor(1.0, 3.0, 21, 6), 3.0, 1e-3);
    EXPECT_LT(snowkernel::SeasonalFactor(1.0, 3.0, 1, 9),
              snowkernel::SeasonalFactor(1.0, 3.0, 31, 8));
    // Fresh snow is brightest; its albedo decays by exp(-0.12 age) in frost, exp(-0.05 age) above.
    EXPECT_DOUBLE_EQ(snowkernel::SnowAlbedo(0.5, 0.9, 0.0, -5.0), 0.9);
    EXPECT_NEAR(snowkernel::SnowAlbedo(0.5, 0.9, 10.0, 0.0), 0.5 + 0.4 * 0.301194211912, 1e-12);
    EXPECT_NEAR(snowkernel::SnowAlbedo(0.5, 0.9, 10.0, 0.1), 0.5 + 0.4 * 0.606530659713, 1e-12);
}

// Forcing of a mild, sunny, humid day for the energy-balance methods.
Forcing SunnyDay()
{
    Forcing f;
    f.humidity = 0.8;
    f.cloudiness = 0.3;
    f.globalRadiation = 3000.0;  // Wh/m2 per day
    f.albedo = 0.6;
    f.wind = 2.0;
    f.elevation = 800.0;
    return f;
}

TEST(SnowKernels, EnergyBalanceMeltUsesTheAbsorbedEnergyOnce)
{
    const Parameters p = Daily(5);
    const Forcing f = SunnyDay();
    // A ripe pack: all absorbed energy melts.
    Pack whole = Snow(200.0, 5.0);
    whole.snowTemperature = kFreezing;
    const CallResult once = CellStep(p, f, 3.0, 1.0, whole);
    ASSERT_GT(once.absorbed, 0.0);
    EXPECT_NEAR(once.melt * snowkernel::kLatentHeatFusion, once.absorbed, 1e-6 * once.absorbed);
    // The same day in two parts melts as much, not n^2 + (1 - n)^2 of it.
    Pack parts = Snow(200.0, 5.0);
    parts.snowTemperature = kFreezing;
    const double n = 0.4;
    const double split =
        CellStep(p, f, 3.0, n, parts).melt + CellStep(p, f, 3.0, 1.0 - n, parts).melt;
    EXPECT_NEAR(split, once.melt, 1e-9 * once.melt);
}

TEST(SnowKernels, AFrozenPackWarmsWithTheHeatCapacityOfBothPhases)
{
    // The energy sum of a cold, wet pack in saturated air (no sublimation): what it absorbs warms
    // its 100 kg of ice (2100 J/(kg K)) and its 10 kg of water (4180 J/(kg K)) together and, once
    // the pack is at 0 deg C, melts it.
    struct Case
    {
        const char* name;
        double radiation;  // Wh/m2 per day
        bool melts;
    };
    const Case cases[] = {{"some sun: it warms and stays frozen", 4000.0, false},
                          {"more sun: it warms to 0 deg C and melts", 6000.0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Forcing f = SunnyDay();
        f.humidity = 1.0;
        f.globalRadiation = c.radiation;
        Pack pack = Snow(100.0, 10.0);
        const double before = kFreezing - 10.0;  // K
        pack.snowTemperature = before;
        const CallResult r = CellStep(Daily(6), f, 1.0, 1.0, pack);
        ASSERT_GT(r.absorbed, 0.0);
        EXPECT_EQ(r.melt > 0.0, c.melts);
        const double warming = (100.0 * 2100.0 + 10.0 * 4180.0) * (pack.snowTemperature - before);
        EXPECT_NEAR(warming + r.melt * 337500.0, r.absorbed, 1e-9 * r.absorbed);
    }
}

// Every method on a random year: what enters the pack (deposition included) equals the change of
// storage plus outflow plus sublimation, to round-off, in every step.
TEST(SnowKernels, MassBalanceOfARandomYear)
{
    for (int method = 1; method <= 14; ++method)
    {
        SCOPED_TRACE(method);
        std::mt19937 random(7 + method);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        Parameters p = Daily(method);
        p.T0 = -0.5;
        Pack pack = Snow(0.0);
        for (int day = 1; day <= 365; ++day)
        {
            Forcing f = SunnyDay();
            f.waterInput = uniform(random) < 0.5 ? 0.0 : 30.0 * uniform(random);
            f.depositionIndex = method == 7 || method == 9 || method == 10 || method == 11 ||
                                        method == 13 || method == 14
                                    ? uniform(random) - 0.3
                                    : 0.0;
            f.humidity = 0.2 + 0.8 * uniform(random);
            f.cloudiness = uniform(random);
            f.globalRadiation = 4000.0 * uniform(random);
            f.rmf = 1.5;
            f.wind = 5.0 * uniform(random);
            f.vapourPressure = 3.0 + 10.0 * uniform(random);
            const double season = -8.0 * std::cos(day * 0.0172);
            const double night = season - 4.0 + 6.0 * uniform(random);
            const double noon = season + 4.0 * uniform(random);
            const double before = pack.solid + pack.liquid;
            const double n = 0.3 + 0.4 * uniform(random);
            CallResult a = CellStep(p, f, night, n, pack);
            CallResult b = CellStep(p, f, noon, 1.0 - n, pack);
            const snowkernel::Outflow out = snowkernel::ApplyMelt(pack, a.melt + b.melt, 0.1);
            const double input = f.waterInput + a.deposition + b.deposition;
            const double change = pack.solid + pack.liquid - before;
            ASSERT_NEAR(input, change + out.outflow + a.evaporation + b.evaporation, 1e-9)
                << "day " << day;
            ASSERT_GE(pack.solid, 0.0);
            ASSERT_GE(pack.liquid, 0.0);
        }
    }
}

}  // namespace
