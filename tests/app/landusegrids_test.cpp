/*
 * Checks the parameter grids that the land-use tables produce for a start date, and how later time
 * steps change them. A test sets the tables, adds a land-use grid and usually an albedo grid, then
 * sets the start date and calls SetUp, which builds the layers first and their parameter grids
 * second. Day or UpdateLanduseParameters then moves the model on in time, and grids are looked up
 * by internal name in the pool. Expected values come from small curve functions that repeat the
 * interpolation between fix points by hand. The order is binding: tables, grids and start date
 * must be ready before SetUp, and the updates work on the grids it made.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "tests/app/landusefixture.h"

namespace
{

using landusetest::kNodata;
using landusetest::kNoFailure;
using landusetest::LanduseModel;
using landusetest::ThrownCode;

// Interpolated values are sums of rounded fractions, so they are compared within this margin;
// flags, days and nodata are compared exactly.
constexpr double kTolerance = 1e-12;

// Method 2 on the fix points 1, 100, 200, 366; its vegetation period for the balance runs from
// fix point 2 to fix point 3, reset on day 100 and written on day 101.
const std::string kCrop =
    "10 crop { method = VariableDayCount;\n"
    "  RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 100 200 366;\n"
    "  Albedo = 0.1 0.2 0.3 0.1; rsc = 80 40 60 80; rs_interception = 30 10 20 30;\n"
    "  rs_evaporation = 100 200 300 100; LAI = 1 5 3 1; Z0 = 0.5 1 1 0.5; VCF = 0.5 1 0.8 0.5;\n"
    "  RootDepth = 0.2 1.0 0.6 0.2; AltDep = 0 0 0 0; StartVegetationPeriodForBalance = 2;\n"
    "  StopVegetationPeriodForBalance = 3; JDVegetationResetForBalance = 100;\n"
    "  JDVegetationWriteForBalance = 101;\n}\n";
// Method 1: monthly resistances (February 101, March 102) and fix points 110, 140, 250, 280.
const std::string kGrass =
    "20 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 111 110 140 250 280 1 2 3 4 0.01 "
    "0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.5 3.45\n";
// As kCrop, but its root depth is not taken from the table.
const std::string kPasture =
    "30 pasture { method = VariableDayCount; useInternalParameters = 10111111;\n"
    "  RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 100 200 366;\n"
    "  Albedo = 0.1 0.2 0.3 0.1; rsc = 80 40 60 80; LAI = 1 5 3 1; Z0 = 0.5 1 1 0.5;\n"
    "  VCF = 0.5 1 0.8 0.5; RootDepth = 0.2 1.0 0.6 0.2; AltDep = 0 0 0 0;\n}\n";

const tarnutest::Basin kBasin = {"111.", "1111", ".111"};

// At this altitude the fix points keep the days of the table. The day-list test uses 1400 m
// instead, where 0.02 days per metre over the extra 1000 m give its shift of 20 days.
double At400(int /*row*/, int /*column*/)
{
    return 400.0;
}

// The crop's curve between fix points 1 (day 1) and 2 (day 100) on day d.
double CropSpring(double first, double second, int d)
{
    // The two weights add up to 1. On day 60 they are 40/99 and 59/99, so a leaf area index
    // running from 1 to 5 is 335/99, about 3.38.
    return first * (100 - d) / 99.0 + second * (d - 1) / 99.0;
}

// The grass's curve before its first fix point (110), from fix point 0 (280 - 366 = -86).
double GrassWinter(double wrap, double first, int d)
{
    // The last fix point of the year before lies at day -86, so the span to day 110 is 196 days.
    // On day 60 the weights are 50/196 and 146/196, which takes a value from 4 to 1 to about 1.77.
    return wrap * (110 - d) / 196.0 + first * (d + 86) / 196.0;
}

class LanduseGridsTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // crop, grass and pasture laid out over the basin.
    double** AddLanduse(LanduseModel& model)
    {
        // The leading count must match the number of records joined behind it.
        model.SetTables("3\n" + kCrop + kGrass + kPasture);
        return model.AddGrid(
            "landuse",
            [](int r, int c)
            {
                // The first three cells of row 1 hold one land use each, which is why most checks
                // read that row. The zeros lie outside the basin, where a code missing from the
                // table is no error.
                const int codes[3][4] = {{10, 20, 30, 0}, {10, 10, 20, 20}, {0, 30, 10, 20}};
                return codes[r - 1][c - 1];
            });
    }
    double** AddAlbedo(LanduseModel& model)
    {
        // The odd value outside the basin shows whether the set-up leaves those cells of an
        // existing grid alone; new grids get nodata there.
        return model.AddGrid("albedo",
                             [&model](int r, int c) { return model.Basin(r, c) ? 0.5 : 0.77; });
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(LanduseGridsTest, GridsOfTheStartDateFollowTheCurves)
{
    LanduseModel model(diag_, kBasin, At400);
    AddLanduse(model);
    double** albedo = AddAlbedo(model);
    // A vegetation start read with the grids is kept.
    double** start = model.AddGrid("VegetationStart1",
                                   [](int r, int c) { return r == 2 && c == 1 ? 120.0 : 0.0; });
    // Counted after the test's own grids are in, so the difference later is what SetUp added. The
    // land-use grid itself serves as layer 1 and adds nothing.
    const int before = model.Settings().standardGridCount;
    model.SetStartDate(1, 3, 2001);  // day 60
    ASSERT_EQ(ThrownCode([&] { model.SetUp(); }), kNoFailure);
    EXPECT_TRUE(Logged("1[end-entry]") || Logged("1\n")) << console_.str();

    struct Expected
    {
        const char* grid;
        int row;
        int column;
        double value;
    };
    const int d = 60;
    // For the monthly resistances, 15 February to 15 March is 28 days and 1 March lies 14 days in,
    // so 101 and 102 weigh one half each and give 101.5.
    const std::vector<Expected> expected = {
        // crop (method 2) on its fix-point curves
        {"root_depth1", 1, 1, CropSpring(0.2, 1.0, d)},
        {"leaf_area_index1", 1, 1, CropSpring(1, 5, d)},
        {"vegetation_coverage_degree1", 1, 1, CropSpring(0.5, 1, d)},
        {"SurfaceCanopyResistance1", 1, 1, CropSpring(80, 40, d)},
        {"SurfaceIntercepResistance1", 1, 1, CropSpring(30, 10, d)},
        {"RoughnessLength1", 1, 1, CropSpring(0.5, 1, d)},
        {"albedo", 1, 1, CropSpring(0.1, 0.2, d)},
        {"SurfaceEvaporationResistance", 1, 1, CropSpring(100, 200, d)},
        // outside its vegetation period, unless the grid said otherwise
        {"VegetationStart1", 1, 1, -1},
        {"VegetationStart1", 2, 1, 120},
        {"VegetationStop1", 1, 1, -1},
        {"VegetationDuration1", 1, 1, 0},
        // grass (method 1): monthly resistances of 1 March, halfway between the 15ths
        {"SurfaceCanopyResistance1", 1, 2, 101.5},
        {"SurfaceIntercepResistance1", 1, 2, 101.5},
        {"SurfaceEvaporationResistance", 1, 2, 200},
        {"albedo", 1, 2, 0.2},
        {"leaf_area_index1", 1, 2, GrassWinter(4, 1, d)},
        {"root_depth1", 1, 2, GrassWinter(0.4, 0.1, d)},
        {"RoughnessLength1", 1, 2, GrassWinter(0.04, 0.01, d)},
        {"VegetationStart1", 1, 2, 0},
        // pasture: root depth not from the table, so the new grid's 0 raised to the least depth
        {"root_depth1", 1, 3, 0.01},
        {"leaf_area_index1", 1, 3, CropSpring(1, 5, d)},
        // outside the basin
        {"root_depth1", 1, 4, kNodata},
        {"SurfaceCanopyResistance1", 3, 1, kNodata},
        {"RoughnessLength1", 3, 1, kNodata},
        {"VegetationDuration1", 3, 1, kNodata},
        {"SurfaceEvaporationResistance", 1, 4, kNodata},
        {"albedo", 1, 4, 0.77},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(std::string(e.grid) + " " + std::to_string(e.row) + "," +
                     std::to_string(e.column));
        double** grid = model.Grid(e.grid);
        // ASSERT ends the whole test here, since the next line would read through a null pointer.
        ASSERT_NE(grid, nullptr);
        EXPECT_NEAR(grid[e.row][e.column], e.value, kTolerance);
    }
    EXPECT_EQ(model.Grid("albedo"), albedo);
    // Same pointers as before: grids already in the pool are filled in place, not replaced by new
    // ones.
    EXPECT_EQ(model.Grid("VegetationStart1"), start);
    // The evaporation resistance and eight new grids of layer 1; nothing of the phenology.
    EXPECT_EQ(model.Settings().standardGridCount, before + 9);
    for (const char* name :
         {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1",
          "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1", "MultipleStartTimes1"})
    {
        // None of the three land uses has a phenology method, so these names must not take up pool
        // entries.
        EXPECT_EQ(model.Settings().FindGrid(name, true), 0) << name;
    }
}

TEST_F(LanduseGridsTest, DayOfYearFollowsTheDatesOwnYear)
{
    // 1 March 2004 is day 61, although the run ends in a common year.
    LanduseModel model(diag_, kBasin, At400);
    AddLanduse(model);
    AddAlbedo(model);
    model.SetStartDate(1, 3, 2004);
    // The settings say 28 days for February, yet the expected day is 31 + 29 + 1 = 61: the leap
    // day has to come from the year of the date, not from this array.
    model.Settings().daysPerMonth[2] = 28;
    model.SetUp();
    EXPECT_NEAR(model.Grid("leaf_area_index1")[1][1], CropSpring(1, 5, 61), kTolerance);
    // In 2004 the 15ths are 29 days apart. 1 March is 15 days after 15 February and 14 before 15
    // March, which gives the weights 14/29 and 15/29.
    EXPECT_NEAR(model.Grid("SurfaceCanopyResistance1")[1][2], 101 * 14 / 29.0 + 102 * 15 / 29.0,
                kTolerance);

    // Updating to the start date itself must not move the curve; only the next day goes on to 62.
    model.Day(1, 3, 2004);
    EXPECT_NEAR(model.Grid("leaf_area_index1")[1][1], CropSpring(1, 5, 61), kTolerance);
    model.Day(2, 3, 2004);
    EXPECT_NEAR(model.Grid("leaf_area_index1")[1][1], CropSpring(1, 5, 62), kTolerance);
}

TEST_F(LanduseGridsTest, AlbedoGridIsRequired)
{
    LanduseModel model(diag_, kBasin, At400);
    AddLanduse(model);
    // A full grid pool throws this same code, so the message below is what identifies the missing
    // albedo grid.
    EXPECT_EQ(ThrownCode([&] { model.SetUp(); }), kNoFreeGrid);
    EXPECT_TRUE(
        Logged("Albedo Grid not found for use within Landuse-Table.\n This grid must be "
               "read in as standard or variable grid (there, it can be created "
               "automatically)"));
}

TEST_F(LanduseGridsTest, EmptyLayerAndOtherCellsGetNodata)
{
    LanduseModel model(diag_, kBasin, At400);
    // Code 5 stands for crop in layer 1 and for an empty layer 2, so every basin cell has a second
    // layer without a land use.
    model.SetTables("2\n" + kCrop + kGrass, "1\n5 mixed { Landuse_Layers = 10, -9999; }\n");
    model.AddGrid("landuse", [](int, int) { return 5; });
    AddAlbedo(model);
    model.SetUp();
    ASSERT_EQ(model.Settings().GetLanduseLayerCount(), 2);
    EXPECT_NEAR(model.Grid("root_depth1")[2][2], CropSpring(0.2, 1.0, 60), kTolerance);
    for (const char* name :
         {"root_depth2", "leaf_area_index2", "vegetation_coverage_degree2",
          "SurfaceCanopyResistance2", "SurfaceIntercepResistance2", "RoughnessLength2",
          "VegetationStart2", "VegetationStop2", "VegetationDuration2"})
    {
        ASSERT_NE(model.Grid(name), nullptr) << name;
        EXPECT_EQ(model.Grid(name)[2][2], kNodata) << name;
    }
    // The evaporation resistance and albedo belong to layer 1.
    EXPECT_NE(model.Grid("SurfaceEvaporationResistance")[2][2], kNodata);
    EXPECT_EQ(model.Grid("SurfaceEvaporationResistance2"), nullptr);
}

TEST_F(LanduseGridsTest, DayListsOfTheStartDate)
{
    // Method 5 at 1400 m: every fix point but the last is shifted by 20 days; a land use with
    // two fix points fills levels 1 and 2 only.
    const std::string forced =
        "2\n50 meadow { method = DynamicPhenology_3;\n"
        "  RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 90 150 366;\n"
        "  ForcingThreshold = -1 200 -1 -1; Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50;\n"
        "  LAI = 1 2 3 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1;\n"
        "  AltDep = 0.02 0.02 0.02 0; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300;\n"
        "  maxStartJDforDP1 = 160;\n}\n"
        "60 rock { method = VariableDayCount;\n"
        "  RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 366;\n"
        "  Albedo = 0.2 0.2; rsc = 50 50; LAI = 1 1; Z0 = 1 1; VCF = 1 1; RootDepth = 1 1;\n"
        "  AltDep = 0 0;\n}\n";
    struct Case
    {
        int day;
        int month;
        std::vector<double> meadow;  // levels 0 to 4
    };
    // The fix points 1, 90 and 150 move to 21, 110 and 170, and 366 stays. On 1 January the second
    // one is still open: level 2 is -1 and level 0 is 0. On 1 May, day 121, day 110 has passed, so
    // level 2 holds it and level 0 holds 200, the value of ForcingThreshold for that point.
    const Case cases[] = {{1, 1, {0, 21, -1, 170, 366}}, {1, 5, {200, 21, 110, 170, 366}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.month);
        LanduseModel model(diag_, kBasin, [](int, int) { return 1400.0; });
        model.SetTables(forced);
        // Row 1 is rock and the rest meadow, so one stack shows both a short and a full list of
        // fix points.
        model.AddGrid("landuse", [](int r, int) { return r == 1 ? 60 : 50; });
        AddAlbedo(model);
        model.SetStartDate(c.day, c.month, 2001);
        ASSERT_EQ(ThrownCode([&] { model.SetUp(); }), kNoFailure);
        double*** list = model.Stack("MultipleStartTimes1");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(model.Pool()[model.Settings().FindGrid("MultipleStartTimes1", true)].levelCount,
                  5);
        for (int level = 0; level <= 4; ++level)
        {
            EXPECT_EQ(list[level][2][2], c.meadow[level]) << "level " << level;
        }
        // Rock has no altitude shift, so its days 1 and 366 stay as given; the levels beyond its
        // two fix points hold nodata.
        const std::vector<double> rock = {0, 1, 366, kNodata, kNodata};
        for (int level = 0; level <= 4; ++level)
        {
            EXPECT_EQ(list[level][1][1], rock[level]) << "level " << level;
        }
        EXPECT_EQ(list[1][3][1], kNodata);
    }
}

TEST_F(LanduseGridsTest, DailyUpdateAcrossAFixPoint)
{
    LanduseModel model(diag_, kBasin, At400);
    model.SetTables("1\n" + kCrop);
    model.AddBasinGrid("landuse", 10);
    AddAlbedo(model);
    model.SetStartDate(8, 4, 2001);
    model.SetUp();
    struct Day
    {
        int day;
        double leafAreaIndex;
        double start;
        double duration;
        int resetFlag;
        int writeFlag;
    };
    // Fix point 2 on day 100 (10 April) starts the vegetation period; the balance is reset on
    // that day and written the day after.
    const Day days[] = {{9, CropSpring(1, 5, 99), -1, 0, 0, 0},
                        {10, 5, 100, 1, 1, 0},
                        {11, 5 * 99 / 100.0 + 3 * 1 / 100.0, 100, 2, 1, 1}};
    for (const Day& d : days)
    {
        SCOPED_TRACE(d.day);
        model.Day(d.day, 4, 2001);
        EXPECT_NEAR(model.Grid("leaf_area_index1")[2][2], d.leafAreaIndex, kTolerance);
        EXPECT_EQ(model.Grid("VegetationStart1")[2][2], d.start);
        // Fix point 3 on day 200 ends the period, so no stop day is known on these dates.
        EXPECT_EQ(model.Grid("VegetationStop1")[2][2], -1);
        EXPECT_EQ(model.Grid("VegetationDuration1")[2][2], d.duration);
        EXPECT_EQ(model.Grid("VegetationDuration1")[1][4], kNodata);
        const int index = model.Settings().FindGrid("leaf_area_index1", true);
        EXPECT_EQ(model.Pool()[index].vegetationResetFlag, d.resetFlag);
        // Entry 1 is the zone grid, the first one the fixture registers. The flag is thus expected
        // on a grid that has no part in the land use, just as the reset flag is read at the leaf
        // area index.
        EXPECT_EQ(model.Pool()[1].vegetationWriteFlag, d.writeFlag);
    }
    EXPECT_TRUE(Logged("   actual parameters 9.4.2001 24. h[end-entry]") ||
                Logged("   actual parameters 9.4.2001 24. h\n"))
        << console_.str();
}

TEST_F(LanduseGridsTest, HourlyStepsCountTheVegetationPeriod)
{
    LanduseModel model(diag_, kBasin, At400);
    model.SetTables("1\n" + kCrop);
    model.AddBasinGrid("landuse", 10);
    AddAlbedo(model);
    model.SetStartDate(10, 4, 2001);  // inside the vegetation period from the start
    model.SetUp();
    // 10 April is day 100, the first day of the period, so SetUp itself records the start without
    // waiting for an update.
    EXPECT_EQ(model.Grid("VegetationStart1")[2][2], 100);
    for (int hour = 1; hour <= 24; ++hour)
    {
        model.Settings().UpdateLanduseParameters(hour, 11, 4, 2001, 60);
    }
    // The duration counts time steps, not days: 24 hourly steps give 24, where a daily step adds
    // 1.
    EXPECT_EQ(model.Grid("VegetationDuration1")[2][2], 24);
}

// A day end is reported when the interval divides its hour 24, which holds for 1 and 24 but not
// for 5. The first day end follows hour 0 and is reported in all three cases.
TEST_F(LanduseGridsTest, ProgressLineAtTheMessageInterval)
{
    struct Case
    {
        int interval;
        const char* first;   // after the first day end, which follows hour 0
        const char* second;  // after the second
    };
    const Case cases[] = {
        {1, "actual parameters 9.4.2001 24. h", "actual parameters 10.4.2001 24. h"},
        {24, "actual parameters 9.4.2001 24. h (time of meteo data)",
         "actual parameters 10.4.2001 24. h (time of meteo data)"},
        {5, "actual parameters 9.4.2001 24. h (time of meteo data)", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.interval);
        LanduseModel model(diag_, kBasin, At400);
        model.SetTables("1\n" + kCrop);
        model.AddBasinGrid("landuse", 10);
        AddAlbedo(model);
        // Replaces the interval of 1 that the fixture sets, before any step runs.
        model.Settings().output.messageInterval = c.interval;
        model.SetStartDate(8, 4, 2001);
        model.SetUp();
        console_.str("");
        model.Day(9, 4, 2001);
        EXPECT_TRUE(Logged(std::string("   ") + c.first)) << console_.str();
        // Without this the line of 9 April would still be in the text and the check for no
        // progress line would fail.
        console_.str("");
        model.Day(10, 4, 2001);
        if (c.second != nullptr)
        {
            EXPECT_TRUE(Logged(std::string("   ") + c.second)) << console_.str();
        }
        else
        {
            EXPECT_FALSE(Logged("actual parameters")) << console_.str();
        }
    }
}

}  // namespace
