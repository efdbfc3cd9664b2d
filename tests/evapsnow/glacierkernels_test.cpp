/*
 * Checks the glacier kernel functions one at a time against numbers worked out by hand or from a
 * closed form. Most tests run a table of named cases, with SCOPED_TRACE putting the case name into
 * a failure message. Functions that change a pack or a firn array work in place, so those tests
 * pass a copy and keep the case's own values for comparison. Several tests also check the water
 * balance, which catches water lost or created even where the single results look plausible.
 */
#include "evapsnow/glacierkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using glacierkernel::IceFirnMelt;
using snowkernel::Pack;

constexpr double kNodata = -9999.0;

// Constant input from a start outflow: Q_n = I + (Q_0 - I) e^(-n/k), the closed form of n steps.
TEST(GlacierKernel, ReservoirDecaysAndConvergesInClosedForm)
{
    struct Case
    {
        const char* name;
        double start;  // mm per step
        double input;  // mm per step
        double k;      // steps
        int steps;
    };
    const Case kCases[] = {{"empties", 10.0, 0.0, 3.0, 7},
                           {"fills", 0.0, 4.0, 25.0, 40},
                           {"slow decay towards input", 9.0, 2.0, 0.5, 5}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        double q = c.start;
        for (int n = 1; n <= c.steps; ++n)
        {
            // Each result is the next step's start, so errors would add up over n. In the first
            // case step 1 gives 10 e^(-1/3), about 7.165.
            q = glacierkernel::ReservoirStep(q, c.input, c.k);
            EXPECT_NEAR(q, c.input + (c.start - c.input) * std::exp(-n / c.k), 1e-12);
        }
    }
    // A recession constant of 0 steps passes the input straight through.
    EXPECT_DOUBLE_EQ(glacierkernel::ReservoirStep(7.0, 3.0, 0.0), 3.0);
}

// The outflow of every step is its input less the change of the storage Q / (e^(1/k) - 1).
TEST(GlacierKernel, ReservoirKeepsItsWater)
{
    const double k = 4.0;
    // Storage that belongs to an outflow q under this recession. With k = 4, going from q = 1.5
    // with input 12 gives an outflow of about 3.823, and the storage grows by the other 8.177.
    const auto storage = [k](double q) { return q / (std::exp(1.0 / k) - 1.0); };
    const std::vector<double> inputs = {12.0, 0.0, 0.0, 3.5, 30.0, 0.1, 0.0, 0.0, 8.0};
    double q = 1.5;
    const double startStorage = storage(q);
    double in = 0.0;
    double out = 0.0;
    for (double input : inputs)
    {
        // Must be taken before q is overwritten, as the storage is derived from q alone.
        const double before = storage(q);
        q = glacierkernel::ReservoirStep(q, input, k);
        EXPECT_NEAR(q, input - (storage(q) - before), 1e-12);
        in += input;
        out += q;
    }
    // The balance over the whole series; the tolerance is wider than for one step because rounding
    // adds up in both sums.
    EXPECT_NEAR(in - out, storage(q) - startStorage, 1e-11);
}

// 20 mm of snow at 4 deg C above the threshold and 3 mm per degree and day: 12 mm melt, 10 % of the
// 8 mm left held as water, 11.2 mm out. A pack empty before the step does not melt.
TEST(GlacierKernel, IndexSnowStepMeltsAPackThatHeldWater)
{
    struct Case
    {
        const char* name;
        Pack pack;
        double snowfall;
        double rainfall;
        double t;
        double melt;
        double outflow;
        double solid;
        double liquid;
    };
    // The limited case could melt 3 * 10 = 30 mm but has only 2 mm of snow; with no snow left to
    // hold water, the 0.5 mm of liquid leaves too, giving 2.5 mm. In the second and last cases the
    // liquid exceeds 10 % of the solid and still stays, since no melt means no outflow here.
    const Case kCases[] = {
        {"melts", {20.0, 0.0, 20.0, 0, 0}, 0.0, 0.0, 4.0, 12.0, 11.2, 8.0, 0.8},
        {"empty before the step", {0.0, 0.0, 0.0, 0, 0}, 6.0, 1.0, 4.0, 0.0, 0.0, 6.0, 1.0},
        {"melt limited to the snow", {2.0, 0.5, 2.5, 0, 0}, 0.0, 0.0, 10.0, 2.0, 2.5, 0.0, 0.0},
        {"cold: rain stays", {10.0, 0.0, 10.0, 0, 0}, 0.0, 3.0, -1.0, 0.0, 0.0, 10.0, 3.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Pack pack = c.pack;
        const glacierkernel::SnowMelt m =
            glacierkernel::IndexSnowStep(pack, c.snowfall, c.rainfall, 3.0, c.t, 0.0, 0.1);
        EXPECT_NEAR(m.melt, c.melt, 1e-12);
        EXPECT_NEAR(m.outflow, c.outflow, 1e-12);
        // Both melting cases have no rainfall, so their whole outflow counts as melt; without melt
        // the value must be 0.
        EXPECT_NEAR(m.meltOnly, c.melt > 0.0 ? c.outflow : 0.0, 1e-12);
        EXPECT_NEAR(pack.solid, c.solid, 1e-12);
        EXPECT_NEAR(pack.liquid, c.liquid, 1e-12);
        EXPECT_NEAR(pack.total, c.solid + c.liquid, 1e-12);
        // Nothing appears or vanishes.
        EXPECT_NEAR(c.pack.solid + c.pack.liquid + c.snowfall + c.rainfall, pack.total + m.outflow,
                    1e-12);
    }
}

// The 99.0 arguments belong to the branch not taken, so using one by mistake would show in the
// result. The last argument scales ice alone: 8 * 0.5 = 4 in the daily case. With radiation, 2.4 /
// 24 = 0.1 is joined by 100 * 0.002 = 0.2 for snow and firn alike, and by 100 * 0.003 = 0.3 for
// ice.
TEST(GlacierKernel, MeltFactorsByDegreeDaysOrRadiation)
{
    // Daily steps: DDF per day; hourly steps: a 24th of it.
    const glacierkernel::MeltFactors daily =
        glacierkernel::Factors(false, 4.0, 6.0, 8.0, 99.0, 1.0, 99.0, 99.0, 99.0, 0.5);
    EXPECT_DOUBLE_EQ(daily.snow, 4.0);
    EXPECT_DOUBLE_EQ(daily.firn, 6.0);
    EXPECT_DOUBLE_EQ(daily.ice, 4.0);
    const glacierkernel::MeltFactors hourly =
        glacierkernel::Factors(true, 99.0, 99.0, 99.0, 2.4, 24.0, 100.0, 0.002, 0.003, 2.0);
    EXPECT_DOUBLE_EQ(hourly.snow, 0.1 + 0.2);
    EXPECT_DOUBLE_EQ(hourly.firn, 0.1 + 0.2);
    EXPECT_DOUBLE_EQ(hourly.ice, 2.0 * (0.1 + 0.3));
}

TEST(GlacierKernel, IceAndFirnMeltLessTheSnowMelt)
{
    const glacierkernel::MeltFactors factors{3.0, 5.0, 7.0};
    struct Case
    {
        const char* name;
        IceFirnMelt melt;
        double firn;
        double ice;
    };
    // The factor times 2 degrees, less the snow melt and never below 0: static ice gives 7 * 2 - 4
    // = 10 and static firn 5 * 2 - 4 = 6, while 7 * 0.5 - 4 is negative and becomes 0. The first
    // static argument picks the surface, 1 for ice and 2 for firn. The 0.5 case has no snow melt
    // to subtract, so its zeros come from the surface value alone.
    const Case kCases[] = {
        {"static ice", glacierkernel::StaticMelt(1.0, 2.0, factors, 4.0), 0.0, 10.0},
        {"static firn", glacierkernel::StaticMelt(2.0, 2.0, factors, 4.0), 6.0, 0.0},
        {"static snow melt beyond", glacierkernel::StaticMelt(1.0, 0.5, factors, 4.0), 0.0, 0.0},
        {"static other value", glacierkernel::StaticMelt(0.5, 2.0, factors, 0.0), 0.0, 0.0},
        {"dynamic firn", glacierkernel::DynamicMelt(true, 2.0, factors, 1.0), 9.0, 0.0},
        {"dynamic ice", glacierkernel::DynamicMelt(false, 2.0, factors, 1.0), 0.0, 13.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.melt.firn, c.firn);
        EXPECT_DOUBLE_EQ(c.melt.ice, c.ice);
    }
}

TEST(GlacierKernel, FirnMeltsYoungestLayerFirstAndTheRestFromTheIce)
{
    struct Case
    {
        const char* name;
        // Entry 0 is the sum of the layers and entry 1 the youngest layer, so three layers need
        // four entries.
        std::vector<double> levels;  // 0..3
        double melt;
        std::vector<double> after;
        double uncovered;
    };
    // Melt of 7 takes all 5 of layer 1 and 2 of layer 2, leaving a sum of 5. Melt of 20 uses up
    // the 12 there is and returns 8. The nodata layer is written back as 0, and the melt of 1
    // comes from the layer below it.
    const Case kCases[] = {
        {"two layers", {12, 5, 3, 4}, 7.0, {5, 0, 1, 4}, 0.0},
        {"within the first", {12, 5, 3, 4}, 2.0, {10, 3, 3, 4}, 0.0},
        {"more than the firn", {12, 5, 3, 4}, 20.0, {0, 0, 0, 0}, 8.0},
        {"nodata layer counts as 0", {4, kNodata, 4, 0}, 1.0, {3, 0, 3, 0}, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> levels = c.levels;
        EXPECT_DOUBLE_EQ(glacierkernel::TakeFromFirn(levels.data(), 3, c.melt, kNodata),
                         c.uncovered);
        EXPECT_EQ(levels, c.after);
    }
}

TEST(GlacierKernel, FirnLayersShiftDownAndTheDeepestTurnsToIce)
{
    std::vector<double> levels = {6.0, 1.0, 2.0, 3.0};
    // The new 10 enters as layer 1, the old 1 and 2 move down and the 3 drops out, so the sum
    // becomes 10 + 1 + 2 = 13.
    glacierkernel::ShiftFirn(levels.data(), 3, 10.0, kNodata);
    EXPECT_EQ(levels, (std::vector<double>{13.0, 10.0, 1.0, 2.0}));
    // With a single layer the new amount replaces the old one completely, and the sum must equal
    // it.
    std::vector<double> one = {5.0, 5.0};
    glacierkernel::ShiftFirn(one.data(), 1, 2.5, kNodata);
    EXPECT_EQ(one, (std::vector<double>{2.5, 2.5}));
}

// The cell keeps its water: (1 - f) over the open part plus f over the glacier.
TEST(GlacierKernel, ExcessSnowMovesOntoTheGlacierKeepingTheCellsWater)
{
    struct Case
    {
        const char* name;
        double f;
        Pack open;
        Pack glacier;
        double excess;
    };
    // The excess is a depth over the open part and has to be rescaled by area: 500 mm over 0.75 of
    // the cell becomes 500 * 0.75 / 0.25 = 1500 mm on the glacier. With f = 0 there is no area to
    // receive it, so nothing moves even at 2000 mm.
    const Case kCases[] = {
        {"quarter glacier", 0.25, {1200.0, 300.0, 1500.0, 0, 0}, {40.0, 0.0, 40.0, 0, 0}, 500.0},
        {"mostly glacier", 0.9, {1001.0, 0.0, 1001.0, 0, 0}, {0.0, 0.0, 0.0, 0, 0}, 1.0},
        {"below the limit", 0.5, {600.0, 100.0, 700.0, 0, 0}, {10.0, 1.0, 11.0, 0, 0}, 0.0},
        {"no glacier", 0.0, {2000.0, 0.0, 2000.0, 0, 0}, {0.0, 0.0, 0.0, 0, 0}, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Pack open = c.open;
        Pack glacier = c.glacier;
        const double excess = glacierkernel::MoveExcessSnow(open, glacier, c.f, 1000.0);
        EXPECT_NEAR(excess, c.excess, 1e-9);
        // Computed from the untouched case values, because the call has already changed both local
        // packs.
        const double before = (1.0 - c.f) * (c.open.solid + c.open.liquid) +
                              c.f * (c.glacier.solid + c.glacier.liquid);
        EXPECT_NEAR((1.0 - c.f) * open.total + c.f * glacier.total, before, 1e-9);
        if (c.excess > 0.0)
        {
            EXPECT_NEAR(open.total, 1000.0, 1e-9);
            // Solid and liquid move in the pack's proportion.
            EXPECT_NEAR(open.liquid / open.total, c.open.liquid / c.open.total, 1e-12);
        }
    }
}

}  // namespace
