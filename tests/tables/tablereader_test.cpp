/*
 * Checks how table rows of a control file are read: counting and fetching lines from an open file,
 * taking the code and name off a row, and turning the entries of its brace block into numbers and
 * lists. The parsing tests hand in literal text, while the line reader tests write a file to the
 * temporary directory first. A failing read is observed in two ways, by the int it throws and by
 * the message it leaves on the diagnostics console. Both depend on a row context that carries the
 * section, row number, code, name and the int to throw.
 */
#include "tables/tablereader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

// Must not be 0, because ThrownCode returns 0 when nothing is thrown and a missing failure would
// then pass unnoticed.
constexpr int kCode = 29;

class TableReaderTest : public tarnutest::TempDirTest
{
protected:
    // The code thrown by action, 0 when it returns.
    static int ThrownCode(const std::function<void()>& action)
    {
        // Only an int is caught. An exception of another type passes through and fails the running
        // test instead of being mistaken for a code.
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

    // Holds everything written since the console was last emptied, so a loop that looks for the
    // same message twice has to empty it between cases.
    std::string Log() const { return console_.str(); }

    // Replaces file_ without closing the file it pointed to, so a test that opens a second file
    // must close the first itself.
    FILE* Open(const std::string& text)
    {
        tarnutest::WriteTextFile("table.txt", text);
        file_ = std::fopen("table.txt", "rt");
        return file_;
    }

    // Closes the file opened last. Tests that parse literal text never open one, which is why
    // file_ may still be null here.
    void TearDown() override
    {
        if (file_ != nullptr)
        {
            std::fclose(file_);
        }
    }

    // Declared before diag_, which is given its address: members are built in this order and
    // destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    // Supplies the prefix expected in messages: "[landuse_table] row 2 (code 7, name forest): ".
    TableRowContext row_{"[landuse_table]", 2, 7, "forest", kCode};
    FILE* file_ = nullptr;
};

TEST_F(TableReaderTest, SingleValuesFollowTheEntrySyntax)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* key;
        double expected;
    };
    // The key has to match as a whole word at the start of an entry. Looking for "ksat" as a mere
    // substring would stop at "ksat_topmodel = 5" and give 5 instead of 1e-5, and "Name = LAI"
    // would be taken for the LAI entry.
    const Case cases[] = {
        {"plain", "{ RootDist = 0.3; }", "RootDist", 0.3},
        {"no blanks, blank before ;", "{RootDist=0.3 ;}", "RootDist", 0.3},
        {"over three lines", "{ RootDist =\n0.3\n;\n}", "RootDist", 0.3},
        {"unit after the number", "{ RootDist = 0.3 m; }", "RootDist", 0.3},
        {"first entry counts", "{ RootDist = 0.3; RootDist = 0.7; }", "RootDist", 0.3},
        {"whole key, not inside a longer one", "{ ksat_topmodel = 5; ksat = 1e-5; }", "ksat", 1e-5},
        {"longer key after the shorter", "{ ksat = 1e-5; ksat_topmodel = 5; }", "ksat_topmodel",
         5.0},
        {"key word in a value is no entry", "{ Name = LAI; LAI = 2; }", "LAI", 2.0},
        {"key with a star", "{ F* = 12.5; }", "F*", 12.5},
        {"no ; at the end of the block", "{ RootDist = 0.3 }", "RootDist", 0.3},
        {"sign and exponent", "{ x = -2.5E-3; }", "x", -2.5e-3},
        {"explicit plus", "{ x = +.5; }", "x", 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No case expects -1, so a parse that returns without storing a value is noticed.
        double value = -1.0;
        ParseKeyValue(diag_, row_, c.text, c.key, value);
        EXPECT_DOUBLE_EQ(value, c.expected);
    }
}

TEST_F(TableReaderTest, UnreadableValuesFailNamingRowKeyAndToken)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* message;
    };
    // A unit is accepted only when a blank separates it: "0.3 m" reads as 0.3 in the test above,
    // while "0.3m" is one token and fails.
    const Case cases[] = {
        {"no =", "{ RootDist 0.3; }", "key \"RootDist\" without \"=\""},
        {"not a number", "{ RootDist = abc; }", "value of \"RootDist\" is not a number: \"abc\""},
        {"decimal comma", "{ RootDist = 0,3; }", "is not a number: \"0,3\""},
        {"number with tail", "{ RootDist = 0.3m; }", "is not a number: \"0.3m\""},
        {"infinity", "{ RootDist = inf; }", "is not a number: \"inf\""},
        {"empty value", "{ RootDist = ; }", "key \"RootDist\" has no value"},
        {"missing key", "{ TReduWet = 0.9; }", "key \"RootDist\" not found"},
        {"only inside a longer key", "{ RootDistance = 0.3; }", "key \"RootDist\" not found"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The last two cases expect the same text. Without emptying the console, the message of
        // the first would satisfy the check of the second.
        console_.str("");
        double value = 0.0;
        EXPECT_EQ(ThrownCode([&] { ParseKeyValue(diag_, row_, c.text, "RootDist", value); }),
                  kCode);
        EXPECT_NE(Log().find("[landuse_table] row 2 (code 7, name forest): "), std::string::npos)
            << Log();
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
    }
}

TEST_F(TableReaderTest, OptionalValuesKeepTheirDefaultOnlyWhenTheKeyIsAbsent)
{
    // The first call finds no "ksat" entry, returns false and leaves 4.0 standing; the second
    // finds it, returns true and overwrites the value with 2.
    double value = 4.0;
    EXPECT_FALSE(ParseOptionalKeyValue(diag_, row_, "{ ksat_topmodel = 1; }", "ksat", value));
    EXPECT_EQ(value, 4.0);
    EXPECT_TRUE(ParseOptionalKeyValue(diag_, row_, "{ ksat = 2; }", "ksat", value));
    EXPECT_EQ(value, 2.0);
    // A key that stands there without its "=" is a mistake, not an absent key.
    EXPECT_EQ(ThrownCode([&] { ParseOptionalKeyValue(diag_, row_, "{ ksat 3; }", "ksat", value); }),
              kCode);
    // The type of the target decides what is accepted: 1.5 would do for a double but is refused
    // for an int.
    int day = 5;
    EXPECT_EQ(ThrownCode([&] { ParseOptionalKeyValue(diag_, row_, "{ d = 1.5; }", "d", day); }),
              kCode);
    EXPECT_NE(Log().find("value of \"d\" is not an integer: \"1.5\""), std::string::npos);
}

TEST_F(TableReaderTest, ListsReadNValuesAndWrapTheLast)
{
    struct Case
    {
        const char* name;
        const char* text;
        int n;
        std::vector<double> expected;  // elements 0 to n
    };
    // Values are stored from index 1, and index 0 repeats value n. With n = 4, "1 2 3 4 5" gives
    // {4, 1, 2, 3, 4}: the 5 is dropped and the 4 appears at both ends.
    const std::vector<Case> cases = {
        {"surplus ignored", "{ LAI = 1 2 3 4 5; }", 4, {4, 1, 2, 3, 4}},
        {"runs to the end without ;", "{ Albedo = 0.2 0.3 }", 2, {0.3, 0.2, 0.3}},
        {"line ends and tabs separate", "{ LAI = 1 2\n3\t4; }", 4, {4, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> values;
        const std::string key =
            std::string(c.text).find("LAI") != std::string::npos ? "LAI" : "Albedo";
        ParseKeyValueList(diag_, row_, c.text, key, values, c.n);
        // Comparing whole vectors also checks the length, n + 1.
        EXPECT_EQ(values, c.expected);
    }
}

TEST_F(TableReaderTest, ListsFailOnMissingOrUnreadableValues)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* message;
    };
    // Blanks alone separate the values, so in "1, 2, 3, 4" the first token is "1," and the list
    // fails at value 1.
    const Case cases[] = {
        {"too few", "{ LAI = 1 2 3; }", "key \"LAI\" has 3 value(s), 4 expected"},
        {"non-number", "{ LAI = 1 2 x 4; }", "value 3 of \"LAI\" is not a number: \"x\""},
        {"missing", "{ VCF = 1 2 3 4; }", "key \"LAI\" not found"},
        {"decimal comma", "{ LAI = 1 2,5 3 4; }", "value 2 of \"LAI\" is not a number: \"2,5\""},
        {"commas", "{ LAI = 1, 2, 3, 4; }", "value 1 of \"LAI\" is not a number: \"1,\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        std::vector<double> values;
        EXPECT_EQ(ThrownCode([&] { ParseKeyValueList(diag_, row_, c.text, "LAI", values, 4); }),
                  kCode);
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
    }
    // Without a ";" the list runs on to the end of the block, so the brace itself is taken as
    // value 4. The message therefore names "}" rather than reporting 3 values where 4 are
    // expected.
    console_.str("");
    std::vector<double> values;
    EXPECT_EQ(
        ThrownCode([&] { ParseKeyValueList(diag_, row_, "{ LAI = 1 2 3 }", "LAI", values, 4); }),
        kCode);
    EXPECT_NE(Log().find("value 4 of \"LAI\" is not a number: \"}\""), std::string::npos) << Log();
}

// Integer lists split at commas too; lists of numbers do not, so that a decimal comma stays one
// unreadable token instead of becoming two values.
TEST_F(TableReaderTest, OnlyIntegerListsSplitAtCommas)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> numbers;
        std::vector<std::string> integers;
    };
    // A comma next to a blank yields no empty element: "1, 100,200 ,366" gives four integers, but
    // three number tokens with their commas still attached. Blank text gives an empty list.
    const std::vector<Case> cases = {
        {"1 100\t200\n366", {"1", "100", "200", "366"}, {"1", "100", "200", "366"}},
        {"1, 100,200 ,366", {"1,", "100,200", ",366"}, {"1", "100", "200", "366"}},
        {"1,5", {"1,5"}, {"1", "5"}},
        {" ", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitListValue(c.text), c.numbers);
        EXPECT_EQ(SplitIntegerListValue(c.text), c.integers);
    }
}

TEST_F(TableReaderTest, NumberTokensMustBeWhole)
{
    struct Case
    {
        const char* token;
        bool isNumber;
        bool isInteger;
    };
    // Being a number and being an integer are judged separately. 3000000000 fits a double but
    // exceeds the 32-bit int maximum of 2147483647, and 1e999 exceeds the range of a double as
    // well. "nan" and "0x10" are refused although strtod would accept them.
    const Case cases[] = {
        {"12", true, true},
        {"-3", true, true},
        {"+3", true, true},
        {"1.", true, true},
        {".5", true, false},
        {"-1e-5", true, false},
        {"", false, false},
        {".", false, false},
        {"1e", false, false},
        {"--1", false, false},
        {"+-1", false, false},
        {"1.5.2", false, false},
        {"nan", false, false},
        {"0x10", false, false},
        {"1e999", false, false},
        {"3000000000", true, false},
        // Whole numbers written with a point are the whole numbers; fractions are not.
        {"11.0", true, true},
        {"-2.00", true, true},
        {"2.50", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.token);
        double number = 0.0;
        int integer = 0;
        EXPECT_EQ(ParseNumberToken(c.token, number), c.isNumber);
        EXPECT_EQ(ParseIntegerToken(c.token, integer), c.isInteger);
    }
}

TEST_F(TableReaderTest, CodeAndNameComeFromTheFirstTwoTokens)
{
    // Code 3 merely repeats the row number until the real code is read. The thrown int is 30 here,
    // unlike kCode, which shows that it comes from the row context.
    TableRowContext row{"[soil_table]", 3, 3, "", 30};
    // The brace ends the name even with no blank before it, so "loam{" gives "loam".
    ReadRowCodeAndName(diag_, row, "  12 loam{ layers = 1; }");
    EXPECT_EQ(row.code, 12);
    EXPECT_EQ(row.name, "loam");

    struct Case
    {
        const char* text;
        const char* message;
    };
    // The prefix shows how far reading got: an empty row still reports code 3, while "12 {"
    // already reports code 12.
    const Case cases[] = {
        {"", "[soil_table] row 3 (code 3): no code"},
        {"x1 loam", "the code is not an integer: \"x1\""},
        {"12 {", "[soil_table] row 3 (code 12): no name after the code"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A new context for each case, since a failing call may already have changed the code, as
        // "12 {" does.
        TableRowContext fresh{"[soil_table]", 3, 3, "", 30};
        EXPECT_EQ(ThrownCode([&] { ReadRowCodeAndName(diag_, fresh, c.text); }), 30);
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
    }
    TableRowContext fresh{"[soil_table]", 3, 3, "", 30};
    // One character more than the longest name allowed.
    const std::string longName(200, 'a');
    EXPECT_EQ(ThrownCode([&] { ReadRowCodeAndName(diag_, fresh, "1 " + longName); }), 30);
    EXPECT_NE(Log().find("the name is longer than 199 characters"), std::string::npos);
}

TEST_F(TableReaderTest, CountLineMustBeANonNegativeInteger)
{
    {
        // Text after the count is ignored. The enclosing braces end this reader before the loop
        // below closes its file.
        TableLineReader reader(Open("3 land uses\n1 a\n2 b\n3 c\n"), diag_, "[landuse_table]",
                               kCode);
        EXPECT_EQ(reader.ReadCount(), 3);
    }
    struct Case
    {
        const char* text;
        const char* message;
    };
    // The upper bound depends on what follows the count line. After "-1" nothing is left, hence
    // the range 0 to 0.
    const Case cases[] = {
        {"", "[landuse_table]: the section ends before its count of rows"},
        {"three\n", "count of rows is not a non-negative integer: \"three\""},
        {"-1\n",
         "error in control file, [landuse_table]: number of rows -1 lies outside its "
         "range 0 to 0"},
        {"2.5\n", "count of rows is not a non-negative integer: \"2.5\""},
        // Checked before any row is allocated: 4 bytes hold at most 2 lines.
        {"5\n1 a\n",
         "error in control file, [landuse_table]: number of rows 5 lies outside its "
         "range 0 to 2; every row takes a line, and the rest of the file holds at "
         "most 2 lines"},
        {"100000000\n1 a\n", "number of rows 100000000 lies outside its range 0 to 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Closes the file of the previous case, or on the first pass the one opened in the block
        // above, because Open would drop the pointer. The last file is left to TearDown.
        std::fclose(file_);
        TableLineReader reader(Open(c.text), diag_, "[landuse_table]", kCode);
        EXPECT_EQ(ThrownCode([&] { reader.ReadCount(); }), kCode);
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
    }
}

TEST_F(TableReaderTest, LinesAreReadWholeAndBlocksToTheirBrace)
{
    const std::string longLine(3000, 'x');
    TableLineReader reader(Open(longLine + "\n1 a { k = 1;\n m = 2; } tail\nnext\n"), diag_,
                           "[landuse_table]", kCode);
    // A line longer than the control file's line buffer stays one row.
    EXPECT_EQ(reader.ReadRowLine(1, 3), longLine + "\n");
    // The row line ends at the first line break, inside the block. CompleteBlock appends lines up
    // to the one with the closing brace and keeps the rest of that line, so the next row starts at
    // "next".
    std::string block = reader.ReadRowLine(2, 3);
    reader.CompleteBlock(block, row_);
    EXPECT_EQ(block, "1 a { k = 1;\n m = 2; } tail\n");
    EXPECT_EQ(reader.ReadRowLine(3, 3), "next\n");
    EXPECT_EQ(ThrownCode([&] { reader.ReadRowLine(4, 4); }), kCode);
    EXPECT_NE(Log().find("[landuse_table]: the section ends after 3 of its 4 rows"),
              std::string::npos)
        << Log();
}

TEST_F(TableReaderTest, BlockWithoutClosingBraceFailsNamingTheRow)
{
    TableLineReader reader(Open("5 meadow { method = VariableDayCount;\n LAI = 1;\n"), diag_,
                           "[landuse_table]", kCode);
    std::string block = reader.ReadRowLine(1, 1);
    // Carries code 1 and no name, yet the message must say code 5 and meadow, so these have to
    // come from the text of the block.
    const TableRowContext row{"[landuse_table]", 1, 1, "", kCode};
    EXPECT_EQ(ThrownCode([&] { reader.CompleteBlock(block, row); }), kCode);
    EXPECT_NE(Log().find("[landuse_table] row 1 (code 5, name meadow): the file ends before the "
                         "closing \"}\""),
              std::string::npos)
        << Log();
}

}  // namespace
