/*
 * Checks what a DiagStream sends to its console and to its XML file. Pieces go in with <<: a
 * prefix such as "WARNING: " sets the level of a line in the file, and the piece "[end-entry]"
 * ends the message. Most tests give the stream a string as console, let it go out of scope so that
 * the file is finished, and then compare both outputs whole, with time stamps replaced by TIME.
 * The rest cover file names, the fallback when a file cannot be opened or written, and Fatal,
 * which logs a message and throws its code.
 */
#include "framework/diagstream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::TempDirTest;

// The files are compared as a whole, so a change to the stream's opening lines, even of a blank,
// has to be made here too.
const std::string kHeader =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
    "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
    "\t<line level=\"3\" description= \"Tarnu start at TIME\"/>\n";
// Expected exactly once in a finished file, whether CloseDiagFile or the destructor ended it.
const std::string kFooter =
    "\t<line level=\"3\" description= \"Tarnu finished at TIME\"/>\n"
    "</Diag>\n";
// What the console shows where a message ends. The rank is printed ahead for the next message,
// which is why the first message in the expected texts has none before it.
const std::string kNextLine = "\n(mpi-rank  0) ";

// File content with every local time stamp (YYYY-MM-DDTHH:MM:SS) replaced by TIME.
std::string ReadDiagFile(const std::string& path)
{
    // A d stands for a digit, the other characters for themselves.
    const std::string kPattern = "dddd-dd-ddTdd:dd:dd";
    std::string text = ReadTextFile(path);
    auto matchesAt = [&](std::size_t at)
    {
        for (std::size_t k = 0; k < kPattern.size(); ++k)
        {
            // The cast is needed because isdigit is undefined for negative values, and a plain
            // char above 0x7F may be negative.
            bool digit = std::isdigit(static_cast<unsigned char>(text[at + k])) != 0;
            if (kPattern[k] == 'd' ? !digit : text[at + k] != kPattern[k])
            {
                return false;
            }
        }
        return true;
    };
    // Adding on the left avoids the wrap-around that text.size() - 19 would have for a shorter
    // text, and it keeps matchesAt within the string. The size is read anew in each pass because a
    // replacement shortens the text by 15 characters.
    for (std::size_t at = 0; at + kPattern.size() <= text.size(); ++at)
    {
        if (matchesAt(at))
        {
            text.replace(at, kPattern.size(), "TIME");
        }
    }
    return text;
}

bool XmllintAvailable()
{
    // The shell's own lookup returns 0 when the program is found; its output is dropped to keep
    // the test log short.
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

// xmllint's verdict on the file: true when well-formed (or when xmllint is missing).
bool WellFormed(const std::string& path)
{
    if (!XmllintAvailable())
    {
        return true;
    }
    std::string command = "xmllint --noout '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// Has the signature of a stream manipulator, so it can be written as << Tag without a call.
DiagStream& Tag(DiagStream& diag)
{
    return diag << "[tag]";
}

TEST_F(TempDirTest, DiagStreamWritesHeaderMessageAndEnd)
{
    std::ostringstream console;
    {
        DiagStream diag(&console, "run.xml", 4);
        EXPECT_EQ(diag.FileName(), "run.xml");
        diag << "FATAL: cannot open x"
             << "[end-entry]";
        // Ends the file but not the stream: the message after it reaches the console and not the
        // file, and the destructor adds no second footer.
        diag.CloseDiagFile();
        diag << "INFO: after closing"
             << "[end-entry]";
    }
    // The console keeps "FATAL: " but drops "INFO: "; in the file both prefixes are replaced by
    // the level number.
    EXPECT_EQ(console.str(), "FATAL: cannot open x" + kNextLine + "after closing" + kNextLine);
    EXPECT_EQ(ReadDiagFile("run.xml"),
              kHeader + "\t<line level=\"0\" description= \"cannot open x\"/>\n" + kFooter);
}

TEST_F(TempDirTest, DiagStreamMessages)
{
    struct Case
    {
        const char* name;
        // Highest level that goes to the file: FATAL is 0, ERROR 1, WARNING 2, INFO 3 and DEBUG 4.
        // The console shows messages above it as well.
        int maxLevel;
        void (*log)(DiagStream&);
        std::string console;
        std::string lines;  // the file between its start line and its finished line
    };
    const Case kCases[] = {
        {"debug above the maximum level", 3,
         [](DiagStream& d)
         {
             // With a maximum of 3 the debug message, its number included, stays out of the file,
             // and the next prefix starts a line that is written again.
             d << "DEBUG: detail " << 5 << "[end-entry]"
               << "INFO: next"
               << "[end-entry]";
         },
         "detail 5" + kNextLine + "next" + kNextLine,
         "\t<line level=\"3\" description= \"next\"/>\n"},
        {"two prefixed messages without end piece", 4,
         [](DiagStream& d)
         {
             // A new prefix closes the open line in the file, giving two lines, but the console
             // gets no line break, so the texts run together.
             d << "WARNING: first"
               << "ERROR: second"
               << "[end-entry]";
         },
         "WARNING: firstERROR: second" + kNextLine,
         "\t<line level=\"2\" description= \"first\"/>\n"
         "\t<line level=\"1\" description= \"second\"/>\n"},
        {"skip ends a written line and its numbers stay out", 4,
         [](DiagStream& d)
         {
             // Text after "SKIP: " goes to the console only. The prefix closes the INFO line
             // first, so the 3 is not added to it.
             d << "INFO: open"
               << "SKIP: choose " << 3 << "[end-entry]";
         },
         "openchoose 3" + kNextLine, "\t<line level=\"3\" description= \"open\"/>\n"},
        {"int opens a debug line", 4,
         [](DiagStream& d)
         {
             // A message that starts without a prefix is taken as level 4, also when its first
             // piece is a number.
             d << 42 << " cells"
               << "[end-entry]";
         },
         "42 cells" + kNextLine, "\t<line level=\"4\" description= \"42 cells\"/>\n"},
        {"unprefixed message above the maximum level", 3,
         [](DiagStream& d)
         {
             // The same unprefixed number is left out here, because level 4 is above the maximum
             // of 3.
             d << 42 << "[end-entry]"
               << "ERROR: e"
               << "[end-entry]";
         },
         "42" + kNextLine + "ERROR: e" + kNextLine, "\t<line level=\"1\" description= \"e\"/>\n"},
        {"markup, hyphens and line breaks", 4,
         [](DiagStream& d)
         {
             // In the file the five markup characters become entities, the run of five hyphens
             // shrinks to two, the pair in f--g stays, and the line break turns into a semicolon.
             // The console text is unchanged.
             d << "INFO: a&b <c> 'd' \"e\" ----- f--g\nnext"
               << "[end-entry]";
         },
         "a&b <c> 'd' \"e\" ----- f--g\nnext" + kNextLine,
         "\t<line level=\"3\" description= \"a&amp;b &lt;c&gt; &apos;d&apos; &quot;e&quot; -- "
         "f--g;next\"/>\n"},
        {"bytes that XML forbids", 4,
         [](DiagStream& d)
         {
             // Each refused byte becomes one question mark: a lone \xE4 gives one, the overlong
             // \xC0\x80 two, the surrogate \xED\xA0\x80 three. Tab and valid UTF-8 stay. The
             // literal is split after \x01 because the b would otherwise be read as a further hex
             // digit.
             d << "INFO: a\x01"
                  "b\tc\x1f|\xC3\xA4|\xE4|\xEF\xBF\xBF|\xC0\x80|\xED\xA0\x80|\xF0\x9F\x8C\x8A"
               << "[end-entry]";
         },
         "a\x01"
         "b\tc\x1f|\xC3\xA4|\xE4|\xEF\xBF\xBF|\xC0\x80|\xED\xA0\x80|\xF0\x9F\x8C\x8A" +
             kNextLine,
         "\t<line level=\"3\" description= \"a?b\tc?|\xC3\xA4|?|???|??|???|\xF0\x9F\x8C\x8A\"/>\n"},
        {"string object never ends a message", 4,
         [](DiagStream& d)
         {
             // In a std::string the end marker is plain text, so data that happens to hold it
             // cannot cut a message. In a literal it works even in the middle of a piece, as a
             // later case shows.
             d << "INFO: value " << std::string("x[end-entry]<y>") << "!"
               << "[end-entry]";
         },
         "value x[end-entry]<y>!" + kNextLine,
         "\t<line level=\"3\" description= \"value x[end-entry]&lt;y&gt;!\"/>\n"},
        {"string object with a prefix", 4,
         [](DiagStream& d) { d << std::string("WARNING: w") << "[end-entry]"; },
         "WARNING: w" + kNextLine, "\t<line level=\"2\" description= \"w\"/>\n"},
        {"characters are escaped in the file", 4,
         [](DiagStream& d) { d << "INFO: quote " << '"' << '<' << '\n'
                               << "[end-entry]"; },
         "quote \"<\n" + kNextLine, "\t<line level=\"3\" description= \"quote &quot;&lt;;\"/>\n"},
        {"numbers and width", 4,
         [](DiagStream& d)
         {
             // Numbers look as on a standard stream: six significant digits, so 1.0f / 3 gives
             // 0.333333. The width of 5 pads -42 with two blanks.
             d << "INFO: " << 7L << ' ' << 8u << ' ' << 9ul << ' ' << 1.0f / 3 << ' ' << 2.5e-7
               << std::setw(5) << -42 << "[end-entry]";
         },
         "7 8 9 0.333333 2.5e-07  -42" + kNextLine,
         "\t<line level=\"3\" description= \"7 8 9 0.333333 2.5e-07  -42\"/>\n"},
        {"manipulator function", 4, [](DiagStream& d) { d << "INFO: a" << Tag << "[end-entry]"; },
         "a[tag]" + kNextLine, "\t<line level=\"3\" description= \"a[tag]\"/>\n"},
        {"null text", 4,
         [](DiagStream& d)
         {
             // A null pointer adds nothing to the message; handing one to a standard stream is
             // undefined.
             d << "INFO: a" << static_cast<const char*>(nullptr) << "b"
               << "[end-entry]";
         },
         "ab" + kNextLine, "\t<line level=\"3\" description= \"ab\"/>\n"},
        {"end marker inside a piece", 4, [](DiagStream& d) { d << "INFO: done[end-entry] tail"; },
         "done tail" + kNextLine, "\t<line level=\"3\" description= \"done tail\"/>\n"},
        {"message without end piece is ended at close", 4,
         [](DiagStream& d) { d << "ERROR: unfinished " << 1; }, "ERROR: unfinished 1",
         "\t<line level=\"1\" description= \"unfinished 1\"/>\n"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::ostringstream console;
        {
            // The same file name serves each case, so the comparison also shows that nothing of
            // the previous case's file is left.
            DiagStream diag(&console, "case.xml", c.maxLevel);
            c.log(diag);
        }
        // Read after the destructor has run. It finishes the file's line for a message without an
        // end piece, but adds no line break to the console.
        EXPECT_EQ(console.str(), c.console);
        EXPECT_EQ(ReadDiagFile("case.xml"), kHeader + c.lines + kFooter);
        EXPECT_TRUE(WellFormed("case.xml"));
    }
}

TEST_F(TempDirTest, DiagStreamFileIsWellFormedXml)
{
    // WellFormed returns true when xmllint is missing, so without this check the test would pass
    // with nothing examined.
    if (!XmllintAvailable())
    {
        GTEST_SKIP() << "xmllint is not on PATH";
    }
    {
        std::ostringstream console;
        DiagStream diag(&console, "all.xml", 4);
        // Awkward bytes arrive as literals, single characters and a std::string, since each kind
        // of piece has to be escaped.
        diag << "INFO: token \"<&>'\x02\x7f\xff" << '"' << '&' << '\x03' << "\n--->"
             << "[end-entry]";
        // The ERROR line is left open on purpose; the SKIP piece of the next statement has to
        // close it.
        diag << "WARNING: open" << std::string("\"[end-entry]&\x1b") << 1.5 << "ERROR: " << -3L;
        diag << "SKIP: menu"
             << "DEBUG: d" << std::setw(4) << 'x' << "mid[end-entry]after";
        // Still open when the block ends, so the destructor must close the line before it writes
        // the footer, or the XML would be broken.
        diag << "FATAL: unfinished <";
    }
    EXPECT_TRUE(WellFormed("all.xml"));
}

TEST_F(TempDirTest, DiagStreamFileNameTakesInstanceSuffix)
{
    std::filesystem::create_directory("out.d");
    std::filesystem::create_directory("a.b");
    struct Case
    {
        const char* given;
        const char* used;
    };
    // Without a console argument the name gets _0 and the ending .xml in place of its last
    // extension: c.diag.txt becomes c.diag_0.xml. A dot in a folder's name is no extension, so
    // out.d/run keeps its folder. An empty name gives the default one.
    constexpr Case kCases[] = {{"run.diag", "run_0.xml"},
                               {"", "Tarnu_Diag_0.xml"},
                               {"noext", "noext_0.xml"},
                               {"out.d/run", "out.d/run_0.xml"},
                               {"a.b/c.diag.txt", "a.b/c.diag_0.xml"}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.given);
        {
            DiagStream diag(c.given, 4);
            EXPECT_EQ(diag.FileName(), c.used);
        }
        EXPECT_EQ(ReadDiagFile(c.used), kHeader + kFooter);
    }
    DiagStream defaultDiag;
    EXPECT_EQ(defaultDiag.FileName(), "Tarnu_Diag_0.xml");
    EXPECT_EQ(defaultDiag.MaxLevel(), 4);
}

// Expected when the folder of the given name does not exist; the stream does not create it. The
// default name has no _0 here, as the stream was given a console.
const std::string kOpenWarning =
    "(mpi-rank  0) \n ----- Warning -----\n error opening diagnostics output file missing/x.xml\n"
    "(mpi-rank  0) \nusing default name Tarnu_Diag.xml in actual working directory\n"
    " -------------------\n\n\n";

TEST_F(TempDirTest, DiagStreamFallsBackToDefaultName)
{
    std::ostringstream console;
    {
        DiagStream diag(&console, "missing/x.xml", 4);
        EXPECT_EQ(diag.FileName(), "Tarnu_Diag.xml");
    }
    EXPECT_EQ(console.str(), kOpenWarning);
    EXPECT_EQ(ReadDiagFile("Tarnu_Diag.xml"), kHeader + kFooter);
}

TEST_F(TempDirTest, DiagStreamThrows320WhenNoFileOpens)
{
    // Folders with the default names make the fallback fail as well. The first blocks the stream
    // with a console, the second the one without, whose name carries the suffix.
    std::filesystem::create_directory("Tarnu_Diag.xml");
    std::filesystem::create_directory("Tarnu_Diag_0.xml");
    std::ostringstream console;
    int code = 0;
    try
    {
        DiagStream diag(&console, "missing/x.xml", 4);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, kDiagFileOpen);
    EXPECT_EQ(
        console.str(),
        kOpenWarning + "(mpi-rank  0) Error opening diagnostics output file Tarnu_Diag.xml\n");

    // Cleared so that the code caught above cannot satisfy the second check.
    code = 0;
    try
    {
        DiagStream diag;
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, kDiagFileOpen);
}

TEST_F(TempDirTest, DiagStreamSaysOnTheConsoleWhenTheFileCannotBeWritten)
{
    struct stat info;
    if (stat("/dev/full", &info) != 0)
    {
        GTEST_SKIP() << "/dev/full is missing";
    }
    std::ostringstream console;
    {
        // This device can be opened, so there is no fallback to the default name; it is writing to
        // it that fails.
        DiagStream diag(&console, "/dev/full", 4);
        diag << "ERROR: disk full " << 3 << "[end-entry]";
        diag << "INFO: still here"
             << "[end-entry]";
    }
    // Said once, as soon as the header does not reach the file; the messages go on.
    EXPECT_EQ(console.str(),
              kNextLine +
                  "WARNING: the diagnostics file /dev/full cannot be written (is the "
                  "disk full?); further messages go to the console only\n" +
                  "ERROR: disk full 3" + kNextLine + "still here" + kNextLine);
}

TEST_F(TempDirTest, FatalLogsLevelZeroLineAndThrowsCode)
{
    std::ostringstream console;
    int code = 0;
    {
        DiagStream diag(&console, "fatal.xml", 4);
        try
        {
            // Thrown and caught while the stream is still alive. The stream is closed at the end
            // of the outer block, and the file is read after that.
            Fatal(diag, kReadError, "cannot read grid.asc line 3");
        }
        catch (int thrown)
        {
            code = thrown;
        }
    }
    EXPECT_EQ(code, kReadError);
    EXPECT_EQ(console.str(), "FATAL: cannot read grid.asc line 3" + kNextLine);
    EXPECT_EQ(
        ReadDiagFile("fatal.xml"),
        kHeader + "\t<line level=\"0\" description= \"cannot read grid.asc line 3\"/>\n" + kFooter);
}

}  // namespace
