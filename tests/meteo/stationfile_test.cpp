/*
 * Checks how StationFile reads station records from text: the header, the search for the start
 * date, block-wise advance, rewinding, missing values, range checks and warnings. Most tests write
 * a small file into a temporary directory and then call ReadHeader, SeekStartDate and
 * AllocateBlock in that order, after which NextRecord is asked until it returns false. Afterwards
 * the current record is read through Date, Values and AllEqual, whose station arrays count from 1.
 * Failures arrive as thrown int codes, with the message in the console stream that the fixture
 * shares with the diagnostics object, so the error tests compare both the code and a piece of the
 * text.
 */
#include "meteo/stationfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "meteo/stationranges.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr const char* kHeader3 =
    "temperature stations\n"
    "YY MM DD HH 500 600 700\n"
    "YY MM DD HH 1000 2000 3000\n"
    "YY MM DD HH 100 200 300\n"
    "YY MM DD HH s1 s2 s3\n";

// Hourly records from 1.1.2000 0 h: record k holds the values k, 10 k and 100 k.
std::string HourlyRecords(int count)
{
    std::string text;
    // The hour is k itself, with no carry into the next day, so a count has to stay within one
    // day. The three columns differ by factors of ten, so a value taken from the wrong station or
    // the wrong hour shows up.
    for (int k = 0; k < count; ++k)
    {
        text += "2000 1 1 " + std::to_string(k) + " " + std::to_string(k) + " " +
                std::to_string(10 * k) + " " + std::to_string(100 * k) + "\n";
    }
    return text;
}

// The hour is not checked or carried over. Hour(99) and Hour(100) are no real times; only their
// Key() is used, as an end of run later than the records of that day.
MeteoDate Hour(long hour)
{
    return MeteoDate{2000, 1, 1, hour};
}

// Gives each test a fresh directory, console and diagnostics object. Tests with their own variable
// name, value check or path construct a StationFile themselves instead of calling Open.
class StationFileTest : public tarnutest::TempDirTest
{
protected:
    // The file, read up to its start record with a block of the given capacity.
    StationFile& Open(const std::string& text, const MeteoDate& start, int capacity,
                      int additionalColumns = 0, double nodata = 9999.0)
    {
        tarnutest::WriteTextFile("stations.txt", text);
        // Replaces the object of an earlier call, so a reference returned by that call dangles
        // from here on. file_ is set before anything is read: if a step below throws, the
        // half-read object stays in it until the next Open or the end of the test.
        file_ = std::make_unique<StationFile>(diag_, "temperature", "stations.txt",
                                              additionalColumns, nodata);
        file_->ReadHeader();
        // The start record is current as soon as this returns, before there is a block; the blocks
        // allocated next only supply the records behind it.
        file_->SeekStartDate(start);
        file_->AllocateBlock(capacity);
        return *file_;
    }

    // The code thrown by action, 0 when none.
    static int ThrownCode(const std::function<void()>& action)
    {
        // Only an int is caught. Any other exception passes through to GoogleTest and fails the
        // test there instead of being mistaken for a code.
        try
        {
            action();
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }

    // Returns a copy of everything written so far. Text piles up over the rows of a table, so a
    // loop that searches for a message has to empty console_ first, or an earlier row's message
    // could satisfy it.
    std::string Console() const { return console_.str(); }

    // The order of these three members matters: diag_ takes the address of console_ and is handed
    // to the station file, so they are built in this order and destroyed in reverse, the file
    // first.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 0};
    std::unique_ptr<StationFile> file_;
};

TEST_F(StationFileTest, HeaderCountsTheNumbersAfterTheLeadingAndAdditionalColumns)
{
    // Four leading columns, then 11 12, 1 2 and 3 4 as the additional ones. The word "comment"
    // ends the altitudes, which fixes the station count: 5 with two additional columns, 7 when
    // those two numbers are taken as stations.
    const std::string text =
        "free text\n"
        "a b c d 11 12 500 600 700 800 900 comment\n"
        "a b c d 1 2 10 20 30 40 50\n"
        "a b c d 3 4 60 70 80 90 95\n"
        "free\n"
        "2000 1 1 0 7 8 1 2 3 4 5\n";
    struct Case
    {
        const char* name;
        int additionalColumns;
        std::vector<double> altitudes;  // m
        std::vector<double> values;
    };
    const Case cases[] = {
        {"two additional columns", 2, {500, 600, 700, 800, 900}, {1, 2, 3, 4, 5}},
        {"additional numbers taken as stations",
         0,
         {11, 12, 500, 600, 700, 800, 900},
         {7, 8, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StationFile& file = Open(text, Hour(0), 4, c.additionalColumns);
        // An ASSERT, because the loop below runs to StationCount() and indexes the expected
        // vectors with it; a larger count would read past their ends.
        ASSERT_EQ(file.StationCount(), static_cast<int>(c.altitudes.size()));
        for (int s = 1; s <= file.StationCount(); ++s)
        {
            EXPECT_EQ(file.Altitudes()[s], c.altitudes[s - 1]);
            EXPECT_EQ(file.Values()[s], c.values[s - 1]);
        }
        // The last station is the same column in both cases, 50 and 95, although its index is 5 in
        // one and 7 in the other.
        EXPECT_EQ(file.X()[file.StationCount()], 50.0);
        EXPECT_EQ(file.Y()[file.StationCount()], 95.0);
    }
}

TEST_F(StationFileTest, StartRecordIsCurrentAndRecordsFollowAcrossBlockRefills)
{
    // Blocks of 2 records over a file of 7: the start record (3 h) comes from the start search,
    // the records 4 h to 6 h from two blocks, the second ending in the end marker.
    StationFile& file = Open(std::string(kHeader3) + HourlyRecords(7), Hour(3), 2);
    EXPECT_EQ(file.Date(), Hour(3));
    EXPECT_EQ(file.Values()[3], 300.0);
    EXPECT_EQ(file.AllEqual(), 0);
    // Lies a year behind the last record, so what stops the reading below is the end of the data
    // and not the end of the run.
    const long endKey = MeteoDate{2001, 1, 1, 0}.Key();
    for (long hour = 4; hour <= 6; ++hour)
    {
        SCOPED_TRACE(hour);
        ASSERT_TRUE(file.NextRecord(endKey));
        EXPECT_EQ(file.Date(), Hour(hour));
        EXPECT_EQ(file.Values()[1], static_cast<double>(hour));
        EXPECT_EQ(file.Values()[2], 10.0 * hour);
        EXPECT_EQ(file.Values()[3], 100.0 * hour);
    }
    EXPECT_EQ(file.BlocksRead(), 2);
    // The data end: the last record stays current, also when asked again.
    EXPECT_FALSE(file.NextRecord(endKey));
    EXPECT_FALSE(file.NextRecord(endKey));
    EXPECT_EQ(file.Date(), Hour(6));
    EXPECT_EQ(file.Values()[3], 600.0);
}

TEST_F(StationFileTest, StartDateOnTheLastLineIsFound)
{
    // The search meets the wanted date and the end of the file together, and must report the date
    // as found.
    StationFile& file = Open(std::string(kHeader3) + HourlyRecords(4), Hour(3), 2);
    EXPECT_EQ(file.Date(), Hour(3));
    EXPECT_EQ(file.Values()[2], 30.0);
    // Nothing follows the start record, so the very first block holds no record and the first
    // advance already fails.
    EXPECT_FALSE(file.NextRecord(Hour(99).Key()));
}

TEST_F(StationFileTest, InputEndsAfterTheRecordOfTheEndOfRun)
{
    // Whatever the block in which the end of run falls.
    for (int capacity : {1, 2, 3, 10})
    {
        SCOPED_TRACE(capacity);
        StationFile& file = Open(std::string(kHeader3) + HourlyRecords(10), Hour(0), capacity);
        // The record whose key equals the end key is still delivered, and the one after it is not.
        // From a start at 0 h that gives hours 1 to 5, five advances. With blocks of 1, hour 5
        // fills the fifth block; with 2 it is the first of the third block (5, 6); with 3 the
        // second of the second block (4, 5, 6); with 10 it lies inside the only block.
        const long endKey = Hour(5).Key();
        int taken = 0;
        while (file.NextRecord(endKey))
        {
            ++taken;
        }
        EXPECT_EQ(taken, 5);
        EXPECT_EQ(file.Date(), Hour(5));
    }
}

TEST_F(StationFileTest, EndOfDataInEveryBlockPosition)
{
    // The last record falls at every place of a block of 3, and the file may end without a line
    // end or with blank lines.
    const char* endings[] = {"", "\n\n  \n"};
    // The start record is outside the blocks, so 2 to 6 records leave 1 to 5 for blocks of 3: one
    // or two leave the first block partly filled, three fill it exactly, so that the end can only
    // be met afterwards, and four or five end inside the second.
    for (int records = 2; records <= 6; ++records)
    {
        for (const char* ending : endings)
        {
            SCOPED_TRACE(std::to_string(records) + " records, ending \"" + ending + "\"");
            std::string data = HourlyRecords(records);
            // Removes the last line end. With the ending "" the final record then stops at the end
            // of the file; the other ending puts the line end back and adds an empty line and one
            // of blanks.
            data.pop_back();
            StationFile& file = Open(std::string(kHeader3) + data + ending, Hour(0), 3);
            int taken = 0;
            while (file.NextRecord(Hour(100).Key()))
            {
                ++taken;
            }
            // The start record is current before the first advance and is not counted, hence one
            // less than the number of records.
            EXPECT_EQ(taken, records - 1);
            EXPECT_EQ(file.Date(), Hour(records - 1));
        }
    }
}

TEST_F(StationFileTest, RewindMakesTheStartRecordCurrentAgain)
{
    // A start record in the middle of the file and blocks smaller than the pass: the second pass
    // must see exactly the records of the first, beginning with the start record.
    StationFile& file = Open(std::string(kHeader3) + HourlyRecords(12), Hour(4), 3);
    // Hours 4 to 9 make six records. In blocks of 3 they are the start record, then 5 to 7, then 8
    // to 10, so the run ends in the middle of a block and a rewind has to drop what is left of it.
    const long endKey = Hour(9).Key();
    const auto pass = [&]()
    {
        // The current record is noted before the first advance. A pass therefore expects the first
        // record to be current on entry, which holds after Open and, further down, after a rewind
        // followed by one advance.
        std::vector<std::pair<long, double>> seen{{file.Date().hour, file.Values()[2]}};
        while (file.NextRecord(endKey))
        {
            seen.emplace_back(file.Date().hour, file.Values()[2]);
        }
        return seen;
    };
    const auto first = pass();
    // Stops here on a wrong count, since front() and back() need a vector that is not empty.
    ASSERT_EQ(first.size(), 6U);
    EXPECT_EQ(first.front(), std::make_pair(4L, 40.0));
    EXPECT_EQ(first.back(), std::make_pair(9L, 90.0));

    for (int repetition = 1; repetition <= 2; ++repetition)
    {
        SCOPED_TRACE(repetition);
        file.Rewind(Hour(4));
        // The application follows a rewind with one advance, which must give the start record.
        ASSERT_TRUE(file.NextRecord(endKey));
        // The comparison covers hours and values of the whole pass. The second repetition shows
        // that a rewind also works from the end of a pass that itself began with a rewind.
        EXPECT_EQ(pass(), first);
    }
}

TEST_F(StationFileTest, YearsValueRangeAndAllEqualFlag)
{
    // The years 95 and 96 are read as 1995 and 1996, while 2096 is taken as written. Only with
    // that reading do the records rise in time and does the start date 1995 match the first line.
    const std::string text = std::string(kHeader3) +
                             "95 12 31 23 1 2 3\n"
                             "96 1 1 0 0 0 0\n"
                             "96 1 1 1 0 -10000 0\n"
                             "96 1 1 2 0 1 0\n"
                             "96 1 1 3 -9999 -10001 10000\n"
                             "96 1 1 4 -20000 -20000 -20000\n"
                             "2096 1 1 5 -3 -3 -3\n";
    StationFile& file = Open(text, MeteoDate{1995, 12, 31, 23}, 2);
    // The flag is 1 when the values that are not missing agree: 0, missing, 0 gives 1, and so does
    // a record of nothing but missing values, while 0, 1, 0 gives 0. Missing is stored as the
    // negative of nodata plus one, here -10000.
    struct Case
    {
        MeteoDate date;
        double values[3];
        int allEqual;
    };
    // With nodata 9999, values beyond +-9999 become -10000 (missing), and so does -9999, the grids'
    // nodata value: taken as a value it would reach the grid as nodata.
    const Case cases[] = {
        {{1996, 1, 1, 0}, {0, 0, 0}, 1},
        {{1996, 1, 1, 1}, {0, -10000, 0}, 1},
        {{1996, 1, 1, 2}, {0, 1, 0}, 0},
        {{1996, 1, 1, 3}, {-10000, -10000, -10000}, 1},
        {{1996, 1, 1, 4}, {-10000, -10000, -10000}, 1},
        {{2096, 1, 1, 5}, {-3, -3, -3}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.date.hour);
        // The start record of 1995 is already current, so the first advance gives the first case.
        // The end key of 2100 lies behind the record of 2096.
        ASSERT_TRUE(file.NextRecord(MeteoDate{2100, 1, 1, 0}.Key()));
        EXPECT_EQ(file.Date(), c.date);
        for (int s = 1; s <= 3; ++s)
        {
            EXPECT_EQ(file.Values()[s], c.values[s - 1]);
        }
        EXPECT_EQ(file.AllEqual(), c.allEqual);
    }
    // A run started at the record (a warm start) sees the flag as the run that read past it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE("start " + std::to_string(c.date.hour));
        // Open replaces the object that file refers to, so the loop over file has to be finished
        // before this one, and file must not be used after it.
        EXPECT_EQ(Open(text, c.date, 2).AllEqual(), c.allEqual);
    }
}

TEST_F(StationFileTest, WindowsLineEndsAndBlankLinesAreRead)
{
    // The fifth header line is empty apart from its carriage return and still counts as the free
    // line, whereas the blank line between the two records is passed over. A carriage return left
    // on the last value would make it text that is not a number.
    const std::string text =
        "head\r\nY M D H 1 2\r\nY M D H 3 4\r\nY M D H 5 6\r\n\r\n"
        "2000 1 1 0 1 2\r\n\r\n2000 1 1 1 3 4\r\n";
    StationFile& file = Open(text, Hour(0), 1);
    ASSERT_EQ(file.StationCount(), 2);
    ASSERT_TRUE(file.NextRecord(Hour(9).Key()));
    EXPECT_EQ(file.Date(), Hour(1));
    EXPECT_EQ(file.Values()[2], 4.0);
    EXPECT_FALSE(file.NextRecord(Hour(9).Key()));
}

TEST_F(StationFileTest, LineOfZeroDateEndsTheData)
{
    // All lines fit into one block of 4. The record of 9 h stands behind the line of zeros and
    // must not be delivered, although its date would follow in order and lies before the end key.
    StationFile& file =
        Open(std::string(kHeader3) + HourlyRecords(2) + "0 0 0 0\n2000 1 1 9 1 1 1\n", Hour(0), 4);
    ASSERT_TRUE(file.NextRecord(Hour(99).Key()));
    EXPECT_FALSE(file.NextRecord(Hour(99).Key()));
    EXPECT_EQ(file.Date(), Hour(1));
}

TEST_F(StationFileTest, BlockHoldsAtMostTwoMebibytes)
{
    // The divisors are the bytes of one record, and both fit 8 for each station plus 40: 48 for
    // one station, 7992 + 40 = 8032 for 999. Whole-number division of 2 MiB gives 43690 and 261
    // records. With 300000 stations one record is larger than the limit and the quotient is 0, so
    // the result is held at 1: a block has to take at least one record.
    EXPECT_EQ(StationFile::BlockCapacityFor(1), 2097152 / 48);
    EXPECT_EQ(StationFile::BlockCapacityFor(999), 2097152 / 8032);
    EXPECT_EQ(StationFile::BlockCapacityFor(300000), 1);
}

TEST_F(StationFileTest, ReadsTheExampleBasinTemperaturesToTheEnd)
{
    // Ten years of daily records stamped with hour 24, in one block and in blocks of 1000.
    const char* source = std::getenv("TARNU_SOURCE_DIR");
    // Has to stop the test, because building a std::string from a null pointer below is undefined
    // behaviour.
    ASSERT_NE(source, nullptr) << "run through ctest, which sets TARNU_SOURCE_DIR";
    const std::string path = std::string(source) + "/examples/sitter/input/temperature.dat";
    // The first capacity exceeds the length of the file, so a single block takes the rest of it.
    // With 1000 the 3651 records behind the start record need three full blocks and one of 651.
    for (int capacity : {StationFile::BlockCapacityFor(8), 1000})
    {
        SCOPED_TRACE(capacity);
        StationFile file(diag_, "temperature", path, 0, 9999.0);
        file.ReadHeader();
        ASSERT_EQ(file.StationCount(), 8);
        EXPECT_EQ(file.Altitudes()[8], 2493.9);
        EXPECT_EQ(file.Y()[1], 1243299.6);
        // The hour 24 is searched for as it is written in the file, not as hour 0 of the next day.
        file.SeekStartDate(MeteoDate{1990, 1, 1, 24});
        EXPECT_EQ(file.Values()[1], 1.777);
        file.AllocateBlock(capacity);
        // Counts the start record, which is current without an advance.
        int records = 1;
        while (file.NextRecord(MeteoDate{2000, 1, 1, 24}.Key()))
        {
            ++records;
        }
        // 1990 to 1999 are ten years of 365 days plus the leap days of 1992 and 1996: 3650 + 2.
        EXPECT_EQ(records, 3652);
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(file.Date(), (MeteoDate{1999, 12, 31, 24}));
        EXPECT_EQ(file.Values()[8], -12.723);
    }
}

TEST_F(StationFileTest, MalformedFilesStopWithTheFileAndLine)
{
    // One broken file for each row. Code 49 goes with content that cannot be read or is out of
    // order, 51 with a start date that is not met. The message is only searched for, so a row may
    // give just the part that matters to it.
    struct Case
    {
        const char* name;
        std::string text;
        int startHour;
        int code;
        const char* message;
    };
    // Used behind headers that are themselves wrong. Reading stops in the header, so it does not
    // matter that these records hold three values where the headers have two stations.
    const std::string good = HourlyRecords(3);
    const std::string header2 = "h\nY M D H 500 600\nY M D H 1 2\nY M D H 3 4\nfree\n";
    // The order of the checks shows in the rows about the start: a date out of order is reported
    // with 49 even where the wanted start date stands in that very line, and 51 is left for files
    // whose dates rise but do not include the start.
    const Case cases[] = {
        {"empty file", "", 0, 49,
         "error in station file stations.txt, line 2: the file ends before the line of the "
         "station altitudes"},
        {"altitude line short", "h\nY M D\n", 0, 49,
         "line 2: the line ends after 3 of the 4 leading columns (4 and 0 additional)"},
        {"no altitudes", "h\nY M D H NA 500\nY M D H\nY M D H\nf\n", 0, 49,
         "line 2: no station altitude follows the 4 leading columns"},
        {"x line short", "h\nY M D H 5 6 7\nY M D H 1 2\nY M D H 3 4 5\nf\n" + good, 0, 49,
         "line 3: the line holds 2 x coordinates for the 3 stations of line 2"},
        {"y line not a number", "h\nY M D H 5 6\nY M D H 1 2\nY M D H 3 NA\nf\n" + good, 0, 49,
         "line 4: the y coordinate of station 2, \"NA\", is not a number"},
        {"more coordinates than altitudes", "h\nY M D H 5 NA 7\nY M D H 1 2 3\nY M D H 1 2 3\n", 0,
         49,
         "line 3: the line holds more than the 1 x coordinates of the stations of line 2: \"2\" "
         "follows them"},
        {"y line missing", "h\nY M D H 5\nY M D H 1\n", 0, 49,
         "line 4: the file ends before the line of the station y coordinates"},
        // "inf" scans as a number: a station infinitely far or high would be used silently.
        {"altitude infinite", "h\nY M D H 5 inf\nY M D H 1 2\nY M D H 3 4\nf\n" + good, 0, 49,
         "line 2: the altitude of station 2 is not a finite number"},
        {"x coordinate infinite", "h\nY M D H 5 6\nY M D H -inf 2\nY M D H 3 4\nf\n" + good, 0, 49,
         "line 3: the x coordinate of station 1, \"-inf\", is not a finite number"},
        {"y coordinate infinite", "h\nY M D H 5 6\nY M D H 1 2\nY M D H 3 1e999\nf\n" + good, 0, 49,
         "line 4: the y coordinate of station 2, \"1e999\", is not a finite number"},
        {"start record short", header2 + "2000 1 1 0 1\n", 0, 49,
         "line 6: the line holds 1 values for the 2 stations"},
        {"start record not a number", header2 + "2000 1 1 0 NA 2\n", 0, 49,
         "line 6: the value of station 1, \"NA\", is not a number"},
        {"value nan", header2 + "2000 1 1 0 1 2\n2000 1 1 1 nan 2\n", 0, 49,
         "line 7: the value of station 1, \"nan\", is not a number"},
        {"value with trailing text", header2 + "2000 1 1 0 1 2\n2000 1 1 1 1 2.5x\n", 0, 49,
         "line 7: the value of station 2, \"2.5x\", is not a number"},
        // A NUL byte, as a file left by a crash may hold, must not join two lines into one.
        {"NUL byte in a value",
         header2 + "2000 1 1 0 1 2\n2000 1 1 1 1 2" + std::string(1, '\0') + "x\n2000 1 1 2 1 2\n",
         0, 49, "line 7: the value of station 2, \"2\\0x\", is not a number"},
        {"short line in a later block",
         header2 + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n2000 1 1 2 1 2\n2000 1 1 3 1 2\n2000 1 1 4 1\n",
         0, 49, "line 10: the line holds 1 values for the 2 stations"},
        {"date short", header2 + "2000 1 1 0 1 2\n2000 1\n", 0, 49,
         "line 7: the line ends after 2 of the 4 date columns year, month, day and hour"},
        {"hour not whole", header2 + "2000 1 1 0 1 2\n2000 1 1 1.5 1 2\n", 0, 49,
         "line 7: the hour \"1.5\" is not a whole number"},
        {"impossible month", header2 + "2000 1 1 0 1 2\n2000 13 1 1 1 2\n", 0, 49,
         "line 7: impossible date: year 2000, month 13, day 1, hour 1"},
        // The Gregorian calendar of the model time: 2100 is no leap year, 2000 is.
        {"29 February of a century year", header2 + "2000 1 1 0 1 2\n2100 2 29 24 1 2\n", 0, 49,
         "line 7: impossible date: year 2100, month 2, day 29, hour 24 (February 2100 has 28 "
         "days)"},
        {"31 April", header2 + "2000 1 1 0 1 2\n2000 4 31 24 1 2\n", 0, 49,
         "line 7: impossible date: year 2000, month 4, day 31, hour 24 (April 2000 has 30 days)"},
        // Its date key would not fit in a long.
        {"year of fifteen digits", header2 + "2000 1 1 0 1 2\n277777777777000 1 1 1 1 2\n", 0, 49,
         "line 7: impossible date: year 277777777777000, month 1, day 1, hour 1"},
        {"date repeated", header2 + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n2000 1 1 1 1 2\n", 0, 49,
         "line 8: the date 1.1.2000 1 h repeats the date of line 7: records must follow each "
         "other in time"},
        {"date backwards across a block",
         header2 + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n2000 1 1 2 1 2\n2000 1 1 3 1 2\n"
                   "2000 1 1 2 1 2\n",
         0, 49,
         "line 10: rows out of order: the date 1.1.2000 2 h comes after the date 1.1.2000 3 h of "
         "line 9; records must follow each other in time"},
        {"date backwards before the start",
         header2 + "2000 1 1 1 1 2\n2000 1 1 0 1 2\n2000 1 1 2 1 2\n", 2, 49,
         "line 7: rows out of order: the date 1.1.2000 0 h comes after the date 1.1.2000 1 h of "
         "line 6"},
        // The start record one row late: the rows are out of order, the date is there.
        {"start record swapped with the next",
         header2 + "2000 1 1 1 1 2\n2000 1 1 0 1 2\n2000 1 1 2 1 2\n", 0, 49,
         "error in station file stations.txt, line 7: rows out of order: the date 1.1.2000 0 h "
         "comes after the date 1.1.2000 1 h of line 6"},
        {"start date before the first record", header2 + "2000 1 1 1 1 2\n2000 1 1 2 1 2\n", 0, 51,
         "file stations.txt dosnt contain date 1.1.2000, hour 0(feof)!"},
        // "inf" reads as a number; it is neither a value nor a missing one.
        {"value infinite", header2 + "2000 1 1 0 1 2\n2000 1 1 1 inf 2\n", 0, 49,
         "error in file stations.txt, line 7: temperature of station 1 inf lies outside its range "
         "any finite number"},
        {"start date missing between records",
         header2 + "2000 1 1 0 1 2\n2000 1 1 2 1 2\n2000 1 1 3 1 2\n", 1, 51,
         "\nfile stations.txt dosnt contain date 1.1.2000, hour 1(feof)!"},
        {"start date after the last line", header2 + "2000 1 1 0 1 2\n", 1, 51,
         "file stations.txt dosnt contain date 1.1.2000, hour 1(feof)!"},
        {"no data lines", header2, 0, 51, "dosnt contain date 1.1.2000, hour 0(feof)!"},
        // The start's time with its day's end written as hour 0 of the next day.
        {"start at 24 h, records at 0 h", header2 + "2000 1 1 23 1 2\n2000 1 2 0 1 2\n", 24, 51,
         "dosnt contain date 1.1.2000, hour 24(feof)! Line 7 holds 2.1.2000 0 h, the time "
         "[model_time] starts the run at, 1.1.2000 24 h: a record is met at its date as written"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Empties the console of the previous row, whose message could otherwise be found in place
        // of this one's.
        console_.str("");
        const int code = ThrownCode(
            [&]()
            {
                StationFile& file = Open(c.text, Hour(c.startHour), 2);
                // Reads to the end, since an error behind the start record comes up only when its
                // block is read. For a sound file the loop ends at the end of the data and the
                // code would be 0.
                while (file.NextRecord(Hour(99).Key()))
                {
                }
            });
        EXPECT_EQ(code, c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

TEST_F(StationFileTest, ValuesOutsideTheRangeOfTheirVariableStopNamingUnitAndConversion)
{
    // For a row with code 0, message stays empty and lastFirst is what station 1 must hold in the
    // last record; for a failing row lastFirst is not looked at.
    struct Case
    {
        const char* name;
        const char* variable;
        std::string records;  // from 1.1.2000 0 h, the first the start record
        double scaling;
        double nodata;
        int code;
        const char* message;  // of the failure; the last record's first value when the file runs
        double lastFirst = 0.0;
    };
    const auto hours = [](std::initializer_list<const char*> values)
    {
        std::string text;
        int hour = 0;
        for (const char* v : values)
        {
            text += "2000 1 1 " + std::to_string(hour++) + " " + v + "\n";
        }
        return text;
    };
    // The scaling factor serves the check only: 84 times 0.01 is 0.84 and passes, yet the record
    // still holds the number of the file, so 85 is expected and not 0.85. Missing values are
    // sorted out before the range is applied: 1000 with nodata 999 becomes -1000 and runs,
    // although -1000 lies far below the range of a wind speed. Where two stations are wrong, the
    // first one is named.
    const Case cases[] = {
        {"humidity in percent", "air_humidity", hours({"84 82 87", "85 83 88"}), 1.0, 9999.0, 49,
         "error in file stations.txt, line 6: air_humidity of station 1 (s1) 84 lies outside its "
         "range -0.05 to 1.1; relative humidity is a fraction 0 to 1; the value looks like "
         "percent: divide percent by 100"},
        {"humidity 250 in a later block", "air_humidity",
         hours({"0.5 0.8 0.9", "0.5 0.8 0.9", "0.5 0.8 0.9", "0.5 250 0.9"}), 1.0, 9999.0, 49,
         "error in file stations.txt, line 9: air_humidity of station 2 (s2) 250 lies outside its "
         "range -0.05 to 1.1"},
        {"wind negative", "wind_speed", hours({"1 2 3", "1 2 -30"}), 1.0, 9999.0, 49,
         "line 7: wind_speed of station 3 (s3) -30 lies outside its range -0.5 to 100 m/s; wind "
         "speed is in m/s"},
        {"precipitation negative", "precipitation", hours({"0 0 0", "-50 1 2"}), 1.0, 9999.0, 49,
         "line 7: precipitation of station 1 (s1) -50 lies outside its range -1 to 2000 mm per "
         "step; precipitation is a depth of 0 or more mm per step"},
        {"temperature infinite at one station", "temperature", hours({"1 inf 2"}), 1.0, 9999.0, 49,
         "line 6: temperature of station 2 (s2) inf lies outside its range -100 to 100 °C"},
        {"temperature in kelvin", "temperature", hours({"275.2 inf 2"}), 1.0, 9999.0, 49,
         "line 6: temperature of station 1 (s1) 275.2 lies outside its range -100 to 100 °C; air "
         "temperature is in °C; the value looks like kelvin: subtract 273.15 from kelvin"},
        {"percent beyond the scaling factor", "sunshine_duration", hours({"50 250 0"}), 0.01,
         9999.0, 49,
         "sunshine_duration of station 2 (s2) 250 times the scaling factor 0.01, 2.5 lies outside "
         "its range 0 to 1.1; sunshine duration is relative"},
        {"pressure in kPa", "air_pressure", hours({"95.2 90 85"}), 1.0, 9999.0, 49,
         "air_pressure of station 1 (s1) 95.2 lies outside its range 250 to 1100 hPa; air "
         "pressure is in hPa; the value looks like kPa: multiply kPa by 10"},
        {"name no sub-model reads, infinite", "humidity", hours({"84 -inf 87"}), 1.0, 9999.0, 49,
         "humidity of station 2 (s2) -inf lies outside its range any finite number"},
        // What runs: a value the range allows, one within sensor noise, or one that counts as
        // missing.
        {"percent with the scaling factor 0.01", "air_humidity", hours({"84 82 87", "85 83 88"}),
         0.01, 9999.0, 0, "", 85.0},
        {"hygrometer at 102 %", "air_humidity", hours({"0.9 0.95 0.99", "1.02 0.96 0.99"}), 1.0,
         9999.0, 0, "", 1.02},
        {"precipitation -0.01 mm", "precipitation", hours({"0 0 0", "-0.01 0 0"}), 1.0, 9999.0, 0,
         "", -0.01},
        {"the grids' nodata value within N", "precipitation", hours({"1 2 3", "-9999 2 3"}), 1.0,
         9999.0, 0, "", -10000.0},
        {"beyond the nodata value", "wind_speed", hours({"1 2 3", "1000 2 3"}), 1.0, 999.0, 0, "",
         -1000.0},
        {"name no sub-model reads, any finite value", "humidity", hours({"84 -1 1e6"}), 1.0, 1e9, 0,
         "", 84.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        tarnutest::WriteTextFile("stations.txt", std::string(kHeader3) + c.records);
        StationFile file(diag_, c.variable, "stations.txt", 0, c.nodata);
        StationValueCheck check;
        check.scalingFactor = c.scaling;
        check.variable = KnownStationVariable(c.variable);
        file.SetValueCheck(check);
        const int code = ThrownCode(
            [&]()
            {
                file.ReadHeader();
                file.SeekStartDate(Hour(0));
                file.AllocateBlock(2);
                while (file.NextRecord(Hour(99).Key()))
                {
                }
            });
        // A row that fails fails alone: what it holds after an unexpected end is not read.
        EXPECT_EQ(code, c.code) << Console();
        if (code != c.code)
        {
            continue;
        }
        if (c.code != 0)
        {
            EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
        }
        else
        {
            // After the loop the last record is still current. Comparing exactly is right here, as
            // the value is the same decimal number read from text.
            EXPECT_EQ(file.Values()[1], c.lastFirst);
        }
    }
}

// Sensor noise and values beyond the last station run; each kind is said once per file at the
// end, with its count and first line, and lines read again in a repeated pass count once.
TEST_F(StationFileTest, ReadingsThatRunAreCountedOnceInAWarningPerFile)
{
    tarnutest::WriteTextFile("stations.txt", std::string(kHeader3) +
                                                 "2000 1 1 0 0.5 0.6 0.7\n"
                                                 "2000 1 1 1 0.5 1.04 0.7\n"
                                                 "2000 1 1 2 0.5 0.6 0.7 0.8\n"
                                                 "2000 1 1 3 1.09 0.6 0.7 0.8 0.9\n"
                                                 "2000 1 1 4 0.5 0.6 0.7\n");
    StationFile file(diag_, "air_humidity", "stations.txt", 0, 9999.0);
    StationValueCheck check;
    check.variable = KnownStationVariable("air_humidity");
    check.limitsText = "limits text";
    file.SetValueCheck(check);
    file.ReadHeader();
    file.SeekStartDate(Hour(0));
    file.AllocateBlock(2);
    // Two passes meet each line twice, while the expected counts remain 2 and 2. The rewind at the
    // end of the first pass is followed by the advances of the second, the first of which gives
    // the start record again.
    for (int pass = 1; pass <= 2; ++pass)
    {
        while (file.NextRecord(Hour(99).Key()))
        {
        }
        EXPECT_EQ(file.Values()[1], 0.5);
        file.Rewind(Hour(0));
    }
    // Keeps only what ReportReading itself writes, so that the searches and the count of warnings
    // below are not disturbed by earlier output.
    console_.str("");
    file.ReportReading();
    EXPECT_NE(Console().find("WARNING: file stations.txt, line 7: air_humidity of station 2 (s2) "
                             "1.04: beyond the range 0 to 1 by no more than sensor noise (-0.05 "
                             "to 1.1); 2 such value(s) in the file, this the first: taken as "
                             "read; limits text\n"),
              std::string::npos)
        << Console();
    EXPECT_NE(Console().find("WARNING: file stations.txt, line 8: values after the date 4: more "
                             "than the 3 stations of line 2; 2 row(s) of the file hold more, this "
                             "the first: the values after the 3 stations' are dropped\n"),
              std::string::npos)
        << Console();
    // Looks for a third WARNING, each search starting one character behind the previous hit. That
    // the first two exist follows from the two expectations above.
    EXPECT_EQ(
        Console().find("WARNING", Console().find("WARNING", Console().find("WARNING") + 1) + 1),
        std::string::npos)
        << Console();

    // A file that holds neither says nothing.
    tarnutest::WriteTextFile("plain.txt", std::string(kHeader3) +
                                              "2000 1 1 0 0.5 0.6 0.7\n"
                                              "2000 1 1 1 0.5 1 0\n");
    // The values 1 and 0 lie exactly on the limits of the range 0 to 1 and must not count as
    // sensor noise.
    StationFile plain(diag_, "air_humidity", "plain.txt", 0, 9999.0);
    plain.SetValueCheck(check);
    plain.ReadHeader();
    plain.SeekStartDate(Hour(0));
    plain.AllocateBlock(2);
    while (plain.NextRecord(Hour(99).Key()))
    {
    }
    console_.str("");
    plain.ReportReading();
    EXPECT_EQ(Console(), "");
}

// The columns of the start record and the first block: a unit that no single value betrays, or
// one whose values all lie beyond the nodata value N, said once when the block is read.
TEST_F(StationFileTest, ColumnsOfTheFirstRecordsThatLookLikeAnotherUnitAreSaidOnce)
{
    // Each row builds its records from a function of the hour, since radiation needs a course over
    // the day while the other variables repeat one line.
    struct Case
    {
        const char* name;
        const char* variable;
        double nodata;
        int hours;                               // hourly records from 1.1.2000 0 h
        std::function<std::string(int)> values;  // of hour k
        const char* warning;                     // "" none
    };
    // The inner function ignores the hour. It keeps only the pointer, which is enough because the
    // rows pass string literals.
    const auto same = [](const char* values) { return [values](int) { return values; }; };
    // A day of sun in Wh/m² per hour: 0 at night, up to 700 at noon.
    const auto sun = [](double scale)
    {
        // The scale is captured by value: the function outlives the call of sun and is run later,
        // from the table.
        return [scale](int k)
        {
            // The sum is 400 at 6 h, rises by 50 an hour to 700 at 12 h and falls back to 400 at
            // 18 h: 13 hours above zero, the 13 values in the message about J/m².
            const double wh = k >= 6 && k <= 18 ? 700.0 - 50.0 * std::abs(12 - k) : 0.0;
            // 17 significant digits carry a double through text unchanged, so the limits quoted in
            // the warnings come out as computed. The third station gets half the sum of the other
            // two.
            char text[96];
            std::snprintf(text, sizeof text, "%.17g %.17g %.17g", wh * scale, wh * scale,
                          0.5 * wh * scale);
            return std::string(text);
        };
    };
    // The numbers follow from the curve. In MJ the peak is 700 * 0.0036 = 2.52. In J the smallest
    // daylight value is station 3's 200 * 3600 = 720000 and the largest 700 * 3600 = 2520000.
    // Above a nodata of 500 lie the hours 9 to 15, seven values from 550 to 700; station 3 reaches
    // only 350, so just one more station is named. Wind is judged by its average and only when a
    // day of records is there: 26 hours warn, 20 do not.
    const Case cases[] = {
        {"wind in km/h", "wind_speed", 9999.0, 26, same("40 12 3"),
         "WARNING: file stations.txt: station 1 (s1) of wind_speed averages 40 m/s over the first "
         "26 records (lines 6 to 31), and so do 1 more station(s): it looks like km/h: divide "
         "km/h by 3.6 (the values are taken as m/s)"},
        {"wind in km/h, less than a day", "wind_speed", 9999.0, 20, same("40 12 3"), ""},
        {"wind in m/s", "wind_speed", 9999.0, 26, same("4 6 8"), ""},
        {"radiation in MJ/m²", "global_radiation", 9999.0, 24, sun(0.0036),
         "WARNING: file stations.txt: station 1 (s1) of global_radiation reaches no more than "
         "2.52 Wh/m² per step over the first 24 records (lines 6 to 29), and so do 2 more "
         "station(s): it looks like MJ/m²: multiply MJ/m² by 277.78"},
        {"radiation in Wh/m²", "global_radiation", 9999.0, 24, sun(1.0), ""},
        {"radiation in J/m² beyond N", "global_radiation", 999.0, 24, sun(3600.0),
         "WARNING: file stations.txt: station 1 (s1) of global_radiation has 13 value(s) beyond "
         "the nodata value 999 in the first 24 records (lines 6 to 29), and so have 2 more "
         "station(s); their values above 999 (720000 to 2520000) count as missing, and look like "
         "J/m²: divide J/m² by 3600"},
        // Hourly sums up to 700 Wh/m² above N = 500: the unit of the file holds them, the
        // nodata value is what is wrong (as 9999 is for sums of two days), whatever they fit.
        {"radiation in Wh/m² beyond a low N", "global_radiation", 500.0, 24, sun(1.0),
         "WARNING: file stations.txt: station 1 (s1) of global_radiation has 7 value(s) beyond "
         "the nodata value 500 in the first 24 records (lines 6 to 29), and so have 1 more "
         "station(s); their values above 500 (550 to 700) count as missing although Wh/m² per "
         "step holds them (give a nodata value above them); they also look like J/m²"},
        {"pressure in Pa beyond N", "air_pressure", 9999.0, 3, same("94000 95000 96100"),
         "WARNING: file stations.txt: station 1 (s1) of air_pressure has no valid value in the "
         "first 3 records (lines 6 to 8), nor have 2 more station(s); their values above 9999 "
         "(94000 to 96100) count as missing, and look like Pa: divide Pa by 100"},
        {"a station of markers", "temperature", 999.0, 3, same("3 -9999 4"),
         "WARNING: file stations.txt: station 2 (s2) of temperature has no valid value in the "
         "first 3 records (lines 6 to 8): every value lies beyond the nodata value 999 or is the "
         "grids' nodata value -9999, and counts as missing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string records;
        for (int k = 0; k < c.hours; ++k)
        {
            // Carries the hours into days, which HourlyRecords does not: k = 25 becomes 1 h on 2
            // January.
            records += "2000 1 " + std::to_string(1 + k / 24) + " " + std::to_string(k % 24) + " " +
                       c.values(k) + "\n";
        }
        tarnutest::WriteTextFile("stations.txt", std::string(kHeader3) + records);
        StationFile file(diag_, c.variable, "stations.txt", 0, c.nodata);
        StationValueCheck check;
        check.variable = KnownStationVariable(c.variable);
        file.SetValueCheck(check);
        console_.str("");
        const int code = ThrownCode(
            [&]()
            {
                file.ReadHeader();
                file.SeekStartDate(Hour(0));
                // Larger than the longest case of 26 records, so the first block takes in the
                // whole file and the warning can speak of every record.
                file.AllocateBlock(100);
                // One advance is enough to have the first block read. The rewind and the second
                // advance go over the same records again, which must not bring the warning a
                // second time.
                file.NextRecord(Hour(99).Key());
                file.Rewind(Hour(0));
                file.NextRecord(Hour(99).Key());
            });
        ASSERT_EQ(code, 0) << Console();
        if (c.warning[0] == '\0')
        {
            EXPECT_EQ(Console().find("WARNING"), std::string::npos) << Console();
            continue;
        }
        // The position stays valid for the next search although Console() returns a new copy each
        // time, because nothing is written in between.
        const std::size_t at = Console().find(c.warning);
        EXPECT_NE(at, std::string::npos) << Console();
        // The expected text itself begins with WARNING, so starting one character later skips it
        // and finds only a further one.
        EXPECT_EQ(Console().find("WARNING", at + 1), std::string::npos) << Console();
    }
}

// Global radiation is a sum per step: what a day holds is refused in an hour, also in a start
// record that is the file's first, whose step the next record tells.
TEST_F(StationFileTest, RadiationBoundFollowsTheStepOfTheRecords)
{
    struct Case
    {
        const char* name;
        std::string records;
        int code;
    };
    // The same 9000 passes as the sum of a day and is refused for an hour, where the limit is
    // 1540. In the last case the start record of zeros and the 900 and 1200 of station 1 are
    // within it, and the 5000 of station 2 in the third record causes the stop.
    const Case cases[] = {
        {"daily sums", "2000 1 1 24 9000 6000 300\n2000 1 2 24 8000 5000 200\n", 0},
        {"hourly", "2000 1 1 0 9000 6000 300\n2000 1 1 1 8000 5000 200\n", 49},
        {"hourly, after a first record",
         "2000 1 1 0 0 0 0\n2000 1 1 1 900 600 30\n"
         "2000 1 1 2 1200 5000 200\n",
         49},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        tarnutest::WriteTextFile("stations.txt", std::string(kHeader3) + c.records);
        // The nodata value is far above 9000, so the large sums are judged by the range and do not
        // drop out as missing values.
        StationFile file(diag_, "global_radiation", "stations.txt", 0, 99999.0);
        StationValueCheck check;
        check.variable = KnownStationVariable("global_radiation");
        file.SetValueCheck(check);
        // The first 11 characters are exactly the date "2000 1 1 24", which tells the daily case
        // from the hourly ones that start at 0 h.
        const MeteoDate start =
            c.records.compare(0, 11, "2000 1 1 24") == 0 ? MeteoDate{2000, 1, 1, 24} : Hour(0);
        const int code = ThrownCode(
            [&]()
            {
                file.ReadHeader();
                file.SeekStartDate(start);
                file.AllocateBlock(4);
                while (file.NextRecord(MeteoDate{2000, 1, 9, 0}.Key()))
                {
                }
            });
        EXPECT_EQ(code, c.code) << Console();
        if (c.code != 0)
        {
            EXPECT_NE(Console().find("lies outside its range -10 to 1540 Wh/m² per step"),
                      std::string::npos)
                << Console();
        }
    }
}

TEST_F(StationFileTest, GridListCellSizeLiesAboveZero)
{
    for (const char* size : {"0", "-1000"})
    {
        SCOPED_TRACE(size);
        console_.str("");
        tarnutest::WriteTextFile("list.txt", std::string("grids\nYY MM DD HH ") + size +
                                                 "\nYY MM DD HH 2740000\nYY MM DD HH "
                                                 "1230000\nfree\n2000 1 1 0 a.asc\n");
        // The last argument makes the file a list of grids, whose records name a file instead of
        // holding values. ReadHeader alone must fail, before a start date is sought.
        StationFile list(diag_, "precipitation", "list.txt", 0, 9999.0, true);
        EXPECT_EQ(ThrownCode([&]() { list.ReadHeader(); }), 49);
        EXPECT_NE(Console().find("error in file list.txt, line 2: cell size of the listed grids " +
                                 std::string(size) + " lies outside its range above 0 map units"),
                  std::string::npos)
            << Console();
    }
}

TEST_F(StationFileTest, AdditionalColumnsOfDataLinesAreRequired)
{
    const std::string text =
        "h\nY M D H id z 5 6\nY M D H id z 1 2\nY M D H id z 3 4\nf\n"
        "2000 1 1 0 a b 1 2\n2000 1 1 1 a\n";
    const int code = ThrownCode(
        [&]()
        {
            // Opening is inside the guarded call too, so the code is caught whether the short line
            // is met while the file is opened or at the advance.
            StationFile& file = Open(text, Hour(0), 2, 2);
            EXPECT_EQ(file.StationCount(), 2);
            file.NextRecord(Hour(9).Key());
        });
    EXPECT_EQ(code, 49);
    EXPECT_NE(Console().find("line 7: the line ends after 1 of the 2 additional columns after the "
                             "date"),
              std::string::npos)
        << Console();
}

TEST_F(StationFileTest, FileThatCannotBeOpenedIsFatal)
{
    // Built directly, because Open would first write the file that has to be missing.
    StationFile file(diag_, "temperature", "missing.txt", 0, 9999.0);
    EXPECT_EQ(ThrownCode([&]() { file.ReadHeader(); }), 49);
    EXPECT_NE(Console().find("\nerror opening missing.txt"), std::string::npos);
    // Asked on the same object after the header has failed: the search for the start date must
    // report the missing file by itself. Its text has the extra word "file", so the two searches
    // cannot match the same message.
    EXPECT_EQ(ThrownCode([&]() { file.SeekStartDate(Hour(0)); }), 49);
    EXPECT_NE(Console().find("\nerror opening file missing.txt"), std::string::npos);
}

TEST_F(StationFileTest, MissingStartDateIsAFatalMessage)
{
    // The diagnostics file keeps level 0 only: the message must carry the FATAL level.
    const int code = ThrownCode(
        [&]() {
            // The date lies a year behind both records, so the search runs to the end of the file.
            Open(std::string(kHeader3) + HourlyRecords(2), MeteoDate{2001, 1, 1, 0}, 2);
        });
    EXPECT_EQ(code, 51);
    // Closed before it is read back, so that the text of the message is in the file by then.
    diag_.CloseDiagFile();
    const std::string xml = tarnutest::ReadTextFile(dir_.File("diag.xml"));
    // The line break that begins the message on the console stands as a semicolon in the XML
    // attribute.
    EXPECT_NE(xml.find("<line level=\"0\" description= \";file stations.txt dosnt contain date "
                       "1.1.2001, hour 0(feof)!"),
              std::string::npos)
        << xml;
}

}  // namespace
