/*
 * Checks the string helpers for splitting, substring search, cutting and directory prefixes
 * against fixed examples. The larger tests run over tables of cases, and SCOPED_TRACE names the
 * row in a failure message, since the expectations themselves sit in one shared loop. PrependCases
 * feeds both overloads of PrependDirectory, the one on std::string and the one on a character
 * buffer, so the two must agree on results and on refusals.
 */
#include "framework/stringhelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Tokens = std::vector<std::string>;

TEST(StringHelpers, SplitStringTokens)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* delimiters;
        // When true, the piece behind the last delimiter becomes a token even if it is empty:
        // "a;b;" gives "a", "b" and "". When false, empty pieces are dropped, so "a;;b c" gives
        // three tokens.
        bool keepEmptyLast;
        Tokens expected;
    };
    const Case kCases[] = {
        {"runs of delimiters", "a;;b c", " ;", false, {"a", "b", "c"}},
        {"leading and trailing delimiters", "  a  ", " ", false, {"a"}},
        {"quoted token keeps quotes", "x \"a b\" y", " ;", false, {"x", "\"a b\"", "y"}},
        {"blank is no delimiter", "3 4;", ",;", false, {"3 4"}},
        {"list separators", "1\t2, 3;4", "\t ;,", false, {"1", "2", "3", "4"}},
        {"empty text", "", " ;", false, {}},
        {"empty text kept", "", " ;", true, {""}},
        {"delimiters only", ";;", ";", false, {}},
        {"delimiters only kept", ";;", ";", true, {"", ""}},
        {"trailing delimiter kept", "a;b;", ";", true, {"a", "b", ""}},
        {"no trailing delimiter kept", "a;b", ";", true, {"a", "b"}},
        {"quote as delimiter", "a\"b\"c", "\"", false, {"a", "b", "c"}},
        {"escaped quote", "\"a\\\"b\" c", " ", false, {"\"a\\\"b\"", "c"}},
        {"two backslashes close, next char skipped",
         "\"a\\\\\"b c",
         " ",
         false,
         {"\"a\\\\\"", "c"}},
        {"unclosed quote runs to the end", "x \"a b", " ", false, {"x", "\"a b"}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Tokens tokens;
        int count = SplitString(c.text, c.delimiters, tokens, c.keepEmptyLast);
        EXPECT_EQ(tokens, c.expected);
        // The count equals the number of expected tokens only because the vector starts empty.
        EXPECT_EQ(count, static_cast<int>(c.expected.size()));
    }
}

TEST(StringHelpers, SplitStringAppendsAndCountsExistingTokens)
{
    Tokens tokens = {"old"};
    // Tokens are appended and the result is the new size of the vector: one old token plus two new
    // ones gives 3.
    EXPECT_EQ(SplitString("a b", " ", tokens, false), 3);
    EXPECT_EQ(tokens, (Tokens{"old", "a", "b"}));
}

TEST(StringHelpers, FindSubstringPosition)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        int expected;
    };
    // A result of 0 means either a match at the start or no match, so a caller cannot tell "a"
    // from "x" in "abc" by the result alone.
    constexpr Case kCases[] = {{"abc", "c", 2},
                               {"abc", "a", 0},
                               {"abc", "x", 0},
                               {"hello world", "world", 6},
                               {"", "x", 0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(FindSubstring(c.text, c.pattern), c.expected);
    }
}

TEST(StringHelpers, KeepSubstringSpan)
{
    struct Case
    {
        const char* name;
        const char* text;
        int start;
        // Offset of the last kept character from start, not a character count: start 6 and length
        // 4 keep the five characters 6 to 10, "world". A negative start or length leaves the text
        // as it is.
        int length;
        const char* expected;
    };
    constexpr Case kCases[] = {
        {"middle to end", "hello world", 6, 4, "world"},
        {"front", "hello world", 0, 4, "hello"},
        {"negative start", "hello", -1, 2, "hello"},
        {"negative length", "hello", 1, -1, "hello"},
        {"span beyond the end", "hello", 3, 10, "lo"},
        {"start at the end", "hello", 5, 0, ""},
        {"start beyond the end", "hello", 9, 0, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        // The text is changed in place and returned by reference, not copied.
        EXPECT_EQ(&KeepSubstring(text, c.start, c.length), &text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(StringHelpers, KeepSubstringNeverCutsALongText)
{
    // 1501 characters: start 100 and length 1399 keep positions 100 to 1499, just the 1400 letters
    // b without the final c.
    std::string text = std::string(100, 'a') + std::string(1400, 'b') + "c";
    KeepSubstring(text, 100, 1399);
    EXPECT_EQ(text, std::string(1400, 'b'));
}

struct PrependCase
{
    const char* name;
    const char* directory;
    std::string fileName;
    bool accepted;
    // The name after the call; a refused call must leave it unchanged.
    std::string expected;
};

std::vector<PrependCase> PrependCases()
{
    const std::string dir(4, 'd');
    // The directory brings its own slash. The limit applies to the joined name: 4 + 1196 = 1200
    // characters pass, 4 + 1197 = 1201 are refused. An absolute name of 1200 characters passes
    // because nothing is put in front of it.
    return {
        {"relative", "out/", "grid.asc", true, "out/grid.asc"},
        {"absolute", "out/", "/data/grid.asc", true, "/data/grid.asc"},
        {"home", "out/", "~/grid.asc", true, "~/grid.asc"},
        {"subdirectory", "out/", "sub/grid.asc", true, "out/sub/grid.asc"},
        {"no directory", nullptr, "grid.asc", true, "grid.asc"},
        {"empty directory", "", "grid.asc", true, "grid.asc"},
        {"exactly the limit", "ddd/", std::string(1196, 'n'), true,
         "ddd/" + std::string(1196, 'n')},
        {"one beyond the limit", "ddd/", std::string(1197, 'n'), false, std::string(1197, 'n')},
        {"long absolute name", "ddd/", "/" + std::string(1199, 'n'), true,
         "/" + std::string(1199, 'n')},
    };
}

TEST(StringHelpers, PrependDirectoryToString)
{
    for (const PrependCase& c : PrependCases())
    {
        SCOPED_TRACE(c.name);
        std::string name = c.fileName;
        EXPECT_EQ(PrependDirectory(c.directory, name), c.accepted);
        EXPECT_EQ(name, c.expected);
    }
}

TEST(StringHelpers, PrependDirectoryToBuffer)
{
    for (const PrependCase& c : PrependCases())
    {
        SCOPED_TRACE(c.name);
        char name[kMaxNameLength + 1] = {0};
        // The extra byte copies the terminator, which the buffer overload needs to find the end of
        // the name.
        std::memcpy(name, c.fileName.c_str(), c.fileName.size() + 1);
        EXPECT_EQ(PrependDirectory(c.directory, name), c.accepted);
        EXPECT_EQ(std::string(name), c.expected);
    }
}

TEST(StringHelpers, PrependDirectoryRefusesUnterminatedBuffer)
{
    char name[kMaxNameLength + 1];
    // Fills the last byte too, so no terminator exists inside the array and the call has to
    // refuse.
    std::memset(name, 'n', sizeof name);
    EXPECT_FALSE(PrependDirectory("out/", name));
    EXPECT_EQ(name[0], 'n');
}

}  // namespace
