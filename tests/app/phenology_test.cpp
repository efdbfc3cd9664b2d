/*
 * Checks the day-by-day phenology rules of land use in two stages. The PhenologyKernels tests call
 * the kernels on plain doubles: a Cell lends its fields as state, a OneCellList lends a day list,
 * and ApplyPhenology advances both by one day of weather. The PhenologyTest cases then run a whole
 * LanduseModel from table text and grids, and check the grids, log and end file it produces. State
 * carries over from call to call within a test, so the expected numbers depend on the order of the
 * days.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/landusekernels.h"
#include "framework/errorcodes.h"
#include "tests/app/landusefixture.h"

namespace
{

using landusekernel::DayList;
using landusekernel::PhenologyDay;
using landusekernel::PhenologyState;
using landusetest::kNoFailure;
using landusetest::LanduseModel;
using landusetest::ThrownCode;

// Margin for sums and formulas in floating point. Values that are assigned outright, such as start
// days and resets to 0, are compared with EXPECT_EQ instead.
constexpr double kTolerance = 1e-9;

// The day list of one cell (row 1, column 1) as a stack [level][row][column].
class OneCellList
{
public:
    // Each level gets two slots per dimension because the kernels index rows and columns from 1;
    // slot 0 is padding. The vectors get their full size in the initialiser list and must not grow
    // later, since rows_ and levels_ hold raw pointers into them. Copying an object would leave
    // the copy pointing at the source's numbers.
    explicit OneCellList(const std::vector<double>& levels)
        : values_(2 * levels.size(), 0.0), rows_(2 * levels.size(), nullptr), levels_(levels.size())
    {
        for (std::size_t level = 0; level < levels.size(); ++level)
        {
            values_[2 * level + 1] = levels[level];
            // The row pointer aims at the padding slot, so that [level][1][1] lands on values_[2 *
            // level + 1]. For level 2 that is values_[5]. Row 0 stays null and must not be read.
            rows_[2 * level + 1] = &values_[2 * level];
            levels_[level] = &rows_[2 * level];
        }
    }
    // The returned list is a view on this object's storage: the kernels write through it, and
    // Levels() then shows the result. The object has to outlive the list.
    DayList List() { return DayList(levels_.data(), 1, 1); }
    // Copies the numbers out in level order, so a test can compare the whole list at once. Level 0
    // holds the forcing threshold, and the fix points follow from level 1.
    std::vector<double> Levels() const
    {
        std::vector<double> levels;
        for (std::size_t level = 0; level < levels_.size(); ++level)
        {
            levels.push_back(values_[2 * level + 1]);
        }
        return levels;
    }

private:
    std::vector<double> values_;
    std::vector<double*> rows_;
    std::vector<double**> levels_;
};

// The state of one cell and layer.
struct Cell
{
    double forcing = 0.0;
    // -1 means that the season has not started; a start day replaces it, and the reset day brings
    // it back.
    double start = -1.0;
    double chilling = 0.0;
    double threshold = 0.0;
    double leafFall = 0.0;
    double counter = 0.0;
    // Hands out pointers to the fields, so a kernel call changes this cell directly and the next
    // call goes on from there. The cell must outlive the state. Methods that work without a day
    // list use the default argument.
    PhenologyState State(DayList list = DayList())
    {
        PhenologyState state;
        state.forcingSum = &forcing;
        state.startDay = &start;
        state.chillingSum = &chilling;
        state.forcingThreshold = &threshold;
        state.dayList = list;
        state.leafFallStart = &leafFall;
        state.leafFallCounter = &counter;
        return state;
    }
};

// The weekly mean matters only to the leaf fall checks, so other callers leave it at 0. Root zone
// moisture is not set here; a test that wants water stress sets it on the returned day.
PhenologyDay Weather(int dayOfYear, double temperature, double weekly = 0.0)
{
    PhenologyDay day;
    day.dayOfYear = dayOfYear;
    day.meanTemperature = temperature;
    day.weeklyMeanTemperature = weekly;
    return day;
}

// The method number picks the branch of ApplyPhenology under test. A -1 among the Julian days
// marks a fix point without a fixed date. Parameters of the chosen method are left for the caller
// to fill in.
LanduseRecord Record(int method, std::vector<int> julDays)
{
    LanduseRecord record(1);
    record.Method = method;
    record.SetJulDays(julDays);
    return record;
}

TEST(PhenologyKernels, RatesAndUnitsOfADay)
{
    struct Case
    {
        const char* name;
        double value;
        double expected;
    };
    using namespace landusekernel;
    // The expected values can be worked out by hand. Stress at moisture 100 and limit 50 is 0.5,
    // and with a factor of 0.5 it scales the increment by 1 + 0.5 * 0.5 = 1.25. Chilling rises
    // linearly from the lower offset to the optimum and falls again to the upper offset: (0.3 +
    // 3.4) / (4 + 3.4) = 0.5 and (12 - 8) / (12 - 4) = 0.5.
    const Case cases[] = {
        {"sigmoid at its midpoint", SigmoidForcingRate(23.4, 5), 14.2},
        {"sigmoid at the base temperature", SigmoidForcingRate(5, 5), 0},
        {"sigmoid below the base temperature", SigmoidForcingRate(-3, 5), 0},
        {"water stress", WaterStressTerm(100, 50), 0.5},
        {"no water stress below HReduDry", WaterStressTerm(40, 50), 0},
        {"stressed increment", StressedIncrement(14.2, 0.5, 0.5), 14.2 * 1.25},
        {"no stress factor", StressedIncrement(14.2, 0.5, 0), 14.2},
        {"chilling below the optimum", ChillingUnits(0.3, -3.4, 4, 12), 0.5},
        {"chilling above the optimum", ChillingUnits(8, -3.4, 4, 12), 0.5},
        {"chilling at the upper offset", ChillingUnits(12, -3.4, 4, 12), 0},
        {"chilling at the lower offset", ChillingUnits(-3.4, -3.4, 4, 12), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.value, c.expected, kTolerance);
    }
}

TEST(PhenologyKernels, DayListStartsAndShifts)
{
    using landusekernel::ShiftListTo;
    using landusekernel::StartOnList;
    // Only the third value, 30, shows up in the results: the fix point after the start is placed
    // that many days later, 25 + 30 = 55. When the start takes the last fix point there is no
    // follower to move.
    const LanduseRecord record = Record(6, {60, 100, 30, 300});
    struct Case
    {
        const char* name;
        std::vector<double> before;
        int day;
        bool start;  // else shift at fix point 3
        std::vector<double> after;
    };
    // A shift moves the following fix point by the same number of days: 250 to 234 is -16, so 300
    // becomes 284. In the last case the move is -150, and the earlier days 150 and 120 would lie
    // after the new day 100, so both are cut to 99.
    const std::vector<Case> cases = {
        {"start at the first open fix point", {0, 10, -1, 50, 300}, 25, true, {0, 10, 25, 55, 300}},
        {"start after every fix point", {0, 10, 20, 30, 40}, 45, true, {0, 10, 20, 30, 45}},
        {"shift moves the next fix point along",
         {0, 60, 120, 250, 300},
         234,
         false,
         {0, 60, 120, 234, 284}},
        {"shift pulls earlier fix points before it",
         {0, 150, 120, 250, 300},
         100,
         false,
         {0, 99, 99, 100, 150}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneCellList list(c.before);
        if (c.start)
        {
            StartOnList(record, list.List(), c.day);
        }
        else
        {
            // The arguments after the list are the number of fix points, 4, and the one to move,
            // 3.
            ShiftListTo(list.List(), 4, 3, c.day);
        }
        EXPECT_EQ(list.Levels(), c.after);
    }
}

TEST(PhenologyKernels, ForcingStartsTheSeasonAndTheResetDayEndsIt)
{
    LanduseRecord record = Record(3, {1, -1, 30, 366});
    record.FStar = 20;
    record.DP1_t1_dorm = 30;
    record.DP1_T_Bf = 5;
    record.JDReset_TStart = 200;
    Cell cell;
    // A leftover from an earlier season, there to show that the reset day clears the leaf fall
    // start as well.
    cell.leafFall = 7;
    struct Step
    {
        int day;
        double forcing;
        double start;
    };
    // 14.2 units a day at 23.4 degC from the end of dormancy on.
    const Step steps[] = {
        {29, 0, -1}, {30, 14.2, -1}, {31, 28.4, 31}, {32, 28.4, 31}, {200, 0, -1}};
    // The steps share one cell and must run in this order. Day 29 lies before the end of dormancy
    // and adds nothing; on day 31 the sum of 28.4 passes F* = 20 and sets the start. From then on
    // the sum stands still, which is why day 32 still shows 28.4.
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.day);
        landusekernel::ApplyPhenology(record, Weather(s.day, 23.4), cell.State());
        EXPECT_NEAR(cell.forcing, s.forcing, kTolerance);
        EXPECT_EQ(cell.start, s.start);
    }
    EXPECT_EQ(cell.leafFall, 0);

    // Water stress raises the forcing by a quarter.
    PhenologyDay day = Weather(30, 23.4);
    // The moisture is set together with its flag. Moisture 100 against HReduDry 50 gives a stress
    // term of 0.5, hence 14.2 * (1 + 0.5 * 0.5) = 17.75.
    day.hasRootZoneMoisture = true;
    day.rootZoneMoisture = 100;
    record.HReduDry = 50;
    record.StressFactorDynPhen = 0.5;
    Cell stressed;
    landusekernel::ApplyPhenology(record, day, stressed.State());
    EXPECT_NEAR(stressed.forcing, 17.75, kTolerance);
}

TEST(PhenologyKernels, ForcingWithChillingThreshold)
{
    LanduseRecord record = Record(4, {60, 100, -1, 300});
    // Dormancy runs across the turn of the year, from day 300 to day 60, so days 58 and 59 below
    // still collect chilling.
    record.DP2_t0_dorm = 300;
    record.DP2_t1_dorm = 60;
    record.DP2_T_Bf = 5;
    record.DP2_T_Bc = 4;
    record.DP2_Offset_1 = -3.4;
    record.DP2_Offset_2 = 12;
    record.DP2_Par_a = 100;
    record.DP2_Par_b = -0.1;
    record.JDReset_TStart = 320;
    Cell cell;
    landusekernel::ApplyPhenology(record, Weather(58, 0.3), cell.State());
    EXPECT_NEAR(cell.chilling, 0.5, kTolerance);
    // The day before the end of dormancy fixes the cell's threshold from the chilling.
    landusekernel::ApplyPhenology(record, Weather(59, 8), cell.State());
    EXPECT_NEAR(cell.chilling, 1.0, kTolerance);
    EXPECT_NEAR(cell.threshold, 100 * std::exp(-0.1), kTolerance);
    landusekernel::ApplyPhenology(record, Weather(60, 23.4), cell.State());
    EXPECT_NEAR(cell.forcing, 14.2, kTolerance);
    EXPECT_EQ(cell.chilling, 1.0);  // no chilling outside dormancy
    // Sets the sum just above the threshold of about 90.5, which saves running several more warm
    // days. The next call then finds it passed and records its own day as the start.
    cell.forcing = 95;
    landusekernel::ApplyPhenology(record, Weather(61, 23.4), cell.State());
    EXPECT_EQ(cell.start, 61);
    // On the day before dormancy begins the chilling sum is cleared, so that the new winter counts
    // from 0. At 0.3 degC a dormancy day would have added 0.5.
    landusekernel::ApplyPhenology(record, Weather(299, 0.3), cell.State());
    EXPECT_EQ(cell.chilling, 0);

    // While the phenology is marked active the plain forcing against F* runs instead.
    record.PhenologyActive = true;
    record.FStar = 10;
    record.DP1_t1_dorm = 1;
    record.DP1_T_Bf = 5;
    Cell active;
    // One warm day brings 14.2 units, above F* = 10, so the start falls on day 20 itself. Under
    // the chilling rule day 20 would still be dormant, since DP2_t1_dorm is 60.
    landusekernel::ApplyPhenology(record, Weather(20, 23.4), active.State());
    EXPECT_EQ(active.start, 20);
    EXPECT_EQ(active.chilling, 0);
}

TEST(PhenologyKernels, DayListFixPointsReachedByForcingOrDate)
{
    LanduseRecord record = Record(5, {1, 90, 150, 366});
    record.DP1_T_Bf = 5;
    struct Case
    {
        const char* name;
        double threshold;
        int lastDay;
        std::vector<double> after;
    };
    // 10 units a day at 15 degC; day 1 sets the forced fix point open and discards its forcing.
    const Case cases[] = {
        {"reached by forcing on the 20th day", 200, 21, {200, 1, 21, 150, 366}},
        {"reached by its date", 5000, 90, {5000, 1, 90, 150, 366}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Index 0 is padding, so the threshold sits at index 2 for fix point 2. A negative entry
        // leaves that fix point on its fixed date.
        record.ForcingThreshold = {-1, -1, c.threshold, -1, -1};
        // The 7 in level 0 and the forcing of 55 set below are leftovers of the old year; day 1
        // has to clear both.
        OneCellList list({7, 1, 90, 150, 366});
        Cell cell;
        cell.forcing = 55;
        landusekernel::ApplyPhenology(record, Weather(1, 15), cell.State(list.List()));
        EXPECT_EQ(list.Levels(), (std::vector<double>{0, 1, -1, 150, 366}));
        EXPECT_EQ(cell.forcing, 0);
        // Days 2 to 21 are 20 days of 10 units, which gives exactly 200, so reaching the threshold
        // is enough. In the second case day 90 has only 89 * 10 = 890 units and the date decides;
        // level 0 then reads 5000, which shows that it takes the threshold and not the sum.
        for (int d = 2; d <= c.lastDay; ++d)
        {
            landusekernel::ApplyPhenology(record, Weather(d, 15), cell.State(list.List()));
            if (d == c.lastDay - 1)
            {
                // The fix point must still be open one day earlier, or a result that came too soon
                // would go unnoticed.
                EXPECT_EQ(list.Levels()[2], -1);
            }
        }
        EXPECT_EQ(list.Levels(), c.after);
    }
    // Every fix point with a threshold of 0 or more after day 1 is open again on 1 January.
    record.ForcingThreshold = {-1, 0, 0, 10, -1};
    OneCellList list({0, 1, 90, 150, 366});
    Cell cell;
    landusekernel::ApplyPhenology(record, Weather(1, 0), cell.State(list.List()));
    // Fix point 1 keeps its day although its threshold is 0, because it lies on day 1 itself. Fix
    // point 4 keeps its date because its threshold is negative.
    EXPECT_EQ(list.Levels(), (std::vector<double>{0, 1, -1, -1, 366}));
}

TEST(PhenologyKernels, ChillingDaysThresholdAndLeafFall)
{
    LanduseRecord record = Record(6, {60, 100, 260, 300});
    record.DP4_t0_dorm = 280;
    record.DP4_t1_dorm = 50;
    record.DP4_T0 = 5;
    record.DP4_T1 = 4;
    record.DP4_Par_a = 100;
    record.DP4_Par_b = -10;
    record.DP4_T_xylstop = 10;
    record.DP4_t_xs1 = 220;
    record.DP4_SPSLF = 3;
    record.JDReset_TStart = 320;

    Cell cell;
    OneCellList list({0, 60, 100, 260, 300});
    // Chilling is counted in whole days here: a day at exactly DP4_T0 = 5 counts, one at 5.1 does
    // not.
    landusekernel::ApplyPhenology(record, Weather(10, 5), cell.State(list.List()));
    EXPECT_EQ(cell.chilling, 1);
    landusekernel::ApplyPhenology(record, Weather(11, 5.1), cell.State(list.List()));
    EXPECT_EQ(cell.chilling, 1);
    // Day 49 is the day before dormancy ends and fixes the threshold. Days 10 and 49 are the two
    // cool days, so it is 100 - 10 * ln 2, about 93.07.
    landusekernel::ApplyPhenology(record, Weather(49, 0), cell.State(list.List()));
    EXPECT_NEAR(cell.threshold, 100 - 10 * std::log(2.0), kTolerance);
    // 20 units a day at 24 degC: the threshold of about 93 falls on the fifth day.
    for (int d = 50; d <= 54; ++d)
    {
        landusekernel::ApplyPhenology(record, Weather(d, 24), cell.State(list.List()));
    }
    EXPECT_EQ(cell.start, 54);
    // The start on day 54 replaces fix point 1, and fix point 2 follows at 54 + 100 = 154. The
    // later ones keep their days.
    EXPECT_EQ(list.Levels(), (std::vector<double>{0, 54, 154, 260, 300}));

    // Leaf fall: five cool weeks' means in a row; a warm one in between starts the count again.
    const double weekly[] = {8, 8, 12, 8, 8, 8, 8, 8};
    for (int i = 0; i < 8; ++i)
    {
        landusekernel::ApplyPhenology(record, Weather(230 + i, 15, weekly[i]),
                                      cell.State(list.List()));
        // The warm mean at i = 2 lies above DP4_T_xylstop = 10 and resets the count, so the five
        // days are i = 3 to 7 and leaf fall begins on day 230 + 7 = 237.
        EXPECT_EQ(cell.leafFall, i < 7 ? 0 : 237) << i;
    }
    // DP4_SPSLF = 3 names the fix point that moves to the leaf fall day: 260 becomes 237, a shift
    // of -23, and 300 becomes 277.
    EXPECT_EQ(list.Levels(), (std::vector<double>{0, 54, 154, 237, 277}));

    // Two layers of one cell share its counter: each day counts twice.
    Cell first;
    Cell second;
    // Both layers are given a start day, so that they are already in their season when the cool
    // days come.
    first.start = second.start = 120;
    second.counter = 0;
    for (int d = 230; d <= 232; ++d)
    {
        PhenologyState a = first.State();
        PhenologyState b = second.State();
        b.leafFallCounter = a.leafFallCounter;
        b.leafFallStart = a.leafFallStart;
        landusekernel::ApplyPhenology(record, Weather(d, 15, 8), a);
        landusekernel::ApplyPhenology(record, Weather(d, 15, 8), b);
    }
    // The counter reaches 2 on day 230 and 4 on day 231, and the first layer's call on day 232
    // makes it 5. With a counter of its own, a layer would need until day 234.
    EXPECT_EQ(first.leafFall, 232);
}

// A method-3 land use whose fix point 2 is the cell's start: LAI 1 until the start, 5 thirty days
// later.
const std::string kBeech =
    "1\n30 beech { method = DynamicPhenology_1;\n"
    "  RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 -1 30 366;\n"
    "  Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50; LAI = 1 1 5 1; Z0 = 1 1 1 1;\n"
    "  VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n"
    "  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 32; maxStartJDforDP1 = 200;\n}\n";

// Each test gets its own temporary directory and log. The string stream has to be declared before
// diag_, because diag_ is built with its address and members are initialised in order of
// declaration.
class PhenologyTest : public tarnutest::TempDirTest
{
protected:
    // Finds the text anywhere in what the test has logged so far, so it does not tell which call
    // wrote it.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(PhenologyTest, TemperatureSeriesStartsTheSeason)
{
    const tarnutest::Basin basin = {"11.", "111"};
    LanduseModel model(diag_, basin, [](int, int) { return 400.0; });
    model.SetTables(kBeech);
    model.AddBasinGrid("landuse", 30);
    model.AddBasinGrid("albedo", 0.5);
    double** temperature = model.AddBasinGrid("temperature", 0.0);
    // Phenology grids read with negative values get the land use's defaults.
    model.AddBasinGrid("SumOfForcingUnits1", -5);
    model.AddBasinGrid("FStar_ForcingThreshold1", -1);
    model.SetStartDate(1, 2, 2001);  // day 32, the reset day
    // The grids must be added and the start date set before SetUp, which creates the phenology
    // grids checked next. No day list stack is made, because method 3 does not use one.
    ASSERT_EQ(ThrownCode([&] { model.SetUp(); }), kNoFailure);
    for (const char* name :
         {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1",
          "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1"})
    {
        EXPECT_NE(model.Grid(name), nullptr) << name;
    }
    EXPECT_EQ(model.Grid("MultipleStartTimes1"), nullptr);
    EXPECT_EQ(model.Grid("FStar_ForcingThreshold1")[2][2], 20);
    EXPECT_EQ(model.Grid("SumOfForcingUnits1")[2][2], 0);
    EXPECT_EQ(model.Grid("Pheno_start1")[1][3], landusetest::kNodata);
    double** forcing = model.Grid("SumOfForcingUnits1");
    double** start = model.Grid("Pheno_start1");
    double** leaf = model.Grid("leaf_area_index1");
    double** weekly = model.Grid("TemperatureMOVAVG7");
    double** mean = model.Grid("TemperatureAVG");

    // Writes straight into the model's own grid, so the next step reads the new values. Cells
    // outside the basin keep nodata.
    auto setTemperature = [&](double value)
    {
        for (int r = 1; r <= 2; ++r)
        {
            for (int c = 1; c <= 3; ++c)
            {
                temperature[r][c] = model.Basin(r, c) ? value : landusetest::kNodata;
            }
        }
    };
    // 1 February in hourly steps of 13.4 and 33.4 degC: a mean of 23.4 at the end of the day,
    // which the reset day does not count.
    for (int hour = 1; hour <= 24; ++hour)
    {
        setTemperature(hour % 2 == 0 ? 13.4 : 33.4);
        model.Settings().UpdateLanduseParameters(hour, 1, 2, 2001, 60);
        if (hour == 23)
        {
            // The daily mean is built up by adding each hour's share of 1/24, so one hour before
            // midnight it is still short of the full mean: twelve odd hours of 33.4 and eleven
            // even hours of 13.4.
            EXPECT_NEAR(mean[2][2], (11 * 13.4 + 12 * 33.4) / 24, kTolerance);
        }
    }
    EXPECT_EQ(mean[2][2], 0);  // cleared for the next day
    // The weekly mean divides by the days counted so far, so after one day it equals that day's
    // mean instead of a seventh of it.
    EXPECT_NEAR(weekly[2][2], 23.4, kTolerance);
    EXPECT_EQ(forcing[2][2], 0);
    EXPECT_EQ(start[2][2], -1);
    EXPECT_EQ(leaf[2][2], 1);

    // 14.2 units a day at 23.4 degC: F* = 20 is passed on the second day, 3 February (day 34).
    setTemperature(23.4);
    model.Day(2, 2, 2001);
    EXPECT_NEAR(forcing[2][2], 14.2, kTolerance);
    EXPECT_EQ(start[2][2], -1);
    model.Day(3, 2, 2001);
    EXPECT_NEAR(forcing[2][2], 28.4, kTolerance);
    EXPECT_EQ(start[2][2], 34);
    EXPECT_EQ(leaf[2][2], 1);
    EXPECT_NEAR(weekly[2][2], 23.4, kTolerance);

    // Cold days: no more forcing; the curve rises from the start towards day 64.
    setTemperature(0.0);
    for (int day = 4; day <= 18; ++day)
    {
        model.Day(day, 2, 2001);
        if (day == 7)
        {
            // Seven days counted (days 32 to 38), three of them warm.
            EXPECT_NEAR(weekly[2][2], 3 * 23.4 / 7, kTolerance);
        }
        if (day == 8)
        {
            // The window holds seven days, so day 39 pushes out warm day 32 and leaves only days
            // 33 and 34.
            EXPECT_NEAR(weekly[2][2], 2 * 23.4 / 7, kTolerance);
        }
    }
    EXPECT_NEAR(forcing[2][2], 28.4, kTolerance);
    EXPECT_EQ(start[2][2], 34);
    // The start on day 34 and the next fix point 30 days later span the rise from 1 to 5. Day 49
    // is 15 days in, halfway, which gives a leaf area index of 3.
    EXPECT_NEAR(leaf[2][2], 1 + 4 * 15 / 30.0, kTolerance);  // day 49
    // One write per day for 1 to 18 February; the 24 hourly steps of the first day add only one.
    EXPECT_EQ(model.Settings().resultWrites.size(), 18u);
    EXPECT_EQ(model.Settings().resultWrites.front(),
              model.Settings().FindGrid("TemperatureMOVAVG7", true));
}

// A method-5 land use whose second fix point is found by forcing: 150 units above 5 degC.
const std::string kMeadow =
    "1\n40 meadow { method = DynamicPhenology_3;\n"
    "  RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 60 120 366;\n"
    "  ForcingThreshold = -1 150 -1 -1; Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50;\n"
    "  LAI = 1 1 5 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1;\n"
    "  AltDep = 0.01 0.01 -0.01 0; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300;\n"
    "  maxStartJDforDP1 = 200;\n}\n";

TEST_F(PhenologyTest, ReleaseWritesTheDayListsOfTheRunsEnd)
{
    const tarnutest::Basin basin = {"11.", "111"};
    const char* kEndFile = "MultipleStartTimes1_End";
    constexpr int kLevels = 4;  // the largest fix-point count
    struct Case
    {
        const char* name;
        bool ascii;
        bool doubles;
    };
    const Case cases[] = {
        {"ascii", true, true}, {"binary doubles", false, true}, {"binary floats", false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, so that a run which writes nothing cannot pass on
        // old data.
        std::remove(kEndFile);
        std::vector<double> expected;
        {
            // Fix points shifted by altitude, so that every cell has a list of its own.
            LanduseModel model(diag_, basin, [](int r, int col) { return 400.0 + 100 * r * col; });
            model.SetTables(kMeadow);
            model.AddBasinGrid("landuse", 40);
            model.AddBasinGrid("albedo", 0.5);
            model.AddBasinGrid("temperature", 20.0);
            model.AddGrid("MPIRegions",
                          [&model](int r, int col) { return model.Basin(r, col) ? 0.0 : -9999.0; });
            model.SetStartDate(1, 2, 2001);
            ASSERT_EQ(ThrownCode([&] { model.SetUp(); }), kNoFailure);
            for (int day = 2; day <= 15; ++day)
            {
                model.Day(day, 2, 2001);
            }
            double*** list = model.Stack("MultipleStartTimes1");
            ASSERT_NE(list, nullptr);
            // 15 units a day from 2 February on: fix point 2 is found on 11 February (day 42).
            EXPECT_EQ(list[2][2][2], 42);
            EXPECT_EQ(list[0][2][2], 150);
            for (int r = 1; r <= model.Rows(); ++r)
            {
                for (int col = 1; col <= model.Columns(); ++col)
                {
                    for (int k = 0; k <= kLevels; ++k)
                    {
                        // Collected in the order of the file: rows, then columns, with the levels
                        // of a cell side by side. It has to happen while the model is alive, since
                        // its stack goes with it.
                        expected.push_back(model.Basin(r, col) ? list[k][r][col] : -9999.0);
                    }
                }
            }
            model.Settings().WriteAsciiGrids = c.ascii;
            model.Settings().WriteDoubleGrids = c.doubles;
            // The end file is written when the model goes out of scope at the closing brace, so
            // the format flags and setupComplete have to be set before that. The file is read only
            // after this block.
            model.Settings().setupComplete = true;
        }
        const std::vector<double> values =
            landusetest::StackFileValues(kEndFile, c.ascii, c.doubles);
        // Twelve header values come first, then five per cell, level 0 and four fix points: 12 + 2
        // * 3 * 5 = 42.
        ASSERT_EQ(values.size(), 12 + expected.size());
        EXPECT_EQ(values[0], 3);        // columns
        EXPECT_EQ(values[1], 2);        // rows
        EXPECT_EQ(values[5], -9999.0);  // nodata
        EXPECT_EQ(values[11], kLevels);
        EXPECT_EQ(std::vector<double>(values.begin() + 12, values.end()), expected);
    }

    // Without day lists in use nothing is written.
    std::remove(kEndFile);
    {
        LanduseModel model(diag_, basin, [](int, int) { return 400.0; });
        model.SetTables(kBeech);
        model.AddBasinGrid("landuse", 30);
        model.AddBasinGrid("albedo", 0.5);
        ASSERT_EQ(ThrownCode([&] { model.SetUp(); }), kNoFailure);
        // Marks the setup as complete just as above, so that the missing file can be put down to
        // the method, which keeps no day lists.
        model.Settings().setupComplete = true;
    }
    EXPECT_EQ(std::fopen(kEndFile, "rb"), nullptr);
}

TEST_F(PhenologyTest, TemperatureGridIsRequired)
{
    const tarnutest::Basin basin = {"11.", "111"};
    LanduseModel model(diag_, basin, [](int, int) { return 400.0; });
    model.SetTables(kBeech);
    model.AddBasinGrid("landuse", 30);
    model.AddBasinGrid("albedo", 0.5);
    model.SetStartDate(1, 2, 2001);
    // Setup passes without the temperature grid; it is looked up only when a day is run, so the
    // error is expected from Day.
    model.SetUp();
    EXPECT_EQ(ThrownCode([&] { model.Day(1, 2, 2001); }), kGridNotFound);
    EXPECT_TRUE(
        Logged("could not find grid with label \"temperature\". \nThis grid must be "
               "present (either by interpolating or by reading or as standard grid) for "
               "using dynamic phenology"));
}

TEST_F(PhenologyTest, LeafFallFixPointMustBeOnTheList)
{
    const tarnutest::Basin basin = {"11.", "111"};
    LanduseModel model(diag_, basin, [](int, int) { return 400.0; });
    model.SetTables(
        "1\n40 oak { method = DynamicPhenology_4;\n"
        "  RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 60 100 260 300;\n"
        "  Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50; LAI = 1 1 5 1; Z0 = 1 1 1 1;\n"
        "  VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; F* = 20; DP1_t1_dorm = 30;\n"
        "  DP1_T_Bf = 5; JDReset_TStart = 32; maxStartJDforDP1 = 200; DP4_t0_dorm = 280;\n"
        "  DP4_t1_dorm = 50; DP4_T0 = 5; DP4_T1 = 4; DP4_Par_a = 100; DP4_Par_b = -10;\n"
        "  DP4_T_xylstop = 10; DP4_t_xs1 = 220; DP4_SPSLF = 0;\n}\n");
    model.AddBasinGrid("landuse", 40);
    model.AddBasinGrid("albedo", 0.5);
    // The table is refused during setup, before a day is run. Fix points count from 1 because
    // level 0 of the list holds the threshold, so 0 names no fix point that leaf fall could move.
    EXPECT_EQ(ThrownCode([&] { model.SetUp(); }), kTableRowError);
    EXPECT_TRUE(
        Logged("landuse table code 40: DP4_SPSLF must be the number of a fix point (1 or "
               "more), read 0"));
}

}  // namespace
