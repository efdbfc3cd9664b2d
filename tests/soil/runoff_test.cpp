#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/cellorder.h"
#include "framework/diagstream.h"
#include "framework/flowtimezone.h"
#include "framework/runoffconcentration.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "tables/irrigationrule.h"
#include "tables/soilrecord.h"
#include "tests/soil/runofffixture.h"
#include "tests/support/tempdir.h"

namespace
{

using soiltest::BuildRunoffProbe;
using soiltest::kNodata;
using soiltest::RunoffProbe;
using soiltest::Section;
using soiltest::SoilWorld;

// Subbasin 1 (9 cells) and subbasin 2 (7 cells).
const tarnutest::Basin kBasin = {
    ".1122",
    "11122",
    "11122",
    "..12.",
};
constexpr double kDay = 86400.0;  // s, one time step of the section

class RunoffTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // Cells per subbasin of kBasin.
    static double Cells(int s) { return s == 1 ? 9.0 : 7.0; }
    // pumped: mm per step of groundwater irrigation in the cells of column 4.
    void BasinBalance(int subSteps, double pumped);
    // Water still on its way to the outlets (mm times cells), with kelsqd one step and kelsqi 60
    // h: in the zones (sx holds mm per sub-step times cells times N) and in the linear storages
    // (a / (1 - a) times their outflow).
    static double OnTheWay(RunoffProbe& model, int subSteps)
    {
        double onTheWay = 0.0;
        for (int s = 1; s <= 2; ++s)
        {
            for (const auto* queues : {&model.zoneFZT_QD_, &model.zoneFZT_QI_})
            {
                // Zone 1 has drained into the storage already; the shift of the next step drops
                // it.
                const std::vector<FlowTimeZone>& zones = (*queues)[0][s];
                for (std::size_t k = 2; k < zones.size(); ++k)
                {
                    onTheWay += zones[k].sx / subSteps;
                }
            }
            const double a = std::exp(-1.0);
            const double b = std::exp(-1440.0 / 3600.0);
            onTheWay += (a / (1.0 - a) * model.QDd(s) + b / (1.0 - b) * model.QIi(s)) * Cells(s);
        }
        return onTheWay;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST(RunoffKernels, ZonesAndLinearStorages)
{
    // A travel time of exactly one step lies in zone 1, a second more in zone 2.
    EXPECT_EQ(runoffkernel::TravelTimeZone(60.0 * 60.0, 60.0), 1.0);
    EXPECT_EQ(runoffkernel::TravelTimeZone(60.0 * 60.0 + 1.0, 60.0), 2.0);
    EXPECT_EQ(runoffkernel::TravelTimeZone(1.0, 60.0), 1.0);

    // A unit pulse through a storage whose constant is the step leaves 1 - 1/e in the first step.
    const double a = runoffkernel::StorageConstant(60.0, 60.0, false);
    EXPECT_DOUBLE_EQ(a, std::exp(-1.0));
    const double first = runoffkernel::StorageOutflow(a, 0.0, 1.0);
    EXPECT_DOUBLE_EQ(first, 1.0 - std::exp(-1.0));
    EXPECT_DOUBLE_EQ(runoffkernel::StorageOutflow(a, first, 0.0), std::exp(-1.0) * first);
    // Without retention the outflow is the inflow.
    const double none = runoffkernel::StorageConstant(60.0, 60.0, true);
    EXPECT_EQ(runoffkernel::StorageOutflow(none, 5.0, 2.5), 2.5);
    // A storage that runs dry carries no concentration instead of dividing by zero.
    EXPECT_EQ(runoffkernel::StorageConcentration(0.5, 0.0, 3.0, 0.0, 4.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(runoffkernel::StorageConcentration(0.5, 2.0, 3.0, 2.0, 5.0, 2.0), 4.0);

    FlowTimeZone zones[4] = {
        {9, 9, 0, 0, 9}, {1, 10, 1, 0.5, 2}, {3, 30, 2, 0.3, 4}, {5, 50, 3, 0.2, 6}};
    runoffkernel::ShiftZones(zones, 3);
    EXPECT_EQ(zones[0].sx, 9.0);  // zone 0 stays
    EXPECT_EQ(zones[1].sx, 30.0);
    EXPECT_EQ(zones[1].RelCellSum, 4.0);
    EXPECT_EQ(zones[1].zonenwert, 1.0);  // the zone number and share do not move
    EXPECT_EQ(zones[1].rel, 0.5);
    EXPECT_EQ(zones[2].n, 5.0);
    EXPECT_EQ(zones[3].n + zones[3].sx + zones[3].RelCellSum, 0.0);
}

TEST_F(RunoffTest, WithoutTravelTimesAllRunoffReachesTheOutletInItsStep)
{
    SoilWorld world(diag_, kBasin);
    int status = -1;
    auto model = BuildRunoffProbe(world, Section().Text(), 2, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->SetNoRetention(1);
    model->direct = [](int, int c, int) { return 0.5 * c; };
    model->inter = [](int, int, int) { return 0.25; };
    model->base = [](int r, int, int) { return 0.1 * r; };
    model->Step(1);
    // Subbasin 2 holds columns 4 (4 cells) and 5 (3 cells) in rows 1-3 and row 4.
    const double direct2 = 2.0 * (4 * 2.0 + 3 * 2.5) / 7.0;
    const double base2 = 2.0 * 0.1 * (1 + 2 + 3 + 1 + 2 + 3 + 4) / 7.0;
    EXPECT_NEAR(model->QDd(2), direct2, 1e-12);
    EXPECT_NEAR(model->QIi(2), 0.5, 1e-12);
    EXPECT_NEAR(model->GetQBArray()[0][2], base2, 1e-12);
    EXPECT_NEAR(model->Qg(2), direct2 + 0.5 + base2, 1e-12);
    EXPECT_NEAR(model->GetQDArray()[0][2], direct2, 1e-12);
    EXPECT_NEAR(model->GetQIArray()[0][2], 0.5, 1e-12);
    EXPECT_EQ(model->maxzeit_[1], 1.0);
    EXPECT_NE(tarnutest::ReadTextFile("modell_0.log")
                  .find("flow time distribution will not be calculated since no flow time grid "
                        "was provided"),
              std::string::npos);
}

TEST_F(RunoffTest, TravelTimesDelayTheRunoffByWholeSteps)
{
    SoilWorld world(diag_, kBasin);
    // Column 5 a second more than one step from the outlet (zone 2), the others zone 1.
    world.Add("flow_times", [](int, int c) { return c <= 4 ? kDay : kDay + 1.0; });
    Section section;
    section.parameters[0] = "0.001 0.001 0.001";  // no retention worth the name
    int status = -1;
    auto model = BuildRunoffProbe(world, section.Text(), 1, status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(model->maxzeit_[1], 1.0);
    EXPECT_EQ(model->maxzeit_[2], 2.0);
    EXPECT_EQ(world.Grid("flow_times")[2][4], 1.0);  // converted in place
    EXPECT_EQ(world.Grid("flow_times")[2][5], 2.0);
    EXPECT_NE(tarnutest::ReadTextFile("modell_0.log").find("flow time distribution:"),
              std::string::npos);
    // Subbasin 2: column 4 (4 cells) in zone 1, column 5 (3 cells) in zone 2.
    EXPECT_NEAR(model->zoneFZT_QD_[0][2][1].rel, 4.0 / 7.0, 1e-12);
    EXPECT_NEAR(model->zoneFZT_QD_[0][2][2].rel, 3.0 / 7.0, 1e-12);

    // One millimetre on every cell in step 1 alone.
    model->direct = [](int, int, int step) { return step == 1 ? 1.0 : 0.0; };
    model->Step(1);
    // Subbasin 1 lies in zone 1: all of it arrives at once. Of subbasin 2 the zone-1 cells arrive
    // in the first step, divided by the whole subbasin's weight, the rest a step later.
    EXPECT_NEAR(model->GetQDArray()[0][1], 1.0, 1e-12);
    EXPECT_NEAR(model->GetQDArray()[0][2], 4.0 / 7.0, 1e-12);
    model->Step(2);
    EXPECT_NEAR(model->GetQDArray()[0][1], 0.0, 1e-12);
    EXPECT_NEAR(model->GetQDArray()[0][2], 3.0 / 7.0, 1e-12);
    model->Step(3);
    EXPECT_NEAR(model->GetQDArray()[0][2], 0.0, 1e-12);
}

TEST_F(RunoffTest, WithoutRetentionTheOutflowIsTheInflowFromTheFirstStep)
{
    SoilWorld world(diag_, kBasin);
    world.Add("flow_times", [](int r, int c) { return kDay * (1 + (r + c) % 3); });
    int status = -1;
    auto model = BuildRunoffProbe(world, Section().Text(), 2, status);
    ASSERT_EQ(status, 0) << console_.str();
    // As the application sets it when the surface routing runs, after the zones are built.
    model->SetNoRetention(1);
    model->direct = [](int, int, int) { return 1.0; };
    model->inter = [](int, int, int) { return 0.5; };
    for (int step = 1; step <= 3; ++step)
    {
        model->Step(step);
        for (int s = 1; s <= 2; ++s)
        {
            EXPECT_NEAR(model->GetQDArray()[0][s], 2.0, 1e-12) << step;
            EXPECT_NEAR(model->QDd(s), 2.0, 1e-12) << step;
            EXPECT_NEAR(model->QIi(s), 1.0, 1e-12) << step;
        }
    }
}

TEST_F(RunoffTest, LinearStoragePulseAndBasinBalance)
{
    SoilWorld world(diag_, kBasin);
    world.Add("flow_times", [](int r, int c) { return kDay * (1 + (r + c) % 3) - 5.0; });
    Section section;
    section.parameters[0] = "24 24 24";  // kelsqd: one time step
    section.parameters[1] = "60 60 60";
    constexpr int kSubSteps = 3;
    int status = -1;
    auto model = BuildRunoffProbe(world, section.Text(), kSubSteps, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->direct = [](int r, int c, int step) { return step <= 2 ? 0.1 * (r + c) : 0.0; };
    model->inter = [](int r, int c, int step) { return step <= 4 ? 0.01 * r * c : 0.0; };

    double input = 0.0;   // mm times cells
    double output = 0.0;  // mm times cells
    constexpr int kSteps = 6;
    std::vector<double> outflow1;
    for (int step = 1; step <= kSteps; ++step)
    {
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.InBasin(r, c))
                {
                    input += kSubSteps * (model->direct(r, c, step) + model->inter(r, c, step));
                }
            }
        }
        model->Step(step);
        for (int s = 1; s <= 2; ++s)
        {
            output += (model->QDd(s) + model->QIi(s)) * Cells(s);
        }
        outflow1.push_back(model->QDd(1));
    }
    EXPECT_NEAR(input, output + OnTheWay(*model, kSubSteps), 1e-12 * input);

    // After the rain, the direct-runoff storage of subbasin 1 recedes by exp(-1) per step.
    EXPECT_NEAR(outflow1[5] / outflow1[4], std::exp(-1.0), 1e-12);
}

// A run of the model's own column step loses and makes no water in the basin: precipitation =
// change of soil water + runoff at the subbasin outlets + water still in the travel-time zones and
// linear storages + real evapotranspiration. With sub-steps the real evapotranspiration of the
// step is the sum over its sub-steps. Groundwater irrigation is pumped out of the saturated zone
// besides.
TEST_F(RunoffTest, ARunOfTheColumnStepKeepsTheBasinBalance)
{
    for (const int subSteps : {1, 2})
    {
        for (const double pumped : {0.0, 0.7})
        {
            SCOPED_TRACE(std::to_string(subSteps) + " sub-steps, pumped " + std::to_string(pumped));
            BasinBalance(subSteps, pumped);
        }
    }
}

void RunoffTest::BasinBalance(int subSteps, double pumped)
{
    SoilWorld world(diag_, kBasin);
    std::vector<IrrigationRule> rules(2);
    if (pumped > 0.0)
    {
        // Column 4 irrigates from the groundwater.
        world.Add("irrigation_codes", [](int, int c) { return c == 4 ? 1.0 : 0.0; });
        rules[0].code = 1;
        rules[1].code = 10;
        rules[1].method = 1;
        rules[1].origin = 1;
        rules[1].psi_dry = 20.0;
        rules[1].psi_wet = 3.45;
        world.Args().irrigationTable = rules.data();
    }
    world.Add("flow_times", [](int r, int c) { return kDay * (1 + (r + c) % 3) - 5.0; });
    world.Add("precipitation", tarnutest::Constant(0.0));
    // Conductivity falling with depth, so that the layers give interflow.
    for (std::size_t i = 1; i < world.Soils().size(); ++i)
    {
        SoilRecord& soil = world.Soils()[i];
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            soil.ksat[k] = 1e-5 * std::pow(0.3, k - 1);
        }
    }
    Section section;
    section.parameters[0] = "24 24 24";  // kelsqd (h): one time step
    section.parameters[1] = "60 60 60";  // kelsqi (h)
    section.parameters[4] = "5 5 5";     // QB-Red.Faktor: a baseflow of some mm per step
    int status = -1;
    auto model = BuildRunoffProbe(world, section.Text(), subSteps, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->columnPhysics = true;
    model->SelectWaterInputGrid(false);

    auto basinSum = [&](const std::function<double(int, int)>& value)
    {
        double sum = 0.0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                sum += world.InBasin(r, c) ? value(r, c) : 0.0;
            }
        }
        return sum;
    };
    auto soilWater = [&]  // mm times cells
    {
        return basinSum(
            [&](int r, int c)
            {
                const SoilRecord& soil = world.SoilAt(r, c);
                double sum = 0.0;
                for (int k = 1; k <= soil.layerCount; ++k)
                {
                    sum += world.Stack("theta")[r][c][k] * soil.thickness[k] * 1000.0;
                }
                return sum;
            });
    };
    auto setAll = [&](const char* name, const std::function<double(int, int)>& value)
    {
        Matrix grid = world.Grid(name);
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.InBasin(r, c))
                {
                    grid[r][c] = value(r, c);
                }
            }
        }
    };

    const double soilBefore = soilWater();
    double input = 0.0;   // mm times cells, as the sums below
    double output = 0.0;  // pumped
    double runoff = 0.0;
    double evapotranspiration = 0.0;
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step)
    {
        // Three days of rain, heavy enough for infiltration excess on some cells, then dry days.
        const double scale = step <= 3 ? 30.0 * step : 0.0;
        const auto rain = [scale](int r, int c) { return scale * (1.0 + 0.3 * ((r * c) % 4)); };
        setAll("precipitation", rain);
        // The evapotranspiration model starts every step from 0.
        for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"})
        {
            setAll(name, [](int, int) { return 0.0; });
        }
        input += basinSum(rain);
        if (pumped > 0.0)
        {
            setAll("irrigation_amounts", [&](int, int c) { return c == 4 ? pumped : 0.0; });
            output += basinSum([&](int, int c) { return c == 4 ? pumped : 0.0; });
        }
        model->Step(step);
        evapotranspiration +=
            basinSum([&](int r, int c) { return world.Grid("real_transpiration0")[r][c]; });
        for (int s = 1; s <= 2; ++s)
        {
            runoff += model->Qg(s) * Cells(s);
        }
    }
    const double onTheWay = OnTheWay(*model, subSteps);
    const double soilChange = soilWater() - soilBefore;
    EXPECT_GT(runoff, 0.05 * input);
    EXPECT_GT(evapotranspiration, 0.0);
    EXPECT_GT(model->QIi(1), 0.0);  // interflow
    EXPECT_GT(model->QDd(1), 0.0);  // direct runoff
    EXPECT_NEAR(input, soilChange + runoff + onTheWay + evapotranspiration + output, 1e-9 * input)
        << "soil " << soilChange << " runoff " << runoff << " on the way " << onTheWay << " ET "
        << evapotranspiration << " pumped " << output;
}

TEST_F(RunoffTest, IrrigationFromGroundwaterIsNoBaseflow)
{
    SoilWorld world(diag_, kBasin);
    // Column 4 irrigates from the groundwater (rule 1), column 5 from a river (rule 2).
    world.Add("irrigation_codes", [](int, int c) { return c == 4 ? 1.0 : (c == 5 ? 2.0 : 0.0); });
    std::vector<IrrigationRule> rules(3);
    rules[0].code = 2;
    for (int k = 1; k <= 2; ++k)
    {
        rules[k].code = 10 * k;
        rules[k].method = 1;
        rules[k].origin = k;
        rules[k].psi_dry = 20.0;
        rules[k].psi_wet = 3.45;
    }
    world.Args().irrigationTable = rules.data();
    int status = -1;
    auto model = BuildRunoffProbe(world, Section().Text(), 2, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->base = [](int, int, int) { return 0.5; };
    model->irrigation = [](int, int, int) { return 0.2; };
    model->Step(1);
    // Two sub-steps of 0.5 mm baseflow: the pumped water leaves the saturated zone, not the
    // baseflow that reaches the rivers.
    EXPECT_NEAR(model->GetQBArray()[0][2], 1.0, 1e-12);
    EXPECT_NEAR(model->GetQBArray()[0][1], 1.0, 1e-12);
}

TEST_F(RunoffTest, TravelTimesThatAreNoTimeOrBeyondTheBoundAreRefusedNamingCellAndValue)
{
    struct Case
    {
        const char* name;
        double seconds;
        const char* message;
    };
    // 1e300 s would overflow the cast to a zone number; 1e12 s (31 700 years) would size the
    // queues at 1.2e7 daily zones.
    const Case cases[] = {{"zero", 0.0, "holds 0 s in cell row 2, column 4: every cell"},
                          {"negative", -60.0, "holds -60 s in cell row 2, column 4: every cell"},
                          {"nodata", kNodata, "holds -9999 s in cell row 2, column 4: every cell"},
                          {"far beyond any run", 1e300, "holds 1e+300 s in cell row 2, column 4"},
                          {"beyond run and grid", 1e12, "holds 1e+12 s in cell row 2, column 4"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        console_.str("");
        SoilWorld world(diag_, kBasin);
        world.Add("flow_times", [&](int r, int c) { return r == 2 && c == 4 ? k.seconds : kDay; });
        int status = -1;
        auto model = BuildRunoffProbe(world, Section().Text(), 1, status);
        EXPECT_EQ(status, 6);
        EXPECT_TRUE(Logged("the grid flow_times (flow_times)")) << console_.str();
        EXPECT_TRUE(Logged(k.message)) << console_.str();
        model.reset();
    }
}

TEST_F(RunoffTest, TheSoilRunoffAddsToTheGlacierRunoffOnlyWhenTheSnowModelPlacesIt)
{
    for (const int fromSnow : {0, 1})
    {
        SCOPED_TRACE(fromSnow);
        SoilWorld world(diag_, kBasin);
        // Subbasin 2 holds glacier: half of column 5 and all of cell (4, 4); -1 counts as none.
        world.Add("GlacierizedCells", [](int r, int c)
                  { return r == 4 && c == 4 ? 1.5 : (c == 5 ? 0.5 : (c == 4 ? -1 : 0)); });
        world.Add("GlacierizedCellsOld", tarnutest::Constant(0.0));
        world.Add("GlacierMassBalance", tarnutest::Constant(0.0));
        int status = -1;
        auto model = BuildRunoffProbe(world, Section().Text(), 1, status);
        ASSERT_EQ(status, 0) << console_.str();
        model->glacierRunoffFromSnow = fromSnow;
        model->SetNoRetention(1);
        model->direct = [](int, int, int) { return 1.0; };
        for (int step = 1; step <= 2; ++step)
        {
            if (fromSnow != 0)
            {
                // The snow model's glacier runoff, 0 in the subbasin without glacier.
                model->GetQgArray()[0][1] = 0.0;
                model->GetQgArray()[0][2] = 10.0;
            }
            model->Step(step);
        }
        // The glacierized shares (1.5 counts as 1, 0.5 of column 5's three cells) weigh without
        // water: 7 cells, of which 1 + 1.5 glacier.
        const double soil2 = 4.5 / 7.0;
        EXPECT_NEAR(model->Qg(2), soil2 + (fromSnow != 0 ? 10.0 : 0.0), 1e-12);
        EXPECT_NEAR(model->Qg(1), 1.0, 1e-12);
    }
}

TEST_F(RunoffTest, ModelStateRoundTripAndItsChecks)
{
    SoilWorld world(diag_, kBasin);
    const auto times = [](int r, int c) { return kDay * (1 + (r * c) % 3); };
    world.Add("flow_times", times);
    // Every model converts the travel times in place, as a run does once.
    const auto build = [&](int& status)
    {
        world.Fill(world.Grid("flow_times"), times);
        return BuildRunoffProbe(world, Section().Text(), 2, status);
    };
    const auto rain = [](int r, int c, int step) { return 0.3 * step * ((r + c) % 2 + 1); };
    constexpr int kSteps = 5;
    constexpr int kSplit = 3;

    // The whole run.
    int status = -1;
    auto whole = build(status);
    ASSERT_EQ(status, 0) << console_.str();
    whole->direct = rain;
    whole->inter = rain;
    std::vector<double> expected;
    for (int step = 1; step <= kSteps; ++step)
    {
        whole->Step(step);
        if (step > kSplit)
        {
            expected.push_back(whole->Qg(1));
            expected.push_back(whole->Qg(2));
        }
    }
    whole->EndOfRunBalance(0);
    whole.reset();

    // The run up to the split, its state written at its end.
    auto first = build(status);
    ASSERT_EQ(status, 0);
    first->direct = rain;
    first->inter = rain;
    for (int step = 1; step <= kSplit; ++step)
    {
        first->Step(step);
    }
    tarnutest::WriteTextFile("state.txt_0", "[routing_model]\nrouting lines\n");
    first->EndOfRunBalance(1);
    first.reset();
    const std::string state = tarnutest::ReadTextFile("state.txt_0");
    EXPECT_EQ(
        state.rfind("[routing_model]\nrouting lines\n[unsatzon_model]\n2 (number of subasins)\n"
                    "1\t2\t(code)\n180 180 (kelsqd in min)\n",
                    0),
        0u)
        << state;
    EXPECT_NE(state.find("0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and "
                         "maxzeit)\n"),
              std::string::npos);
    EXPECT_EQ(state.substr(state.size() - 2), "\n\n");

    // The rest, started warm from that state.
    auto second = build(status);
    ASSERT_EQ(status, 0);
    second->ReadStorageFile();
    second->direct = rain;
    second->inter = rain;
    std::vector<double> resumed;
    for (int step = kSplit + 1; step <= kSteps; ++step)
    {
        second->Step(step);
        resumed.push_back(second->Qg(1));
        resumed.push_back(second->Qg(2));
    }
    ASSERT_EQ(resumed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // The file keeps six significant digits.
        EXPECT_NEAR(resumed[i], expected[i], 2e-6 * expected[i]) << i;
    }
    second.reset();

    // Every stored count and parameter is checked; a file that ends early is no state.
    struct Case
    {
        const char* name;
        std::string from;
        std::string to;
        int code;
        const char* message;
    };
    const std::size_t qii = state.rfind("(QIi[0][2])");
    const std::size_t lastLine = state.rfind('\n', qii);
    const std::size_t qdd = state.find(" (QDd[0][1])");
    const std::size_t qddLine = state.rfind('\n', qdd) + 1;
    const std::size_t zone = state.find(" (zoneFZT_QD");
    const std::size_t zoneLine = state.rfind('\n', zone) + 1;
    const Case cases[] = {
        {"kelsqd", "180 180 (kelsqd", "180.01 180 (kelsqd", 71,
         "error in storage file content reading m in state.txt_0:\nvalue in actual control is:   "
         "180\nbut value in storage file is: 180.01"},
        {"kelsqd no number", "180 180 (kelsqd", "nan 180 (kelsqd", 71,
         "reading m in state.txt_0:\nvalue in actual control is:   180\nbut value in storage "
         "file is: nan"},
        {"queue no number", state.substr(qddLine, qdd - qddLine), "inf", 71,
         "reading QDd[0][1]: state.txt_0 ends or holds no number there"},
        {"zone no number", state.substr(zoneLine, zone - zoneLine), "1 nan 1 1 1", 71,
         "reading zoneFZT_QD[0][1][1] (nan): state.txt_0 ends or holds no number there"},
        {"code", "1\t2\t(code)", "1\t3\t(code)", 71, "reading subbasin code"},
        {"zones", "1 3 (zone 1", "1 4 (zone 1", 71, "reading maxzeit of actual subbasin"},
        {"tracers", "0 (number of tracers)", "1 (number of tracers)", 71,
         "reading number of tracers"},
        {"truncated", state.substr(lastLine), "\n", 71, "reading QIi[0][2]"},
        {"fields", "(zoneFZT_QI", "x (zoneFZT_QI", 71, "number of fields for zonal statistics"},
        {"section", "[unsatzon_model]", "[other_model]", 71,
         "error locking for the section [unsatzon_model] in "},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::string changed = state;
        const std::size_t at =
            k.name == std::string("fields") ? changed.rfind(k.from) : changed.find(k.from);
        ASSERT_NE(at, std::string::npos);
        if (k.name == std::string("fields"))
        {
            // Four numbers where five belong.
            const std::size_t start = changed.rfind('\n', at) + 1;
            changed.replace(start, at - start, "1 2 3 4 ");
        }
        else
        {
            changed.replace(at, k.from.size(), k.to);
        }
        tarnutest::WriteTextFile("state.txt_0", changed);
        console_.str("");
        auto model = build(status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(soiltest::ThrownCode([&] { model->ReadStorageFile(); }), k.code);
        EXPECT_TRUE(Logged(k.message)) << console_.str();
    }
    std::remove("state.txt_0");
    auto model = build(status);
    EXPECT_EQ(soiltest::ThrownCode([&] { model->ReadStorageFile(); }), 64);
    EXPECT_TRUE(Logged("error opening storage content file state.txt_0"));
}

TEST_F(RunoffTest, StoredParametersAgreeWithinTheirRelativeTolerance)
{
    SoilWorld world(diag_, kBasin);
    int status = -1;
    auto model = BuildRunoffProbe(world, Section().Text(), 1, status);
    ASSERT_EQ(status, 0);
    struct Case
    {
        double stored;
        double current;
        bool agree;
    };
    const Case cases[] = {
        {0.06, 0.06 * (1 + 0.9e-5), true},
        {0.06, 0.06 * (1 + 2e-5), false},
        {0.0, 0.0, true},
        {0.0, 1e-30, false},
        {-3.0, -3.0, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.stored);
        std::FILE* file = std::tmpfile();
        std::fprintf(file, "%.17g\n", k.stored);
        std::rewind(file);
        const int code =
            soiltest::ThrownCode([&] { model->CheckStoredValue(file, k.current, "x"); });
        std::fclose(file);
        EXPECT_EQ(code, k.agree ? soiltest::kNoFailure : 71);
    }
}

TEST_F(RunoffTest, EndOfRunWritesStateBalanceAndControlCellLines)
{
    SoilWorld world(diag_, kBasin);
    world.Add("flow_times", tarnutest::Constant(kDay));
    Section section;
    section.controlCell = "2 3";
    int status = -1;
    auto model = BuildRunoffProbe(world, section.Text(), 2, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->Step(1);
    // The progress line of the step ends with the option tags.
    EXPECT_TRUE(Logged("2.1.2001 0. h (time of meteo data)+ft,")) << console_.str();
    model->Step(2);
    model->FlushStatistics();
    // Two sub-steps a step: four lines of the layers 1..3 of the theta stack.
    const std::string theta = tarnutest::ReadTextFile("theta.txt");
    std::istringstream lines(theta);
    std::string line;
    std::vector<std::string> data;
    while (std::getline(lines, line))
    {
        data.push_back(line);
    }
    ASSERT_EQ(data.size(), 5u) << theta;
    EXPECT_EQ(data[1].rfind("2001\t1\t2\t0\t", 0), 0u);
    EXPECT_EQ(data[4].rfind("2001\t1\t3\t0\t", 0), 0u);
    std::istringstream last(data[4]);
    long date[4] = {};
    double theta1 = 0.0;
    last >> date[0] >> date[1] >> date[2] >> date[3] >> theta1;
    EXPECT_NEAR(theta1, world.Stack("theta")[2][3][1], 1e-5 * theta1);

    model->EndOfRunBalance(0);
    EXPECT_TRUE(Logged("deleting module unsatzon_model"));
    EXPECT_EQ(tarnutest::ReadTextFile("state.txt_0").rfind("[unsatzon_model]\n", 0), 0u);
    const std::string log = tarnutest::ReadTextFile("modell_0.log");
    EXPECT_NE(log.find("(mpi_rank 0) soil water content (control point r=2 c=3) at model-end: "),
              std::string::npos);
    const double start = soiltest::LoggedNumber(
        soiltest::LogLine(log, "mean soil water content for all cells at model-start"));
    const double end = soiltest::LoggedNumber(
        soiltest::LogLine(log, "mean soil water content for all cells at model-end"));
    EXPECT_NEAR(end, start, 1e-12);  // the stub column moves no water
    EXPECT_NE(log.find("mean soil water content for partly or completely glacierized cells at "
                       "model-end: 0.000000 m^3/m^2"),
              std::string::npos);
}

TEST_F(RunoffTest, ControlCellOtherDataValuesStandUnderTheirLabels)
{
    SoilWorld world(diag_, kBasin);
    world.Add("flow_times", tarnutest::Constant(kDay));
    // Values no other column holds, at the control cell (2, 3).
    world.Grid("albedo")[2][3] = 0.21;
    world.Grid("SurfaceEvaporationResistance")[2][3] = 77.0;
    world.Grid("RoughnessLength1")[2][3] = 0.035;
    Section section;
    section.controlCell = "2 3";
    int status = -1;
    auto model = BuildRunoffProbe(world, section.Text(), 1, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->columnPhysics = true;
    model->Step(1);
    model->FlushStatistics();

    std::istringstream file(tarnutest::ReadTextFile("other.txt"));
    std::string line;
    std::vector<std::vector<std::string>> rows;
    while (std::getline(file, line))
    {
        std::istringstream words(line);
        rows.emplace_back(std::istream_iterator<std::string>(words),
                          std::istream_iterator<std::string>());
    }
    ASSERT_EQ(rows.size(), 2u);
    // Four date columns, 18 of the cell and 6 of its one land-use layer.
    ASSERT_EQ(rows[0].size(), 28u);
    ASSERT_EQ(rows[1].size(), rows[0].size());
    auto under = [&](const std::string& label)
    {
        for (std::size_t k = 0; k < rows[0].size(); ++k)
        {
            if (rows[0][k] == label)
            {
                return std::stod(rows[1][k]);
            }
        }
        ADD_FAILURE() << "no label " << label;
        return kNodata;
    };
    EXPECT_EQ(under("HH"), 0.0);
    EXPECT_EQ(under("Albedo"), 0.21);
    EXPECT_EQ(under("RSE"), 77.0);
    EXPECT_EQ(under("ROOT_1"), 0.4);
    EXPECT_EQ(under("Z0_1"), 0.035);
    // The table depth (m below the surface) under its label, its layer under the next one.
    const double distance = model->groundwaterDistance_[2][3];  // m
    EXPECT_NEAR(under("GWST"), distance, 1e-5 * std::abs(distance));
    EXPECT_EQ(under("GWLEVEL"), model->groundwaterLevel_[2][3]);
}

TEST_F(RunoffTest, AStateFileThatCannotBeWrittenIsReportedAndTheReleaseGoesOn)
{
    SoilWorld world(diag_, kBasin);
    Section section;
    section.storage = "missing/dir/state.txt";
    int status = -1;
    auto model = BuildRunoffProbe(world, section.Text(), 1, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->Step(1);
    model->EndOfRunBalance(0);
    EXPECT_TRUE(Logged("error opening storage content file missing/dir/state.txt_0"));
    EXPECT_TRUE(Logged("deleting module unsatzon_model"));
}

TEST_F(RunoffTest, ResponseUnitsTakeTheResultsOfTheirMasterCell)
{
    for (const bool unknownUnit : {false, true})
    {
        SCOPED_TRACE(unknownUnit);
        console_.str("");
        SoilWorld world(diag_, kBasin);
        world.Args().spinUp = 1;
        // One unit per column, its master the column's first basin cell (row 1 or 2).
        world.Add("HydrologicResponseUnits",
                  [&](int r, int c) { return unknownUnit && r == 3 && c == 3 ? 9.0 : c; });
        world.Add("MasterHydrologicResponseUnits", [](int r, int c)
                  { return r == (c == 1 ? 2 : 1) ? static_cast<double>(c) : kNodata; });
        int status = -1;
        auto model = BuildRunoffProbe(world, Section().Text(), 1, status);
        ASSERT_EQ(status, 0) << console_.str();
        model->direct = [](int r, int c, int) { return 10.0 * r + c; };
        if (unknownUnit)
        {
            EXPECT_EQ(soiltest::ThrownCode([&] { model->Step(1); }), 33);
            EXPECT_TRUE(Logged("response unit 9 of row 3, column 3")) << console_.str();
            continue;
        }
        model->Step(1);
        const Matrix direct = world.Grid("directflow");
        const Matrix3D theta = world.Stack("theta");
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.InBasin(r, c))
                {
                    const int master = c == 1 ? 2 : 1;
                    EXPECT_EQ(direct[r][c], 10.0 * master + c) << r << " " << c;
                    EXPECT_EQ(theta[r][c][2], theta[master][c][2]);
                }
            }
        }
    }
}

// The cells of a unit carry their master's tracer storage and runoff loads with its water.
TEST_F(RunoffTest, ResponseUnitsTakeTheTracersOfTheirMasterCell)
{
    SoilWorld world(diag_, kBasin);
    world.Args().spinUp = 1;
    world.Add("HydrologicResponseUnits", [](int, int c) { return static_cast<double>(c); });
    world.Add("MasterHydrologicResponseUnits", [](int r, int c)
              { return r == (c == 1 ? 2 : 1) ? static_cast<double>(c) : kNodata; });
    world.Add("concflux_tracer_1_input", tarnutest::Constant(0.0));
    world.WriteControlFile(Section().Text());
    int status = -1;
    RunoffProbe model(status, world.Args(), "unsatzon_model");
    ASSERT_EQ(status, 0) << console_.str();
    model.SetSubSteps(1);
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "tr1";
    tracers[1].statExt = "sta";
    tracers[1].gridExt = "asc";
    model.InitTracers(status, 1, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    model.SetActive(1);
    const Matrix3D stored = world.Stack("concstor_tracer_1_unsatzon_model");
    model.tracerLoads = [&](int r, int c)
    {
        stored[r][c][2] = 100.0 * r + c;
        world.Grid("_CONC_QD_1_")[r][c] = 10.0 * r + c;
    };
    model.Step(1);
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            if (world.InBasin(r, c))
            {
                const int master = c == 1 ? 2 : 1;
                EXPECT_EQ(stored[r][c][2], 100.0 * master + c) << r << " " << c;
                EXPECT_EQ(world.Grid("_CONC_QD_1_")[r][c], 10.0 * master + c) << r << " " << c;
            }
        }
    }
}

// The control cell's concentration file of a tracer: its header and a line per sub-step, the
// stored mass over the layer's water (a cold start's soilini above the table, gwini from it on);
// a file that cannot be created stops the set-up with 65.
TEST_F(RunoffTest, TracerPointFileHoldsTheControlCellsConcentrations)
{
    struct Case
    {
        const char* path;
        int status;
    };
    for (const Case k : {Case{"", 0}, Case{"no_such_directory/", 65}})
    {
        SCOPED_TRACE(k.path);
        console_.str("");
        SoilWorld world(diag_, kBasin);
        world.Add("concflux_tracer_1_input", tarnutest::Constant(0.0));
        Section section;
        section.controlCell = "2 2";
        world.WriteControlFile(section.Text());
        int status = -1;
        RunoffProbe model(status, world.Args(), "unsatzon_model");
        ASSERT_EQ(status, 0) << console_.str();
        model.SetSubSteps(2);
        std::vector<TracerDefinition> tracers(2);
        tracers[1].name = "Chloride";
        tracers[1].path = k.path;
        tracers[1].statExt = "sta";
        tracers[1].gridExt = "asc";
        tracers[1].soilIni = 2.0;
        tracers[1].gwIni = 0.5;
        model.InitTracers(status, 1, tracers.data(), nullptr, 0);
        EXPECT_EQ(status, k.status);
        if (k.status != 0)
        {
            EXPECT_TRUE(
                Logged("error opening tracer concentration file "
                       "no_such_directory/Chlpoint.sta"))
                << console_.str();
            continue;
        }
        model.SetActive(1);
        model.Step(1);
        model.FlushStatistics();
        const std::string text = tarnutest::ReadTextFile("Chlpoint.sta");
        const int table = static_cast<int>(world.Grid("groundwater_level")[2][2]);
        ASSERT_GT(table, 1);
        std::string line = "2001\t1\t2\t0";
        for (int layer = 1; layer <= world.SoilAt(2, 2).layerCount; ++layer)
        {
            line += layer < table ? "\t2" : "\t0.5";
        }
        EXPECT_EQ(text,
                  "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (Chloride) "
                  "[2][2][1]\t[2]\t[3]\t\n" +
                      line + "\n" + line + "\n");
    }
}

TEST_F(RunoffTest, TheFirstStepSetsTheSoilTemperaturesBetweenAirAndLowerBoundary)
{
    SoilWorld world(diag_, kBasin);
    world.Add("temperature", tarnutest::Constant(5.0));
    world.Add("T_Lower_Boundary_Condition", tarnutest::Constant(11.0));
    Section section;
    section.others = soiltest::HeatSection();
    int status = -1;
    auto model = BuildRunoffProbe(world, section.Text(), 1, status);
    ASSERT_EQ(status, 0) << console_.str();
    ASSERT_TRUE(model->initialTemperaturesPending_);
    model->Step(1);
    EXPECT_FALSE(model->initialTemperaturesPending_);
    const Matrix3D t = world.Stack("Soil_Temperature_Stack");
    // Layer centres at 0.125, 0.5 and 1.125 m of a 1.5 m profile.
    const double centres[] = {0.125, 0.5, 1.125};
    EXPECT_EQ(t[2][2][0], 11.0);
    for (int k = 1; k <= 3; ++k)
    {
        const double g = centres[k - 1] / 1.5;
        EXPECT_NEAR(t[2][2][k], g * 11.0 + (1.0 - g) * 5.0, 1e-12) << k;
    }
    EXPECT_EQ(t[1][1][2], kNodata);
}

TEST_F(RunoffTest, ATracerWithoutAnInputGridStopsTheSetUp)
{
    SoilWorld world(diag_, kBasin);
    world.WriteControlFile(Section().Text());
    int status = -1;
    RunoffProbe model(status, world.Args(), "unsatzon_model");
    ASSERT_EQ(status, 0);
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "tr1";
    model.InitTracers(status, 1, tracers.data(), nullptr, 0);
    EXPECT_EQ(status, 33);
    EXPECT_TRUE(Logged("concflux_tracer_1_input")) << console_.str();
}

// The loads of two tracers, booked per cell and sub-step, reach the runoff arrays as the
// concentrations of the runoff's water, and the tracer statistic holds the total runoff's.
TEST_F(RunoffTest, TracerLoadsReachTheRunoffArraysAsFlowWeightedConcentrations)
{
    SoilWorld world(diag_, kBasin);
    world.Add("concflux_tracer_1_input", tarnutest::Constant(0.0));
    world.Add("concflux_tracer_2_input", tarnutest::Constant(0.0));
    std::vector<TracerDefinition> tracers = soiltest::NamedTracers(2);
    tracers[1].statCode = tracers[2].statCode = 2001;
    tracers[2].evaporating = 1;
    int status = -1;
    const auto probe = BuildRunoffProbe(world, Section().Text(), 2, status, &tracers);
    ASSERT_EQ(status, 0) << console_.str();
    RunoffProbe& model = *probe;
    model.SetNoRetention(1);
    model.direct = [](int, int c, int) { return 0.5 * c; };
    model.inter = [](int, int, int) { return 0.25; };
    model.base = [](int r, int, int) { return 0.1 * r; };
    // Tracer 1 (mass: load = concentration x mm): direct runoff at 3 in column 4 and 1 in column
    // 5, interflow at 2, baseflow at 4. Tracer 2 (evaporating: the grids hold concentrations):
    // direct runoff at 5 and 1, interflow at 0.7, baseflow at the row number.
    model.tracerLoads = [&](int r, int c)
    {
        const double direct = 0.5 * c;
        world.Grid("_CONC_QD_1_")[r][c] = (c == 4 ? 3.0 : 1.0) * direct;
        world.Grid("_CONC_QI_1_")[r][c] = 2.0 * 0.25;
        model.tracerRecords[1].flux[r][c] = 4.0 * 0.1 * r;
        world.Grid("_CONC_QD_2_")[r][c] = c == 4 ? 5.0 : 1.0;
        world.Grid("_CONC_QI_2_")[r][c] = 0.7;
        model.tracerRecords[2].flux[r][c] = r;
    };
    model.Step(1);

    // Subbasin 2: column 4 holds 4 cells (rows 1-4, 2 mm per sub-step), column 5 three (rows 1-3,
    // 2.5 mm); two sub-steps.
    const double qd = 2.0 * (4 * 2.0 + 3 * 2.5) / 7.0;
    const double qi = 0.5;
    const double qb = 2.0 * 0.1 * (1 + 2 + 3 + 4 + 1 + 2 + 3) / 7.0;
    struct Case
    {
        const char* name;
        int tracer;
        double direct, inter, base;
    };
    const Case cases[] = {
        {"mass", 1, (4 * 6.0 + 3 * 2.5) / 15.5, 2.0, 4.0},
        // Baseflow weighted by its water 0.1 r: sum of r^2 over sum of r.
        {"evaporating", 2, (4 * 2.0 * 5.0 + 3 * 2.5) / 15.5, 0.7, 44.0 / 16.0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const int t = k.tracer;
        EXPECT_NEAR(model.GetQDArray()[t][2], k.direct, 1e-12);
        EXPECT_NEAR(model.QDd_.Get()[t][2], k.direct, 1e-12);
        EXPECT_NEAR(model.GetQIArray()[t][2], k.inter, 1e-12);
        EXPECT_NEAR(model.GetQBArray()[t][2], k.base, 1e-12);
        const double total = (qd * k.direct + qi * k.inter + qb * k.base) / (qd + qi + qb);
        EXPECT_NEAR(model.GetQgArray()[t][2], total, 1e-12);
        EXPECT_NEAR(model.tracerRecords[t].zoneSums[2].sum, total, 1e-12);
    }
    EXPECT_NEAR(model.Qg(2), qd + qi + qb, 1e-12);
    model.FlushStatistics();
    const std::string statistic = tarnutest::ReadTextFile("tr1unsat.sta");
    EXPECT_NE(statistic.find("tracer concentration for tracer 1 (tr1)"), std::string::npos)
        << statistic;
}

// A sub-step's cell additions are lists in cell order, which the sums add in that order: threads
// that list blocks of rows must give the one thread's lists to the bit, with glacier shares
// (two additions for one cell) and tracers, and with more threads than rows.
TEST_F(RunoffTest, TheCellAdditionsOfAnyThreadCountAreTheListsOfOneThread)
{
    struct Lists
    {
        std::vector<ZoneFill> zone;
        std::vector<cellorder::CellZoneRecord> baseflow;
        std::vector<cellorder::CellZoneRecord> tracerBaseflow;
    };
    const auto listsOf = [&](int threads)
    {
        SoilWorld world(diag_, kBasin);
        world.Add("GlacierizedCells",
                  [](int r, int c) { return r == 4 && c == 4 ? 1.0 : (c == 5 ? 0.25 * r : 0.0); });
        world.Add("GlacierizedCellsOld", tarnutest::Constant(0.0));
        world.Add("GlacierMassBalance", tarnutest::Constant(0.0));
        world.Add("concflux_tracer_1_input", tarnutest::Constant(0.0));
        world.Add("concflux_tracer_2_input", tarnutest::Constant(0.0));
        std::vector<TracerDefinition> tracers = soiltest::NamedTracers(2);
        tracers[2].evaporating = 1;
        int status = -1;
        const auto probe = BuildRunoffProbe(world, Section().Text(), 2, status, &tracers);
        EXPECT_EQ(status, 0) << console_.str();
        RunoffProbe& model = *probe;
        model.direct = [](int r, int c, int) { return 0.1 * r + 0.37 * c; };
        model.inter = [](int r, int c, int) { return 0.01 * r * c; };
        model.base = [](int r, int c, int) { return 0.3 / (r + c); };
        model.tracerLoads = [&](int r, int c)
        {
            world.Grid("_CONC_QD_1_")[r][c] = 1.0 / (r + 2 * c);
            world.Grid("_CONC_QI_1_")[r][c] = 0.5 * r;
            model.tracerRecords[1].flux[r][c] = 0.7 * c;
            world.Grid("_CONC_QD_2_")[r][c] = r * c;
            world.Grid("_CONC_QI_2_")[r][c] = 1.0 / c;
            model.tracerRecords[2].flux[r][c] = 0.2 * r;
        };
        omp_set_num_threads(threads);
        model.Step(1);
        omp_set_num_threads(2);
        return Lists{model.zoneFills_, model.baseflowFills_, model.tracerBaseflowFills_};
    };
    const auto sameBits = [](const auto& a, const auto& b)
    {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
    };
    const Lists one = listsOf(1);
    // 16 cells, column 5's three cells with two additions, cell (4, 4) wholly glacier.
    ASSERT_EQ(one.zone.size(), 3 * 15 + 4u);
    ASSERT_EQ(one.baseflow.size(), 15 + 3 + 1u);
    ASSERT_EQ(one.tracerBaseflow.size(), 2 * 15u);
    for (std::size_t i = 1; i < one.baseflow.size(); ++i)
    {
        EXPECT_LE(one.baseflow[i - 1].cell, one.baseflow[i].cell);
    }
    for (const int threads : {2, 3, 4, 7})
    {
        SCOPED_TRACE(threads);
        const Lists many = listsOf(threads);
        EXPECT_TRUE(sameBits(one.zone, many.zone));
        EXPECT_TRUE(sameBits(one.baseflow, many.baseflow));
        EXPECT_TRUE(sameBits(one.tracerBaseflow, many.tracerBaseflow));
    }
}

// The queues and linear storages of the water and of two tracers, written at the end of a run and
// read by the next, come back to the last bit.
TEST_F(RunoffTest, ModelStateKeepsTheTracerQueuesExactly)
{
    SoilWorld world(diag_, kBasin);
    world.Add("concflux_tracer_1_input", tarnutest::Constant(0.0));
    world.Add("concflux_tracer_2_input", tarnutest::Constant(0.0));
    const auto times = [](int r, int c) { return kDay * (1 + (r * c) % 3); };
    world.Add("flow_times", times);
    std::vector<TracerDefinition> tracers = soiltest::NamedTracers(2);
    tracers[2].evaporating = 1;
    const auto build = [&]()
    {
        world.Fill(world.Grid("flow_times"), times);
        world.WriteControlFile(Section().Text());
        int status = -1;
        auto model = std::make_unique<RunoffProbe>(status, world.Args(), "unsatzon_model");
        EXPECT_EQ(status, 0) << console_.str();
        model->SetSubSteps(1);
        model->InitTracers(status, 2, tracers.data(), nullptr, 0);
        EXPECT_EQ(status, 0) << console_.str();
        model->SetActive(1);
        return model;
    };
    auto first = build();
    first->direct = [](int r, int c, int step) { return 0.3 * step * ((r + c) % 2 + 1); };
    first->inter = [](int r, int, int step) { return 0.1 * r + step / 3.0; };
    first->tracerLoads = [&](int r, int c)
    {
        for (int t = 1; t <= 2; ++t)
        {
            world.Grid(("_CONC_QD_" + std::to_string(t) + "_").c_str())[r][c] = t + r / 7.0;
            world.Grid(("_CONC_QI_" + std::to_string(t) + "_").c_str())[r][c] = t * c / 3.0;
        }
    };
    for (int step = 1; step <= 2; ++step)
    {
        first->Step(step);
    }
    const auto queues = first->zoneFZT_QD_;
    const auto interQueues = first->zoneFZT_QI_;
    std::vector<double> storages;
    for (int t = 0; t <= 2; ++t)
    {
        for (int s = 1; s <= 2; ++s)
        {
            storages.push_back(first->QDd_.Get()[t][s]);
            storages.push_back(first->QIi_.Get()[t][s]);
        }
    }
    EXPECT_GT(queues[2][1][2].sx, 0.0);  // tracer 2 still on its way in subbasin 1
    first->EndOfRunBalance(0);
    first.reset();
    const std::string state = tarnutest::ReadTextFile("state.txt_0");
    EXPECT_NE(state.find("2 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n"),
              std::string::npos);
    EXPECT_NE(state.find("\n2 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and maxzeit)\n"),
              std::string::npos);

    auto second = build();
    second->ReadStorageFile();
    std::size_t at = 0;
    for (int t = 0; t <= 2; ++t)
    {
        for (int s = 1; s <= 2; ++s)
        {
            SCOPED_TRACE(std::to_string(t) + " " + std::to_string(s));
            EXPECT_EQ(second->QDd_.Get()[t][s], storages[at++]);
            EXPECT_EQ(second->QIi_.Get()[t][s], storages[at++]);
            for (std::size_t k = 1; k < queues[t][s].size(); ++k)
            {
                for (const auto* pair : {&queues, &interQueues})
                {
                    const FlowTimeZone& stored = (*pair)[t][s][k];
                    const FlowTimeZone& read =
                        (pair == &queues ? second->zoneFZT_QD_ : second->zoneFZT_QI_)[t][s][k];
                    EXPECT_EQ(read.sx, stored.sx) << k;
                    EXPECT_EQ(read.n, stored.n) << k;
                    EXPECT_EQ(read.RelCellSum, stored.RelCellSum) << k;
                }
            }
        }
    }
}

// Three tracers through eight days of the column step with rain: a conservative mass tracer in
// the rain, a radioactive mass tracer that "max_conc" 0 holds in place, and an evaporating tracer
// at one concentration everywhere.
TEST_F(RunoffTest, TracersMoveWithTheWaterOfTheColumnStep)
{
    SoilWorld world(diag_, kBasin);
    world.Add("precipitation", tarnutest::Constant(0.0));
    constexpr double kRainConc = 2.0;
    constexpr double kUniform = 0.7;
    world.Add("concflux_tracer_1_input", tarnutest::Constant(kRainConc));
    world.Add("concflux_tracer_2_input", tarnutest::Constant(0.0));
    world.Add("concflux_tracer_3_input", tarnutest::Constant(kUniform));
    for (std::size_t i = 1; i < world.Soils().size(); ++i)
    {
        SoilRecord& soil = world.Soils()[i];
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            soil.ksat[k] = 1e-5 * std::pow(0.3, k - 1);
        }
    }
    Section section;
    section.parameters[4] = "5 5 5";  // a baseflow of some mm per step
    world.WriteControlFile(section.Text());
    int status = -1;
    RunoffProbe model(status, world.Args(), "unsatzon_model");
    ASSERT_EQ(status, 0) << console_.str();
    model.SetSubSteps(1);
    std::vector<TracerDefinition> tracers = soiltest::NamedTracers(3);
    tracers[1].soilIni = 2.0;
    tracers[1].gwIni = 1.5;
    tracers[2].radioactive = 1;
    tracers[2].halfTime = 2.0;  // days
    tracers[2].maxConc = 0.0;
    tracers[2].soilIni = 1.0;
    tracers[2].gwIni = 1.0;
    tracers[3].evaporating = 1;
    tracers[3].soilIni = kUniform;
    tracers[3].gwIni = kUniform;
    model.InitTracers(status, 3, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    model.SetActive(1);
    model.columnPhysics = true;
    model.SelectWaterInputGrid(false);

    const auto basinSum = [&](const std::function<double(int, int)>& value)
    {
        double sum = 0.0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                sum += world.InBasin(r, c) ? value(r, c) : 0.0;
            }
        }
        return sum;
    };
    const auto stored = [&](int t)
    {
        const Matrix3D stack =
            world.Stack(("concstor_tracer_" + std::to_string(t) + "_unsatzon_model").c_str());
        return basinSum(
            [&](int r, int c)
            {
                double sum = 0.0;
                for (int k = 0; k <= world.SoilAt(r, c).layerCount; ++k)
                {
                    sum += stack[r][c][k];
                }
                return sum;
            });
    };
    // The cold start: the soil's and the groundwater's concentrations, so that the layer at the
    // table holds 1.5 whatever its water.
    const Matrix atTable = world.Grid("concstor_tracer_1_unsatzon_model");
    EXPECT_NEAR(basinSum([&](int r, int c) { return atTable[r][c]; }), 1.5 * 16, 1e-9);
    const Matrix3D first = world.Stack("concstor_tracer_1_unsatzon_model");
    const SoilRecord& soil = world.SoilAt(2, 2);
    EXPECT_NEAR(first[2][2][1], 2000.0 * world.Stack("theta")[2][2][1] * soil.thickness[1], 1e-9);

    // No evapotranspiration, which would concentrate the evaporating tracer.
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
    {
        Matrix grid = world.Grid(name);
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                grid[r][c] = 0.0;
            }
        }
    }
    const double mass1 = stored(1);
    const double mass2 = stored(2);
    double input = 0.0;
    double leaving = 0.0;
    double evaporatingLoads = 0.0;
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step)
    {
        const double scale = step <= 3 ? 30.0 * step : 0.0;
        const auto rain = [scale](int r, int c) { return scale * (1.0 + 0.3 * ((r * c) % 4)); };
        Matrix precipitation = world.Grid("precipitation");
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                precipitation[r][c] = world.InBasin(r, c) ? rain(r, c) : kNodata;
            }
        }
        input += kRainConc * basinSum(rain);
        model.Step(step);
        leaving += basinSum(
            [&](int r, int c)
            {
                return world.Grid("_CONC_QD_1_")[r][c] + world.Grid("_CONC_QI_1_")[r][c] +
                       model.tracerRecords[1].flux[r][c];
            });
        // The runoff of an evaporating tracer at one concentration carries that concentration.
        for (const char* name : {"_CONC_QD_3_", "_CONC_QI_3_"})
        {
            evaporatingLoads += basinSum(
                [&](int r, int c)
                {
                    const double value = world.Grid(name)[r][c];
                    return value != 0.0 ? std::fabs(value - kUniform) : 0.0;
                });
        }
    }
    EXPECT_GT(leaving, 0.01 * input);
    EXPECT_NEAR(stored(1) - mass1, input - leaving, 1e-9 * input);
    // Radioactive decay over eight days of a two-day half time, however many water steps the
    // cells took.
    EXPECT_NEAR(stored(2), mass2 / 16.0, 1e-12 * mass2);
    EXPECT_LT(evaporatingLoads, 1e-9);
    const Matrix3D third = world.Stack("concstor_tracer_3_unsatzon_model");
    EXPECT_NEAR(third[2][2][2], kUniform, 1e-9);
}

}  // namespace
