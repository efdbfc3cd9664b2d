/*
 * Checks the soil record's tables of water content, suction and relative conductivity against the
 * closed-form van Genuchten-Mualem equations, which the helpers at the top compute on their own.
 * MakeSoil fills a record in the order the tables need: size the layers, set a layer's parameters,
 * then build its tables. The lookup tests compare results at table entries, where they must agree
 * exactly or to round-off, and between entries, where the step that holds the value bounds the
 * error. Further tests cover initial values, the table ends, NaN, layers with equal tables,
 * parallel use and release. Layers and table entries count from 1, with an element 0 in front.
 */
#include "tables/soilrecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Parameters of one soil, from which the tests derive both the record under test and the values
// expected of it.
struct VanGenuchten
{
    const char* name;
    double thetaSat;
    double thetaRes;
    double alpha;  // 1/m
    double n;
    double tau;
};

// Sand, loam and a clay with n close to 1, plus n = 2 (m = 0.5), where the Mualem term reads
// Se^0.5 * (1 - (1 - Se^2)^0.5)^2, a tortuosity other than 0.5, and a curve so steep that
// neighbouring entries differ by more than a factor of 2.
constexpr VanGenuchten kSoils[] = {
    {"sand", 0.43, 0.045, 14.5, 2.68, 0.5}, {"loam", 0.43, 0.078, 3.6, 1.56, 0.5},
    {"clay", 0.38, 0.068, 0.8, 1.09, 0.5},  {"n2", 0.40, 0.05, 1.0, 2.0, 0.5},
    {"tau-1", 0.45, 0.1, 2.0, 1.4, -1.0},   {"steep, no residual", 0.35, 0.0, 2.0, 5.0, 0.5},
};

double M(const VanGenuchten& p)
{
    // Gives 0.5 for n = 2, about 0.083 for the clay with n = 1.09, and a negative m for n below 1.
    return 1.0 - 1.0 / p.n;
}

// Closed-form van Genuchten-Mualem relations, in the forms of the tables.
double SeAtSuction(const VanGenuchten& p, double h)
{
    // Degree of saturation, 1 at suction 0 and falling as suction grows while n is above 1. For
    // the soil n2 at 1 m it is (1 / (1 + 1))^0.5 = 0.707.
    return std::pow(1.0 / (1.0 + std::pow(p.alpha * h, p.n)), M(p));
}
double ThetaAtSuction(const VanGenuchten& p, double h)
{
    return p.thetaRes + (p.thetaSat - p.thetaRes) * SeAtSuction(p, h);
}
double SuctionAtTheta(const VanGenuchten& p, double theta)
{
    // Inverse of ThetaAtSuction for contents above residual and up to saturation. For n2 a theta
    // of 0.2975 gives se = 0.707, then se^-2 - 1 = 1 and so a suction of 1 m.
    const double se = (theta - p.thetaRes) / (p.thetaSat - p.thetaRes);
    return std::pow(std::pow(se, -1.0 / M(p)) - 1.0, 1.0 / p.n) / p.alpha;
}
double RelativeConductivityAtSe(const VanGenuchten& p, double se)
{
    // For n2 and se = 0.707 the tail is 1 - (1 - 0.5)^0.5 = 0.293 and the result 0.707^0.5 *
    // 0.293^2 = 0.072, so conductivity drops far faster than content.
    const double tail = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / M(p)), M(p));
    return std::pow(se, p.tau) * tail * tail;
}

// A record as the soil-table reader leaves it: every layer, element 0 included, with the
// parameters of p.
SoilRecord MakeSoil(const VanGenuchten& p, int layers = 2)
{
    SoilRecord soil(7);
    soil.AllocateLayers(layers);
    for (int layer = 0; layer <= layers; ++layer)
    {
        soil.theta_sat[layer] = p.thetaSat;
        soil.theta_res[layer] = p.thetaRes;
        soil.alpha[layer] = p.alpha;
        soil.Par_n[layer] = p.n;
        soil.Par_m[layer] = M(p);
        soil.Par_tau[layer] = p.tau;
        // Has to come after the parameters of this layer, since the tables are computed from them.
        soil.BuildSoilTables(layer);
    }
    return soil;
}

const VanGenuchten& Loam()
{
    // Depends on the order of kSoils, as does EachLayerUsesItsOwnTables, which takes sand and clay
    // by index.
    return kSoils[1];
}

}  // namespace

TEST(SoilRecord, ConstructionGivesInitialValuesAndBlockRowDefaults)
{
    const SoilRecord soil;
    struct Case
    {
        const char* name;
        double value;
        double expected;
    };
    // Integer members are widened to double so that one list serves them all. The default sand,
    // silt and clay fractions add up to 1.
    const Case cases[] = {
        {"code", static_cast<double>(soil.code), 0},
        {"method", static_cast<double>(soil.method), 0},
        {"FCap", soil.FCap, 0},
        {"mSB", soil.mSB, 0},
        {"storageDifference", soil.storageDifference, 0},
        {"ksat_topmodel", soil.ksat_topmodel, 0},
        {"suction", soil.suction, 0},
        {"conductivityTableSize", static_cast<double>(soil.conductivityTableSize), 0},
        {"suctionTableSize", static_cast<double>(soil.suctionTableSize), 0},
        {"layerCount", static_cast<double>(soil.layerCount), 0},
        {"horizonCount", static_cast<double>(soil.horizonCount), 0},
        {"kReduction", soil.kReduction, 0},
        {"maxratio", soil.maxratio, 0},
        {"EvapMaxDepth", soil.EvapMaxDepth, 0.1},
        // Set by block rows only: a one-line row carries the values a block row gets without
        // the key rather than leaving them undefined.
        {"MaxInterflowDepth", soil.MaxInterflowDepth, 2.0},
        {"ThicknessScaling", soil.ThicknessScaling, 1.0},
        {"totalSoilDepth", soil.totalSoilDepth, 0},
        {"PMacroThresh", soil.PMacroThresh, 1},
        {"MacroCapacity", soil.MacroCapacity, 0},
        {"MacroDepth", soil.MacroDepth, 0},
        {"CapacityRedu", soil.CapacityRedu, 1},
        {"sand", soil.sand, 0.3333},
        {"silt", soil.silt, 0.3333},
        {"clay", soil.clay, 0.3334},
        {"stones1", soil.stones1, 0},
        {"stones2", soil.stones2, 0},
        {"stones3", soil.stones3, 0},
        {"stones4", soil.stones4, 0},
        {"KMinFrozenSoil", soil.KMinFrozenSoil, -1},
        {"logKMinFrozenSoil", soil.logKMinFrozenSoil, -20},
        {"freezingLimit", soil.freezingLimit, -10},
        {"freezingStepCount", static_cast<double>(soil.freezingStepCount), 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected);
    }
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ(soil.siltingUpParameters[i], 0.0) << "SU_PAR" << i;
    }
    EXPECT_TRUE(soil.name.empty());
    // Before layers are allocated the per-layer arrays are empty, without even an element 0.
    EXPECT_TRUE(soil.ksat.empty());
    EXPECT_TRUE(soil.suctionWaterContents.empty());
    EXPECT_TRUE(soil.liquidSaturation.empty());
    EXPECT_TRUE(soil.dryConductionTerm.empty());
    EXPECT_TRUE(soil.saturatedConductionTerm.empty());

    EXPECT_EQ(SoilRecord(42).code, 42);
}

TEST(SoilRecord, AllocateLayersGivesEveryLayerTheBlockRowDefaults)
{
    SoilRecord soil;
    soil.AllocateLayers(3);
    EXPECT_EQ(soil.layerCount, 3);
    // Allocating layers defines no horizon, yet layersPerHorizon gets a single entry that takes in
    // all three layers.
    EXPECT_EQ(soil.horizonCount, 0);
    EXPECT_EQ(soil.layersPerHorizon, std::vector<int>{3});
    struct Case
    {
        const char* name;
        // Bound to the record's own array, so the record has to outlive the cases.
        const std::vector<double>& values;
        double expected;
    };
    const Case cases[] = {
        {"ksat", soil.ksat, 0},
        {"thickness", soil.thickness, 0},
        {"theta_sat", soil.theta_sat, 0},
        {"theta_res", soil.theta_res, 0},
        {"Par_n", soil.Par_n, 0},
        {"Par_m", soil.Par_m, 0},
        {"alpha", soil.alpha, 0},
        {"Par_tau", soil.Par_tau, 0.5},
        {"k_recession", soil.k_recession, 1},
        {"DryHeatCapacity", soil.DryHeatCapacity, -1},
        {"DryDensity", soil.DryDensity, -1},
        {"DryThermalConduct", soil.DryThermalConduct, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.values, std::vector<double>(4, c.expected));
    }
    EXPECT_EQ(soil.suctionWaterContents.size(), 4u);
    EXPECT_EQ(soil.relativeConductivities.size(), 4u);
    for (const auto* tables :
         {&soil.liquidSaturation, &soil.liquidSaturationSlope, &soil.freezingPointShift})
    {
        ASSERT_EQ(tables->size(), 4u);
        for (const std::vector<double>& table : *tables)
        {
            // One entry more than the 1000 steps that freezingStepCount starts with, so that both
            // ends of the range have an entry.
            EXPECT_EQ(table.size(), 1001u);
        }
    }
}

TEST(SoilRecord, TablesHoldVanGenuchtenMualemAtTheFixedSuctions)
{
    // Counted from 0, while the tables count from 1: entry i belongs to fixed[i - 1], so 3.45 m at
    // index 21 is entry 22.
    const double fixed[] = {0,    0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                            0.07, 0.1,    0.15,  0.2,   0.3,   0.4,   0.6,  0.8,  1.2,  1.6,
                            2.6,  3.45,   6.9,   20,    35,    50,    75,   100,  125,  150};
    for (const VanGenuchten& p : kSoils)
    {
        SCOPED_TRACE(p.name);
        const SoilRecord soil = MakeSoil(p);
        EXPECT_EQ(soil.suctionTableSize, 30);
        EXPECT_EQ(soil.conductivityTableSize, 30);
        for (int layer = 0; layer <= 2; ++layer)
        {
            const auto& w = soil.suctionWaterContents[layer];
            const auto& c = soil.conductivityWaterContents[layer];
            const auto& k = soil.relativeConductivities[layer];
            const auto& v = soil.suctions[layer];
            // Element 0 is not one of the 30 entries and repeats the saturated content.
            EXPECT_EQ(w[0], p.thetaSat);
            EXPECT_EQ(c[0], p.thetaSat);
            for (int i = 1; i <= 30; ++i)
            {
                EXPECT_EQ(v[i], fixed[i - 1]) << i;
            }
            // Suction 0: saturation and full conductivity.
            EXPECT_EQ(w[1], p.thetaSat);
            EXPECT_EQ(k[1], 1.0);
            for (int i = 2; i < 30; ++i)
            {
                SCOPED_TRACE(i);
                const double se = SeAtSuction(p, fixed[i - 1]);
                EXPECT_NEAR(w[i], ThetaAtSuction(p, fixed[i - 1]), 1e-15);
                EXPECT_EQ(c[i], w[i]);
                EXPECT_NEAR(k[i], RelativeConductivityAtSe(p, se), 1e-15);
            }
            // The driest entry is residual content with no conductivity, not the curve at 150 m.
            EXPECT_EQ(w[30], p.thetaRes);
            EXPECT_EQ(c[30], p.thetaRes);
            EXPECT_EQ(k[30], 0.0);
            // Guards the check itself: if the curve at 150 m met the residual content, the lines
            // above could not tell the two apart.
            EXPECT_GT(ThetaAtSuction(p, 150.0), p.thetaRes);
        }
    }
}

TEST(SoilRecord, WaterContentFollowsTheClosedFormWithinTableResolution)
{
    for (const VanGenuchten& p : kSoils)
    {
        SCOPED_TRACE(p.name);
        const SoilRecord soil = MakeSoil(p);
        const auto& w = soil.suctionWaterContents[1];
        // Tabulated suctions give their entries exactly, from 0.002 m on; 0.0005 and 0.001 m lie at
        // the dry end of the two narrow steps, which return their wet end.
        for (int i = 4; i <= 30; ++i)
        {
            // kSoilTableSuctions counts from 1 like the tables, so the index needs no shift here.
            EXPECT_EQ(soil.GetWaterContent(1, kSoilTableSuctions[i]), w[i]) << i;
        }
        // Between entries the result lies in the step that holds the closed-form value, so it
        // is off by no more than that step.
        for (double h = 1e-4; h < 150.0; h *= 1.07)
        {
            SCOPED_TRACE(h);
            int k = 1;
            // Ends with suction k below h and suction k + 1 at or above it. For h = 0.0015 the
            // walk passes 0.0005 and 0.001 and stops at k = 3, the step from 0.001 to 0.002. As h
            // stays below 150, k + 1 does not pass entry 30.
            while (kSoilTableSuctions[k + 1] < h)
            {
                ++k;
            }
            const double got = soil.GetWaterContent(1, h);
            const double exact = ThetaAtSuction(p, h);
            EXPECT_LE(got, w[k]);
            EXPECT_GE(got, w[k + 1]);
            // The lookup and the closed form lie in the same step, so its height is the largest
            // difference possible, even in the narrow steps that are not interpolated.
            EXPECT_LE(std::fabs(got - exact), w[k] - w[k + 1]);
        }
    }
}

TEST(SoilRecord, WaterContentEdgeCases)
{
    const SoilRecord soil = MakeSoil(Loam());
    const auto& w = soil.suctionWaterContents[1];
    struct Case
    {
        const char* name;
        double h;  // m
        double expected;
    };
    // A suction of 0.0007 lies in the step from 0.0005 to 0.001 and takes its wet end, entry 2.
    // For 0.0015 the weight is (0.0015 - 0.001) / (0.002 - 0.001) = 0.5 between entries 3 and 4.
    // Suctions below 0 or above 150 take the content at the nearer end.
    const Case cases[] = {
        {"3.45 m is entry 22 exactly", 3.45, w[22]},
        {"negative suction", -1.0, Loam().thetaSat},
        {"zero suction", 0.0, Loam().thetaSat},
        {"below the first step", 0.0003, Loam().thetaSat},
        {"at the first step", 0.0005, Loam().thetaSat},
        {"within the second step, no interpolation", 0.0007, w[2]},
        {"interpolated between 0.001 and 0.002", 0.0015, w[3] + 0.5 * (w[4] - w[3])},
        {"last entry", 150.0, Loam().thetaRes},
        {"beyond the last entry", 200.0, Loam().thetaRes},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(soil.GetWaterContent(1, c.h), c.expected);
    }
    // Exact equality, since EXPECT_DOUBLE_EQ in the loop accepts a few rounding steps of
    // difference.
    EXPECT_EQ(soil.GetWaterContent(1, 3.45), w[22]);
    EXPECT_EQ(soil.WiltingContent(1), w[22]);
}

TEST(SoilRecord, SuctionFollowsTheClosedFormWithinTableResolution)
{
    for (const VanGenuchten& p : kSoils)
    {
        SCOPED_TRACE(p.name);
        const SoilRecord soil = MakeSoil(p);
        const auto& w = soil.suctionWaterContents[1];
        for (int i = 2; i <= 29; ++i)
        {
            // Going back from content to suction has to return the entry. The two ends, saturation
            // and residual, are left to SuctionEdgeCases.
            EXPECT_NEAR(soil.GetSuction(1, w[i]), kSoilTableSuctions[i], 1e-12) << i;
        }
        // Down to entry 29 (125 m) the closed-form suction lies in the step found.
        const int samples = 2000;
        for (int s = 1; s < samples; ++s)
        {
            // Samples lie between entry 29 and saturation, so the walk stops at k = 28 at the
            // latest. The last step is left out because it ends at the residual content and does
            // not follow the curve.
            const double theta = w[29] + (p.thetaSat - w[29]) * s / samples;
            SCOPED_TRACE(theta);
            int k = 1;
            // Contents fall with rising index, so the walk goes on while the next entry is still
            // wetter than theta.
            while (w[k + 1] > theta)
            {
                ++k;
            }
            const double got = soil.GetSuction(1, theta);
            const double step = kSoilTableSuctions[k + 1] - kSoilTableSuctions[k];
            EXPECT_GE(got, kSoilTableSuctions[k]);
            EXPECT_LE(got, kSoilTableSuctions[k + 1]);
            // The factor leaves room for round-off where the difference comes close to the whole
            // step.
            EXPECT_LE(std::fabs(got - SuctionAtTheta(p, theta)), step * (1 + 1e-12));
        }
    }
}

// A water content that went NaN in the Richards iteration must come back as NaN, which ends the
// iteration, and the search of the table must stay within it.
TEST(SoilRecord, NaNWaterContentGivesNaN)
{
    const SoilRecord soil = MakeSoil(Loam());
    const double nan = std::nan("");
    // An ordered comparison with NaN is false, so a range check of the form theta <= end lets it
    // through.
    EXPECT_TRUE(std::isnan(soil.GetSuction(1, nan)));
    // NaN is given for both contents, so the outcome does not hang on which one is picked as the
    // smaller.
    EXPECT_TRUE(std::isnan(soil.GetRelativeConductivity(1, nan, nan)));
}

TEST(SoilRecord, SuctionEdgeCases)
{
    const SoilRecord soil = MakeSoil(Loam());
    const auto& w = soil.suctionWaterContents[1];
    struct Case
    {
        const char* name;
        double theta;
        double expected;  // m
    };
    // Suction is linear in content within a step: halfway between entries 22 and 23 gives 5.175 m,
    // halfway between entry 29 and residual gives 137.5 m. Contents outside the table are held at
    // 150 m on the dry side and 0 m on the wet side.
    const Case cases[] = {
        {"residual", Loam().thetaRes, 150.0},
        {"below residual", 0.0, 150.0},
        {"saturated", Loam().thetaSat, 0.0},
        {"above saturation", 0.6, 0.0},
        {"halfway between 3.45 and 6.9 m", 0.5 * (w[22] + w[23]), (3.45 + 6.9) / 2},
        // The last step runs from the curve at 125 m to the residual content, not the curve's
        // value at 150 m.
        {"just above residual", 0.5 * (w[29] + Loam().thetaRes), (125.0 + 150.0) / 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(soil.GetSuction(1, c.theta), c.expected, 1e-12);
    }
}

TEST(SoilRecord, RelativeConductivityFollowsTheClosedFormWithinTableResolution)
{
    for (const VanGenuchten& p : kSoils)
    {
        SCOPED_TRACE(p.name);
        const SoilRecord soil = MakeSoil(p);
        const auto& c = soil.conductivityWaterContents[1];
        const auto& k = soil.relativeConductivities[1];
        for (int i = 1; i <= 30; ++i)
        {
            // The ends are included here: entry 1 has to give exactly 1 and entry 30 exactly 0.
            EXPECT_EQ(soil.GetRelativeConductivity(1, c[i], c[i]), k[i]) << i;
        }
        const int samples = 2000;
        for (int s = 1; s < samples; ++s)
        {
            const double theta = c[29] + (p.thetaSat - c[29]) * s / samples;
            SCOPED_TRACE(theta);
            int i = 1;
            while (c[i + 1] > theta)
            {
                ++i;
            }
            const double got = soil.GetRelativeConductivity(1, theta, theta);
            const double se = (theta - p.thetaRes) / (p.thetaSat - p.thetaRes);
            EXPECT_LE(got, k[i]);
            EXPECT_GE(got, k[i + 1]);
            // Conductivity falls with content, so the lookup and the closed form both lie between
            // the two entries of the step, however steep the curve is near saturation.
            EXPECT_LE(std::fabs(got - RelativeConductivityAtSe(p, se)), k[i] - k[i + 1]);
        }
    }
}

TEST(SoilRecord, RelativeConductivityEdgeCases)
{
    const SoilRecord soil = MakeSoil(Loam());
    const double thetaS = Loam().thetaSat;
    const double thetaR = Loam().thetaRes;
    // Evaluated at the smaller of the two water contents, in either order.
    EXPECT_EQ(soil.GetRelativeConductivity(1, 0.3, 0.25),
              soil.GetRelativeConductivity(1, 0.25, 0.25));
    EXPECT_EQ(soil.GetRelativeConductivity(1, 0.25, 0.3),
              soil.GetRelativeConductivity(1, 0.25, 0.25));
    // Rules out a lookup that ignores the content, which the two equalities above would accept.
    EXPECT_LT(soil.GetRelativeConductivity(1, 0.25, 0.25),
              soil.GetRelativeConductivity(1, 0.3, 0.3));
    struct Case
    {
        const char* name;
        double theta;
        double expected;
    };
    const Case cases[] = {
        {"below residual", thetaR - 0.01, 0.0},
        {"residual", thetaR, 0.0},
        {"saturated", thetaS, 1.0},
        {"above saturation", thetaS + 0.1, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soil.GetRelativeConductivity(1, c.theta, c.theta), c.expected);
        // The second content is larger than theta in each case, so it must leave the result
        // unchanged.
        EXPECT_EQ(soil.GetRelativeConductivity(1, c.theta, thetaS + 1.0), c.expected);
    }
}

TEST(SoilRecord, EachLayerUsesItsOwnTables)
{
    SoilRecord soil(3);
    soil.AllocateLayers(2);
    // Indexed by layer: sand in element 0 and layer 1, clay in layer 2.
    const VanGenuchten* layerSoil[] = {&kSoils[0], &kSoils[0], &kSoils[2]};
    for (int layer = 0; layer <= 2; ++layer)
    {
        const VanGenuchten& p = *layerSoil[layer];
        soil.theta_sat[layer] = p.thetaSat;
        soil.theta_res[layer] = p.thetaRes;
        soil.alpha[layer] = p.alpha;
        soil.Par_n[layer] = p.n;
        soil.Par_m[layer] = M(p);
        soil.Par_tau[layer] = p.tau;
        soil.BuildSoilTables(layer);
    }
    // Records of a single soil serve as reference. Layer 2 of the mixed record is compared with
    // layer 1 of the clay record, as a result may depend on the layer's parameters but not on its
    // number.
    const SoilRecord sand = MakeSoil(kSoils[0]);
    const SoilRecord clay = MakeSoil(kSoils[2]);
    for (double h : {0.05, 1.0, 3.45, 30.0})
    {
        EXPECT_EQ(soil.GetWaterContent(1, h), sand.GetWaterContent(1, h));
        EXPECT_EQ(soil.GetWaterContent(2, h), clay.GetWaterContent(1, h));
    }
    for (double theta : {0.1, 0.2, 0.3})
    {
        // These contents lie between the clay's residual 0.068 and its saturation 0.38, so the
        // curve is used rather than its ends.
        EXPECT_EQ(soil.GetSuction(2, theta), clay.GetSuction(1, theta));
        EXPECT_EQ(soil.GetRelativeConductivity(2, theta, theta),
                  clay.GetRelativeConductivity(1, theta, theta));
    }
}

// The lookups start from bins over the content and walk to their segment, or keep the segment of
// the lookup before; they must land where the halving search lands and so give its bits: at every
// entry, one rounding step either side of it, between entries, on NaN, and for a table that rises
// (the halving search itself there).
TEST(SoilRecord, LookupsGiveTheBitsOfTheHalvingSearch)
{
    std::vector<VanGenuchten> soils(std::begin(kSoils), std::end(kSoils));
    // n below 1: m < 0 and the contents between the ends rise above theta_sat.
    soils.push_back({"n below 1", 0.4, 0.05, 2.0, 0.8, 0.5});
    // Compares bits instead of values, so a NaN matches an identical NaN, which == would deny, and
    // 0 differs from -0.
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const VanGenuchten& p : soils)
    {
        SCOPED_TRACE(p.name);
        const SoilRecord soil = MakeSoil(p, 1);
        const auto& w = soil.suctionWaterContents[1];
        const auto& c = soil.conductivityWaterContents[1];
        std::vector<double> values;
        for (int i = 1; i <= kSoilTableSize; ++i)
        {
            for (double entry : {w[i], c[i]})
            {
                // Two segments meet at an entry, so a search that ends one segment off shows up
                // there or at the nearest doubles beside it.
                values.push_back(entry);
                values.push_back(std::nextafter(entry, 1.0));
                values.push_back(std::nextafter(entry, 0.0));
            }
            if (i < kSoilTableSize)
            {
                values.push_back(0.5 * (w[i] + w[i + 1]));
            }
        }
        // The fixed seed gives the same contents in each run, so a failure can be repeated.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> uniform(std::min(w[1], w[30]),
                                                       std::max(w[1], w[30]));
        for (int i = 0; i < 20000; ++i)
        {
            values.push_back(uniform(random));
        }
        values.push_back(std::nan(""));
        // Carried from one lookup to the next. The random contents come in no order, so the kept
        // segment often does not fit the next value and has to be given up. Each table has a
        // variable of its own, as a segment found in one says nothing about the other.
        int segment = 0;
        int conductivitySegment = 0;
        for (double theta : values)
        {
            SCOPED_TRACE(theta);
            // At and beyond the ends GetSuction gives the end values, so there is no interpolation
            // to compare. The condition is a negation so that NaN, for which both comparisons are
            // false, is still checked.
            if (!(theta <= w[30] || theta >= w[1]))
            {
                const double halving =
                    soiltablelookup::InterpolateFalling(w, soil.suctions[1], theta);
                EXPECT_TRUE(same(soil.GetSuction(1, theta), halving));
                EXPECT_TRUE(same(soil.GetSuction(1, theta, segment), halving));
            }
            // Only contents below c[30] are left out on the dry side, so the residual content
            // itself is compared here, unlike above.
            if (!(c[30] > theta || theta >= c[1]))
            {
                const double halving =
                    soiltablelookup::InterpolateFalling(c, soil.relativeConductivities[1], theta);
                EXPECT_TRUE(same(soil.GetRelativeConductivity(1, theta, theta), halving));
                EXPECT_TRUE(
                    same(soil.GetRelativeConductivity(1, theta, conductivitySegment), halving));
            }
        }
    }
}

// The slope of the suction curve bounds the change of suction between two contents, which the flux
// limiter relies on; a table that rises has none.
TEST(SoilRecord, SuctionSlopeBoundsTheCurve)
{
    for (const VanGenuchten& p : kSoils)
    {
        SCOPED_TRACE(p.name);
        const SoilRecord soil = MakeSoil(p, 1);
        const double slope = soil.SuctionSlope(1);
        ASSERT_TRUE(std::isfinite(slope));
        std::mt19937 random(11);
        // Reaches 0.01 beyond both ends, so pairs that straddle an end or lie wholly outside the
        // table are tried too.
        std::uniform_real_distribution<double> uniform(p.thetaRes - 0.01, p.thetaSat + 0.01);
        for (int i = 0; i < 20000; ++i)
        {
            const double a = uniform(random);
            // Even rounds take two unrelated contents. Odd rounds take two that differ by less
            // than 1e-9, where the quotient of the differences comes close to the local slope.
            const double b = i % 2 == 0 ? uniform(random) : a + 1e-9 * uniform(random);
            // The 1e-12 allows for round-off in the two suctions, which weighs most for the close
            // pairs.
            EXPECT_LE(std::fabs(soil.GetSuction(1, a) - soil.GetSuction(1, b)),
                      slope * std::fabs(a - b) + 1e-12)
                << a << " " << b;
        }
    }
    // With n = 0.8, m is -0.25 and contents rise above saturation: at 0.5 m the closed form gives
    // 0.05 + 0.35 * 2^0.25 = 0.466 against a theta_sat of 0.4. Infinity tells the caller that
    // there is no bound.
    const SoilRecord rising = MakeSoil({"n below 1", 0.4, 0.05, 2.0, 0.8, 0.5}, 1);
    EXPECT_EQ(rising.SuctionSlope(1), std::numeric_limits<double>::infinity());
}

// A lookup in one layer serves the next where their conductivity tables are the same, whatever
// order the layers are built in.
TEST(SoilRecord, LayersWithTheSameTablesAreKnown)
{
    SoilRecord soil = MakeSoil(Loam(), 4);
    soil.alpha[3] = 2.0;  // layer 3 differs from 2 and 4
    // Going downwards, layer 4 is built while layer 3 still holds the loam tables from MakeSoil,
    // which equal its own. The rebuild of layer 3 with alpha 2.0 must then correct the answer for
    // layer 4.
    for (int layer : {4, 3, 2, 1, 0})
    {
        soil.BuildSoilTables(layer);
    }
    EXPECT_TRUE(soil.ConductivityAsAbove(1));
    EXPECT_TRUE(soil.ConductivityAsAbove(2));
    EXPECT_FALSE(soil.ConductivityAsAbove(3));
    // The comparison is with layer 3 directly above, not with layer 2, whose tables layer 4
    // shares.
    EXPECT_FALSE(soil.ConductivityAsAbove(4));
    soil.alpha[3] = Loam().alpha;
    soil.BuildSoilTables(3);
    EXPECT_TRUE(soil.ConductivityAsAbove(3));
    // Only layer 3 was rebuilt, yet the answer for the layer below it has to change as well.
    EXPECT_TRUE(soil.ConductivityAsAbove(4));
    // Element 0 has nothing above it.
    EXPECT_FALSE(soil.ConductivityAsAbove(0));
}

TEST(SoilRecord, BuildSoilTablesSizesTablesTheReaderDidNotAllocate)
{
    // A reader that sets the parameter arrays by hand still gets complete tables.
    SoilRecord soil;
    // AllocateLayers is not called, so BuildSoilTables has to size the table arrays itself. The
    // parameter arrays need layerCount + 1 elements, here two.
    soil.layerCount = 1;
    soil.theta_sat = {0.43, 0.43};
    soil.theta_res = {0.078, 0.078};
    soil.alpha = {3.6, 3.6};
    soil.Par_n = {1.56, 1.56};
    soil.Par_m = {1 - 1 / 1.56, 1 - 1 / 1.56};
    soil.Par_tau = {0.5, 0.5};
    soil.BuildSoilTables(0);
    soil.BuildSoilTables(1);
    // The values set by hand are those of the loam, so both records must give the same content.
    EXPECT_EQ(soil.GetWaterContent(1, 3.45), MakeSoil(Loam()).GetWaterContent(1, 3.45));
}

TEST(SoilRecord, LookupsFromParallelThreadsAgreeAndLeaveTheRecordUnchanged)
{
    const SoilRecord soil = MakeSoil(Loam(), 3);
    const SoilRecord before = soil;
    const int cells = 20000;
    std::vector<double> serial(3 * cells);
    std::vector<double> parallel(3 * cells);
    auto evaluate = [&soil](int cell, double* out)
    {
        const int layer = 1 + cell % 3;
        // Contents run from 0.07, below the residual 0.078, to just under 0.44, above the
        // saturation 0.43. Suctions run from 0 to just under 200, past the last entry at 150, so
        // the threads meet the ends of the tables too.
        const double theta = 0.07 + 0.37 * cell / cells;
        out[0] = soil.GetSuction(layer, theta);
        out[1] = soil.GetWaterContent(layer, 200.0 * cell / cells);
        out[2] = soil.GetRelativeConductivity(layer, theta, theta + 0.01);
    };
    for (int cell = 0; cell < cells; ++cell)
    {
        evaluate(cell, &serial[3 * cell]);
    }
#pragma omp parallel for schedule(runtime)
    // Each cell writes only its own three elements of the output, so the record is all that the
    // threads share. A lookup that kept state in the record could show up as a difference from the
    // serial run.
    for (int cell = 0; cell < cells; ++cell)
    {
        evaluate(cell, &parallel[3 * cell]);
    }
    EXPECT_EQ(serial, parallel);
    EXPECT_EQ(soil.suctionWaterContents, before.suctionWaterContents);
    EXPECT_EQ(soil.suctions, before.suctions);
    EXPECT_EQ(soil.conductivityWaterContents, before.conductivityWaterContents);
    EXPECT_EQ(soil.relativeConductivities, before.relativeConductivities);
    EXPECT_EQ(soil.dryConductionTerm, before.dryConductionTerm);
    EXPECT_EQ(soil.saturatedConductionTerm, before.saturatedConductionTerm);
}

TEST(SoilRecord, DeleteSoilRecordReleasesEverything)
{
    SoilRecord soil = MakeSoil(Loam(), 4);
    soil.name = "loam";
    // Four layers and element 0 make five values, which shows that there is something to release.
    EXPECT_EQ(soil.GetKsat().size(), 5u);
    soil.DeleteSoilRecord();
    EXPECT_EQ(soil.layerCount, 0);
    EXPECT_TRUE(soil.name.empty());
    EXPECT_TRUE(soil.GetKsat().empty());
    EXPECT_TRUE(soil.theta_sat.empty());
    EXPECT_TRUE(soil.DryDensity.empty());
    EXPECT_TRUE(soil.layersPerHorizon.empty());
    EXPECT_TRUE(soil.suctionWaterContents.empty());
    EXPECT_TRUE(soil.relativeConductivities.empty());
    EXPECT_TRUE(soil.freezingPointShift.empty());
    soil.DeleteSoilRecord();  // a second release finds nothing left
    EXPECT_TRUE(soil.ksat.empty());
}
