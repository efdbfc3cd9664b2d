#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "routing/abstractionrule.h"
#include "routing/al_class.h"
#include "routing/routingelement.h"
#include "routing/sp_class.h"
#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ThrownCode;
using tarnutest::WriteTextFile;

class RuleTest : public tarnutest::RoutingTest
{
protected:
    // The rule of section header in a control file of text.
    AbstractionRule Read(const std::string& text, const std::string& header = "[rule]")
    {
        WriteTextFile("rules.txt", text);
        std::FILE* file = std::fopen("rules.txt", "r");
        const auto close = [](std::FILE* f) { std::fclose(f); };
        const std::unique_ptr<std::FILE, decltype(close)> closing(file, close);
        const int line = FindElementSection(&diag_, file, header);
        return ReadRuleSection(file, header, line, &diag_);
    }

    // One description of subbasin 10 with A / f = 50 km2 holding the given entries and rules.
    std::unique_ptr<abflussmodellklasse> BuildWith(const std::string& entries,
                                                   const std::string& rules, int& status,
                                                   const std::string& timeStep = "60")
    {
        records_[0].share = 2250.0;  // subbasin 10 covers 50 km2
        Parts parts;
        parts.timeStep = timeStep;
        parts.descriptions = "TG 10 (AE= 50, AF= 1)\n" + entries;
        parts.more = rules;
        return Build(parts, status);
    }
};

TEST_F(RuleTest, ReadsCountLinesRowsAndKeyLines)
{
    struct Case
    {
        const char* name;
        std::string section;
        int rows;
        std::vector<int> days;  // column_day[1..C]
    };
    const Case kCases[] = {
        {"row count alone", "2\n0 1\n10 2\n", 2, {1}},
        {"row count and one day", "2 100\n0 1\n10 2\n", 2, {1}},
        {"three columns",
         "5 1 182 365\n0 1 2 3\n1 1 2 3\n2 1 2 3\n3 1 2 3\n4 1 2 3\n",
         5,
         {1, 182, 365}},
        {"tabs and a comment", "2\t1\t182\trows and days\n0\t1\t2\n10\t2\t3\n", 2, {1, 182}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const AbstractionRule rule = Read("[rule]\n" + c.section);
        EXPECT_EQ(rule.row_count, c.rows);
        ASSERT_EQ(rule.column_count, static_cast<int>(c.days.size()));
        for (int t = 1; t <= rule.column_count; ++t)
        {
            EXPECT_EQ(rule.column_day[t], c.days[t - 1]);
            EXPECT_EQ(rule.TargetCap[t], -1.0);
            EXPECT_EQ(rule.WeekDays[t], -1);
        }
    }

    const AbstractionRule keys = Read(
        "[x]\n[rule] rest of the head\n3 1 200\n0 0 10\n100 5 10\n300 25 30\n"
        "WeekDays = 12345 67\nstart_hour = 8\nTargetCap and WeekDays = 40\n"
        "stop_hour = 18 20\nTableIndex = Flow\n[next]\n");
    EXPECT_EQ(keys.WeekDays[1], 12345);
    EXPECT_EQ(keys.WeekDays[2], 67);
    EXPECT_EQ(keys.start_hour[1], 8);
    EXPECT_EQ(keys.start_hour[2], -1) << "a key line short of values leaves the rest at -1";
    EXPECT_EQ(keys.TargetCap[1], 40.0) << "a line naming TargetCap and WeekDays is a cap";
    EXPECT_EQ(keys.WeekDays[1], 12345);
    EXPECT_EQ(keys.stop_hour[2], 20);
    ASSERT_TRUE(keys.flow_indexed);
    // With Flow the slopes are key per column value, taken after every key line.
    EXPECT_DOUBLE_EQ(keys.slope[1][1], 100.0 / 5.0);
    EXPECT_DOUBLE_EQ(keys.slope[1][2], 200.0 / 20.0);
    EXPECT_EQ(keys.slope[2][1], 0.0) << "two rows of one key give the slope 0";
    EXPECT_EQ(keys.slope[1][3], 0.0);

    const AbstractionRule plain = Read("[rule]\n2\n0 0\n100 5\n");
    EXPECT_FALSE(plain.flow_indexed);
    EXPECT_DOUBLE_EQ(plain.slope[1][1], 0.05);
    for (const char* end : {"", "\n"})
    {
        SCOPED_TRACE(std::string("file ends with ") + (*end == 0 ? "the row" : "a line break"));
        const AbstractionRule last =
            Read(std::string("[rule]\n2\n0 0\n100 5\nTargetCap = 3") + end);
        EXPECT_EQ(last.TargetCap[1], 3.0);
    }
}

// Every fault of a section names the section and the line at fault.
TEST_F(RuleTest, RefusesSectionsThatDoNotRead)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string message;
    };
    const Case kCases[] = {
        {"missing section", "[other]\n2\n", 34, "section [rule] not found in control file"},
        {"count line without numbers", "[rule]\nrows\n0 1\n", 17,
         "section [rule], line 2: no row count"},
        {"no count line", "[rule]\n", 17,
         "section [rule], line 1: the control file ends before the line of the row count"},
        {"row count 0", "[rule]\n0\n", 17,
         "error in control file, [rule], line 2: row count 0 lies outside its range a whole "
         "number 1 to 1000000"},
        {"negative row count", "[rule]\n-2 1 100\n", 17,
         "[rule], line 2: row count -2 lies outside its range a whole number 1 to 1000000"},
        {"row count 1e300", "[rule]\n1e300 1 100\n", 17,
         "[rule], line 2: row count 1e+300 lies outside its range a whole number 1 to 1000000"},
        {"column day 0", "[rule]\n1 0 100\n0 1 2\n", 17,
         "[rule], line 2: day of column 1 0 lies outside its range a whole day of the year 1 to "
         "366"},
        {"column day 400", "[rule]\n1 1 400\n0 1 2\n", 17,
         "[rule], line 2: day of column 2 400 lies outside its range a whole day of the year"},
        {"a release nan", "[rule]\n2\n0 0\n1e6 nan\n", 17,
         "[rule], line 4: row 2, column 1 nan lies outside its range 0 or more"},
        {"a key inf", "[rule]\n2\n0 0\ninf 5\n", 17,
         "[rule], line 4: row 2, key inf lies outside its range any finite number"},
        {"a negative release", "[rule]\n2\n-1 0\n1e6 -5\n", 17,
         "[rule], line 4: row 2, column 1 -5 lies outside its range 0 or more"},
        // With Flow the first value of a row is the result: an abstraction below 0 adds water.
        {"a negative abstraction with Flow", "[rule]\n2\n-1 -1\n5 10\nTableIndex = Flow\n", 17,
         "[rule], line 3: row 1, key -1 lies outside its range 0 or more"},
        {"hour beyond an int", "[rule]\n1\n0 1\nWeekDays = 12345\nstart_hour = 3000000000\n", 17,
         "[rule], line 5: hour 3000000000 lies outside its range 0 to 2147483647 h"},
        {"cap nan", "[rule]\n1\n0 1\nTargetCap = nan\n", 17,
         "[rule], line 4: TargetCap nan lies outside its range any finite number m3/s"},
        {"row short of a value", "[other]\n\n[rule]\n2 1 100\n0 1 2\n5 1\n", 17,
         "section [rule], line 6: row 2 of 2 holds 2 numbers, 3 are needed"},
        {"end of file in the rows", "[rule]\n3\n0 1\n5 2\n", 17,
         "section [rule], line 4: the control file ends before row 3 of 3"},
        {"text in a row", "[rule]\n2\n0 1\n5 2x\n", 17, "line 4: \"2x\" is not a number"},
        {"days not ascending", "[rule]\n2 100 50\n", 17,
         "line 2: the column days do not ascend: 50 follows 100"},
        {"keys not ascending", "[rule]\n3\n0 1\n50 2\n40 3\n", 17,
         "section [rule], line 5: the key 40 of row 3 is below the key 50 of row 2: the keys "
         "must ascend"},
        {"a discharge column not ascending with Flow",
         "[rule]\n2 1 200\n0 5 10\n1 4 20\nTableIndex = Flow\n", 17,
         "section [rule], line 4: the discharge 4 of column 1 in row 2 is below the 5 of row 1"},
        {"weekday 8", "[rule]\n1\n0 1\nWeekDays = 128\n", 17,
         "line 4: \"128\" is not a set of weekdays (digits 1 to 7)"},
        {"line too long", "[rule]\n1\n0 1" + std::string(1300, ' ') + "\n", 40,
         "line 3: the line is longer than 1199 characters"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        EXPECT_EQ(ThrownCode([&] { Read(c.text); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// Rows are taken as they stand: a key of -1 below the first real row makes the table cover an
// empty reservoir, and a column on day 366 (the last of a leap year) is approached through the
// last weeks of every year without being reached, which a WARNING says.
TEST_F(RuleTest, TakesSentinelKeysAndALastColumnOnDay366)
{
    const AbstractionRule sentinel = Read("[rule]\n3\n-1 0\n0 0.5\n1e6 5\n");
    EXPECT_EQ(sentinel.index_value[1], -1.0);
    // At 0 m3 the segment from the sentinel row: 0 + 0.5 x (0 - -1); at 5e5 m3 the next one:
    // 0.5 + 4.5 / 1e6 x 5e5.
    EXPECT_DOUBLE_EQ(RuleTableValue(sentinel, RuleColumns{}, 0.0), 0.5);
    EXPECT_DOUBLE_EQ(RuleTableValue(sentinel, RuleColumns{}, 5e5), 2.75);
    // With Flow the keys are the columns, a sentinel there too.
    const AbstractionRule flow = Read("[rule]\n2\n0 -1\n2 10\nTableIndex = Flow\n");
    EXPECT_DOUBLE_EQ(RuleTableValue(flow, RuleColumns{}, 0.0), 2.0 / 11.0);

    console_.str("");
    const AbstractionRule leap = Read("[rule]\n2 1 366\n0 1 3\n10 1 3\n");
    EXPECT_EQ(leap.column_day[2], 366);
    EXPECT_TRUE(
        Logged("WARNING: control file, [rule], line 2: day of column 2 366: the model's "
               "year has 365 days (February always 28): 31 December is day 365, so the "
               "column never applies in full"))
        << console_.str();
    // 31 December weighs column 2 by 364 / 365 and column 1 by 1 / 365.
    EXPECT_DOUBLE_EQ(RuleTableValue(leap, WeighColumns(leap, 365), 5.0), (3.0 * 364 + 1) / 365);
}

TEST_F(RuleTest, WeighsColumnsByTheDayOfTheYear)
{
    const std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    EXPECT_EQ(DayOfYear(days, 20, 2), 51);
    EXPECT_EQ(DayOfYear(days, 1, 3), 60) << "February always has 28 days";
    EXPECT_EQ(DayOfYear(days, 28, 10), 301);

    const AbstractionRule rule = Read("[rule]\n2 1 101 201\n0 1 2 3\n10 1 2 3\n");
    struct Case
    {
        int day;
        int t;
        double f;
        double g;
    };
    const Case kCases[] = {{1, 1, 1.0, 0.0},   {0, 1, 1.0, 0.0},   {51, 2, 0.5, 0.5},
                           {101, 2, 1.0, 0.0}, {151, 3, 0.5, 0.5}, {301, 3, 2.0, -1.0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.day);
        const RuleColumns w = WeighColumns(rule, c.day);
        EXPECT_EQ(w.t, c.t);
        EXPECT_DOUBLE_EQ(w.f, c.f);
        EXPECT_DOUBLE_EQ(w.g, c.g);
    }
    // Day 301 extrapolates from columns 2 and 3: 2 x 3 - 1 x 2.
    EXPECT_DOUBLE_EQ(RuleTableValue(rule, WeighColumns(rule, 301), 5.0), 4.0);
}

TEST_F(RuleTest, ActsOnItsWeekdaysAndHours)
{
    const AbstractionRule rule = Read(
        "[rule]\n1 1 200 300\n0 1 1 1\nWeekDays = 67 67 -1\n"
        "start_hour = 8 -1 20\nstop_hour = 18 -1 2\n");
    struct Case
    {
        const char* name;
        int t;
        int day;  // of January 2000, whose 1st is a Saturday
        int hour;
        bool active;
    };
    const Case kCases[] = {
        {"Saturday 7 h", 1, 1, 7, false},
        {"Saturday 8 h", 1, 1, 8, true},
        {"Sunday 18 h", 1, 2, 18, true},
        {"Sunday 19 h", 1, 2, 19, false},
        {"Monday 12 h", 1, 3, 12, false},
        {"hour 24 of Sunday", 1, 2, 24, false},
        {"weekdays without hours", 2, 1, 12, false},
        {"every day, whatever the hours", 3, 3, 12, true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuleActive(rule, c.t, 2000, 1, c.day, c.hour), c.active);
    }
    EXPECT_EQ(WeekdayOf(2000, 1, 3, 0), 7) << "hour 0 belongs to the day before";
    EXPECT_FALSE(RuleActive(rule, 3, 2000, 0, 1, 12)) << "month 0";
}

// The hours of a day never reach 25: a stop of 25 acts to the end of the day, a start of 25
// never, as start <= hour <= stop reads them; both run, with a WARNING each.
TEST_F(RuleTest, HoursBeyond24ActAsTheTestReadsThem)
{
    const AbstractionRule rule =
        Read("[rule]\n1 1 200\n0 1 1\nWeekDays = 67 67\nstart_hour = 8 25\nstop_hour = 25 25\n");
    EXPECT_TRUE(RuleActive(rule, 1, 2000, 1, 1, 24)) << "Saturday 24 h up to stop hour 25";
    EXPECT_FALSE(RuleActive(rule, 1, 2000, 1, 1, 7)) << "Saturday 7 h before start hour 8";
    for (int hour = 1; hour <= 24; ++hour)
    {
        EXPECT_FALSE(RuleActive(rule, 2, 2000, 1, 1, hour)) << "start hour 25, hour " << hour;
    }
    EXPECT_TRUE(
        Logged("WARNING: error in control file, [rule], line 5: hour 25 lies outside its "
               "range 0 to 24 h; the hours of a day never reach it: as start_hour the "
               "rule never acts on the column's days, as stop_hour it acts to the end of "
               "the day"))
        << console_.str();
    EXPECT_TRUE(Logged("[rule], line 6: hour 25 lies outside")) << console_.str();
}

TEST_F(RuleTest, LooksUpTablesWithAndWithoutFlow)
{
    const AbstractionRule byVolume = Read("[rule]\n3\n100 0\n200 10\n400 20\n");
    const AbstractionRule byFlow = Read("[rule]\n3\n0 100\n10 200\n20 400\nTableIndex = Flow\n");
    const RuleColumns one;
    struct Case
    {
        double x;
        double byVolume;
        double byFlow;
    };
    const Case kCases[] = {{50.0, 0.0, 0.0},    {100.0, 0.0, 0.0},   {150.0, 5.0, 5.0},
                           {300.0, 15.0, 15.0}, {400.0, 20.0, 20.0}, {600.0, 30.0, 30.0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(RuleTableValue(byVolume, one, c.x), c.byVolume);
        EXPECT_DOUBLE_EQ(RuleTableValue(byFlow, one, c.x), c.byFlow);
    }
    EXPECT_TRUE(AboveTopRow(byVolume, 401.0));
    EXPECT_FALSE(AboveTopRow(byFlow, 1e9)) << "with Flow the top segment continues";
    const AbstractionRule single = Read("[rule]\n1\n100 7\n");
    EXPECT_EQ(RuleTableValue(single, one, 50.0), 0.0);
}

TEST_F(RuleTest, AbstractsByThresholdFractionAndMaximum)
{
    struct Case
    {
        const char* name;
        const char* limits;  // threshold, fraction, maximum in mm
        double S;
        double Q;
        double a;
    };
    const Case kCases[] = {
        {"fraction above the threshold", "5 0.5 10", 0.0, 25.0, 10.0},
        {"capped by the maximum", "5 0.5 8", 0.0, 25.0, 8.0},
        {"leaving the threshold", "5 0.9 10", 0.0, 10.0, 4.5},
        {"what the ones before left", "5 0.9 10", 3.0, 10.0, 2.0},
        {"below the threshold", "5 0.5 10", 6.0, 10.0, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = BuildWith(
            std::string("AL 1 (modus = extern a1.txt ") + c.limits + " mm)\n", "", status);
        ASSERT_EQ(status, 0) << console_.str();
        AL_class& abstraction = routing->Description(1).Abstraction(1);
        double S = c.S;
        double Q = c.Q;
        EXPECT_DOUBLE_EQ(abstraction.ComputeAbstraction({}, S, Q, 2000, 1, 1, 1), c.a);
        EXPECT_DOUBLE_EQ(S, c.S + c.a);
        EXPECT_EQ(Q, c.Q);
    }
}

// A file value of 2 m3/s over 50 km2 in a day is 3.456 mm; a missing value takes nothing.
TEST_F(RuleTest, AbstractsTheValuesOfItsFile)
{
    WriteTextFile("in.txt",
                  "YY MM DD HH q\n2000 1 1 1 2\n2000 1 2 1 2\n2000 1 3 1 -9999\n"
                  "2000 1 4 1 2\n");
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing =
        BuildWith("AL 1 (modus = from_file input_file = in.txt column = 0 out = f1.txt)\n", "",
                  status, "1440");
    ASSERT_EQ(status, 0) << console_.str();
    AL_class& abstraction = routing->Description(1).Abstraction(1);
    struct Case
    {
        const char* name;
        int month;
        int day;
        double Q;
        double a;
    };
    const Case kCases[] = {
        {"warm-up: the row stays", 0, 0, 10.0, 3.456},
        {"day 1", 1, 1, 10.0, 3.456},
        {"day 2, less water", 1, 2, 2.0, 2.0},
        {"day 3, missing", 1, 3, 10.0, 0.0},
        {"day 4", 1, 4, 10.0, 3.456},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        double S = 0.0;
        double Q = c.Q;
        EXPECT_NEAR(abstraction.ComputeAbstraction({}, S, Q, 2000, c.month, c.day, 1), c.a, 1e-12);
    }
    // The next SpinUp pass starts the file again; beyond its end the run stops, naming where the
    // rows end and the step that wants one.
    routing->RewindInput();
    double S = 0.0;
    double Q = 1.0;
    EXPECT_NEAR(routing->Description(1).Abstraction(1).ComputeAbstraction({}, S, Q, 2000, 1, 1, 1),
                1.0, 1e-12);
    AL_class& rewound = routing->Description(1).Abstraction(1);
    for (int day = 2; day <= 4; ++day)
    {
        rewound.ComputeAbstraction({}, S, Q, 2000, 1, day, 1);
    }
    EXPECT_EQ(ThrownCode([&] { rewound.ComputeAbstraction({}, S, Q, 2000, 1, 5, 1); }), 39);
    EXPECT_TRUE(
        Logged("reached end of file! The file's rows end at line 5 (4.1.2000 1 h), before "
               "the row of the step 5.1.2000 1 h"))
        << console_.str();

    // A row is the step's, as an inflow's: a day missing in the file would move every later
    // abstraction a day early.
    routing->RewindInput();
    AL_class& again = routing->Description(1).Abstraction(1);
    again.ComputeAbstraction({}, S, Q, 2000, 1, 1, 1);
    EXPECT_EQ(ThrownCode([&] { again.ComputeAbstraction({}, S, Q, 2000, 1, 3, 1); }), 36);
    EXPECT_TRUE(
        Logged("error comparing dates in in.txt for abstraction 1:\n     read: 2.1.2000 1 "
               "h,\nshould be: 3.1.2000 1 h."))
        << console_.str();
}

// The rules of the modes 6 and 7 follow the discharge; an internal one keeps the receiving
// channel within its cap only where a cap is given.
TEST_F(RuleTest, RuleAbstractionsFollowTheDischarge)
{
    const std::string table = "3\n0 0\n10 2\n20 4\n";
    const std::string rules = RuleSection("abstraction", 1, table) +
                              RuleSection("abstraction", 2, table + "TargetCap = 5\n") +
                              RuleSection("abstraction", 3, table);
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = BuildWith(
        "AL 1 (modus = extern_with_rule a1.txt)\nAL 2 (modus = intern_with_rule)\n"
        "AL 3 (modus = intern_with_rule)\n",
        rules, status);
    ASSERT_EQ(status, 0) << console_.str();
    AL_class& extern7 = routing->Description(1).Abstraction(1);
    AL_class& capped = routing->Description(1).Abstraction(2);
    AL_class& uncapped = routing->Description(1).Abstraction(3);
    // Over 50 km2 in 60 minutes 1 m3/s is 0.072 mm (back to m3/s by the factor 16.6666667).
    const double mm = 0.072;
    std::vector<std::vector<double>> outflow(1, std::vector<double>(12, 0.0));
    const double Q = 15.0 * mm;
    double S = 0.0;
    double available = Q;
    EXPECT_NEAR(extern7.ComputeAbstraction(outflow, S, available, 2000, 1, 1, 1), 3.0 * mm, 1e-8);
    EXPECT_NEAR(extern7.RuleValue(outflow, 2000, 1, 1, 1, 30.0), 4.0 * mm, 1e-8)
        << "above the top row: the top row's value";
    EXPECT_NEAR(capped.RuleValue(outflow, 2000, 1, 1, 1, 15.0), 3.0 * mm, 1e-8)
        << "not connected yet";

    // Connected to a description of 25 km2 whose first tributary (index 2) carries 4 m3/s.
    capped.ConnectToInflow(3, 2, 25.0, 1.0);
    uncapped.ConnectToInflow(3, 2, 25.0, 1.0);
    outflow[0][2] = 4.0 * 0.06 * 60.0 / 25.0;
    EXPECT_NEAR(capped.RuleValue(outflow, 2000, 1, 1, 1, 15.0), 1.0 * mm, 1e-8);
    EXPECT_NEAR(uncapped.RuleValue(outflow, 2000, 1, 1, 1, 15.0), 3.0 * mm, 1e-8)
        << "without a cap the receiving channel does not limit it";
    outflow[0][2] = 6.0 * 0.06 * 60.0 / 25.0;
    EXPECT_EQ(capped.RuleValue(outflow, 2000, 1, 1, 1, 15.0), 0.0);
}

// A reservoir releases by its rule in sub-steps of dTmin and draws its mode-8 abstractions on the
// way; the start release follows the rule at the start of the run (a Saturday).
TEST_F(RuleTest, ReservoirsReleaseInSubSteps)
{
    const std::string rules = RuleSection("reservoir", 4, "2\n0 0\n1e6 100\n") +
                              RuleSection("reservoir", 5, "2\n0 0\n1e6 100\nWeekDays = 3\n") +
                              RuleSection("reservoir", 6, "2\n0 1000\n1e7 1000\nTargetCap = 5\n") +
                              RuleSection("reservoir", 7, "2\n0 1000\n1e7 1000\n") +
                              RuleSection("reservoir", 8, "2\n0 0\n1e12 0\n") +
                              RuleSection("abstraction", 1, "2\n0 1\n1e12 1\n");
    const auto entry = [](int code, const char* volume, const char* dTmin)
    {
        return "SP " + std::to_string(code) + " (file = r" + std::to_string(code) +
               ".txt V0 = " + volume + " C0 = 0 0 0 0 0 0 0 0 0 dTmin = " + dTmin + ")\n";
    };
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing =
        BuildWith("AL 1 (modus = intern_with_rule_from_reservoir)\n" + entry(4, "5e5", "3600") +
                      entry(5, "5e5", "60") + entry(6, "1e6", "60") + entry(7, "1e3", "60") +
                      entry(8, "1e9", "7"),
                  rules, status);
    ASSERT_EQ(status, 0) << console_.str();
    routingclass& d = routing->Description(1);
    EXPECT_DOUBLE_EQ(d.Reservoir(1).Outflow(), 50.0);
    EXPECT_EQ(d.Reservoir(2).Outflow(), 0.0) << "inactive on a Saturday";
    EXPECT_DOUBLE_EQ(d.Reservoir(3).Outflow(), 5.0) << "the cap";
    EXPECT_NEAR(d.Reservoir(4).Outflow(), 1e3 / 3600.0, 1e-12) << "at most what is there";

    // 514 sub-steps of 7 s in an hour: the abstraction of 1 m3/s takes 514 x 7 s of it.
    const AbstractionList& abstractions = d.Abstractions();
    EXPECT_EQ(d.Reservoir(5).RuleValue(nullptr, abstractions, 1, 2000, 1, 3, 12, 2.0, 60.0), 0.0);
    EXPECT_NEAR(d.Abstraction(1).CurrentValues()[0], 514.0 * 7.0 / 3600.0, 1e-12);
    // Inactive, a reservoir holds its water and inflow below its top row.
    EXPECT_EQ(d.Reservoir(2).RuleValue(nullptr, {}, 0, 2000, 1, 1, 12, 10.0, 60.0), 0.0);
    // A sub-step longer than the step: no sub-step, no release, no abstraction.
    SP_class& coarse = d.Reservoir(5);
    EXPECT_EQ(coarse.RuleValue(nullptr, abstractions, 1, 2000, 1, 3, 12, 5.0, 0.1), 0.0);
    EXPECT_EQ(d.Abstraction(1).CurrentValues()[0], 0.0);

    // A rule that releases less than nothing is refused, naming its section, row and column.
    struct Refused
    {
        const char* name;
        const char* rule;
        const char* message;
    };
    const Refused kRefused[] = {
        {"a negative release", "2 1 200\n0 0 0\n1e6 5 -2\n",
         "line 21: row 2, column 2 -2 lies outside its range 0 or more"},
        {"a negative release with Flow", "2\n-1 0\n5 1e6\nTableIndex = Flow\n",
         "line 20: row 1, key -1 lies outside its range 0 or more"},
    };
    for (const Refused& c : kRefused)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        const std::unique_ptr<abflussmodellklasse> pumping =
            BuildWith(entry(9, "5e5", "60"), RuleSection("reservoir", 9, c.rule), status);
        EXPECT_EQ(status, 17);
        EXPECT_TRUE(Logged(std::string("error in control file, [abstraction_rule_reservoir_9], ") +
                           c.message))
            << console_.str();
    }
}

}  // namespace
