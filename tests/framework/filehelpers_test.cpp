#include "framework/filehelpers.h"

#include <gtest/gtest.h>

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
        console_.str("");
        EXPECT_EQ(CodeFor(c.path), kFileCreate);
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
    }
    EXPECT_EQ(CodeFor("blocker/grid.asc", nullptr), kFileCreate);
}

TEST_F(CreateParentDirectoriesTest, NamesBeginningWithTildeCreateNothing)
{
    // A "~" directory in the working directory would pass for the home directory.
    EXPECT_EQ(CodeFor("~/sub/grid.asc"), 0);
    EXPECT_FALSE(fs::exists("~"));
}

}  // namespace
