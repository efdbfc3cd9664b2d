/*
 * Drives the snow model through its whole set-up and daily step on a basin of three rows and four
 * columns, with a control-file section written as text for each world. A test puts input grids in
 * the world's pool, edits a default section, builds the model from its text, fills the forcing
 * grids and then runs steps, reading the results back from grids found by name. The set-up tests
 * compare the returned status and the text gathered in the shared console stream, so that stream
 * is emptied between the cases of a table. The step tests compare storages worked out by hand, a
 * winter split by a warm start, and the snow mass before and after slides.
 */
#include "evapsnow/snowmod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/evapsnow/glacierfixture.h"
#include "tests/evapsnow/snowfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using snowtest::AddInputs;
using snowtest::Constant;
using snowtest::kNodata;
using snowtest::Section;
using snowtest::SnowWorld;

// Digits are zones and a dot lies outside the basin. Cells count from 1, so (1,4) and (3,1) are
// outside; the tests read (1,4) to see nodata kept, and grid files written by hand must hold
// nodata at both places.
const tarnutest::Basin kBasin = {"112.", "1122", ".222"};

class SnowModelTest : public tarnutest::TempDirTest
{
protected:
    // Searches everything printed since the stream was last emptied, so a text left by an earlier
    // case would count as a hit.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // Declared before diag_, which takes its address: members are built in this order and
    // destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<LanduseRecord> landuse_;
};

TEST_F(SnowModelTest, ConstructionFaultsNameTheirLineOrGrid)
{
    // One broken set-up. The section starts from its defaults and gets one fault, so the status
    // and the message can be put down to that fault.
    struct Case
    {
        const char* name;
        // Edits the section in place before its text is made; cases about a missing grid may
        // change nothing here or just pick a method that needs the grid.
        std::function<void(Section&)> change;
        const char* without;  // a grid left out of the pool
        const char* extraGrid;
        // Several faults share a status (17, 33 and 408 recur below), so the status alone would
        // not show which check stopped the set-up.
        int status;
        // A fragment that has to appear somewhere in the output, not the whole line.
        const char* message;
    };
    // The edits find a value together with the name behind it and replace the value's characters
    // alone, so the line keeps its form. If the default text loses such a line, find gives npos
    // and replace throws std::out_of_range, which fails the test instead of silently testing an
    // unchanged section.
    const Case kCases[] = {
        {"method above 14", [](Section& s) { s.method = "15"; }, "", "", 17,
         "error in control file, [snow_model]: method 15 lies outside its range 1 to 14"},
        {"method 0", [](Section& s) { s.method = "0"; }, "", "", 17,
         "[snow_model]: method 0 lies outside its range 1 to 14"},
        {"unreadable value",
         [](Section& s) { s.parameters.replace(s.parameters.find("3.0 C0"), 3, "x"); }, "", "", 17,
         "error in control file, C0 for ; snow_modelnot found!"},
        {"no temperature file line",
         [](Section& s)
         {
             // The additional parameters belong to methods 5 to 14, so the cases that damage them
             // must first choose such a method.
             s.method = "5";
             // Swaps the first line for an empty one, which leaves the lines after it in their
             // places.
             s.extra = "\n" + s.extra.substr(s.extra.find('\n') + 1);
         },
         "", "", 404,
         "cannot read additional parameters for snow model methods 5 to 14 from control.txt"},
        {"deposition slope",
         [](Section& s)
         {
             s.method = "5";
             // 91 lies just above the upper limit of 90 degrees.
             s.extra.replace(s.extra.find("55 max"), 2, "91");
         },
         "", "", 405,
         "[snow_model]: maximum slope for deposition 91 lies outside its range 0 to 90 degrees"},
        {"deposition factor",
         [](Section& s)
         {
             s.method = "5";
             // The factor must be above 0, so 0 itself is the boundary value that has to be
             // refused.
             s.extra.replace(s.extra.find("1 maxDepositionFactor"), 1, "0");
         },
         "", "", 406, "[snow_model]: maximum deposition factor 0 lies outside its range above 0"},
        {"slide slope",
         [](Section& s)
         {
             s.method = "5";
             s.extra.replace(s.extra.find("30 min"), 2, "-0.1");
         },
         "", "", 407,
         "[snow_model]: minimum slope for slides -0.1 lies outside its range 0 to 90 degrees"},
        {"slide fraction",
         [](Section& s)
         {
             s.method = "5";
             // Four characters, 0.01, give way to 0, the excluded lower end of the range.
             s.extra.replace(s.extra.find("0.01 slide"), 4, "0");
         },
         "", "", 408,
         "[snow_model]: slide mass fraction 0 lies outside its range 0 to 1 (0 excluded)"},
        {"energy balance scaled by 1e300",
         [](Section& s)
         {
             s.method = "5";
             // A number that a double can hold, so it reads without error and has to be caught by
             // the range check.
             s.extra.replace(s.extra.find("1.0 EnBal"), 3, "1e300");
         },
         "", "", 408,
         "[snow_model]: EnBalScaling 1e+300 lies outside its range 0 to 10 (0 excluded)"},
        {"snow pack temperature write code -2",
         [](Section& s)
         {
             s.method = "5";
             // This edit goes by position, not by find: it counts on the extra text opening with
             // this file name and its write code, and changes the code to -2.
             s.extra.replace(0, std::string("snowtemp.grd\n0").size(), "snowtemp.grd\n-2");
         },
         "", "", 17,
         "[snow_model]: Writegrid of the snow pack temperature grid -2 lies outside its range 0 "
         "to 9999"},
        {"outgoing long wave",
         [](Section& s)
         {
             s.method = "11";
             s.extra.replace(s.extra.find("1 LWOUT"), 1, "0");
         },
         "", "", 408,
         "outgoing long wave radiation correction factor 0 lies outside its range 0 to 3 (0 "
         "excluded)"},
        {"no wind", [](Section& s) { s.method = "2"; }, "wind_speed", "", 33, "wind_speed"},
        {"no vapour pressure", [](Section& s) { s.method = "4"; }, "vapor_pressure", "", 33,
         "vapor_pressure"},
        {"degree-day factor 1e300",
         [](Section& s) { s.parameters.replace(s.parameters.find("3.0 C0"), 3, "1e300"); }, "", "",
         17, "[snow_model]: C0 1e+300 lies outside its range 0 to 100 mm per °C and day"},
        {"negative statistic code",
         [](Section& s) { s.outputs.replace(s.outputs.find("snow.stat 0"), 11, "snow.stat -7"); },
         "", "", 17,
         "[snow_model]: code of the statistic snow.stat -7 lies outside its range -1 to 1000 "
         "(none)"},
        {"step that misses the day end", [](Section& s) { s.timeStep = 61.0; }, "", "", 17,
         "[snow_model]: time interval 61 lies outside its range a whole fraction of a day"},
        {"write code of six digits",
         [](Section& s) { s.outputs.replace(s.outputs.find('\n') + 1, 1, "6000000"); }, "", "", 17,
         "[snow_model]: Writegrid of rain-grid 6000000 lies outside its range 0 to 9999"},
        {"no night temperature", [](Section& s) { s.timeStep = 1440.0; }, "temperature_night", "",
         33, "temperature_night"},
        {"no land use", [](Section&) {}, "landuse1", "", 33, "landuse1"},
        {"no slope for slides", [](Section& s) { s.method = "8"; }, "slope_angle", "", 33,
         "slope_angle not found in memory"},
        {"no slide fraction", [](Section& s) { s.method = "12"; }, "slidefraction3", "", 33,
         "slidefraction3 not found in memory"},
        {"net radiation", [](Section& s) { s.method = "5"; }, "", "net_radiation", 46,
         "the radiation input is net_radiation"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Without this, a message printed by an earlier case could satisfy the check of a later
        // one.
        console_.str("");
        // Each case gets its own world, so a set-up that failed cannot influence the next.
        SnowWorld world(diag_, kBasin, "snow_model", true);
        AddInputs(world, landuse_, c.without);
        // The net radiation case is the one that adds a grid; its fault is the presence of an
        // input, not the lack of one.
        if (*c.extraGrid != '\0')
        {
            world.Add(c.extraGrid, Constant(0.0));
        }
        Section section;
        c.change(section);
        // Taken after the inputs are in the pool, so the comparison at the end counts just the
        // entries that Build itself would leave behind.
        const int before = world.NextEntry();
        // EXPECT instead of ASSERT lets the remaining cases run after one has failed.
        EXPECT_EQ(world.Build(section.Text()), c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // The model object can still be asked after a failed set-up and has to look unbuilt:
        // control flag 0 and no storage grid.
        EXPECT_EQ(world.Model().GetControlFlag(), 0);
        EXPECT_EQ(world.Model().GetSnowStorage(), nullptr);
        // Nothing half-built stays in the pool.
        EXPECT_EQ(world.NextEntry(), before);
    }
}

TEST_F(SnowModelTest, SectionCorrectionsAndDefaults)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    AddInputs(world, landuse_);
    Section section;
    section.method = "11";
    // Cuts the text off where EnBalScaling begins, so the optional value is absent and its default
    // has to step in.
    section.extra = section.extra.substr(0, section.extra.find("1.0 EnBalScaling"));
    // Puts the rain/snow threshold below T0, which is corrected with a message, not refused.
    section.parameters.replace(section.parameters.find("0.5 T0R"), 3, "-1");
    // The following section header makes the search for the missing optional line meet another
    // section instead of the end of the text.
    ASSERT_EQ(world.Build(section.Text() + "[next_section]\n"), 0) << console_.str();
    EXPECT_TRUE(Logged("Could not read the optional parameter EnBalScaling (double),"));
    EXPECT_TRUE(Logged("T0R (threshold temperature rain/snow) < T0"));
    const SnowSection& s = world.Model().Section();
    EXPECT_EQ(s.EnBalScaling, 1.0);
    // The -1 has been raised to T0.
    EXPECT_EQ(s.T0R, s.T0);
    EXPECT_EQ(world.Model().GetMethod(), 11);
    // The energy-balance state grids start unset, the storages at 0.
    EXPECT_EQ(world.Grid("snowtemp")[2][2], snowtest::kNodata);
    EXPECT_EQ(world.Grid("snowstorage_solid")[2][2], 0.0);
    // Cell (1,4) lies outside the basin and holds nodata, not the starting value 0.
    EXPECT_EQ(world.Grid("snowstorage_solid")[1][4], snowtest::kNodata);
    EXPECT_EQ(world.Model().GetSnowStorage(), world.Grid("snowstorage_solid"));
}

// The radiation melt factor of methods 3 and 4 runs by the sine of the day of the year: a pair
// given the other way round is the seasons of the southern hemisphere, largest in December.
TEST_F(SnowModelTest, RadiationMeltFactorsOfTheSouthernHemisphereRunWithAWarning)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    AddInputs(world, landuse_);
    Section section;
    section.method = "3";
    // The 21 characters span both lines and the line break between them, so the pair is exchanged
    // in a single edit.
    section.parameters.replace(section.parameters.find("1.0 RMFMIN\n2.5 RMFMAX"), 21,
                               "2.5 RMFMIN\n1.0 RMFMAX");
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    EXPECT_TRUE(
        Logged("WARNING: control file, [snow_model]: RMFMIN 2.5: above RMFMAX 1: the "
               "factor runs from 2.5 in December to 1 in June"))
        << console_.str();
    // 21 March expects the mean of the two limits, (2.5 + 1.0) / 2 = 1.75, where the seasonal sine
    // crosses zero.
    EXPECT_NEAR(world.Model().GetRadiationMeltFactor(21, 3), 1.75, 1e-15);
    // In June the factor nears RMFMAX, here the smaller value. The wider tolerance leaves room for
    // the peak of the sine not falling exactly on this day.
    EXPECT_NEAR(world.Model().GetRadiationMeltFactor(20, 6), 1.0, 1e-4);
}

// The snow reads the lake section whenever there are lakes, so it is the one to say that a flow
// control other than 0 and 1 stops the river exchange in every cell.
TEST_F(SnowModelTest, LakeFlowControlKeepsItsMeaningWithAWarning)
{
    struct Case
    {
        const char* name;
        const char* flowControl;
        // False for 0 and 1, where the test also proves that no warning appears.
        bool warned;
    };
    constexpr Case kCases[] = {
        {"off", "0", false},    {"lake cells", "1", false}, {"every cell", "2", true},
        {"a typo", "11", true}, {"negative", "-1", true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SnowWorld world(diag_, kBasin, "snow_model", true);
        AddInputs(world, landuse_);
        world.Add("lake_codes", Constant(-1.0));
        world.Add("ponding_storage", Constant(0.0));
        // The flow control is the first value of the lake section. Build has to return 0 for each
        // of the five values: an odd one is reported but does not end the set-up.
        ASSERT_EQ(world.Build(Section().Text() + "[lake_model]\n" + c.flowControl +
                              " flow control\n2\n0.08\n0.001\n"),
                  0)
            << console_.str();
        world.Model().InitLakesAndPonds("[lake_model]");
        EXPECT_EQ(Logged(std::string("WARNING: control file, [lake_model]: flow control ") +
                         c.flowControl +
                         ": taken as lakes on with the river exchange and the "
                         "macropores stopped in every cell"),
                  c.warned)
            << console_.str();
    }
}

// Builds the model on the basin and runs one daily step.
class SnowStepTest : public SnowModelTest
{
protected:
    // Keeps the order a step needs: inputs in the pool, model built, water input chosen, and after
    // that the test's own forcing and Run. It returns void because ASSERT_EQ can be used only in
    // such functions.
    void Build(SnowWorld& world, const Section& section)
    {
        AddInputs(world, landuse_);
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().SelectWaterInputGrid(false);
    }
    static void Set(SnowWorld& world, const char* name, double value)
    {
        world.Fill(world.Grid(name), Constant(value));
    }
};

// Deposited snow enters once per step, however many parts the step has: P 10 mm, D 0.5, all
// snow gives 15 mm, not 22.5.
TEST_F(SnowStepTest, DepositionEntersOncePerDailyStep)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    Section section;
    section.method = "10";
    Build(world, section);
    Set(world, "precipitation", 10.0);
    // An index of 0.5 raises the precipitation by half, 10 * 1.5 = 15; raising it again in a
    // second part of the day would give 15 * 1.5 = 22.5.
    Set(world, "deposition_index", 0.5);
    Set(world, "temperature", -5.0);
    // Both parts of the day are cold, so no rain or melt mixes into the expected amounts.
    Set(world, "temperature_night", -8.0);
    world.Model().Run(24, 15, 1, 2000);
    // The step writes the raised amount back into the input grid, so a grid with snowfall must be
    // filled again before the next step or the deposit would build on itself.
    EXPECT_DOUBLE_EQ(world.Grid("precipitation")[2][2], 15.0);
    EXPECT_DOUBLE_EQ(world.Grid("snowstorage_solid")[2][2], 15.0);
    // Despite its name this grid holds an amount in mm, hence 15 and not 1.
    EXPECT_DOUBLE_EQ(world.Grid("snow_fraction")[2][2], 15.0);
    EXPECT_DOUBLE_EQ(world.Grid("rain_fraction")[2][2], 0.0);
    EXPECT_DOUBLE_EQ(world.Grid("snow_storage_total")[2][2], 15.0);
    EXPECT_DOUBLE_EQ(world.Grid("days_snow")[2][2], 1.0);
    EXPECT_DOUBLE_EQ(world.Grid("snow_age")[2][2], 0.0);
    EXPECT_DOUBLE_EQ(world.Grid("albedo")[2][2], 0.9);
    // Outside the basin nothing is touched.
    EXPECT_EQ(world.Grid("precipitation")[1][4], snowtest::kNodata);
}

// Snow of one day melts the next by C0 (T - T0) = 12 mm; 10 % of what stays is held.
TEST_F(SnowStepTest, SnowfallThenMeltThroughTheWholeStep)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    Build(world, Section());
    Set(world, "precipitation", 20.0);
    Set(world, "temperature", -5.0);
    Set(world, "temperature_night", -5.0);
    world.Model().Run(24, 1, 3, 2000);
    EXPECT_DOUBLE_EQ(world.Grid("snowstorage_solid")[3][2], 20.0);
    EXPECT_DOUBLE_EQ(world.Grid("snowcover_outflow")[3][2], 0.0);

    Set(world, "precipitation", 0.0);
    Set(world, "temperature", 4.0);
    // Day and night get the same temperature, so the way the day is divided does not affect the
    // melt.
    Set(world, "temperature_night", 4.0);
    world.Model().Run(24, 2, 3, 2000);
    // With C0 = 3 and 4 degrees above T0, 12 of the 20 mm melt and 8 stay solid.
    EXPECT_DOUBLE_EQ(world.Grid("snowstorage_solid")[3][2], 8.0);
    EXPECT_NEAR(world.Grid("snowstorage_liquid")[3][2], 0.8, 1e-12);
    // Of the 12 mm melted, the pack holds back 0.8, a tenth of the remaining 8 mm, and 11.2 leave
    // it.
    EXPECT_NEAR(world.Grid("snowcover_outflow")[3][2], 11.2, 1e-12);
    EXPECT_NEAR(world.Grid("melt_from_snowcover")[3][2], 11.2, 1e-12);
    EXPECT_DOUBLE_EQ(world.Grid("snow_age")[3][2], 1.0);
    // Still 1 on the second day with snow, so the grid marks a snow day here and does not add the
    // days up.
    EXPECT_DOUBLE_EQ(world.Grid("days_snow")[3][2], 1.0);
    // Albedo decays with snow age from 0.9 at age 0 towards 0.5; one day gives about 0.88.
    EXPECT_NEAR(world.Grid("albedo")[3][2], 0.5 + 0.4 * std::exp(-0.05), 1e-12);

    // The forcing of the day before is still in the grids. Another 12 mm could melt but 8 are
    // left, so the storage has to stop at 0 instead of reaching -4.
    world.Model().Run(24, 3, 3, 2000);
    EXPECT_DOUBLE_EQ(world.Grid("snowstorage_solid")[3][2], 0.0);
    EXPECT_DOUBLE_EQ(world.Grid("days_snow")[3][2], 0.0);
    // Snow-free again: the land use's albedo.
    EXPECT_DOUBLE_EQ(world.Grid("albedo")[3][2], 0.2);
}

// Forcing of a winter day on the basin: cold nights, snowfall, thaw spells.
void Winter(SnowWorld& world, int day)
{
    // Depends on the day and cell alone, so two worlds given the same day get identical forcing,
    // which the split winter relies on. About a third of the cells get between 2 and 20 mm.
    world.Fill(world.Grid("precipitation"), [day](int r, int c)
               { return (day + r + c) % 3 == 0 ? 2.0 + (day % 7) * 3.0 : 0.0; });
    world.Fill(world.Grid("temperature"), [day](int r, int c)
               { return -3.0 + 6.0 * std::sin(day * 0.7) - 0.3 * r + 0.1 * c; });
    // The sine term adds at most 5 degrees, so nights stay below zero even during a thaw.
    world.Fill(world.Grid("temperature_night"),
               [day](int r, int) { return -7.0 + 5.0 * std::sin(day * 0.7) - 0.3 * r; });
    world.Fill(world.Grid("AspectCorrectedGlobalRadiation"),
               [day](int r, int) { return 1500.0 + 150.0 * (day % 5) + 50.0 * r; });
    world.Fill(world.Grid("deposition_index"), [](int r, int c) { return 0.1 * ((r + c) % 3); });
}

// A winter in two runs, the state kept in double grids, ends as one run does.
TEST_F(SnowStepTest, WarmStartFromStateGridsEqualsOneRun)
{
    Section section;
    section.method = "11";
    // A state grid's file line sits in one of the two texts, so both are searched and a name that
    // is not found is passed over.
    for (std::string* text : {&section.outputs, &section.extra})
    {
        for (const char* name : {"solid.grd\n0", "liquid.grd\n0", "total.grd\n0", "snowdays.grd\n0",
                                 "snowage.grd\n0", "snowtemp.grd\n0", "surftemp.grd\n0"})
        {
            const std::size_t at = text->find(name);
            if (at != std::string::npos)
            {
                // The match ends with the write code, so its last character is the one to change:
                // in "solid.grd\n0", 11 characters long, that is offset 10.
                text->replace(at + std::string(name).size() - 1, 1, "3");
            }
        }
    }
    const auto run = [&](SnowWorld& world, int firstDay, int lastDay)
    {
        for (int day = firstDay; day <= lastDay; ++day)
        {
            Winter(world, day);
            world.Model().Run(24, day, 1, 2000);
        }
    };
    const char* kState[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                            "days_snow",         "snow_age",           "snowtemp",
                            "surftemp"};

    SnowWorld whole(diag_, kBasin, "snow_model", true);
    Build(whole, section);
    run(whole, 1, 20);

    {
        SnowWorld first(diag_, kBasin, "snow_model", true);
        // Grids kept as doubles lose no digits, which the exact comparison at the end needs.
        first.Args().writeDoubleGrids = true;
        // The end date has to match the last day this world runs, 10 January, for its state to
        // serve the second run.
        first.Args().endDay = 10;
        first.Args().endMonth = 1;
        Build(first, section);
        run(first, 1, 10);
    }
    SnowWorld second(diag_, kBasin, "snow_model", true);
    // Set only now, after the other two worlds were built from the same section, because those
    // have to start without snow.
    section.readStorageGrids = 1;
    Build(second, section);
    run(second, 11, 20);

    for (const char* name : kState)
    {
        SCOPED_TRACE(name);
        for (int r = 1; r <= whole.Rows(); ++r)
        {
            for (int c = 1; c <= whole.Columns(); ++c)
            {
                // Exact equality on purpose, over cells outside the basin as well: a rounded or
                // forgotten piece of state would show up here.
                EXPECT_EQ(second.Grid(name)[r][c], whole.Grid(name)[r][c]) << r << " " << c;
            }
        }
    }
    // Guards against a winter that ends without snow, where equal storages would prove little.
    EXPECT_GT(whole.Grid("snowstorage_solid")[3][3], 0.0);
}

// A warm start's state grids are input: a storage below 0 or a temperature no snow has ends the
// set-up with 71 naming grid, file, cell and range; a temperature grid may keep holes.
TEST_F(SnowStepTest, WarmStartStateOutsideItsRangeIsFatal)
{
    Section section;
    section.method = "11";
    for (std::string* text : {&section.outputs, &section.extra})
    {
        for (const char* name : {"solid.grd\n0", "liquid.grd\n0", "total.grd\n0", "snowdays.grd\n0",
                                 "snowage.grd\n0", "snowtemp.grd\n0", "surftemp.grd\n0"})
        {
            const std::size_t at = text->find(name);
            if (at != std::string::npos)
            {
                text->replace(at + std::string(name).size() - 1, 1, "3");
            }
        }
    }
    struct Case
    {
        const char* file;
        const char* cell;  // the value of cell (2, 2)
        // An empty message marks a state that has to be accepted.
        const char* message;
    };
    const Case cases[] = {
        {"solid.grd", "-3",
         "error in grid snowstorage_solid (solid.grd), cell row 2 column 2: state value -3 lies "
         "outside its range -1e-06 or more mm"},
        {"snowage.grd", "-1", "grid snow_age (snowage.grd), cell row 2 column 2: state value -1"},
        {"snowtemp.grd", "20",
         "error in grid snowtemp (snowtemp.grd), cell row 2 column 2: state value 20 lies outside "
         "its range 173.15 to 373.15 K or nodata or 0 (unset)"},
        {"surftemp.grd", "-9999", ""},
        // 0 is unset as nodata is: the step starts the temperature from the air's.
        {"snowtemp.grd", "0", ""},
        {"surftemp.grd", "0", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        {
            SnowWorld first(diag_, kBasin, "snow_model", true);
            first.Args().endDay = 2;
            first.Args().endMonth = 1;
            Build(first, section);
            for (int day = 1; day <= 2; ++day)
            {
                Winter(first, day);
                first.Model().Run(24, day, 1, 2000);
            }
        }
        // The grid as the run wrote it, but for one cell.
        const std::string fill =
            std::string(c.file).find("temp") != std::string::npos ? "265" : "1";
        // Replaces the file of the first run. The nodata values stand at (1,4) and (3,1), as in
        // the basin, and the value under test is the second of the second row.
        tarnutest::WriteTextFile(c.file,
                                 "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize "
                                 "1000\nNODATA_value -9999\n" +
                                     fill + " " + fill + " " + fill + " -9999\n" + fill + " " +
                                     c.cell + " " + fill + " " + fill + "\n-9999 " + fill + " " +
                                     fill + " " + fill + "\n");
        SnowWorld second(diag_, kBasin, "snow_model", true);
        AddInputs(second, landuse_);
        // A copy, because the next case's first run uses the section again and must not read state
        // grids.
        Section warm = section;
        warm.readStorageGrids = 1;
        // Drops what the first run printed, so the message has to come from the warm start.
        console_.str("");
        if (*c.message == '\0')
        {
            EXPECT_EQ(second.Build(warm.Text()), 0) << console_.str();
            continue;
        }
        EXPECT_EQ(second.Build(warm.Text()), 71);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// Slides within the snow step on the two zones of the basin, sloping up to the south, with a
// dynamic glacier on a quarter of cell (2, 3): the snow of both parts of the cells, weighted by the
// glacier share, stays as it was on a cold dry day, and the slide grids of the set-up hold the
// order and the deposition maximum.
TEST_F(SnowStepTest, SlidesConserveTheSnowOfBothParts)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    Section section;
    section.method = "8";
    section.extra.replace(section.extra.find("0.01 slide"), 4, "0.20");
    // The steps of the Build helper are written out because the glacier grids and the ice and firn
    // section must be there before the model is built.
    AddInputs(world, landuse_);
    world.Add("GlacierizedCells", [](int r, int c) { return r == 2 && c == 3 ? 0.25 : 0.0; });
    world.Add("GlacierCodes", [](int r, int c) { return r == 2 && c == 3 ? 1.0 : kNodata; });
    ASSERT_EQ(world.Build(section.Text() + snowtest::IceFirn().Text()), 0) << console_.str();
    world.Model().SelectWaterInputGrid(false);
    // The model receives raw pointers into these two vectors, so they have to stay alive and
    // unresized until the step has run.
    std::vector<double> runoff(3, 0.0);
    std::vector<double*> runoffRows = {runoff.data()};
    world.Model().SetQgArray(runoffRows.data());
    Set(world, "temperature", -10.0);
    Set(world, "temperature_night", -10.0);
    // Slopes run from 29 degrees at (1,1) to 48 at (3,4). They are filled after the set-up, so the
    // deposition maximum, already computed, does not follow them.
    world.Fill(world.Grid("slope_angle"), [](int r, int c) { return 20.0 + 8.0 * r + c; });
    world.Fill(world.Grid("slidefraction1"), Constant(0.6));
    world.Fill(world.Grid("slidefraction2"), [](int, int c) { return 0.1 * c; });
    const auto snow = [](int r, int c) { return 20.0 + 30.0 * r + 7.0 * c; };
    world.Fill(world.Grid("snowstorage_solid"), snow);
    world.Fill(world.Grid("snowstorage_liquid"), [&](int r, int c) { return 0.05 * snow(r, c); });
    // Total is solid plus liquid, 1 + 0.05 times the snow, so the three storages agree before the
    // step.
    world.Fill(world.Grid("snow_storage_total"), [&](int r, int c) { return 1.05 * snow(r, c); });
    const Matrix glacierTotal = world.Grid("TotalSnowStorage_onGlacier");
    world.Fill(glacierTotal, Constant(300.0));
    world.Fill(world.Grid("LiquidSnowStorage_onGlacier"), Constant(0.0));
    world.Fill(world.Grid("SolidSnowStorage_onGlacier"), Constant(300.0));

    // Adds the snow-covered ground and glacier parts, weighted by 1 - w and w; outside (2,3) w is
    // 0 and the glacier's 300 mm do not count.
    const auto mass = [&]
    {
        double sum = 0.0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.InBasin(r, c))
                {
                    const double w = world.Grid("GlacierizedCells")[r][c];
                    sum +=
                        (1.0 - w) * world.Grid("snow_storage_total")[r][c] + w * glacierTotal[r][c];
                }
            }
        }
        return sum;
    };
    const double before = mass();
    world.Model().Run(24, 15, 1, 2000);
    EXPECT_NEAR(mass(), before, 1e-12 * before);
    // The highest cell releases a fifth of its snow; the glacier part of (2, 3) a fifth of its.
    EXPECT_NEAR(world.Grid("input_mass")[3][4], 0.2 * 1.05 * snow(3, 4), 1e-12);
    // 0.75 * 106.05 + 0.25 * 300 = 154.54 mm, a fifth of it 30.91. The expected value counts only
    // snow the cell held before the step, not what slid in from above.
    EXPECT_NEAR(world.Grid("input_mass")[2][3], 0.2 * (0.75 * 1.05 * snow(2, 3) + 0.25 * 300.0),
                1e-12);
    EXPECT_LT(glacierTotal[2][3], 300.0);
    double released = 0.0;
    double settled = 0.0;
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            if (world.InBasin(r, c))
            {
                released += world.Grid("input_mass")[r][c];
                // Released snow ends up either deposited or as mobile mass left in a cell, so both
                // sums must agree over the basin.
                settled += world.Grid("deposition")[r][c] + world.Grid("mobile_mass")[r][c];
            }
        }
    }
    EXPECT_NEAR(settled, released, 1e-12 * released);

    // The highest cell (3, 4) is treated first; the maximum of 35 degrees with the defaults.
    EXPECT_EQ(world.Grid("elev_order_row")[1][1], 3.0);
    EXPECT_EQ(world.Grid("elev_order_col")[1][1], 4.0);
    EXPECT_EQ(world.Grid("elev_order_row")[1][4], snowtest::kNodata);
    // With a factor of 1 and a deposition limit of 55 degrees this is about 0.364 mm. It rests on
    // the 35 degrees present during the set-up, not on the 38 filled into this cell later.
    EXPECT_NEAR(world.Grid("max_deposition")[2][2], 1.0 - 35.0 / 55.0, 1e-15);
}

}  // namespace
