/*
 * Exercises the reading of the irrigation table from a control file, and the parsing of schedule
 * text into dated events. The table tests compose a small control file, let the settings object
 * read it through Read, then check the returned failure code, the logged text and the rows of the
 * table. Settings, log and open file are shared by the reads within one test, so Read first closes
 * the old file and empties the log. Rows and their event lists are counted from 1, with entry 0
 * set apart. The last test calls ParseSchedule directly and needs no file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/irrigationschedule.h"
#include "framework/errorcodes.h"
#include "tests/app/derivedfixture.h"

namespace
{

using derivedtest::kNoFailure;
using derivedtest::ThrownCode;
using derivedtest::World;
using irrigationschedule::ClampedDate;
using irrigationschedule::Event;
using irrigationschedule::ParseSchedule;
using irrigationschedule::ScheduleFault;

// World has to be built on some basin; no test here looks at its cells.
const tarnutest::Basin kBasin = {"....", ".11.", "...."};

// Holds one settings object and its captured log for a test. A test may call Read several times;
// what the settings hold carries over from one call to the next, while the log does not.
class IrrigationTableTest : public tarnutest::TempDirTest
{
protected:
    IrrigationTableTest() : world_(kBasin, diag_, false) {}
    // Closes the control file while world_ still exists, since members are destroyed after this
    // body; the base fixture's destructor runs later still.
    ~IrrigationTableTest() override { Close(); }

    // Searches what was logged since the last Read began, so after a second Read the messages of
    // the first can't be found any more.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // Reads the table from text as the set-up does: on the open control file, with mode.
    int Read(const std::string& text, int mode = 2)
    {
        // Read leaves its file open when it returns, so the previous one is closed here. Otherwise
        // the file would be rewritten while open, and its handle lost when controlFile is assigned
        // below.
        Close();
        // Without this, a message from an earlier case could satisfy the check of a later one.
        console_.str("");
        // The name the settings object was built with: its messages name that file.
        tarnutest::WriteTextFile("run.ctl.$$$", text);
        Settings().controlFile = std::fopen("run.ctl.$$$", "rt");
        // A thrown failure becomes a plain code here, so callers can compare it with kNoFailure,
        // kTableRowError or kControlFileError and still look at the log afterwards.
        return ThrownCode([&] { Settings().ReadIrrigationTable(mode); });
    }
    void Close()
    {
        // Close runs before each read and again in the destructor. The null check covers the first
        // read and a test that opened nothing; resetting the pointer below keeps one handle from
        // being closed twice.
        if (Settings().controlFile != nullptr)
        {
            std::fclose(Settings().controlFile);
            Settings().controlFile = nullptr;
        }
    }
    derivedtest::DerivedSettings& Settings() { return world_.Settings(); }
    // The first rule is k = 1; row 0 holds the number of rules in its code. There is no check of k
    // or of the table, so a read must have created the table before this is called.
    const IrrigationRule& Rule(int k) { return Settings().irrigationTable[k]; }

    // The order of these three members matters: diag_ takes the address of console_, and world_ is
    // constructed with diag_. Members are built in the order of declaration, so moving world_ up
    // would hand it a stream not yet constructed.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
    World world_;
};

std::string Table(const std::string& rules, int count)
{
    return "[irrigation]\n1   irrigation on\n[irrigation_table]\n" + std::to_string(count) +
           "   number of irrigation types\n" + rules;
}

TEST_F(IrrigationTableTest, SwitchOffOrModeOneReadsNoTable)
{
    // The text has no [irrigation_table] section, so success also shows that a switch of 0 ends
    // the reading before that section is needed. With a switch of 1 the same gap is a control file
    // error.
    ASSERT_EQ(Read("[irrigation]\n0\n"), kNoFailure);
    EXPECT_EQ(Settings().irrigationSwitch, 0);
    EXPECT_EQ(Settings().irrigationTable, nullptr);
    // Mode 1 reads nothing at all, not even the sections.
    ASSERT_EQ(Read("nothing\n", 1), kNoFailure);
    EXPECT_EQ(Settings().irrigationSwitch, 0);
    EXPECT_EQ(Settings().irrigationTable, nullptr);
}

TEST_F(IrrigationTableTest, CountZeroGivesATableWithoutRules)
{
    ASSERT_EQ(Read(Table("", 0)), kNoFailure);
    EXPECT_EQ(Settings().irrigationSwitch, 1);
    // Must stop the test on failure, because Rule(0) dereferences the table. With the switch on, a
    // count of 0 still yields a table, unlike the switch set to 0, which leaves the pointer null.
    ASSERT_NE(Settings().irrigationTable, nullptr);
    EXPECT_EQ(Rule(0).code, 0);
    EXPECT_FALSE(Logged("WARNING"));
    // Below 0 too, and the typo is said.
    ASSERT_EQ(Read(Table("5 maize 4 1 0.7\n", -1)), kNoFailure);
    // The maize rule in the text is passed over: the count of -1 is taken as 0, and row 0 records
    // that 0 rather than -1.
    EXPECT_EQ(Rule(0).code, 0);
    EXPECT_TRUE(
        Logged("WARNING: control file, [irrigation_table]: number of irrigation types -1: "
               "it acts as 0"))
        << console_.str();
}

TEST_F(IrrigationTableTest, RulesOfEveryMethod)
{
    // One row per method, 1 to 4, and one with method 9. What follows the origin depends on the
    // method: method 4 has a ratio, the others two suctions. Method 1 then has a count and month,
    // day, amount triples, and method 2 a schedule in words.
    const std::string rules =
        "5 maize 4 1 0.7\n"
        "3 grass 1 0 100 300\n  2\n 5 1 20\n 6 15 25\n"
        "7 vine 3 2 50.5 20\n"
        "8 odd 9 0 60 10\n"
        "9 orchard 2 1 80 30 starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 day\n";
    ASSERT_EQ(Read(Table(rules, 5)), kNoFailure) << console_.str();
    // This is the number of rules, not a code. That the maize rule also has code 5 is a
    // coincidence of the test data.
    EXPECT_EQ(Rule(0).code, 5);

    EXPECT_EQ(Rule(1).code, 5);
    EXPECT_EQ(Rule(1).name, "maize");
    EXPECT_EQ(Rule(1).method, 4);
    EXPECT_EQ(Rule(1).origin, 1);
    EXPECT_EQ(Rule(1).minEtrEtpRatio, 0.7);
    // Method 9 is no method: the rule never irrigates. Origin 0 is neither groundwater nor
    // surface water. Both run on, and say so.
    EXPECT_NE(console_.str().find("error in control file, [irrigation_table], row 4: method 9 lies "
                                  "outside its range 1 to 4; the rule never irrigates"),
              std::string::npos)
        << console_.str();
    EXPECT_NE(console_.str().find("[irrigation_table], row 2: origin 0 lies outside its range 1 "
                                  "to 2; its water comes from outside the basin"),
              std::string::npos);
    // The maize row gives no suctions, so 20 and 3.45 are values a method 4 rule gets without any
    // text for them.
    EXPECT_EQ(Rule(1).psi_dry, 20.0);
    EXPECT_EQ(Rule(1).psi_wet, 3.45);
    EXPECT_EQ(Rule(1).tabcnt, 0);
    EXPECT_TRUE(Rule(1).month.empty());

    // A rule may span lines.
    EXPECT_EQ(Rule(2).code, 3);
    // For method 1 a psi_dry of 100 below a psi_wet of 300 is accepted. The demand rule of method
    // 3 is refused when its suctions stand in that order, as the "suctions swapped" case shows.
    EXPECT_EQ(Rule(2).psi_dry, 100.0);
    EXPECT_EQ(Rule(2).psi_wet, 300.0);
    EXPECT_EQ(Rule(2).minEtrEtpRatio, 0.0);
    ASSERT_EQ(Rule(2).tabcnt, 2);
    // Entry 0 is a filler, so the events run from 1 to tabcnt and each vector has tabcnt + 1
    // entries: 3 for the 2 events here. A rule without events, like maize above, has an empty
    // vector and no filler.
    EXPECT_EQ(Rule(2).month, (std::vector<std::int64_t>{0, 5, 6}));
    EXPECT_EQ(Rule(2).day, (std::vector<std::int64_t>{0, 1, 15}));
    EXPECT_EQ(Rule(2).amount, (std::vector<double>{0, 20, 25}));

    EXPECT_EQ(Rule(3).method, 3);
    EXPECT_EQ(Rule(3).psi_dry, 50.5);
    EXPECT_EQ(Rule(3).tabcnt, 0);
    // Any other method is demand by suction.
    EXPECT_EQ(Rule(4).method, 9);
    EXPECT_EQ(Rule(4).psi_wet, 10.0);
    EXPECT_EQ(Rule(4).tabcnt, 0);

    EXPECT_EQ(Rule(5).name, "orchard");
    // The schedule from 5 1 to 5 31 every 10 days gives days 1, 11, 21 and 31. They are stored in
    // the same lists, after the same filler, as events listed one by one.
    ASSERT_EQ(Rule(5).tabcnt, 4);
    EXPECT_EQ(Rule(5).day, (std::vector<std::int64_t>{0, 1, 11, 21, 31}));
}

// One faulty table and the text its log must contain. The message is matched as a part of the log,
// so it may leave out the start or end of the full line.
struct ErrorCase
{
    const char* name;
    std::string rules;
    int count;
    const char* message;
};

// Each case must fail with kTableRowError and name the place of the fault. The number after
// "irrigation code" in these messages is the position of the row, not the code written in it: the
// maize row with code 5 is reported as 1 when it comes first.
TEST_F(IrrigationTableTest, UnreadableRulesNameTheirPosition)
{
    const ErrorCase kCases[] = {
        {"code not a number", "x maize 4 1 0.7\n", 1,
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"fractional method", "5 maize 4.5 1 0.7\n", 1,
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"origin missing at the end", "5 maize 4", 1,
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"name too long", "5 " + std::string(51, 'n') + " 4 1 0.7\n", 1,
         "for irrigation code 1: the name is longer than 50 characters\n"},
        {"ratio missing", "5 maize 4 1 high\n", 1,
         "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
        {"second suction missing", "5 maize 4 1 0.7\n3 grass 3 0 100\n", 2,
         "for irrigation code 2: psi_dry or psi_wet could not be read correctly\n"},
        {"tabcnt missing", "3 grass 1 0 100 300 two\n", 1,
         "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"tabcnt negative", "3 grass 1 0 100 300 -1\n", 1,
         "error in control file, [irrigation_table], row 1: tabcnt -1 lies outside its range 0 or "
         "more"},
        {"second triple short", "3 grass 1 0 100 300 2 5 1 20 6 15\n", 1,
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        // Not a memory error for two thousand million entries: the first missing one is named.
        {"tabcnt beyond the entries given", "3 grass 1 0 100 300 2000000000 5 1 20\n", 1,
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        // Dates no step ever has; the table's lines: 1 "[irrigation]", 4 the count, 5 the first
        // rule.
        {"month 13 on the rule's second line", "3 grass 1 0 100 300 2 5 1 20\n13 1 25\n", 1,
         "error in file run.ctl.$$$, line 6, control file, [irrigation_table], row 1: month[2] 13 "
         "lies outside its range 1 to 12"},
        {"month 0", "3 grass 1 0 100 300 1 0 1 20\n", 1,
         "error in file run.ctl.$$$, line 5, control file, [irrigation_table], row 1: month[1] 0 "
         "lies outside its range 1 to 12"},
        {"day 32 in January, second rule", "5 maize 4 1 0.7\n3 grass 1 0 100 300 1\n1\n32 20\n", 2,
         "error in file run.ctl.$$$, line 8, control file, [irrigation_table], row 2: day[1] 32 "
         "lies outside its range 1 to 31; the days of month 1"},
        {"day 31 in April", "3 grass 1 0 100 300 1 4 31 20\n", 1,
         "row 1: day[1] 31 lies outside its range 1 to 30; the days of month 4"},
        {"day 30 in February", "3 grass 1 0 100 300 1 2 30 20\n", 1,
         "row 1: day[1] 30 lies outside its range 1 to 29; the days of month 2"},
        {"day 0", "3 grass 1 0 100 300 1 7 0 20\n", 1,
         "row 1: day[1] 0 lies outside its range 1 to 31; the days of month 7"},
        // Amounts, ratios and suctions without a meaning; a second rule names its own row.
        {"amount above a metre a day", "5 maize 4 1 0.7\n3 grass 1 0 100 300 1 5 1 1001\n", 2,
         "error in control file, [irrigation_table], row 2: amount[1] 1001 lies outside its range "
         "0 to 1000 mm per day"},
        {"negative scheduled amount",
         "4 rice 2 0 80 30 starting from 5 1 with -5 mm 2 times every 3 days\n", 1,
         "row 1: amount[1] -5 lies outside its range 0 to 1000 mm per day"},
        {"ratio in percent", "5 maize 4 1 70\n", 1,
         "row 1: min(ETR/ETP) 70 lies outside its range 0 to 1"},
        {"suctions swapped", "7 vine 3 2 20 50.5\n", 1,
         "row 1: psi_dry 20 lies outside its range above 50.5 m; irrigation starts at psi_dry, "
         "above psi_wet where it stops"},
        {"negative stop suction", "7 vine 3 2 20 -1\n", 1,
         "row 1: psi_wet -1 lies outside its range 0 or more m"},
        // A repeat count typed with its digits doubled would fill memory with events.
        {"repeat count beyond a year",
         "4 rice 2 0 80 30 starting from 5 1 with 10 mm 100000000000 times every 2 days\n", 1,
         "row 1: repeat count 100000000000 lies outside its range 1 to 366"},
        {"repeat count zero",
         "4 rice 2 0 80 30 starting from 5 1 with 10 mm 0 times every 2 days\n", 1,
         "row 1: repeat count 0 lies outside its range 1 to 366"},
        {"step zero",
         "4 rice 2 0 80 30 starting from 5 1 with 10 mm to 5 31 with 20 mm every 0 day\n", 1,
         "row 1: step 0 lies outside its range 1 to 366 days"},
        {"step beyond a year",
         "4 rice 2 0 80 30 starting from 5 1 with 10 mm 3 times every 100000000000 days\n", 1,
         "row 1: step 100000000000 lies outside its range 1 to 366 days"},
    };
    for (const ErrorCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so that one failing case doesn't hide the ones after it.
        EXPECT_EQ(Read(Table(c.rules, c.count)), kTableRowError);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(IrrigationTableTest, ListedEventsMayFallOnTheLastDayOfAnyMonth)
{
    // The count 3 is followed by the triples 2 29 5, 12 31 6 and 1 1 7. January comes last on
    // purpose of the check below: events keep the order in which they are listed and are not
    // sorted by date.
    ASSERT_EQ(Read(Table("3 grass 1 0 100 300 3 2 29 5 12 31 6 1 1 7\n", 1)), kNoFailure)
        << console_.str();
    EXPECT_EQ(Rule(1).month, (std::vector<std::int64_t>{0, 2, 12, 1}));
    EXPECT_EQ(Rule(1).day, (std::vector<std::int64_t>{0, 29, 31, 1}));
}

// Faults before the first rule give kControlFileError, in contrast to kTableRowError for a fault
// within a rule. In turn: no [irrigation] section, no table section although the switch is 1, a
// switch that is no number, and a count that is no number.
TEST_F(IrrigationTableTest, MissingSectionsAndCountsAreControlFileErrors)
{
    EXPECT_EQ(Read("[other]\n"), kControlFileError);
    EXPECT_TRUE(Logged("[irrigation]"));
    EXPECT_EQ(Read("[irrigation]\n1\n"), kControlFileError);
    EXPECT_TRUE(Logged("[irrigation_table]"));
    EXPECT_EQ(Read("[irrigation]\non\n"), kControlFileError);
    EXPECT_EQ(Read("[irrigation]\n1\n[irrigation_table]\nmany\n"), kControlFileError);
}

// A date outside the calendar stops the reading when it is a listed event, but in a schedule it is
// moved to the nearest date and logged, and the reading succeeds.
TEST_F(IrrigationTableTest, ScheduleDatesOutsideTheCalendarAreClampedWithAWarning)
{
    // The expected months and days include the filler at entry 0. An empty list of warnings means
    // that no date may be reported as clamped.
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<const char*> warnings;
        std::vector<std::int64_t> months;
        std::vector<std::int64_t> days;
    };
    const std::string row = "[irrigation_table] row 1 (code 4, name rice): ";
    // Month and day are each brought into range: 13 40 becomes 12 31, and 0 0 becomes 1 1. Input
    // has the month first, while the warnings write the day first, so 13 40 is reported as 40.13.
    // An end of 2 30 becomes 2 28, which 2 1 plus 27 days just reaches, so the second event is
    // kept.
    const Case kCases[] = {
        {"in the calendar",
         "starting from 2 1 with 5 mm to 2 28 with 5 mm every 27 day",
         {},
         {0, 2, 2},
         {0, 1, 28}},
        {"month 13 and day 40",
         "starting from 13 40 with 5 mm 1 times every 1 days",
         {"the start date 40.13. is not in the calendar; the schedule takes 31.12."},
         {0, 12},
         {0, 31}},
        // February has 28 days in every year of a schedule.
        {"30 February as the end",
         "starting from 2 1 with 5 mm to 2 30 with 5 mm every 27 day",
         {"the end date 30.2. is not in the calendar; the schedule takes 28.2."},
         {0, 2, 2},
         {0, 1, 28}},
        {"two schemes",
         "starting from 0 0 with 5 mm 1 times every 1 days; "
         "starting from 2 29 with 5 mm 1 times every 1 days",
         {"the start date 0.0. is not in the calendar; the schedule takes 1.1.",
          "the start date 29.2. is not in the calendar; the schedule takes 28.2."},
         {0, 1, 2},
         {0, 1, 28}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Read(Table(std::string("4 rice 2 0 80 30 ") + c.text + "\n", 1)), kNoFailure)
            << console_.str();
        EXPECT_EQ(Rule(1).month, c.months);
        EXPECT_EQ(Rule(1).day, c.days);
        for (const char* warning : c.warnings)
        {
            EXPECT_TRUE(Logged(row + warning)) << console_.str();
        }
        // Compares both ways: a case with warnings must log one, and the case without must stay
        // silent.
        EXPECT_EQ(Logged("not in the calendar"), !c.warnings.empty()) << console_.str();
    }
}

// Schedule text that can't be understood fails the row and logs the list of accepted formats. The
// "type 1" in that message is the row's position; the code in the row is 4.
TEST_F(IrrigationTableTest, WrongScheduleTextLogsTheRuleFormats)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool noVariant;
    };
    // The extra line about missing keywords is expected just for the case where "to" stands before
    // the amount. Text that has neither keyword gets the general list of formats alone.
    const Case kCases[] = {
        {"no scheme", "every day 10 mm", false},
        {"neither to nor times", "starting from 5 1 with 10 mm every 3 days", false},
        {"keyword before the amount", "starting from 5 1 to with 10 mm every 5", true},
        {"start date missing", "starting from May with 10 mm 3 times every 5 days", false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(Table(std::string("4 rice 2 0 80 30 ") + c.text + "\n", 1)), kTableRowError);
        EXPECT_TRUE(
            Logged("irrigation description for irrigation type 1 is wrong there are 4 "
                   "possible ways to define irrigation rules:\ntwo schedule variants:\n"
                   "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ "
                   "day\"\n2.: \"starting from MM DD with XX mm AA times every ZZ "
                   "days\"\n"))
            << console_.str();
        EXPECT_TRUE(Logged(" key-words \"starting from\", \"to\" and \"times\"\n"));
        EXPECT_TRUE(
            Logged(" 4.: irrigation control by demand (2): ratio between ETR and ETP for "
                   "irrigation start must be provided\n"));
        // Comparing with the flag also proves that the extra line is absent from the other cases.
        EXPECT_EQ(Logged("none of the keywords \"to\" or \"times\" could be found!\n"),
                  c.noVariant);
    }
}

// Expected result of parsing one text. The events are compared when fault is kNone; unlike the
// table's lists they start at index 0, without a filler.
struct ScheduleCase
{
    const char* name;
    const char* text;
    ScheduleFault fault;
    std::vector<Event> events;
};

// Covers the date and amount arithmetic without a control file. Table tests see the same faults as
// kTableRowError with a message; here the kind of fault is told apart: kRule, kCount or
// kNoVariant.
TEST(IrrigationSchedule, SchemesBecomeDatedEvents)
{
    // Amounts follow the days elapsed: from 10 to 20 mm over 30 days, day 11 gets 10 + 10 * 10 /
    // 30 = 40 / 3. A day past the month's end loses that month's length: 25 June plus 7 is 32,
    // less 30 gives 2 July, and 30 December plus 10 gives 9 January. From 28 June the next date is
    // 5 July, after the end on 3 July, so one event remains. With 60 days, 20 + 60 - 31 leaves day
    // 49 in February. A start after the end in its month gives one event with the last amount.
    const ScheduleCase kCases[] = {
        {"linear amounts",
         "starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 day",
         ScheduleFault::kNone,
         {{5, 1, 10}, {5, 11, 40.0 / 3.0}, {5, 21, 50.0 / 3.0}, {5, 31, 20}}},
        {"into the next month",
         "starting from 6 25 with 10 mm to 7 2 with 10 mm every 7 day",
         ScheduleFault::kNone,
         {{6, 25, 10}, {7, 2, 10}}},
        {"next event after the end",
         "starting from 6 28 with 10 mm to 7 3 with 10 mm every 7 day",
         ScheduleFault::kNone,
         {{6, 28, 10}}},
        {"start after the end in the same month",
         "starting from 5 20 with 10 mm to 5 10 with 20 mm every 5 day",
         ScheduleFault::kNone,
         {{5, 20, 20}}},
        {"repeated over the turn of the year",
         "starting from 12 20 with 5 mm 3 times every 10 days",
         ScheduleFault::kNone,
         {{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}},
        {"two schemes",
         "starting from 5 1 with 10 mm to 5 11 with 10 mm every 10 day; "
         "starting from 8 1 with 5 mm to 8 11 with 5 mm every 10 day",
         ScheduleFault::kNone,
         {{5, 1, 10}, {5, 11, 10}, {8, 1, 5}, {8, 11, 5}}},
        {"dates clamped into the calendar",
         "starting from 13 40 with 5 mm 1 times every 1 days; starting from 2 30 with 5 mm 1 "
         "times every 1 days; starting from 0 0 with 5 mm 1 times every 1 days",
         ScheduleFault::kNone,
         {{12, 31, 5}, {2, 28, 5}, {1, 1, 5}}},
        // One month advance per step: a step longer than the next month leaves its day beyond it.
        {"step longer than a month",
         "starting from 1 20 with 5 mm 2 times every 60 days",
         ScheduleFault::kNone,
         {{1, 20, 5}, {2, 49, 5}}},
        {"no scheme", "every 5 days", ScheduleFault::kRule, {}},
        {"neither to nor times",
         "starting from 5 1 with 10 mm every 3 days",
         ScheduleFault::kRule,
         {}},
        {"no number after the start", "starting from", ScheduleFault::kRule, {}},
        {"no amount",
         "starting from 5 1 with to 5 31 with 20 mm every 10 day",
         ScheduleFault::kRule,
         {}},
        {"no last amount",
         "starting from 5 1 with 10 mm to 5 31 with mm every 10 day",
         ScheduleFault::kRule,
         {}},
        {"no step", "starting from 5 1 with 10 mm to 5 31 with 20 mm", ScheduleFault::kRule, {}},
        {"step zero",
         "starting from 5 1 with 10 mm to 5 31 with 20 mm every 0 day",
         ScheduleFault::kCount,
         {}},
        {"no repeat count",
         "starting from 5 1 with 10 mm often times every 2 days",
         ScheduleFault::kRule,
         {}},
        {"repeat count zero",
         "starting from 5 1 with 10 mm 0 times every 2 days",
         ScheduleFault::kCount,
         {}},
        {"amount before the keyword",
         "starting from 5 1 to with 10 mm every 5",
         ScheduleFault::kNoVariant,
         {}},
    };
    for (const ScheduleCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so that events of one text can't be counted with those of the next.
        std::vector<Event> events;
        std::vector<ClampedDate> clamped;
        irrigationschedule::ScheduleCount count;
        ASSERT_EQ(ParseSchedule(c.text, events, clamped, count), c.fault);
        if (c.fault != ScheduleFault::kNone)
        {
            // After a fault nothing is asserted about what events holds.
            continue;
        }
        // Must stop the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            SCOPED_TRACE("event " + std::to_string(i + 1));
            EXPECT_EQ(events[i].month, c.events[i].month);
            EXPECT_EQ(events[i].day, c.events[i].day);
            // Thirds such as 40 / 3 have no exact binary value, and the parser may round
            // differently from the expected expression, so amounts are compared with a tolerance
            // and dates exactly.
            EXPECT_NEAR(events[i].amount, c.events[i].amount, 1e-12);
        }
    }
}

}  // namespace
