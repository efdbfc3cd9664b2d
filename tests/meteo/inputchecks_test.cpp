/*
 * Checks three things done with dated station input: adding hours to a calendar date, noticing a
 * missing record, and telling whether a record holds a usable value. Each test walks a table of
 * named cases, and SCOPED_TRACE puts the case name into a failure message. Midnight can be written
 * as hour 24 of one day or hour 0 of the next, and the expected dates fix which form comes back.
 */
#include "meteo/inputchecks.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(InputChecks, DatesAfterHoursCrossMonthsYearsAndLeapDays)
{
    struct Case
    {
        const char* name;
        MeteoDate date;
        long hours;
        MeteoDate expected;
    };
    constexpr Case kCases[] = {
        {"a day, stamped at its end", {2000, 1, 2, 24}, 24, {2000, 1, 3, 24}},
        {"into a leap day", {2000, 2, 28, 24}, 24, {2000, 2, 29, 24}},
        {"no leap day in 1900", {1900, 2, 28, 24}, 24, {1900, 3, 1, 24}},
        {"over the turn of the year", {1999, 12, 31, 23}, 1, {2000, 1, 1, 0}},
        {"hour 24 stays the form of the day's end", {2001, 12, 31, 24}, 48, {2002, 1, 2, 24}},
        {"hourly", {2000, 3, 1, 5}, 3, {2000, 3, 1, 8}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // The form of midnight follows the start date: 24 h added to hour 24 gives hour 24 again,
        // while 31.12.1999 23 h plus 1 h gives hour 0 of 1.1.2000.
        EXPECT_EQ(inputchecks::DateAfterHours(c.date, c.hours), c.expected);
    }
    EXPECT_EQ(inputchecks::HoursSinceEpoch({2000, 1, 1, 24}),
              inputchecks::HoursSinceEpoch({2000, 1, 2, 0}));
    EXPECT_EQ(inputchecks::DateText({2000, 1, 3, 24}), "3.1.2000 24 h");
}

TEST(InputChecks, RecordsMustFollowAtTheStepOfTheFirstTwo)
{
    struct Case
    {
        const char* name;
        std::vector<MeteoDate> dates;
        bool follows;
        MeteoDate missing;
    };
    // For 1, 3 and 4 January the gap lies inside the first step of 48 h; the following 24 h expose
    // it, so the date wanted is 2 January, not one after the latest record.
    const Case kCases[] = {
        {"daily without a gap", {{2000, 1, 1, 24}, {2000, 1, 2, 24}, {2000, 1, 3, 24}}, true, {}},
        {"hourly over midnight", {{2000, 1, 1, 22}, {2000, 1, 1, 23}, {2000, 1, 2, 0}}, true, {}},
        {"a rewound input starts at the same date again",
         {{2000, 1, 1, 24}, {2000, 1, 2, 24}, {2000, 1, 2, 24}, {2000, 1, 3, 24}},
         true,
         {}},
        {"a day lacking",
         {{2000, 1, 1, 24}, {2000, 1, 2, 24}, {2000, 1, 4, 24}},
         false,
         {2000, 1, 3, 24}},
        {"the day after the first lacking",
         {{2000, 1, 1, 24}, {2000, 1, 3, 24}, {2000, 1, 4, 24}},
         false,
         {2000, 1, 2, 24}},
        {"an hour lacking over the turn of the year",
         {{1999, 12, 31, 22}, {1999, 12, 31, 23}, {2000, 1, 1, 1}},
         false,
         {2000, 1, 1, 0}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because it carries the step from one pair to the next.
        inputchecks::RecordSpacing spacing;
        bool follows = true;
        MeteoDate missing;
        // Stops at the first refused pair, so missing keeps the date of that gap.
        for (std::size_t i = 1; i < c.dates.size() && follows; ++i)
        {
            follows = spacing.Follows(c.dates[i - 1], c.dates[i], missing);
        }
        EXPECT_EQ(follows, c.follows);
        if (!c.follows)
        {
            EXPECT_EQ(missing, c.missing);
        }
    }
}

TEST(InputChecks, AStationReportsWithAValueWithinTheNodataRange)
{
    struct Case
    {
        const char* name;
        std::vector<double> values;  // element 0 unused
        bool reports;
    };
    // Values beyond 9999 in either direction are missing. -9999 lies within that range but is
    // ruled out separately as the grids' marker, while -9998 counts.
    const Case kCases[] = {
        {"all missing", {0.0, -10000.0, -10000.0}, false},
        {"one valid", {0.0, -10000.0, -3.5}, true},
        {"the nodata bounds are valid", {0.0, 9999.0}, true},
        {"the grids' nodata value is no report", {0.0, -9999.0, -9999.0}, false},
        {"the grids' nodata value beside a valid one", {0.0, -9999.0, -9998.0}, true},
        {"above the bound", {0.0, 10000.0}, false},
        {"no station", {0.0}, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Element 0 is no station, so the count is the size minus 1: {0.0} means no stations, and
        // its 0.0 must not pass for a report.
        EXPECT_EQ(inputchecks::AnyStationReports(
                      c.values.data(), static_cast<int>(c.values.size()) - 1, 9999.0, -9999.0),
                  c.reports);
    }
}

}  // namespace
