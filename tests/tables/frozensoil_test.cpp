/*
 * Compares the freezing tables and frozen-soil lookups of SoilRecord with closed-form formulas and
 * hand-worked numbers. A helper fills one or two layers with fixed parameters, builds the soil
 * tables and then the freezing tables, which hold 1001 entries from 0 to -10 degC. The first tests
 * hold these tables against the formulas. The later ones go through the lookups, where a drier
 * layer first has its temperature shifted towards 0 and the shifted value is then looked up.
 * Layers count from 1, so the arrays carry an extra element 0, and several tests fill it with -7
 * to show that it is not written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tables/soilrecord.h"

namespace
{

constexpr double kFactor = 1.22;  // m of suction per degree below 0
// Negative, so entry i of a freezing table stands for i * kDelta: entry 58 is -0.58 degC and entry
// 1000 is the limit of -10 degC.
constexpr double kDelta = -0.01;  // degC per freezing-table step

struct Layer
{
    double thetaSat;
    double thetaRes;
    double alpha;  // 1/m
    double n;
};

// Layer 1 has its slope peak near -0.58 degC, layer 2 near -0.13 degC.
constexpr Layer kLayers[] = {{0.40, 0.05, 1.0, 2.0}, {0.45, 0.10, 3.0, 1.5}};

// Van Genuchten curve with the frost acting as suction: b = |t| * kFactor * alpha and the result
// is (1 / (b^n + 1))^(1 - 1/n). Layer 1 at -1 degC has b = 1.22 and keeps about 0.634 of its water
// liquid. The absolute value would make a positive t look like frost, so callers pass t at or
// below 0.
double LiquidSaturation(const Layer& p, double t)
{
    const double b = std::fabs(t * kFactor) * p.alpha;
    return std::pow(1.0 / (std::pow(b, p.n) + 1.0), 1.0 - 1.0 / p.n);
}
// Derivative of LiquidSaturation by the chain rule for t below 0. The minus sign of |t| cancels
// the one from the outer power, so the slope is positive. With n above 1 the factor b^(n-1) makes
// it 0 at t = 0; from there it climbs to one peak and falls off towards the cold.
double Slope(const Layer& p, double t)
{
    const double m = 1.0 - 1.0 / p.n;
    const double b = std::fabs(t * kFactor) * p.alpha;
    return p.n * m * p.alpha * kFactor * std::pow(b, p.n - 1.0) *
           std::pow(std::pow(b, p.n) + 1.0, -m - 1.0);
}

// Returns a record whose tables are ready for lookups. The default gives both entries of kLayers
// one layer each; with 1 just the first entry is used.
SoilRecord MakeFrozenSoil(int layers = 2)
{
    SoilRecord soil(5);
    soil.AllocateLayers(layers);
    for (int layer = 0; layer <= layers; ++layer)
    {
        // Element 0 and layer 1 share the first parameter set, layer 2 takes the second.
        const Layer& p = kLayers[layer <= 1 ? 0 : 1];
        soil.theta_sat[layer] = p.thetaSat;
        soil.theta_res[layer] = p.thetaRes;
        soil.alpha[layer] = p.alpha;
        soil.Par_n[layer] = p.n;
        soil.Par_m[layer] = 1.0 - 1.0 / p.n;
        // Differs by layer, 1e-5 and 2e-5, so that a mix-up of layers shows in the conductivity
        // test.
        soil.ksat[layer] = 1e-5 * layer;
        soil.DryDensity[layer] = 1500.0;
        soil.DryHeatCapacity[layer] = 800.0;
        soil.BuildSoilTables(layer);
    }
    // Comes after the first loop because the freezing curve is worked out from the layer
    // parameters set there; element 0 gets no curve.
    for (int layer = 1; layer <= layers; ++layer)
    {
        soil.TabulateFreezingCurve(layer, kFactor);
    }
    return soil;
}

// The shift worked out from the closed-form slope: the temperature colder than the
// peak at which the slope has fallen to the target, then the two-piece shift.
double ExpectedShift(const Layer& p, double peak, double target)
{
    // The coldest tabulated temperature. It stays the answer when the slope there has not yet
    // fallen below the target, as for target 0.
    double tg = -10.0;
    if (Slope(p, tg) < target)
    {
        double warm = peak;
        double cold = -10.0;
        // Bisection that keeps the slope at warm at or above the target and the slope at cold
        // below it. It has to start at the peak, since the slope falls steadily only on the cold
        // side. 200 halvings bring the interval of up to 10 degrees down to the resolution of a
        // double.
        for (int i = 0; i < 200; ++i)
        {
            const double mid = 0.5 * (warm + cold);
            (Slope(p, mid) >= target ? warm : cold) = mid;
        }
        tg = 0.5 * (warm + cold);
    }
    if (tg >= peak)
    {
        return 0.0;
    }
    // More than 30 percent beyond the peak, counted from 0, the shift is the distance to 1.15
    // times the peak.
    if (tg < 1.3 * peak)
    {
        return tg - 1.15 * peak;
    }
    // This reduces to half the distance from the peak, 0.5 * (tg - peak). With a peak at -0.58 and
    // tg at -0.696 the shift is -0.058. At 1.3 times the peak both pieces give 0.15 * peak, so the
    // curve has no jump.
    return tg - ((tg - peak) * 0.15 / (peak * 0.3) + 1.0) * peak;
}

}  // namespace

TEST(FrozenSoil, CurveAndSlopeFollowVanGenuchtenAtTheFrost)
{
    const SoilRecord soil = MakeFrozenSoil();
    for (int layer = 1; layer <= 2; ++layer)
    {
        SCOPED_TRACE(layer);
        const Layer& p = kLayers[layer - 1];
        const std::vector<double>& q = soil.liquidSaturation[layer];
        const std::vector<double>& d = soil.liquidSaturationSlope[layer];
        // An assertion that ends the test, because the loops below index up to entry 1000.
        ASSERT_EQ(q.size(), 1001u);
        EXPECT_EQ(q[0], 1.0);
        EXPECT_EQ(d[0], 0.0);
        // Entries 58 and 13 sit at the slope peaks of layers 1 and 2; 1 and 1000 are the ends of
        // the frozen range.
        for (int i : {1, 13, 58, 100, 500, 999, 1000})
        {
            SCOPED_TRACE(i);
            EXPECT_NEAR(q[i], LiquidSaturation(p, i * kDelta), 1e-14);
            EXPECT_NEAR(d[i], Slope(p, i * kDelta), 1e-12);
        }
        // The slope is the derivative of the liquid saturation with temperature.
        for (int i : {20, 40, 300, 900})
        {
            // Central difference over two steps. The step is negative and the saturation falls
            // towards the cold, so the quotient is positive like the tabulated slope. The ratio is
            // compared because the slope varies widely over these entries.
            const double difference = (q[i + 1] - q[i - 1]) / (2 * kDelta);
            EXPECT_NEAR(d[i] / difference, 1.0, 2e-3) << i;
        }
    }
}

TEST(FrozenSoil, ShiftTableFollowsTheSlopeCurve)
{
    const SoilRecord soil = MakeFrozenSoil();
    for (int layer = 1; layer <= 2; ++layer)
    {
        SCOPED_TRACE(layer);
        const Layer& p = kLayers[layer - 1];
        const std::vector<double>& d = soil.liquidSaturationSlope[layer];
        const std::vector<double>& z = soil.freezingPointShift[layer];
        int peakIndex = 0;
        for (int i = 1; i <= 1000; ++i)
        {
            // The strict comparison keeps the warmest entry if two slopes were equal.
            if (d[i] > d[peakIndex])
            {
                peakIndex = i;
            }
        }
        const double peak = peakIndex * kDelta;
        // The peak of the closed-form slope lies where b^n = m.
        const double m = 1.0 - 1.0 / p.n;
        // Half a table step, the furthest the nearest entry can lie from the true peak.
        EXPECT_NEAR(peak, -std::pow(m, 1.0 / p.n) / (p.alpha * kFactor), 0.005);

        // Saturated: the full slope is reached at the peak itself, no shift.
        EXPECT_EQ(z[1000], 0.0);
        // Dry: target slope 0, reached only at the freezing limit.
        EXPECT_NEAR(z[0], -10.0 - 1.15 * peak, 1e-12);
        // Across both pieces: i = 100..950 lie beyond 1.3 times the peak, 990 and 999 within.
        for (int i : {1, 10, 100, 500, 900, 950, 990, 999})
        {
            SCOPED_TRACE(i);
            EXPECT_LE(z[i], 0.0);
            // Within a tenth of a table step: near the peak the slope is flat, and the table
            // finds its crossing by linear interpolation.
            EXPECT_NEAR(z[i], ExpectedShift(p, peak, i / 1000.0 * d[peakIndex]), 1e-3);
        }
    }
}

// Relative saturation x maps to position 1000 * x in the shift table, so 0.2503 is 0.3 of the way
// from entry 250 to 251. The table holds values at or below 0 and the lookup returns the
// magnitude. Inputs far outside 0 to 1 give the end entries and NaN gives the dry one, while
// -0.0005, half an entry below 0, is extended along the first two entries.
TEST(FrozenSoil, FreezingPointShiftInterpolatesOverTheRelativeSaturation)
{
    const SoilRecord soil = MakeFrozenSoil();
    const std::vector<double>& z = soil.freezingPointShift[1];
    struct Case
    {
        const char* name;
        double x;
        double expected;  // K
    };
    const Case cases[] = {
        {"dry", 0.0, std::fabs(z[0])},
        {"half", 0.5, std::fabs(z[500])},
        {"between entries", 0.2503, std::fabs(0.3 * z[251] + 0.7 * z[250])},
        {"saturated", 1.0, 0.0},
        {"above saturation", 1.7, std::fabs(z[1000])},
        {"far below dry", -0.5, std::fabs(z[0])},
        {"slightly below dry extrapolates", -0.0005, std::fabs(-0.5 * z[1] + 1.5 * z[0])},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), std::fabs(z[0])},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(soil.GetFreezingPointShift(1, c.x), c.expected, 1e-12);
    }
    // Guards against a table of zeros, which would satisfy the comparisons above.
    EXPECT_GT(soil.GetFreezingPointShift(1, 0.0), 9.0);
}

// Saturated cases have no shift, so they read the table directly: -2.504 degC is position 250.4,
// hence the weights 0.6 and 0.4. Dry cases are shifted by about 9.33 K first: -5 ends above 0 and
// counts as unfrozen, -9.9 ends near -0.57.
TEST(FrozenSoil, LiquidFractionAndSlopeAcrossTheFreezingRange)
{
    const SoilRecord soil = MakeFrozenSoil(1);
    const Layer& p = kLayers[0];
    const std::vector<double>& q = soil.liquidSaturation[1];
    const std::vector<double>& d = soil.liquidSaturationSlope[1];
    const double dryShift = soil.GetFreezingPointShift(1, 0.0);
    struct Case
    {
        const char* name;
        double t;  // degC
        double theta;
        double fraction;
        double slope;      // 1/K
        double tolerance;  // of both
    };
    // Linear interpolation in 0.01-K steps of a smooth curve is within 1e-4 of the curve.
    const Case cases[] = {
        {"above 0", 0.5, p.thetaSat, 1.0, 0.0, 0.0},
        {"at 0", 0.0, p.thetaSat, q[0], d[0], 0.0},
        {"saturated at -1", -1.0, p.thetaSat, q[100], d[100], 1e-15},
        {"saturated between steps", -2.504, p.thetaSat, 0.4 * q[251] + 0.6 * q[250],
         0.4 * d[251] + 0.6 * d[250], 1e-12},
        // At the limit the fraction is 0 but the slope is still evaluated, at the last entry.
        {"saturated at the limit", -10.0, p.thetaSat, 0.0, d[1000], 1e-15},
        {"below the limit", -10.5, p.thetaSat, 0.0, 0.0, 0.0},
        // A dry layer freezes more than 9 K colder.
        {"dry at -5 is unfrozen", -5.0, p.thetaRes, 1.0, 0.0, 0.0},
        {"dry at -9.9", -9.9, p.thetaRes, LiquidSaturation(p, -9.9 + dryShift),
         Slope(p, -9.9 + dryShift), 1e-4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double t[] = {0.0, c.t};
        const double theta[] = {0.0, c.theta};
        // No case expects -1, so a lookup that leaves element 1 unwritten fails.
        double fraction[] = {-7.0, -1.0};
        double slope[] = {-7.0, -1.0};
        soil.GetLiquidFraction(fraction, t, theta);
        soil.GetLiquidFractionSlope(slope, t, theta);
        EXPECT_NEAR(fraction[1], c.fraction, c.tolerance);
        EXPECT_NEAR(slope[1], c.slope, c.tolerance);
        EXPECT_EQ(fraction[0], -7.0);
        EXPECT_EQ(slope[0], -7.0);
    }
}

TEST(FrozenSoil, PartlySaturatedLayerFreezesAtTheShiftedTemperature)
{
    const SoilRecord soil = MakeFrozenSoil();
    const double t[] = {0.0, -3.0, -0.4};
    // Residual content plus a share of the pore range of 0.35: relative saturation 0.3 in layer 1
    // and 0.95 in layer 2.
    const double theta[] = {0.0, 0.05 + 0.35 * 0.3, 0.10 + 0.35 * 0.95};
    double fraction[3] = {};
    double slope[3] = {};
    soil.GetLiquidFraction(fraction, t, theta);
    soil.GetLiquidFractionSlope(slope, t, theta);
    for (int layer = 1; layer <= 2; ++layer)
    {
        SCOPED_TRACE(layer);
        const Layer& p = kLayers[layer - 1];
        const double x = (theta[layer] - p.thetaRes) / (p.thetaSat - p.thetaRes);
        const double shifted = t[layer] + soil.GetFreezingPointShift(layer, x);
        // Both bounds must hold for the case to mean anything: the layer is still frozen after the
        // shift, and the shift did move it.
        ASSERT_LT(shifted, 0.0);
        ASSERT_GT(shifted, t[layer]);
        EXPECT_NEAR(fraction[layer], LiquidSaturation(p, shifted), 1e-5);
        EXPECT_NEAR(slope[layer], Slope(p, shifted), 1e-3);
    }
}

TEST(FrozenSoil, NoTemperaturesLeaveTheOutputsAlone)
{
    const SoilRecord soil = MakeFrozenSoil();
    const double theta[] = {0.0, 0.3, 0.3};
    double fraction[] = {-7.0, -7.0, -7.0};
    double slope[] = {-7.0, -7.0, -7.0};
    soil.GetLiquidFraction(fraction, nullptr, theta);
    soil.GetLiquidFractionSlope(slope, nullptr, theta);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(fraction[i], -7.0);
        EXPECT_EQ(slope[i], -7.0);
    }
}

TEST(FrozenSoil, HeatCapacityOfDrySoilWaterAndIce)
{
    // One case per layer. Dry soil 1500 kg/m3 * 800 J/(kg K); water content 0.3; water 1000 kg/m3
    // and 4187 J/(kg K); ice 2090 J/(kg K) at 0 degC and 1940 at -20 degC; additive term 100.
    struct Case
    {
        const char* name;
        double t;  // degC
        double liquid;
        double expected;  // J/(m3 K)
    };
    // The expected values add dry soil, 1500 * 800 = 1.2e6, water and ice weighted by the liquid
    // fraction times 0.3 * 1000 = 300 kg/m3, and the additive 100. Between -20 and 0 degC the ice
    // value is linear: at -5 it is 2090 - 0.25 * 150 = 2052.5.
    const Case cases[] = {
        {"below -20: ice at -20", -25.0, 0.2, 1.2e6 + (0.2 * 4187 + 0.8 * 1940) * 300 + 100},
        {"at -20: ice at -20", -20.0, 0.2, 1.2e6 + (0.2 * 4187 + 0.8 * 1940) * 300 + 100},
        {"at -10: mean of the ice values", -10.0, 0.5,
         1.2e6 + (0.5 * 4187 + 0.5 * 2015) * 300 + 100},
        {"at -5: a quarter of the way", -5.0, 0.0, 1.2e6 + 2052.5 * 300 + 100},
        {"at 0: water", 0.0, 1.0, 1.2e6 + 4187 * 300 + 100},
        {"above 0 the ice value is the one at 0", 5.0, 0.0, 1.2e6 + 2090 * 300 + 100},
    };
    const int layers = static_cast<int>(std::size(cases));
    SoilRecord soil;
    soil.AllocateLayers(layers);
    std::vector<double> t(layers + 1), liquid(layers + 1), theta(layers + 1, 0.3),
        additive(layers + 1, 100.0), capacity(layers + 1, -7.0);
    for (int layer = 1; layer <= layers; ++layer)
    {
        soil.DryDensity[layer] = 1500.0;
        soil.DryHeatCapacity[layer] = 800.0;
        t[layer] = cases[layer - 1].t;
        liquid[layer] = cases[layer - 1].liquid;
    }
    soil.GetHeatCapacity(t.data(), capacity.data(), liquid.data(), additive.data(), theta.data(),
                         1000.0, 4187.0, 2090.0, 1940.0);
    EXPECT_EQ(capacity[0], -7.0);
    for (int layer = 1; layer <= layers; ++layer)
    {
        SCOPED_TRACE(cases[layer - 1].name);
        EXPECT_NEAR(capacity[layer], cases[layer - 1].expected, 1e-8);
    }
}

TEST(FrozenSoil, ConductivityOfPartlyFrozenSoil)
{
    const SoilRecord soil = MakeFrozenSoil(1);
    const double ksat = 1e-5;  // m/s, layer 1
    const double kMin = std::exp(-20.0);
    // Conductivity at water content 0.3 without ice, the starting point of the blended cases.
    const double kAt30 = soil.GetRelativeConductivity(1, 0.3, 0.3) * ksat;
    // The expected values blend the logarithms of the unfrozen conductivity and of exp(-20). The
    // weight of the ice end is ice content over reference, at most 1: half of 0.3 frozen against a
    // reference of 0.6 gives 0.15 / 0.6 = 0.25. A reference of 0 counts as full ice.
    struct Case
    {
        const char* name;
        double liquid;
        double theta;
        double reference;
        double expected;  // m/s
    };
    const Case cases[] = {
        {"unfrozen", 1.0, 0.3, 0.3, kAt30},
        {"all ice, full reference", 0.0, 0.3, 0.3, kMin},
        {"all ice above the reference", 0.0, 0.3, 0.15, kMin},
        {"half ice at half the reference", 0.5, 0.3, 0.6,
         std::exp(std::log(kAt30) * 0.75 + 0.25 * -20.0)},
        {"no reference", 0.0, 0.3, 0.0, kMin},
        {"below residual: no conductivity", 1.0, 0.02, 0.3, 1e-23},
        {"no water", 0.0, 0.0, 0.3, std::exp(std::log(1e-23) * 0.999 + 0.001 * -20.0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double liquid[] = {0.0, c.liquid};
        const double theta[] = {0.0, c.theta};
        const double reference[] = {0.0, c.reference};
        double conductivity[] = {-7.0, -7.0};
        soil.GetFrozenSoilConductivity(conductivity, liquid, theta, reference);
        // Compared as a ratio, since the expected values go down to 1e-23, where an absolute
        // tolerance would accept nearly anything.
        EXPECT_NEAR(conductivity[1] / c.expected, 1.0, 1e-12);
        EXPECT_EQ(conductivity[0], -7.0);
    }
    // Without liquid fractions every layer keeps its saturated conductivity.
    const SoilRecord twoLayers = MakeFrozenSoil(2);
    const double theta[] = {0.0, 0.3, 0.3};
    double conductivity[] = {-7.0, -7.0, -7.0};
    twoLayers.GetFrozenSoilConductivity(conductivity, nullptr, theta, theta);
    EXPECT_EQ(conductivity[1], 1e-5);
    EXPECT_EQ(conductivity[2], 2e-5);
}

TEST(FrozenSoil, LookupsFromParallelThreadsAgreeAndLeaveTheTablesUnchanged)
{
    const SoilRecord soil = MakeFrozenSoil();
    // Copy taken before the lookups, to compare the tables with afterwards.
    const SoilRecord before = soil;
    const int cells = 20000;
    std::vector<double> serial(4 * cells);
    std::vector<double> parallel(4 * cells);
    auto evaluate = [&soil](int cell, double* out)
    {
        // Layer 1 runs from the limit of -10 up to almost 0.5 degC, so it crosses both ends of the
        // freezing range; layer 2 runs from 0 down to almost -5.
        const double t[] = {0.0, -10.0 + 10.5 * cell / cells, -5.0 * cell / cells};
        // The remainders sweep both layers from residual to saturated. Their periods of 97 and 89
        // differ, so the layers meet in many combinations.
        const double theta[] = {0.0, 0.05 + 0.35 * (cell % 97) / 96.0,
                                0.1 + 0.35 * (cell % 89) / 88.0};
        double fraction[3];
        double slope[3];
        soil.GetLiquidFraction(fraction, t, theta);
        soil.GetLiquidFractionSlope(slope, t, theta);
        out[0] = fraction[1];
        out[1] = fraction[2];
        out[2] = slope[1];
        out[3] = slope[2];
    };
    for (int cell = 0; cell < cells; ++cell)
    {
        evaluate(cell, &serial[4 * cell]);
    }
#pragma omp parallel for schedule(runtime)
    // Every cell writes its own four slots of the result, so the threads share nothing but the
    // const record.
    for (int cell = 0; cell < cells; ++cell)
    {
        evaluate(cell, &parallel[4 * cell]);
    }
    // Exact equality is meant: the same inputs must give the same doubles, whichever thread does
    // the work.
    EXPECT_EQ(serial, parallel);
    EXPECT_EQ(soil.liquidSaturation, before.liquidSaturation);
    EXPECT_EQ(soil.liquidSaturationSlope, before.liquidSaturationSlope);
    EXPECT_EQ(soil.freezingPointShift, before.freezingPointShift);
}
