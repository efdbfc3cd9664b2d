#include "soil/riverexchange.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tables/soilrecord.h"
#include "tests/soil/soilfixture.h"

namespace
{

constexpr int kLayers = 3;
constexpr double kStep = 3600.0;  // s

// The fixture's soil type 1 (layers of 0.25, 0.5 and 0.75 m, theta_sat 0.45) under a surface at
// 1000 m, in a cell of 100 m with a river 10 m wide.
struct River
{
    double depth;      // m
    double width;      // m
    double kolmation;  // 1/s
    double distance;   // m, table minus surface
    int gl;
    double water;  // m in the channel
    bool infiltrate;
    double cap;  // m/s
};

struct Case
{
    const char* name;
    River river;
    std::array<double, 4> in;   // m/s, layers 1..3
    std::array<double, 4> out;  // m/s, layers 1..3
};

TEST(RiverExchange, ExfiltrationAndInfiltrationByHand)
{
    const SoilRecord soil = soiltest::SoilType(1, 0.45);
    const double z[] = {1000.0, 999.75, 999.25, 998.5};
    const double theta[] = {0.0, 0.3, 0.35, 0.4};
    const double saturated[] = {0.0, 0.45, 0.45, 0.45};
    // Drainable content of a saturated layer: down to the van Genuchten content at 3.45 m.
    const double c =
        0.45 - (0.05 + 0.4 / std::pow(1.0 + std::pow(2.0 * 3.45, 1.5), 1.0 - 1.0 / 1.5));
    // Free pore space of layers 2 and 3 as fluxes over the step.
    const double f2 = 0.10 * 0.5 / kStep;
    const double f3 = 0.05 * 0.75 / kStep;
    const double none = 0.0;
    const Case cases[] = {
        // Bed at 999 m in layer 3, table at 999.5 m in layer 2: K 1e-2 asks for 5e-4 m/s, more
        // than the 0.25 m of layer 2 below the table and the 0.25 m of layer 3 above the bed hold.
        {"exfiltration over several layers",
         {1.0, 10.0, 1e-2, -0.5, 2, 0.0, true, 1.0},
         {none, 0, 0, 0},
         {none, 0, 0.25 * c / kStep, 0.25 * c / kStep}},
        // K 1e-6: 1e-6 x 0.5 m x 10 m / 100 m, all from the layer of the table.
        {"exfiltration within the layer of the table",
         {1.0, 10.0, 1e-6, -0.5, 2, 0.0, true, 1.0},
         {none, 0, 0, 0},
         {none, 0, 5e-8, 0}},
        // Bed at 999.5 m in layer 2 and the table at 999.7 m in it: 1e-6 x 0.2 x 10 / 100.
        {"table in the layer of the bed",
         {0.5, 10.0, 1e-6, -0.3, 2, 0.0, true, 1.0},
         {none, 0, 0, 0},
         {none, 0, 2e-8, 0}},
        // Bed at 999 m, channel full to the surface, table at 998.8 m in layer 3: layer 3 fills,
        // then layer 2 above the bed.
        {"infiltration below and above the bed",
         {1.0, 10.0, 1e-2, -1.2, 3, 1.0, true, 1.0},
         {none, 0, f2, f3},
         {none, 0, 0, 0}},
        // The channel gives no more than the cell's share.
        {"infiltration capped by the channel",
         {1.0, 10.0, 1e-2, -1.2, 3, 1.0, true, f3 / 2.0},
         {none, 0, 0, f3 / 2.0},
         {none, 0, 0, 0}},
        // (999.5 + 0.1 - 999.2) m x 1e-4 /s x 10 m x 100 m over 100 m x 100 m.
        {"infiltration into the layer of the bed",
         {0.5, 10.0, 1e-4, -1.0, 3, 0.1, true, 1.0},
         {none, 0, 4e-6, 0},
         {none, 0, 0, 0}},
        {"channel already emptied",
         {1.0, 10.0, 1e-2, -1.2, 3, 1.0, true, 0.0},
         {none, 0, 0, 0},
         {none, 0, 0, 0}},
        {"exfiltration only",
         {1.0, 10.0, 1e-2, -1.2, 3, 1.0, false, 1.0},
         {none, 0, 0, 0},
         {none, 0, 0, 0}},
        {"river depth 0",
         {0.0, 10.0, 1e-2, -0.5, 2, 1.0, true, 1.0},
         {none, 0, 0, 0},
         {none, 0, 0, 0}},
        {"river width 0",
         {1.0, 0.0, 1e-2, -0.5, 2, 1.0, true, 1.0},
         {none, 0, 0, 0},
         {none, 0, 0, 0}},
        {"kolmation 0, table above the bed",
         {1.0, 10.0, 0.0, -0.5, 2, 1.0, true, 1.0},
         {none, 0, 0, 0},
         {none, 0, 0, 0}},
        {"kolmation 0, table below the bed",
         {1.0, 10.0, 0.0, -1.2, 3, 1.0, true, 1.0},
         {none, 0, 0, 0},
         {none, 0, 0, 0}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        riverexchange::RiverCell river;
        river.depth = k.river.depth;
        river.width = k.river.width;
        river.kolmation = k.river.kolmation;
        river.cellsize = 100.0;
        river.distance = k.river.distance;
        river.water = k.river.water;
        river.infiltrate = k.river.infiltrate;
        river.maxInfiltration = k.river.cap;
        // Layer 2 saturated for the exfiltration rows, the drier profile for infiltration.
        const double* contents = k.river.distance > -1.0 ? saturated : theta;
        const double heads[] = {1000.0, 999.9, 999.2, 998.8};
        std::array<double, 4> in{-1, -1, -1, -1};
        std::array<double, 4> out{-1, -1, -1, -1};
        const riverexchange::Exchange e =
            riverexchange::Compute(river, soil, kLayers, k.river.gl, kStep, contents, contents, z,
                                   heads, in.data(), out.data());
        double sumIn = 0.0;
        double sumOut = 0.0;
        for (int l = 1; l <= kLayers; ++l)
        {
            EXPECT_NEAR(in[l], k.in[l], 1e-18) << "layer " << l;
            EXPECT_NEAR(out[l], k.out[l], 1e-18) << "layer " << l;
            sumIn += k.in[l];
            sumOut += k.out[l];
        }
        EXPECT_NEAR(e.infiltration, sumIn, 1e-18);
        EXPECT_NEAR(e.exfiltration, sumOut, 1e-18);
    }
}

TEST(RiverExchange, CellValuesWithoutMeaningAreRefusedAndSurprisingOnesWarned)
{
    using riverexchange::Judge;
    using riverexchange::RiverKey;
    using riverexchange::RiverValue;
    constexpr double kNodata = -9999.0;
    constexpr double kCell = 100.0;  // m
    const double nan = std::nan("");
    struct JudgeCase
    {
        const char* name;
        RiverKey key;
        double depth, width, kolmation, link;
        RiverValue expected;
    };
    const JudgeCase kCases[] = {
        {"a river", RiverKey::kDepth, 2.0, 10.0, 1e-6, 3.0, RiverValue::kFits},
        {"no river off the channels", RiverKey::kWidth, 0.0, 0.0, 0.0, 0.0, RiverValue::kFits},
        {"nodata off the channels", RiverKey::kDepth, kNodata, kNodata, 0.0, 0.0,
         RiverValue::kFits},
        // 0 or nodata is no river, also on a channel cell, where it is said.
        {"channel without width", RiverKey::kWidth, 2.0, 0.0, 1e-6, 3.0, RiverValue::kSurprising},
        {"channel without depth", RiverKey::kDepth, kNodata, 10.0, 1e-6, 3.0,
         RiverValue::kSurprising},
        {"negative width", RiverKey::kWidth, 2.0, -10.0, 1e-6, 0.0, RiverValue::kRefused},
        // A river wider than its cell (a coarse grid over a wide river) is taken as given.
        {"width beyond the cell", RiverKey::kWidth, 2.0, 100.5, 1e-6, 3.0, RiverValue::kWide},
        {"width of the cell", RiverKey::kWidth, 2.0, 100.0, 1e-6, 3.0, RiverValue::kFits},
        {"width beyond 100 km", RiverKey::kWidth, 2.0, 100001.0, 1e-6, 3.0, RiverValue::kRefused},
        {"width not a number", RiverKey::kWidth, 2.0, nan, 1e-6, 3.0, RiverValue::kRefused},
        {"negative depth", RiverKey::kDepth, -1.0, 10.0, 1e-6, 3.0, RiverValue::kRefused},
        {"depth beyond a kilometre", RiverKey::kDepth, 1001.0, 10.0, 1e-6, 3.0,
         RiverValue::kRefused},
        {"infinite depth", RiverKey::kDepth, INFINITY, 10.0, 1e-6, 0.0, RiverValue::kRefused},
        // A kolmation at or below 0 exchanges nothing: 0 a sealed bed, below 0 a likely typo.
        {"sealed bed", RiverKey::kKolmation, 2.0, 10.0, 0.0, 3.0, RiverValue::kFits},
        {"negative kolmation", RiverKey::kKolmation, 2.0, 10.0, -1e-6, 3.0,
         RiverValue::kSurprising},
        {"negative kolmation without river", RiverKey::kKolmation, 0.0, 10.0, -1.0, 0.0,
         RiverValue::kFits},
        {"kolmation above 1/s", RiverKey::kKolmation, 2.0, 10.0, 2.0, 3.0, RiverValue::kRefused},
        {"kolmation not a number without river", RiverKey::kKolmation, 0.0, 0.0, nan, 0.0,
         RiverValue::kRefused},
    };
    for (const JudgeCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Judge(c.key, c.depth, c.width, c.kolmation, c.link, kCell, kNodata), c.expected);
    }
}

}  // namespace
