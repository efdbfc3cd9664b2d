/*
 * Checks how a land-use record turns fix-point days and curve values into the value for one day,
 * with small records from helpers and expectations worked out by hand. Evaluations leave the
 * record unchanged, return a number and put a failure into the caller's CurveFault; Report turns
 * that fault into the thrown code and the printed text. Element 0 of days and curves stands for
 * the last fix point of the year before, 366 days earlier, which lets the interpolation cross the
 * turn of the year. Small grids supply the days of single cells, which replace or complete the
 * record's own.
 */
#include "tables/landuserecord.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr double kTol = 1e-12;

// Per-cell arrays of one land-use layer and one grid row with two columns, laid out as the
// settings object hands them over: [layer][row][column], element 0 of each dimension unused.
class CellGrid
{
public:
    // Gives both columns the same value and links the pointer levels from the inside out: row,
    // rows, layers.
    explicit CellGrid(double value)
    {
        row_.fill(value);
        rows_ = {nullptr, row_.data()};
        layers_ = {nullptr, rows_.data()};
    }
    // The pointer arrays refer to this object's own members, so a copy would still point into the
    // source.
    CellGrid(const CellGrid&) = delete;
    CellGrid& operator=(const CellGrid&) = delete;
    double& At(int column) { return row_[column]; }
    // Points into this object, so it must not be used after the grid is gone.
    CellGridsView View() const { return layers_.data(); }

private:
    std::array<double, 3> row_{};
    std::array<double*, 2> rows_{};
    std::array<double**, 2> layers_{};
};

// Day-list stacks of one layer: [layer][level][row][column] with levels 0 to levels - 1.
class CellStack
{
public:
    // The vectors get their full size here and do not grow later, which keeps the row pointers
    // taken in the loop valid. Levels that SetList does not reach stay 0.
    explicit CellStack(int levels) : data_(levels), rows_(levels), levelRows_(levels)
    {
        for (int l = 0; l < levels; ++l)
        {
            rows_[l] = {nullptr, data_[l].data()};
            levelRows_[l] = rows_[l].data();
        }
        layers_ = {nullptr, levelRows_.data()};
    }
    CellStack(const CellStack&) = delete;
    CellStack& operator=(const CellStack&) = delete;
    // Sets levels 0 to n of one column.
    void SetList(int column, std::initializer_list<double> days)
    {
        int level = 0;
        // Levels are filled in list order without a bounds check, so a list must not be longer
        // than the level count given to the constructor.
        for (double d : days)
        {
            data_[level++][column] = d;
        }
    }
    CellStacksView View() const { return layers_.data(); }

private:
    std::vector<std::array<double, 3>> data_;
    std::vector<std::array<double*, 2>> rows_;
    std::vector<double**> levelRows_;
    std::array<double***, 2> layers_{};
};

// The outcome of reporting a fault: the thrown code, 0 if nothing was thrown, and the console
// text.
struct Reported
{
    int code = 0;
    std::string text;
};

// Runs ThrowIfFault against a diagnostic stream that writes to a string and to a file in a
// temporary folder. The inner block ends the stream before the text is read and before the folder
// goes away.
Reported Report(const CurveFault& fault)
{
    tarnutest::ScopedTempDir dir;
    std::ostringstream console;
    Reported result;
    {
        DiagStream diag(&console, dir.File("diag.xml"), 4);
        try
        {
            ThrowIfFault(diag, fault);
        }
        catch (int code)
        {
            result.code = code;
        }
    }
    result.text = console.str();
    return result;
}

// A land use as a one-line row leaves it: fix points 110, 140, 250, 280, altitude dependence
// 0.025, 0.025, -0.025, -0.025 days/m, canopy resistances 10, 20, ... 120 s/m.
LanduseRecord OneLineRecord()
{
    LanduseRecord r(7);
    r.Method = 1;
    const std::array<double, 12> canopy = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    r.SetMonthlyResistances(canopy);
    const std::array<int, 4> days = {110, 140, 250, 280};
    r.SetJulDays(days);
    // Element 0 repeats the last value, as it stands for day 280 of the year before, which is day
    // 280 - 366 = -86.
    r.LAI = {2, 1, 3, 5, 2};
    r.AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    r.TReduWet = 0.95;
    return r;
}

// Method 3 with a start fix point: 60, start (-1), 30 days after the start, 300.
LanduseRecord PhenologyRecord(int method)
{
    LanduseRecord r(12);
    r.Method = method;
    const std::array<int, 4> days = {60, -1, 30, 300};
    r.SetJulDays(days);
    r.StartFixPoint = 2;
    r.LAI = {0.5, 1, 2, 6, 0.5};
    // The same numbers for the resistance, so that a case can compare which curve holds and which
    // moves.
    r.rsc = r.LAI;
    return r;
}

}  // namespace

TEST(LanduseRecord, RecordAtAGridCellOnlyInsideTheTable)
{
    // A table of two land uses: element 0 holds the count.
    std::vector<LanduseRecord> table(3);
    table[0].Code = 2;
    struct Case
    {
        const char* name;
        double position;
        int expected;  // table element, -1: none
    };
    const Case kCases[] = {
        {"first", 1.0, 1},           {"last", 2.0, 2},
        {"fraction", 1.7, 1},        {"nodata", -9999.0, -1},
        {"zero", 0.0, -1},           {"below one", 0.99, -1},
        {"past the table", 2.5, -1}, {"not a number", std::nan(""), -1},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const LanduseRecord* record = LanduseRecordAt(table.data(), c.position, -9999.0);
        EXPECT_EQ(record, c.expected < 0 ? nullptr : &table[c.expected]);
    }
    EXPECT_EQ(LanduseRecordAt(nullptr, 1.0, -9999.0), nullptr);
    // A grid whose nodata value lies inside the table still marks no land use.
    EXPECT_EQ(LanduseRecordAt(table.data(), 2.0, 2.0), nullptr);
}

// 1900 is no leap year and 2000 is one. A day 0 passes as 0, and month 14 counts as December: 334
// + 5 = 339.
TEST(LanduseRecord, DayOfYearFollowsTheGregorianLeapYears)
{
    struct Case
    {
        int day, month, year, expected;
    };
    constexpr Case kCases[] = {
        {1, 3, 2000, 61},    {1, 3, 1900, 60}, {1, 3, 2004, 61}, {31, 12, 2001, 365},
        {31, 12, 2004, 366}, {1, 1, 2001, 1},  {0, 1, 2001, 0},  {5, 14, 2001, 339},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                     std::to_string(c.year));
        CurveFault fault;
        EXPECT_EQ(LanduseRecord::DayOfYear(c.day, c.month, c.year, fault), c.expected);
        EXPECT_EQ(fault.code, 0);
    }
}

TEST(LanduseRecord, DayOfYearOutsideTheYearFailsWith150)
{
    CurveFault fault;
    // December starts after day 335 in a leap year, so the 32nd gives 367.
    LanduseRecord::DayOfYear(32, 12, 2004, fault);
    Reported r = Report(fault);
    EXPECT_EQ(r.code, 150);
    EXPECT_NE(r.text.find("day of year 367 of the date 32.12.2004 is outside 0 to 366"),
              std::string::npos)
        << r.text;
}

// The shift is (altitude - 400) * AltDep in whole days: at 1400 m 1000 * 0.025 = 25, which moves
// 110 to 135 and 250 back to 225. Element 0 moves with the last fix point, from -86 to -111, so
// the distance over the turn of the year stays right.
TEST(LanduseRecord, ShiftsFixPointsByAltitude)
{
    const LanduseRecord r = OneLineRecord();
    struct Case
    {
        double altitude;
        std::array<int, 5> expected;
    };
    const Case kCases[] = {
        {1400.0, {-111, 135, 165, 225, 255}}, {400.0, {-86, 110, 140, 250, 280}},
        {399.0, {-86, 110, 140, 250, 280}},  // shifts of 0.025 days truncate to 0
        {420.0, {-86, 110, 140, 250, 280}},  // and half days too
        {1000.0, {-101, 125, 155, 235, 265}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.altitude);
        std::array<int, 5> shifted{};
        CurveFault fault;
        EXPECT_TRUE(r.CorrectFixPointsForAltitude(-1, c.altitude, shifted, fault));
        EXPECT_EQ(shifted, c.expected);
        EXPECT_EQ(fault.code, 0);
    }
}

// Past the last fix point the curve heads for day 110 + 366 = 476, a span of 196 days; day 323 is
// 43 days into it. Before the first one it comes from element 0 at day -86, so day 1 is 87 days
// into the same span. At 1400 m the ends are -111 and 135, a span of 246, and day 110 is 221 days
// into it.
TEST(LanduseRecord, InterpolatesBetweenShiftedFixPoints)
{
    const LanduseRecord r = OneLineRecord();  // LAI 1, 3, 5, 2 on days 110, 140, 250, 280
    struct Case
    {
        const char* name;
        int day;
        double altitude;
        double expected;
    };
    const Case kCases[] = {
        {"on the first fix point", 110, 400.0, 1.0},
        {"halfway to the second", 125, 400.0, 2.0},
        {"halfway from 140 to 250", 195, 400.0, 4.0},
        {"on the last fix point", 280, 400.0, 2.0},
        {"after the last, toward next year's first", 323, 400.0, (2.0 * 153 + 43) / 196},
        {"day 366 wraps like day 0", 366, 400.0, (2.0 * 110 + 86) / 196},
        {"before the first, from element 0", 1, 400.0, (2.0 * 109 + 87) / 196},
        {"fix point 1 lies on day 135 at 1400 m", 135, 1400.0, 1.0},
        {"halfway at 1400 m", 150, 1400.0, 2.0},
        {"day 110 at 1400 m", 110, 1400.0, (2.0 * 25 + 221) / 246},
        {"399 m is unshifted", 125, 399.0, 2.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        CurveFault fault;
        EXPECT_NEAR(r.LeafAreaIndexAtDay(c.day, 1, 1, 1, c.altitude, fault), c.expected, kTol);
        EXPECT_EQ(fault.code, 0);
    }
}

// From day 300 to day 100 of the next year it is 166 days. Day 350 is 50 days into that stretch
// and day 20 is 86 days into it, counted from element 0 at day -66.
TEST(LanduseRecord, WrapsOverTheTurnOfTheYear)
{
    LanduseRecord r(3);
    r.Method = 2;
    const std::array<int, 2> days = {100, 300};
    r.SetJulDays(days);
    r.LAI = {1, 3, 1};
    CurveFault fault;
    EXPECT_NEAR(r.LeafAreaIndexAtDay(350, 1, 1, 1, 400.0, fault), 1.0 + 2.0 * 50 / 166, kTol);
    EXPECT_NEAR(r.LeafAreaIndexAtDay(20, 1, 1, 1, 400.0, fault), 1.0 + 2.0 * 86 / 166, kTol);
    EXPECT_EQ(fault.code, 0);
}

// The leap day moves the same date one day along the curve: day 126 lies 16 days after fix point 1
// and 14 before fix point 2, giving (1 * 14 + 3 * 16) / 30.
TEST(LanduseRecord, DateFormsCountLeapDays)
{
    const LanduseRecord r = OneLineRecord();
    CurveFault fault;
    // 5 May is day 126 in 2004 and day 125 in 2001.
    EXPECT_NEAR(r.GetLeafAreaIndex(5, 5, 2004, 1, 1, 1, 400.0, fault), (14.0 + 48.0) / 30, kTol);
    EXPECT_NEAR(r.GetLeafAreaIndex(5, 5, 2001, 1, 1, 1, 400.0, fault), 2.0, kTol);
    EXPECT_EQ(fault.code, 0);
}

// Values change linearly from one 15th to the next, so the divisor is the length of the month in
// which the stretch begins. 31 January is 16 days past the 15th: (10 * 15 + 20 * 16) / 31. The
// stretch from 15 February takes 29 days in a leap year and 28 otherwise.
TEST(LanduseRecord, MonthlyResistancesHoldOnThe15th)
{
    const LanduseRecord r = OneLineRecord();  // month m: 10 m s/m; element 0 = 120, 13 = 10
    struct Case
    {
        const char* name;
        int day, month, year;
        double expected;
    };
    const Case kCases[] = {
        {"15 March", 15, 3, 2001, 30.0},
        {"31 January", 31, 1, 2001, (10.0 * 15 + 20.0 * 16) / 31},
        {"1 February", 1, 2, 2001, (10.0 * 14 + 20.0 * 17) / 31},
        {"1 January from December", 1, 1, 2001, (120.0 * 14 + 10.0 * 17) / 31},
        {"31 December toward January", 31, 12, 2001, (120.0 * 15 + 10.0 * 16) / 31},
        {"20 February, leap year", 20, 2, 2004, (20.0 * 24 + 30.0 * 5) / 29},
        {"20 February, common year", 20, 2, 2001, (20.0 * 23 + 30.0 * 5) / 28},
        {"10 March, leap year", 10, 3, 2004, (20.0 * 5 + 30.0 * 24) / 29},
        {"10 March, common year", 10, 3, 2001, (20.0 * 5 + 30.0 * 23) / 28},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        CurveFault fault;
        EXPECT_NEAR(r.InterpolateMonthly(c.day, c.month, c.year, fault), c.expected, kTol);
        EXPECT_NEAR(r.InterpolateMonthlyInterception(c.day, c.month, c.year, fault), c.expected,
                    kTol);
        // The altitude of 1400 m would shift fix points by 25 days; monthly values must not move
        // with it.
        EXPECT_NEAR(r.GetCanopyResistance(c.day, c.month, c.year, 1, 1, 1, 1400.0, fault),
                    c.expected, kTol);
        EXPECT_EQ(fault.code, 0);
    }
    CurveFault fault;
    // The one-line row sets no evaporation resistance, so the 200 that SetJulDays fills in comes
    // back.
    EXPECT_NEAR(r.GetEvaporationResistance(20, 7, 2001, 1, 1, 1, 400.0, fault), 200.0, kTol);
    // By day of year (a common year): day 46 is 15 February, day 0 and day 366 count as 1 January.
    EXPECT_NEAR(r.CanopyResistanceAtDay(46, 1, 1, 1, 400.0, fault), 20.0, kTol);
    EXPECT_NEAR(r.CanopyResistanceAtDay(0, 1, 1, 1, 400.0, fault), (120.0 * 14 + 170) / 31, kTol);
    EXPECT_NEAR(r.InterceptionResistanceAtDay(366, 1, 1, 1, 400.0, fault), (120.0 * 14 + 170) / 31,
                kTol);
    EXPECT_EQ(fault.code, 0);
}

// A refused input gives NaN together with a fault, so a caller that does not look at the fault
// still gets no usable number.
TEST(LanduseRecord, MonthlyRuleRefusesBadDaysAndMonths)
{
    const LanduseRecord r = OneLineRecord();
    CurveFault negative;
    EXPECT_TRUE(std::isnan(r.CanopyResistanceAtDay(-1, 1, 1, 1, 400.0, negative)));
    Reported n = Report(negative);
    EXPECT_EQ(n.code, 153);
    EXPECT_NE(n.text.find("negative day of year -1 for the monthly resistances of land "
                          "use 7"),
              std::string::npos)
        << n.text;

    CurveFault month;
    EXPECT_TRUE(std::isnan(r.InterpolateMonthly(15, 13, 2001, month)));
    Reported m = Report(month);
    EXPECT_EQ(m.code, 154);
    EXPECT_NE(m.text.find("month 13 outside 1 to 12 for the monthly resistances of land "
                          "use 7"),
              std::string::npos)
        << m.text;
}

// A start day of -1 marks a cell that has not started, and the held curve stays at the value of
// fix point 1. Once the cell starts on day 120, fix point 3 lies on day 150, so day 135 is halfway
// between 2 and 6. The start day itself still gives the held value 1, not the 2 of fix point 2.
TEST(LanduseRecord, DynamicPhenologyHoldsUntilTheCellsStartDay)
{
    CellGrid startDays(-1.0);
    startDays.At(2) = 120.0;  // column 1 has not started, column 2 started on day 120
    struct Case
    {
        const char* name;
        int method;
        bool lai;  // else rsc
        int column;
        int day;
        double expected;
    };
    // The last case follows the straight line from day 60 to the unset start at day -1: 1 + (100 -
    // 60) / (-1 - 60) = 21 / 61. Method 6 holds the leaf area index but not the resistance.
    const Case kCases[] = {
        {"not started: holds after fix point 1", 3, true, 1, 100, 1.0},
        {"not started: holds all season", 3, true, 1, 200, 1.0},
        {"not started: before fix point 1", 3, true, 1, 40, (0.5 * 20 + 106) / 126},
        {"started: holds up to the start day", 3, true, 2, 120, 1.0},
        {"started: after the start", 3, true, 2, 135, 4.0},
        {"started: 30 days later to day 300", 3, true, 2, 200, (6.0 * 100 + 0.5 * 50) / 150},
        {"method 4 holds rsc", 4, false, 1, 100, 1.0},
        {"method 6 holds LAI", 6, true, 1, 100, 1.0},
        {"method 6 moves rsc toward the unset start", 6, false, 1, 100, 21.0 / 61},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, because the method differs.
        LanduseRecord r = PhenologyRecord(c.method);
        r.SetCellStartDays(startDays.View());
        CurveFault fault;
        const double value = c.lai ? r.LeafAreaIndexAtDay(c.day, 1, 1, c.column, 400.0, fault)
                                   : r.CanopyResistanceAtDay(c.day, 1, 1, c.column, 400.0, fault);
        EXPECT_NEAR(value, c.expected, kTol);
        EXPECT_EQ(fault.code, 0);
    }
    // Without per-cell start days every cell counts as not started.
    const LanduseRecord r = PhenologyRecord(3);
    // Day 200 on the column that had started above; without the grid it is back at the held value.
    CurveFault fault;
    EXPECT_NEAR(r.LeafAreaIndexAtDay(200, 1, 1, 2, 400.0, fault), 1.0, kTol);
}

// The start is limited only when the date is past maxStartJDforDP1. Day 121 is past 100, so TStart
// becomes 70, and the 30 days of fix point 3 added to it give day 100 again. Day 60 is not past it
// and leaves -1, the mark for not started.
TEST(LanduseRecord, LimitPhenologyStartMovesTheStartBack)
{
    tarnutest::ScopedTempDir dir;
    std::ostringstream console;
    DiagStream diag(&console, dir.File("diag.xml"), 4);

    LanduseRecord late = PhenologyRecord(3);
    late.maxStartJDforDP1 = 100;
    late.TStart = -1;
    late.LimitPhenologyStart(diag, 1, 5, 2001);  // day 121
    EXPECT_TRUE(late.PhenologyActive);
    EXPECT_EQ(late.TStart, 100 - 30);

    LanduseRecord early = PhenologyRecord(3);
    early.maxStartJDforDP1 = 100;
    early.TStart = -1;
    early.LimitPhenologyStart(diag, 1, 3, 2001);  // day 60
    EXPECT_EQ(early.TStart, -1);

    // A record of method 1 has no dynamic start, so the call must leave its phenology inactive.
    LanduseRecord fixed = OneLineRecord();
    fixed.LimitPhenologyStart(diag, 1, 5, 2001);
    EXPECT_FALSE(fixed.PhenologyActive);

    // 40 December 2001 would be day 374. This method takes the stream and throws the code itself,
    // where the evaluations fill a CurveFault.
    LanduseRecord bad = PhenologyRecord(4);
    int code = 0;
    try
    {
        bad.LimitPhenologyStart(diag, 40, 12, 2001);
    }
    catch (int c)
    {
        code = c;
    }
    EXPECT_EQ(code, 150);
}

// A cell's list takes the place of the record's days. Column 1 has day 150 between 120 and 170, so
// 30 of 50 days lead from 4 to 6, while the record's own fix point on day 150 would give 4.
TEST(LanduseRecord, CellDayListsReplaceTheFixPoints)
{
    CellStack lists(5);
    lists.SetList(1, {0, 1, 120, 170, 366});
    // The -1 at level 2 marks a day not reached yet, and level 0 holds the forcing sum at which
    // the waiting began.
    lists.SetList(2, {50, 1, -1, 170, 366});  // fix point 2 waits for forcing from 50 to 200
    CellGrid forcing(0.0);
    forcing.At(2) = 125.0;

    LanduseRecord r(5);
    r.Method = 5;
    const std::array<int, 4> days = {1, 90, 150, 366};
    r.SetJulDays(days);
    r.ForcingThreshold = {-1, -1, 200, -1, -1};
    r.LAI = {1, 1, 4, 6, 1};
    r.SetCellDayLists(lists.View(), 4);
    r.SetCellForcingSums(forcing.View());
    EXPECT_EQ(r.CellListCount, 4);

    CurveFault fault;
    EXPECT_NEAR(r.LeafAreaIndexAtDay(150, 1, 1, 1, 400.0, fault), (4.0 * 20 + 6.0 * 30) / 50, kTol);
    // Progress is measured in forcing, not in days: (125 - 50) / (200 - 50) is one half, so the
    // value is halfway from 1 to 4, whatever the day.
    EXPECT_NEAR(r.LeafAreaIndexAtDay(100, 1, 1, 2, 400.0, fault), (75.0 + 4.0 * 75) / 150, kTol);
    // The altitude does not move a cell's own days.
    EXPECT_NEAR(r.LeafAreaIndexAtDay(150, 1, 1, 1, 2400.0, fault), (4.0 * 20 + 6.0 * 30) / 50,
                kTol);
    EXPECT_EQ(fault.code, 0);

    // Method 6 reads the same lists without forcing segments.
    r.Method = 6;
    EXPECT_NEAR(r.LeafAreaIndexAtDay(150, 1, 1, 1, 400.0, fault), (4.0 * 20 + 6.0 * 30) / 50, kTol);
    EXPECT_EQ(fault.code, 0);
}

// No start fix point gives 0, and a day that does not count gives -1. On the record's own fix
// points the day comes back on the fix point and -1 the day after; on a cell's list a day between
// start and stop, such as 130, comes back too. The stop day no longer belongs to the period.
TEST(LanduseRecord, VegetationPeriodAndStopDays)
{
    LanduseRecord r(4);
    r.Method = 2;
    const std::array<int, 4> days = {110, 140, 250, 280};
    r.SetJulDays(days);
    struct Case
    {
        const char* name;
        int start, stop, day;
        double period, stopDay;
    };
    const Case kCases[] = {
        {"no start fix point", 0, 0, 140, 0.0, 0.0},
        {"start on fix point 2", 2, 0, 140, 140.0, 0.0},
        {"day after fix point 2", 2, 0, 141, -1.0, 0.0},
        {"fix point 3", 2, 0, 250, 250.0, 0.0},
        {"stop on fix point 3", 2, 3, 250, -1.0, 250.0},
        {"day after the stop", 2, 3, 251, -1.0, -1.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        r.StartVegetationPeriodForBalance = c.start;
        r.StopVegetationPeriodForBalance = c.stop;
        CurveFault fault;
        EXPECT_EQ(r.VegetationPeriodDay(c.day, 1, 1, 1, 400.0, fault), c.period);
        EXPECT_EQ(r.VegetationStopDay(c.day, 1, 1, 1, 400.0, fault), c.stopDay);
        EXPECT_EQ(fault.code, 0);
    }

    // On a cell's own days.
    CellStack lists(5);
    lists.SetList(1, {0, 1, 120, 170, 366});
    LanduseRecord listed(5);
    listed.Method = 6;
    // These days differ from the list on purpose: a result of 170 can come only from the cell's
    // own days.
    listed.SetJulDays(days);
    listed.SetCellDayLists(lists.View(), 4);
    listed.StartVegetationPeriodForBalance = 2;
    listed.StopVegetationPeriodForBalance = 3;
    CurveFault fault;
    EXPECT_EQ(listed.VegetationPeriodDay(130, 1, 1, 1, 400.0, fault), 130.0);
    EXPECT_EQ(listed.VegetationPeriodDay(200, 1, 1, 1, 400.0, fault), -1.0);
    EXPECT_EQ(listed.VegetationStopDay(170, 1, 1, 1, 400.0, fault), 170.0);
    EXPECT_EQ(listed.VegetationStopDay(171, 1, 1, 1, 400.0, fault), -1.0);
    // 19 June 2001 is day 151 + 19 = 170, so the date form has to agree with the form by day of
    // year.
    EXPECT_EQ(listed.GetVegetationStopDay(19, 6, 2001, 1, 1, 1, 400.0, fault), 170.0);
    EXPECT_EQ(fault.code, 0);
}

// Day 125 lies halfway between 0.6 and 0.7, and day 323 is 43 of the 196 days from 0.9 back to
// 0.6.
TEST(LanduseRecord, NFactorFollowsTheUnshiftedDays)
{
    LanduseRecord r = OneLineRecord();
    r.NFactor = {0.9, 0.6, 0.7, 0.8, 0.9};  // on days 110, 140, 250, 280
    CurveFault fault;
    EXPECT_NEAR(r.NFactorAtDay(125, fault), 0.65, kTol);
    EXPECT_NEAR(r.NFactorAtDay(323, fault), (0.9 * 153 + 0.6 * 43) / 196, kTol);
    // No cell or altitude is passed here, so nothing could shift the days.
    EXPECT_NEAR(r.GetNFactor(5, 5, 2001, fault), 0.65, kTol);  // day 125
    // The leaf area index of the same record moves with the altitude; the n-factor has none.
    EXPECT_NEAR(r.LeafAreaIndexAtDay(125, 1, 1, 1, 1400.0, fault), (2.0 * 10 + 236) / 246, kTol);
    EXPECT_EQ(fault.code, 0);
}

TEST(LanduseRecord, OneLineRowsReadAsMissingKeys)
{
    // What a one-line row does not set has the meaning of an absent block-row key, so the soil,
    // silting-up and surface-routing models see "not given" rather than garbage or zeros.
    const LanduseRecord r = OneLineRecord();
    CurveFault fault;
    // Compared exactly: the marker must come through the evaluation as it is, or a comparison with
    // it would miss.
    EXPECT_EQ(r.GetNFactor(1, 7, 2001, fault), LanduseRecord::kNotGiven);
    EXPECT_EQ(r.GetNFactorFreezing(), -9999.9);
    EXPECT_EQ(r.GetNFactorThawing(), -9999.9);
    EXPECT_NEAR(r.GetStemDiameter(1, 7, 2001, 1, 1, 1, 900.0, fault), 0.01, kTol);
    EXPECT_NEAR(r.GetResidueCoverage(1, 7, 2001, 1, 1, 1, 900.0, fault), 0.01, kTol);
    EXPECT_EQ(fault.code, 0);
    // Starts at a value that is not expected, so the check shows that the call sets it.
    int count = -1;
    std::span<const int> dates;
    r.GetSoilTillage(count, dates);
    // A count of 0 goes with a list of one element, the marker -9999, so a reader has to go by the
    // count and not by the size.
    EXPECT_EQ(count, 0);
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0], -9999);
    EXPECT_EQ(r.GetCultivationType(), 3);
    EXPECT_EQ(r.GetCropDistX(), 0.3);
    EXPECT_EQ(r.GetCropDistY(), 0.3);
    EXPECT_EQ(r.GetKST(), 10.0);
    EXPECT_EQ(r.GetCWR(), 1.5);
    double a = 0, b = 0, c = 0;
    const std::array<double, 3> rough = {0.0198, 0.712, 0.142};
    r.GetRoughCoeff1(a, b, c);
    EXPECT_EQ((std::array<double, 3>{a, b, c}), rough);
    r.GetRoughCoeff2(a, b, c);
    EXPECT_EQ((std::array<double, 3>{a, b, c}), rough);
    // Construction values that the vegetation-period balance relies on stay as they are.
    EXPECT_EQ(r.GetStopVegetationPeriod(), 1000);
    EXPECT_EQ(r.GetJDVegetationReset(), 1);
    EXPECT_EQ(r.GetJDVegetationWrite(), 0);
    EXPECT_EQ(r.GetParameterMask(), 255);
    EXPECT_EQ(r.GetParameterMaskText(), "11111111");
    EXPECT_EQ(r.GetIntercepCap(), -1.0);
    EXPECT_EQ(r.GetLanduseCode(), 7);
}

// SetJulDays puts the last day minus 366 in front, 300 - 366 = -66, and gives the curves one
// element more than there are fix points, filled with their defaults.
TEST(LanduseRecord, FillingHelpersKeepTheWrapElements)
{
    LanduseRecord r(2);
    r.Method = 2;
    const std::array<int, 3> days = {90, 180, 300};
    r.SetJulDays(days);
    EXPECT_EQ(r.JulDays, (std::vector<int>{-66, 90, 180, 300}));
    EXPECT_EQ(r.FixPointCount, 3);
    EXPECT_EQ(r.rs_interception, (std::vector<double>(4, 20.0)));
    EXPECT_EQ(r.rs_evaporation, (std::vector<double>(4, 200.0)));
    EXPECT_EQ(r.NFactor, (std::vector<double>(4, -9999.9)));
    EXPECT_EQ(r.LAI.size(), 4u);

    const std::array<int, 2> tillage = {100, 200};
    // Tillage days get the same leading element, 200 - 366 = -166.
    r.SetSoilTillage(tillage);
    EXPECT_EQ(r.SoilTillage, (std::vector<int>{-166, 100, 200}));
    EXPECT_EQ(r.SoilTillageCount, 2);
    // An empty list leaves the marker alone in the vector and sets the count back to 0, so nothing
    // of the earlier dates remains.
    r.SetSoilTillage({});
    EXPECT_EQ(r.SoilTillage, (std::vector<int>{-9999}));
    EXPECT_EQ(r.SoilTillageCount, 0);

    // Monthly resistances survive the fix points of a one-line row, whichever comes first.
    const LanduseRecord line = OneLineRecord();
    // Twelve months and a wrap element at either end: December in front of January and January
    // after December. The four fix points would have given five elements.
    EXPECT_EQ(line.rsc.size(), 14u);
    EXPECT_EQ(line.rsc[0], 120.0);
    EXPECT_EQ(line.rsc[13], 10.0);
    EXPECT_EQ(line.rs_interception, line.rsc);
}

// Indexes outside 0 to the number of fix points give -1 for a day and 0 for an altitude dependence
// instead of reading past the vectors; element 0 itself is valid.
TEST(LanduseRecord, AccessorsOutsideTheFixPoints)
{
    LanduseRecord r = OneLineRecord();
    EXPECT_EQ(r.GetJulDay(5), -1);
    EXPECT_EQ(r.GetJulDay(-1), -1);
    EXPECT_EQ(r.GetJulDay(4), 280);
    EXPECT_EQ(r.GetAltDep(-1), 0.0);
    EXPECT_EQ(r.GetAltDep(1), 0.025);
    // The threshold is set but counts under method 5 alone; under method 4 the accessor answers
    // -1.
    r.Method = 4;
    r.ForcingThreshold = {0, 5, 0, 0, 0};
    EXPECT_EQ(r.GetForcingThreshold(1), -1.0);
    r.Method = 5;
    EXPECT_EQ(r.GetForcingThreshold(1), 5.0);
    // The result is the bitwise AND with the mask. 129 is 0x81, which has no bit in common with
    // 0x40.
    EXPECT_EQ(r.TestParameterMask(0x81), 0x81);
    r.SetParameterMask(129);
    EXPECT_EQ(r.TestParameterMask(0x40), 0);
    EXPECT_EQ(LanduseRecord::InterpolateLinear(0, 1, 10, 3, 5), 2.0);
    // Two fix points on the same day would mean a division by zero; the first value is returned.
    EXPECT_EQ(LanduseRecord::InterpolateLinear(4, 1, 4, 3, 5), 1.0);
}

// At 534 m the last fix point moves by 134 * 0.5 = 67 days to 367, past the end of the year. The
// evaluation fails although day 50 is nowhere near that fix point.
TEST(LanduseRecord, AltitudeShiftOutOfTheYearFailsWith152)
{
    LanduseRecord r(9);
    r.Method = 2;
    const std::array<int, 2> days = {100, 300};
    r.SetJulDays(days);
    r.AltDep = {0.5, 0.1, 0.5};
    // Has no part in the shift; it is there to be found in the message of the root depth.
    r.TStart = 4;
    CurveFault fault;
    EXPECT_TRUE(std::isnan(r.AlbedoAtDay(50, 1, 1, 2, 534.0, fault)));  // 300 + 67 = 367
    Reported plain = Report(fault);
    EXPECT_EQ(plain.code, 152);
    EXPECT_NE(plain.text.find("\n---ERROR--\naltitude correction resulted in a Julian day "
                              "of 367 for fix point 2 (JD should be between 1 and 366)"),
              std::string::npos)
        << plain.text;
    // The albedo reports the fault without the cell, in contrast to the root depth below.
    EXPECT_EQ(plain.text.find("Coordinates"), std::string::npos);

    // The root depth also names the cell.
    CurveFault root;
    EXPECT_TRUE(std::isnan(r.RootDepthAtDay(50, 1, 1, 2, 534.0, root)));
    Reported cell = Report(root);
    EXPECT_EQ(cell.code, 152);
    EXPECT_NE(cell.text.find("Julian day of 367 for fix point 2"), std::string::npos);
    EXPECT_NE(cell.text.find("Coordinates: i=1, j=2\nLayer=1\nAltitude=534m\nJulday=50"
                             "\nLanduse Code=9\nTStart=4"),
              std::string::npos)
        << cell.text;

    // Below -1 fails as well; -1 itself is an unstarted cell and passes.
    CurveFault low;
    r.AltDep = {0.0, -0.5, 0.0};
    // The same fault object serves both calls, which works because the first one leaves its code
    // at 0.
    r.LeafAreaIndexAtDay(50, 1, 1, 1, 600.0, low);  // 100 - 100 = 0 passes
    EXPECT_EQ(low.code, 0);
    r.LeafAreaIndexAtDay(50, 1, 1, 1, 604.0, low);  // 100 - 102 = -2
    EXPECT_EQ(low.code, 152);
    // The fault keeps the day that was out of range and the number of its fix point, from which
    // the message is made.
    EXPECT_EQ(low.value, -2.0);
    EXPECT_EQ(low.fixPoint, 1);
}

// Two ways to lack something to interpolate: no fix points at all, and a curve shorter than the
// days. Four fix points need five values because of element 0.
TEST(LanduseRecord, CurvesWithoutFixPointsFailWith151)
{
    LanduseRecord empty(11);
    empty.Method = 2;
    CurveFault none;
    EXPECT_TRUE(std::isnan(empty.LeafAreaIndexAtDay(100, 1, 1, 1, 400.0, none)));
    Reported n = Report(none);
    EXPECT_EQ(n.code, 151);
    EXPECT_NE(n.text.find("land use 11 has no fix-point days (JulDays) to interpolate "
                          "between"),
              std::string::npos)
        << n.text;

    LanduseRecord shortCurve = OneLineRecord();
    shortCurve.VCF.resize(3);
    CurveFault length;
    EXPECT_TRUE(std::isnan(shortCurve.VegetationCoverAtDay(100, 1, 1, 1, 400.0, length)));
    Reported l = Report(length);
    EXPECT_EQ(l.code, 151);
    EXPECT_NE(l.text.find("land use 7: a day curve holds 3 values where 5 are needed"),
              std::string::npos)
        << l.text;
}

// Month 0 would be fault 154, but the object already holds 153 for day -5 and keeps it. So one
// fault object can collect a whole loop and still name the first cause.
TEST(LanduseRecord, KeepsTheFirstFault)
{
    const LanduseRecord r = OneLineRecord();
    CurveFault fault;
    r.CanopyResistanceAtDay(-5, 1, 1, 1, 400.0, fault);
    r.InterpolateMonthly(1, 0, 2001, fault);
    EXPECT_EQ(fault.code, 153);
    EXPECT_EQ(fault.value, -5.0);
    // A later good evaluation still gives its value.
    EXPECT_NEAR(r.LeafAreaIndexAtDay(125, 1, 1, 1, 400.0, fault), 2.0, kTol);
    EXPECT_EQ(fault.code, 153);
    // An empty fault must neither throw nor print.
    Reported none = Report(CurveFault{});
    EXPECT_EQ(none.code, 0);
    EXPECT_TRUE(none.text.empty());
}

// The record is changed only before the threads start; from then on it is read through a const
// reference.
TEST(LanduseRecord, ThreadsEvaluateOneRecordAtOnce)
{
    // Many threads evaluate one record at different altitudes and start days; each must get the
    // value of a lone evaluation.
    CellGrid startDays(-1.0);
    startDays.At(2) = 120.0;
    LanduseRecord r = PhenologyRecord(3);
    r.AltDep = {0.02, 0.02, 0.0, 0.0, 0.02};
    r.SetCellStartDays(startDays.View());
    r.StartVegetationPeriodForBalance = 3;
    const LanduseRecord& shared = r;

    constexpr int kCount = 4000;
    std::vector<double> serial(kCount), parallel(kCount);
    // Neighbouring n alternate between the cell that has not started and the one that started on
    // day 120, and the altitude steps through seven values from 100 to 1600 m. A result or shift
    // kept in the record between calls would therefore be overwritten by unlike work.
    auto evaluate = [&shared](int n, CurveFault& fault)
    {
        const int day = 1 + n % 366;
        const int column = 1 + n % 2;
        const double altitude = 100.0 + (n % 7) * 250.0;
        return shared.LeafAreaIndexAtDay(day, 1, 1, column, altitude, fault) +
               shared.RootDepthAtDay(day, 1, 1, column, altitude, fault) +
               shared.VegetationPeriodDay(day, 1, 1, column, altitude, fault);
    };
    CurveFault serialFault;
    for (int n = 0; n < kCount; ++n)
    {
        serial[n] = evaluate(n, serialFault);
    }
    // Checked before the comparison, because a failed evaluation gives NaN, which is unequal even
    // to itself.
    ASSERT_EQ(serialFault.code, 0);
    int faults = 0;
#pragma omp parallel num_threads(4) reduction(+ : faults)
    {
        // One fault object per thread, since evaluations write to it; sharing one would be a data
        // race.
        CurveFault fault;
#pragma omp for schedule(dynamic, 7)
        for (int n = 0; n < kCount; ++n)
        {
            parallel[n] = evaluate(n, fault);
        }
        // Adds to the thread's own copy, and the reduction sums the copies at the end of the
        // region.
        faults += fault.code != 0 ? 1 : 0;
    }
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(serial, parallel);
}

// Blanks, tabs, line ends, commas and semicolons separate the days, alone or together, and a sign
// is allowed. Parsing stops at the first field that is not a whole int: the days before it are
// kept and the field is returned for the message. 99999999999 fails because it does not fit into
// an int. Blank text is a valid empty list.
TEST(LanduseRecord, ParsesDayListsWithBlanksOrCommas)
{
    struct Case
    {
        const char* text;
        std::vector<int> days;
        bool ok;
        const char* badField;
    };
    const Case kCases[] = {
        {" 1 90 180 270 366", {1, 90, 180, 270, 366}, true, ""},
        {" 1, 100, 200, 366", {1, 100, 200, 366}, true, ""},
        {"1,100,200,366", {1, 100, 200, 366}, true, ""},
        {"\t110\n 140\r\n250 ;280 ", {110, 140, 250, 280}, true, ""},
        {" 60 -1 +30 300", {60, -1, 30, 300}, true, ""},
        {"  ", {}, true, ""},
        {" 1 2 x 4", {1, 2}, false, "x"},
        {" 1 90.5 180", {1}, false, "90.5"},
        {" 1 99999999999", {1}, false, "99999999999"},
        {" 1 +-3", {1}, false, "+-3"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.text);
        const DayListParse parsed = ParseDayList(c.text);
        EXPECT_EQ(parsed.days, c.days);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.badField, c.badField);
    }
}

// The codes start at element 1, so layer k finds its code at element k, and LayerCount leaves out
// element 0. The positions start as a copy of the codes.
TEST(MultiLayerLanduseRecord, DefaultsAndLayerCodes)
{
    MultiLayerLanduseRecord r;
    EXPECT_EQ(r.LayerCount, 1);
    EXPECT_EQ(r.k_extinct, 0.3);
    EXPECT_EQ(r.LAI_scale, 10.0);
    EXPECT_TRUE(r.LayerCodes.empty());
    const std::array<int, 3> codes = {3, 4, 7};
    r.SetLayerCodes(codes);
    EXPECT_EQ(r.LayerCodes, (std::vector<int>{3, 3, 4, 7}));
    EXPECT_EQ(r.LayerPositions, r.LayerCodes);
    EXPECT_EQ(r.LayerCount, 3);
}
