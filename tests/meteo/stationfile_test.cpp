#include "meteo/stationfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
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
    for (int k = 0; k < count; ++k)
    {
        text += "2000 1 1 " + std::to_string(k) + " " + std::to_string(k) + " " +
                std::to_string(10 * k) + " " + std::to_string(100 * k) + "\n";
    }
    return text;
}

MeteoDate Hour(long hour)
{
    return MeteoDate{2000, 1, 1, hour};
}

class StationFileTest : public tarnutest::TempDirTest
{
protected:
    // The file, read up to its start record with a block of the given capacity.
    StationFile& Open(const std::string& text, const MeteoDate& start, int capacity,
                      int additionalColumns = 0, double nodata = 9999.0)
    {
        tarnutest::WriteTextFile("stations.txt", text);
        file_ = std::make_unique<StationFile>(diag_, "temperature", "stations.txt",
                                              additionalColumns, nodata);
        file_->ReadHeader();
        file_->SeekStartDate(start);
        file_->AllocateBlock(capacity);
        return *file_;
    }

    // The code thrown by action, 0 when none.
    static int ThrownCode(const std::function<void()>& action)
    {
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

    std::string Console() const { return console_.str(); }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 0};
    std::unique_ptr<StationFile> file_;
};

TEST_F(StationFileTest, HeaderCountsTheNumbersAfterTheLeadingAndAdditionalColumns)
{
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
        ASSERT_EQ(file.StationCount(), static_cast<int>(c.altitudes.size()));
        for (int s = 1; s <= file.StationCount(); ++s)
        {
            EXPECT_EQ(file.Altitudes()[s], c.altitudes[s - 1]);
            EXPECT_EQ(file.Values()[s], c.values[s - 1]);
        }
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
    StationFile& file = Open(std::string(kHeader3) + HourlyRecords(4), Hour(3), 2);
    EXPECT_EQ(file.Date(), Hour(3));
    EXPECT_EQ(file.Values()[2], 30.0);
    EXPECT_FALSE(file.NextRecord(Hour(99).Key()));
}

TEST_F(StationFileTest, InputEndsAfterTheRecordOfTheEndOfRun)
{
    // Whatever the block in which the end of run falls.
    for (int capacity : {1, 2, 3, 10})
    {
        SCOPED_TRACE(capacity);
        StationFile& file = Open(std::string(kHeader3) + HourlyRecords(10), Hour(0), capacity);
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
    for (int records = 2; records <= 6; ++records)
    {
        for (const char* ending : endings)
        {
            SCOPED_TRACE(std::to_string(records) + " records, ending \"" + ending + "\"");
            std::string data = HourlyRecords(records);
            data.pop_back();
            StationFile& file = Open(std::string(kHeader3) + data + ending, Hour(0), 3);
            int taken = 0;
            while (file.NextRecord(Hour(100).Key()))
            {
                ++taken;
            }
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
    const long endKey = Hour(9).Key();
    const auto pass = [&]()
    {
        std::vector<std::pair<long, double>> seen{{file.Date().hour, file.Values()[2]}};
        while (file.NextRecord(endKey))
        {
            seen.emplace_back(file.Date().hour, file.Values()[2]);
        }
        return seen;
    };
    const auto first = pass();
    ASSERT_EQ(first.size(), 6U);
    EXPECT_EQ(first.front(), std::make_pair(4L, 40.0));
    EXPECT_EQ(first.back(), std::make_pair(9L, 90.0));

    for (int repetition = 1; repetition <= 2; ++repetition)
    {
        SCOPED_TRACE(repetition);
        file.Rewind(Hour(4));
        // The application follows a rewind with one advance, which must give the start record.
        ASSERT_TRUE(file.NextRecord(endKey));
        EXPECT_EQ(pass(), first);
    }
}

TEST_F(StationFileTest, YearsValueRangeAndAllEqualFlag)
{
    const std::string text = std::string(kHeader3) +
                             "95 12 31 23 1 2 3\n"
                             "96 1 1 0 0 0 0\n"
                             "96 1 1 1 0 -10000 0\n"
                             "96 1 1 2 0 1 0\n"
                             "96 1 1 3 -9999 -10001 10000\n"
                             "96 1 1 4 -20000 -20000 -20000\n"
                             "2096 1 1 5 -3 -3 -3\n";
    StationFile& file = Open(text, MeteoDate{1995, 12, 31, 23}, 2);
    struct Case
    {
        MeteoDate date;
        double values[3];
        int allEqual;
    };
    // With nodata 9999, -9999 is valid and values beyond +-9999 become -10000 (missing).
    const Case cases[] = {
        {{1996, 1, 1, 0}, {0, 0, 0}, 1},
        {{1996, 1, 1, 1}, {0, -10000, 0}, 1},
        {{1996, 1, 1, 2}, {0, 1, 0}, 0},
        {{1996, 1, 1, 3}, {-9999, -10000, -10000}, 1},
        {{1996, 1, 1, 4}, {-10000, -10000, -10000}, 1},
        {{2096, 1, 1, 5}, {-3, -3, -3}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.date.hour);
        ASSERT_TRUE(file.NextRecord(MeteoDate{2100, 1, 1, 0}.Key()));
        EXPECT_EQ(file.Date(), c.date);
        for (int s = 1; s <= 3; ++s)
        {
            EXPECT_EQ(file.Values()[s], c.values[s - 1]);
        }
        EXPECT_EQ(file.AllEqual(), c.allEqual);
    }
}

TEST_F(StationFileTest, WindowsLineEndsAndBlankLinesAreRead)
{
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
    StationFile& file =
        Open(std::string(kHeader3) + HourlyRecords(2) + "0 0 0 0\n2000 1 1 9 1 1 1\n", Hour(0), 4);
    ASSERT_TRUE(file.NextRecord(Hour(99).Key()));
    EXPECT_FALSE(file.NextRecord(Hour(99).Key()));
    EXPECT_EQ(file.Date(), Hour(1));
}

TEST_F(StationFileTest, BlockHoldsAtMostTwoMebibytes)
{
    EXPECT_EQ(StationFile::BlockCapacityFor(1), 2097152 / 48);
    EXPECT_EQ(StationFile::BlockCapacityFor(999), 2097152 / 8032);
    EXPECT_EQ(StationFile::BlockCapacityFor(300000), 1);
}

TEST_F(StationFileTest, ReadsTheExampleBasinTemperaturesToTheEnd)
{
    // Ten years of daily records stamped with hour 24, in one block and in blocks of 1000.
    const char* source = std::getenv("TARNU_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest, which sets TARNU_SOURCE_DIR";
    const std::string path = std::string(source) + "/examples/sitter/input/temperature.dat";
    for (int capacity : {StationFile::BlockCapacityFor(8), 1000})
    {
        SCOPED_TRACE(capacity);
        StationFile file(diag_, "temperature", path, 0, 9999.0);
        file.ReadHeader();
        ASSERT_EQ(file.StationCount(), 8);
        EXPECT_EQ(file.Altitudes()[8], 2493.9);
        EXPECT_EQ(file.Y()[1], 1243299.6);
        file.SeekStartDate(MeteoDate{1990, 1, 1, 24});
        EXPECT_EQ(file.Values()[1], 1.777);
        file.AllocateBlock(capacity);
        int records = 1;
        while (file.NextRecord(MeteoDate{2000, 1, 1, 24}.Key()))
        {
            ++records;
        }
        EXPECT_EQ(records, 3652);
        EXPECT_EQ(file.Date(), (MeteoDate{1999, 12, 31, 24}));
        EXPECT_EQ(file.Values()[8], -12.723);
    }
}

TEST_F(StationFileTest, MalformedFilesStopWithTheFileAndLine)
{
    struct Case
    {
        const char* name;
        std::string text;
        int startHour;
        int code;
        const char* message;
    };
    const std::string good = HourlyRecords(3);
    const std::string header2 = "h\nY M D H 500 600\nY M D H 1 2\nY M D H 3 4\nfree\n";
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
        // Its date key would not fit in a long.
        {"year of fifteen digits", header2 + "2000 1 1 0 1 2\n277777777777000 1 1 1 1 2\n", 0, 49,
         "line 7: impossible date: year 277777777777000, month 1, day 1, hour 1"},
        {"date repeated", header2 + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n2000 1 1 1 1 2\n", 0, 49,
         "line 8: the date 1.1.2000 1 h does not follow the date 1.1.2000 1 h of line 7: "
         "records must follow each other in time"},
        {"date backwards across a block",
         header2 + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n2000 1 1 2 1 2\n2000 1 1 3 1 2\n"
                   "2000 1 1 2 1 2\n",
         0, 49, "line 10: the date 1.1.2000 2 h does not follow the date 1.1.2000 3 h of line 9"},
        {"date backwards before the start",
         header2 + "2000 1 1 1 1 2\n2000 1 1 0 1 2\n2000 1 1 2 1 2\n", 2, 49,
         "line 7: the date 1.1.2000 0 h does not follow the date 1.1.2000 1 h of line 6"},
        {"start date missing between records",
         header2 + "2000 1 1 0 1 2\n2000 1 1 2 1 2\n2000 1 1 3 1 2\n", 1, 51,
         "\nfile stations.txt dosnt contain date 1.1.2000, hour 1(feof)!"},
        {"start date after the last line", header2 + "2000 1 1 0 1 2\n", 1, 51,
         "file stations.txt dosnt contain date 1.1.2000, hour 1(feof)!"},
        {"no data lines", header2, 0, 51, "dosnt contain date 1.1.2000, hour 0(feof)!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        const int code = ThrownCode(
            [&]()
            {
                StationFile& file = Open(c.text, Hour(c.startHour), 2);
                while (file.NextRecord(Hour(99).Key()))
                {
                }
            });
        EXPECT_EQ(code, c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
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
    StationFile file(diag_, "temperature", "missing.txt", 0, 9999.0);
    EXPECT_EQ(ThrownCode([&]() { file.ReadHeader(); }), 49);
    EXPECT_NE(Console().find("\nerror opening missing.txt"), std::string::npos);
    EXPECT_EQ(ThrownCode([&]() { file.SeekStartDate(Hour(0)); }), 49);
    EXPECT_NE(Console().find("\nerror opening file missing.txt"), std::string::npos);
}

TEST_F(StationFileTest, MissingStartDateIsAFatalMessage)
{
    // The diagnostics file keeps level 0 only: the message must carry the FATAL level.
    const int code = ThrownCode(
        [&]() {
            Open(std::string(kHeader3) + HourlyRecords(2), MeteoDate{2001, 1, 1, 0}, 2);
        });
    EXPECT_EQ(code, 51);
    diag_.CloseDiagFile();
    const std::string xml = tarnutest::ReadTextFile(dir_.File("diag.xml"));
    EXPECT_NE(xml.find("<line level=\"0\" description= \";file stations.txt dosnt contain date "
                       "1.1.2001, hour 0(feof)!"),
              std::string::npos)
        << xml;
}

}  // namespace
