/*
 * Table tests for the functions that build the names of result files and decide which calendar
 * moments a step falls on. Most of them depend on their arguments alone. StampedName also reads
 * and updates the last stamp and a repeat counter in the pool entry, so its results depend on the
 * order of the calls.
 */
#include "framework/resultnames.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/gridpool.h"

namespace
{

using resultnames::AggregateName;
using resultnames::BaseName;
using resultnames::LayerFileName;
using resultnames::MomentsAt;
using resultnames::StampedName;

TEST(ResultNames, BaseAndAggregateNames)
{
    struct Case
    {
        const char* name;
        int maxLength;
        const char* base;
        const char* sum;  // AggregateName with ".sum"
    };
    const Case cases[] = {
        {"x.grd", -1, "x", "x.sum"},
        {"out/run1/x.grd", -1, "x", "out/run1/x.sum"},
        {"tempm", -1, "tempm", "tempm.sum"},
        {"a.b.c", -1, "a", "a.sum"},
        {"out/.hidden", -1, "", "out/.sum"},
        {"dir.v2/x", -1, "x", "dir.v2/x.sum"},
        {"soilmoisture.stk", 4, "soil", "soilmoisture.sum"},
        {"ice", 4, "ice", "ice.sum"},
        {"/abs/path/q.asc", -1, "q", "/abs/path/q.sum"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BaseName(c.name, c.maxLength), c.base);
        EXPECT_EQ(AggregateName(c.name, ".sum"), c.sum);
    }
}

// A dot in a directory is no extension.
TEST(ResultNames, LayerNamesKeepTheExtension)
{
    // The layer goes before the last dot of the file name, unlike BaseName, which cuts at the
    // first: out/etp.x.asc becomes out/etp.x_Layer_2.asc.
    struct Case
    {
        const char* name;
        const char* layer2;
    };
    const Case kCases[] = {
        {"etp.grd", "etp_Layer_2.grd"},
        {"etp", "etp_Layer_2"},
        {"out/etp.x.asc", "out/etp.x_Layer_2.asc"},
        {"out.d/etp", "out.d/etp_Layer_2"},
        {"./etp.stat", "./etp_Layer_2.stat"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayerFileName(c.name, 2), c.layer2);
    }
}

TEST(ResultNames, StampedNamesCountRepeatsOfOneDate)
{
    // One entry serves all calls, because the repeat counter lives in it. The first call of a date
    // leaves the counter at 0 and adds no suffix, the third has it at 2 and ends in _002; a new
    // date sets it back to 0.
    GridPoolEntry entry;
    EXPECT_EQ(StampedName("x.grd", -1, 2016, 1, 1, 1, entry), "x_20160101.001");
    EXPECT_EQ(StampedName("x.grd", -1, 2016, 1, 1, 1, entry), "x_20160101.001_001");
    EXPECT_EQ(StampedName("x.grd", -1, 2016, 1, 1, 1, entry), "x_20160101.001_002");
    EXPECT_EQ(entry.repeatCounter, 2);
    EXPECT_EQ(StampedName("out/x.grd", -1, 2016, 3, 5, 24, entry), "out/x_20160305.024");
    EXPECT_EQ(entry.repeatCounter, 0);
    EXPECT_EQ(entry.lastStampYear, 2016);
    EXPECT_EQ(entry.lastStampMonth, 3);
    EXPECT_EQ(entry.lastStampDay, 5);
    EXPECT_EQ(entry.lastStampHour, 24);
    EXPECT_EQ(StampedName("out/soilmoisture.stk", 4, 2016, 3, 6, 24, entry),
              "out/soil_20160306.024");
}

// The sub-intervals of a step are numbered in order and the step's last call takes the date
// alone; a later whole call of the date (a repeated pass) counts on instead of overwriting it.
TEST(ResultNames, StampOfTheLastCallOfAStepIsTheDateAlone)
{
    struct Call
    {
        long hour;
        bool intermediate;
        const char* name;
    };
    // Hour 3 shows the shared count: the intermediate call takes _001, the whole call the plain
    // date, the next intermediate call _002 and the repeated whole call _003, as the plain name is
    // taken by then.
    const Call kCalls[] = {
        {1, true, "x_20160101.001_001"}, {1, true, "x_20160101.001_002"},
        {1, false, "x_20160101.001"},    {2, false, "x_20160101.002"},
        {3, true, "x_20160101.003_001"}, {3, false, "x_20160101.003"},
        {3, true, "x_20160101.003_002"}, {3, false, "x_20160101.003_003"},
    };
    GridPoolEntry entry;
    for (const Call& c : kCalls)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StampedName("x.grd", -1, 2016, 1, 1, c.hour, entry, c.intermediate), c.name);
    }
}

// The hour plus the shift must reach 24 for a day end, so hour 0 with shift 24 counts. Month and
// year ends also need the day end: 31 December at hour 23 gives none of the three. February ends
// on the 28th even in a leap year, and a month of 13 has no month end but keeps its day end.
TEST(ResultNames, MomentsFollowTheFrameworkCalendar)
{
    struct Case
    {
        const char* name;
        long hour, day, month, shift;
        bool dayEnd, monthEnd, yearEnd;
    };
    const Case cases[] = {
        {"hour 24", 24, 5, 3, 0, true, false, false},
        {"hour 12", 12, 5, 3, 0, false, false, false},
        {"shifted to 24", 0, 5, 3, 24, true, false, false},
        {"28 February of a leap year", 24, 28, 2, 0, true, true, false},
        {"29 February is no month end", 24, 29, 2, 0, true, false, false},
        {"30 April", 24, 30, 4, 0, true, true, false},
        {"31 December", 24, 31, 12, 0, true, true, true},
        {"31 December before its end", 23, 31, 12, 0, false, false, false},
        {"month outside the calendar", 24, 31, 13, 0, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const resultnames::OutputMoments m = MomentsAt(c.hour, c.day, c.month, c.shift, false);
        EXPECT_EQ(m.dayEnd, c.dayEnd);
        EXPECT_EQ(m.monthEnd, c.monthEnd);
        EXPECT_EQ(m.yearEnd, c.yearEnd);
        EXPECT_FALSE(m.runEnd);
    }
    // The end of the run is passed in and does not depend on the calendar: hour 1 of 1 January is
    // no day end and still reports it.
    EXPECT_TRUE(MomentsAt(1, 1, 1, 0, true).runEnd);
}

}  // namespace
