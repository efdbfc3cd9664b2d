/*
 * Checks that irrigation computed by several MPI instances, each holding part of the basin, gives
 * the same values and statistics files as one whole-basin run. RunSteps takes a prepared world
 * through the daily steps and lists the results in a fixed order, with a marker wherever the
 * instance holds no value, so that two lists can be compared position by position. The routing's
 * arrays are handed over on the first instance alone. A second test puts a fault into those arrays
 * and expects the same exception code on every instance.
 */
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "soil/irrigate.h"
#include "tests/soil/irrigatefixture.h"
#include "tests/support/tempdir.h"
#include "tests/support/thrown.h"

namespace
{

using irrigationtest::IrrigationWorld;
using irrigationtest::Rule;

// Three subbasins in a chain across the instances' borders.
const tarnutest::Basin kBasin = {
    "1111222", "1112222", "1122223", "1222233", "2222333", "2223333",
};
constexpr double kNotOwn = -12345.678;
constexpr int kSteps = 3;

class IrrigationMpiTest : public tarnutest::TempDirTest
{
protected:
    // Must stay declared before diag_, which is constructed with its address; members are built in
    // this order and destroyed in reverse.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// Schedules, soil moisture and ratio rules from the groundwater and the rivers, the soil drying
// and wetting from step to step, rivers short of water and a reservoir at the outlet.
void Prepare(IrrigationWorld& world)
{
    world.rules_ = {IrrigationRule{}, Rule(3, 1), Rule(3, 2), Rule(4, 2), Rule(1, 2), Rule(4, 1)};
    world.rules_[0].code = 5;
    // The table is passed as a bare pointer, so rules_ has to be complete by now: growing or
    // replacing the vector later could leave the pointer dangling.
    world.Args().irrigationTable = world.rules_.data();
    // The codes run from 0 to 5 and so stay within the six records of the table: cell (1,1) gets
    // 4, cell (1,3) gets 0.
    world.Fill(world.Grid("irrigation_codes"), [](int r, int c) { return (r * 3 + c) % 6; });
    // The limits are 0, 5, 10 and 15; cells where r + c is a multiple of 4 get zero.
    world.Fill(world.Grid("Max_Pumping"), [](int r, int c) { return 5.0 * ((r + c) % 4); });
    world.Fill(world.Grid("ETR2ETP"), [](int r, int) { return 0.3 + 0.1 * r; });
    world.Fill(world.Grid("root_depth1"), [](int, int c) { return 0.3 + 0.05 * c; });
}

// Per step every cell's amount and precipitation (own cells, or all of a single run) and per
// subbasin the served share, the reservoir water taken and the demand the routing receives.
std::vector<double> RunSteps(IrrigationWorld& world, const std::string& section, bool own,
                             std::ostringstream& console)
{
    Prepare(world);
    EXPECT_EQ(world.Build(section), 0) << console.str();
    // In a single run every instance holds the whole basin, so each one acts as the first and
    // supplies the routing arrays itself.
    const bool first = tarnutest::Rank() == 0 || !own;
    // The routing keeps its arrays on the first instance alone.
    world.Model().SetMaxIrrigation(first ? world.maxIrrigRows_.data() : nullptr,
                                   first ? world.reservoirRows_.data() : nullptr);
    world.Model().SetRoutingTargets(first ? world.targetRows_.data() : nullptr);
    world.Model().SetAbfrel(first ? world.abfrelRows_.data() : nullptr);
    std::vector<double> values;
    for (int n = 1; n <= kSteps; ++n)
    {
        // Refilled before each step, because the step may change the grid and its result is read
        // back below.
        world.Fill(world.Grid("precipitation"), [n](int r, int) { return 0.5 * n + 0.1 * r; });
        world.Fill(world.Grid("SB_1_grid"),
                   [n](int r, int c) { return 0.18 + 0.01 * ((r * c + n) % 14); });
        // Index 0 is a filler, since subbasins count from 1. Both arrays are set anew in each step
        // because the values read after Run are results, not inputs; in step 2 the limits are 8, 5
        // and 2, and only subbasin 3 has reservoir water, 3.0.
        world.maxIrrig_[0] = {0, 8.0, 3.0 + n, 2.0};
        world.reservoirs_[0] = {0, 0.0, 0.0, 1.5 * n};
        world.Model().Run(24, 14 + n, 6, 2000);
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                // A cell that is not held still adds its two markers, which keeps every list the
                // same length and order. On a 6 by 7 grid a step gives 84 cell values and 9
                // subbasin values.
                const bool here = world.InBasin(r, c) && (own ? world.Own(r, c) : first);
                values.push_back(here ? world.At("irrigation_amounts", r, c) : kNotOwn);
                values.push_back(here ? world.At("precipitation", r, c) : kNotOwn);
            }
        }
        const ZoneRecord* demand = world.Model().GetIrrigationDemand();
        for (int s = 1; s <= 3; ++s)
        {
            values.push_back(first ? world.maxIrrig_[0][s] : kNotOwn);
            values.push_back(first ? world.reservoirs_[0][s] : kNotOwn);
            // The quotient is evaluated on the first instance only, so the demand records are not
            // read elsewhere.
            values.push_back(first ? demand[s].sum / demand[s].weight : kNotOwn);
        }
    }
    world.Model().FlushStatistics();
    world.Model().ReleaseModule();
    return values;
}

// A statistics file without its three header lines.
std::string Body(const std::string& text)
{
    // Steps past one newline per pass. A text with fewer than three newlines ends at npos and
    // gives an empty string, where substr(npos) would throw.
    std::size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line)
    {
        at = text.find('\n', at);
        at = at == std::string::npos ? at : at + 1;
    }
    return at == std::string::npos ? std::string() : text.substr(at);
}

std::string Section(const std::string& prefix)
{
    // The prefix goes into both file names, so that the runs of one test do not overwrite each
    // other's statistics.
    return "[irrigation]\n1 flow control\n1440 time step\n" + prefix + "gw.stat 1001\n" + prefix +
           "sw.stat 1001\n";
}

TEST_F(IrrigationMpiTest, StepsGiveTheSameGridsAndStatisticsOnAnyDivision)
{
    omp_set_num_threads(1);
    std::vector<double> reference;
    {
        // The reference is computed on one thread, and its world is gone before the next one is
        // built on the same diagnostics stream.
        IrrigationWorld single(diag_, kBasin, true);
        reference = RunSteps(single, Section("single_"), false, console_);
    }
    ASSERT_FALSE(reference.empty());
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        const std::string prefix = "divided" + std::to_string(threads) + "_";
        std::vector<double> values;
        {
            IrrigationWorld divided(diag_, kBasin, false);
            values = RunSteps(divided, Section(prefix), true, console_);
        }
        tarnutest::ExpectEveryOwnValueEqual(values, reference, kNotOwn);
        if (tarnutest::Rank() == 0)
        {
            for (const char* file : {"gw.stat", "sw.stat"})
            {
                const std::string single =
                    Body(tarnutest::ReadTextFile("single_" + std::string(file)));
                // Guards the comparison below: two empty bodies would be equal too, so the
                // reference must contain the simulated year.
                EXPECT_NE(single.find("2000"), std::string::npos) << file;
                EXPECT_EQ(Body(tarnutest::ReadTextFile(prefix + file)), single) << file;
            }
        }
    }
    omp_set_num_threads(1);
}

TEST_F(IrrigationMpiTest, AFaultInTheFirstInstancesStepStopsEveryInstance)
{
    IrrigationWorld world(diag_, kBasin, false);
    ASSERT_EQ(world.Build(Section("fault_")), 0) << console_.str();
    const bool first = tarnutest::Rank() == 0;
    // Targets in a loop, known to the first instance alone.
    world.target_ = {0, 2, 3, 1};
    world.Model().SetMaxIrrigation(first ? world.maxIrrigRows_.data() : nullptr,
                                   first ? world.reservoirRows_.data() : nullptr);
    world.Model().SetRoutingTargets(first ? world.targetRows_.data() : nullptr);
    world.Model().SetAbfrel(first ? world.abfrelRows_.data() : nullptr);
    // Evaluated on every instance, although only the first one was given the targets. An instance
    // that did not throw would go on alone and could wait forever in its next collective call.
    EXPECT_EQ(tarnutest::ThrownCode([&] { world.Model().Run(24, 15, 6, 2000); }), 41);
    if (first)
    {
        EXPECT_NE(console_.str().find("run in a loop"), std::string::npos) << console_.str();
    }
    world.Model().ReleaseModule();
}

}  // namespace
