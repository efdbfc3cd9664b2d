/*
 * Runs the interception sub-model on tiny basins and checks the water and tracers held by the
 * canopy against hand calculations and mass balances. An InterceptionWorld owns the grid pool:
 * AddInputs registers the input grids, Build constructs the model from the text of a Section, and
 * InitTracers follows where tracers are tested. A test then fills the forcing grids, calls Run
 * once per time step and reads the results back from the pool by grid name. All worlds of a test
 * log to the fixture's console stream, which Logged searches.
 */
#include "evapsnow/interzep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/interzepkernels.h"
#include "framework/gridpool.h"
#include "framework/statistictable.h"
#include "framework/tracerdefinition.h"
#include "tests/evapsnow/interzepfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using interceptiontest::AddInputs;
using interceptiontest::Constant;
using interceptiontest::InterceptionWorld;
using interceptiontest::kNodata;
using interceptiontest::Section;

// Three rows by four columns with two opposite corners outside, which leaves ten cells. Rows and
// columns differ in number, so swapped indices do not go unnoticed.
const tarnutest::Basin kBasin = {"112.", "1122", ".222"};
const tarnutest::Basin kOneCell = {"1"};

class InterceptionTest : public tarnutest::TempDirTest
{
protected:
    // Searches all that was logged since the stream was last cleared, so a test that loops over
    // cases has to empty console_ before each one.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // Overwrites a grid that is already in the pool; a new one has to be registered with
    // world.Add.
    static void Set(InterceptionWorld& world, const std::string& name, double value)
    {
        world.Fill(world.Grid(name), Constant(value));
    }
    // f(row, column) for every cell of the basin.
    template <typename F>
    static void ForEachBasinCell(InterceptionWorld& world, F f)
    {
        // Rows and columns count from 1, as in the grids themselves.
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.InBasin(r, c))
                {
                    f(r, c);
                }
            }
        }
    }

    // Has to stay declared before diag_, which writes to it through a pointer: members are built
    // in order of declaration and destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    // The land-use tables are passed to AddInputs. As members of the fixture they outlive the
    // worlds, which are local to the tests.
    std::vector<LanduseRecord> landuse_;
    std::vector<MultiLayerLanduseRecord> multiLayer_;
};

TEST(InterceptionKernels, CapacityFromTheTableOrTheThickness)
{
    // IntercepCap 0.3 mm and leaf area index 4 hold 1.2 mm; without IntercepCap (-1) a thickness
    // of 0.35 mm holds 1.4 mm.
    EXPECT_DOUBLE_EQ(interceptionkernel::Capacity(0.3, 4.0, 0.35), 1.2);
    EXPECT_DOUBLE_EQ(interceptionkernel::Capacity(-1.0, 4.0, 0.35), 1.4);
    // A capacity of 0 is a value and not a missing entry: 0 x 4 gives 0 mm, where falling back to
    // the thickness would give 1.4 mm.
    EXPECT_DOUBLE_EQ(interceptionkernel::Capacity(0.0, 4.0, 0.35), 0.0);
}

// Each case spoils one thing in a section or pool that would otherwise do. Faults of the control
// file give status 17, a missing input grid 33, a missing file 21, a bad state value 71 and a full
// pool 12. The read-grid flag 2 is merely reported, and the build succeeds.
TEST_F(InterceptionTest, ConstructionFaultsNameTheirLineOrGrid)
{
    struct Case
    {
        const char* name;
        // Applied to a default Section before its text is made, so a case names just what differs.
        std::function<void(Section&)> change;
        const char* without;  // a grid left out of the pool
        int fillPoolUpTo;     // entries taken before the model registers (0: none)
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"unreadable thickness", [](Section& s) { s.thickness = "thick"; }, "", 0, 17,
         "error in control file, parameter interception storage maximum water layer thickness "
         "for ; interception_modelnot found!"},
        {"negative thickness", [](Section& s) { s.thickness = "-0.1"; }, "", 0, 17,
         "error in control file, [interception_model]: maximum water layer thickness -0.1 lies "
         "outside its range 0 to 10 mm per unit of leaf area index"},
        {"thickness 1e300", [](Section& s) { s.thickness = "1e300"; }, "", 0, 17,
         "[interception_model]: maximum water layer thickness 1e+300 lies outside its range"},
        // Only 1 reads the storage grids: every other value starts empty, as 0 does.
        {"read-grid flag 2", [](Section& s) { s.readGrids = 2; }, "", 0, 0,
         "control file, [interception_model]: readgrid parameter 2: only 1 reads the "
         "storage grids: the canopies start empty"},
        {"step that misses the day end", [](Section& s) { s.timeStep = 7.0; }, "", 0, 17,
         "[interception_model]: time interval 7 lies outside its range a whole fraction of a day"},
        {"negative write code",
         [](Section& s) { s.outputs.replace(s.outputs.find('\n') + 1, 1, "-7"); }, "", 0, 17,
         "[interception_model]: write code outflow grid -7 lies outside its range 0 to 9999"},
        {"no leaf area index", [](Section&) {}, "leaf_area_index1", 0, 33,
         "leaf_area_index1 not found in memory"},
        {"no potential transpiration", [](Section&) {}, "pot_transpiration0", 0, 33,
         "pot_transpiration0 not found in memory"},
        {"no precipitation before snow", [](Section& s) { s.method = "11"; }, "precipitation", 0,
         33, "precipitation not found in memory"},
        {"no water after snow", [](Section&) {}, "precipitation", 0, 33,
         "Wether snowcover_outflow, precipitation or ungueltiger_Name"},
        {"storage grid file missing", [](Section& s) { s.readGrids = 1; }, "", 0, 21,
         "storage.grd"},
        // A warm start's storage is input: water below 0 on the leaves has no meaning.
        {"storage grid below 0",
         [](Section& s)
         {
             s.readGrids = 1;
             // The grid has the shape of kBasin, with nodata in its two outside corners, so that
             // the -2 in row 2, column 2 is the one thing wrong with it. The case of the missing
             // file has to stand before this one, because the file written here stays behind.
             tarnutest::WriteTextFile("storage.grd",
                                      "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                                      "NODATA_value -9999\n0.5 0.5 0.5 -9999\n0.5 -2 0.5 0.5\n"
                                      "-9999 0.5 0.5 0.5\n");
         },
         "", 0, 71,
         "error in grid interception_storage0 (storage.grd), cell row 2 column 2: state value -2 "
         "lies outside its range -1e-06 or more mm"},
        {"pool short of six entries", [](Section&) {}, "", 995, 12,
         "no free grid left for the 6 grids of interception_model"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Without this, a message logged by an earlier case could satisfy the check of a later
        // one.
        console_.str("");
        InterceptionWorld world(diag_, kBasin, "interception_model", true);
        AddInputs(world, landuse_, multiLayer_, 1, c.without);
        // Runs after AddInputs, so the inputs are in the pool and the shortage hits the model's
        // own grids. Each filler moves NextEntry on by registering a grid; at 995 fewer than six
        // entries are free.
        while (c.fillPoolUpTo > 0 && world.NextEntry() < c.fillPoolUpTo)
        {
            world.Add("filler", Constant(0.0));
        }
        Section section;
        c.change(section);
        // Counted after the inputs and fillers, so the comparison below concerns just what Build
        // added.
        const int before = world.NextEntry();
        EXPECT_EQ(world.Build(section.Text()), c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        if (c.status != 0)
        {
            // A failed model has to look switched off to its callers, with both flag and method 0.
            EXPECT_EQ(world.Model().GetControlFlag(), 0);
            EXPECT_EQ(world.Model().GetMethod(), 0);
            // Nothing half-built stays in the pool.
            EXPECT_EQ(world.NextEntry(), before);
        }
    }
}

// The edge cases of one cell and one daily step by hand: P 10 mm, cover 0.8, land use 1 (1.2 mm
// on a leaf area index of 4), potential transpiration 0.5 mm of layer 1, 0.9 mm of the cell
// (0.4 mm of it the soil's).
TEST_F(InterceptionTest, OneStepByHand)
{
    // The state of one layer after the step, in mm. Throughfall and storage depend on the order of
    // the step: the canopy first overflows to its capacity and then evaporates.
    struct Layer
    {
        double throughfall;
        double storage;
        double evaporation;
        double potential;  // "pot_transpiration"k after the step
    };
    struct Case
    {
        const char* name;
        std::string method;
        int layers;
        std::function<void(InterceptionWorld&)> change;
        // In cells with a canopy, layer 0 holds the sums of storage and evaporation and the
        // throughfall of the lowest layer. With two layers that is 0.7 + 0.5 = 1.2 mm stored, 0.5
        // + 0.2 = 0.7 mm evaporated and 8.1 mm passed on.
        Layer expected[3];  // layers 0 (the cell), 1, 2
    };
    // In the first case the storage ends at 1.2 - 0.5 = 0.7 mm. If evaporation came before the
    // overflow, 8 - 0.5 = 7.5 mm would overflow by 6.3 mm, giving 8.3 mm of throughfall and a full
    // storage of 1.2 mm.
    const Case kCases[] = {
        // 2 mm fall through, 8 mm reach the storage of 1.2 mm: 6.8 mm overflow.
        {"capacity from IntercepCap",
         "1",
         1,
         [](InterceptionWorld&) {},
         {{8.8, 0.7, 0.5, 0.4}, {8.8, 0.7, 0.5, 0.0}}},
        // 0.35 mm per unit of leaf area index: 1.4 mm.
        {"capacity from the thickness",
         "1",
         1,
         [](InterceptionWorld& w) { Set(w, "landuse1", 2.0); },
         {{8.6, 0.9, 0.5, 0.4}, {8.6, 0.9, 0.5, 0.0}}},
        // Up to the potential interception evaporation 0.8 mm; the transpiration 0.3 mm goes.
        {"method 2",
         "2",
         1,
         [](InterceptionWorld& w)
         {
             // The 0.8 mm that evaporate are more than the 0.3 mm of transpiration left to lower.
             // pot_transpiration1 therefore stops at 0, and the cell's value drops by the same 0.3
             // mm, from 0.7 to 0.4.
             Set(w, "potential_InterceptionEvap1", 0.8);
             Set(w, "pot_transpiration1", 0.3);
             Set(w, "pot_transpiration0", 0.7);
         },
         {{8.8, 0.4, 0.8, 0.4}, {8.8, 0.4, 0.8, 0.0}}},
        // After snow the canopy takes the snow cover's outflow: 1 + 2.8 mm.
        {"after snow",
         "1",
         1,
         [](InterceptionWorld& w) { w.Add("snowcover_outflow", Constant(5.0)); },
         {{3.8, 0.7, 0.5, 0.4}, {3.8, 0.7, 0.5, 0.0}}},
        {"before snow",
         "11",
         1,
         [](InterceptionWorld& w) { w.Add("snowcover_outflow", Constant(5.0)); },
         {{8.8, 0.7, 0.5, 0.4}, {8.8, 0.7, 0.5, 0.0}}},
        // Layer 2 (cover 0.5, 0.35 mm x 2 = 0.7 mm) takes layer 1's 8.8 mm: 4.4 + 3.7 mm pass,
        // 0.2 mm evaporate.
        {"two layers",
         "1",
         2,
         [](InterceptionWorld& w)
         {
             // Layer 2 uses land use 2, which has no IntercepCap, so its capacity comes from the
             // thickness. Its storage ends at 0.7 - 0.2 = 0.5 mm.
             Set(w, "leaf_area_index2", 2.0);
             Set(w, "vegetation_coverage_degree2", 0.5);
             Set(w, "landuse2", 2.0);
             Set(w, "pot_transpiration2", 0.2);
             // The cell's potential has to cover both layers and the soil: 0.5 + 0.2 + 0.4 = 1.1
             // mm. After the step the soil's 0.4 mm remain.
             Set(w, "pot_transpiration0", 1.1);
         },
         {{8.1, 1.2, 0.7, 0.4}, {8.8, 0.7, 0.5, 0.0}, {8.1, 0.5, 0.2, 0.0}}},
        // A glacier cell: no canopy, the glacier takes the snow cover's water.
        {"glacier after snow",
         "1",
         1,
         [](InterceptionWorld& w) { w.Add("GlacierizedCells", Constant(1.0)); },
         {{0.0, 0.0, 0.0, 0.9}, {0.0, 0.0, 0.0, 0.5}}},
        // Before snow, the glacier's snow and ice take the precipitation.
        {"glacier before snow",
         "11",
         1,
         [](InterceptionWorld& w) { w.Add("GlacierizedCells", Constant(1.0)); },
         {{10.0, 0.0, 0.0, 0.9}, {0.0, 0.0, 0.0, 0.5}}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        InterceptionWorld world(diag_, kOneCell, "interception_model", true);
        AddInputs(world, landuse_, multiLayer_, c.layers);
        Set(world, "precipitation", 10.0);
        Set(world, "pot_transpiration1", 0.5);
        Set(world, "pot_transpiration0", 0.9);
        // Comes after the common inputs, so that a case can override them, and before Build, where
        // the model looks up its input grids and could miss one added later.
        c.change(world);
        Section section;
        section.method = c.method;
        // The 18 characters replaced are exactly "throughfall.stat 0". The new code makes the
        // model write the statistic that is read back below. If the default section stopped
        // holding this text, replace would throw.
        section.outputs.replace(section.outputs.find("throughfall.stat 0"), 18,
                                "throughfall.stat 1001");
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().Run(24, 1, 6, 2000);
        for (int k = 0; k <= c.layers; ++k)
        {
            SCOPED_TRACE(k);
            const std::string n = std::to_string(k);
            const Layer& e = c.expected[k];
            EXPECT_NEAR(world.Grid("throughfall" + n)[1][1], e.throughfall, 1e-12);
            EXPECT_NEAR(world.Grid("interception_storage" + n)[1][1], e.storage, 1e-12);
            EXPECT_NEAR(world.Grid("interception_evaporation" + n)[1][1], e.evaporation, 1e-12);
            EXPECT_NEAR(world.Grid("pot_transpiration" + n)[1][1], e.potential, 1e-12);
        }
        // The glacier's share weighs 0 in the statistics.
        world.Model().FlushStatistics();
        // A name that is not in the pool yields a null grid, which tells the glacier cases from
        // the others.
        const bool glacier = world.Grid("GlacierizedCells") != nullptr;
        // The glacier before snow shows the weighting: its cell passes 10 mm on, yet the statistic
        // is 0. The tolerance is wider than above because the value comes back from a text file.
        EXPECT_NEAR(tarnutest::LastStatisticValue("throughfall.stat"),
                    glacier ? 0.0 : c.expected[0].throughfall, 1e-5);
    }
}

// A year of random days on the basin with two layers, layer 2 missing in some cells: for every
// cell and layer the water reaching it is its throughfall, evaporation and the change of its
// storage, and the potentials fall by what evaporated.
TEST_F(InterceptionTest, WaterBalanceOfEveryLayerOverARandomYear)
{
    InterceptionWorld world(diag_, kBasin, "interception_model", true);
    AddInputs(world, landuse_, multiLayer_, 2);
    // Layer 2 is missing in four of the ten basin cells: (1,2), (2,1), (2,4) and (3,3).
    world.Fill(world.Grid("landuse2"),
               [](int r, int c) { return (r + c) % 3 == 0 ? kNodata : 2.0; });
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    // The fixed seed gives the same days on every run, so a failure can be repeated.
    std::mt19937 random(41);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const int rows = world.Rows();
    const int columns = world.Columns();
    // Per cell and layer 0..2: water in, throughfall, evaporation summed over the year.
    std::vector<double> in(rows * columns * 3, 0.0);
    // Throughfall and evaporation are added up together, as both are water that has left the
    // layer.
    std::vector<double> out(rows * columns * 3, 0.0);
    double rain = 0.0;
    for (int day = 1; day <= 365; ++day)
    {
        // About 40 of 100 cell days are wet, with 15 mm on average, or some 6 mm per cell and day.
        world.Fill(world.Grid("precipitation"),
                   [&](int, int) { return uniform(random) < 0.4 ? 30.0 * uniform(random) : 0.0; });
        for (const char* name : {"leaf_area_index1", "leaf_area_index2"})
        {
            // The leaf area is drawn anew every day, so the capacity can fall below the water
            // already stored. That surplus has to turn up in the balance too.
            world.Fill(world.Grid(name), [&](int, int) { return 6.0 * uniform(random); });
        }
        for (const char* name : {"vegetation_coverage_degree1", "vegetation_coverage_degree2"})
        {
            world.Fill(world.Grid(name), [&](int, int) { return uniform(random); });
        }
        for (const char* name : {"pot_transpiration1", "pot_transpiration2"})
        {
            world.Fill(world.Grid(name), [&](int, int) { return 3.0 * uniform(random); });
        }
        // More than the two layers can ask for together, at most 3 + 3 mm, so lowering the cell's
        // potential does not run into 0 and the comparison below stays exact.
        world.Fill(world.Grid("pot_transpiration0"), Constant(10.0));
        // Run lowers the potentials in place, so they are copied first. The index packs row,
        // column and layer: with four columns, row 2, column 3 and layer 1 give ((2 - 1) x 4 + 3 -
        // 1) x 3 + 1 = 19.
        std::vector<double> potentials(rows * columns * 3, 0.0);
        for (int r = 1; r <= rows; ++r)
        {
            for (int c = 1; c <= columns; ++c)
            {
                for (int k = 0; k <= 2 && world.InBasin(r, c); ++k)
                {
                    potentials[((r - 1) * columns + c - 1) * 3 + k] =
                        world.Grid("pot_transpiration" + std::to_string(k))[r][c];
                }
            }
        }
        // The remainders keep day and month valid, between 1 and 28 and between 1 and 12; day 365
        // becomes 2 December.
        world.Model().Run(24, day % 28 + 1, day / 31 % 12 + 1, 2001);
        for (int r = 1; r <= rows; ++r)
        {
            for (int c = 1; c <= columns; ++c)
            {
                if (!world.InBasin(r, c))
                {
                    continue;
                }
                const int cell = ((r - 1) * columns + c - 1) * 3;
                const bool second = world.Grid("landuse2")[r][c] != kNodata;
                const double p = world.Grid("precipitation")[r][c];
                rain += p;
                in[cell] += p;
                in[cell + 1] += p;
                // Layer 2 receives what layer 1 lets through. Where it is missing nothing counts
                // as entering, so its throughfall, evaporation and storage have to stay 0.
                in[cell + 2] += second ? world.Grid("throughfall1")[r][c] : 0.0;
                for (int k = 0; k <= 2; ++k)
                {
                    const std::string n = std::to_string(k);
                    const double evaporation = world.Grid("interception_evaporation" + n)[r][c];
                    out[cell + k] += world.Grid("throughfall" + n)[r][c] + evaporation;
                    // Holds for a missing layer as well: nothing evaporates there, so its
                    // potential must come through the step unchanged.
                    const double lowered =
                        potentials[cell + k] - world.Grid("pot_transpiration" + n)[r][c];
                    EXPECT_NEAR(lowered, evaporation, 1e-12);
                }
            }
        }
    }
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= columns; ++c)
        {
            for (int k = 0; k <= 2 && world.InBasin(r, c); ++k)
            {
                SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c) + " " + std::to_string(k));
                const int cell = ((r - 1) * columns + c - 1) * 3 + k;
                const double storage = world.Grid("interception_storage" + std::to_string(k))[r][c];
                // The storages start empty, so what they hold at the end is their whole change.
                // The tolerance is relative to the inflow: where no water entered it is 0, and the
                // balance has to hold exactly.
                EXPECT_NEAR(in[cell], out[cell] + storage, 1e-9 * in[cell]);
            }
        }
    }
    // Keeps the test from passing on a dry year; the ten cells together should see around 22000
    // mm.
    EXPECT_GT(rain, 1000.0);
}

// A tracer that stays behind when water evaporates keeps its mass through the storage of one
// layer: what entered is in the storage or has left with the throughfall.
TEST_F(InterceptionTest, TracerMassIsKept)
{
    InterceptionWorld world(diag_, kBasin, "interception_model", true);
    AddInputs(world, landuse_, multiLayer_, 1);
    // Registered before InitTracers, which fails when it finds no grid of input concentrations.
    // The values are filled in day by day.
    const Matrix input = world.Add("concflux_tracer_1_input", Constant(0.0));
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    // Tracers are numbered from 1, as in the grid names, so entry 0 is left at its defaults and
    // the vector holds one more than the number passed on.
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "chl";
    tracers[1].maxConc = 15.0;  // caps what the overflow takes on some days
    std::vector<StatisticEntry> table(kStatisticTableCapacity + 1);
    int status = -1;
    world.Model().InitTracers(status, 1, tracers.data(), table.data(), kStatisticTableCapacity);
    ASSERT_EQ(status, 0) << console_.str();
    // For a tracer that does not evaporate this grid holds mass, not concentration, which is why
    // the sum below adds it up without multiplying by the water stored.
    const Matrix stored = world.Grid("concstor_tracer_1_interception_model");
    const Matrix out = world.Grid("concflux_tracer_1_interception_model");

    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    double entered = 0.0;
    double left = 0.0;
    for (int day = 1; day <= 200; ++day)
    {
        world.Fill(world.Grid("precipitation"),
                   [&](int, int) { return uniform(random) < 0.5 ? 8.0 * uniform(random) : 0.0; });
        world.Fill(input, [&](int, int) { return 20.0 * uniform(random); });
        world.Fill(world.Grid("pot_transpiration1"), [&](int, int) { return uniform(random); });
        world.Model().Run(24, day % 28 + 1, 3, 2001);
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.InBasin(r, c))
                {
                    // Mass is water times concentration, so the concentration drawn for a dry day
                    // adds nothing.
                    entered += world.Grid("precipitation")[r][c] * input[r][c];
                    left += world.Grid("throughfall0")[r][c] * out[r][c];
                }
            }
        }
    }
    double kept = 0.0;
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            kept += world.InBasin(r, c) ? stored[r][c] : 0.0;
        }
    }
    EXPECT_GT(left, 0.0);
    EXPECT_GT(kept, 0.0);
    EXPECT_NEAR(kept + left, entered, 1e-9 * entered);
    // Called while tracers and table still exist: both are declared after world and are therefore
    // destroyed before it.
    world.Model().CloseTracers();
}

// A radioactive tracer decays by the factor of the sub-model's own 12-hour step, whatever the
// shared definition holds: a half-life of 4500 days leaves 2^(-100/4500) after 200 dry steps.
TEST_F(InterceptionTest, RadioactiveTracerDecaysByItsOwnStep)
{
    InterceptionWorld world(diag_, kBasin, "interception_model", true);
    AddInputs(world, landuse_, multiLayer_, 1);
    world.Add("concflux_tracer_1_input", Constant(3.0));
    Section section;
    // 720 minutes make two steps a day, so the 200 steps below span 100 days.
    section.timeStep = 720.0;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "tri";
    tracers[1].radioactive = 1;
    tracers[1].halfTime = 4500.0;  // days
    // If the model used this factor, 200 halvings would leave practically nothing of the 5 units.
    tracers[1].decayFactor = 0.5;  // not this sub-model's
    std::vector<StatisticEntry> table(kStatisticTableCapacity + 1);
    int status = -1;
    world.Model().InitTracers(status, 1, tracers.data(), table.data(), kStatisticTableCapacity);
    ASSERT_EQ(status, 0) << console_.str();
    const Matrix tritium = world.Grid("concstor_tracer_1_interception_model");
    // The mass is put straight into the storage, which has to wait until InitTracers has
    // registered the grid.
    world.Fill(tritium, Constant(5.0));
    for (int step = 1; step <= 200; ++step)
    {
        // Odd steps end at hour 12 and even ones at hour 24, matching the 12-hour interval.
        world.Model().Run(step % 2 == 0 ? 24 : 12, step / 2 % 28 + 1, 3, 2001);
    }
    // 5 x 2^(-0.0222) is about 4.9236. A factor for whole days would count 200 days and leave
    // less.
    EXPECT_NEAR(tritium[2][2], 5.0 * std::pow(2.0, -100.0 / 4500.0), 1e-9);
    // The definition is shared between sub-models, so this one has to keep its own factor to
    // itself and leave the entry as it was.
    EXPECT_EQ(tracers[1].decayFactor, 0.5);
    world.Model().CloseTracers();
}

// Through two layers (layer 2 missing in some cells, so that its water passes), over 200
// random days with evaporation: the tracer mass that entered is in the storages of the layers,
// has left with the throughfall, or, for a tracer that goes with the water, evaporated at the
// concentration of its layer.
TEST_F(InterceptionTest, TracerMassClosesThroughTwoLayers)
{
    struct Case
    {
        const char* name;
        int evaporating;
        double maxConc;
    };
    // The limit of 15 lies below the highest input of 20 and can take effect, while 1e9 is out of
    // reach. The balance has to close in both cases.
    const Case kCases[] = {{"stays behind", 0, 15.0}, {"evaporates", 1, 1e9}};
    for (const Case& tc : kCases)
    {
        SCOPED_TRACE(tc.name);
        InterceptionWorld world(diag_, kBasin, "interception_model", true);
        AddInputs(world, landuse_, multiLayer_, 2);
        // Both cells lie inside the basin, so here the throughfall of layer 1 passes the missing
        // layer and leaves the cell.
        world.Grid("landuse2")[2][2] = kNodata;
        world.Grid("landuse2")[3][4] = kNodata;
        Set(world, "leaf_area_index2", 2.0);
        Set(world, "vegetation_coverage_degree2", 0.6);
        const Matrix input = world.Add("concflux_tracer_1_input", Constant(0.0));
        ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
        std::vector<TracerDefinition> tracers(2);
        tracers[1].name = "chl";
        tracers[1].evaporating = tc.evaporating;
        tracers[1].maxConc = tc.maxConc;
        std::vector<StatisticEntry> table(kStatisticTableCapacity + 1);
        int status = -1;
        world.Model().InitTracers(status, 1, tracers.data(), table.data(), kStatisticTableCapacity);
        ASSERT_EQ(status, 0) << console_.str();
        const Matrix out = world.Grid("concflux_tracer_1_interception_model");
        // Entry 0 is null so that the index is the layer number; the loops below use layers 1 and
        // 2.
        const Matrix layer[3] = {nullptr,
                                 world.Grid("concstor_tracer_1_interception_model_layer_1"),
                                 world.Grid("concstor_tracer_1_interception_model_layer_2")};
        std::mt19937 random(11);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        double entered = 0.0;
        double left = 0.0;
        double evaporated = 0.0;
        // The layer grids hold mass for a tracer that stays behind, but a concentration for one
        // that evaporates. The latter has to be multiplied by the water: 0.5 mm at a concentration
        // of 4 are 2 units.
        const auto stored = [&](int r, int c, int k)
        {
            const double water = world.Grid("interception_storage" + std::to_string(k))[r][c];
            return tc.evaporating != 0 ? layer[k][r][c] * water : layer[k][r][c];
        };
        for (int day = 1; day <= 200; ++day)
        {
            world.Fill(world.Grid("precipitation"), [&](int, int)
                       { return uniform(random) < 0.5 ? 8.0 * uniform(random) : 0.0; });
            world.Fill(input, [&](int, int) { return 20.0 * uniform(random); });
            world.Fill(world.Grid("pot_transpiration1"), [&](int, int) { return uniform(random); });
            world.Fill(world.Grid("pot_transpiration2"),
                       [&](int, int) { return 0.5 * uniform(random); });
            world.Model().Run(24, day % 28 + 1, 3, 2001);
            ForEachBasinCell(world,
                             [&](int r, int c)
                             {
                                 entered += world.Grid("precipitation")[r][c] * input[r][c];
                                 left += world.Grid("throughfall0")[r][c] * out[r][c];
                                 for (int k = 1; k <= 2 && tc.evaporating != 0; ++k)
                                 {
                                     // The concentration read after the step still fits the
                                     // evaporated water: evaporation at the layer's own
                                     // concentration takes water and tracer in the same proportion
                                     // and leaves it unchanged.
                                     const double e = world.Grid("interception_evaporation" +
                                                                 std::to_string(k))[r][c];
                                     evaporated += e * layer[k][r][c];
                                 }
                             });
        }
        double kept = 0.0;
        double keptInLayer2 = 0.0;
        ForEachBasinCell(world,
                         [&](int r, int c)
                         {
                             kept += stored(r, c, 1) + stored(r, c, 2);
                             keptInLayer2 += stored(r, c, 2);
                         });
        EXPECT_GT(left, 0.0);
        // Without tracer in layer 2 the balance would close even if that layer were skipped.
        EXPECT_GT(keptInLayer2, 0.0);
        EXPECT_EQ(evaporated > 0.0, tc.evaporating != 0);
        EXPECT_NEAR(kept + left + evaporated, entered, 1e-9 * entered);
        world.Model().CloseTracers();
    }
}

// One step by hand. 10 mm at concentration 2 on layer 1 (cover 0.8, capacity 1.2 mm) holding
// 1 mm with 10 units: 2 mm pass with 4 units, 8 mm enter with 16; of the 9 mm, 7.8 mm overflow
// with 26 x 7.8/9 = 22.5333 units; throughfall 9.8 mm with 26.5333 units. Layer 2 (empty, same
// capacity) takes 9.8 mm: 1.96 mm pass, 7.84 mm enter, 6.64 mm overflow and carry 6.64/7.84 of
// what entered. It keeps 26.5333 x 0.8 x 1.2/7.84 = 3.24898 units, layer 1 26 x 1.2/9 = 3.46667,
// and 8.6 mm leave at (30 - 3.46667 - 3.24898)/8.6 = 2.70748; the cell's storage holds the sum.
TEST_F(InterceptionTest, TracerThroughTwoLayersByHand)
{
    InterceptionWorld world(diag_, kOneCell, "interception_model", true);
    AddInputs(world, landuse_, multiLayer_, 2);
    Set(world, "precipitation", 10.0);
    world.Add("concflux_tracer_1_input", Constant(2.0));
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "chl";
    tracers[1].maxConc = 1e9;
    std::vector<StatisticEntry> table(kStatisticTableCapacity + 1);
    int status = -1;
    world.Model().InitTracers(status, 1, tracers.data(), table.data(), kStatisticTableCapacity);
    ASSERT_EQ(status, 0) << console_.str();
    // Set after Build and InitTracers, since the storage grid comes from the first and the tracer
    // grid from the second.
    world.Grid("interception_storage1")[1][1] = 1.0;
    world.Grid("concstor_tracer_1_interception_model_layer_1")[1][1] = 10.0;
    world.Model().Run(24, 1, 6, 2000);
    // Written as fractions so that the checks can be held to 1e-12. The rounded decimals worked
    // out above are good for 1e-5.
    const double layer1 = 26.0 * 1.2 / 9.0;
    const double layer2 = 26.0 * 7.8 / 9.0 + 4.0;  // what reached layer 2
    const double kept2 = layer2 * 0.8 * 1.2 / 7.84;
    EXPECT_NEAR(world.Grid("throughfall0")[1][1], 8.6, 1e-12);
    EXPECT_NEAR(world.Grid("concstor_tracer_1_interception_model_layer_1")[1][1], layer1, 1e-12);
    EXPECT_NEAR(world.Grid("concstor_tracer_1_interception_model_layer_2")[1][1], kept2, 1e-12);
    EXPECT_NEAR(kept2, 3.24898, 1e-5);
    EXPECT_NEAR(world.Grid("concflux_tracer_1_interception_model")[1][1], 2.70748, 1e-5);
    EXPECT_NEAR(world.Grid("concstor_tracer_1_interception_model")[1][1], layer1 + kept2, 1e-12);
    world.Model().CloseTracers();
}

// A summer in two runs, the canopy's state kept in grids at the end of the first, ends as one run
// does: the water and both tracers of each of the two layers. Double grids keep every bit, ASCII
// grids their six digits.
TEST_F(InterceptionTest, TwoLayerTracersWarmStartEqualsOneRun)
{
    // Shared by all runs below: the write code set here holds for each of them, while run changes
    // the read-grid flag.
    Section section;
    const std::size_t at = section.outputs.find("storage.grd\n0");
    // "storage.grd" and the line break take 12 characters, so this replaces the 0 behind them. The
    // 3 matches the gridCode given to the tracers below and makes the first run leave its storages
    // in grids.
    section.outputs.replace(at + 12, 1, "3");
    // The weather depends on day and cell alone, so day 11 is the same whether a run started on
    // day 1 or on day 11. Cell (1,1) gets 1 mm on day 10, as 10 + 1 + 1 is divisible by 3, and
    // nothing on day 11.
    const auto forcing = [&](InterceptionWorld& world, int day)
    {
        world.Fill(world.Grid("precipitation"),
                   [day](int r, int c) { return (day + r + c) % 3 == 0 ? 1.0 + day % 5 : 0.0; });
        world.Fill(world.Grid("pot_transpiration1"),
                   [day](int r, int c) { return 0.1 * ((day + r) % 4) + 0.05 * c; });
        world.Fill(world.Grid("pot_transpiration2"),
                   [day](int r, int) { return 0.1 * (day % 3) + 0.01 * r; });
        world.Fill(world.Grid("concflux_tracer_1_input"),
                   [day](int r, int c) { return 1.0 + (day * r + c) % 7; });
        world.Fill(world.Grid("concflux_tracer_2_input"),
                   [day](int, int c) { return 0.3 * (day % 4) + c; });
    };
    // One tracer keeps its mass when water evaporates and the other goes with it, so both kinds of
    // stored value, mass and concentration, pass through the files.
    std::vector<TracerDefinition> tracers(3);
    tracers[1].name = "chl";
    tracers[1].maxConc = 1e9;
    tracers[2].name = "nit";
    tracers[2].evaporating = 1;
    tracers[2].maxConc = 1e9;
    for (int t = 1; t <= 2; ++t)
    {
        tracers[t].gridExt = "stk";
        tracers[t].gridCode = 3;
    }
    // Days first..last of June 2000; the run ends on endDay.
    const auto run = [&](InterceptionWorld& world, int readGrids, int endDay, int first, int last)
    {
        AddInputs(world, landuse_, multiLayer_, 2);
        Set(world, "leaf_area_index2", 2.0);
        Set(world, "vegetation_coverage_degree2", 0.6);
        world.Add("concflux_tracer_1_input", Constant(0.0));
        world.Add("concflux_tracer_2_input", Constant(0.0));
        // Set before Build. The first run reaches its end day, 10; the other runs stop on day 20
        // of 30 and so do not reach theirs.
        world.Args().endDay = endDay;
        world.Args().endMonth = 6;
        section.readGrids = readGrids;
        // A failed ASSERT leaves just this lambda and not the test, which is why the caller asks
        // HasFatalFailure before it compares grids.
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        int status = -1;
        world.Model().InitTracers(status, 2, tracers.data(), world.Args().statisticTable,
                                  kStatisticTableCapacity);
        ASSERT_EQ(status, 0) << console_.str();
        for (int day = first; day <= last; ++day)
        {
            forcing(world, day);
            world.Model().Run(24, day, 6, 2000);
        }
    };
    // The full state of the canopy: water and both tracers for each of the two layers. A value
    // missing from the files would show up here as a difference after the restart.
    const char* kState[] = {"interception_storage1",
                            "interception_storage2",
                            "concstor_tracer_1_interception_model_layer_1",
                            "concstor_tracer_1_interception_model_layer_2",
                            "concstor_tracer_2_interception_model_layer_1",
                            "concstor_tracer_2_interception_model_layer_2"};

    InterceptionWorld whole(diag_, kBasin, "interception_model", true);
    run(whole, 0, 30, 1, 20);
    // Makes sure that the comparison is not one of zeros in the deepest layer.
    EXPECT_GT(whole.Grid("concstor_tracer_2_interception_model_layer_2")[2][3], 0.0);

    struct Case
    {
        const char* name;
        bool ascii;
        // With 0 the check demands equal values, which grids in double precision can deliver.
        double relative;  // of the difference to the one run
    };
    // %g keeps six significant digits; the canopy damps rather than grows what is lost.
    const Case kCases[] = {{"double grids", false, 0.0}, {"ASCII grids", true, 1e-5}};
    for (const Case& tc : kCases)
    {
        SCOPED_TRACE(tc.name);
        {
            // The inner block destroys the first world before the second is built, so the state of
            // the canopy passes between them through the files.
            InterceptionWorld first(diag_, kBasin, "interception_model", true);
            first.Args().writeDoubleGrids = !tc.ascii;
            first.Args().writeAsciiGrids = tc.ascii;
            run(first, 0, 10, 1, 10);
            first.Model().CloseTracers();
        }
        InterceptionWorld second(diag_, kBasin, "interception_model", true);
        // Read-grid flag 1 loads the state left on day 10, and the run goes on with day 11.
        run(second, 1, 30, 11, 20);
        ASSERT_FALSE(HasFatalFailure());
        for (const char* name : kState)
        {
            SCOPED_TRACE(name);
            ForEachBasinCell(whole,
                             [&](int r, int c)
                             {
                                 const double expected = whole.Grid(name)[r][c];
                                 EXPECT_NEAR(second.Grid(name)[r][c], expected,
                                             tc.relative * std::fabs(expected))
                                     << r << " " << c;
                             });
        }
        second.Model().CloseTracers();
    }
    whole.Model().CloseTracers();
}

// Here the model itself builds without a fault and InitTracers has to refuse. The message names
// the three grids, any of which could supply the concentration.
TEST_F(InterceptionTest, TracerFaults)
{
    struct Case
    {
        const char* name;
        int layers;
        const char* inputGrid;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"no input concentration", 1, "", 33,
         "concflux_tracer_1_snow_model, concflux_tracer_1_irrigation or "
         "concflux_tracer_1_input"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        InterceptionWorld world(diag_, kBasin, "interception_model", true);
        AddInputs(world, landuse_, multiLayer_, c.layers);
        // An empty name registers no grid, which is the fault of the case above.
        if (*c.inputGrid != '\0')
        {
            world.Add(c.inputGrid, Constant(1.0));
        }
        ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
        std::vector<TracerDefinition> tracers(2);
        tracers[1].name = "chl";
        std::vector<StatisticEntry> table(kStatisticTableCapacity + 1);
        int status = -1;
        world.Model().InitTracers(status, 1, tracers.data(), table.data(), kStatisticTableCapacity);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // CloseTracers is called after a failed InitTracers too, so it has to cope with tracers
        // that were not fully set up.
        world.Model().CloseTracers();
    }
}

}  // namespace
