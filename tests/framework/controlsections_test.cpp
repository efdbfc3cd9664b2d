/*
 * Checks that control-file section headers are told apart from misspelt or repeated ones. A table
 * of headers covers the lookup and the suggested nearest name. Two tests then use the source tree
 * at TARNU_SOURCE_DIR: they collect headers with regular expressions, from the reference and from
 * the .cpp files, and require each to be known. The last two write a run.ctl, compare the entries
 * found in it, and look for the warning text in a string that serves as the console of a
 * DiagStream.
 */
#include "framework/controlsections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

using controlsections::FindUnknownSections;
using controlsections::IsKnownSection;
using controlsections::NearestSection;

// Passed to the lookup beside its own names: [temperature] counts as known through this list, and
// [precip_b] finds [precip_a] as its nearest.
const std::vector<std::string> kVariables = {"temperature", "precip_a"};

TEST(ControlSections, KnownHeadersAndTheNearestToAMisspeltOne)
{
    struct Case
    {
        const char* header;
        bool known;
        const char* nearest;
    };
    // Letter case matters: [Heat_Transfer] is unknown although only its capitals differ. A known
    // header is its own nearest. For numbered sections a misspelt name keeps its number, so
    // reservior_3 leads to reservoir_3, while x in the number's place leads to the general form
    // with N.
    constexpr Case kCases[] = {
        {"[heat_transfer]", true, "[heat_transfer]"},
        {"[heat_transfr]", false, "[heat_transfer]"},
        {"[Heat_Transfer]", false, "[heat_transfer]"},
        {"[spinup]", false, "[SpinUp]"},
        {"[temperature]", true, "[temperature]"},
        {"[temperatur]", false, "[temperature]"},
        {"[precip_b]", false, "[precip_a]"},
        {"[abstraction_rule_reservoir_12]", true, "[abstraction_rule_reservoir_12]"},
        {"[abstraction_rule_reservoir_x]", false, "[abstraction_rule_reservoir_N]"},
        {"[abstraction_rule_reservior_3]", false, "[abstraction_rule_reservoir_3]"},
        {"[abstraction_rule_abstraction_4]", true, "[abstraction_rule_abstraction_4]"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(IsKnownSection(c.header, kVariables), c.known);
        EXPECT_EQ(NearestSection(c.header, kVariables), c.nearest);
    }
}

TEST(ControlSections, TheListHoldsEverySectionOfTheReference)
{
    const char* source = std::getenv("TARNU_SOURCE_DIR");
    // Stops the test here, because building a std::string from a null pointer is undefined.
    ASSERT_NE(source, nullptr) << "run through ctest, which sets TARNU_SOURCE_DIR";
    std::ifstream docs(std::string(source) + "/docs/control-file.md");
    ASSERT_TRUE(docs.good());
    std::stringstream text;
    text << docs.rdbuf();
    // Every header the reference writes as code: `[name]`, `[name_N]` for the numbered ones.
    const std::string all = text.str();
    // Group 1 holds the header with its brackets but without the backquotes. Digits are not in the
    // class, so a header written with an actual number is not collected.
    const std::regex header("`(\\[[A-Za-z_]+(_N)?\\])`");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), header);
         it != std::sregex_iterator(); ++it)
    {
        std::string name = (*it)[1];
        if (name.ends_with("_N]"))
        {
            // The N is the last character before the bracket, hence size() - 2.
            // "[abstraction_rule_reservoir_N]" becomes "[abstraction_rule_reservoir_7]", a header
            // as a control file would give it.
            name.replace(name.size() - 2, 1, "7");
        }
        named.insert(name);
    }
    // Without a lower bound the loop below would pass on an empty set, for instance after the
    // reference changed how it marks headers.
    EXPECT_GT(named.size(), 30u);
    for (const std::string& name : named)
    {
        // The reference shows a meteorological variable's section by the example "temperature".
        EXPECT_TRUE(IsKnownSection(name, {"temperature"})) << name << " is in docs/control-file.md";
    }
}

TEST(ControlSections, TheListHoldsEveryHeaderTheReadersSearch)
{
    const char* source = std::getenv("TARNU_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest, which sets TARNU_SOURCE_DIR";
    // Headers searched by name, kept as constants, and the sections of the sub-models, which the
    // application names when it builds them.
    const std::regex searched(R"re((?:FindSection\(\s*|= )"(\[[A-Za-z_]+\])")re");
    // Takes the name from the third argument. It expects the arguments on one line with one blank
    // after each comma, whereas the pattern above also accepts a line break after "FindSection(".
    const std::regex built(R"re(std::make_unique<\w+>\(status, \w+, "(\w+)")re");
    std::set<std::string> found;
    // Each folder is read without its subfolders. A new folder with readers has to be added here
    // to be checked, and a folder that is gone makes the iterator throw, which fails the test.
    for (const char* folder :
         {"framework", "app", "tables", "meteo", "evapsnow", "soil", "lateral", "routing"})
    {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(source) + "/" + folder))
        {
            if (entry.path().extension() != ".cpp")
            {
                continue;
            }
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            const std::string code = text.str();
            for (auto it = std::sregex_iterator(code.begin(), code.end(), searched);
                 it != std::sregex_iterator(); ++it)
            {
                found.insert((*it)[1]);
            }
            for (auto it = std::sregex_iterator(code.begin(), code.end(), built);
                 it != std::sregex_iterator(); ++it)
            {
                // Sub-models are named without brackets, so the header is put together here:
                // snow_model gives "[snow_model]".
                found.insert("[" + (*it)[1].str() + "]");
            }
        }
    }
    EXPECT_GT(found.size(), 30u);
    for (const std::string& header : found)
    {
        // No variables are passed, so a header has to be known without help from a variable's
        // name.
        EXPECT_TRUE(IsKnownSection(header, {})) << header << " is searched by a reader";
    }
}

using ControlSectionsFile = tarnutest::TempDirTest;

TEST_F(ControlSectionsFile, UnknownHeadersAreWarnedWithTheirLineAndNearestSection)
{
    tarnutest::WriteTextFile("run.ctl",
                             "[model_time]\n24\n  [heat_transfr] 1\n[temperature]\n"
                             "x [snow_modl]\n[]\n[snow_modl]\n");
    const auto unknown = FindUnknownSections("run.ctl", kVariables);
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].line, 3);
    EXPECT_EQ(unknown[0].header, "[heat_transfr]");
    EXPECT_EQ(unknown[1].line, 7);
    EXPECT_EQ(unknown[1].nearest, "[snow_model]");

    std::ostringstream console;
    {
        // The inner block destroys the stream before the console text is read, so output written
        // on closing is included.
        DiagStream diag(&console, dir_.File("diag.xml"), 4);
        controlsections::WarnUnknownSections(diag, "run.ctl", kVariables);
    }
    EXPECT_NE(console.str().find("WARNING: control file run.ctl, line 3: no part of the program "
                                 "reads a section [heat_transfr]; the nearest known section is "
                                 "[heat_transfer]"),
              std::string::npos)
        << console.str();
}

TEST_F(ControlSectionsFile, AHeaderGivenTwiceIsWarnedNamingTheFirstThatIsRead)
{
    // The class grid of [SpinUp] named by its pool name is no section.
    tarnutest::WriteTextFile("run.ctl",
                             "[model_time]\n24\n[elevation_model]\ndem.asc\n[SpinUp]\n1\n0 2\n1\n"
                             "[elevation_model] 100 linear\n  [model_time]  later\n1\n"
                             "[lake_model]\n[model_time]\n");
    const auto repeated = controlsections::FindRepeatedSections("run.ctl");
    ASSERT_EQ(repeated.size(), 2u);
    EXPECT_EQ(repeated[0].header, "[model_time]");
    EXPECT_EQ(repeated[0].firstLine, 1);
    EXPECT_EQ(repeated[0].secondLine, 10);
    EXPECT_EQ(repeated[1].secondLine, 13);

    std::ostringstream console;
    {
        DiagStream diag(&console, dir_.File("diag.xml"), 4);
        controlsections::WarnRepeatedSections(diag, "run.ctl");
    }
    EXPECT_NE(console.str().find("WARNING: file run.ctl: [model_time] is given twice, in line 1 "
                                 "and line 10; line 1 is read"),
              std::string::npos)
        << console.str();
}

}  // namespace
