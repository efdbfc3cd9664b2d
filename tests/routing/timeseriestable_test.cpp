#include "routing/timeseriestable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace
{

using tarnutest::TempDirTest;
using tarnutest::WriteTextFile;

// rows dated hourly from 1.1.2000 0 h, each with the values row and -row.
std::string HourlyRows(int rows)
{
    std::string text;
    for (int r = 0; r < rows; ++r)
    {
        const int day = 1 + r / 24;
        const int month = 1 + (day - 1) / 28;
        text += "2000 " + std::to_string(month) + " " + std::to_string(1 + (day - 1) % 28) + " " +
                std::to_string(r % 24) + " " + std::to_string(r) + " " + std::to_string(-r) + "\n";
    }
    return text;
}

class TimeSeriesTableTest : public TempDirTest
{
};

TEST_F(TimeSeriesTableTest, RefillsTheBufferUntilTheLastRowAndStopsThere)
{
    WriteTextFile("q.txt", "YY MM DD HH q -q\n" + HourlyRows(5000));
    TimeSeriesTable table;
    EXPECT_EQ(table.Open("q.txt", 100000), 1);
    EXPECT_EQ(table.ValuesPerRow(), 2);
    EXPECT_EQ(table.BufferCapacity(), 3125);
    EXPECT_EQ(table.RowsInBuffer(), 3125);
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kMoreRows);
    EXPECT_EQ(table.GetValue(0), 0.0);
    for (int r = 1; r < 3125; ++r)
    {
        table.NextRow();
    }
    EXPECT_EQ(table.GetValue(1), -3124.0);
    table.NextRow();
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kLastRows);
    EXPECT_EQ(table.RowsInBuffer(), 1875);
    EXPECT_EQ(table.CurrentRow(), 0);
    EXPECT_EQ(table.GetValue(0), 3125.0);
    for (int r = 1; r < 1875; ++r)
    {
        table.NextRow();
    }
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kLastRows);
    table.NextRow();
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kEnd);
    EXPECT_EQ(table.CurrentRow(), 1874);
    EXPECT_EQ(table.GetValue(0), 4999.0);
    int year = 0, month = 0, day = 0, hour = 0;
    table.GetDate(year, month, day, hour);
    EXPECT_EQ(year, 2000);
    EXPECT_EQ(hour, 4999 % 24);
    EXPECT_EQ(table.FailedLine(), 0);
}

TEST_F(TimeSeriesTableTest, OpensFilesByTheirHeaderAndFirstRow)
{
    struct Case
    {
        const char* name;
        const char* content;  // null: no file
        std::uint64_t bytes;
        int opened;  // what Open returns
        int state;
        long values;
        long rows;
        long failedLine;
    };
    const Case cases[] = {
        {"one title line, one value", "date q\n2000 1 1 0 1.5\n2000 1 1 1 2.5\n", 100000, 1,
         TimeSeriesTable::kLastRows, 1, 2, 0},
        {"three values fill 2500 rows", "1984 1 1 0 1 2 3\n", 100000, 0, TimeSeriesTable::kLastRows,
         3, 1, 0},
        {"a buffer below one row holds one", "x\n84 1 1 0 1\n84 1 1 1 2\n", 3, 1,
         TimeSeriesTable::kMoreRows, 1, 1, 0},
        {"white space after the last row", "84 1 1 0 1\n84 1 1 1 2\n\n   \n\t\n\n\n\n\n\n\n\n", 100,
         0, TimeSeriesTable::kLastRows, 1, 2, 0},
        {"blank line between rows", "84 1 1 0 1\n\n84 1 1 1 2\n", 100, 0,
         TimeSeriesTable::kLastRows, 1, 2, 0},
        {"missing file", nullptr, 100000, TimeSeriesTable::kCannotOpen,
         TimeSeriesTable::kCannotOpen, 0, 0, 0},
        {"no row", "title\nsecond title\n", 100000, TimeSeriesTable::kFormatError,
         TimeSeriesTable::kFormatError, 0, 0, 3},
        {"first row without date", "title\n2000 1 x 0 5\n", 100000, TimeSeriesTable::kFormatError,
         TimeSeriesTable::kFormatError, 0, 0, 2},
        // A spreadsheet's export may end with its last row.
        {"last row without line break", "h\n84 1 1 0 1\n84 1 1 1 2", 100000, 1,
         TimeSeriesTable::kLastRows, 1, 2, 0},
        {"one row without line break", "84 1 1 0 1", 100000, 0, TimeSeriesTable::kLastRows, 1, 1,
         0},
        {"a row of another width", "84 1 1 0 1 2\n84 1 1 1 2\n", 100000, 0,
         TimeSeriesTable::kFormatError, 2, 1, 2},
        {"a value that is no number", "84 1 1 0 1\n84 1 1 1 2x\n", 100000, 0,
         TimeSeriesTable::kFormatError, 1, 1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove("t.txt");
        if (c.content != nullptr)
        {
            WriteTextFile("t.txt", c.content);
        }
        TimeSeriesTable opened;
        EXPECT_EQ(opened.Open("t.txt", c.bytes), c.opened);
        EXPECT_EQ(opened.GetState(), c.state);
        EXPECT_EQ(opened.ValuesPerRow(), c.values);
        EXPECT_EQ(opened.RowsInBuffer(), c.rows);
        EXPECT_EQ(opened.FailedLine(), c.failedLine);
        EXPECT_EQ(opened.Open("t.txt", c.bytes), 0) << "a table opens once";
    }
    TimeSeriesTable threeValues;
    WriteTextFile("t.txt", "1984 1 1 0 1 2 3\n");
    threeValues.Open("t.txt", 100000);
    EXPECT_EQ(threeValues.BufferCapacity(), 2500);
}

TEST_F(TimeSeriesTableTest, ReadsOnlyRowsWithDataAndWalksFromBeforeTheFirst)
{
    WriteTextFile("t.txt", "84 12 31 23 7.5 8.5\n85 1 1 0 9.5 10.5\n");
    TimeSeriesTable table("t.txt", 100000);
    EXPECT_EQ(table.GetValue(-1), TimeSeriesTable::kMissing);
    EXPECT_EQ(table.GetValue(2), TimeSeriesTable::kMissing);
    EXPECT_EQ(table.GetValue(1), 8.5);
    table.MoveRow(-1);
    EXPECT_EQ(table.CurrentRow(), -1);
    EXPECT_EQ(table.GetValue(0), TimeSeriesTable::kMissing);
    int year = 1, month = 1, day = 1, hour = 1;
    table.GetDate(year, month, day, hour);
    EXPECT_EQ(year + month + day + hour, 0);
    table.MoveRow(-1);
    EXPECT_EQ(table.CurrentRow(), -1);
    table.NextRow();
    EXPECT_EQ(table.CurrentRow(), 0);
    table.GetDate(year, month, day, hour);
    EXPECT_EQ(year, 84);
    EXPECT_EQ(month, 12);
    table.SetRow(3);
    EXPECT_EQ(table.CurrentRow(), 0);
    table.SetRow(2);
    EXPECT_EQ(table.CurrentRow(), 2);
    table.Close();
    EXPECT_EQ(table.GetValue(0), TimeSeriesTable::kMissing);
    EXPECT_EQ(table.FileName(), "t.txt");
}

// A malformed row met by a later fill leaves only the rows before it, so that nobody reads rows
// of the previous buffer as if they followed; the next step past them is the end.
TEST_F(TimeSeriesTableTest, AFillThatMeetsAMalformedRowKeepsOnlyTheRowsBeforeIt)
{
    WriteTextFile("t.txt", "h\n84 1 1 0 1\n84 1 1 1 2\n84 1 1 2 3\n84 1 1 3 oops\n84 1 1 4 5\n");
    TimeSeriesTable table("t.txt", 48);  // two rows of one value
    EXPECT_EQ(table.RowsInBuffer(), 2);
    table.NextRow();
    table.NextRow();
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kFormatError);
    EXPECT_EQ(table.FailedLine(), 5);
    EXPECT_EQ(table.RowsInBuffer(), 1);
    EXPECT_EQ(table.GetValue(0), 3.0);
    table.NextRow();
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kEnd);
    EXPECT_EQ(table.GetValue(0), 3.0);
}

// Rows out of order or repeated are refused as they are read, also across a refill, with their
// line and cause: a search for a later date would pass over them.
TEST_F(TimeSeriesTableTest, RowsMustFollowEachOtherInTime)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::int64_t failedLine;
        const char* cause;
    };
    const Case cases[] = {
        {"rows in order", "h\n84 1 1 23 1\n84 1 2 0 2\n84 1 2 1 3\n", 0, ""},
        {"reversed in the first buffer", "h\n84 1 1 1 1\n84 1 1 0 2\n", 3,
         "rows out of order: the date 1.1.84 0 h comes after the date 1.1.84 1 h of line 2"},
        {"repeated after a refill", "h\n84 1 1 0 1\n84 1 1 1 2\n84 1 1 2 3\n84 1 1 2 4\n", 5,
         "rows out of order: the date 1.1.84 2 h repeats that of line 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteTextFile("t.txt", c.text);
        TimeSeriesTable table("t.txt", 48);  // two rows of one value
        for (int k = 0; k < 4; ++k)
        {
            table.NextRow();
        }
        EXPECT_EQ(table.FailedLine(), c.failedLine);
        EXPECT_EQ(table.FailedCause(), c.cause);
    }
}

// An unreadable row or a date no calendar has is refused with its line, its column and text and
// the cause, on the first row (read when the file is opened) as on any later one; a decimal comma
// or "NA" is never read as a number, and two-digit years are checked as the years they stand for.
TEST_F(TimeSeriesTableTest, UnreadableRowsAndImpossibleDatesNameLineColumnAndCause)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::int64_t failedLine;
        const char* cause;
    };
    const Case cases[] = {
        {"NA as a value", "h\n1990 1 1 24 0.5\n1990 1 2 24 NA\n", 3,
         "column 5 (value 1), \"NA\", is not a number"},
        {"decimal comma in the first row", "h\nh\n1990 1 1 24 0,5\n", 3,
         "column 5 (value 1), \"0,5\", holds a decimal comma; a number takes a decimal point "
         "(0.5)"},
        {"an empty cell", "1990 1 1 24 0.5 7\n1990 1 2 24\t\t7\n", 2,
         "the row holds 5 columns where 6 are expected (the 4 of the date and the 2 of the first "
         "row's values)"},
        {"a value too many", "1990 1 1 24 0.5\n1990 1 2 24 0.5 0.6\n", 2,
         "the row holds 6 columns where 5 are expected (the 4 of the date and the 1 of the first "
         "row's values)"},
        {"a day that is no whole number", "1990 1 1 24 0.5\n1990 1 2.5 24 0.5\n", 2,
         "column 3 (day), \"2.5\", is not a whole number"},
        {"infinity", "1990 1 1 24 inf\n", 1, "column 5 (value 1), \"inf\", is not a finite number"},
        {"29 February of 1990", "h\n1990 2 28 24 0.5\n1990 2 29 24 0.5\n1990 3 1 24 0.5\n", 3,
         "impossible date: year 1990, month 2, day 29, hour 24 (February 1990 has 28 days)"},
        {"29 February of 1900 as a two-digit year", "0 2 29 24 0.5\n", 1,
         "impossible date: year 0, month 2, day 29, hour 24 (February 1900 has 28 days)"},
        {"29 February of 2000", "2000 2 28 24 0.5\n2000 2 29 24 0.5\n2000 3 1 24 0.5\n", 0, ""},
        {"hour 25", "1990 1 1 24 0.5\n1990 1 2 25 0.5\n", 2,
         "impossible date: year 1990, month 1, day 2, hour 25"},
        {"month 13", "1990 13 1 24 0.5\n", 1,
         "impossible date: year 1990, month 13, day 1, hour 24"},
        {"last row without line break", "1990 1 1 24 0.5\n1990 1 2 24 0.5", 0, ""},
        {"a malformed last row without line break", "1990 1 1 24 0.5\n1990 1 2 24 0,5", 2,
         "column 5 (value 1), \"0,5\", holds a decimal comma; a number takes a decimal point "
         "(0.5)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteTextFile("t.txt", c.text);
        TimeSeriesTable table("t.txt", 100000);
        for (int k = 0; k < 4; ++k)
        {
            table.NextRow();
        }
        EXPECT_EQ(table.FailedLine(), c.failedLine);
        EXPECT_EQ(table.FailedCause(), c.cause);
    }
}

// A gauge that delivers nothing yet: an empty file or one of header lines alone holds no row, told
// apart from a malformed one; a file with a row does not.
TEST_F(TimeSeriesTableTest, AFileWithoutRowsHoldsNoRow)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool noRow;
        const char* cause;
    };
    const Case kCases[] = {
        {"empty", "", true, "the file is empty: it holds no row"},
        {"header alone", "YY MM DD HH q\n", true,
         "the file holds 1 header line(s) and no row (a row begins with the digit of its year)"},
        {"header without its line break", "YY MM DD HH q\nno data yet", true,
         "the file holds 2 header line(s) and no row (a row begins with the digit of its year)"},
        {"header and white space", "YY MM DD HH q\n  \n", true,
         "the file holds 2 header line(s) and no row (a row begins with the digit of its year)"},
        {"one row", "YY MM DD HH q\n2000 1 1 1 0.5\n", false, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteTextFile("t.txt", c.text);
        TimeSeriesTable table("t.txt", 100000);
        EXPECT_EQ(table.HoldsNoRow(), c.noRow);
        EXPECT_EQ(table.GetState(),
                  c.noRow ? TimeSeriesTable::kFormatError : TimeSeriesTable::kLastRows);
        EXPECT_EQ(table.FailedCause(), c.cause);
    }
}

// Each row keeps its line in the file, header and blank lines counted, for messages that name it.
TEST_F(TimeSeriesTableTest, RowsKnowTheirLines)
{
    WriteTextFile("t.txt", "YY MM DD HH q\n2000 1 1 1 1\n\n2000 1 1 2 2\n2000 1 1 3 3");
    TimeSeriesTable table("t.txt", 24);  // one row per fill
    std::vector<std::int64_t> lines;
    for (table.SetRow(-1); table.GetState() != TimeSeriesTable::kEnd;)
    {
        table.NextRow();
        lines.push_back(table.CurrentLine());
    }
    EXPECT_EQ(lines, (std::vector<std::int64_t>{2, 4, 5, 5})) << "the end stays on the last row";
    table.SetRow(-1);
    EXPECT_EQ(table.CurrentLine(), 0);
}

// A column of one whole number of minutes between the hour and the values reads as a value column:
// the table tells where the first fill's first value column looks so.
TEST_F(TimeSeriesTableTest, TellsAFirstColumnThatLooksLikeMinutes)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool minutes;
        double minute;
    };
    const Case kCases[] = {
        {"minute 0", "2000 1 1 1 0 0.5\n2000 1 1 2 0 0.6\n2000 1 1 3 0 0.7\n", true, 0.0},
        {"minute 30", "2000 1 1 1 30 0.5\n2000 1 1 2 30 0.6\n", true, 30.0},
        {"a varying first column", "2000 1 1 1 3 0.5\n2000 1 1 2 4 0.5\n", false, 0.0},
        {"one value column", "2000 1 1 1 5\n2000 1 1 2 5\n", false, 0.0},
        {"beyond a minute's range", "2000 1 1 1 60 0.5\n2000 1 1 2 60 0.5\n", false, 0.0},
        {"not whole", "2000 1 1 1 0.5 0.5\n2000 1 1 2 0.5 0.5\n", false, 0.0},
        {"one row", "2000 1 1 1 0 0.5\n", false, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteTextFile("t.txt", c.text);
        TimeSeriesTable table("t.txt", 100000);
        double minute = -1.0;
        std::int64_t rows = 0;
        EXPECT_EQ(table.FirstColumnLooksLikeMinutes(minute, rows), c.minutes);
        if (c.minutes)
        {
            EXPECT_EQ(minute, c.minute);
            EXPECT_EQ(rows, table.RowsInBuffer());
        }
    }
}

// A file that is gone when the buffer is refilled ends the rows as unreadable instead of leaving
// the table waiting for more rows that never come.
TEST_F(TimeSeriesTableTest, AFileGoneBeforeARefillIsAFormatError)
{
    WriteTextFile("t.txt", "84 1 1 0 1\n84 1 1 1 2\n84 1 1 2 3\n");
    TimeSeriesTable table("t.txt", 24);
    std::remove("t.txt");
    table.NextRow();
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kFormatError);
    EXPECT_EQ(table.FailedLine(), 2);
    table.NextRow();
    EXPECT_EQ(table.GetState(), TimeSeriesTable::kEnd);
}

}  // namespace
