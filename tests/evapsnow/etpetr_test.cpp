/*
 * Drives the evapotranspiration sub-model end to end: a test fills a small world with constant or
 * position-dependent input grids, builds the model from control-file text, runs steps and compares
 * grids, console text, pool entries and statistics files. Inputs must be in the world before
 * Build, which looks them up and registers the model's own grids; output grids can be fetched or
 * overwritten only after it. Expected figures come from hand-worked constants, from direct calls
 * of the kernel functions or from short formulas in the test. The lake and snow fixtures extend
 * the base fixture with the grids those parts need.
 */
#include "evapsnow/etpetr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/etpkernels.h"
#include "framework/errorcodes.h"
#include "framework/solargeometry.h"
#include "tables/landuserecord.h"
#include "tests/evapsnow/etpfixture.h"

namespace
{

using etptest::Constant;
using etptest::EtpWorld;
using etptest::kNodata;
using etptest::kNoFailure;
using etptest::Section;
using etptest::ThrownCode;

// Three zones' worth of cells; (1, 4) and (3, 1) lie outside the basin.
const tarnutest::Basin kBasin = {"112.", "1122", ".222"};

// Figures worked out by hand for one layer (Penman-Monteith): the day part of a daily step.
constexpr double kWorkedTranspiration = 3.0512591715730992;
// Interception is checked apart from the other two figures: the cell total of the potential is
// 3.0513 + 2.2991 = 5.3504 mm, transpiration plus soil, while the 4.5309 mm go to their own total
// grid.
constexpr double kWorkedInterception = 4.530910364382427;
constexpr double kWorkedSoil = 2.299132142890524;

// Holds what has to outlive the worlds declared in the test bodies: the console text, the
// diagnostic stream writing to it and the multilayer table the worlds point into.
class EtpModelTest : public tarnutest::TempDirTest
{
protected:
    // Searches all text since the console was last emptied, so tests that loop over cases reset it
    // first; otherwise a message of an earlier case could satisfy a later one. An empty text is
    // found in any output, which a case without an expected message makes use of.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // The inputs of Penman-Monteith with the worked example's values, layers 1..layers of land
    // use 1 (two layers: one multilayer type of both).
    void AddPenmanMonteithInputs(EtpWorld& world, int layers)
    {
        // These names are the keys the model looks its inputs up by. temperature_night is left out
        // on purpose: steps above 720 minutes need it, and the tests that run such steps add it
        // themselves.
        world.Add("temperature", Constant(20.0));
        world.Add("air_humidity", Constant(0.5));
        world.Add("wind_speed", Constant(2.0));
        world.Add("air_pressure", Constant(1013.0));
        world.Add("global_radiation", Constant(5000.0));
        world.Add("sunshine_duration", Constant(0.5));
        world.Add("albedo", Constant(0.2));
        world.Add("SurfaceEvaporationResistance", Constant(200.0));
        // With one layer landuse1 is enough. With more, the grid landuse holds a multilayer type,
        // and the table tells how many layers that type has.
        if (layers > 1)
        {
            world.Add("landuse", Constant(1.0));
            // The layer count and the radiation parameters go into record 1, matching the value 1
            // in the landuse grid; record 0 gets nothing but its Code.
            multiLayer_.assign(2, MultiLayerLanduseRecord{});
            multiLayer_[0].Code = 1;
            multiLayer_[1].LayerCount = layers;
            multiLayer_[1].k_extinct = 0.5;
            multiLayer_[1].LAI_scale = 10.0;
            // The world receives a raw pointer into the fixture's vector, so the vector must not
            // be resized while a world still uses it.
            world.Args().multiLayerTable = multiLayer_.data();
        }
        for (int k = 1; k <= layers; ++k)
        {
            const std::string n = std::to_string(k);
            // Layer k gets land use k, so with two layers the grids landuse1 and landuse2 hold 1
            // and 2.
            world.Add("landuse" + n, Constant(k));
            world.Add("leaf_area_index" + n, Constant(3.0));
            world.Add("root_depth" + n, Constant(0.5));
            world.Add("vegetation_coverage_degree" + n, Constant(1.0));
            world.Add("SurfaceCanopyResistance" + n, Constant(100.0));
            world.Add("SurfaceIntercepResistance" + n, Constant(20.0));
            world.Add("RoughnessLength" + n, Constant(0.1));
        }
    }

    // A polar day: the whole daily step is daylight.
    static void PolarDay(EtpWorld& world) { world.Args().latitude = 80.0; }

    // Method 1 selects Penman-Monteith. A Section left at its defaults runs HAMON, as the titles
    // in the header test show.
    static Section PenmanMonteith()
    {
        Section section;
        section.method = 1;
        return section;
    }

    // Whether every cell of the basin this instance computes holds value in grid name.
    static void ExpectOwnCells(EtpWorld& world, const std::string& name, double value,
                               double tolerance = 1e-12)
    {
        SCOPED_TRACE(name);
        const Matrix grid = world.Grid(name);
        // A fatal assertion leaves just this helper, not the calling test; it keeps the loops
        // below from reading through a null grid.
        ASSERT_NE(grid, nullptr);
        // The row range and Own restrict the comparison to this instance's share of the basin.
        // Cells outside the basin are skipped as well, so tests that care about their nodata value
        // check it separately.
        for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.Own(r, c))
                {
                    EXPECT_NEAR(grid[r][c], value, tolerance) << "row " << r << ", column " << c;
                }
            }
        }
    }

    // The last value (the total average) of the last line of a statistics file.
    static double LastAverage(const std::string& file)
    {
        // Keeps the last line with content, so a trailing empty line does no harm. A line ending
        // in tab 0.5 tab 1.359 gives 1.359.
        std::istringstream lines(tarnutest::ReadTextFile(file));
        std::string line;
        std::string last;
        while (std::getline(lines, line))
        {
            if (!line.empty())
            {
                last = line;
            }
        }
        // Without a tab rfind returns npos, and adding 1 wraps to 0, so the whole line is parsed.
        // A file without content makes stod throw, which fails the test.
        return std::stod(last.substr(last.rfind('\t') + 1));
    }

    std::ostringstream console_;
    // Built from the address of console_ and therefore declared after it: members are constructed
    // in order and destroyed in reverse, so the stream never outlives its target.
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<MultiLayerLanduseRecord> multiLayer_;
};

// The pool order matters as much as the names: three grids for the cell total (suffix 0), three
// for each layer, then six cell grids. Two layers therefore take 3 + 2 * 3 + 6 = 15 entries.
TEST_F(EtpModelTest, RegistersLayerAndCellGridsAtConsecutiveEntries)
{
    EtpWorld world(diag_, kBasin);
    PolarDay(world);
    AddPenmanMonteithInputs(world, 2);
    world.Add("temperature_night", Constant(20.0));
    // Taken after the last input and before Build, so it is the entry where the model's own grids
    // have to begin.
    const int first = world.NextEntry();
    ASSERT_EQ(world.Build(PenmanMonteith().Text()), 0) << console_.str();
    EXPECT_TRUE(Logged("etpetr, compiled at "));
    EXPECT_EQ(world.Model().GetLayerCount(), 2);

    struct Entry
    {
        const char* internal;
        const char* file;
        double initial;
    };
    // The suffix 0 grids keep the plain file name, while the layer grids get _Layer_ and their
    // number appended. SSDTemp is the one grid that starts at 0.5 instead of 0.
    const Entry kEntries[] = {
        {"pot_transpiration0", "etp.grd", 0.0},
        {"real_transpiration0", "etr.grd", 0.0},
        {"potential_InterceptionEvap0", "eip.grd", 0.0},
        {"pot_transpiration1", "etp_Layer_1.grd", 0.0},
        {"real_transpiration1", "etr_Layer_1.grd", 0.0},
        {"potential_InterceptionEvap1", "eip_Layer_1.grd", 0.0},
        {"pot_transpiration2", "etp_Layer_2.grd", 0.0},
        {"real_transpiration2", "etr_Layer_2.grd", 0.0},
        {"potential_InterceptionEvap2", "eip_Layer_2.grd", 0.0},
        {"potential_evaporation", "evap.grd", 0.0},
        {"real_evaporation", "evar.grd", 0.0},
        {"snow_evaporation", "evas.grd", 0.0},
        {"AspectCorrectedGlobalRadiation", "correctedradiation", 0.0},
        {"cloudiness", "cloudiness", 0.0},
        {"SSDTemp", "SSDTemp", 0.5},
    };
    // Walks the pool in step with the table, so a gap or a swapped pair shows up as a wrong name
    // at the first entry affected.
    int index = first;
    for (const Entry& e : kEntries)
    {
        SCOPED_TRACE(e.internal);
        const GridPoolEntry& entry = world.Pool()[index++];
        ASSERT_NE(entry.internalName, nullptr);
        EXPECT_STREQ(entry.internalName, e.internal);
        EXPECT_STREQ(entry.fileName, e.file);
        ExpectOwnCells(world, e.internal, e.initial);
        // Cell (1, 4) lies outside the basin, so it has to stay nodata and not receive the initial
        // value.
        EXPECT_EQ(entry.data[1][4], kNodata);
    }
    // A null fileName marks a free entry; here it shows that nothing was registered beyond the
    // fifteen grids.
    EXPECT_EQ(world.Pool()[index].fileName, nullptr);

    // Releasing the module has to free the whole range it took, or a later module would find those
    // entries occupied.
    world.Model().ReleaseModule();
    for (int i = first; i < index; ++i)
    {
        EXPECT_EQ(world.Pool()[i].fileName, nullptr) << i;
    }
}

// Statistics files get their headers at construction: per layer, with the method in the title.
TEST_F(EtpModelTest, WritesTheHeadersOfItsStatistics)
{
    EtpWorld world(diag_, kBasin);
    world.Add("temperature", Constant(10.0));
    world.Add("landuse1", Constant(1.0));
    Section section;
    // Each output is a grid file, its write code and a statistics file with its code, in the fixed
    // order etp, etr, evap, evar, evas, eip and rgex. Names for the layers are not listed, since
    // the model derives them: etp.stat leads to etp_Layer_1.stat.
    section.outputs =
        "etp.grd\n0\netp.stat 1001\netr.grd\n0\netr.stat 1001\nevap.grd\n0\nevap.stat 1001\n"
        "evar.grd\n0\nevar.stat 1001\nevas.grd\n0\nevas.stat 1001\neip.grd\n0\neip.stat 1001\n"
        "rgex.stat 1001\n";
    section.last = "cloud.stat 1001\n";
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    struct Header
    {
        const char* file;
        const char* title;
    };
    // Titles are searched as substrings. The line break at the end of three of them pins down that
    // nothing follows "submodel:"; without it a title with a name behind the colon would pass too.
    const Header kHeaders[] = {
        {"etp.stat", "pot_transpiration0(HAMON)__submodel:evapotranspiration"},
        {"etp_Layer_1.stat", "pot_transpiration1(HAMON)__submodel:evapotranspiration"},
        {"etr.stat",
         "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS__submodel:"
         "evapotranspiration"},
        {"etr_Layer_1.stat", "real_transpiration1_submodel:evapotranspiration"},
        {"eip_Layer_1.stat", "potential_InterceptionEvap1_submodel:evapotranspiration"},
        {"evap.stat", "potential_evaporation_submodel:\n"},
        {"evar.stat", "real_evaporation_submodel:\n"},
        {"evas.stat", "snow_evaporation_submodel:\n"},
        {"rgex.stat", "Global_Radiation_corrected_by_Exposition__submodel:evapotranspiration"},
        {"cloud.stat", "cloudiness_submodel:evapotranspiration"},
    };
    for (const Header& h : kHeaders)
    {
        SCOPED_TRACE(h.file);
        EXPECT_NE(tarnutest::ReadTextFile(h.file).find(h.title), std::string::npos)
            << tarnutest::ReadTextFile(h.file);
    }
}

// A refused Build has to do three things: return the code of the failure, log a message naming the
// input, and leave the control flag at 0 with no pool entry taken.
TEST_F(EtpModelTest, RefusesMissingInputs)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> grids;
        int method;
        double step;
        int code;
        const char* message;
    };
    // Each case supplies what the method needs up to the input under test. The two Penman-Monteith
    // cases share their grids and differ in the step: 1440 minutes stop at the night temperature,
    // although the leaf area index is absent too, while 60 minutes do not need a night temperature
    // and get as far as the leaf area index.
    const Case kCases[] = {
        {"no land use",
         {"temperature"},
         2,
         1440.0,
         kGridNotFound,
         "landuse1 not found in memory,\nThese data are needed within evapotranspiration"},
        {"no temperature",
         {"landuse1"},
         2,
         1440.0,
         kGridNotFound,
         "temperature not found in memory"},
        {"no radiation for WENDLING",
         {"temperature", "landuse1", "albedo"},
         3,
         1440.0,
         kEtpInput,
         "erlative sunshine duration (SSD, in 1/1)"},
        {"no humidity for HAUDE",
         {"temperature_14", "landuse1"},
         4,
         1440.0,
         kEtpInput,
         "vapor pressure (e, in mbar) or relative air humidity"},
        // The night temperature comes from the radiation correction, which keeps it only for
        // steps above half a day of its own: the message names that step, not a missing grid.
        {"no night temperature for daily Penman-Monteith",
         {"temperature", "landuse1", "global_radiation", "air_humidity"},
         1,
         1440.0,
         kGridNotFound,
         "the time step 1440 min (above 720) reads the night temperature \"temperature_night\", "
         "which the radiation correction keeps only when its own time step lies above 720 min as "
         "well: give [radiation_correction] the time step 1440 min"},
        {"no leaf area index",
         {"temperature", "landuse1", "global_radiation", "air_humidity"},
         1,
         60.0,
         kGridNotFound,
         "leaf_area_index1 not found in memory"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Without the reset the search below could find the message of the case before.
        console_.str("");
        EtpWorld world(diag_, kBasin);
        for (const std::string& name : c.grids)
        {
            world.Add(name, Constant(1.0));
        }
        // Remembers the first free entry behind the inputs, so the check at the end can tell
        // whether the refused Build left a grid registered there.
        const int first = world.NextEntry();
        Section section;
        section.method = c.method;
        section.timeStep = c.step;
        EXPECT_EQ(world.Build(section.Text()), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(world.Model().GetControlFlag(), 0);
        EXPECT_EQ(world.Pool()[first].fileName, nullptr);
    }
}

// The pool's last entries: each of the three messages of a full pool, and the cell grids behind
// the layers.
TEST_F(EtpModelTest, RefusesAPoolTooSmallForItsGrids)
{
    struct Case
    {
        int firstFree;
        const char* message;
    };
    // One layer needs 12 entries: three totals, three layer grids and six cell grids. Starting at
    // 997 the totals use up 997 to 999; at 999 the second grid no longer fits and at 998 the
    // third; at 994 the totals and the layer fit exactly and the six cell grids find no room. The
    // messages are compared letter by letter, including their spelling.
    const Case kCases[] = {
        {kNoFreeGridIndex, "no free grid left1000"},
        {997, "no free grid left1000"},  // layer 1 would start at 1000
        {999, "no free grid left of 1000!\n"},
        {998, "no free ghrid left of 1000!\n"},
        {994, "no free grid left for the 6 cell grids of evapotranspiration"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.firstFree);
        console_.str("");
        EtpWorld world(diag_, kBasin);
        world.Add("temperature", Constant(1.0));
        world.Add("landuse1", Constant(1.0));
        // Fills the pool up to the wanted entry. The fillers share the temperature matrix under
        // different names, because only the entries matter here and not the data.
        while (world.NextEntry() < c.firstFree)
        {
            const std::string name = "filler" + std::to_string(world.NextEntry());
            world.Register(name, world.Grid("temperature"));
        }
        EXPECT_EQ(world.Build(Section().Text()), kNoFreeGrid);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // Wherever the refusal happens, no entry from firstFree on may stay taken, including those
        // that would still have fitted.
        for (int i = c.firstFree; i <= kMaxGridIndex; ++i)
        {
            EXPECT_EQ(world.Pool()[i].fileName, nullptr) << i;
        }
    }
}

// The worked figures through the sub-model: a daily step of a polar day is all day part.
TEST_F(EtpModelTest, PenmanMonteithOneLayerGivesTheWorkedFigures)
{
    EtpWorld world(diag_, kBasin);
    PolarDay(world);
    AddPenmanMonteithInputs(world, 1);
    // Required because the step lies above 720 minutes, even though a polar day leaves no night
    // part for it to act on.
    world.Add("temperature_night", Constant(20.0));
    ASSERT_EQ(world.Build(PenmanMonteith().Text()), 0) << console_.str();
    // The arguments are hour, day, month and year, as the log line checked at the end shows them:
    // 21.6.2000 24. h.
    world.Model().RunPotentialEvapotranspiration(24, 21, 6, 2000);
    ExpectOwnCells(world, "pot_transpiration1", kWorkedTranspiration);
    ExpectOwnCells(world, "potential_InterceptionEvap1", kWorkedInterception);
    ExpectOwnCells(world, "potential_evaporation", kWorkedSoil);
    // Potential interception is not part of this total, so that evaporation from wet leaves is not
    // mixed with transpiration and soil; with one layer its own total simply equals the layer's
    // value.
    ExpectOwnCells(world, "pot_transpiration0", kWorkedTranspiration + kWorkedSoil);
    ExpectOwnCells(world, "potential_InterceptionEvap0", kWorkedInterception);
    ExpectOwnCells(world, "AspectCorrectedGlobalRadiation", 5000.0);
    // The argument adds up to 0.5625, the ratio of actual to clear-sky radiation for a sunshine of
    // 0.5.
    ExpectOwnCells(world, "cloudiness", etpkernel::Cloudiness(0.25 + 0.25 + 0.0625));
    ExpectOwnCells(world, "SSDTemp", 0.5);
    // No amplitude: the temperatures stay as they are.
    ExpectOwnCells(world, "temperature", 20.0);
    EXPECT_EQ(world.Grid("pot_transpiration1")[1][4], kNodata);
    EXPECT_TRUE(Logged("pot. evaptranspir. 21.6.2000 24. h (time of meteo data)"));
}

// Two layers as in the hand computation of the kernels; where the lower layer is missing the
// upper one is the lowest and gives the soil evaporation.
TEST_F(EtpModelTest, PenmanMonteithTwoLayersShareTheRadiation)
{
    EtpWorld world(diag_, kBasin);
    PolarDay(world);
    AddPenmanMonteithInputs(world, 2);
    world.Add("temperature_night", Constant(20.0));
    // Sets a pair of layer grids, but leaves the lower one without data at (2, 4). As this goes
    // for its land use too, the lower layer is missing there altogether.
    const auto set = [&](const std::string& name, double first, double second)
    {
        world.Fill(world.Grid(name + "1"), Constant(first));
        world.Fill(world.Grid(name + "2"),
                   [second](int r, int c) { return r == 2 && c == 4 ? kNodata : second; });
    };
    set("leaf_area_index", 4.0, 2.0);
    set("vegetation_coverage_degree", 0.8, 0.9);
    set("SurfaceCanopyResistance", 150.0, 80.0);
    set("SurfaceIntercepResistance", 30.0, 25.0);
    set("RoughnessLength", 1.5, 0.05);
    set("landuse", 1.0, 2.0);
    world.Fill(world.Grid("SurfaceEvaporationResistance"), Constant(250.0));
    // All grids have their final values before Build, so whatever it derives from them already
    // sees the missing lower layer.
    ASSERT_EQ(world.Build(PenmanMonteith().Text()), 0) << console_.str();
    world.Model().RunPotentialEvapotranspiration(24, 21, 6, 2000);

    const Matrix upper = world.Grid("pot_transpiration1");
    const Matrix lower = world.Grid("pot_transpiration2");
    const Matrix soil = world.Grid("potential_evaporation");
    const Matrix total = world.Grid("pot_transpiration0");
    const Matrix interception = world.Grid("potential_InterceptionEvap0");
    for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            if (!world.Own(r, c))
            {
                continue;
            }
            SCOPED_TRACE(std::to_string(r) + ", " + std::to_string(c));
            // The hand figures are given to four decimals, hence a tolerance of half a unit in the
            // last one.
            EXPECT_NEAR(upper[r][c], 3.4916, 5e-5);
            if (r == 2 && c == 4)
            {
                // A missing layer counts as 0 and not as nodata, so the cell total can still be
                // summed.
                EXPECT_EQ(lower[r][c], 0.0);
                // Soil evaporation above 0 shows that the upper layer has taken over the role of
                // the lowest one; if it were tied to layer 2, this cell would have none.
                EXPECT_GT(soil[r][c], 0.0);
                EXPECT_NEAR(total[r][c], upper[r][c] + soil[r][c], 1e-12);
                continue;
            }
            EXPECT_NEAR(lower[r][c], 2.6405, 5e-5);
            EXPECT_NEAR(soil[r][c], 1.8762, 5e-5);
            // The sum is 8.0083 mm. Three rounded terms can be off by 1.5e-4 together, so the
            // tolerance is wider than for the single values.
            EXPECT_NEAR(total[r][c], 3.4916 + 2.6405 + 1.8762, 2e-4);
            EXPECT_NEAR(interception[r][c], 10.4695 + 4.0676, 2e-4);
        }
    }
}

// HAMON with the PEC of the day: 10 March lies between the February and March values.
TEST_F(EtpModelTest, HamonFillsEveryLayerGridAlike)
{
    EtpWorld world(diag_, kBasin);
    // The temperature differs from cell to cell, for instance 6 at (2, 2), so a value computed for
    // the wrong cell is noticed.
    world.Add("temperature", [](int r, int c) { return 2.0 * r + c; });
    world.Add("landuse1", Constant(1.0));
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    world.Model().RunPotentialEvapotranspiration(24, 10, 3, 2000);

    const SubModelArguments& a = world.Args();
    // Recomputes the share of daylight from the world's own location, so the expectation follows
    // the fixture's coordinates. The hour 24 and the 1440 minutes have to match the step run
    // above.
    const solargeometry::DaylightShare share = solargeometry::ComputeDaylightShare(
        solargeometry::GetSunriseSunset(
            {solargeometry::GetDeclination(10, 3), solargeometry::GetTimeEquation(10, 3)},
            {a.latitude, a.longitude, a.referenceMeridian}),
        24.0, 0.0, 1440.0);
    // Monthly values count for day 15, and a month is taken as 30 days: 10 March is 10 + 15 = 25
    // days after 15 February, which gives 0.8 + 25 / 30 * 0.2 = 0.9667.
    const double pec = 0.8 + (10.0 + 15.0) / 30.0 * (1.0 - 0.8);
    for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            if (!world.Own(r, c))
            {
                continue;
            }
            const double expected = etpkernel::Hamon(pec, share.dayShare, 2.0 * r + c);
            // The total equals the layer's value and interception gets the same figure, because
            // this method does not separate the surfaces; for the same reason soil evaporation
            // stays 0.
            for (const char* name : {"pot_transpiration0", "pot_transpiration1",
                                     "potential_InterceptionEvap0", "potential_InterceptionEvap1"})
            {
                EXPECT_NEAR(world.Grid(name)[r][c], expected, 1e-12) << name;
            }
            EXPECT_EQ(world.Grid("potential_evaporation")[r][c], 0.0);
        }
    }
}

// WENDLING from the sunshine-derived global radiation, HAUDE from the 14-hour values.
TEST_F(EtpModelTest, WendlingAndHaudeFromTheirInputs)
{
    {
        // No global_radiation grid is added, which makes the model derive the radiation from the
        // sunshine.
        EtpWorld world(diag_, kBasin);
        world.Add("temperature", [](int r, int c) { return 10.0 + r + c; });
        world.Add("landuse1", Constant(1.0));
        world.Add("albedo", Constant(0.25));
        world.Add("sunshine_duration", Constant(0.4));
        Section section;
        section.method = 3;
        // The number is read from the front of the text and the word behind it is a label, so the
        // factor is 0.9.
        section.fk = "0.9 fk";
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().RunPotentialEvapotranspiration(24, 10, 7, 2000);
        // The expectation takes the radiation from the model's own output grid, so this part tests
        // the Wendling formula and its inputs, not the derivation of the radiation.
        const Matrix global = world.Grid("AspectCorrectedGlobalRadiation");
        // A coarse check that the radiation was derived at all; with zeros the comparison below
        // could agree without saying much.
        EXPECT_GT(global[2][2], 1000.0);
        for (int r = 1; r <= 3; ++r)
        {
            for (int c = 1; c <= 4; ++c)
            {
                if (world.Own(r, c))
                {
                    const double expected =
                        etpkernel::Wendling(0.9, global[r][c], 0.25, 10.0 + r + c);
                    EXPECT_NEAR(world.Grid("pot_transpiration0")[r][c], expected, 1e-12);
                    EXPECT_NEAR(world.Grid("pot_transpiration1")[r][c], expected, 1e-12);
                }
            }
        }
    }
    {
        EtpWorld world(diag_, kBasin);
        // HAUDE reads the 14-hour grids, so no plain temperature grid is needed. At (2, 2) the
        // temperature is 15 + 2 + 2 = 19, and the humidity 0.45 leaves the saturation deficit
        // fraction 1 - 0.45 = 0.55 used below.
        world.Add("temperature_14", [](int r, int c) { return 15.0 + r + c; });
        world.Add("landuse1", Constant(1.0));
        world.Add("air_humidity_14", Constant(0.45));
        Section section;
        section.method = 4;
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().RunPotentialEvapotranspiration(24, 10, 7, 2000);
        // July's fh: 0.26.
        EXPECT_NEAR(world.Grid("pot_transpiration0")[2][2], etpkernel::Haude(19.0, 0.26, 0.55),
                    1e-12);
        EXPECT_NEAR(world.Grid("potential_InterceptionEvap1")[2][2],
                    etpkernel::Haude(19.0, 0.26, 0.55), 1e-12);
    }
}

// Response units: only master cells are computed, the others copy their master.
TEST_F(EtpModelTest, ResponseUnitCellsCopyTheirMaster)
{
    EtpWorld world(diag_, kBasin);
    world.Add("temperature", [](int r, int c) { return 2.0 * r + c; });
    world.Add("landuse1", Constant(1.0));
    // Units by row; the first cell of each row is its master.
    world.Add("HydrologicResponseUnits", [](int r, int) { return r; });
    // Master cells carry their unit number and the other cells nodata. In row 3 the master is
    // column 2, since column 1 lies outside the basin.
    world.Add("MasterHydrologicResponseUnits",
              [](int r, int c) { return (r == 3 ? c == 2 : c == 1) ? r : kNodata; });
    world.Args().spinUp = 1;
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    world.Model().RunPotentialEvapotranspiration(24, 10, 3, 2000);
    const Matrix potential = world.Grid("pot_transpiration0");
    EXPECT_GT(potential[1][1], 0.0);
    // The temperature is 5 at (1, 3) and 3 at (1, 1), so equal potentials can only come from
    // copying.
    EXPECT_EQ(potential[1][3], potential[1][1]);
    EXPECT_EQ(potential[2][4], potential[2][1]);
    // Two masters with different temperatures must differ, or the equalities around this line
    // would hold for a constant grid as well.
    EXPECT_NE(potential[2][1], potential[1][1]);
    EXPECT_EQ(potential[3][4], potential[3][2]);

    // A unit without master cell.
    world.Fill(world.Grid("HydrologicResponseUnits"),
               [](int r, int c) { return r == 2 && c == 3 ? 7.0 : r; });
    // The unit grid changes after a step that succeeded, so the check has to happen within the
    // step; a check at Build alone would miss unit 7.
    EXPECT_EQ(ThrownCode([&] { world.Model().RunPotentialEvapotranspiration(24, 11, 3, 2000); }),
              kGridNotFound);
    EXPECT_TRUE(
        Logged("response unit 7 of row 2, column 3 in HydrologicResponseUnits has no "
               "master cell in MasterHydrologicResponseUnits; needed within "
               "evapotranspiration"));
}

// Daily Penman-Monteith warms the day part in the temperature grid itself, for the sub-models
// after it. A grid its producer does not rewrite every step is warmed once, not step by step.
TEST_F(EtpModelTest, DailyAmplitudeIsAppliedOncePerStep)
{
    EtpWorld world(diag_, kBasin);
    PolarDay(world);
    AddPenmanMonteithInputs(world, 1);
    // With corr_temperature present, this grid is the one warmed, not the plain temperature grid.
    // The handles are kept so the test can read and rewrite the same data the model works on.
    const Matrix corrected = world.Add("corr_temperature", Constant(10.0));
    const Matrix night = world.Add("temperature_night", Constant(10.0));
    Section section = PenmanMonteith();
    // All twelve months have the same amplitude, so the date does not influence the expected
    // values.
    section.amplitudes = "8 8 8 8 8 8 8 8 8 8 8 8";
    section.dayFraction = "0.6 0.0";
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();

    // Ratio of actual to clear-sky radiation from the sunshine 0.5: 0.5625.
    const auto amplitude = [&](int r, int c)
    {
        const double elevation = 400.0 + 50.0 * r + c;
        return 0.5625 * 8.0 * std::exp(-elevation / 1000.0);
    };
    // The grids are not refilled between the steps. Warming them again each time would bring (2,
    // 2) to 13.269 in the second step instead of leaving it at 11.634.
    for (int step = 0; step < 3; ++step)
    {
        SCOPED_TRACE(step);
        world.Model().RunPotentialEvapotranspiration(24, 21 + step, 6, 2000);
        for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.Own(r, c))
                {
                    EXPECT_NEAR(corrected[r][c], 10.0 + 0.6 * amplitude(r, c), 1e-12);
                    EXPECT_NEAR(night[r][c], 10.0 - 0.4 * amplitude(r, c), 1e-12);
                }
            }
        }
    }
    // A rewritten grid is warmed from its new values.
    world.Fill(corrected, Constant(15.0));
    // Only the day grid was rewritten, so it is warmed from 15 while the night grid keeps its
    // value. The two are therefore tracked separately, and a new value in one must not trigger the
    // other.
    world.Model().RunPotentialEvapotranspiration(24, 24, 6, 2000);
    EXPECT_NEAR(corrected[2][2], 15.0 + 0.6 * amplitude(2, 2), 1e-12);
    EXPECT_NEAR(night[2][2], 10.0 - 0.4 * amplitude(2, 2), 1e-12);
}

// The radiation input is replaced by its value corrected by exposition, once per step.
TEST_F(EtpModelTest, RadiationIsCorrectedOncePerStep)
{
    EtpWorld world(diag_, kBasin);
    PolarDay(world);
    AddPenmanMonteithInputs(world, 1);
    world.Add("temperature_night", Constant(20.0));
    const Matrix correction = world.Add("radiation_correction", Constant(1.5));
    ASSERT_EQ(world.Build(PenmanMonteith().Text()), 0) << console_.str();
    // The correction grid is handed over after Build and before the first step, as adding it to
    // the pool is not enough for this test's setup.
    world.Model().SetRadiationCorrection(correction);
    // (1 - c0) s (c - 1) + 1 with c0 0.25, s 0.5, c 1.5.
    const double corrected = (0.75 * 0.5 * 0.5 + 1.0) * 5000.0;
    // The second step finds the radiation grid already corrected and not rewritten. Correcting it
    // once more would give 7050.78, so both steps have to end at the same value.
    for (int step = 0; step < 2; ++step)
    {
        world.Model().RunPotentialEvapotranspiration(24, 21 + step, 6, 2000);
        ExpectOwnCells(world, "global_radiation", corrected, 1e-9);
        ExpectOwnCells(world, "AspectCorrectedGlobalRadiation", corrected, 1e-9);
    }
}

// Steps without daylight take the day's mean sunshine; with 720-minute steps the mean is that of
// the day before, not a sum over all the days so far.
TEST_F(EtpModelTest, NightStepsTakeTheMeanSunshineOfTheDay)
{
    EtpWorld world(diag_, kBasin);
    AddPenmanMonteithInputs(world, 1);
    const Matrix sunshine = world.Grid("sunshine_duration");
    Section section = PenmanMonteith();
    // A step of 720 minutes does not lie above the limit, so no night temperature is needed and
    // the whole step counts as either day or night.
    section.timeStep = 720.0;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    const Matrix mean = world.Grid("SSDTemp");
    // The values differ from day to day so that a mean running over several days is noticed: on
    // the second day it would be 0.4 instead of 0.2.
    const double sunny[3] = {0.6, 0.2, 0.9};
    for (int day = 0; day < 3; ++day)
    {
        SCOPED_TRACE(day);
        world.Fill(sunshine, Constant(sunny[day]));
        // Near the equinox the step ending at 18 h holds the daylight, and the one ending at 6 h
        // on the next date holds the night.
        world.Model().RunPotentialEvapotranspiration(18, 21 + day, 3, 2000);
        EXPECT_NEAR(mean[2][2], sunny[day], 1e-12);
        // The night step must not add to the mean, but take over the one of the daylight before
        // it. Its radiation is 0 and its cloudiness a fixed 0.5.
        world.Model().RunPotentialEvapotranspiration(6, 22 + day, 3, 2000);
        EXPECT_NEAR(mean[2][2], sunny[day], 1e-12);
        EXPECT_EQ(world.Grid("cloudiness")[2][2], 0.5);
        EXPECT_EQ(world.Grid("AspectCorrectedGlobalRadiation")[2][2], 0.0);
    }
}

// A warm start goes on with the day's sunshine that the daylight steps before the cut summed: the
// night step after it takes the mean of all the day's daylight steps. A cold start, and a state
// written without the day's sunshine (with a WARNING), know only their own.
TEST_F(EtpModelTest, AWarmStartContinuesTheDaysSunshine)
{
    const std::string state = dir_.File("state.txt_0");
    // The sunshine has a state file of its own, named after the main one with a prefix and without
    // the _0 at the end, so it can be removed without touching the main state.
    const std::string sunshineState = dir_.File("sunshine_state_state.txt");
    Section section = PenmanMonteith();
    section.timeStep = 60.0;
    const double sunny[3] = {0.6, 0.2, 0.9};
    {
        EtpWorld first(diag_, kBasin);
        AddPenmanMonteithInputs(first, 1);
        ASSERT_EQ(first.Build(section.Text()), 0) << console_.str();
        // Control value 0 starts cold, yet the call is needed: WriteStorageFile takes no argument,
        // so the name of the state has to be known from here.
        first.Model().ReadStorageFile(state.c_str(), 0);
        first.Model().SetActive(1);
        // Two hourly daylight steps with 0.6 and 0.2 come before the cut; the third value, 0.9,
        // belongs to the continued run.
        for (int h = 0; h < 2; ++h)
        {
            first.Fill(first.Grid("sunshine_duration"), Constant(sunny[h]));
            first.Model().RunPotentialEvapotranspiration(11 + h, 21, 6, 2000);
        }
        first.Model().WriteStorageFile();
    }
    struct Case
    {
        const char* name;
        int readControl;
        bool removed;
        double mean;  // of the night step
    };
    // Control values 1 and 3 restore the sum, so the mean is (0.6 + 0.2 + 0.9) / 3 = 0.5667; with
    // 0 and 2 the run knows just its own 0.9. The case that removes the file has to be last,
    // because the cases before it read that file.
    const Case cases[] = {
        {"warm", 1, false, (0.6 + 0.2 + 0.9) / 3.0},
        {"warm without the soil's own section", 3, false, (0.6 + 0.2 + 0.9) / 3.0},
        {"cold", 0, false, 0.9},
        {"cold with the water table from a grid", 2, false, 0.9},
        {"state without the day's sunshine", 1, true, 0.9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.removed)
        {
            std::remove(sunshineState.c_str());
        }
        console_.str("");
        EtpWorld second(diag_, kBasin);
        AddPenmanMonteithInputs(second, 1);
        ASSERT_EQ(second.Build(section.Text()), 0) << console_.str();
        second.Model().ReadStorageFile(state.c_str(), c.readControl);
        second.Fill(second.Grid("sunshine_duration"), Constant(sunny[2]));
        // One more daylight step at 13 h, then directly the night step at 24 h. The hours between
        // are left out, as the mean counts the daylight steps that were run and not the hours of
        // the day.
        second.Model().RunPotentialEvapotranspiration(13, 21, 6, 2000);
        second.Model().RunPotentialEvapotranspiration(24, 21, 6, 2000);
        // Checks both directions: the warning appears when the file is gone, and stays away in the
        // other cases, cold starts included.
        EXPECT_EQ(Logged("the day's sunshine"), c.removed) << console_.str();
        ExpectOwnCells(second, "SSDTemp", c.mean);
    }
}

// Daily steps close no daylight episode before the polar night: a state cut weeks into one holds
// a count of many days, which its warm start reads back, and the first night after the cut takes
// the mean sunshine of every day since the last night, as the uncut run does.
TEST_F(EtpModelTest, AWarmStartContinuesADaylightEpisodeOfManyDays)
{
    const std::string state = dir_.File("state.txt_0");
    Section section = PenmanMonteith();
    // Values between 0.1 and 0.4 in a seven-day pattern, so the mean reveals which days were
    // counted.
    const auto sunshineOf = [](int k) { return 0.1 + 0.05 * (k % 7); };
    constexpr int kDays = 40;  // 1 October to 9 November 2000
    constexpr int kCut = 12;
    // Day 31 is 31 October and day 32 becomes 1 November, up to 9 November for day 40.
    const auto dateOf = [](int k) { return k <= 31 ? std::pair{k, 10} : std::pair{k - 31, 11}; };
    const auto prepare = [&](EtpWorld& world)
    {
        // At 75 degrees north the sun stays below the horizon from early November on, so the polar
        // night begins within the forty days.
        world.Args().latitude = 75.0;
        world.Args().longitude = 15.0;
        AddPenmanMonteithInputs(world, 1);
        world.Add("temperature_night", Constant(5.0));
    };
    // Runs days first..last; returns the first without daylight (0: none) and its sunshine.
    const auto run = [&](EtpWorld& world, int first, int last, double& nightSunshine)
    {
        for (int k = first; k <= last; ++k)
        {
            world.Fill(world.Grid("sunshine_duration"), Constant(sunshineOf(k)));
            const auto [day, month] = dateOf(k);
            world.Model().RunPotentialEvapotranspiration(24, day, month, 2000);
            // The input radiation is a constant 5000, so a value of exactly 0 here means that the
            // step had no daylight.
            if (world.Grid("AspectCorrectedGlobalRadiation")[2][2] == 0.0)
            {
                nightSunshine = world.Grid("SSDTemp")[2][2];
                return k;
            }
        }
        return 0;
    };

    EtpWorld whole(diag_, kBasin);
    prepare(whole);
    ASSERT_EQ(whole.Build(section.Text()), 0) << console_.str();
    double uncut = 0.0;
    const int night = run(whole, 1, kDays, uncut);
    // The night has to come at least one full daylight day after the cut, so that the continued
    // run adds days of its own to the restored ones. It also fails when no night was found, since
    // run then returns 0.
    ASSERT_GT(night, kCut + 1);
    double mean = 0.0;
    // The night itself does not count: the mean covers the night - 1 days before it.
    for (int k = 1; k < night; ++k)
    {
        mean += sunshineOf(k) / (night - 1);
    }
    EXPECT_NEAR(uncut, mean, 1e-12);

    {
        EtpWorld first(diag_, kBasin);
        prepare(first);
        ASSERT_EQ(first.Build(section.Text()), 0) << console_.str();
        first.Model().ReadStorageFile(state.c_str(), 0);
        first.Model().SetActive(1);
        double unused = 0.0;
        // Makes sure the cut falls inside the episode; a night before it would have closed the sum
        // and left nothing to continue.
        ASSERT_EQ(run(first, 1, kCut, unused), 0);
        first.Model().WriteStorageFile();
    }
    EtpWorld second(diag_, kBasin);
    prepare(second);
    ASSERT_EQ(second.Build(section.Text()), 0) << console_.str();
    // The state holds a count of twelve days, which must be accepted although a single day has
    // just one daily step.
    ASSERT_EQ(ThrownCode([&] { second.Model().ReadStorageFile(state.c_str(), 1); }), kNoFailure)
        << console_.str();
    double continued = 0.0;
    EXPECT_EQ(run(second, kCut + 1, kDays, continued), night);
    // Compared exactly and not with a tolerance: the restored sum and count have to be the ones
    // the first run held, or the continued run drifts away from the uncut one.
    EXPECT_EQ(continued, uncut);
}

// A roughness length of 0 cannot give an aerodynamic resistance: the step names the land use.
TEST_F(EtpModelTest, RefusesARoughnessLengthOfZero)
{
    EtpWorld world(diag_, kBasin);
    AddPenmanMonteithInputs(world, 1);
    // The grid landuse1 holds 1, the index of the record, while the message shows the record's
    // Code 7 and its name. The different numbers show which of the two is printed.
    std::vector<LanduseRecord> table(2);
    table[1].Code = 7;
    table[1].Name = "meadow";
    world.Args().landuseTable = table.data();
    // Several cells are 0; the message names (2, 3), the first of them in row order.
    world.Fill(world.Grid("RoughnessLength1"),
               [](int r, int c) { return (r == 2 && c == 3) || r == 3 ? 0.0 : 0.1; });
    Section section = PenmanMonteith();
    // An hourly step does without the night temperature, so the roughness is the one input that
    // can be refused.
    section.timeStep = 60.0;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    // Build accepts the grid and the step refuses it, since roughness values are looked at when
    // the resistance is computed.
    EXPECT_EQ(ThrownCode([&] { world.Model().RunPotentialEvapotranspiration(12, 21, 6, 2000); }),
              kTableRowError);
    EXPECT_TRUE(
        Logged("roughness length 0 m of land use 7 (meadow) in RoughnessLength1 at row 2, "
               "column 3 is not above 0"))
        << console_.str();
}

// Adds a single lake cell to the one-layer setup, so its neighbours serve as a comparison. Ponding
// is optional, because a lake without that grid is one of the errors tested.
class EtpLakeTest : public EtpModelTest
{
protected:
    // Penman-Monteith on a polar day with a lake at (2, 2).
    void Prepare(EtpWorld& world, bool withPonding)
    {
        PolarDay(world);
        AddPenmanMonteithInputs(world, 1);
        world.Add("temperature_night", Constant(20.0));
        world.Add("lake_codes", [](int r, int c) { return r == 2 && c == 2 ? 1.0 : 0.0; });
        if (withPonding)
        {
            world.Add("ponding_storage", Constant(100.0));
        }
    }
};

TEST_F(EtpLakeTest, ReadsTheLakeSectionWithItsChecks)
{
    struct Case
    {
        const char* name;
        std::string lakes;
        bool ponding;
        int code;
        const char* message;
    };
    // The lines of the section are the switch, the initialization method, the albedo and the
    // roughness of open water. A switch of 0 ends the reading, so the text behind it is not looked
    // at. The very large roughness and the negative albedo test the opposite ends of the ranges
    // from those of the other cases.
    const Case kCases[] = {
        {"no ponding grid", "[lake_model]\n1\n1\n0.08\n0.001\n", false, kFileOpen,
         "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids as well as the "
         "MAXPOND grid must be present."},
        {"initialisation method 3", "[lake_model]\n1\n3\n0.08\n0.001\n", true, kLakeInitMethod,
         "error in control file, [lake_model]: initialization method 3 lies outside its range 1 "
         "(no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)"},
        {"roughness 0", "[lake_model]\n1\n1\n0.08\n0\n", true, kParameterBlock,
         "error in control file, [lake_model]: z0_OpenWater 0 lies outside its range 0 to 1 (0 "
         "excluded) m"},
        {"roughness 1e300", "[lake_model]\n1\n2\n0.08\n1e300\n", true, kParameterBlock,
         "[lake_model]: z0_OpenWater 1e+300 lies outside its range 0 to 1 (0 excluded) m"},
        {"albedo 5", "[lake_model]\n1\n2\n5\n0.001\n", true, kParameterBlock,
         "[lake_model]: Albedo_OpenWater 5 lies outside its range 0 to 1"},
        {"albedo -0.1", "[lake_model]\n1\n1\n-0.1\n0.001\n", true, kParameterBlock,
         "[lake_model]: Albedo_OpenWater -0.1 lies outside its range 0 to 1"},
        {"albedo missing", "[lake_model]\n1\n1\n", true, kControlFileError,
         "Albedo_OpenWater for ; evapotranspirationnot found!"},
        {"no section", "", true, kControlFileError, "[lake_model]; (EOF)not found!"},
        {"switched off", "[lake_model]\n0\nnothing more\n", true, kNoFailure, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        EtpWorld world(diag_, kBasin);
        Prepare(world, c.ponding);
        // Build succeeds even with a faulty lake section, since that section is read by a separate
        // call afterwards.
        ASSERT_EQ(world.Build(PenmanMonteith().Text() + c.lakes), 0) << console_.str();
        EXPECT_EQ(ThrownCode([&] { world.Model().ReadLakeSettings("[lake_model]"); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// A lake with water evaporates as open water: its albedo and roughness, no canopy, no
// interception and no soil.
TEST_F(EtpLakeTest, LakeCellsEvaporateAsOpenWater)
{
    EtpWorld world(diag_, kBasin);
    Prepare(world, true);
    ASSERT_EQ(world.Build(PenmanMonteith().Text() + "[lake_model]\n1\n2\n0.08\n0.001\n"), 0)
        << console_.str();
    world.Model().ReadLakeSettings("[lake_model]");
    world.Model().RunPotentialEvapotranspiration(24, 21, 6, 2000);

    // The expected value is built from the kernel functions with the inputs of the fixture, so it
    // tests how the model combines them for a lake, not the kernels themselves.
    const etpkernel::PartAir air = etpkernel::MakePartAir(20.0, 1013.0, false, 0.0, 0.5);
    etpkernel::TopRadiationInput top;
    top.day = true;
    top.share = 1.0;
    top.stepMinutes = 1440.0;
    // The open-water albedo from the lake section replaces the 0.2 of the land: 5000 * 0.92 =
    // 4600.
    top.netShortwave = 5000.0 * (1.0 - 0.08);
    top.sunshine = 0.5;
    top.diffuseFraction = 0.25;
    const double net = etpkernel::TopNetRadiation(top, air);
    const double ra = etpkernel::AerodynamicResistance(0.001, 2.0);
    const double aerodynamic = etpkernel::AerodynamicTerm(1440.0, 1.0, air.deficit, 20.0, ra);
    // Water has no canopy resistance, so the denominator is just the slope ratio plus 1, without
    // the resistance ratio used over land.
    const double open = (net * air.slopeRatio + aerodynamic) / (air.slopeRatio + 1.0);
    if (world.Own(2, 2))
    {
        EXPECT_NEAR(world.Grid("pot_transpiration1")[2][2], open, 1e-12);
        EXPECT_EQ(world.Grid("potential_InterceptionEvap1")[2][2], 0.0);
        EXPECT_EQ(world.Grid("potential_evaporation")[2][2], 0.0);
    }
    if (world.Own(2, 3))
    {
        // The neighbour keeps the land figure, so the lake's albedo and roughness must not leak
        // into other cells.
        EXPECT_NEAR(world.Grid("pot_transpiration1")[2][3], kWorkedTranspiration, 1e-12);
    }
}

// Without a lake grid the call returns before it looks for the section. The control text here has
// none, which is an error as soon as a lake grid exists.
TEST_F(EtpLakeTest, NoLakeGridNoLakes)
{
    EtpWorld world(diag_, kBasin);
    PolarDay(world);
    AddPenmanMonteithInputs(world, 1);
    world.Add("temperature_night", Constant(20.0));
    ASSERT_EQ(world.Build(PenmanMonteith().Text()), 0) << console_.str();
    world.Model().ReadLakeSettings("[lake_model]");
    EXPECT_TRUE(
        Logged("no LAKE-grid was found in evapotranspiration\nLake modelling is switched "
               "off for evapotranspiration.\n"));
}

// Tests snow evaporation apart from the potential step: Prepare supplies the inputs Build asks
// for, and the potentials are then written straight into the output grids.
class EtpSnowTest : public EtpModelTest
{
protected:
    // Two layers; the potentials of a test are set directly in the grids.
    void Prepare(EtpWorld& world)
    {
        PolarDay(world);
        AddPenmanMonteithInputs(world, 2);
        world.Add("temperature_night", Constant(20.0));
        snow_ = world.Add("snowstorage_solid", Constant(0.0));
    }
    // Can be called only after Build, which creates these three grids.
    void SetPotentials(EtpWorld& world, double layer1, double layer2, double soil)
    {
        world.Fill(world.Grid("pot_transpiration1"), Constant(layer1));
        world.Fill(world.Grid("pot_transpiration2"), Constant(layer2));
        world.Fill(world.Grid("potential_evaporation"), Constant(soil));
    }
    // The glacier grids of the snow model: share, the snow evaporated on the glacier, and its
    // total and solid snow storage (returned).
    static Matrix AddGlacierSnow(EtpWorld& world, double share, double evaporated, double stored)
    {
        world.Add("GlacierizedCells", Constant(share));
        world.Add("SnowEvaporation_onGlacier", Constant(evaporated));
        world.Add("TotalSnowStorage_onGlacier", Constant(stored));
        return world.Add("SolidSnowStorage_onGlacier", Constant(stored));
    }
    Matrix snow_ = nullptr;
};

TEST_F(EtpSnowTest, SnowEvaporatesFromThePotentials)
{
    struct Case
    {
        const char* name;
        int method;
        double glacier;
        double snow;
        double layer1;
        double layer2;
        double soil;
        double evaporated;
        double snowLeft;
        double onGlacier;
    };
    // The potentials 1.0, 1.5 and 2.0 are used up in that order. For 3 mm of snow the layers give
    // 2.5 and the soil 0.5, leaving 1.5 there. With a glacier share of 0.4 the snow beside the
    // glacier takes its 3 mm first, then the glacier's snow takes the remaining 1.5 without
    // lowering them. A full glacier could take 4.5 but stores only 4.
    const Case kCases[] = {
        {"all taken", 1, 0.0, 3.0, 0.0, 0.0, 1.5, 3.0, 0.0, 0.0},
        {"first layer only", 1, 0.0, 0.5, 0.5, 1.5, 2.0, 0.5, 0.0, 0.0},
        {"no snow", 1, 0.0, 0.0, 1.0, 1.5, 2.0, 0.0, 0.0, 0.0},
        // The energy-balance methods evaporate snow themselves.
        {"energy balance", 6, 0.0, 3.0, 0.0, 0.0, 0.0, 7.0, 3.0, 0.0},
        // A glacier cell evaporates only on the glacier, without lowering the potentials.
        {"glacier", 1, 1.0, 3.0, 1.0, 1.5, 2.0, 0.0, 3.0, 4.0},
        {"partly glacier", 1, 0.4, 3.0, 0.0, 0.0, 1.5, 3.0, 0.0, 1.5},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EtpWorld world(diag_, kBasin);
        Prepare(world);
        world.Add("GlacierizedCells", Constant(c.glacier));
        const Matrix onGlacier = world.Add("SnowEvaporation_onGlacier", Constant(0.0));
        // The total is 0 while the solid storage holds 4, so the amounts expected below are
        // limited by the solid snow.
        world.Add("TotalSnowStorage_onGlacier", Constant(0.0));
        const Matrix glacierSnow = world.Add("SolidSnowStorage_onGlacier", Constant(4.0));
        ASSERT_EQ(world.Build(PenmanMonteith().Text()), 0) << console_.str();
        world.Model().SetSnowStorage(snow_);
        world.Model().SetSnowMethod(c.method);
        world.Fill(snow_, Constant(c.snow));
        SetPotentials(world, 1.0, 1.5, 2.0);
        // A value that no case would produce: it is overwritten, even by 0, when the model
        // evaporates snow, and survives with method 6, where this grid belongs to the snow model.
        world.Fill(world.Grid("snow_evaporation"), Constant(7.0));
        world.Model().RunSnowEvaporation(24, 21, 6, 2000);
        ExpectOwnCells(world, "pot_transpiration1", c.layer1);
        ExpectOwnCells(world, "pot_transpiration2", c.layer2);
        ExpectOwnCells(world, "potential_evaporation", c.soil);
        ExpectOwnCells(world, "snow_evaporation", c.evaporated);
        ExpectOwnCells(world, "snowstorage_solid", c.snowLeft);
        if (c.method != 6)
        {
            EXPECT_NEAR(onGlacier[2][2], c.onGlacier, 1e-12);
            EXPECT_NEAR(glacierSnow[2][2], 4.0 - c.onGlacier, 1e-12);
        }
    }
}

// The snow evaporation statistic shows the glacier's snow too, weighted by the glacier's share:
// 10 mm of snow on the glacier with potentials 0.75 + 0.5 mm and 0.109 mm of soil evaporation
// lose 1.359 mm, which the glacier's melt then no longer finds.
TEST_F(EtpSnowTest, SnowEvaporationStatisticCountsTheGlacier)
{
    struct Case
    {
        const char* name;
        double glacier;
        double snow;       // mm beside the glacier
        double onGlacier;  // mm evaporated from the glacier's 10 mm
        double statistic;  // cell mean
    };
    // The statistic is the share of the glacier times its loss plus the rest times the loss beside
    // it. For little snow beside a glacier of 0.4 that is 0.6 * 0.5 + 0.4 * 0.859 = 0.6436.
    const Case kCases[] = {
        {"all glacier", 1.0, 0.0, 1.359, 1.359},
        // The snow beside the glacier takes the potentials first: nothing is left for it.
        {"partly glacier", 0.4, 3.0, 0.0, 0.6 * 1.359},
        // 0.5 mm beside it leave 0.25 + 0.5 + 0.109 for the glacier.
        {"little snow beside", 0.4, 0.5, 0.859, 0.6 * 0.5 + 0.4 * 0.859},
        {"no glacier", 0.0, 0.5, 0.0, 0.5},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // With a single cell the spatial average in the file is the value of that cell.
        EtpWorld world(diag_, {"1"});
        Prepare(world);
        const Matrix glacierSnow = AddGlacierSnow(world, c.glacier, 0.0, 10.0);
        Section section = PenmanMonteith();
        section.outputs =
            "etp.grd\n0\netp.stat 0\netr.grd\n0\netr.stat 0\nevap.grd\n0\nevap.stat 0\n"
            "evar.grd\n0\nevar.stat 0\nevas.grd\n0\nevas.stat 1001\neip.grd\n0\neip.stat 0\n"
            "rgex.stat 0\n";
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().SetSnowStorage(snow_);
        world.Model().SetSnowMethod(1);
        world.Fill(snow_, Constant(c.snow));
        SetPotentials(world, 0.75, 0.5, 0.109);
        world.Model().RunSnowEvaporation(24, 10, 7, 2000);
        // Has to come before the file is read, so that the step's line is written out.
        world.Model().FlushStatistics();
        const double left = c.glacier > 0.0 ? 10.0 - c.onGlacier : 10.0;
        EXPECT_NEAR(glacierSnow[1][1], left, 1e-12);
        // The value comes back from printed text, so the tolerance is wider than for the grids.
        EXPECT_NEAR(LastAverage("evas.stat"), c.statistic, 1e-5);
    }
}

TEST_F(EtpSnowTest, WithoutSnowModelNothingHappens)
{
    // Neither SetSnowStorage nor SetSnowMethod is called. The storage grid in the pool alone does
    // not turn snow evaporation on: the potentials stay whole, and no log line is written.
    EtpWorld world(diag_, kBasin);
    Prepare(world);
    ASSERT_EQ(world.Build(PenmanMonteith().Text()), 0) << console_.str();
    SetPotentials(world, 1.0, 1.5, 2.0);
    world.Model().RunSnowEvaporation(24, 21, 6, 2000);
    ExpectOwnCells(world, "pot_transpiration1", 1.0);
    ExpectOwnCells(world, "snow_evaporation", 0.0);
    EXPECT_FALSE(Logged("snow_evaporation "));
}

// The cell total of real evapotranspiration and its glacier-weighted statistics.
TEST_F(EtpSnowTest, SumsTheRealEvapotranspiration)
{
    struct Case
    {
        const char* name;
        bool interception;
        double glacier;
        double total;    // "real_transpiration"0
        double average;  // of its statistic
        double layer1;   // average of the first layer's statistic
    };
    // real transpiration 0.5 and 0.25, real soil evaporation 0.75, snow 0.125, interception 1,
    // snow on the glacier 2; "real_transpiration"0 holds 0.0625 before the sum.
    const Case kCases[] = {
        {"no interception model", false, 0.0, 0.0625 + 0.125, 0.1875, 0.5},
        {"with interception", true, 0.0, 1.0 + 0.125 + 0.75 + 0.5 + 0.25, 2.625, 0.5},
        {"partly glacier", true, 0.4, 2.625, 0.4 * 2.0 + 0.6 * 2.625, 0.6 * 0.5},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EtpWorld world(diag_, {"1"});
        Prepare(world);
        AddGlacierSnow(world, c.glacier, 2.0, 0.0);
        Section section = PenmanMonteith();
        section.outputs =
            "etp.grd\n0\netp.stat 0\netr.grd\n0\netr.stat 1001\nevap.grd\n0\nevap.stat 0\n"
            "evar.grd\n0\nevar.stat 1001\nevas.grd\n0\nevas.stat 0\neip.grd\n0\neip.stat 0\n"
            "rgex.stat 0\n";
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().SetSnowStorage(snow_);
        world.Model().SetSnowMethod(1);
        world.Model().RunSnowEvaporation(24, 21, 6, 2000);
        // Written again because the snow step before it sets this grid itself, and the glacier
        // stores no snow that could evaporate.
        world.Fill(world.Grid("SnowEvaporation_onGlacier"), Constant(2.0));
        if (c.interception)
        {
            // Added after Build, so the model has to look for this grid later than at
            // construction.
            world.Add("interception_evaporation0", Constant(1.0));
        }
        world.Model().BeginRealEvapotranspiration(24, 21, 6, 2000);
        // The values are set between the two calls: after anything the first does to these grids
        // and before the second reads them.
        world.Fill(world.Grid("real_transpiration0"), Constant(0.0625));
        world.Fill(world.Grid("real_transpiration1"), Constant(0.5));
        world.Fill(world.Grid("real_transpiration2"), Constant(0.25));
        world.Fill(world.Grid("real_evaporation"), Constant(0.75));
        world.Fill(world.Grid("snow_evaporation"), Constant(0.125));
        world.Model().SumEvapotranspiration(24, 21, 6, 2000);
        world.Model().FlushStatistics();
        ExpectOwnCells(world, "real_transpiration0", c.total);
        EXPECT_NEAR(LastAverage("etr.stat"), c.average, 1e-5);
        EXPECT_NEAR(LastAverage("etr_Layer_1.stat"), c.layer1, 1e-5);
        // Soil under the glacier adds nothing, so a share of 0.4 lowers the average from 0.75 to
        // 0.45.
        EXPECT_NEAR(LastAverage("evar.stat"), 0.75 * (1.0 - c.glacier), 1e-5);
    }
}

}  // namespace
