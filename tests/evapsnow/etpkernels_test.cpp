#include "evapsnow/etpkernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{

using namespace etpkernel;

constexpr double kDay = 1440.0;  // minutes

// The air of the worked example: 20 deg C, relative humidity 0.5, 1013 hPa.
PartAir WorkedAir()
{
    return MakePartAir(20.0, 1013.0, false, 0.0, 0.5);
}

// The top layer's net radiation of the worked example's day part: global radiation 5000 Wh/m2,
// albedo 0.2, relative sunshine 0.5, diffuse fraction 0.25.
double WorkedNetRadiation(const PartAir& air)
{
    TopRadiationInput top;
    top.day = true;
    top.share = 1.0;
    top.stepMinutes = kDay;
    top.netShortwave = 5000.0 * (1.0 - 0.2);
    top.sunshine = 0.5;
    top.diffuseFraction = 0.25;
    return TopNetRadiation(top, air);
}

// One layer, day part of a daily step (figures rounded as a hand computation gives them):
// es = 23.4 hPa, deficit 11.7 hPa, Delta = 1.45 and gamma = 0.67 hPa/K, D = 2.17; ra = 4.72
// ln(200)^2 / 2.08 = 63.7 s/m, rc = 100 / (1 - 0.6^3) = 128 s/m, A = 11.7 mm; L = 681 Wh/m2 per
// mm, longwave loss 1.62e3 Wh/m2, Rn = 0.9 (4000 - 1619) / 681 = 3.14 mm, absorbed 1.87 mm
// (k_ext 0.3, LAI 3), 1.28 mm left for the soil.
TEST(EtpKernels, PenmanMonteithOneLayerMatchesTheWorkedFigures)
{
    const PartAir air = WorkedAir();
    EXPECT_NEAR(SaturationVapourPressure(20.0), 23.38, 0.005);
    EXPECT_NEAR(air.deficit, 11.69, 0.005);
    EXPECT_NEAR(air.slopeRatio, 2.168, 0.001);
    EXPECT_NEAR(air.latentHeat, 681.492, 1e-9);
    EXPECT_NEAR(AerodynamicResistance(0.1, 2.0), 63.70, 0.005);
    EXPECT_NEAR(CanopyResistance(true, 3.0, 1.0, 100.0), 127.55, 0.005);
    EXPECT_NEAR(CanopyResistance(false, 3.0, 1.0, 100.0), 833.33, 0.005);
    EXPECT_NEAR(AerodynamicTerm(kDay, 1.0, air.deficit, 20.0, 63.702), 11.73, 0.005);

    double remaining = WorkedNetRadiation(air);
    EXPECT_NEAR(remaining, 3.144, 0.0005);
    LayerInput layer;
    layer.layer = 1;
    layer.lai = 3.0;
    layer.cover = 1.0;
    layer.rsc = 100.0;
    layer.rsi = 20.0;
    layer.rse = 200.0;
    layer.z0 = 0.1;
    layer.lowest = true;
    double ra1 = 0.0;
    const PenmanMonteithResult r =
        CalcPenmanMonteith(layer, true, kDay, 1.0, air, 2.0, ra1, remaining);
    EXPECT_NEAR(remaining, 1.278, 0.0005);
    EXPECT_NEAR(ra1, 63.70, 0.005);
    EXPECT_NEAR(r.transpiration, 3.05, 0.005);
    EXPECT_NEAR(r.interception, 4.53, 0.005);
    EXPECT_NEAR(r.soil, 2.30, 0.005);
}

// Two layers under the same air and radiation (k_ext 0.5, LAI_scale 10), by hand:
// layer 1 (LAI 4, cover 0.8, rsc 150, rsi 30, z0 1.5 m): absorbed 0.8 * 3.1444 * (1 - e^-2) =
// 2.1751 mm, left 0.9693 mm; ra1 = 4.72 ln(13.33)^2 / 2.08 = 15.225 s/m; rc = 150 / (1 - 0.6^3.2)
// = 186.34 s/m; A = 0.216876 * 86400 * 11.690 / 293.15 / 15.225 = 49.078 mm;
// ET = (2.1751 * 2.1676 + 49.078) / (3.1676 + 186.34 / 15.225) = 3.4916 mm,
// EI = (4.7149 + 49.078) / (30 / 15.225 + 3.1676) = 10.4695 mm.
// layer 2 (LAI 2, cover 0.9, rsc 80, rsi 25, lowest, rse 250): absorbed 0.9 * 0.9693 * (1 - e^-1)
// = 0.5515 mm, left 0.4179 mm; ra = 10 * 4 + 15.225 = 55.225 s/m; rc = 80 / (1 - 0.6^1.8) =
// 133.05 s/m; A = 13.5306 mm; ET = 2.6405 mm, EI = 4.0676 mm, ES = (0.4179 * 2.1676 + 13.5306) /
// (250 / 55.225 + 3.1676) = 1.8762 mm.
TEST(EtpKernels, PenmanMonteithTwoLayersMatchTheHandComputation)
{
    const PartAir air = WorkedAir();
    double remaining = WorkedNetRadiation(air);
    double ra1 = 0.0;
    LayerInput top;
    top.layer = 1;
    top.lai = 4.0;
    top.cover = 0.8;
    top.rsc = 150.0;
    top.rsi = 30.0;
    top.rse = 250.0;
    top.z0 = 1.5;
    top.extinction = 0.5;
    top.laiScale = 10.0;
    const PenmanMonteithResult upper =
        CalcPenmanMonteith(top, true, kDay, 1.0, air, 2.0, ra1, remaining);
    EXPECT_NEAR(remaining, 0.9693, 5e-5);
    EXPECT_NEAR(ra1, 15.2254, 5e-5);
    EXPECT_NEAR(upper.transpiration, 3.4916, 5e-5);
    EXPECT_NEAR(upper.interception, 10.4695, 5e-5);
    EXPECT_EQ(upper.soil, 0.0);

    LayerInput lower = top;
    lower.layer = 2;
    lower.lai = 2.0;
    lower.cover = 0.9;
    lower.rsc = 80.0;
    lower.rsi = 25.0;
    lower.z0 = 0.05;  // below the top layer the roughness length does not count
    lower.lowest = true;
    lower.laiAbove = 4.0;
    const PenmanMonteithResult ground =
        CalcPenmanMonteith(lower, true, kDay, 1.0, air, 2.0, ra1, remaining);
    EXPECT_NEAR(remaining, 0.4179, 5e-5);
    EXPECT_NEAR(ground.transpiration, 2.6405, 5e-5);
    EXPECT_NEAR(ground.interception, 4.0676, 5e-5);
    EXPECT_NEAR(ground.soil, 1.8762, 5e-5);
}

// FAO Irrigation and Drainage Paper 56, Example 18 (Brussels, 6 July): T 16.9 deg C, 100.1 kPa,
// es - ea = 0.589 kPa, u2 = 2.078 m/s, Rn = 13.28 MJ/m2 per day, G = 0; grass reference with rs =
// 70 s/m and ra = 208 / u2. The paper gives 3.9 mm per day; the combination step with this model's
// slope, psychrometer constant and latent heat stays within about 1.5 %.
TEST(EtpKernels, CombinationStepReproducesThePublishedGrassReference)
{
    const double temperature = 16.9;
    const double ra = 208.0 / 2.078;
    const double slopeRatio = SlopeOverPsychrometer(temperature, 1001.0);
    const double netRadiation = 13.28e6 / 3600.0 / LatentHeat(temperature);  // mm
    const double aerodynamic = AerodynamicTerm(kDay, 1.0, 5.89, temperature, ra);
    const double et0 = CombinationEquation(netRadiation, slopeRatio, aerodynamic, 70.0, ra);
    EXPECT_NEAR(et0, 3.9, 3.9 * 0.015);
}

TEST(EtpKernels, EmpiricalMethodsMatchTheirFormulas)
{
    // HAMON: 0.1651 * 2 * 0.5 * 216.7 * 23.38 / 293.3
    EXPECT_NEAR(Hamon(1.0, 0.5, 20.0), 2.852, 0.0005);
    // WENDLING: (93 + 0.36 * 5000 * 0.9) * 37 / (138 * 150)
    EXPECT_NEAR(Wendling(1.0, 5000.0, 0.2, 15.0), 3.062, 0.0005);
    // HAUDE: 6.11 exp(17.62 * 20 / 263.12) * 0.29 * 0.5
    EXPECT_NEAR(Haude(20.0, 0.29, 0.5), 3.381, 0.0005);
    // A large deficit is cut at 7 mm; results below 0 are 0.
    EXPECT_EQ(Haude(35.0, 0.5, 1.0), 7.0);
    EXPECT_EQ(Haude(20.0, 0.29, -0.5), 0.0);
    EXPECT_EQ(Hamon(-1.0, 0.5, 20.0), 0.0);
    EXPECT_EQ(Wendling(1.0, 0.0, 0.2, -30.0), 0.0);
    // Over ice below 0 deg C.
    EXPECT_NEAR(HaudeSaturation(-10.0), 6.11 * std::exp(22.46 * -10.0 / 262.46), 1e-12);
    struct Case
    {
        const char* name;
        double vapourPressure;  // hPa
        double factor;
    };
    const double es = HaudeSaturation(20.0);
    const Case kCases[] = {
        {"negative", -1.0, 1.0}, {"supersaturated", es * 1.1, 0.0}, {"half", es * 0.5, 0.5}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(HaudeDeficitFromVapourPressure(c.vapourPressure, 20.0), c.factor, 1e-12);
    }
}

TEST(EtpKernels, ResistancesAtTheirEdges)
{
    struct Case
    {
        const char* name;
        bool day;
        double lai;
        double cover;
        double rsc;
        double rc;
    };
    const Case kCases[] = {
        {"no leaves", true, 0.0, 1.0, 100.0, 2500.0},
        {"no cover", true, 3.0, 0.0, 100.0, 2500.0},
        {"no leaves, no resistance", true, 0.0, 1.0, 0.0, 0.0},
        {"leaves without resistance", true, 3.0, 1.0, -1.0, 0.0},
        {"night", false, 2.0, 0.5, 100.0, 1.0 / (0.0004 * 2.0 * 0.5)},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(CanopyResistance(c.day, c.lai, c.cover, c.rsc), c.rc, 1e-9);
    }
    // Up to 2 m the logarithmic profile, above it the resistance of a forest.
    EXPECT_NEAR(AerodynamicResistance(2.0, 2.0), 4.72 * std::pow(std::log(10.0), 2) / 2.08, 1e-9);
    EXPECT_NEAR(AerodynamicResistance(2.01, 2.0), 25.0 / 2.08, 1e-12);
}

TEST(EtpKernels, SunshineThresholdAndQuadraticRoots)
{
    double x1 = -1.0;
    double x2 = -1.0;
    EXPECT_EQ(SolveQuadratic(-3.0, 2.0, x1, x2), 2);
    EXPECT_DOUBLE_EQ(x1, 1.0);
    EXPECT_DOUBLE_EQ(x2, 2.0);
    EXPECT_EQ(SolveQuadratic(-2.0, 1.0, x1, x2), 1);
    EXPECT_DOUBLE_EQ(x1, 1.0);
    EXPECT_DOUBLE_EQ(x2, 1.0);
    EXPECT_EQ(SolveQuadratic(0.0, 1.0, x1, x2), 0);
    EXPECT_EQ(x1, 0.0);
    EXPECT_EQ(x2, 0.0);

    struct Case
    {
        const char* name;
        std::array<double, 4> cs;
        SunshineThresholdResult result;
        double x0;
    };
    const Case kCases[] = {
        // The minimum of the cubic: m - sqrt(d) with m = 2.4393, d = 4.823.
        {"cubic", {0.072, -0.808, 1.749, -0.239}, SunshineThresholdResult::kFound, 0.2431},
        {"linear", {-0.5, 2.0, 0.0, 0.0}, SunshineThresholdResult::kFound, 0.25},
        {"linear zero below 0", {0.5, 2.0, 0.0, 0.0}, SunshineThresholdResult::kNoRoot, 0.0},
        // Zeros 0.2 and 2: the larger is tried first, outside [0, 1].
        {"quadratic", {0.4, -2.2, 1.0, 0.0}, SunshineThresholdResult::kFound, 0.2},
        {"no relationship", {0.3, 0.0, 0.0, 0.0}, SunshineThresholdResult::kNoRelationship, 0.0},
        // Derivative 3x^2 + 1 has no real root.
        {"cubic without turning point",
         {0.0, 1.0, 0.0, 1.0},
         SunshineThresholdResult::kNoRoot,
         0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        double x0 = -1.0;
        EXPECT_EQ(SunshineThreshold(c.cs, x0), c.result);
        if (c.result == SunshineThresholdResult::kFound)
        {
            EXPECT_NEAR(x0, c.x0, 5e-5);
        }
    }
}

// Radiation of a cell from what is measured: the ratio to the clear sky, the sunshine it implies
// and the cloudiness.
TEST(EtpKernels, CellRadiationFromTheMeasuredInputs)
{
    const std::array<double, 4> c = {0.25, 0.5, 0.25, 0.0};
    const std::array<double, 4> cs = {0.072, -0.808, 1.749, -0.239};
    const double x0 = 0.2431;
    RadiationInput base;
    base.hasRadiation = true;
    base.clearSky = 4000.0;
    base.albedo = 0.2;
    base.maxRadiation = 1e9;

    // A measured ratio of 1.3 counts as 1: clear sky, cloudiness 0.997 + 0.4473 - 1.4059.
    RadiationInput bright = base;
    bright.radiation = 5200.0;
    CellRadiation r = ComputeCellRadiation(bright, c, cs, x0);
    EXPECT_DOUBLE_EQ(r.ratio, 1.0);
    EXPECT_NEAR(r.cloudiness, 0.0384, 1e-12);
    EXPECT_NEAR(r.sunshine, std::min(1.0, 0.072 - 0.808 + 1.749 - 0.239), 1e-12);
    EXPECT_DOUBLE_EQ(r.global, 5200.0);
    EXPECT_DOUBLE_EQ(r.netShortwave, 5200.0 * 0.8);

    // At or below x0 no sun shines.
    RadiationInput dull = base;
    dull.radiation = 0.2 * 4000.0;
    r = ComputeCellRadiation(dull, c, cs, x0);
    EXPECT_EQ(r.sunshine, 0.0);

    // No clear sky (the sun too low): no ratio, no sunshine, cloudiness 0.997.
    RadiationInput low = base;
    low.clearSky = 0.0;
    low.radiation = 20.0;
    r = ComputeCellRadiation(low, c, cs, x0);
    EXPECT_EQ(r.ratio, 0.0);
    EXPECT_EQ(r.sunshine, 0.0);
    EXPECT_NEAR(r.cloudiness, 0.997, 1e-12);

    // Radiation and sunshine both measured: the sunshine decides the ratio; a correction of 1.4
    // raises only the direct share of the sunny part, and the corrected value is handed back.
    RadiationInput both = base;
    both.hasSunshine = true;
    both.sunshine = 0.6;
    both.clearSky = 0.0;
    both.radiation = 3000.0;
    both.hasCorrection = true;
    both.correction = 1.4;
    r = ComputeCellRadiation(both, c, cs, x0);
    EXPECT_NEAR(r.ratio, 0.25 + 0.5 * 0.6 + 0.25 * 0.36, 1e-12);
    EXPECT_NEAR(r.global, (0.75 * 0.6 * 0.4 + 1.0) * 3000.0, 1e-9);
    EXPECT_NEAR(r.correctedInput, r.global, 1e-12);
    both.maxRadiation = 3100.0;
    EXPECT_DOUBLE_EQ(ComputeCellRadiation(both, c, cs, x0).global, 3100.0);

    // Sunshine alone: the clear sky times the ratio; with a correction the diffuse part c0 stays.
    RadiationInput sunny;
    sunny.hasSunshine = true;
    sunny.sunshine = 0.5;
    sunny.clearSky = 4000.0;
    sunny.maxRadiation = 1e9;
    r = ComputeCellRadiation(sunny, c, cs, x0);
    EXPECT_NEAR(r.global, (0.25 + 0.25 + 0.0625) * 4000.0, 1e-9);
    sunny.hasCorrection = true;
    sunny.correction = 0.5;
    r = ComputeCellRadiation(sunny, c, cs, x0);
    EXPECT_NEAR(r.global, (0.5 * (0.5 + 0.25 * 0.5) * 0.5 + 0.25) * 4000.0, 1e-9);

    // A step without daylight: no radiation, the day's mean sunshine, cloudiness 0.5.
    RadiationInput night = base;
    night.allNight = true;
    night.meanSunshine = 0.4;
    r = ComputeCellRadiation(night, c, cs, x0);
    EXPECT_EQ(r.global, 0.0);
    EXPECT_EQ(r.sunshine, 0.4);
    EXPECT_EQ(r.cloudiness, 0.5);
}

TEST(EtpKernels, ClearSkySkipsSubIntervalsWithoutSun)
{
    const double cosines[4] = {0.0, 0.5, -0.01, 0.8};
    const double expected = std::pow(0.7, 1.0 / 0.5) * 1367.0 * 0.5 * 0.5 +
                            std::pow(0.7, 1.0 / 0.8) * 1367.0 * 0.5 * 0.8;
    EXPECT_NEAR(ClearSkyRadiation(cosines, 3, 0.5, 0.7, 1013.0), expected, 1e-9);
}

// Measured net radiation is the step's: a step with a night and a day part shares it between
// them instead of counting it in each.
TEST(EtpKernels, MeasuredNetRadiationIsSharedBetweenTheParts)
{
    const PartAir air = WorkedAir();
    TopRadiationInput in;
    in.netRadiationGiven = true;
    in.netRadiation = 3000.0;
    in.stepMinutes = 60.0;
    in.share = 0.3;
    const double night = TopNetRadiation(in, air);
    in.day = true;
    in.share = 0.7;
    const double day = TopNetRadiation(in, air);
    EXPECT_NEAR(night + day, 3000.0 / air.latentHeat, 1e-12);
    EXPECT_NEAR(day, 0.7 * 3000.0 / air.latentHeat, 1e-12);
}

// A lake with water at the lowest layer: no interception and no soil; transpiration takes all
// the radiation left, with no canopy resistance.
TEST(EtpKernels, OpenWaterTakesAllRadiationLeft)
{
    const PartAir air = WorkedAir();
    LayerInput lake;
    lake.layer = 1;
    lake.z0 = 0.001;
    lake.lowest = true;
    lake.openWater = true;
    lake.rsi = 20.0;
    lake.rse = 200.0;
    double remaining = 3.0;
    double ra1 = 0.0;
    const PenmanMonteithResult r =
        CalcPenmanMonteith(lake, true, kDay, 1.0, air, 2.0, ra1, remaining);
    const double ra = AerodynamicResistance(0.001, 2.0);
    const double aerodynamic = AerodynamicTerm(kDay, 1.0, air.deficit, 20.0, ra);
    EXPECT_NEAR(r.transpiration, (3.0 * air.slopeRatio + aerodynamic) / (air.slopeRatio + 1.0),
                1e-12);
    EXPECT_EQ(r.interception, 0.0);
    EXPECT_EQ(r.soil, 0.0);
}

TEST(EtpKernels, SnowEvaporatesFromLayersThenSoil)
{
    struct Case
    {
        const char* name;
        double storage;  // mm
        double layer1;
        double layer2;
        double soil;
        double evaporated;
    };
    const Case kCases[] = {
        {"all taken", 3.0, 0.0, 0.0, 1.5, 3.0},
        {"first layer only", 0.5, 0.5, 1.5, 2.0, 0.5},
        {"more snow than demand", 9.0, 0.0, 0.0, 0.0, 4.5},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        double potentials[3] = {0.0, 1.0, 1.5};
        double soil = 2.0;
        double storage = c.storage;
        EXPECT_NEAR(EvaporateSnow(storage, potentials, 2, soil), c.evaporated, 1e-12);
        EXPECT_NEAR(potentials[1], c.layer1, 1e-12);
        EXPECT_NEAR(potentials[2], c.layer2, 1e-12);
        EXPECT_NEAR(soil, c.soil, 1e-12);
        EXPECT_NEAR(storage, c.storage - c.evaporated, 1e-12);
    }
}

}  // namespace
