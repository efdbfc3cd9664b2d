/*
 * Drives the control file reading of modelobject with short texts: a test writes and opens a text,
 * searches a section header where it needs one, reads values, and compares them with the thrown
 * int and the console output. The fixture shares one reader and one console stream between the
 * cases of a table, so most loops empty the stream first; otherwise the message of an earlier case
 * could satisfy the check of a later one. An error shows up as a thrown code, 17 for the control
 * file, 18 for writing and 19 for reading, and ThrownCode turns it into a return value.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/modelobject.h"
#include "tests/support/tempdir.h"

namespace
{

// Makes controlFile and lineBuffer of the base class public, so that a test can put its own file
// in place and look at the rest of a line. It owns the file that is open when the test ends and
// closes it on destruction.
class SectionReader : public modelobject
{
public:
    explicit SectionReader(DiagStream* diag)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        // The expected messages and the section names in them contain this module name, so
        // changing it here means changing the texts of nearly every test below.
        SetModuleName("snow_model");
    }
    ~SectionReader() override
    {
        // ErrorReportsCarryTheirTextAndCode opens no file, so the pointer may be null here, and
        // fclose must not be given a null pointer.
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
        }
    }

    using modelobject::controlFile;
    using modelobject::lineBuffer;
};

// Gives a test a temporary folder, a diagnostic stream that prints to a string, and a reader that
// reports to it.
class ControlFileTest : public tarnutest::TempDirTest
{
protected:
    // Writes the control file and opens it as the module's control file.
    FILE* Open(const std::string& text)
    {
        // Table tests call Open once per case. The former stream is closed before control.txt is
        // written anew, so no handle leaks and the text does not change under an open stream.
        if (reader_.controlFile != nullptr)
        {
            std::fclose(reader_.controlFile);
        }
        tarnutest::WriteTextFile("control.txt", text);
        reader_.controlFile = std::fopen("control.txt", "rt");
        return reader_.controlFile;
    }

    // The console shows every message, FATAL, ERROR and WARNING with their word.
    void ExpectLogged(const std::string& text)
    {
        // Searches everything printed since console_ was last emptied, not just the newest
        // message, and prints the whole log when the text is missing.
        EXPECT_NE(console_.str().find(text), std::string::npos) << console_.str();
    }

    // The order of these three members matters: diag_ keeps a pointer to console_ and reader_ one
    // to diag_, so each must be built after the one it uses and is destroyed before it.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    SectionReader reader_{&diag_};
};

// Runs the action and returns the int it throws, or 0 if it throws nothing, so 0 is the result to
// expect from a successful read. An exception of another type is not caught here and fails the
// test through the test framework.
int ThrownCode(const std::function<void()>& action)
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

// A foreign section with a value line of its own comes first, so a search that stopped at the
// first header, or did not move the file position, would read 47.5 in place of the flag.
constexpr const char* kSnowSection = R"([coordinates]
47.5 latitude
[snow_model]
1 flow control, 0 = off
1440 minutes
)";

TEST_F(ControlFileTest, ReadsASectionValueByValue)
{
    FILE* file = Open(kSnowSection);
    ASSERT_TRUE(reader_.FindSection("[snow_model]", true));
    int controlFlag = 0;
    double timeStep = 0.0;  // minutes
    // The return value is the number of values read. The stream stands behind the header after
    // FindSection, so the first read gets the flag 1 and the next one, a line further, 1440.
    EXPECT_EQ(reader_.ReadValue(file, "%d", &controlFlag, "flow control parameter for ",
                                reader_.lineBuffer),
              1);
    // The rest of the line keeps the blank that follows the value but not the line end.
    EXPECT_STREQ(reader_.lineBuffer, " flow control, 0 = off");
    EXPECT_EQ(reader_.ReadValue(file, "%lf", &timeStep, "time interval for ", reader_.lineBuffer),
              1);
    EXPECT_EQ(controlFlag, 1);
    EXPECT_EQ(timeStep, 1440.0);
    EXPECT_STREQ(reader_.lineBuffer, " minutes");
}

TEST_F(ControlFileTest, FindSectionMatchesOnlyTheFirstTokenOfALine)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool found;
    };
    // The header has to be the whole first token of its line, in the same case, and a line end
    // must follow it somewhere: "x\n[snow_model]" counts as not found although the header is
    // there, even with blanks behind it.
    constexpr Case kCases[] = {
        {"header line", "[snow_model]\n1\n", true},
        {"after blank lines and indented", "\n\n   [snow_model]  comment\n1\n", true},
        {"last line with its line end", "x\n[snow_model]\n", true},
        {"header only in a comment", "comment [snow_model]\n1\n", false},
        {"other case", "[Snow_model]\n1\n", false},
        {"longer token", "[snow_model]x\n1\n", false},
        {"last line without line end", "x\n[snow_model]", false},
        {"last line, blanks, no line end", "x\n[snow_model]   ", false},
        {"empty file", "", false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Open(c.text);
        // With false as second argument a missing section is a plain false result; with true, as
        // below, the same search throws 17.
        EXPECT_EQ(reader_.FindSection("[snow_model]", false), c.found);
        console_.str("");
        if (c.found)
        {
            // The first search has already moved past the header, so this one succeeds only if it
            // does not simply go on from the current position.
            EXPECT_TRUE(reader_.FindSection("[snow_model]", true));
            continue;
        }
        EXPECT_EQ(ThrownCode([&] { reader_.FindSection("[snow_model]", true); }), 17);
        ExpectLogged("error in control file, [snow_model]; (EOF)not found!");
    }
}

TEST_F(ControlFileTest, FindSectionTwiceLeavesTheSamePosition)
{
    FILE* file = Open(kSnowSection);
    ASSERT_TRUE(reader_.FindSection("[snow_model]", true));
    // Offset right behind the header. The read that follows moves the stream on by a line, and the
    // second search must come back to this same offset; otherwise the last read would take 1440
    // and not 1.
    const long first = std::ftell(file);
    int flag = 0;
    reader_.ReadValue(file, "%d", &flag, "flow control parameter for ", reader_.lineBuffer);
    ASSERT_TRUE(reader_.FindSection("[snow_model]", true));
    EXPECT_EQ(std::ftell(file), first);
    reader_.ReadValue(file, "%d", &flag, "flow control parameter for ", reader_.lineBuffer);
    EXPECT_EQ(flag, 1);
}

TEST_F(ControlFileTest, ReadValueOfEveryTargetKind)
{
    // The raw string starts with a line break, so the first line is empty and the first read has
    // to skip it as well as the indentation before -12.
    FILE* file = Open(R"(
  -12 an int after a blank line
0x1F hexadecimal with %i
20000101 a long
2.5e-3 a double
q.txt a word
Y a letter
out/grid.asc a word into a buffer
)");
    int integer = 0;
    int hex = 0;
    long date = 0;
    double value = 0.0;
    std::string word;
    char letter = '\0';
    char name[16] = {0};
    // Passing nullptr for the rest of the line still uses the line up: the next read finds 0x1F at
    // the start of the following line, not the words after -12.
    reader_.ReadValue(file, "%d", &integer, "int ", nullptr);
    reader_.ReadValue(file, "%i", &hex, "hex ", nullptr);
    reader_.ReadValue(file, "%ld", &date, "date ", nullptr);
    reader_.ReadValue(file, "%lf", &value, "double ", nullptr);
    reader_.ReadValue(file, "%s", &word, "word ", reader_.lineBuffer);
    EXPECT_STREQ(reader_.lineBuffer, " a word");
    // The leading blank in the format skips white space, which a bare %c would take as the letter.
    // A pointer to one char says nothing about its room, so the size 1 goes along with it.
    reader_.ReadValue(file, " %c", {&letter, 1}, "letter ", nullptr);
    reader_.ReadValue(file, "%s", name, "buffer ", nullptr);
    EXPECT_EQ(integer, -12);
    // %i takes the base from the prefix: 0x1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(hex, 31);
    EXPECT_EQ(date, 20000101L);
    EXPECT_DOUBLE_EQ(value, 2.5e-3);
    EXPECT_EQ(word, "q.txt");
    EXPECT_EQ(letter, 'Y');
    EXPECT_STREQ(name, "out/grid.asc");
}

TEST_F(ControlFileTest, UnreadableValueEchoesTheNextTokenAndIsFatal)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* echoed;
    };
    constexpr Case kCases[] = {
        {"a letter for the flag", "[snow_model]\nx flow control\n", "x"},
        {"missing value at the end", "[snow_model]\n", ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        FILE* file = Open(c.text);
        console_.str("");
        // An assertion that ends the test, since without the header the read below would fail for
        // another reason than the one under test.
        ASSERT_TRUE(reader_.FindSection("[snow_model]", true));
        int flag = 0;
        EXPECT_EQ(ThrownCode(
                      [&] {
                          reader_.ReadValue(file, "%d", &flag, "flow control parameter for ",
                                            reader_.lineBuffer);
                      }),
                  17);
        const std::string expected = std::string("--> In .\n  Next line in Tarnu control file: ");
        ExpectLogged(expected);
        const std::string log = console_.str();
        const std::size_t echo = log.find(expected) + expected.size();
        const std::size_t fatal =
            log.find("error in control file, flow control parameter for ; snow_modelnot found!");
        // Has to stop the test on failure, because the length below is computed from this position
        // and npos would make it meaningless.
        ASSERT_NE(fatal, std::string::npos) << log;
        // Between the echo header and the fatal message only the token (and line breaks).
        std::string between = log.substr(echo, fatal - echo);
        EXPECT_NE(between.find(c.echoed), std::string::npos) << between;
        // The words behind the bad token must not be echoed. The fatal message has "flow" in it
        // too, but the cut ends where that message begins.
        EXPECT_EQ(between.find("flow"), std::string::npos) << between;
    }
}

TEST_F(ControlFileTest, SectionHeaderWhereAValueBelongsNamesItsLineAndTheValue)
{
    // The section is one line short: the next section's header stands where its last value
    // belongs, be that a name, a number or a pair.
    constexpr const char* kShort = "[snow_model]\n1 flow control\n\n[routing_model]\n1 on\n";
    struct Case
    {
        const char* name;
        std::function<void(FILE*)> read;
    };
    // The targets are local to the lambdas because their content does not matter: each read is
    // expected to throw. As a string, "[routing_model]" would scan without trouble, so the name
    // and pair cases need the header check, while the number case would fail anyway but with a
    // less helpful message.
    const Case kCases[] = {
        {"a file name",
         [this](FILE* f)
         {
             std::string name;
             reader_.ReadValue(f, "%s", &name, "temperature file in ", nullptr);
         }},
        {"a number",
         [this](FILE* f)
         {
             double value = 0.0;
             reader_.ReadValue(f, "%lf", &value, "temperature file in ", nullptr);
         }},
        {"a pair",
         [this](FILE* f)
         {
             std::string name;
             int code = 0;
             reader_.ReadTwoValues(f, "%s%d", &name, &code, "temperature file in ", nullptr);
         }},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        FILE* file = Open(kShort);
        console_.str("");
        ASSERT_TRUE(reader_.FindSection("[snow_model]", true));
        int flag = 0;
        reader_.ReadValue(file, "%d", &flag, "flow control parameter for ", nullptr);
        EXPECT_EQ(ThrownCode([&] { c.read(file); }), 17);
        ExpectLogged(
            "FATAL: error in control file control.txt, line 4: the section header "
            "[routing_model] stands where [snow_model] expects temperature file in "
            "snow_model. [snow_model] has fewer lines than its reader reads");
    }
    // A header is no name even when the section goes on: "[x]" is refused where a name belongs.
    FILE* file = Open("[snow_model]\n[x]\n");
    ASSERT_TRUE(reader_.FindSection("[snow_model]", true));
    std::string name;
    EXPECT_EQ(ThrownCode([&] { reader_.ReadValue(file, "%s", &name, "grid in ", nullptr); }), 17);
    ExpectLogged("line 2: the section header [x] stands where [snow_model] expects grid in");
}

TEST_F(ControlFileTest, ReadTwoValuesReadsAPairAndFailsWithoutEcho)
{
    // The second line fits "%d %d" for its first value only: 5 is read, x is not a number.
    FILE* file = Open("q_stat.txt 1001 statistic file and code\n5 x\n");
    std::string statisticFile;
    int code = 0;
    EXPECT_EQ(reader_.ReadTwoValues(file, "%s%d", &statisticFile, &code,
                                    "name of the statistic result file in ", reader_.lineBuffer),
              2);
    EXPECT_EQ(statisticFile, "q_stat.txt");
    EXPECT_EQ(code, 1001);
    EXPECT_STREQ(reader_.lineBuffer, " statistic file and code");

    int first = 0;
    int second = 0;
    // No section has been searched in this test, so the name in the message comes from the module
    // name. Unlike ReadValue, a failed pair does not print the next token of the file.
    EXPECT_EQ(ThrownCode(
                  [&] {
                      reader_.ReadTwoValues(file, "%d %d", &first, &second, "pair in ",
                                            reader_.lineBuffer);
                  }),
              17);
    ExpectLogged("error in control file, pair in ; snow_modelnot found!");
    EXPECT_EQ(console_.str().find("Next line"), std::string::npos) << console_.str();
}

// A file name ends at its first blank: where the word after the blank goes on a path, the name
// was cut there and reading it would open or write another file; free text after a name is read
// as before.
TEST_F(ControlFileTest, AFileNameCutByABlankIsFatalNamingThePath)
{
    struct Case
    {
        const char* name;
        const char* line;
        const char* format;
        const char* path;  // null: read as before, the value being the line's first word
    };
    // The reported path runs up to the last word that still looks like part of it: "in put/obs
    // q.txt observed daily discharge" ends at q.txt, and a later key such as outname = ends the
    // search before out/x.asc. In a "%s%d" line a word where the code belongs is enough, so "qd
    // stat 2001" gives "qd stat" without slash or dot. A slash or dot alone proves nothing: m/s,
    // (m/s) and a.s.l. are left as free text.
    constexpr Case kCases[] = {
        {"a folder with a blank", "out dir/etp.stat name of the file\n", "%s", "out dir/etp.stat"},
        {"a file with a blank", "input/observed discharge.txt observed at 1\n", "%s",
         "input/observed discharge.txt"},
        {"before a code", "my stats/q.stat 1001 statistic\n", "%s%d", "my stats/q.stat"},
        {"after a tab", "grids\tdem.asc\n", "%s", "grids\tdem.asc"},
        {"two blanks, then free text", "in put/obs q.txt observed daily discharge\n", "%s",
         "in put/obs q.txt"},
        {"up to the next key", "in put/my dem.asc dem readcode = 1 outname = out/x.asc\n", "%s",
         "in put/my dem.asc"},
        {"up to the code that could not be read", "qd stat 2001 daily means\n", "%s%d", "qd stat"},
        {"free text after the name", "input/dem.asc elevation in m a.s.l.\n", "%s", nullptr},
        {"a unit in the free text", "input/wind.dat (m/s) wind speed\n", "%s", nullptr},
        {"a code after the name", "q.stat 1001 code.v2\n", "%s%d", nullptr},
        // A unit of measure goes on no path; short names of folder and file do.
        {"a unit after the name", "wind_speed m/s at 10 m\n", "%s", nullptr},
        {"units of several symbols", "runoff.asc m3/s/km2 and mm/d\n", "%s", nullptr},
        {"a unit in brackets", "etp.asc [mm/d]\n", "%s", nullptr},
        {"short folder and file names", "my sub/dem grid of 2019\n", "%s", "my sub/dem"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        FILE* file = Open(c.line);
        std::string name;
        int code = 0;
        const int thrown = ThrownCode(
            [&]
            {
                // The format picks the reader: one conversion goes to ReadValue, name and code to
                // ReadTwoValues.
                if (std::string(c.format) == "%s")
                {
                    reader_.ReadValue(file, c.format, &name, "name of the file in ", nullptr);
                }
                else
                {
                    reader_.ReadTwoValues(file, c.format, &name, &code, "name of the file in ",
                                          nullptr);
                }
            });
        if (c.path == nullptr)
        {
            EXPECT_EQ(thrown, 0) << console_.str();
            // An accepted name is the start of its line, so it is compared with as many characters
            // of the line: for "wind_speed m/s at 10 m" the first ten.
            EXPECT_EQ(name, std::string(c.line).substr(0, name.size()));
            continue;
        }
        EXPECT_EQ(thrown, 17);
        // The description "name of the file in " shows up here without its closing "in", and the
        // section in brackets is made from the module name, as no header was searched.
        ExpectLogged(std::string("error in control file, [snow_model], name of the file: the "
                                 "path \"") +
                     c.path +
                     "\" holds a blank; a name there ends at its first blank, so blanks "
                     "are not allowed in paths");
    }
}

TEST_F(ControlFileTest, ErrorReportsCarryTheirTextAndCode)
{
    struct Case
    {
        const char* name;
        std::function<void(SectionReader&)> report;
        int code;
        const char* message;
    };
    // The three reports throw different codes, so a caller can tell a control file error from one
    // of writing or reading. The number in brackets in the last two is the second argument, passed
    // through unchanged.
    const Case kCases[] = {
        {"control file",
         [](SectionReader& r) { r.ControlFileError("time interval for ", "snow_model"); }, 17,
         "error in control file, time interval for ; snow_modelnot found!"},
        {"write", [](SectionReader& r) { r.WriteError("out/q.txt", 3); }, 18,
         "write error out/q.txt ! (3)"},
        {"read", [](SectionReader& r) { r.ReadError("in/grid.asc", 7); }, 19,
         "read error in/grid.asc ! (7)"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThrownCode([&] { c.report(reader_); }), c.code);
        ExpectLogged(c.message);
    }
}

// Tokens and line rests are bounded: a longer one is fatal, never cut or read as the next value.
TEST_F(ControlFileTest, OverlongTokensAndLinesAreFatal)
{
    // The pairs sit on both sides of the limit: 1199 characters are the longest accepted, 1200 the
    // shortest refused.
    const std::string token1199(1199, 't');
    const std::string token1200(1200, 't');
    // The blank counts as part of the rest of the line: 1 + 1198 characters make 1199.
    const std::string rest1199 = std::string(" ").append(1198, 'c');
    const std::string rest1200 = std::string(" ").append(1199, 'c');
    struct Case
    {
        const char* name;
        std::string text;
        std::function<void(SectionReader&, FILE*)> read;
        const char* message;  // empty: reads without error
    };
    // Reading 7 after the word proves that the long token was used up as a whole. Were it cut, the
    // number read would start inside its tail.
    const auto readWord = [](SectionReader& r, FILE* f)
    {
        std::string word;
        r.ReadValue(f, "%s", &word, "name of the result grid in ", r.lineBuffer);
        int next = 0;
        r.ReadValue(f, "%d", &next, "write code for ", r.lineBuffer);
        EXPECT_EQ(next, 7);
    };
    const auto readBuffer = [](SectionReader& r, FILE* f)
    {
        // Eight chars hold seven characters and the terminating null, so "1234567" just fits and
        // "12345678" is refused. The limit in the message, 7, follows from the array size and not
        // from the general limit of 1199.
        char name[8];
        r.ReadValue(f, "%s", name, "name in ", nullptr);
    };
    const auto readPair = [](SectionReader& r, FILE* f)
    {
        char name[8];
        int code = 0;
        r.ReadTwoValues(f, "%s%d", name, &code, "statistic in ", nullptr);
    };
    const auto readInt = [](SectionReader& r, FILE* f)
    {
        // Both reads share one variable: it holds 1 after the first and has to be 7 after the
        // second, which shows that the long comment was skipped up to its line end. Where the
        // comment ends the file, the first read still succeeds and the second one reports the
        // missing value.
        int value = 0;
        r.ReadValue(f, "%d", &value, "value in ", r.lineBuffer);
        r.ReadValue(f, "%d", &value, "next value in ", r.lineBuffer);
        EXPECT_EQ(value, 7);
    };
    const auto findSection = [](SectionReader& r, FILE*)
    { EXPECT_TRUE(r.FindSection("[snow_model]", true)); };
    // In the case of the header beyond a long line, the rest after x is one blank, 1197 letters
    // and one blank, which is exactly 1199 characters, and then the header. A reader that took the
    // line in pieces of that size would start its next piece right at [snow_model] and accept it.
    const Case kCases[] = {
        {"token of 1199 characters", token1199 + "\n7\n", readWord, ""},
        {"token of 1200 characters", token1200 + "\n7\n", readWord,
         "name of the result grid in ; snow_model: token longer than 1199 characters: ttt"},
        {"word filling a buffer", "1234567\n", readBuffer, ""},
        {"word beyond a buffer", "12345678\n", readBuffer,
         "name in ; snow_model: token longer than 7 characters: 12345678"},
        {"word of a pair beyond a buffer", "12345678 5\n", readPair,
         "statistic in ; snow_model: token longer than 7 characters: 12345678"},
        {"comment of 1199 characters", "1" + rest1199 + "\n7\n", readInt, ""},
        {"comment of 1200 characters", "1" + rest1200 + "\n7\n", readInt,
         "value in ; snow_model: the rest of the line is longer than 1199 characters"},
        {"comment of 1199 characters ending the file", "1" + rest1199, readInt,
         "next value in ; snow_modelnot found!"},
        {"first token of 1200 characters", token1200 + "\n[snow_model]\n", findSection,
         "searching [snow_model]: token longer than 1199 characters: ttt"},
        // Read in pieces, the tail of this comment would pass for the header.
        {"header beyond a long line", "x " + std::string(1197, 'c') + " [snow_model]\n",
         findSection,
         "searching [snow_model], line of the token x: the rest of the line is longer"},
        {"line of 1199 characters after its token", "x" + rest1199 + "\n[snow_model]\n",
         findSection, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        FILE* file = Open(c.text);
        console_.str("");
        const int code = ThrownCode([&] { c.read(reader_, file); });
        if (std::string(c.message).empty())
        {
            EXPECT_EQ(code, 0) << console_.str();
            continue;
        }
        EXPECT_EQ(code, 17);
        ExpectLogged(c.message);
    }
}

TEST_F(ControlFileTest, NumbersThatAreNotFiniteAreFatal)
{
    struct Case
    {
        const char* text;
        bool pair;
        const char* message;  // empty: reads without error
    };
    // The scan itself accepts nan and inf as doubles, so the refusal has to come from a check of
    // the value afterwards. The message prints the number and not the token: "-Infinity" is
    // reported as -inf, "NAN" as nan. In a pair the second value is checked as well, and 1e308
    // still lies within the range of a double.
    const Case kCases[] = {
        {"1e308\n", false, ""},
        {"-2.5 7\n", true, ""},
        {"nan\n", false, "value in ; snow_model: nan is not a finite number"},
        {"inf\n", false, "value in ; snow_model: inf is not a finite number"},
        {"-Infinity\n", false, "value in ; snow_model: -inf is not a finite number"},
        {"1 NAN\n", true, "values in ; snow_model: nan is not a finite number"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.text);
        FILE* file = Open(c.text);
        console_.str("");
        double first = 0.0;
        double second = 0.0;
        const int code = ThrownCode(
            [&]
            {
                if (c.pair)
                {
                    reader_.ReadTwoValues(file, "%lf%lf", &first, &second, "values in ", nullptr);
                }
                else
                {
                    reader_.ReadValue(file, "%lf", &first, "value in ", nullptr);
                }
            });
        if (std::string(c.message).empty())
        {
            EXPECT_EQ(code, 0) << console_.str();
            continue;
        }
        EXPECT_EQ(code, 17);
        ExpectLogged(c.message);
    }
}

TEST_F(ControlFileTest, WholeNumbersBeyondTheirTypeAreFatal)
{
    struct Case
    {
        const char* text;
        const char* format;          // "%d %d" reads a pair of ints
        const char* message;         // empty: reads without error
        const char* read = nullptr;  // the value read where it is not the text's
    };
    const char* const kIntRange = "is not a whole number between -2147483648 and 2147483647";
    // These bounds hold where long has 64 bits, as on 64-bit Linux; with a 32-bit long the cases
    // of "%ld" would not match.
    const char* const kLongRange =
        "is not a whole number between -9223372036854775808 and 9223372036854775807";
    // Limits are tested on the last value inside and the first one outside: 2147483647 is read,
    // 2147483648 refused. A fraction or exponent is accepted if the number is still whole, so 2.0
    // gives 2 and 1e3 gives 1000, while 3.000000000001 is refused with no tolerance and 1e-300
    // does not become 0.
    const Case kCases[] = {
        {"2147483647\n", "%d", ""},
        {"-2147483648\n", "%d", ""},
        {"9223372036854775807\n", "%ld", ""},
        // Wrapped round, 4294967297 would be read as 1.
        {"4294967297 method\n", "%d", kIntRange},
        {"-2147483649\n", "%d", kIntRange},
        {"0x100000000\n", "%i", kIntRange},
        {"99999999999999999999\n", "%d", kIntRange},
        {"9223372036854775808\n", "%ld", kLongRange},
        {"7 2147483648\n", "%d %d", kIntRange},
        // A whole number's scan stops at "." or "e": the rest would pass for a comment.
        {"2.5 method\n", "%d", "2.5 is not a whole number"},
        {"1e300\n", "%d", "1e300 is not a whole number"},
        {"1e-300 flag\n", "%d", "1e-300 is not a whole number"},
        {"3.000000000001\n", "%ld", "3.000000000001 is not a whole number"},
        {"7 2.5\n", "%d %d", "2.5 is not a whole number"},
        {"2.0 method\n", "%d", "", "2"},
        {"1e3\n", "%d", "", "1000"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.text);
        FILE* file = Open(c.text);
        console_.str("");
        int first = 0;
        int second = 0;
        long whole = 0;
        const std::string format = c.format;
        const int code = ThrownCode(
            [&]
            {
                if (format == "%d %d")
                {
                    reader_.ReadTwoValues(file, c.format, &first, &second, "values in ", nullptr);
                }
                else if (format == "%ld")
                {
                    reader_.ReadValue(file, c.format, &whole, "value in ", nullptr);
                }
                else
                {
                    reader_.ReadValue(file, c.format, &first, "value in ", nullptr);
                }
            });
        if (std::string(c.message).empty())
        {
            EXPECT_EQ(code, 0) << console_.str();
            // The expected value is the text without its line end, compared as a string. That
            // works for texts written just as std::to_string writes them; "2.0 method" and "1e3"
            // are not, and so carry their own value in read.
            std::string read = c.text;
            read.pop_back();
            if (c.read != nullptr)
            {
                read = c.read;
            }
            // Looks at the first value alone. The two pair cases in the table both fail, so a pair
            // meant to succeed would need a check of second too.
            EXPECT_EQ(format == "%ld" ? std::to_string(whole) : std::to_string(first), read);
            continue;
        }
        EXPECT_EQ(code, 17);
        ExpectLogged(c.message);
        // The description in the message tells which kind of read failed, "values in" for the pair
        // and "value in" for a single number.
        ExpectLogged(format == "%d %d" ? "values in ; snow_model" : "value in ; snow_model");
    }
}

TEST_F(ControlFileTest, TextGluedToANumberIsReadAsWrittenOrSaid)
{
    struct Case
    {
        const char* line;    // the value line of [snow_model]
        const char* format;  // "%s%d" reads a statistics line, "pair" "%lf%lf" by ReadTwoValues
        int code;
        double read;          // the number taken, when the line is read
        const char* rest;     // the rest of the line, the comment
        const char* message;  // the FATAL or WARNING, "" for none
    };
    // What stands right behind the number decides. A comma followed by a digit is fatal with 17, a
    // comma followed by a blank or the line end is a comment, and a letter is read past with a
    // warning that quotes the whole word. 20O1, with the letter O, therefore gives 20 and leaves
    // "O1" as the rest.
    constexpr Case kCases[] = {
        // A decimal comma would be read as the whole part, the rest taken for a comment.
        {"4,521 C0\n", "%lf", 17, 0, "",
         "error in control file, [snow_model]: C0 \"4,521\" holds a decimal comma: only 4 would be "
         "read, the rest taken for a comment; a number takes a decimal point (4.521)"},
        {"0,041667\n", "%lf", 17, 0, "", "C0 \"0,041667\" holds a decimal comma"},
        {"2,5 method\n", "%d", 17, 0, "", "C0 \"2,5\" holds a decimal comma: only 2 would be read"},
        {"1 2,5\n", "pair", 17, 0, "", "C0 \"2,5\" holds a decimal comma"},
        // A letter glued to the number is a unit or a comment typed without a blank.
        {"20O1\n", "%d", 0, 20, "O1",
         "WARNING: control file, [snow_model]: C0 \"20O1\": a letter follows the number without a "
         "blank; the run takes 20 and the rest of the line for a comment"},
        {"600s time step\n", "%lf", 0, 600, "s time step",
         "C0 \"600s\": a letter follows the number without a blank; the run takes 600"},
        {"etp.stat 2001x\n", "%s%d", 0, 2001, "x", "C0 \"2001x\": a letter follows the number"},
        {"1.5e3mm\n", "%lf", 0, 1500, "mm", "C0 \"1.5e3mm\": a letter follows the number"},
        // The comment forms a control file uses: after a blank, after a comma and a blank, a sign.
        {"1440 min\n", "%lf", 0, 1440, " min", ""},
        {"1440, one day\n", "%lf", 0, 1440, ", one day", ""},
        {"3;\n", "%d", 0, 3, ";", ""},
        {"12,\n", "%d", 0, 12, ",", ""},
        {"7 2\n", "pair", 0, 2, "", ""},
        // A second number on a line of one value ("47 17", degrees and minutes) is a comment as
        // well, said; one that begins a word ("1st", "3D") or follows a pair is none.
        {"47 17 latitude\n", "%lf", 0, 47, " 17 latitude",
         "WARNING: control file, [snow_model]: C0 \"47 17\": a second number follows the value on "
         "its line of one value; the run takes 47 and the rest of the line for a comment"},
        {"2 -0.5\n", "%d", 0, 2, " -0.5", "C0 \"2 -0.5\": a second number follows the value"},
        {"47 17' N\n", "%lf", 0, 47, " 17' N", "C0 \"47 17'\": a second number follows"},
        {"1 1st try\n", "%d", 0, 1, " 1st try", ""},
        {"2 3D method\n", "%d", 0, 2, " 3D method", ""},
        {"1 - on\n", "%d", 0, 1, " - on", ""},
        {"7 2 3\n", "pair", 0, 2, " 3", ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.line);
        FILE* file = Open(std::string("[snow_model]\n") + c.line);
        ASSERT_TRUE(reader_.FindSection("[snow_model]", true));
        // Emptied after the search, so that the check for no warning below sees only what the read
        // itself prints.
        console_.str("");
        const std::string format = c.format;
        // Every branch below ends with its result in number, so one comparison serves all formats.
        // For a pair that is the second value, for example 2 from "7 2", while the first goes to a
        // variable that is not checked.
        double number = 0.0;
        double first = 0.0;
        int whole = 0;
        std::string name;
        const int code = ThrownCode(
            [&]
            {
                if (format == "%lf")
                {
                    reader_.ReadValue(file, "%lf", &number, "C0 for ", reader_.lineBuffer);
                }
                else if (format == "%d")
                {
                    reader_.ReadValue(file, "%d", &whole, "C0 for ", reader_.lineBuffer);
                    number = whole;
                }
                else if (format == "%s%d")
                {
                    reader_.ReadTwoValues(file, "%s%d", &name, &whole, "C0 for ",
                                          reader_.lineBuffer);
                    number = whole;
                }
                else
                {
                    reader_.ReadTwoValues(file, "%lf%lf", &first, &number, "C0 for ",
                                          reader_.lineBuffer);
                }
            });
        EXPECT_EQ(code, c.code) << console_.str();
        if (c.code == 0)
        {
            // Exact comparison is fine here, as the accepted values are whole numbers such as 600,
            // 1500 or 47, which a double holds without rounding.
            EXPECT_EQ(number, c.read);
            EXPECT_STREQ(reader_.lineBuffer, c.rest);
        }
        if (std::string(c.message).empty())
        {
            EXPECT_EQ(console_.str().find("WARNING"), std::string::npos) << console_.str();
        }
        else
        {
            ExpectLogged(c.message);
        }
    }
}

TEST_F(ControlFileTest, FormatThatDoesNotFitItsTargetIsRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(SectionReader&, FILE*)> read;
    };
    // The targets stay uninitialized because nothing may be written to or read from them. A scan
    // with these formats would store the wrong type, more characters than there is room for, or a
    // second value without a target, so the refusal has to come before the scan.
    const Case kCases[] = {
        {"%d into a double",
         [](SectionReader& r, FILE* f)
         {
             double v;
             r.ReadValue(f, "%d", &v, "value in ", nullptr);
         }},
        {"%lf into an int",
         [](SectionReader& r, FILE* f)
         {
             int v;
             r.ReadValue(f, "%lf", &v, "value in ", nullptr);
         }},
        {"%s into an int",
         [](SectionReader& r, FILE* f)
         {
             int v;
             r.ReadValue(f, "%s", &v, "value in ", nullptr);
         }},
        {"two conversions for one value",
         [](SectionReader& r, FILE* f)
         {
             int v;
             r.ReadValue(f, "%d %d", &v, "value in ", nullptr);
         }},
        {"%3c into one character",
         [](SectionReader& r, FILE* f)
         {
             char v;
             r.ReadValue(f, "%3c", {&v, 1}, "value in ", nullptr);
         }},
        {"character set",
         [](SectionReader& r, FILE* f)
         {
             char v[8];
             r.ReadValue(f, "%[a-z]", v, "value in ", nullptr);
         }},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // The line holds two good numbers, so the numeric cases cannot fail because of the text;
        // the expected message shows that the format was refused.
        FILE* file = Open("12 34\n");
        console_.str("");
        EXPECT_EQ(ThrownCode([&] { c.read(reader_, file); }), 17);
        ExpectLogged("does not fit");
    }
}

}  // namespace
