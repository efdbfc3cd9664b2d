/*
 * Runs the preprocessing of control files and compares the copy it leaves. CompileSymbols reads
 * the control file, takes out the $set definitions, puts their values in place of the symbols,
 * cuts comments and writes the result beside the original under the name with .$$$ added. Failures
 * arrive as a thrown int with a message on the console: 17 for faulty content, 28 for a file that
 * cannot be opened, 11 for a copy that cannot be written. The fixture turns both outcomes into
 * plain values, and many tests also list the directory to see that no temporary file stayed. The
 * last test calls SubstituteSymbols directly.
 */
#include "app/symbols.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::WriteTextFile;

// Closes the warning and error blocks on the console and opens the error ones. The expected texts
// are built with it, so it must match the printed line character for character.
constexpr const char* kRule = "-----------------------------------------------------------";
constexpr int kNoFailure = -1;

// The helpers use names relative to the working directory, which the base class has to make a
// temporary one: run.ctl, its copy and diag.xml are all created there.
class SymbolsTest : public tarnutest::TempDirTest
{
protected:
    // Preprocesses text as "run.ctl" and returns the copy.
    std::string Copy(const std::string& text)
    {
        WriteTextFile("run.ctl", text);
        std::string copyName;
        CompileSymbols(diag_, "run.ctl", copyName);
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a string.
        EXPECT_EQ(copyName, "run.ctl.$$$");
        return ReadTextFile("run.ctl.$$$");
    }

    // Preprocesses controlFile and returns the code it fails with.
    int FailureCode(const std::string& controlFile)
    {
        std::string copyName;
        // Only an int is turned into a result; an exception of another type passes through and
        // fails the test.
        try
        {
            CompileSymbols(diag_, controlFile, copyName);
        }
        catch (int code)
        {
            return code;
        }
        return kNoFailure;
    }

    int FailureCodeOfText(const std::string& text)
    {
        WriteTextFile("run.ctl", text);
        return FailureCode("run.ctl");
    }

    // Files of the working directory besides the control file: a temporary copy must never stay.
    std::vector<std::string> OtherFiles()
    {
        std::vector<std::string> names;
        // The iterator gives the entries in no particular order. The tests compare with lists of
        // at most one name; a longer list would have to be sorted first.
        for (const auto& entry : std::filesystem::directory_iterator("."))
        {
            std::string name = entry.path().filename().string();
            if (name != "run.ctl" && name != "diag.xml")
            {
                names.push_back(name);
            }
        }
        return names;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

std::string Repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
    {
        result += text;
    }
    return result;
}

TEST_F(SymbolsTest, CopiesWithSymbolsSubstitutedCommentsCutAndSlashesDeleted)
{
    struct Case
    {
        const char* name;
        const char* control;
        const char* copy;
    };
    // A comment is cut together with the character before its #, so "300 #" leaves 300 and "300#"
    // leaves 30. A line that is all comment disappears, as does a definition at the start of a
    // line, while blank lines stay. Two slashes end a symbol and are deleted: "$dir///file" with
    // /data loses the first two, and the third remains as the separator in /data/file. A
    // semicolon, a blank or a tab ends a symbol too, but is kept.
    const Case kCases[] = {
        {"no symbols", "[section]\na//b 3 # a comment\n# whole line\n\nc = 4\n",
         "[section]\nab 3\n\nc = 4\n"},
        {"value of an earlier symbol", "$set $a = 5\n$set $b = $a\nx = $b;\n", "x = 5;\n"},
        {"semicolon and concatenation", "$set $a = 5\nx = $a;\ny = $a//mm\n", "x = 5;\ny = 5mm\n"},
        {"first definition wins", "$set $a = 1\n$set $a = 2\nx = $a\n", "x = 1\n"},
        {"comment after a blank and glued to text", "300 # in mm\n300# in mm\n", "300\n30\n"},
        {"directory separator", "$set $dir = /data\nf = $dir///file\n", "f = /data/file\n"},
        {"symbol used above its definition", "f = $late\n$set $late = 7\n", "f = 7\n"},
        {"indented definition kept as it stands", "  $set $c = a//b # note\nx $c\n",
         "  $set $c = a//b\nx ab\n"},
        {"comment in a definition", "$set $v = 12 # mm\nx = $v\n", "x = 12\n"},
        {"symbols of a value joined by slashes",
         "$set $root = /data\n$set $out = $root///out/\nf = $out//q.txt\n",
         "f = /data/out/q.txt\n"},
        {"symbol in a comment", "x = 1 # $undefined\n", "x = 1\n"},
        // The line reads as a definition with the value "#", which the comment cut empties.
        {"comment that mentions $set", "out = /data # made by $set\n", "out = /data\n"},
        {"last line without newline", "a = 1\nb = 2", "a = 1\nb = 2"},
        {"tabs end a symbol", "$set $a = 5\nx\t$a\tmm\n", "x\t5\tmm\n"},
        // A carriage return before the line end belongs to the line end, not to the last word.
        {"line ends of CR LF", "$set $a = 5\r\n[section]\r\nx = $a\r\n\r\ny 3 # c\r\nlast\r",
         "[section]\nx = 5\n\ny 3\nlast"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Copy(c.control), c.copy);
        // The copy is the only new file: whatever was used to build it must be gone once the call
        // returns.
        EXPECT_EQ(OtherFiles(), std::vector<std::string>{"run.ctl.$$$"});
    }
    EXPECT_NE(console_.str().find("compiling symbols in control file run.ctl"), std::string::npos);

    struct stat status = {};
    ASSERT_EQ(stat("run.ctl.$$$", &status), 0);
    // umask can only be read by setting it, so it is put back at once. The copy must have the
    // rights of an ordinary new file, for example 0644 under a mask of 022; the 0600 that mkstemp
    // gives would fail here.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(SymbolsTest, AcceptsTextUpToEveryCapacity)
{
    std::string symbols;
    // Fills the table to its last place; the use of $s1999 below shows that the last definition is
    // stored and found as well.
    for (int i = 1; i <= kMaxSymbols; ++i)
    {
        symbols += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(Copy(symbols + "x = $s1999\n"), "x = 1999\n");

    // The dollar sign counts as part of the name: with 298 letters it reaches the limit of 299,
    // which the value beside it fills too.
    const std::string name = "$" + std::string(kMaxSymbolText - 1, 'n');
    const std::string value(kMaxSymbolText, 'v');
    EXPECT_EQ(Copy("$set " + name + " = " + value + "\nx " + name + "\n"), "x " + value + "\n");

    // With its newline a line may hold 1199 characters, the last line without one as well.
    const std::string longest(kMaxControlLine - 1, 'x');
    EXPECT_EQ(Copy(longest + "\n" + longest + "y"), longest + "\n" + longest + "y");

    // Values of 3 x 299 and 298 characters with three blanks give 1198 characters and the newline.
    const std::string shorter(kMaxSymbolText - 1, 'w');
    const std::string grown = "$set $v = " + value + "\n$set $w = " + shorter + "\n$v $v $v $w\n";
    EXPECT_EQ(Copy(grown), value + " " + value + " " + value + " " + shorter + "\n");
}

TEST_F(SymbolsTest, EqualTextValuesAreReportedOncePerEarlierSymbol)
{
    struct Case
    {
        const char* name;
        const char* control;
        std::size_t reports;
    };
    // Reports count pairs, not symbols: three equal paths give a-b, a-c and b-c, hence 3. Equal
    // numbers are ordinary in a control file and give none.
    constexpr Case kCases[] = {
        {"two paths", "$set $o1 = /data/out/\n$set $o2 = /data/out/\n", 1},
        {"three paths", "$set $a = p\n$set $b = p\n$set $c = p\n", 3},
        {"numbers", "$set $n1 = 1\n$set $n2 = 1\n$set $n3 = -2.5e3\n$set $n4 = -2.5e3\n", 0},
        {"texts with inf or nan", "$set $i1 = /data/info\n$set $i2 = /data/info\n", 0},
        {"different texts", "$set $a = /x\n$set $b = /y\n", 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Copy(c.control);
        std::string shown = console_.str();
        std::size_t reports = 0;
        // Counts the matches by searching on from one character behind the last one found.
        for (std::size_t at = shown.find("content of symbol"); at != std::string::npos;
             at = shown.find("content of symbol", at + 1))
        {
            ++reports;
        }
        EXPECT_EQ(reports, c.reports);
    }

    console_.str("");
    Copy("$set $o1 = /data/out/\n$set $o2 = /data/out/\n");
    EXPECT_NE(console_.str().find("\n------------------------ WARNING --------------------------"
                                  "\npossible error in control file!\n"
                                  "content of symbol $o1 is the same as symbol $o2, \n"
                                  " (which is: /data/out/).\nthis may lead to collusions!\n" +
                                  std::string(kRule) + "\n"),
              std::string::npos)
        << console_.str();
}

TEST_F(SymbolsTest, ASymbolDefinedTwiceKeepsTheFirstWithAWarning)
{
    EXPECT_EQ(Copy("$set $a = 1\n# the step\n$set $a = 2\nx = $a\n"), "x = 1\n");
    EXPECT_NE(console_.str().find(
                  "WARNING: file run.ctl: $a is given twice, in line 1 and line 3; line 1 is read"),
              std::string::npos)
        << console_.str();
}

TEST_F(SymbolsTest, RefusesFaultyControlFiles)
{
    const std::string value(kMaxSymbolText, 'v');
    std::string tooMany;
    for (int i = 1; i <= kMaxSymbols + 1; ++i)
    {
        tooMany += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    struct Case
    {
        const char* name;
        std::string control;
        std::string message;
    };
    // The undefined symbol messages show a line with a blank in front and the known symbols
    // already replaced: "x = $a $b" appears as " x = 5 $b". That blank explains the limit of 1200:
    // four values of 299 with three blanks, the newline and the one in front make 1201. In a
    // value, 200 + 200 characters exceed 299. The text with the NUL byte is given its length of
    // 16, because a string built from the bare literal would end at the NUL; "b = 12" takes six
    // columns, so the NUL stands in column 7.
    const Case kCases[] = {
        {"symbol without definitions", "a = 1\nx = $q\n",
         "\n" + std::string(kRule) +
             "\npossible error in control file!\nundefined symbol at line 2:\n x = $q\n\n\n" +
             kRule + "\n"},
        {"value using a symbol defined below", "$set $b = $a\n$set $a = 5\n",
         "\n" + std::string(kRule) +
             "\npossible error in control file!\nundefined symbol at line 1:\n$a\n\n" + kRule +
             "\n"},
        {"unknown symbol after known ones", "$set $a = 5\n\nx = $a $b\n",
         "undefined symbol at line 3:\n x = 5 $b\n\n\n"},
        {"symbol refers to itself", "$set $a = x//$a\n",
         "symbol $a refers to itself at line 1 of control file run.ctl"},
        {"symbol is itself", "# one\n$set $a = $a\n",
         "symbol $a refers to itself at line 2 of control file run.ctl"},
        // Values holding "$set" are kept as they stand, so they can refer to each other.
        {"symbols refer to each other",
         "$set $set = q\n$set $a = $set//$b\n$set $b = $set//$a\nx = $a\n",
         "symbol $a refers to itself at line 4 of control file run.ctl"},
        {"too many symbols", tooMany,
         "more than 1999 symbols at line 2000 of control file run.ctl"},
        {"name too long", "$set $" + std::string(kMaxSymbolText, 'n') + " = 1\n",
         "symbol name longer than 299 characters at line 1 of control file run.ctl"},
        {"value too long", "\n$set $v = " + value + "v\n",
         "value of symbol $v longer than 299 characters at line 2 of control file run.ctl"},
        {"value grows too long", "$set $a = " + value.substr(0, 200) + "\n$set $b = $a//$a\n",
         "symbol substitution at line 2 of control file run.ctl gives a text longer than 299 "
         "characters"},
        {"line grows too long", "$set $v = " + value + "\n$v $v $v $v\n",
         "symbol substitution at line 2 of control file run.ctl gives a text longer than 1200 "
         "characters"},
        {"line too long", "a\n" + std::string(kMaxControlLine, 'x') + "\n",
         "line 2 of control file run.ctl is longer than 1198 characters"},
        {"last line too long", std::string(kMaxControlLine + 1, 'x'),
         "line 1 of control file run.ctl is longer than 1198 characters"},
        // Every use would cut the value at the blank again ("input" of "input dir/").
        {"a value with a blank", "# grids\n$set $grids = input dir/  \nx = $grids//dem.asc\n",
         "value of symbol $grids at line 2 of control file run.ctl: the path \"input dir/\" holds "
         "a blank; a name there ends at its first blank, so blanks are not allowed in paths"},
        // Every reader would end the line at the NUL, the number before it read as the value.
        {"a NUL byte", std::string("a = 1\nb = 12\0 3\n", 16),
         "line 2 of control file run.ctl holds a NUL byte at column 7: a control file is text"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        EXPECT_EQ(FailureCodeOfText(c.control), 17);
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
        // Neither a copy nor a temporary file may be left after a refusal, or a later step could
        // take a partial copy for a finished one.
        EXPECT_EQ(OtherFiles(), std::vector<std::string>{});
    }
}

// A value is one word; the rest of its line is free text unless the next word goes on a path.
TEST_F(SymbolsTest, TextAfterAValueIsFree)
{
    // A slash in the next word does not by itself make a path of it: "2 m3/s" gives 2, whereas
    // "input dir/" is refused in the test above.
    EXPECT_EQ(Copy("$set $grids = input/ the basin grids\nx = $grids//dem.asc\n"
                   "$set $q = 2 m3/s\ny = $q\n"),
              "x = input/dem.asc\ny = 2\n")
        << console_.str();
}

// A byte-order mark before the first line would glue itself to the first word: a header there
// would never be found.
TEST_F(SymbolsTest, AByteOrderMarkIsNotCopied)
{
    EXPECT_EQ(Copy("\xEF\xBB\xBF[output_interval]\n1000\n"), "[output_interval]\n1000\n");
}

TEST_F(SymbolsTest, FailureLeavesAnEarlierCopyAsItWas)
{
    WriteTextFile("run.ctl.$$$", "earlier copy\n");
    EXPECT_EQ(FailureCodeOfText("a = 1\nb = $undefined\n"), 17);
    EXPECT_EQ(ReadTextFile("run.ctl.$$$"), "earlier copy\n");
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"run.ctl.$$$"});
}

TEST_F(SymbolsTest, MissingControlFile)
{
    EXPECT_EQ(FailureCode("missing.ctl"), 28);
    EXPECT_NE(console_.str().find("error opening missing.ctl: no such file"), std::string::npos)
        << console_.str();
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{});
}

TEST_F(SymbolsTest, CopyThatCannotBeCreated)
{
    // A directory occupies the name of the copy. The file inside keeps it from being removed like
    // an empty directory, and OtherFiles does not list it because it looks at the top level only.
    std::filesystem::create_directory("run.ctl.$$$");
    WriteTextFile("run.ctl.$$$/keep", "");
    EXPECT_EQ(FailureCodeOfText("a = 1\n"), 28);
    EXPECT_NE(console_.str().find("error opening run.ctl.$$$"), std::string::npos);
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"run.ctl.$$$"});
}

TEST_F(SymbolsTest, CopyThatCannotBeWritten)
{
    // A file size limit makes the writes fail (with SIGXFSZ ignored) as a full disk would.
    struct sigaction ignore = {};
    struct sigaction previousAction = {};
    // Must come before the limit is lowered: the default action of SIGXFSZ ends the process, and
    // only with the signal ignored does a write beyond the limit return an error.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit = {};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    // 2000 lines of 27 characters are 54000 bytes, far beyond the limit of 1000 set below. For the
    // same reason run.ctl itself is written before the limit applies.
    const std::string text = Repeat("a line of the control file\n", 2000);
    WriteTextFile("run.ctl", text);
    rlimit limit = previousLimit;
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, but could not restore a lowered hard limit.
    limit.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = FailureCode("run.ctl");
    // Limit and signal action belong to the whole process, so both are restored before the first
    // check; a test running later, or output going to a file, would otherwise meet them.
    // FailureCode catches the thrown code, so these lines are reached.
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(code, 11);
    EXPECT_NE(console_.str().find("error closing run.ctl.$$$"), std::string::npos);
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{});
}

// A FIFO would keep the run waiting for a writer and could not be read twice: refused by name
// before it is opened.
TEST_F(SymbolsTest, ControlFileThatIsAFifo)
{
    ASSERT_EQ(mkfifo("pipe.ctl", 0600), 0);
    // Nothing ever writes to the pipe, so opening it for reading in the usual blocking way would
    // hang the test instead of failing it.
    EXPECT_EQ(FailureCode("pipe.ctl"), 28);
    EXPECT_NE(console_.str().find("error opening pipe.ctl: it is a FIFO (named pipe), not a "
                                  "regular file"),
              std::string::npos)
        << console_.str();
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"pipe.ctl"});
}

// In the fixture's temporary directory: the diagnostics file of the default name must not land
// where the test was started.
TEST_F(SymbolsTest, SubstitutionUsesOnlyTheFirstCountSymbols)
{
    std::ostringstream console;
    DiagStream diag(&console, "", 4);
    // Symbols count from 1 and place 0 is only a filler, so a count of 2 covers $a and $b. Both
    // vectors share the index: names[1] goes with values[1].
    const std::vector<std::string> names = {"", "$a", "$b"};
    const std::vector<std::string> values = {"", "1", "2"};
    std::string line = " x $a//$b\n";
    EXPECT_EQ(SubstituteSymbols(diag, line, 7, names, values, 2, "f.ctl", kMaxWorkingLine),
              " x 12\n");

    // With a count of 1 the entry for $b is still in the vectors but must not be used: $a becomes
    // 1, and $b is reported as undefined. The 7 passed in is the line number that the message
    // repeats.
    line = " x $a $b\n";
    int code = 0;
    try
    {
        SubstituteSymbols(diag, line, 7, names, values, 1, "f.ctl", kMaxWorkingLine);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 17);
    EXPECT_NE(console.str().find("undefined symbol at line 7:\n x 1 $b\n"), std::string::npos);
}

}  // namespace
