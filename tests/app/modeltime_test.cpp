/*
 * Checks how the settings object reads the [model_time] section of a control file, the hour, day,
 * month and year at which a run starts and ends. The tests go through Read, which preprocesses a
 * text, opens the copy as the settings' control file and returns the code that ReadModelTime
 * throws, or kNoFailure. They then look at the date fields or the logged text. Together they
 * separate fatal input, such as an unreadable value or an end before the start, from months and
 * days, which are clamped with a warning.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/app/settingsfixture.h"

namespace
{

using settingstest::kNoFailure;
using settingstest::ThrownCode;

// The fields stand in the order of the section's lines, so {24, 31, 12, 2001} is 31 December 2001,
// hour 24.
struct Date
{
    long hour;
    long day;
    long month;
    long year;
};

bool operator==(const Date& a, const Date& b)
{
    return a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

std::ostream& operator<<(std::ostream& out, const Date& d)
{
    return out << d.year << "-" << d.month << "-" << d.day << " " << d.hour << "h";
}

class ModelTimeTest : public settingstest::SettingsTest
{
protected:
    ~ModelTimeTest() override { CloseControlFile(); }

    // Preprocesses text and reads "[model_time]" from the copy, opened as the set-up would.
    int Read(const std::string& text)
    {
        // The tests call Read in loops and every call opens a new copy, so the one before is
        // closed first; the destructor closes the last.
        CloseControlFile();
        const std::string copy = Preprocess(text);
        settings_.controlFile = std::fopen(copy.c_str(), "rt");
        EXPECT_NE(settings_.controlFile, nullptr);
        return ThrownCode([&] { settings_.ReadModelTime(); });
    }

    void CloseControlFile()
    {
        if (settings_.controlFile != nullptr)
        {
            std::fclose(settings_.controlFile);
            settings_.controlFile = nullptr;
        }
    }

    Date Start() const
    {
        return {settings_.startHour, settings_.startDay, settings_.startMonth, settings_.startYear};
    }
    Date End() const
    {
        return {settings_.endHour, settings_.endDay, settings_.endMonth, settings_.endYear};
    }
};

// Writes the eight values in the order in which ReadModelTime takes them, each followed by a
// remark on its line. Another section comes first, so the reader has to search for its heading
// rather than start at the top.
std::string ModelTime(const Date& start, const Date& end)
{
    auto line = [](long value, const char* comment)
    { return std::to_string(value) + " " + comment + "\n"; };
    return "[output_interval]\n24\n[model_time]\n" + line(start.hour, "start hour") +
           line(start.day, "start day") + line(start.month, "start month") +
           line(start.year, "start year   # completed below 1000") + line(end.hour, "end hour") +
           line(end.day, "end day") + line(end.month, "end month") + line(end.year, "end year");
}

// Years below 1000 get 1900 added, so 84 becomes 1984 and 999 becomes 2899, while 1000 stays. The
// day limit follows the Gregorian leap years: 2004 and 2000 give February 29 days, 1900 gives it
// 28.
TEST_F(ModelTimeTest, CompletesYearsAndClampsMonthsAndDays)
{
    struct Case
    {
        const char* name;
        Date start;
        Date end;
        Date expectedStart;
        Date expectedEnd;
        // One table serves both dates and takes its February from the end year: with an end in
        // 2005, a start on 29 February 2004 is clamped to 28.
        int february;         // days of February in the settings object's table
        const char* warning;  // the WARNING of a clamped date; null: none
    };
    constexpr Case kCases[] = {
        {"dates as they stand",
         {0, 1, 1, 2001},
         {24, 31, 12, 2001},
         {0, 1, 1, 2001},
         {24, 31, 12, 2001},
         28,
         nullptr},
        {"two-digit years",
         {24, 1, 1, 84},
         {24, 31, 12, 85},
         {24, 1, 1, 1984},
         {24, 31, 12, 1985},
         28,
         nullptr},
        {"year 0 and 999",
         {1, 1, 1, 0},
         {1, 1, 1, 999},
         {1, 1, 1, 1900},
         {1, 1, 1, 2899},
         28,
         nullptr},
        {"year 1000 stays",
         {1, 1, 1, 1000},
         {1, 1, 1, 1000},
         {1, 1, 1, 1000},
         {1, 1, 1, 1000},
         28,
         nullptr},
        {"31 February 2001",
         {0, 1, 1, 2001},
         {24, 31, 2, 2001},
         {0, 1, 1, 2001},
         {24, 28, 2, 2001},
         28,
         "end day 31 lies outside its range 1 to 28; the run takes 28"},
        {"31 February 2004",
         {0, 1, 1, 2004},
         {24, 31, 2, 2004},
         {0, 1, 1, 2004},
         {24, 29, 2, 2004},
         29,
         "end day 31 lies outside its range 1 to 29; the run takes 29"},
        {"31 February 2000",
         {0, 1, 1, 2000},
         {24, 31, 2, 2000},
         {0, 1, 1, 2000},
         {24, 29, 2, 2000},
         29,
         "end day 31 lies outside its range 1 to 29; the run takes 29"},
        {"31 February 1900",
         {0, 1, 1, 1900},
         {24, 31, 2, 1900},
         {0, 1, 1, 1900},
         {24, 28, 2, 1900},
         28,
         "end day 31 lies outside its range 1 to 28; the run takes 28"},
        {"months 0 and 14",
         {0, 5, 0, 2001},
         {0, 5, 14, 2001},
         {0, 5, 1, 2001},
         {0, 5, 12, 2001},
         28,
         "end month 14 lies outside its range 1 to 12; the run takes 12"},
        {"February follows the end year",
         {0, 29, 2, 2004},
         {0, 1, 3, 2005},
         {0, 28, 2, 2004},
         {0, 1, 3, 2005},
         28,
         "start day 29 lies outside its range 1 to 28; the run takes 28"},
        {"day 0 and day 31 of a 30-day month",
         {0, 0, 3, 2001},
         {0, 31, 4, 2001},
         {0, 1, 3, 2001},
         {0, 30, 4, 2001},
         28,
         "start day 0 lies outside its range 1 to 31; the run takes 1"},
        {"negative day",
         {0, -4, 3, 2001},
         {0, 2, 4, 2001},
         {0, 1, 3, 2001},
         {0, 2, 4, 2001},
         28,
         "start day -4 lies outside its range 1 to 31; the run takes 1"},
        {"hours are not clamped",
         {-3, 1, 1, 2001},
         {30, 1, 1, 2001},
         {-3, 1, 1, 2001},
         {30, 1, 1, 2001},
         28,
         nullptr},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        ASSERT_EQ(Read(ModelTime(c.start, c.end)), kNoFailure) << console_.str();
        EXPECT_EQ(Start(), c.expectedStart);
        EXPECT_EQ(End(), c.expectedEnd);
        EXPECT_EQ(settings_.daysPerMonth[2], c.february);
        if (c.warning != nullptr)
        {
            EXPECT_TRUE(Logged(std::string("[model_time]: ") + c.warning)) << console_.str();
        }
        else
        {
            // Only the ending of the clamp warnings is ruled out, because the case with hours -3
            // and 30 logs warnings of another kind.
            EXPECT_FALSE(Logged("; the run takes")) << console_.str();
        }
    }
}

TEST_F(ModelTimeTest, UnreadableValueNamesItsLabel)
{
    // The labels stand in the order of the section's lines, so the index is also the position of
    // the line that gets spoilt.
    constexpr const char* kLabels[] = {
        "starting hour in ", "starting day in ", "starting month in ", "starting year in ",
        "end hour in ",      "and day in ",      "end month in ",      "end year in "};
    for (int line = 0; line < 8; ++line)
    {
        SCOPED_TRACE(kLabels[line]);
        std::string text = "[model_time]\n";
        for (int k = 0; k < 8; ++k)
        {
            // The other lines hold 1, which is valid as hour, day, month and year, so the spoilt
            // line alone can fail. With line at 3 the text begins 1, 1, 1, x1 and the message must
            // name the starting year.
            text += k == line ? "x1\n" : "1\n";
        }
        console_.str("");
        EXPECT_EQ(Read(text), 17);
        EXPECT_TRUE(
            Logged(std::string("error in control file, ") + kLabels[line] + "; defaultsnot found!"))
            << console_.str();
    }
    console_.str("");
    // Six values and then the end of the file: the missing seventh is reported like an unreadable
    // one, under the label of the end month.
    EXPECT_EQ(Read("[model_time]\n0\n1\n1\n2000\n24\n31\n"), 17);
    EXPECT_TRUE(Logged("error in control file, end month in ; defaultsnot found!"))
        << console_.str();
}

TEST_F(ModelTimeTest, EndBeforeStartIsFatalNamingBothDates)
{
    struct Case
    {
        const char* name;
        Date start;
        Date end;
        const char* message;  // empty: accepted
    };
    // The hour counts in the comparison, so 11 h lies before 12 h on the same day, while an end
    // equal to the start passes. The end year 99 is named as 1999, which shows that years are
    // completed before the message is made.
    constexpr Case kCases[] = {
        {"a day before",
         {24, 3, 1, 2000},
         {24, 2, 1, 2000},
         "end date 2.1.2000 24 h lies before the start date 3.1.2000 24 h"},
        {"an hour before",
         {12, 3, 1, 2000},
         {11, 3, 1, 2000},
         "end date 3.1.2000 11 h lies before the start date 3.1.2000 12 h"},
        {"a year before, after completion",
         {0, 1, 1, 2001},
         {0, 1, 1, 99},
         "end date 1.1.1999 0 h lies before the start date 1.1.2001 0 h"},
        {"one step: end at the start", {24, 3, 1, 2000}, {24, 3, 1, 2000}, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        const int code = Read(ModelTime(c.start, c.end));
        if (c.message[0] == '\0')
        {
            EXPECT_EQ(code, kNoFailure) << console_.str();
            continue;
        }
        EXPECT_EQ(code, 17);
        EXPECT_TRUE(Logged(std::string("error in control file, [model_time]: the ") + c.message))
            << console_.str();
    }
}

TEST_F(ModelTimeTest, YearsOutsideZeroTo9999AreFatal)
{
    struct Case
    {
        const char* name;
        long startYear;
        long endYear;
        const char* message;  // empty: accepted
    };
    // The range applies to the years as written: -5 is refused under its own value, though adding
    // 1900 would have made it 1895. A 0 passes and becomes 1900, which lies before the end in
    // 1901.
    constexpr Case kCases[] = {
        {"end year 99999", 1990, 99999, "end year 99999 lies outside its range 0 to 9999"},
        {"negative start year", -5, 1990, "start year -5 lies outside its range 0 to 9999"},
        {"the last year 9999", 9998, 9999, ""},
        {"year 0 completed to 1900", 0, 1901, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        const int code = Read(ModelTime({24, 1, 1, c.startYear}, {24, 1, 1, c.endYear}));
        if (c.message[0] == '\0')
        {
            EXPECT_EQ(code, kNoFailure) << console_.str();
            continue;
        }
        EXPECT_EQ(code, 17);
        EXPECT_TRUE(Logged(std::string("error in control file, [model_time]: ") + c.message))
            << console_.str();
    }
}

TEST_F(ModelTimeTest, HoursOutsideTheDayAreWarnedAboutAndBeyondADayOfTheKeyFatal)
{
    struct Case
    {
        const char* name;
        long startHour;
        long endHour;
        int code;
        const char* message;  // FATAL or WARNING
    };
    // Hours from 0 to 24 pass silently, others up to 249 on either side of zero are kept with a
    // warning, and beyond that the run is refused.
    constexpr Case kCases[] = {
        {"hour 24 ends a day", 0, 24, kNoFailure, nullptr},
        {"hour 30 taken", 0, 30, kNoFailure,
         "WARNING: error in control file, [model_time]: end hour 30 lies outside its range 0 to "
         "24 h; taken as it stands"},
        {"hour -3 taken", -3, 24, kNoFailure,
         "WARNING: error in control file, [model_time]: start hour -3 lies outside its range 0 "
         "to 24 h; taken as it stands"},
        // 250 hours are a day of the date key: 300 would name the next day but one.
        {"hour 300", 300, 24, 17,
         "FATAL: error in control file, [model_time]: start hour 300 lies outside its range -249 "
         "to 249 h"},
        {"hour -250", 0, -250, 17, "end hour -250 lies outside its range -249 to 249 h"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        // The end lies one day after the start, so that the order of the dates does not interfere.
        // Counting 250 hours to a day, hour -250 on 2 January equals hour 0 on 1 January, the
        // start itself, so only the range check can refuse it.
        EXPECT_EQ(Read(ModelTime({c.startHour, 1, 1, 2001}, {c.endHour, 2, 1, 2001})), c.code)
            << console_.str();
        if (c.message != nullptr)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
        else
        {
            EXPECT_FALSE(Logged("WARNING")) << console_.str();
        }
    }
}

TEST_F(ModelTimeTest, MissingSectionIsFatal)
{
    console_.str("");
    // The file has a section, only not this one, so the search runs to the end of the file before
    // it fails.
    EXPECT_EQ(Read("[output_interval]\n24\n"), 17);
    EXPECT_TRUE(Logged("error in control file, [model_time]; (EOF)not found!")) << console_.str();
}

}  // namespace
