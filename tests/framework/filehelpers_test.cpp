/*
 * Tests the helpers that create the folders above an output file and open input files. Both report
 * a failure through a DiagStream and throw an int code. The fixtures turn that code into a plain
 * value, so tables of paths can be checked for the code and for the message in the console string.
 * The paths are mostly relative, and the files and folders they need are made in the working
 * directory first.
 */
#include "framework/filehelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "tests/support/tempdir.h"

namespace
{

namespace fs = std::filesystem;

class CreateParentDirectoriesTest : public tarnutest::TempDirTest
{
protected:
    // Code thrown by the helper for path, 0 when it returns.
    int CodeFor(const std::string& path) { return CodeFor(path, &diag_); }
    // Takes the stream as an argument so that a test can also pass a null one. Only int codes are
    // caught; another exception fails the test.
    static int CodeFor(const std::string& path, DiagStream* diag)
    {
        try
        {
            CreateParentDirectories(diag, path);
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }

    // Has to be declared before diag_, which keeps its address and may still write to it when it
    // is destroyed. Members are destroyed in reverse order.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(CreateParentDirectoriesTest, MissingDirectoriesAreCreatedAndExistingOnesAreFine)
{
    fs::create_directory("there");
    struct Case
    {
        const char* name;
        std::string path;
        std::string directory;  // exists afterwards
    };
    // The order matters: the second case needs the folders made by the first. In the case with dot
    // steps, folder x is created although the path leaves it again by "..", since the system
    // resolves x/.. only when x exists. A bare file name needs no folder, so the working directory
    // is checked.
    const Case cases[] = {
        {"nested, none there", "out/input/sub/grid.asc", "out/input/sub"},
        {"the same again", "out/input/sub/grid.asc", "out/input/sub"},
        {"below an existing one", "there/new/grid.asc", "there/new"},
        {"doubled and dot steps", "out//dots/./x/../grid.asc", "out/dots/x"},
        {"absolute", dir_.File("abs/grid.asc"), dir_.File("abs")},
        {"no directory part", "grid.asc", "."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeFor(c.path), 0) << console_.str();
        EXPECT_TRUE(fs::is_directory(c.directory));
        // The last part of the path is left alone: no file is made, and no folder in its place.
        EXPECT_FALSE(fs::exists(c.path));
    }
}

TEST_F(CreateParentDirectoriesTest, RegularFileInTheWayIsFatal26NamingTheDirectory)
{
    fs::create_directory("new");
    tarnutest::WriteTextFile("blocker", "x");
    tarnutest::WriteTextFile("new/blocker", "x");
    struct Case
    {
        const char* name;
        const char* path;
        const char* message;
    };
    // The message names the first step that is no folder, not the deepest one: for
    // blocker/a/b/grid.asc that is blocker. With new/blocker the existing folder new is passed and
    // the step below it is named.
    const Case cases[] = {
        {"the file's directory", "blocker/grid.asc",
         "error creating directory blocker for blocker/grid.asc (Not a directory)"},
        {"further up", "blocker/a/b/grid.asc",
         "error creating directory blocker for blocker/a/b/grid.asc (Not a directory)"},
        {"below an existing one", "new/blocker/grid.asc",
         "error creating directory new/blocker for new/blocker/grid.asc (Not a directory)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, or the message of an earlier one could satisfy the search.
        console_.str("");
        EXPECT_EQ(CodeFor(c.path), kFileCreate);
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
    }
    // Without a stream there is nowhere to put the message, but the code is thrown all the same.
    EXPECT_EQ(CodeFor("blocker/grid.asc", nullptr), kFileCreate);
}

TEST_F(CreateParentDirectoriesTest, NamesBeginningWithTildeCreateNothing)
{
    // A "~" directory in the working directory would pass for the home directory.
    EXPECT_EQ(CodeFor("~/sub/grid.asc"), 0);
    EXPECT_FALSE(fs::exists("~"));
}

class OpenInputFileTest : public tarnutest::TempDirTest
{
protected:
    // The first line read from path as a text input, or the code thrown.
    std::string FirstLine(const std::string& path, int* code)
    {
        *code = 0;
        try
        {
            // The code given here is the one thrown when the path is refused. The last argument
            // marks a text input.
            std::FILE* file = OpenInputFile(&diag_, path, "r", kMeteoInput, true);
            // A missing file is no error for the helper, which returns null. The marker text tells
            // this apart from an empty file, which gives "".
            if (file == nullptr)
            {
                return "(not there)";
            }
            char line[64] = {};
            const bool read = std::fgets(line, sizeof line, file) != nullptr;
            std::fclose(file);
            return read ? line : "";
        }
        catch (int thrown)
        {
            *code = thrown;
        }
        return "";
    }

    // Declared before the stream that writes to it, as in the fixture above.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// A FIFO waits for a writer, a device is read without end, a folder reads as empty: each is
// refused by name before it is opened. A link is what it points to, an open descriptor too.
TEST_F(OpenInputFileTest, OnlyRegularFilesAreRead)
{
    tarnutest::WriteTextFile("plain.txt", "1 2\n");
    // If the helper opened this pipe before checking it, the test would hang here rather than
    // fail, as nothing ever writes to it.
    ASSERT_EQ(mkfifo("pipe.txt", 0600), 0);
    fs::create_directory("folder");
    fs::create_symlink("plain.txt", "link.txt");
    // Stays open until the cases are done, so that its path under /proc/self/fd remains valid.
    std::FILE* held = std::fopen("plain.txt", "r");
    ASSERT_NE(held, nullptr);
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fileno(held));
    struct Case
    {
        std::string path;
        const char* line;     // read, when it is read
        const char* refusal;  // else what the message says the path is
    };
    const Case cases[] = {
        {"plain.txt", "1 2\n", nullptr},
        {"link.txt", "1 2\n", nullptr},
        {descriptor, "1 2\n", nullptr},
        {"missing.txt", "(not there)", nullptr},
        {"pipe.txt", nullptr, "a FIFO (named pipe)"},
        {"/dev/zero", nullptr, "a character device"},
        {"folder", nullptr, "a directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        console_.str("");
        int code = 0;
        const std::string line = FirstLine(c.path, &code);
        if (c.refusal == nullptr)
        {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(line, c.line);
            continue;
        }
        EXPECT_EQ(code, kMeteoInput);
        EXPECT_NE(console_.str().find("error opening " + c.path + ": it is " + c.refusal +
                                      ", not a regular file"),
                  std::string::npos)
            << console_.str();
    }
    std::fclose(held);
}

// Editors put a byte-order mark before UTF-8 text; a text input starts after it, a binary one
// keeps every byte.
TEST_F(OpenInputFileTest, TextPassesOverAByteOrderMark)
{
    tarnutest::WriteTextFile("marked.txt", "\xEF\xBB\xBFncols 3\n");
    tarnutest::WriteTextFile("short.txt", "\xEF\xBB");
    int code = 0;
    EXPECT_EQ(FirstLine("marked.txt", &code), "ncols 3\n");
    // Two of the mark's three bytes are no mark, so the bytes looked at must still be there for
    // the reader.
    EXPECT_EQ(FirstLine("short.txt", &code), "\xEF\xBB");
    std::FILE* file = OpenInputFile(&diag_, "marked.txt", "rb", kMeteoInput, false);
    ASSERT_NE(file, nullptr);
    // fgetc returns the byte as an unsigned value, so it is compared with 0xEF and not with a
    // char, which may be negative.
    EXPECT_EQ(std::fgetc(file), 0xEF);
    std::fclose(file);
}

}  // namespace
