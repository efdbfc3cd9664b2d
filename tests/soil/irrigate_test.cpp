#include "soil/irrigate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "framework/riverlink.h"
#include "framework/tracerdefinition.h"
#include "tables/irrigationrule.h"
#include "tests/soil/irrigatefixture.h"
#include "tests/support/thrown.h"

namespace
{

using irrigationkernel::CellSoil;
using irrigationtest::IrrigationWorld;
using irrigationtest::kSection;
using irrigationtest::kTwoSubbasins;
using irrigationtest::Rule;
using tarnutest::Basin;
using tarnutest::kNodata;

// The root zone 0.5 m deep between the thresholds 0.25 and 0.30: filling it from 0.20 to the upper
// threshold takes (0.30 - 0.20) * 0.5 m = 50 mm.
CellSoil Soil(double moisture, double etrToEtp = 1.0)
{
    return CellSoil{moisture, 0.25, 0.30, etrToEtp, 0.5};
}

TEST(IrrigationKernel, RuleAmountsByHand)
{
    struct Case
    {
        const char* name;
        int method;
        double previous;  // mm per step
        CellSoil soil;
        double stepMinutes;
        int month;
        int day;
        double expected;  // mm per step
    };
    const Case kCases[] = {
        {"schedule on its day, hourly", 1, 0.0, Soil(0.2), 60, 6, 15, 1.0},
        {"schedule off its day", 2, 7.0, Soil(0.2), 1440, 6, 16, 0.0},
        {"29 February only on 29 February", 1, 0.0, Soil(0.2), 1440, 2, 29, 48.0},
        {"no 29 February entry on 28 February", 1, 0.0, Soil(0.2), 1440, 2, 28, 0.0},
        {"below the lower threshold, daily: the root zone filled", 3, 0.0, Soil(0.2), 1440, 6, 1,
         50.0},
        {"below the lower threshold, hourly: a 24th of it", 3, 0.0, Soil(0.2), 60, 6, 1,
         50.0 / 24.0},
        {"below the lower threshold and irrigating: the amount goes on", 3, 1.5, Soil(0.2), 60, 6,
         1, 1.5},
        {"hourly, between the thresholds: goes on", 3, 1.5, Soil(0.27), 60, 6, 1, 1.5},
        {"hourly, upper threshold reached: stops", 3, 1.5, Soil(0.30), 60, 6, 1, 0.0},
        {"daily, no longer below the lower threshold: stops", 3, 50.0, Soil(0.27), 1440, 6, 1, 0.0},
        {"ratio below its minimum, daily", 4, 0.0, Soil(0.2, 0.5), 1440, 6, 1, 50.0},
        {"ratio below its minimum and irrigating", 4, 3.0, Soil(0.2, 0.5), 60, 6, 1, 3.0},
        {"ratio reached, hourly, below the upper threshold", 4, 3.0, Soil(0.2, 0.7), 60, 6, 1, 3.0},
        {"ratio reached, daily", 4, 3.0, Soil(0.2, 0.7), 1440, 6, 1, 0.0},
        {"ratio low above the upper threshold: no negative water", 4, 0.0, Soil(0.35, 0.5), 1440, 6,
         1, 0.0},
        {"an unknown method keeps the amount", 5, 2.5, Soil(0.2), 60, 6, 1, 2.5},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(irrigationkernel::RuleAmount(Rule(c.method, 1), c.previous, c.soil,
                                                 c.stepMinutes, c.month, c.day),
                    c.expected, 1e-12);
    }
}

// Three subbasins in a chain, numbered as given: the upstream one (shares 0.2 of a 10 km2 basin)
// drains into the middle one (0.3), that into the outlet (0.5). Demands 4, 2 and 6 mm, rivers
// offering 3, 5 and 4 mm over each subbasin, a reservoir giving 1 mm at the outlet. Upstream first:
// the head takes 3 mm (lowering the middle by 0.2 * 3 / 0.3 = 2 and the outlet by 1.2), the middle
// its 2 mm (the outlet 1.2 lower again), the outlet 1.6 of its 5 mm river part.
TEST(IrrigationKernel, AChainShortOfWaterIsServedUpstreamFirst)
{
    struct Case
    {
        const char* name;
        int index[4];  // subbasin index of head, middle and outlet at 1..3
    };
    const Case kCases[] = {{"numbered from upstream", {0, 1, 2, 3}},
                           {"numbered from the outlet", {0, 3, 2, 1}}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const int* at = c.index;
        std::vector<double> demand(4), share(4), available(4), reservoir(4, 0.0), factor(4);
        std::vector<int> target(4, 0);
        std::vector<RiverLinkRecord> links(4, RiverLinkRecord{});
        share[0] = 10.0;
        const double shares[4] = {0, 0.2, 0.3, 0.5}, demands[4] = {0, 4, 2, 6},
                     offers[4] = {0, 3, 5, 4}, areas[4] = {0, 2, 5, 10};
        for (int k = 1; k <= 3; ++k)
        {
            share[at[k]] = shares[k];
            demand[at[k]] = demands[k];
            available[at[k]] = offers[k];
            links[at[k]].description_index = 1;
            links[at[k]].channel_area = areas[k];
            links[at[k]].flowm3s = 1.0;
        }
        target[at[1]] = at[2];
        target[at[2]] = at[3];
        reservoir[at[3]] = 1.0;
        irrigationkernel::SurfaceWater w;
        w.subbasins = 3;
        w.demand = demand.data();
        w.share = share.data();
        w.target = target.data();
        w.available = available.data();
        w.fromReservoirs = reservoir.data();
        w.links = links.data();
        w.stepMinutes = 1440.0;
        int fault = -1;
        const std::vector<int> order = irrigationkernel::ServingOrder(3, target.data(), fault);
        ASSERT_EQ(fault, 0);
        irrigationkernel::ServeSurfaceWater(w, order, factor.data());

        const double served[4] = {0, 0.75, 1.0, 0.32};
        const double delivered[4] = {0, 0.75, 1.0, (1.0 + 1.6) / 6.0};
        const double taken[4] = {0, 0.0, 0.0, 1.0};
        // m3/s of 1 mm over 1 km2 in a day: 1000 / 86400.
        const double perMmKm2 = 1000.0 / 86400.0;
        const double head = 10 * 0.2 * 3 * perMmKm2, middle = 10 * 0.3 * 2 * perMmKm2,
                     outlet = 10 * 0.5 * 1.6 * perMmKm2;
        const double flows[4] = {0, 1.0 - head, 1.0 - head - middle, 1.0 - head - middle - outlet};
        for (int k = 1; k <= 3; ++k)
        {
            SCOPED_TRACE(k);
            EXPECT_NEAR(available[at[k]], served[k], 1e-12);
            EXPECT_NEAR(factor[at[k]], delivered[k], 1e-12);
            EXPECT_NEAR(reservoir[at[k]], taken[k], 1e-12);
            EXPECT_NEAR(links[at[k]].flowm3s, flows[k], 1e-12);
            EXPECT_NEAR(links[at[k]].flow_mm[0], 1440.0 * flows[k] / areas[k] * 0.06, 1e-12);
        }
    }
}

TEST(IrrigationKernel, ALinkDrainedBelowZeroIsEmptyAndFaultyTargetsGiveNoOrder)
{
    std::vector<double> demand = {0, 50}, share = {100.0, 1.0}, available = {0, 60},
                        reservoir = {0, 0}, factor(2);
    std::vector<int> target = {0, 0};
    std::vector<RiverLinkRecord> links(2, RiverLinkRecord{});
    links[1].description_index = 1;
    links[1].channel_area = 100.0;
    links[1].flowm3s = 0.01;
    irrigationkernel::SurfaceWater w{1,
                                     demand.data(),
                                     share.data(),
                                     target.data(),
                                     available.data(),
                                     reservoir.data(),
                                     links.data(),
                                     60.0};
    int fault = -1;
    irrigationkernel::ServeSurfaceWater(w, irrigationkernel::ServingOrder(1, target.data(), fault),
                                        factor.data());
    EXPECT_EQ(links[1].flowm3s, 0.0);
    EXPECT_EQ(links[1].flow_mm[0], 0.0);
    EXPECT_EQ(factor[1], 1.0);

    struct Case
    {
        const char* name;
        std::vector<int> target;
        int fault;
    };
    const Case kCases[] = {{"a loop", {0, 2, 3, 1}, 1},
                           {"a target beyond the subbasins", {0, 0, 7, 0}, 2},
                           {"a negative target", {0, -1, 0, 0}, 1}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(irrigationkernel::ServingOrder(3, c.target.data(), fault).empty());
        EXPECT_EQ(fault, c.fault);
    }
}

// ---- The sub-model on a basin ----

class IrrigationTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// Groundwater cells take no more than the groundwater gives; river cells are served with the
// share of the river water left to their subbasin, the groundwater cells of a short subbasin keep
// their amount, and precipitation receives what was applied.
TEST_F(IrrigationTest, AmountsAreCappedServedAndAddedToThePrecipitation)
{
    struct Case
    {
        const char* name;
        double riverHead, riverOutlet;  // mm over each subbasin
        double reservoirOutlet;         // mm over the outlet
        double riverCell[3];            // mm per step applied in column 2 of subbasin 1 and 2
        double served[3];
        double fromReservoirs[3];
    };
    // Each subbasin has 3 of its 9 cells irrigated from the river at 50 mm: 50 / 3 mm over it.
    // The head's river gives 10 of them (0.6), lowering the outlet's by 10 mm; the outlet's
    // reservoir gives 5 mm and its river the rest, or 5 of the 35 / 3 mm when it offers 15.
    const Case kCases[] = {
        {"plenty", 100, 100, 0, {0, 50, 50}, {0, 1, 1}, {0, 0, 0}},
        {"short upstream", 10, 30, 5, {0, 30, 50}, {0, 0.6, 1}, {0, 0, 5}},
        {"short at the outlet too", 10, 15, 5, {0, 30, 30}, {0, 0.6, 15.0 / 35.0}, {0, 0, 5}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        IrrigationWorld world(diag_, kTwoSubbasins);
        ASSERT_EQ(world.Build(kSection), 0) << console_.str();
        world.Wire();
        world.maxIrrig_[0] = {0, c.riverHead, c.riverOutlet};
        world.reservoirs_[0] = {0, 0, c.reservoirOutlet};
        world.Model().Run(24, 1, 6, 2000);
        for (int r = 1; r <= 3; ++r)
        {
            for (int s = 1; s <= 2; ++s)
            {
                const int first = 3 * s - 2;  // groundwater cell of subbasin s
                EXPECT_EQ(world.At("irrigation_amounts", r, first), 30.0);
                EXPECT_EQ(world.At("precipitation", r, first), 31.0);
                EXPECT_NEAR(world.At("irrigation_amounts", r, first + 1), c.riverCell[s], 1e-12);
                EXPECT_NEAR(world.At("precipitation", r, first + 1), 1.0 + c.riverCell[s], 1e-12);
                EXPECT_EQ(world.At("irrigation_amounts", r, first + 2), 0.0);
                EXPECT_EQ(world.At("precipitation", r, first + 2), 1.0);
            }
        }
        ZoneRecord* demand = world.Model().GetIrrigationDemand();
        for (int s = 1; s <= 2; ++s)
        {
            SCOPED_TRACE(s);
            EXPECT_NEAR(world.maxIrrig_[0][s], c.served[s], 1e-12);
            EXPECT_NEAR(world.reservoirs_[0][s], c.fromReservoirs[s], 1e-12);
            // The routing takes the delivered mean, less the reservoir's part, out of the river.
            EXPECT_NEAR(demand[s].sum / demand[s].weight, 3 * c.riverCell[s] / 9.0, 1e-12);
        }
        world.Model().ReleaseModule();
    }
}

// The water input's tracer mixes with the groundwater's or the river's in proportion to the water:
// precipitation 1 mm at concentration 2, the groundwater cells' 30 mm at 5, the river cells' 50 mm
// at 7; a cell without irrigation passes the input's concentration on.
TEST_F(IrrigationTest, TracersMixInProportionToTheWater)
{
    IrrigationWorld world(diag_, kTwoSubbasins);
    world.Add("concflux_tracer_1_input", tarnutest::Constant(2.0));
    world.Add("concstor_tracer_1_unsatzon_model", tarnutest::Constant(5.0));
    ASSERT_EQ(world.Build(kSection), 0) << console_.str();
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "chl";
    int status = -1;
    world.Model().InitTracers(status, 1, tracers.data(), world.Args().statisticTable,
                              world.Args().statisticCapacity);
    ASSERT_EQ(status, 0) << console_.str();
    world.Model().LinkTracerStorage();
    world.Wire();
    world.maxIrrig_[1] = {0, 7.0, 7.0};
    world.Model().Run(24, 1, 6, 2000);
    Matrix mixed = world.Grid("concflux_tracer_1_irrigation");
    ASSERT_NE(mixed, nullptr);
    for (int r = 1; r <= 3; ++r)
    {
        for (int first : {1, 4})
        {
            EXPECT_NEAR(mixed[r][first], (2.0 * 1 + 5.0 * 30) / 31.0, 1e-12);
            EXPECT_NEAR(mixed[r][first + 1], (2.0 * 1 + 7.0 * 50) / 51.0, 1e-12);
            EXPECT_EQ(mixed[r][first + 2], 2.0);
        }
    }
    world.Model().CloseTracers();
    world.Model().ReleaseModule();
}

TEST_F(IrrigationTest, BadInputEndsWithItsCodeNamingTheFault)
{
    const std::string routing = "if irrigation is modelled, also routing has to be modelled!";
    struct Case
    {
        const char* name;
        std::function<void(IrrigationWorld&)> wire;
        int code;
        std::string text;
    };
    const Case kCases[] = {
        {"no river water",
         [](IrrigationWorld& w) { w.Model().SetMaxIrrigation(nullptr, w.reservoirRows_.data()); },
         60, routing + "\n(Adress of array maxirrig[] is NULL\n"},
        {"no reservoir water",
         [](IrrigationWorld& w) { w.Model().SetMaxIrrigation(w.maxIrrigRows_.data(), nullptr); },
         60, routing + "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {"no routing targets", [](IrrigationWorld& w) { w.Model().SetRoutingTargets(nullptr); }, 60,
         routing + " \n(Adress of array routing-target is NULL)\n"},
        {"no area shares", [](IrrigationWorld& w) { w.Model().SetAbfrel(nullptr); }, 60,
         routing + " \n(Adress of array abfrel is NULL)\n"},
        {"routing targets in a loop",
         [](IrrigationWorld& w)
         {
             w.Wire();
             w.target_ = {0, 2, 1};
             w.Model().Run(24, 1, 6, 2000);
         },
         41,
         "the routing targets downstream of subbasin 1 leave the subbasins 1..2 or run in a loop"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        IrrigationWorld world(diag_, kTwoSubbasins);
        ASSERT_EQ(world.Build(kSection), 0) << console_.str();
        console_.str("");
        EXPECT_EQ(tarnutest::ThrownCode([&] { c.wire(world); }), c.code);
        EXPECT_TRUE(Logged(c.text)) << console_.str();
        world.Model().ReleaseModule();
    }

    // A grid irrigation needs, missing from the pool.
    for (const char* name :
         {"irrigation_amounts", "Max_Pumping", "SBLOW_grid", "ETR2ETP", "root_depth1"})
    {
        SCOPED_TRACE(name);
        IrrigationWorld world(diag_, kTwoSubbasins);
        static char gone[] = "gone";
        world.Pool()[world.Index(name)].internalName = gone;
        console_.str("");
        EXPECT_EQ(world.Build(kSection), 33);
        EXPECT_TRUE(Logged(std::string(name) + " not found in memory")) << console_.str();
    }
}

// A code below 0 gives a cell no rule, as 0 does: it runs, and a WARNING names the first such
// cell and their count (nodata is no code). A statistics code that writes nothing is refused.
TEST_F(IrrigationTest, CodesBelowZeroAreSaidAndStatisticCodesChecked)
{
    {
        IrrigationWorld world(diag_, kTwoSubbasins);
        Matrix codes = world.Grid("irrigation_codes");
        codes[2][3] = -1.0;
        codes[3][5] = -2.5;
        codes[1][2] = -9999.0;
        ASSERT_EQ(world.Build(kSection), 0) << console_.str();
        EXPECT_TRUE(
            Logged("WARNING: grid irrigation_codes (irrigation_codes), cell row 2 column 3: "
                   "irrigation code -1: below 0 a cell has no irrigation rule and is not "
                   "irrigated (2 cell(s) alike)"))
            << console_.str();
        world.Wire();
        world.Model().Run(24, 1, 6, 2000);
        EXPECT_EQ(world.At("irrigation_amounts", 2, 3), 0.0);
        EXPECT_EQ(world.At("irrigation_amounts", 3, 5), 0.0);
        world.Model().ReleaseModule();
    }
    for (const char* code : {"2000", "-1001"})
    {
        SCOPED_TRACE(code);
        IrrigationWorld world(diag_, kTwoSubbasins);
        console_.str("");
        EXPECT_EQ(world.Build("[irrigation]\n1 flow control\n1440 time step\ngw.stat 1001\n"
                              "sw.stat " +
                              std::string(code) + "\n"),
                  17);
        EXPECT_TRUE(
            Logged("error in control file, [irrigation]: code of the surface-water "
                   "irrigation statistic " +
                   std::string(code) + " lies outside its range -1 to 1000 (none)"))
            << console_.str();
    }
}

TEST_F(IrrigationTest, AFullPoolEndsTheTracerSetUp)
{
    IrrigationWorld world(diag_, kTwoSubbasins);
    ASSERT_EQ(world.Build(kSection), 0) << console_.str();
    std::vector<std::string> names;
    for (int i = world.NextEntry(); i < kNoFreeGridIndex; ++i)
    {
        names.push_back("filler" + std::to_string(i));
    }
    for (const std::string& name : names)
    {
        world.Register(name, world.Grid("zones"));
    }
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "chloride";
    int status = -1;
    world.Model().InitTracers(status, 1, tracers.data(), world.Args().statisticTable,
                              world.Args().statisticCapacity);
    EXPECT_EQ(status, 12);
    EXPECT_TRUE(Logged("no free grid left")) << console_.str();
    world.Model().ReleaseModule();
}

}  // namespace
