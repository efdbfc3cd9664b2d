/*
 * Checks the silting-up model from its arithmetic kernels up to whole time steps on small basins.
 * The kernel test calls the functions directly; the others put input grids into a pool, write a
 * control file section, build the model from it and, where the build succeeds, run steps. A step
 * reads and rewrites the pool's grids in place, so the tests set the water input before each run
 * and read runoff, energy and pause from the same pool afterwards. Faults and warnings are judged
 * by the status or thrown code together with the text logged to a string stream that the fixture
 * owns.
 */
#include "soil/siltingup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "soil/siltingupkernels.h"
#include "tests/soil/siltingupfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using siltinguptest::AddInputs;
using siltinguptest::Constant;
using siltinguptest::kNodata;
using siltinguptest::Section;
using siltinguptest::SiltingUpWorld;
using siltinguptest::Tables;

// Each string is a row and each character a cell, with a dot for a cell outside the basin. kBasin
// thus has 3 rows and 4 columns, with cells (1,4) and (3,1) outside; loops below that use the
// literal bounds 3 and 4 depend on this shape.
const tarnutest::Basin kOneCell = {"1"};
const tarnutest::Basin kBasin = {"112.", "1122", ".222"};

// Method 2 with parameters of its own, and the same as formulas: X, Y, Z and W before the energy
// update, V after it, each written so that the evaluator performs the same operations.
const char* const kMethod2 = "60\n10\n0.5\n-0.6\n0.01\n-1\n0.7\n-0.2\n";
// The comparisons act as 0 or 1 factors. O+(O<=0) turns a base of 0 into 1, so the negative power
// stays finite while the factor (O>0) still makes Z 0; P+(P<=0.05) guards the logarithm in the
// same way. At P = 76.2 the first term of W drops out and the second gives 28.33. The numbers
// repeat kMethod2 in order, so a change to one string needs the same change in the other.
const char* const kFormulas =
    "SiltingUpExpressions\n{\nX = 60;\nY = 10*K^0.5*(100*L)^(-0.6);\n"
    "Z = (O>0)*0.01*(100*L)^(-1)*K^0.7*(O+(O<=0))^(-0.2);\n"
    "W = (P>0.05)*(P<76.2)*(11.89+8.73*log10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
    "V = (exp(-Z*Q)*(X-Y)+Y)*R/60;\n}\n";

// Shared set-up of the tests that need a model: a log they can search, and soil and land use
// tables that a test may alter even after the model is built.
class SiltingUpTest : public tarnutest::TempDirTest
{
protected:
    // Searches everything logged since the stream was last emptied. A test that loops over cases
    // therefore has to clear console_ first, or a message of an earlier case would satisfy the
    // check.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // Returns the construction status, 0 for success, instead of asserting on it, so a caller can
    // also expect a failure. The tables are attached before the model is built, because
    // construction already works with them.
    int Build(SiltingUpWorld& world, const Section& section)
    {
        tables_.Attach(world);
        const int status = world.Build(section.Text());
        if (status == 0)
        {
            // Done only after a successful construction. The tests then supply the water through
            // the precipitation grid and find the part that is passed on in that same grid.
            world.Model().SelectWaterInputGrid(false);
        }
        return status;
    }

    // The order of these members matters: diag_ keeps a pointer to console_, and members are
    // constructed from top to bottom and destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    Tables tables_;
};

// Calls the kernels without a pool or control file, so a failure here points to the arithmetic and
// not to the set-up. The inputs sit on the limits where a kernel changes its branch.
TEST(SiltingUpKernels, HandComputedValues)
{
    // Dg = 10^(0.5 (0.2 s_clay + 0.4 s_silt + 0.4 s_sand)); pure sand 10^(0.5 s_sand).
    siltingkernel::GrainFractions loam{0.2, 0.4, 0.4, {}};
    // The first three members are the clay, silt and sand fractions and sum to 1. With pure sand
    // only one term of the exponent is left, so the second check ties down s_sand alone: 10^2.5502
    // = 354.97 gives about 5.1004.
    EXPECT_NEAR(siltingkernel::GrainDiameter(loam), 21.402201204641212, 1e-12);
    siltingkernel::GrainFractions sand{0.0, 0.0, 1.0, {}};
    EXPECT_NEAR(siltingkernel::GrainDiameter(sand), 354.97075866673237, 1e-10);

    struct EnergyCase
    {
        double intensity;  // mm/h
        double unit;       // J/(m2 mm)
    };
    // 0.05 mm/h counts as no rain; 10 mm/h: 11.89 + 8.73; from 76.2 mm/h the constant.
    for (const EnergyCase& c : {EnergyCase{0.05, 0.0}, EnergyCase{10.0, 20.62},
                                EnergyCase{76.2, 28.33}, EnergyCase{500.0, 28.33}})
    {
        EXPECT_NEAR(siltingkernel::UnitKineticEnergy(c.intensity), c.unit, 1e-12) << c.intensity;
    }
    // The pause grows by the length of the step in days: 1.0 + 360 / 1440 = 1.25. The limit of
    // 0.05 mm/h itself still counts as dry, while 0.06 mm/h sets the pause back to 0.
    EXPECT_DOUBLE_EQ(siltingkernel::RainPause(0.05, 1.0, 360.0), 1.25);
    EXPECT_EQ(siltingkernel::RainPause(0.06, 1.0, 360.0), 0.0);

    // Tillage on days 100 and 300 (day 0 of the list: 300 - 366).
    const int days[] = {-66, 100, 300};
    struct TillageCase
    {
        int day;
        double expected;
    };
    // Day 1 precedes both tillage days and counts from entry 0: 1 - (-66) = 67; day 99 gives 165
    // in the same way. Day 150 gives 150 - 100 = 50 and day 366 gives 366 - 300 = 66. The tillage
    // day itself gives 0.3 and not 0, which keeps it apart from land without tillage.
    for (const TillageCase& c :
         {TillageCase{1, 67.0}, TillageCase{99, 165.0}, TillageCase{100, 0.3},
          TillageCase{150, 50.0}, TillageCase{300, 0.3}, TillageCase{366, 66.0}})
    {
        EXPECT_EQ(siltingkernel::DaysSinceTillage(c.day, days, 2), c.expected) << c.day;
    }
    // With a count of 0 the list is not needed, and the result 0 marks untilled land. Energy below
    // takes the same 0 as its sign to return no energy.
    EXPECT_EQ(siltingkernel::DaysSinceTillage(50, {}, 0), 0.0);

    // The energy adds while the pause stays below the minimum, restarts after a longer one and
    // is 0 without tillage: 0.8 x 2 mm/h x 20 J/(m2 mm) x 0.5 h = 16 J/m2.
    EXPECT_DOUBLE_EQ(siltingkernel::Energy(100.0, 5.0, 2.0, 1.0, 0.2, 2.0, 20.0, 30.0), 116.0);
    // Here the pause equals the minimum of 2 days, and that is enough for a restart. Only the
    // earlier 100 J/m2 are dropped; the step's own 16 J/m2 remain.
    EXPECT_DOUBLE_EQ(siltingkernel::Energy(100.0, 5.0, 2.0, 2.0, 0.2, 2.0, 20.0, 30.0), 16.0);
    EXPECT_EQ(siltingkernel::Energy(100.0, 0.0, 2.0, 1.0, 0.2, 2.0, 20.0, 30.0), 0.0);
    // Capacity (e^-1 (65 - 5) + 5) mm/h over one hour; with no energy I_0.
    EXPECT_NEAR(siltingkernel::Capacity(0.01, 100.0, 65.0, 5.0, 60.0), 27.07276647028654, 1e-12);
    // Without energy the exponential is 1 and the final capacity cancels out: 65 mm/h over 30
    // minutes is 32.5 mm. The result is an amount per step, not a rate.
    EXPECT_DOUBLE_EQ(siltingkernel::Capacity(0.01, 0.0, 65.0, 5.0, 30.0), 32.5);
}

// Follows one cell through seven steps whose state carries over, so each row of the table depends
// on those before it and the rows cannot be reordered or removed singly. Energy, pause and runoff
// are all checked after each step, which shows the first quantity to go wrong.
TEST_F(SiltingUpTest, OneCellByHand)
{
    SiltingUpWorld world(diag_, kOneCell, "SiltingUpModel", true);
    AddInputs(world);
    Section section;
    section.codes = "1";
    section.pauses = "0.1";
    ASSERT_EQ(Build(world, section), 0) << console_.str();
    // Hourly steps, method 1, a loam (Dg 21.402 um, 40 % sand), cover 0.2, minimum pause 0.1
    // days. Reference values from the formulas evaluated by hand (Python, double precision).
    struct Step
    {
        int day;
        int month;
        double water;  // mm
        double tsbb;   // days since tillage
        double pause;  // days
        double energy;
        double disposition;
        double runoff;  // mm
    };
    // First row: 30 mm/h gives 11.89 + 8.73 log10(30) = 24.785 J/(m2 mm), times 0.8 x 30 mm =
    // 594.85 J/m2. The fifth row starts from 0 again and reaches 1315.84; its capacity is (65 -
    // 5.661) e^(-0.001117 x 1315.84) + 5.661 = 19.30 mm, which leaves 40.70 mm of runoff. A step's
    // own energy thus already lowers its capacity. The last row lies above 76.2 mm/h and adds 0.8
    // x 80 x 28.33 = 1813.12.
    const Step steps[] = {
        // Before the first tillage day of the year: since day 300 of the year before.
        {1, 1, 30.0, 67.0, 0.0, 594.8464452888637, 0.001117347492076401, 0.0},
        {1, 1, 0.0, 67.0, 1.0 / 24.0, 594.8464452888637, 0.001117347492076401, 0.0},
        {1, 1, 0.0, 67.0, 2.0 / 24.0, 594.8464452888637, 0.001117347492076401, 0.0},
        // 0.05 mm/h is a pause; three dry hours exceed 0.1 days: the energy restarts.
        {1, 1, 0.05, 67.0, 3.0 / 24.0, 0.0, 0.001117347492076401, 0.0},
        {1, 1, 60.0, 67.0, 0.0, 1315.836499960762, 0.001117347492076401, 40.698949696619174},
        // The tillage day counts 0.3 days.
        {10, 4, 30.0, 0.3, 0.0, 1910.6829452496258, 0.0031224064302755234, 24.186988829620407},
        {31, 12, 80.0, 65.0, 0.0, 3723.8029452496257, 0.001123799755557431, 73.43572792404927},
    };
    Matrix water = world.Grid("precipitation");
    int hour = 0;
    for (const Step& s : steps)
    {
        // The label joins day and month, so 1004 in a failure message is 10 April.
        SCOPED_TRACE(s.day * 100 + s.month);
        // Has to be set anew for each step, because the run before it left only the infiltrated
        // part in this grid.
        water[1][1] = s.water;
        world.Model().Run(++hour % 24, s.day, s.month, 2001);
        // Compared exactly, since the day differences and the constant 0.3 come without rounding;
        // the values below pass through powers and logarithms and need a tolerance.
        EXPECT_EQ(world.Grid("TimeSinceLastSoilTillage")[1][1], s.tsbb);
        EXPECT_NEAR(world.Grid("RainPause")[1][1], s.pause, 1e-15);
        EXPECT_NEAR(world.Grid("KineticEnergy")[1][1], s.energy, 1e-9);
        EXPECT_NEAR(world.Grid("SiltingUpDisposition")[1][1], s.disposition, 1e-15);
        EXPECT_NEAR(world.Grid("DirectRunoffSiltingUp")[1][1], s.runoff, 1e-9);
        // The run has lowered the precipitation grid by the runoff, so the two together must give
        // back the input of the step.
        EXPECT_NEAR(water[1][1] + world.Grid("DirectRunoffSiltingUp")[1][1], s.water, 1e-12);
    }
}

// A cell of land use 2 has 0 days since tillage, and this alone switches silting-up off: no energy
// is summed and the capacity does not limit the water. The 500 mm, far above the initial capacity
// of 65 mm/h, therefore stay whole in the precipitation grid. The land use is changed before the
// build so that construction sees it too.
TEST_F(SiltingUpTest, UntilledLandGivesNoRunoff)
{
    SiltingUpWorld world(diag_, kOneCell, "SiltingUpModel", true);
    AddInputs(world);
    world.Fill(world.Grid("landuse1"), Constant(2.0));
    Section section;
    section.codes = "1";
    section.pauses = "0.1";
    ASSERT_EQ(Build(world, section), 0) << console_.str();
    world.Grid("precipitation")[1][1] = 500.0;
    world.Model().Run(1, 1, 6, 2001);
    EXPECT_EQ(world.Grid("DirectRunoffSiltingUp")[1][1], 0.0);
    EXPECT_EQ(world.Grid("TimeSinceLastSoilTillage")[1][1], 0.0);
    EXPECT_EQ(world.Grid("KineticEnergy")[1][1], 0.0);
    EXPECT_EQ(world.Grid("precipitation")[1][1], 500.0);
}

// Runs steps of varied rain on the basin with the surface storage kept (surface routing present)
// and returns the grids after each step.
std::vector<std::vector<double>> RunSteps(SiltingUpWorld& world)
{
    // One flat list, step by step and within a step in the order of the names below: 12 steps with
    // 7 grids give 84 entries, and entry i belongs to step i / 7 + 1 and grid i % 7.
    std::vector<std::vector<double>> out;
    Matrix water = world.Grid("precipitation");
    Matrix storage = world.Grid("SurfStorSiltingUp");
    // The caller picks the runoff as entry 4 of each step, so DirectRunoffSiltingUp has to keep
    // its place, and the number of names has to remain 7.
    const char* grids[] = {
        "SiltingUpDisposition",  "RainPause",     "KineticEnergy",    "TimeSinceLastSoilTillage",
        "DirectRunoffSiltingUp", "precipitation", "SurfStorSiltingUp"};
    for (int step = 1; step <= 12; ++step)
    {
        // The remainder keeps the rain below 90 mm while it varies by step and cell: cell (1,1)
        // gets 21.7 mm in step 1, and in step 7 103.9 - 90 = 13.9 mm. The amounts fall on both
        // sides of the 76.2 mm/h limit of the unit energy.
        world.Fill(water,
                   [step](int r, int c) { return std::fmod(step * 13.7 + r * 7 + c, 90.0); });
        // The remainder is taken before the product, so the storage takes the values 0, 1.5 and 3.
        world.Fill(storage, [step](int r, int c) { return (step + r + c) % 3 * 1.5; });
        // The days run from 10 to 21 April. The first is the tillage day 100, so both the special
        // value 0.3 and ordinary day counts enter the comparison.
        world.Model().Run(step % 24, 9 + step, 4, 2001);
        for (const char* name : grids)
        {
            std::vector<double> values;
            for (int r = 1; r <= world.Rows(); ++r)
            {
                for (int c = 1; c <= world.Columns(); ++c)
                {
                    // Cells outside the basin are collected as well, so a difference in their
                    // nodata values would also show.
                    values.push_back(world.Grid(name)[r][c]);
                }
            }
            out.push_back(values);
        }
    }
    return out;
}

// Runs the built-in method and its restatement as formulas in two separate worlds with equal
// inputs and compares without a tolerance. This holds only while kFormulas keeps the order of
// operations of method 2; an algebraically equal rewrite may differ in the last digit.
TEST_F(SiltingUpTest, FormulasRestatingMethodTwoGiveIdenticalGrids)
{
    Section method2;
    method2.method = "2 method";
    method2.tail = kMethod2;
    SiltingUpWorld a(diag_, kBasin, "SiltingUpModel", true);
    AddInputs(a);
    a.Add("SurfaceRoutingWeights", Constant(0.0));
    ASSERT_EQ(Build(a, method2), 0) << console_.str();
    const auto expected = RunSteps(a);

    Section method3 = method2;
    method3.method = "3 method";
    method3.tail = kFormulas;
    SiltingUpWorld b(diag_, kBasin, "SiltingUpModel", true);
    AddInputs(b);
    b.Add("SurfaceRoutingWeights", Constant(0.0));
    ASSERT_EQ(Build(b, method3), 0) << console_.str();
    const auto actual = RunSteps(b);
    // Stops here on different lengths, since the loop indexes both lists by the size of one.
    ASSERT_EQ(actual.size(), expected.size());
    double runoff = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(actual[i], expected[i]) << "grid " << i % 7 << " of step " << i / 7 + 1;
        // Only entry 4 of each step, the runoff, goes into the sum; for the other grids the loop
        // runs over an empty vector. The condition q > 0 keeps the nodata cells out.
        for (double q : i % 7 == 4 ? expected[i] : std::vector<double>{})
        {
            runoff += q > 0.0 ? q : 0.0;
        }
    }
    // The comparison means something only when the capacity bit.
    EXPECT_GT(runoff, 10.0);
}

// Checks the water balance of every basin cell with and without surface routing. The storage
// belongs to the input only when SurfaceRoutingWeights is in the pool, so the grid has to be added
// before the build.
TEST_F(SiltingUpTest, WaterInAndStorageEqualWaterPassedOnAndRunoff)
{
    for (bool surfaceRouting : {false, true})
    {
        SCOPED_TRACE(surfaceRouting);
        SiltingUpWorld world(diag_, kBasin, "SiltingUpModel", true);
        AddInputs(world);
        if (surfaceRouting)
        {
            world.Add("SurfaceRoutingWeights", Constant(0.0));
        }
        ASSERT_EQ(Build(world, Section()), 0) << console_.str();
        Matrix water = world.Grid("precipitation");
        Matrix storage = world.Grid("SurfStorSiltingUp");
        double runoff = 0.0;
        for (int step = 1; step <= 6; ++step)
        {
            world.Fill(water, [step](int r, int c) { return step * 11.0 + r * 5.0 + c; });
            world.Fill(storage, Constant(4.0));
            // Taken before the run, which overwrites the precipitation grid. Cell (1,1) of step 1
            // has 11 + 5 + 1 = 17 mm, and 21 mm with the 4 mm of storage.
            std::vector<double> before;
            for (int r = 1; r <= 3; ++r)
            {
                for (int c = 1; c <= 4; ++c)
                {
                    // Outside cells add an entry too, so that the position in the list can be
                    // computed from row and column.
                    before.push_back(world.InBasin(r, c)
                                         ? water[r][c] + (surfaceRouting ? storage[r][c] : 0.0)
                                         : kNodata);
                }
            }
            world.Model().Run(step, 12, 4, 2001);
            Matrix q = world.Grid("DirectRunoffSiltingUp");
            for (int r = 1; r <= 3; ++r)
            {
                for (int c = 1; c <= 4; ++c)
                {
                    if (!world.InBasin(r, c))
                    {
                        EXPECT_EQ(q[r][c], kNodata);
                        continue;
                    }
                    // Row by row with 4 columns, both counted from 1: cell (2,3) is entry 6.
                    const double in = before[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
                    // The tolerance grows with the input, since rounding errors do.
                    EXPECT_NEAR(water[r][c] + q[r][c], in, 1e-12 * in) << r << "," << c;
                    EXPECT_GE(q[r][c], 0.0);
                    runoff += q[r][c];
                }
            }
        }
        EXPECT_GT(runoff, 0.0);
    }
}

// Each case spoils one thing, in the section, in the pool or in the number of free entries, and
// expects a status and a part of the message. Several faults share a status, so it is the text
// that tells them apart.
TEST_F(SiltingUpTest, ConstructionFaultsNameTheirLineOrGrid)
{
    struct Case
    {
        const char* name;
        // Edits the default section; nullptr leaves it as it is and makes an empty function, which
        // must not be called.
        std::function<void(Section&)> change;
        // An empty string, not nullptr, stands for no grid, because the loop reads the first
        // character.
        const char* extraGrid;  // a grid added to the pool
        const char* without;    // a grid left out of the pool
        // At 996 only a handful of entries is left below the limit of 1000, too few for the grids
        // of the model.
        int fillPoolUpTo;       // entries taken before the model registers (0: none)
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"glacier grids", nullptr, "GlacierizedCells", "", 0, 2,
         "error: Silting-Up module cannot be used when glacier model is active. Remove "
         "grids for glacier codes and glaciated cell fractions from the grid list"},
        {"method 4", [](Section& s) { s.method = "4 method"; }, "", "", 0, 17,
         "error in control file, [SiltingUpModel]: method 4 lies outside its range 1 to 3"},
        // Values read but without a meaning, each in the one message form.
        {"negative rain pause", [](Section& s) { s.pauses = "0.1 -0.5"; }, "", "", 0, 10,
         "error in control file, [SiltingUpModel]: RainPause[2] -0.5 lies outside its range 0 "
         "or more days"},
        {"write code of five digits",
         [](Section& s)
         {
             s.outputs =
                 "sdisp.stat 0\nqdsu.stat 0\ncv.grd\n0\nrp.grd\n0\nek.grd\n10001\n"
                 "tsbb.grd\n0\nqdsu.grd\n0\n";
         },
         "", "", 0, 17,
         "[SiltingUpModel]: Writegrid for EKIN-grid 10001 lies outside its range 0 to 9999"},
        {"negative statistic code",
         [](Section& s)
         {
             s.outputs =
                 "sdisp.stat -2001\nqdsu.stat 0\ncv.grd\n0\nrp.grd\n0\nek.grd\n0\n"
                 "tsbb.grd\n0\nqdsu.grd\n0\n";
         },
         "", "", 0, 17,
         "[SiltingUpModel]: code of the silting disposition statistic -2001 lies outside its "
         "range -1 to 1000 (none) or mode * 1000 + 1 to 999 intervals per line"},
        // A line every 0 intervals writes nothing.
        {"statistic code of a whole thousand",
         [](Section& s)
         {
             s.outputs =
                 "sdisp.stat 0\nqdsu.stat 3000\ncv.grd\n0\nrp.grd\n0\nek.grd\n0\n"
                 "tsbb.grd\n0\nqdsu.grd\n0\n";
         },
         "", "", 0, 17, "[SiltingUpModel]: code of the silting-up runoff statistic 3000 lies"},
        {"negative initial capacity",
         [](Section& s)
         {
             // Method 2 reads eight parameters, one per line and named A to H in the messages.
             // Only the first differs from a valid set here; the case after this one changes the
             // fifth, E.
             s.method = "2";
             s.tail = "-65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
         },
         "", "", 0, 10,
         "[SiltingUpModel]: parameter A for method 2 (I_0) -65 lies outside its range 0 to 10000 "
         "mm/h"},
        {"negative disposition factor",
         [](Section& s)
         {
             s.method = "2";
             s.tail = "65\n12.2\n0.52\n-0.64\n-0.013\n-1.03\n0.7\n-0.19\n";
         },
         "", "", 0, 10, "parameter E for method 2 (C_v) -0.013 lies outside its range 0 or more"},
        {"formula block without {",
         [](Section& s)
         {
             s.method = "3";
             s.tail = "SiltingUpExpressions\nX=1;\n";
         },
         "", "", 0, 400,
         "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in "
         "control file \"control.txt\""},
        {"formula block without }",
         [](Section& s)
         {
             s.method = "3";
             s.tail = "SiltingUpExpressions {\nX=1;\n";
         },
         "", "", 0, 401,
         "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in "
         "control file \"control.txt\""},
        {"no formula block", [](Section& s) { s.method = "3"; }, "", "", 0, 402,
         "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in "
         "control file \"control.txt\""},
        // Formulas run in their order from the inputs A to R: a name neither defines fails at
        // every cell, and is refused before the run, naming formula and variable.
        {"a formula's variable deleted",
         [](Section& s)
         {
             s.method = "3";
             s.tail = "SiltingUpExpressions {X=1; Y=T*3; Z=3; W=0; V=X}\n";
         },
         "", "", 0, 403,
         "error in control file, [SiltingUpModel]: formula 2 Y=T*3 reads the variable T, which "
         "neither the inputs A to R nor an earlier formula define"},
        {"a variable read before its formula",
         [](Section& s)
         {
             // Variable names ignore case: t is reported as T. That T gets its value in the next
             // formula does not help, as a formula sees only what stands before it.
             s.method = "3";
             s.tail = "SiltingUpExpressions {X=1; Y=2; Z=t; T=3; W=0; V=X}\n";
         },
         "", "", 0, 403, "formula 3 Z=t reads the variable T, which neither"},
        {"Z undefined",
         [](Section& s)
         {
             s.method = "3";
             s.tail = "SiltingUpExpressions {X=1; Y=2}\n";
         },
         "", "", 0, 403,
         "error in control file, [SiltingUpModel]: the SiltingUpExpressions do not define Z "
         "before the formula of the capacity V (at least X, Y and Z must be initialized)"},
        {"Y only after the capacity",
         [](Section& s)
         {
             // Y is defined, but too late: the outputs that the capacity needs are looked for only
             // among the formulas ahead of V.
             s.method = "3";
             s.tail = "SiltingUpExpressions {X=1; Z=2; W=0; V=X; Y=3}\n";
         },
         "", "", 0, 403, "do not define Y before the formula of the capacity V"},
        {"no surface storage", nullptr, "", "SurfStorSiltingUp", 0, 33, "SurfStorSiltingUp"},
        {"pool full", nullptr, "", "", 996, 12,
         "no free grid left, allowed number of grids is (contact the author)1000!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this, a message of the previous case could make the check below succeed.
        console_.str("");
        SiltingUpWorld world(diag_, kBasin, "SiltingUpModel", true);
        AddInputs(world, c.without);
        if (*c.extraGrid != '\0')
        {
            world.Add(c.extraGrid, Constant(0.0));
        }
        // Relies on each added grid raising the next free entry; the fillers may share one name.
        while (c.fillPoolUpTo > 0 && world.NextEntry() < c.fillPoolUpTo)
        {
            world.Add("filler", Constant(0.0));
        }
        Section section;
        if (c.change)
        {
            c.change(section);
        }
        tables_.Attach(world);
        EXPECT_EQ(world.Build(section.Text()), c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // Nothing of a failed construction stays in the pool.
        EXPECT_EQ(world.Index("DirectRunoffSiltingUp"), 0);
        // Index 0 means that the pool has no grid of this name. The case of the full pool matters
        // most here, since the shortage shows only while the model registers its grids.
        EXPECT_EQ(world.Index("SiltingUpDisposition"), 0);
    }
}

// A static glacier counts where the snow model computes it ("melt_from_ice" in the pool) and a
// cell of the basin holds ice or firn; a grid of 0 has no glacier.
TEST_F(SiltingUpTest, StaticGlacierIsRefusedOnlyWithIceOrFirnOnTheBasin)
{
    // The same cell, row 2 column 3 inside the basin, holds firn once and 0 once. The second round
    // shows that the mere presence of both grids is no reason to refuse the model.
    for (const double firn : {2.0, 0.0})
    {
        SCOPED_TRACE(firn);
        console_.str("");
        SiltingUpWorld world(diag_, kBasin, "SiltingUpModel", true);
        AddInputs(world);
        world.Add("ice_firn", [firn](int r, int c) { return r == 2 && c == 3 ? firn : 0.0; });
        world.Add("melt_from_ice", Constant(0.0));
        EXPECT_EQ(Build(world, Section()), firn > 0.0 ? 2 : 0) << console_.str();
        EXPECT_EQ(Logged("error in grid ice_firn (ice_firn), cell row 2 column 3: glacier (1 ice, "
                         "2 firn) beside the silting-up 2 lies outside its range 0 or nodata"),
                  firn > 0.0)
            << console_.str();
    }
}

// These faults pass construction and appear only when a cell is computed, so the model is built
// successfully first and the step has to throw an int code. The message must name the cell or the
// soil.
TEST_F(SiltingUpTest, FormulaFaultsStopTheStepNamingExpressionAndCell)
{
    struct Case
    {
        const char* name;
        // With nullptr the section keeps its default method, for the case that concerns method 1.
        const char* formulas;
        double sand;  // of soil 1
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"syntax error", "X=1; Y=2; Z=3 # 4; V=1", 0.4, 403,
         "\n-----------------error------------\nin instance SiltingUpModel\nexpression Z=3#4 "
         "could not be parsed correctly. Parser message: Error: Syntax error in part: #4 (col 4) "
         "(row 1, column 1)"},
        {"division by zero", "X=1/0; Y=2; Z=3", 0.4, 403,
         "the SiltingUpExpressions give X = inf (row 1, column 1): the outputs must be finite"},
        {"negative capacity", "X=1; Y=2; Z=3; V=-1", 0.4, 403,
         "the SiltingUpExpressions give V = -1 (row 1, column 1): a negative capacity would "
         "take more than the water input"},
        {"no sand with method 1", nullptr, 0.0, 30,
         "soil 1 (loam) has a sand fraction of 0: silting-up method 1 gives tilled land an "
         "infiltration capacity of"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SiltingUpWorld world(diag_, kOneCell, "SiltingUpModel", true);
        AddInputs(world);
        Section section;
        section.codes = "1";
        section.pauses = "0.1";
        if (c.formulas != nullptr)
        {
            section.method = "3";
            section.tail = std::string("SiltingUpExpressions {") + c.formulas + "}\n";
        }
        ASSERT_EQ(Build(world, section), 0) << console_.str();
        // Set after the build, so construction still sees the loam's usual sand fraction and the
        // step is the first to meet the new one.
        tables_.soils[1].sand = c.sand;
        world.Grid("precipitation")[1][1] = 5.0;
        // Stays 0 when nothing is thrown, which fails the comparison below because each case
        // expects another code.
        int code = 0;
        try
        {
            world.Model().Run(1, 1, 6, 2001);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// With the read flag 1 the state grids take their values from the files, whereas the runoff still
// starts at 0. The run afterwards shows that the values read take part in the computation and are
// not merely displayed.
TEST_F(SiltingUpTest, StateGridsStartFromTheirFiles)
{
    SiltingUpWorld world(diag_, kOneCell, "SiltingUpModel", true);
    AddInputs(world);
    for (const char* name : {"cv.grd", "rp.grd", "ek.grd", "tsbb.grd"})
    {
        // Only ek.grd begins with an e and gets 250; the other three get 1.5. The distinct value
        // would reveal a mix-up of the energy file with another.
        tarnutest::WriteTextFile(name,
                                 "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                                 "NODATA_value -9999\n" +
                                     std::string(name[0] == 'e' ? "250\n" : "1.5\n"));
    }
    Section section;
    section.codes = "1";
    section.pauses = "0.1";
    section.readGrids = "1";
    ASSERT_EQ(Build(world, section), 0) << console_.str();
    EXPECT_EQ(world.Grid("KineticEnergy")[1][1], 250.0);
    EXPECT_EQ(world.Grid("RainPause")[1][1], 1.5);
    EXPECT_EQ(world.Grid("DirectRunoffSiltingUp")[1][1], 0.0);
    // A dry step after a pause of 1.5 days beyond the minimum restarts the energy at 0.
    world.Model().Run(1, 1, 6, 2001);
    // The pause becomes 1.5 + 1/24 days, well beyond the minimum of 0.1, so the 250 read from the
    // file are dropped.
    EXPECT_EQ(world.Grid("KineticEnergy")[1][1], 0.0);
}

// An undefined W counts 0 and an undefined V gives the capacity 0: both run, as the formulas
// define them, each with its WARNING.
TEST_F(SiltingUpTest, FormulasWithoutWOrVRunWithTheirWarning)
{
    struct Case
    {
        const char* name;
        const char* formulas;
        bool energyWarned;
        bool capacityWarned;
    };
    // The first case also holds two expressions that assign nothing, Ans*2 and pi+euler: they are
    // accepted, and their names are not refused as undefined variables. In the third case W is
    // assigned, but after V has been evaluated, so it warns just as if W were absent.
    const Case kCases[] = {
        {"all outputs", "X=1; Y=2; Z=3; W=4; V=5; Ans*2; pi+euler", false, false},
        {"W deleted", "X=1; Y=2; Z=3; V=5", true, false},
        {"W only after the capacity", "X=1; Y=2; Z=3; V=5; W=4", true, false},
        {"V deleted", "X=1; Y=2; Z=3; W=4", false, true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SiltingUpWorld world(diag_, kOneCell, "SiltingUpModel", true);
        AddInputs(world);
        Section section;
        section.codes = "1";
        section.pauses = "0.1";
        section.method = "3";
        section.tail = std::string("SiltingUpExpressions {") + c.formulas + "}\n";
        ASSERT_EQ(Build(world, section), 0) << console_.str();
        // Comparing with the flag checks both directions: the warning has to appear where expected
        // and be absent elsewhere.
        EXPECT_EQ(Logged("WARNING: [SiltingUpModel]: no formula before the one of the capacity V "
                         "assigns the unit kinetic energy W: it counts 0, so the rain adds no "
                         "energy and the surface never silts up"),
                  c.energyWarned)
            << console_.str();
        EXPECT_EQ(Logged("no formula in the SiltingUpExpressions assigns the infiltration "
                         "capacity V: it is 0"),
                  c.capacityWarned)
            << console_.str();
    }
}

// The warning appears only above 60 minutes. With method 1 it also names the least amount of water
// a step takes in, here 5.661 mm/h x 24 h = 135.9 mm; with formulas this part is left out, as the
// test expects the sentence to go straight on to the advice.
TEST_F(SiltingUpTest, StepsLongerThanAnHourSayWhatAStepMustBringBeforeAnyRunoff)
{
    // A daily step takes the day's mean intensity: the loam's final capacity I_inf =
    // 12.2 Dg^0.52 (100 sand)^-0.64 = 5.661 mm/h (Dg 21.402 um, 40 % sand) below I_0 = 65 mm/h
    // holds 135.9 mm a day, more than nearly any day's rain. The formulas' capacity is theirs.
    struct Case
    {
        const char* name;
        double timeStep;  // min
        bool formulas;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {"hourly", 60.0, false, nullptr},
        {"daily, method 1", 1440.0, false,
         "WARNING: control file, [SiltingUpModel]: time step 1440: longer than an hour: the "
         "kinetic energy and the capacity follow the step's mean intensity, far below a storm's, "
         "and the surface takes at least 135.9 mm per step (the final capacity of soil 1 (loam) "
         "over the step, the lowest of the tilled cells): only a step's water input above that "
         "runs off; a step of 60 min or less gives silting-up the intensities it is made for"},
        {"daily, formulas", 1440.0, true,
         "WARNING: control file, [SiltingUpModel]: time step 1440: longer than an hour: the "
         "kinetic energy and the capacity follow the step's mean intensity, far below a storm's; "
         "a step of 60 min or less"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SiltingUpWorld world(diag_, kBasin, "SiltingUpModel", true);
        AddInputs(world);
        Section section;
        section.timeStep = c.timeStep;
        section.codes = "1 2";
        section.pauses = "0.1 0.1";
        if (c.formulas)
        {
            section.method = "3 method";
            section.tail = kFormulas;
        }
        ASSERT_EQ(Build(world, section), 0) << console_.str();
        if (c.warning == nullptr)
        {
            // Searches for two words only, so that a reworded warning would be caught as well.
            EXPECT_FALSE(Logged("time step")) << console_.str();
        }
        else
        {
            EXPECT_TRUE(Logged(c.warning)) << console_.str();
        }
    }
}

// Unusual settings that still have a defined effect must not stop the construction: the status
// stays 0 and the log says what the setting leads to.
TEST_F(SiltingUpTest, SurprisingValuesWithAMeaningRunWithTheirWarning)
{
    SiltingUpWorld world(diag_, kOneCell, "SiltingUpModel", true);
    AddInputs(world);
    // The state files exist: a flag of 2 must still not read them.
    tarnutest::WriteTextFile("rp.grd",
                             "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                             "NODATA_value -9999\n1.5\n");
    Section section;
    section.codes = "1";
    section.pauses = "1000";
    // The file holds 1.5 while the grid must start at 0, so the check can tell an ignored file
    // from one that was read.
    section.readGrids = "2";
    ASSERT_EQ(Build(world, section), 0) << console_.str();
    EXPECT_EQ(world.Grid("RainPause")[1][1], 0.0);
    EXPECT_TRUE(
        Logged("WARNING: control file, [SiltingUpModel]: readgrid-Parameter 2: only 1 "
               "reads the state grids from their files: they start at 0"))
        << console_.str();
    EXPECT_TRUE(
        Logged("WARNING: error in control file, [SiltingUpModel]: RainPause[1] 1000 lies "
               "outside its range 0 to 366 days; the kinetic energy of the rain is summed "
               "up without end"))
        << console_.str();
}

}  // namespace
