/*
 * Checks how input values are tested against their ranges and how the result is reported.
 * ValueRange decides whether a value holds and puts its bounds into words, and StepFitsDay does
 * the same job for time steps, which no pair of bounds can describe. The checking functions join a
 * place, a key, the value and the range into one message; they then throw an integer code, while
 * the warning functions log and return. The plain tests call functions without side effects, and
 * those on the RangeMessages fixture read the messages back from a string stream.
 */
#include "framework/valuerange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"
#include "tests/support/thrown.h"

namespace
{

using tarnutest::TempDirTest;
using tarnutest::ThrownCode;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// NaN needs care in Holds: every ordered comparison with it is false, so a test of the form "below
// low or above high" would let it through. Infinity is refused even on a side without a bound.
TEST(ValueRange, HoldsOnlyFiniteValuesWithinItsBounds)
{
    struct Case
    {
        const char* name;
        ValueRange range;
        double value;
        bool holds;
    };
    // The last two flags of a ValueRange exclude the low and the high end, in this order. {0.0,
    // 1.0, "", false, true} thus holds 0 but not 1.
    const Case kCases[] = {
        {"closed low bound", kFractionRange, 0.0, true},
        {"closed high bound", kFractionRange, 1.0, true},
        {"above a fraction", kFractionRange, 1.0000001, false},
        {"open low bound excludes it", kPositiveRange, 0.0, false},
        {"open-ended side takes large finite values", kPositiveRange, 1e300, true},
        {"infinity lies in no range", kPositiveRange, kInf, false},
        {"minus infinity lies in no range", ValueRange{}, -kInf, false},
        {"nan lies in no range", ValueRange{}, kNan, false},
        {"open high bound excludes it", ValueRange{0.0, 1.0, "", false, true}, 1.0, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.range.Holds(c.value), c.holds);
    }
}

TEST(ValueRange, TextNamesBoundsUnitAndExcludedEnds)
{
    struct Case
    {
        const char* name;
        ValueRange range;
        const char* text;
    };
    // A range with one bound says in its wording whether the end belongs to it, "above 0" against
    // "0 or more". With two bounds the excluded end is named in brackets before the unit. An empty
    // unit leaves no trailing blank.
    const Case kCases[] = {
        {"closed", ValueRange{-100.0, 100.0, "°C"}, "-100 to 100 °C"},
        {"open low only", kPositiveRange, "above 0"},
        {"closed low only", ValueRange{0.0, ValueRange::kNone, "mm"}, "0 or more mm"},
        {"open high only", ValueRange{-ValueRange::kNone, 5.0, "", false, true}, "below 5"},
        {"one end excluded", ValueRange{0.0, 3600.0, "s", true}, "0 to 3600 (0 excluded) s"},
        {"no bound", ValueRange{}, "any finite number"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.range.Text(), c.text);
    }
}

TEST(ValueRange, ValueTextReadsBackExactly)
{
    // The usual six significant digits would turn this into "6e+06" and would cut 1/3 short. The
    // text has as many digits as it takes to read the same double back, yet 0.1 stays "0.1".
    EXPECT_EQ(ValueText(6000000.0), "6000000");
    EXPECT_EQ(ValueText(0.1), "0.1");
    EXPECT_EQ(ValueText(1e300), "1e+300");
    EXPECT_EQ(ValueText(kNan), "nan");
    EXPECT_EQ(ValueText(-kInf), "-inf");
    EXPECT_EQ(std::stod(ValueText(1.0 / 3.0)), 1.0 / 3.0);
}

TEST(ValueRange, StepFitsDayOnlyWhenItMeetsEveryDayEnd)
{
    struct Case
    {
        double minutes;
        bool fits;
    };
    // A step fits if it divides 1440 minutes or is a multiple of them: 720 gives two steps a day
    // and 10080 is seven days. 1441 overshoots the day by a minute, and 100000 is 69 days and 640
    // minutes.
    constexpr Case kCases[] = {{1440, true},  {60, true},    {1, true},     {2880, true},
                               {1441, false}, {7, false},    {61, false},   {100000, false},
                               {0, false},    {-60, false},  {59.5, false}, {kInf, false},
                               {kNan, false}, {10080, true}, {720, true}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(StepFitsDay(c.minutes), c.fits);
    }
}

class RangeMessages : public TempDirTest
{
protected:
    std::ostringstream console_;
    // Needs console_ and the base class's dir_ to exist already, so it has to stay behind
    // console_.
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(RangeMessages, OutsideIsFatalWithPlaceKeyValueAndRange)
{
    // The first value lies in its range and is passed over; the second one throws. No code is
    // given, so the default kControlFileError arrives.
    const int code = ThrownCode(
        [&]
        {
            CheckRanges(diag_, SectionPlace("snow_model"),
                        {{"threshold temperature", 1.5, kAirTemperatureRange},
                         {"layer thickness", 1e300, ValueRange{0.0, 100.0, "m", true}}});
        });
    EXPECT_EQ(code, kControlFileError);
    EXPECT_NE(console_.str().find("error in control file, [snow_model]: layer thickness "
                                  "1e+300 lies outside its range 0 to 100 (0 excluded) m"),
              std::string::npos)
        << console_.str();
}

TEST_F(RangeMessages, StepThatMissesTheDayEndIsFatal)
{
    // Here the place of the numeric bounds in the message is taken by words.
    EXPECT_EQ(
        ThrownCode([&] { CheckStepFitsDay(diag_, SectionPlace("snow_module"), "time step", 61); }),
        kControlFileError);
    EXPECT_NE(console_.str().find("error in control file, [snow_module]: time step 61 lies outside "
                                  "its range a whole fraction of a day"),
              std::string::npos)
        << console_.str();
}

TEST_F(RangeMessages, PlacesOfFilesAndCells)
{
    // The last argument replaces the default code, and the caller gets exactly this 45.
    EXPECT_EQ(
        ThrownCode(
            [&]
            { CheckRange(diag_, FilePlace("rh.dat", 12), "station 3", 84.0, kFractionRange, 45); }),
        45);
    EXPECT_NE(console_.str().find("error in file rh.dat, line 12: station 3 84 lies outside"),
              std::string::npos)
        << console_.str();
    // Row comes before column in the arguments as in the text.
    EXPECT_EQ(CellPlace("zones", "in/zones.asc", 4, 7),
              "grid zones (in/zones.asc), cell row 4 column 7");
}

TEST_F(RangeMessages, HintFollowsTheMessageOnlyWhenOutside)
{
    // A value in its range logs nothing at all, even with a hint given. Outside, the hint follows
    // the range after a semicolon.
    CheckRange(diag_, FilePlace("rh.dat", 6), "station 1", 0.84, kFractionRange, "divide", 49);
    EXPECT_EQ(console_.str(), "");
    EXPECT_EQ(ThrownCode(
                  [&]
                  {
                      CheckRange(diag_, FilePlace("rh.dat", 6), "station 1", 84.0, kFractionRange,
                                 "relative humidity is a fraction 0 to 1: divide percent by 100",
                                 49);
                  }),
              49);
    EXPECT_NE(console_.str().find("error in file rh.dat, line 6: station 1 84 lies outside its "
                                  "range 0 to 1; relative humidity is a fraction 0 to 1: divide "
                                  "percent by 100"),
              std::string::npos)
        << console_.str();
}

TEST_F(RangeMessages, WarningsRunOnAndSayWhatHappens)
{
    // 1.0 is the closed upper end of the range, so the result is false and nothing is logged. The
    // last check of this test relies on that.
    EXPECT_FALSE(WarnOutsideRange(diag_, SectionPlace("[x]"), "factor", 1.0, kFractionRange, "-"));
    // True tells the caller that the value was outside. The section may be given with or without
    // its brackets: "[x]" and "x" both appear as [x].
    EXPECT_TRUE(WarnOutsideRange(diag_, SectionPlace("[x]"), "factor", 0.5, ValueRange{1.0, 1000.0},
                                 "it acts as 1"));
    // WarnValue gets no range and makes no test: the caller has already judged the value, and the
    // text only says what becomes of it.
    WarnValue(diag_, SectionPlace("x"), "longest sub-step", 7200.0, "taken as the step, 3600 s");
    const std::string text = console_.str();
    EXPECT_NE(text.find("error in control file, [x]: factor 0.5 lies outside its range 1 to 1000; "
                        "it acts as 1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("control file, [x]: longest sub-step 7200: taken as the step, 3600 s"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("factor 1 "), std::string::npos);
}

// A sub-model runs once per model step: its step splits the day into whole steps or spans whole
// days, at most a year.
TEST(ValueRange, StepFitsDayTakesWholeFractionsAndWholeDays)
{
    struct Case
    {
        double minutes;
        bool fits;
    };
    // Half a minute would divide the day into 2880 steps but is refused, so a step has to be whole
    // minutes. The longest step is 525600 minutes, 365 days; 527040 is 366 whole days and already
    // too long.
    const Case kCases[] = {{1440, true},  {60, true},      {0.5, false},   {1e-300, false},
                           {2880, true},  {525600, true},  {1441, false},  {7, false},
                           {61, false},   {100000, false}, {0, false},     {-60, false},
                           {kNan, false}, {kInf, false},   {527040, false}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(StepFitsDay(c.minutes), c.fits);
    }
}

TEST_F(RangeMessages, AValueOutsideAListOfMeaningsNamesTheList)
{
    // The key is left out here and the message falls back on "time step".
    EXPECT_EQ(ThrownCode([&] { CheckStepFitsDay(diag_, SectionPlace("groundwater_flow"), 61.0); }),
              kControlFileError);
    // RefuseValue throws without a test of its own, so it is called once the value is known to be
    // wrong. The list of meanings stands in the message where a range would.
    EXPECT_EQ(ThrownCode([&] { RefuseValue(diag_, SectionPlace("g"), "flag", 2.0, "0 or 1", 10); }),
              10);
    // Both messages are searched in one text because the console is not emptied between the two
    // calls.
    const std::string text = console_.str();
    EXPECT_NE(text.find("error in control file, [groundwater_flow]: time step 61 lies outside its "
                        "range a whole fraction of a day"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("error in control file, [g]: flag 2 lies outside its range 0 or 1"),
              std::string::npos)
        << text;
}

}  // namespace

// -1 is the usual mark of a grid switched off: it writes nothing as 0 does, said once; every other
// code outside four digits would decode into digits that write nothing and stays refused.
TEST_F(RangeMessages, WriteCodeMinus1IsTakenAs0)
{
    const std::string place = SectionPlace("snow_model");
    // The caller has to go on with the returned code, not with the one it passed in.
    EXPECT_EQ(TakeWriteCode(diag_, place, "Writegrid", -1), 0);
    EXPECT_NE(console_.str().find("WARNING: error in control file, [snow_model]: Writegrid -1 lies "
                                  "outside its range 0 to 9999; taken as 0: the grid is not "
                                  "written"),
              std::string::npos)
        << console_.str();
    // The largest code with four digits is still valid and comes back unchanged.
    EXPECT_EQ(TakeWriteCode(diag_, place, "Writegrid", 9999), 9999);
    // The nearest codes beyond both limits: -2 lies just below the tolerated -1, and 10000 is the
    // first with five digits. Both throw the code given by the caller.
    for (int code : {-2, 10000})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(ThrownCode([&] { TakeWriteCode(diag_, place, "Writegrid", code, 56); }), 56);
    }
}
