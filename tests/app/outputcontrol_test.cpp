/*
 * Checks how the output sections of a control file are read. A typical test joins section snippets
 * into a text, has the fixture preprocess it into a copy and reads that copy through ThrownCode,
 * which turns a failure into a number to compare. Results arrive in two places: the out
 * parameters, gathered in OutputValues, and the key values of the settings object. The latter
 * outlast a read, so tests with several cases reset them or build new settings where an earlier
 * case could mislead. Messages collect in the console stream, which is cleared where a case must
 * not find those of the one before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/settingsfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using settingstest::kNoFailure;
using settingstest::ThrownCode;

// "[output_interval]" with its four values; the key lines follow directly.
std::string Interval(const std::string& line1, const std::string& line2, const std::string& line3,
                     const std::string& line4)
{
    return "[output_interval]\n" + line1 + " message interval\n" + line2 + " warnings\n" + line3 +
           " third value\n" + line4 + " min_to_int_end\n";
}

// Values that pass without a clamp or a refusal, for tests about other sections.
std::string Interval()
{
    return Interval("24", "0", "0", "0");
}

// The other four sections, without an empty line, so that the key scan runs through them.
constexpr const char* kOutputList = "[output_list]\n3\n4\n7 outlet\n9\n";
// The four values are read by position: latitude, longitude, reference meridian, time shift. The
// words only describe them.
constexpr const char* kCoordinates =
    "[coordinates]\n47.5 latitude\n8.5 longitude\n15.0 reference meridian\n-1.0 time shift\n";
// The count comes in a section of its own and governs how many names are read. "# mm" is a comment
// and must not become part of the second name.
constexpr const char* kMeteo =
    "[meteo_data_count]\n2\n[meteo_names]\ntemperature\nprecipitation   # mm\n";

std::string Tail()
{
    return std::string(kOutputList) + kCoordinates + kMeteo;
}

// Every result of the output control; the sentinels show what was not set.
struct OutputValues
{
    // No text in these tests holds -7, so a result that still has this value was never written.
    int interval = -7;
    int warnings = -7;
    int third = -7;
    double minutes = -7.0;
    int meteoCount = -7;
    double latitude = -7.0;
    double longitude = -7.0;
    double meridian = -7.0;
    double shift = -7.0;
    // Allocated by the reader and owned by this record from then on, as are the codes below. Both
    // arrays count from 1.
    char** names = nullptr;
    int listCount = -7;
    int* codes = nullptr;

    OutputValues() = default;
    // The destructor frees both arrays, so a copy would free them a second time.
    OutputValues(const OutputValues&) = delete;
    OutputValues& operator=(const OutputValues&) = delete;
    // Uses meteoCount to know how many names to free, so a test must not change it. After a failed
    // read it passes null arrays and a count of -7.
    ~OutputValues() { settingstest::FreeOutputArrays(names, meteoCount, codes); }

    std::vector<int> Codes() const
    {
        std::vector<int> result;
        // Entry 0 is left out because the codes start at 1. A null array gives an empty result,
        // whether the count is 0 or was never set.
        for (int i = 1; codes != nullptr && i <= listCount; ++i)
        {
            result.push_back(codes[i]);
        }
        return result;
    }
};

// Read preprocesses a text and reads the resulting copy; ReadCopy alone serves tests that write
// the copy themselves or name one that does not exist. Both work on the one settings_ object of
// the test, so key values set by one read are still there at the next.
class OutputControlTest : public settingstest::SettingsTest
{
protected:
    // Reads copy into values; returns the code thrown, kNoFailure when none.
    int ReadCopy(const std::string& copy, OutputValues& v)
    {
        // Everything is captured by reference, so v also shows what was stored before a throw;
        // ExpectFailure relies on that.
        return ThrownCode(
            [&]
            {
                settings_.ReadOutputControl(copy.c_str(), v.interval, v.warnings, v.third,
                                            v.minutes, v.meteoCount, v.latitude, v.longitude,
                                            v.meridian, v.shift, v.names, v.listCount, v.codes);
            });
    }

    // Preprocesses text and reads the copy into values.
    int Read(const std::string& text, OutputValues& v) { return ReadCopy(Preprocess(text), v); }

    // Expects text to fail with code and the message fragment, leaving every result unset and
    // the control-file slot empty.
    void ExpectFailure(const std::string& text, int code, const std::string& message)
    {
        // Otherwise the message of an earlier case could satisfy the search below.
        console_.str("");
        OutputValues v;
        EXPECT_EQ(Read(text, v), code);
        EXPECT_TRUE(Logged(message)) << console_.str();
        // Results may be handed over only after the whole copy was read: a fault in [meteo_names],
        // the last section, must still leave the interval at -7 although its line was read long
        // before.
        EXPECT_EQ(v.interval, -7);
        EXPECT_EQ(v.names, nullptr);
        EXPECT_EQ(v.codes, nullptr);
        // The failure path has to clear the slot too, or the settings object would keep hold of a
        // control file it is done with.
        EXPECT_EQ(settings_.controlFile, nullptr);
    }
};

TEST_F(OutputControlTest, ReadsEverySectionOfThePreprocessedCopy)
{
    // The $set line defines a symbol that DefaultOutputDirectory uses further down, so the
    // expected "/data/out/" shows that the preprocessed copy is read and not the raw text.
    const std::string text = "$set $out = /data/out/\n" + Interval("6", "1", "1", "1440") +
                             "WriteAsciiGrids = 1\n"
                             "WriteDoubleGrids = 1 # 64-bit values\n"
                             "InitialStateDirectory = /data/init/ # states\n"
                             "DefaultOutputDirectory = $out\n"
                             "\n" +
                             Tail();
    OutputValues v;
    ASSERT_EQ(Read(text, v), kNoFailure) << console_.str();
    EXPECT_EQ(v.interval, 6);
    EXPECT_EQ(v.warnings, 1);
    EXPECT_EQ(v.third, 1);
    EXPECT_EQ(v.minutes, 1440.0);
    EXPECT_TRUE(settings_.WriteAsciiGrids);
    EXPECT_TRUE(settings_.WriteDoubleGrids);
    ASSERT_NE(settings_.InitialStateDirectory, nullptr);
    EXPECT_STREQ(settings_.InitialStateDirectory, "/data/init/");
    ASSERT_NE(settings_.DefaultOutputDirectory, nullptr);
    EXPECT_STREQ(settings_.DefaultOutputDirectory, "/data/out/");
    EXPECT_EQ(v.listCount, 3);
    // The 3 on the first line of the section is the count and no code, and "7 outlet" gives 7.
    EXPECT_EQ(v.Codes(), (std::vector<int>{4, 7, 9}));
    EXPECT_EQ(v.latitude, 47.5);
    EXPECT_EQ(v.longitude, 8.5);
    EXPECT_EQ(v.meridian, 15.0);
    EXPECT_EQ(v.shift, -1.0);
    ASSERT_EQ(v.meteoCount, 2);
    ASSERT_NE(v.names, nullptr);
    // Names count from 1; entry 0 exists but stays null.
    EXPECT_EQ(v.names[0], nullptr);
    EXPECT_STREQ(v.names[1], "temperature");
    EXPECT_STREQ(v.names[2], "precipitation");
    EXPECT_EQ(settings_.controlFile, nullptr);
}

TEST_F(OutputControlTest, WithoutKeyLinesGridsAreBinaryFloatAndNoDirectoryIsSet)
{
    OutputValues v;
    // The added empty line ends the key scan right after the fourth value.
    ASSERT_EQ(Read(Interval() + "\n" + Tail(), v), kNoFailure) << console_.str();
    EXPECT_FALSE(settings_.WriteAsciiGrids);
    EXPECT_FALSE(settings_.WriteDoubleGrids);
    EXPECT_EQ(settings_.InitialStateDirectory, nullptr);
    EXPECT_EQ(settings_.DefaultOutputDirectory, nullptr);
}

TEST_F(OutputControlTest, ClampsWarningsThirdValueAndShiftInsteadOfFailing)
{
    struct Case
    {
        const char* name;
        const char* warningsLine;
        const char* thirdLine;
        const char* shiftLine;
        int warnings;
        int third;
        double minutes;
    };
    // The clamps differ. Warnings outside 0 and 1 become 1, so both 5 and -1 switch them on, while
    // a third value of 2 or -1 becomes 0, as does a negative shift. Unreadable text leaves 0 in
    // all three. None of these stops the run, unlike a faulty message interval.
    constexpr Case kCases[] = {
        {"warnings 5", "5", "0", "0", 1, 0, 0.0},
        {"warnings -1", "-1", "0", "0", 1, 0, 0.0},
        {"warnings 0", "0", "0", "0", 0, 0, 0.0},
        {"unreadable warnings stay 0", "x", "1", "60", 0, 1, 60.0},
        {"third 2", "1", "2", "0", 1, 0, 0.0},
        {"third -1", "1", "-1", "0", 1, 0, 0.0},
        {"unreadable third stays 0", "0", "y", "30", 0, 0, 30.0},
        {"negative shift", "0", "0", "-60", 0, 0, 0.0},
        {"unreadable shift stays 0", "0", "1", "z", 0, 1, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        OutputValues v;
        // The key line right after the fourth value shows that every line was used up exactly.
        ASSERT_EQ(Read(Interval("24", c.warningsLine, c.thirdLine, c.shiftLine) +
                           "WriteAsciiGrids = 1\n\n" + Tail(),
                       v),
                  kNoFailure)
            << console_.str();
        EXPECT_EQ(v.warnings, c.warnings);
        EXPECT_EQ(v.third, c.third);
        EXPECT_EQ(v.minutes, c.minutes);
        EXPECT_TRUE(settings_.WriteAsciiGrids);
        // settings_ is shared by all cases; left at true, the flag would let the next case pass
        // without its key line being read.
        settings_.WriteAsciiGrids = false;
    }
}

TEST_F(OutputControlTest, KeyLinesRunToTheFirstEmptyLine)
{
    struct Case
    {
        const char* name;
        const char* keyLines;  // between the fourth value and "[output_list]"
        bool ascii;
        bool doubles;
        const char* initialDirectory;  // null: none set
    };
    // The scan starts after the fourth value and stops at the first line that is empty or holds
    // only blanks and tabs. Within it a later key overrides an earlier one, lines without a key
    // are skipped, and a line yields one key at most: "WriteAsciiGrids = 1 WriteDoubleGrids" sets
    // only the first.
    const Case kCases[] = {
        {"right after the fourth value", "WriteAsciiGrids = 1\n", true, false, nullptr},
        {"after an empty line", "\nWriteAsciiGrids = 1\n", false, false, nullptr},
        {"after a line of blanks and tabs", " \t \nWriteAsciiGrids = 1\n", false, false, nullptr},
        {"indented", "  \tWriteDoubleGrids = 1\n", false, true, nullptr},
        {"other lines passed over", "remark\nWriteDoubleGrids = 1\n", false, true, nullptr},
        {"the last occurrence wins", "WriteAsciiGrids = 1\nWriteAsciiGrids = 0\n", false, false,
         nullptr},
        {"only the first key name of a line counts", "WriteAsciiGrids = 1 WriteDoubleGrids\n", true,
         false, nullptr},
        {"a new directory each time", "InitialStateDirectory = /a/\nInitialStateDirectory = /b/\n",
         false, false, "/b/"},
        {"a directory key without a token gives an empty directory", "InitialStateDirectory =\n",
         false, false, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // New settings for each case, because many cases expect a flag to be false or a directory
        // to be null, which an earlier case may have changed.
        settingstest::TestSettings settings(status_, &diag_, kCopy, nullptr, 200, 2, &pool_);
        OutputValues v;
        const std::string copy = Preprocess(Interval() + c.keyLines + Tail());
        ASSERT_EQ(ThrownCode(
                      [&]
                      {
                          settings.ReadOutputControl(copy.c_str(), v.interval, v.warnings, v.third,
                                                     v.minutes, v.meteoCount, v.latitude,
                                                     v.longitude, v.meridian, v.shift, v.names,
                                                     v.listCount, v.codes);
                      }),
                  kNoFailure)
            << console_.str();
        EXPECT_EQ(settings.WriteAsciiGrids, c.ascii);
        EXPECT_EQ(settings.WriteDoubleGrids, c.doubles);
        // Null and "" are different results: null means that no key line was found, "" that the
        // key was there without a value.
        if (c.initialDirectory == nullptr)
        {
            EXPECT_EQ(settings.InitialStateDirectory, nullptr);
        }
        else
        {
            ASSERT_NE(settings.InitialStateDirectory, nullptr);
            EXPECT_STREQ(settings.InitialStateDirectory, c.initialDirectory);
        }
    }
}

TEST_F(OutputControlTest, KeysInLaterSectionsCountUntilAnEmptyLine)
{
    // No empty line anywhere: a key on a line of "[coordinates]" and one on the file's last line,
    // which has no line end, are both taken.
    const std::string text = Interval() + kOutputList +
                             "[coordinates]\n47.5 latitude WriteDoubleGrids = 1\n8.5\n15.0\n0.0\n" +
                             "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n" +
                             "WriteAsciiGrids = 1";
    OutputValues v;
    ASSERT_EQ(Read(text, v), kNoFailure) << console_.str();
    EXPECT_TRUE(settings_.WriteDoubleGrids);
    EXPECT_TRUE(settings_.WriteAsciiGrids);
    // The key behind the latitude does not disturb the number before it, and with a count of 1 the
    // key line after "temperature" is not taken for a second name.
    EXPECT_EQ(v.latitude, 47.5);
    EXPECT_STREQ(v.names[1], "temperature");
}

TEST_F(OutputControlTest, KeyLineNamingNoKeyIsWarnedAboutAndPassedOver)
{
    struct Case
    {
        const char* line;
        bool warned;
    };
    // A line draws the warning when a single word that starts with a letter stands before the "=",
    // as a misspelt key would. Several words, no word or a number before it make the line a
    // remark. Key names are case-sensitive, so "writeasciigrids" is no key.
    constexpr Case kCases[] = {
        {"DefaultOutputDirectoy = out/", true},
        {"  writeasciigrids=1", true},
        {"Output_Dir2 = x", true},
        {"remark", false},
        {"a remark = with an equals sign", false},
        {"= out/", false},
        {"2 = 3", false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.line);
        console_.str("");
        OutputValues v;
        ASSERT_EQ(Read(Interval() + c.line + "\n" + Tail(), v), kNoFailure) << console_.str();
        EXPECT_EQ(settings_.DefaultOutputDirectory, nullptr);
        EXPECT_FALSE(settings_.WriteAsciiGrids);
        // The message quotes the line without its leading blanks: "  writeasciigrids=1" appears as
        // "writeasciigrids=1".
        const std::string line =
            std::string(c.line).substr(std::string(c.line).find_first_not_of(' '));
        // Compared with the flag and not just expected, so the remark cases also fail if the
        // warning appears where it should not.
        EXPECT_EQ(Logged("line \"" + line +
                         "\" after [output_interval] names no key (WriteAsciiGrids, "
                         "WriteDoubleGrids, InitialStateDirectory or DefaultOutputDirectory) and "
                         "is passed over"),
                  c.warned)
            << console_.str();
    }
}

TEST_F(OutputControlTest, RefusesKeyValuesThatWouldBeGuessed)
{
    struct Case
    {
        const char* name;
        const char* keyLine;
        const char* message;
    };
    constexpr Case kCases[] = {
        {"truth value 2", "WriteAsciiGrids = 2\n", "WriteAsciiGrids needs the value 0 or 1"},
        {"truth value as a word", "WriteDoubleGrids = yes\n",
         "WriteDoubleGrids needs the value 0 or 1"},
        {"truth value without \"=\"", "WriteAsciiGrids 1\n",
         "WriteAsciiGrids needs the value 0 or 1"},
        // It would be read as 1, the rest taken for a comment.
        {"truth value with a decimal comma", "WriteAsciiGrids = 1,0\n",
         "WriteAsciiGrids needs the value 0 or 1"},
        {"directory without \"=\"", "DefaultOutputDirectory /data/out/\n",
         "no \"=\" after DefaultOutputDirectory"},
        // Cut at the blank, "out" would become the prefix of every output's name, in the case's
        // directory ("outetp.stat").
        {"directory with a blank", "DefaultOutputDirectory = out dir/ \n",
         "DefaultOutputDirectory: the path \"out dir/\" holds a blank; a name there ends at its "
         "first blank, so blanks are not allowed in paths"},
        {"state directory with a blank", "InitialStateDirectory = /data/warm start/\n",
         "InitialStateDirectory: the path \"/data/warm start/\" holds a blank"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // The message quotes the line without its line end, hence the length minus 1. A trailing
        // blank stays: the line is quoted as "DefaultOutputDirectory = out dir/ ", while the path
        // in the same message is "out dir/".
        ExpectFailure(Interval() + c.keyLine + Tail(), 17,
                      std::string("error in control file run.ctl.$$$, line \"") +
                          std::string(c.keyLine, std::string(c.keyLine).size() - 1) +
                          "\" after [output_interval]: " + c.message);
    }
}

TEST_F(OutputControlTest, RefusesAnOverlongLineAmongTheKeyLines)
{
    // The preprocessor never writes such a line; a copy written otherwise must not lose keys.
    const std::string copy = "other.$$$";
    // 1199 is the first length refused and 1500 lies well beyond it; the longest accepted line,
    // 1198, follows after the loop.
    for (const std::size_t length : {std::size_t{1199}, std::size_t{1500}})
    {
        SCOPED_TRACE(length);
        console_.str("");
        tarnutest::WriteTextFile(
            copy, Interval() + std::string(length, 'x') + "\nWriteAsciiGrids = 1\n" + Tail());
        OutputValues v;
        EXPECT_EQ(ReadCopy(copy, v), 17);
        EXPECT_TRUE(
            Logged("error in control file other.$$$: a line after [output_interval] is "
                   "longer than 1198 characters"))
            << console_.str();
    }
    // The key on the next line must still be found, which shows that a line of exactly the longest
    // length is taken in whole, with no remainder read as a line of its own.
    tarnutest::WriteTextFile(
        copy, Interval() + std::string(1198, 'x') + "\nWriteAsciiGrids = 1\n" + Tail());
    OutputValues v;
    EXPECT_EQ(ReadCopy(copy, v), kNoFailure) << console_.str();
    EXPECT_TRUE(settings_.WriteAsciiGrids);
}

TEST_F(OutputControlTest, MessageIntervalMustBeAtLeastOneHour)
{
    // Text that is no number and a number out of range are different faults: "x" is reported as
    // not found, 0 and -3 with the range they miss.
    ExpectFailure(Interval("x", "0", "0", "0") + Tail(), 17,
                  "error in control file, output control; not found!");
    for (const char* interval : {"0", "-3"})
    {
        SCOPED_TRACE(interval);
        ExpectFailure(Interval(interval, "0", "0", "0") + Tail(), 17,
                      std::string("error in control file, [output_interval]: message interval ") +
                          interval + " lies outside its range 1 or more h");
    }
    // The smallest interval allowed.
    OutputValues v;
    ASSERT_EQ(Read(Interval("1", "0", "0", "0") + Tail(), v), kNoFailure);
    EXPECT_EQ(v.interval, 1);
}

TEST_F(OutputControlTest, OutputListCodesAreReadOnePerLineInStrictlyAscendingOrder)
{
    struct Case
    {
        const char* name;
        const char* section;
        std::vector<int> codes;
    };
    // The first code may share the line of the count, since "3 4" gives count 3 and code 4. After
    // that each code uses up its line: in "4 7 9", 7 and 9 are dropped, and the count of 3 is
    // filled with 10 and 12 from the next lines. Codes may be negative.
    const Case kCases[] = {
        {"one per line", "[output_list]\n3\n4\n7\n9\n", {4, 7, 9}},
        {"the first on the count's line", "[output_list]\n3 4\n7\n9\n", {4, 7, 9}},
        {"the rest of a code's line is skipped", "[output_list]\n3\n4 7 9\n10\n12\n", {4, 10, 12}},
        {"a single code", "[output_list]\n1\n-5\n", {-5}},
        {"count 0 reads no codes", "[output_list]\n0\n", {}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        OutputValues v;
        ASSERT_EQ(Read(Interval() + c.section + kCoordinates + kMeteo, v), kNoFailure)
            << console_.str();
        EXPECT_EQ(v.listCount, static_cast<int>(c.codes.size()));
        EXPECT_EQ(v.Codes(), c.codes);
        // Codes() gives an empty list for a null array and for a count of 0 alike, so the pointer
        // is checked by itself: without codes no array is handed over.
        if (c.codes.empty())
        {
            EXPECT_EQ(v.codes, nullptr);
        }
    }
}

TEST_F(OutputControlTest, RefusesFaultyOutputLists)
{
    struct Case
    {
        const char* name;
        const char* section;
        int code;
        const char* message;
    };
    constexpr Case kCases[] = {
        {"equal codes", "[output_list]\n3\n4\n4\n7\n", 97,
         "\nError in control file: order of subbasin codes in output_list!\nif output should be "
         "written for a specified set of subbasins,\n(specified by a statcode of 5 for averaging "
         "in time or 6 for summing in time)\nthan the codes has to be arranged in ascendend "
         "order\n.look in [output_list]\n"},
        {"descending codes", "[output_list]\n2\n7\n4\n", 97,
         "order of subbasin codes in output_list!"},
        {"unreadable count", "[output_list]\nx\n", 17,
         "error in control file, number of subbasins in output list; not found!"},
        {"too few codes", "[output_list]\n3\n4\n7\n", 17,
         "error in control file run.ctl.$$$, line 10: the section header [coordinates] stands "
         "where [output_list] expects codes in output-list"},
        {"negative count", "[output_list]\n-1\n", 17,
         "error in control file, [output_list]: number of subbasins -1 lies outside its range 0 "
         "to 32768"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ExpectFailure(Interval() + c.section + kCoordinates + kMeteo, c.code, c.message);
    }
}

TEST_F(OutputControlTest, EverySectionIsRequired)
{
    for (const char* header : {"[output_interval]", "[output_list]", "[coordinates]",
                               "[meteo_data_count]", "[meteo_names]"})
    {
        SCOPED_TRACE(header);
        std::string text = Interval() + Tail();
        // Replacing the "[" by "[x_" turns "[output_list]" into "[x_output_list]". The header is
        // no longer found, while all lines keep their place, so the search runs to the end of the
        // file and the message names the section.
        text.replace(text.find(header), 1, "[x_");
        ExpectFailure(text, 17,
                      std::string("error in control file, ") + header + "; (EOF)not found!");
    }
}

TEST_F(OutputControlTest, UnreadableCoordinatesNameTheirValue)
{
    struct Case
    {
        int line;  // 1 to 4 after the header
        const char* message;
    };
    constexpr Case kCases[] = {
        {1, "error in control file, geographic latitude; not found!"},
        {2, "error in control file, geographic longitude; not found!"},
        {3, "error in control file, reference meridian; not found!"},
        {4, "error in control file, time shift of data time to lokal time; not found!"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.line);
        std::string coordinates = "[coordinates]\n";
        for (int line = 1; line <= 4; ++line)
        {
            // Just one of the four values is unreadable, so the message has to name that value;
            // the others are valid and cannot fail first.
            coordinates += line == c.line ? "north\n" : "1.0\n";
        }
        ExpectFailure(Interval() + kOutputList + coordinates + kMeteo, 17, c.message);
    }
}

TEST_F(OutputControlTest, MeteorologicalNames)
{
    // Everything up to the names is valid, so a failure below comes from the two sections each
    // case adds.
    const std::string head = Interval() + kOutputList + kCoordinates;
    {
        SCOPED_TRACE("count 0 gives an empty list");
        OutputValues v;
        // The [meteo_names] header is needed even when no names follow.
        ASSERT_EQ(Read(head + "[meteo_data_count]\n0\n[meteo_names]\n", v), kNoFailure)
            << console_.str();
        EXPECT_EQ(v.meteoCount, 0);
    }
    {
        SCOPED_TRACE("a name of 200 characters");
        // The longest name allowed; the table below has the first one that is too long. The name
        // ends at the blank, so " comment" does not count towards its length.
        const std::string name(200, 'n');
        OutputValues v;
        ASSERT_EQ(Read(head + "[meteo_data_count]\n1\n[meteo_names]\n" + name + " comment\n", v),
                  kNoFailure)
            << console_.str();
        EXPECT_EQ(v.names[1], name);
    }
    struct Case
    {
        const char* name;
        // Stands in place of kMeteo and holds both the count section and the names section, as the
        // faults concern how the two fit together.
        std::string sections;
        const char* message;
    };
    // Names are numbered from 1 in the messages: with a count of 3 and two names given, name 3 is
    // the missing one. The count must lie in 0 to 999, so 2000000000 is refused for its range and
    // not for the names that are lacking.
    const Case kCases[] = {
        {"a name of 201 characters",
         "[meteo_data_count]\n2\n[meteo_names]\nrain\n" + std::string(201, 'n') + "\n",
         "error in control file run.ctl.$$$, [meteo_names]: name 2 longer than 200 characters"},
        {"fewer names than counted", "[meteo_data_count]\n3\n[meteo_names]\nrain\nwind\n",
         "error in control file, name 3 in [meteo_names]; not found!"},
        {"unreadable count", "[meteo_data_count]\ntwo\n[meteo_names]\nrain\nwind\n",
         "error in control file, number of meteorological variables; not found!"},
        {"2e9 names", "[meteo_data_count]\n2000000000\n[meteo_names]\nrain\n",
         "error in control file, [meteo_data_count]: number of meteorological variables "
         "2000000000 lies outside its range 0 to 999"},
        {"negative count", "[meteo_data_count]\n-2\n[meteo_names]\n",
         "error in control file, [meteo_data_count]: number of meteorological variables -2 lies "
         "outside its range 0 to 999"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ExpectFailure(head + c.sections, 17, c.message);
    }
}

TEST_F(OutputControlTest, LinesBeyondASectionRunWithAWarningNamingThem)
{
    // Held as strings so that the cases can cut them: one drops the last line end to add a line of
    // its own, another keeps only the part from [meteo_names] on.
    const std::string list = kOutputList;
    const std::string coordinates = kCoordinates;
    const std::string meteo = kMeteo;
    struct Case
    {
        const char* name;
        std::string text;
        // A part of the message is enough; the first case spells out its beginning, the others
        // start at the line number.
        const char* warning;
    };
    // The copy's lines: 1 to 5 [output_interval], 6 [output_list], 11 [coordinates]; a line
    // that begins with "#" leaves none.
    const Case kCases[] = {
        {"a code below the count",
         Interval() + "[output_list]\n2\n4\n7\n9\n" + kCoordinates + kMeteo,
         "WARNING: control file run.ctl.$$$, line 10: [output_list] number of subbasins 2 is "
         "followed by the line \"9\" before the next section header; it is not read. If it "
         "belongs to [output_list], its count is too low"},
        {"a name below the count",
         Interval() + kOutputList + kCoordinates +
             "[meteo_data_count]\n1\n[meteo_names]\nrain   # mm\n# wind is read too\nwind\n"
             "gusts\n",
         "lines 20 to 21: [meteo_names] number of names ([meteo_data_count]) 1 is followed by 2 "
         "lines before the next section header: line 20 \"wind\" and line 21 \"gusts\"; they are "
         "not read. If they belong to [meteo_names], its count is too low"},
        {"a note after the coordinates",
         Interval() + kOutputList + coordinates.substr(0, coordinates.size() - 1) +
             "\nfrom the survey of 1990\n" + kMeteo,
         "line 16: [coordinates] time shift, its last line, is followed by the line \"from the "
         "survey of 1990\" before the next section header; it is not read"},
        {"the count of variables doubled",
         Interval() + kOutputList + kCoordinates + "[meteo_data_count]\n2\n2\n" +
             meteo.substr(meteo.find("[meteo_names]")),
         "line 18: [meteo_data_count] number of meteorological variables, its only line, is "
         "followed by the line \"2\""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        OutputValues v;
        ASSERT_EQ(Read(c.text, v), kNoFailure) << console_.str();
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
        // The surplus line must not shift what comes after it: reading resumes at the next header,
        // and the latitude is still the first value there.
        EXPECT_EQ(v.latitude, 47.5);
    }
    // Key lines standing in the sections are read by the key scan, and comments are blank.
    console_.str("");
    OutputValues v;
    ASSERT_EQ(Read(Interval() + list + coordinates + "WriteAsciiGrids = 1 # ascii\n" + meteo, v),
              kNoFailure);
    EXPECT_FALSE(Logged("WARNING")) << console_.str();
}

TEST_F(OutputControlTest, LinesTwoToFourMayBeLeftOutWithAWarning)
{
    struct Case
    {
        const char* name;
        const char* lines;  // after the message interval's line
        int warnings;
        int third;
        bool ascii;
        const char* warning;
    };
    constexpr Case kCases[] = {
        {"only the first line", "", 0, 0, false,
         "WARNING: control file, [output_interval]: lines 2 to 4 (interpolation warnings, third "
         "value and min_to_int_end) are not given: \"[output_list]\" follows line 1; they take "
         "0"},
        {"key lines after the first line", "WriteAsciiGrids = 1\n", 0, 0, true,
         "lines 2 to 4 (interpolation warnings, third value and min_to_int_end) are not given: "
         "\"WriteAsciiGrids = 1\" follows line 1"},
        {"two lines and an empty line", "1\n1\n\n", 1, 1, false,
         "line 4 (min_to_int_end) is not given: \"[output_list]\" follows line 3; it takes 0"},
        {"one line and a key line", "1\nWriteAsciiGrids = 1\n", 1, 0, true,
         "lines 3 and 4 (third value and min_to_int_end) are not given"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        // Settings of its own for each case, as two cases expect WriteAsciiGrids to be false after
        // another may have set it.
        settingstest::TestSettings settings(status_, &diag_, kCopy, nullptr, 200, 2, &pool_);
        OutputValues v;
        const std::string copy =
            Preprocess("[output_interval]\n24 message interval\n" + std::string(c.lines) + Tail());
        ASSERT_EQ(ThrownCode(
                      [&]
                      {
                          settings.ReadOutputControl(copy.c_str(), v.interval, v.warnings, v.third,
                                                     v.minutes, v.meteoCount, v.latitude,
                                                     v.longitude, v.meridian, v.shift, v.names,
                                                     v.listCount, v.codes);
                      }),
                  kNoFailure)
            << console_.str();
        EXPECT_EQ(v.interval, 24);
        EXPECT_EQ(v.warnings, c.warnings);
        EXPECT_EQ(v.third, c.third);
        EXPECT_EQ(v.minutes, 0.0);
        // A key line that stands where a value was due is still read as a key and not used up as
        // that value.
        EXPECT_EQ(settings.WriteAsciiGrids, c.ascii);
        EXPECT_EQ(v.Codes(), (std::vector<int>{4, 7, 9}));
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
    }
}

TEST_F(OutputControlTest, ALetterGluedToATruthValueIsWarnedAbout)
{
    // A leading 0 or 1 with a letter behind it is accepted with a warning, whereas "2" or "yes" is
    // refused: here the number itself can be read without doubt.
    OutputValues v;
    ASSERT_EQ(Read(Interval() + "WriteDoubleGrids = 1x\n\n" + Tail(), v), kNoFailure);
    EXPECT_TRUE(settings_.WriteDoubleGrids);
    EXPECT_TRUE(
        Logged("WARNING: control file run.ctl.$$$, line \"WriteDoubleGrids = 1x\" after "
               "[output_interval]: a letter follows the number of WriteDoubleGrids without "
               "a blank; the run takes 1"))
        << console_.str();
}

// The directory is the first word after "="; the rest of the line is free text unless its next
// word goes on a path (RefusesKeyValuesThatWouldBeGuessed).
TEST_F(OutputControlTest, TextAfterADirectoryIsFree)
{
    OutputValues v;
    // The words after the directories, "results" and "state", hold no "/", unlike "dir/" and
    // "start/" in the refused cases, so they pass as free text.
    ASSERT_EQ(Read(Interval() + "DefaultOutputDirectory = out/ results of the first try\n" +
                       "InitialStateDirectory = warm/ state of 1.1.2000\n\n" + Tail(),
                   v),
              kNoFailure)
        << console_.str();
    EXPECT_STREQ(settings_.DefaultOutputDirectory, "out/");
    EXPECT_STREQ(settings_.InitialStateDirectory, "warm/");
}

// A second number on a line of one value is a comment, with a WARNING: "47 17" was read as 47.
TEST_F(OutputControlTest, ASecondNumberOnALineOfOneValueIsWarnedAbout)
{
    OutputValues v;
    std::string coordinates = kCoordinates;
    // 13 is the length of "47.5 latitude"; the rest of the section stays as it is.
    coordinates.replace(coordinates.find("47.5 latitude"), 13, "47 17 latitude");
    ASSERT_EQ(Read(Interval() + kOutputList + coordinates + kMeteo, v), kNoFailure);
    // The value is 47 and not 47.17: the blank ends the number, and 17 is left to the comment.
    EXPECT_EQ(v.latitude, 47.0);
    EXPECT_TRUE(
        Logged("WARNING: control file, [coordinates]: geographic latitude \"47 17\": a "
               "second number follows the value on its line of one value; the run takes "
               "47 and the rest of the line for a comment"))
        << console_.str();
}

TEST_F(OutputControlTest, AKeyGivenTwiceTakesTheLaterWithAWarning)
{
    OutputValues v;
    ASSERT_EQ(Read(Interval() +
                       "WriteAsciiGrids = 0\nDefaultOutputDirectory = a/\n"
                       "WriteAsciiGrids = 1\nDefaultOutputDirectory = b/\n\n" +
                       Tail(),
                   v),
              kNoFailure);
    EXPECT_TRUE(settings_.WriteAsciiGrids);
    EXPECT_STREQ(settings_.DefaultOutputDirectory, "b/");
    EXPECT_TRUE(
        Logged("WARNING: file run.ctl.$$$: WriteAsciiGrids is given twice, in line 6 and "
               "line 8; line 8 is read"))
        << console_.str();
    EXPECT_TRUE(
        Logged("WARNING: file run.ctl.$$$: DefaultOutputDirectory is given twice, in line "
               "7 and line 9; line 9 is read"))
        << console_.str();
}

// A prefix is put in front of every output's name as it stands: one that lost its "/" puts the
// outputs beside the folder it names. The value is kept; the WARNING names where they go.
TEST_F(OutputControlTest, APrefixThatLostItsFolderSaysWhereTheOutputsGo)
{
    // The folder has to exist for the first case, which warns because "out" names a directory.
    // "out/runA_" names none and is taken as a plain prefix without a warning.
    std::filesystem::create_directory("out");
    struct Case
    {
        const char* name;
        const char* line;
        const char* prefix;   // as the run takes it
        const char* warning;  // empty: none
    };
    // The "#" removes itself, the rest of the line and the character before it: "out#1/" loses the
    // "t" and becomes "ou", and "out/run#1/" becomes "out/ru". With a blank before the "#" only
    // that blank is lost, so "out/   # results" stays "out/".
    const Case cases[] = {
        {"a directory without its slash", "DefaultOutputDirectory = out", "out",
         "WARNING: control file run.ctl, line 6: DefaultOutputDirectory \"out\" names the "
         "directory out but does not end with \"/\": every output goes into the working "
         "directory as \"out<name>\" (etp.stat becomes outetp.stat), not into out/"},
        {"a doubled slash", "DefaultOutputDirectory = out//", "out",
         "DefaultOutputDirectory \"out//\" is read as \"out\" (every \"//\" of the control "
         "file is removed, as it joins symbols to names): every output goes into the working "
         "directory as \"out<name>\""},
        {"a hash in the name", "DefaultOutputDirectory = out#1/", "ou",
         "line 6: DefaultOutputDirectory \"out#1/\" is read as \"ou\" (\"#\" begins a comment "
         "and takes the character before it along): every output goes into the working directory "
         "as \"ou<name>\" (etp.stat becomes ouetp.stat), not into out#1/"},
        {"a hash in a folder", "DefaultOutputDirectory = out/run#1/", "out/ru",
         "every output goes into out/ as \"ru<name>\" (etp.stat becomes ruetp.stat), not into "
         "out/run#1/"},
        {"a comment after the value", "DefaultOutputDirectory = out/   # results", "out/", ""},
        {"a prefix that names no directory", "DefaultOutputDirectory = out/runA_", "out/runA_", ""},
        // "//" joins the symbol to the rest: "out/" + "/" is read as "out/".
        {"a symbol's joint", "$set $o = out/\nDefaultOutputDirectory = $o//", "out/", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        OutputValues v;
        ASSERT_EQ(Read(Interval() + c.line + "\n\n" + Tail(), v), kNoFailure) << console_.str();
        ASSERT_NE(settings_.DefaultOutputDirectory, nullptr);
        // The prefix is kept as read, even where the warning says that the outputs land elsewhere;
        // no "/" is added to it.
        EXPECT_STREQ(settings_.DefaultOutputDirectory, c.prefix);
        // For cases without a warning the search is for the words common to all of these warnings,
        // so any variant of it would be noticed.
        if (*c.warning == '\0')
        {
            EXPECT_FALSE(Logged("every output goes into")) << console_.str();
        }
        else
        {
            EXPECT_TRUE(Logged(c.warning)) << console_.str();
        }
    }
}

TEST_F(OutputControlTest, MissingCopyCannotBeOpened)
{
    console_.str("");
    OutputValues v;
    // A copy that cannot be opened has a code of its own, 28, apart from the 17 given for faults
    // in its content. ReadCopy is used because Read would first write a copy.
    EXPECT_EQ(ReadCopy("missing.ctl.$$$", v), 28);
    EXPECT_TRUE(Logged("Error opening missing.ctl.$$$")) << console_.str();
}

}  // namespace
