/*
 * Tests how the settings object checks soil type and irrigation codes in grids and replaces them
 * by positions in the control file's tables, derives soil moisture and porosity grids from the
 * soil types, reports a lack of an ice grid and reads the radiation correction switch. Every test
 * builds its own World from the same small basin, fills in the tables and grids it needs, and
 * calls the settings method directly. Failures arrive as thrown integer codes that ThrownCode
 * turns into return values, while messages are looked up in the console text. The tables count
 * from 1, with row 0 holding the number of entries, so a replaced code is an index into its table.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "tests/app/derivedfixture.h"

namespace
{

using derivedtest::kNoFailure;
using derivedtest::ThrownCode;
using derivedtest::World;
using tarnutest::kNodata;

// clang-format off
const tarnutest::Basin kBasin = {
    "......",
    ".1111.",
    ".11.1.",
    "......",
};
// clang-format on

const std::string kRule(71, '-');

// Holds the console that the tests search. The World objects are local to the tests and are handed
// diag_, so their messages end up in console_.
class SoilGridsTest : public tarnutest::TempDirTest
{
protected:
    // Searches everything logged since console_ was last emptied, so a test that runs several
    // cases has to empty it between them or an earlier text could satisfy a later check.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // The soil table with one type per code, in the order given.
    static void SetSoilTable(World& world, const std::vector<int>& codes)
    {
        // The rows stay in the settings object's own vector, and soilTable merely points into it.
        // Any later change of the vector's size could move the rows, so the pointer is set last.
        auto& rows = world.Settings().soilRows;
        // One row more than there are codes, because row 0 is the count row. With no codes the
        // table still has that row, with a count of 0.
        rows.assign(codes.size() + 1, SoilRecord());
        rows[0].code = static_cast<int>(codes.size());
        for (std::size_t k = 0; k < codes.size(); ++k)
        {
            rows[k + 1].code = codes[k];
            // Each position gets different values so that a derived grid shows which row was used:
            // position 1 has FCap 10 and mSB 30, position 2 has FCap 20 and mSB 31.
            rows[k + 1].FCap = 10.0 * static_cast<double>(k + 1);
            rows[k + 1].mSB = 30.0 + static_cast<double>(k);
            rows[k + 1].ksat_topmodel = 1e-5 * static_cast<double>(k + 1);
        }
        world.Settings().soilTable = rows.data();
    }

    // diag_ takes the address of console_, so console_ has to be declared first to be constructed
    // before it and destroyed after it.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

// Grid values drawn per cell, row by row; the basin is kBasin.
using Values = std::vector<std::vector<double>>;

// One run of a code check, used for both the soil and the irrigation test. For a case that ends in
// a failure code, expected stays empty and must not be indexed.
struct CodeCase
{
    const char* name;
    std::vector<int> codes;  // soil table codes, positions 1, 2, ...
    Values grid;
    int code;
    Values expected;                  // on success
    std::vector<std::string> logs;    // expected log texts
    std::vector<std::string> absent;  // texts that must not be logged
};

// Runs check_SOIL_Codes on one grid per case and compares the thrown code, the messages and, on
// success, each cell. The failing cases also show that the check comes before the replacing: most
// of them demand that no "replaced by" text was logged.
TEST_F(SoilGridsTest, SoilCodesAreCheckedAndReplacedByTablePositions)
{
    const double n = kNodata;
    // The whole message is compared, with its rules of 71 dashes and its blank lines, so a change
    // of layout fails as well.
    const std::string missing13 = "\n" + kRule + "\nsoil type 13 in grid soil.asc (soil_types)\n" +
                                  "is not present in the control file \n" + kRule + "\n\n";
    // Basin cells are columns 2 to 5 of row 2 and columns 2, 3 and 5 of row 3; the check goes
    // through them row by row and reports the first bad one, so 13 in row 2 is named and 14 in row
    // 3 is not. In the swapped case, with table {2, 1}, replacing all 2s by 1 and then all 1s by 2
    // would leave only 2s; the expected grid demands that each cell is changed once. Outside the
    // basin, 77 and 99.5 match no code and stay as they are.
    const CodeCase kCases[] = {
        {"codes become positions",
         {11, 12, 30},
         {{n, n, n, n, n, 30}, {n, 11, 12, 30, 11, n}, {n, 12, 30, 11, 30, n}, {12, n, n, n, n, n}},
         kNoFailure,
         // Cells outside the basin are replaced too, whatever they hold.
         {{n, n, n, n, n, 3}, {n, 1, 2, 3, 1, n}, {n, 2, 3, 1, 3, n}, {2, n, n, n, n, n}},
         {"1.: checking soil type codes", "2.:replacing soil type codes soil.asc",
          "11 replaced by 1 ...", "12 replaced by 2 ...", "30 replaced by 3 ..."},
         {}},
        {"codes equal to positions log nothing",
         {1, 2, 3},
         {{n, n, n, n, n, n}, {n, 1, 2, 3, 1, n}, {n, 2, 3, n, 3, n}, {n, n, n, n, n, n}},
         kNoFailure,
         {{n, n, n, n, n, n}, {n, 1, 2, 3, 1, n}, {n, 2, 3, n, 3, n}, {n, n, n, n, n, n}},
         {},
         {"replaced by"}},
        {"swapped codes are replaced once",
         {2, 1},
         {{n, n, n, n, n, n}, {n, 1, 2, 2, 1, n}, {n, 2, 1, n, 1, n}, {n, n, n, n, n, n}},
         kNoFailure,
         {{n, n, n, n, n, n}, {n, 2, 1, 1, 2, n}, {n, 1, 2, n, 2, n}, {n, n, n, n, n, n}},
         {"2 replaced by 1 ...", "1 replaced by 2 ..."},
         {}},
        {"unknown codes outside the basin are not checked",
         {5},
         {{77, n, n, n, n, n}, {n, 5, 5, 5, 5, n}, {n, 5, 5, 99.5, 5, n}, {n, n, n, n, n, n}},
         kNoFailure,
         {{77, n, n, n, n, n}, {n, 1, 1, 1, 1, n}, {n, 1, 1, 99.5, 1, n}, {n, n, n, n, n, n}},
         {},
         {}},
        {"a code not in the table",
         {11, 12},
         {{n, n, n, n, n, n}, {n, 11, 12, 13, 11, n}, {n, 12, 14, n, 11, n}, {n, n, n, n, n, n}},
         kSoilCodeNotInTable,
         {},
         {missing13},
         {"replaced by"}},
        // A fraction names no soil type (as in the land-use grid): taken as its whole part it
        // would give the cell another soil without a word.
        {"a fraction is no code",
         {11, 12},
         {{n, n, n, n, n, n},
          {n, 12, 11, 12, 12, n},
          {n, 12, 12.7, n, 11.2, n},
          {n, n, n, n, n, n}},
         kSoilCodeNotInTable,
         {},
         {"\nsoil type 12.7 in grid soil.asc (soil_types), row 3, column 3,\nis no whole number: "
          "the codes of the soil table in the control file are whole numbers \n"},
         {"replaced by"}},
        {"a fraction whose whole part is not in the table",
         {12},
         {{n, n, n, n, n, n}, {n, 12, 12, 12, 12, n}, {n, 12, 13.2, n, 12, n}, {n, n, n, n, n, n}},
         kSoilCodeNotInTable,
         {},
         {"\nsoil type 13.2 in grid soil.asc (soil_types), row 3, column 3,\nis no whole number"},
         {"replaced by"}},
        {"an empty table rejects the first basin cell",
         {},
         {{n, n, n, n, n, n}, {n, 4, 5, 5, 5, n}, {n, 5, 5, n, 5, n}, {n, n, n, n, n, n}},
         kSoilCodeNotInTable,
         {},
         {"soil type 4 in grid soil.asc (soil_types)\n"},
         {}},
    };
    for (const CodeCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Several cases expect or forbid the same texts, such as "replaced by", so the messages of
        // the previous case have to go first.
        console_.str("");
        World world(kBasin, diag_, false);
        SetSoilTable(world, c.codes);
        // The callback gets rows and columns counted from 1, while the nested vectors of the case
        // count from 0. The returned index is what the check takes to find the grid.
        const int index = world.AddGrid("soil_types", "soil.asc",
                                        [&](int r, int col) { return c.grid[r - 1][col - 1]; });
        const int code = ThrownCode([&] { world.Settings().check_SOIL_Codes(index); });
        // An ASSERT leaves the whole test function, so a wrong code in one case also keeps the
        // cases after it from running.
        ASSERT_EQ(code, c.code) << console_.str();
        for (const std::string& text : c.logs)
        {
            EXPECT_TRUE(Logged(text)) << text << "\n---\n" << console_.str();
        }
        for (const std::string& text : c.absent)
        {
            EXPECT_FALSE(Logged(text)) << text;
        }
        // A failing case has no expected grid to compare with.
        if (code != kNoFailure)
        {
            continue;
        }
        // All cells are compared, not just those of the basin, since the replacement also reaches
        // cells outside it.
        const Matrix grid = world.Data("soil_types");
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int col = 1; col <= world.Columns(); ++col)
            {
                EXPECT_EQ(grid[r][col], c.expected[r - 1][col - 1])
                    << "row " << r << ", column " << col;
            }
        }
    }
}

// No table and no such grid are set up here. Index 0 has to make both checks return before they
// log their first "checking" line.
TEST_F(SoilGridsTest, IndexZeroChecksNothing)
{
    World world(kBasin, diag_, false);
    world.Settings().check_SOIL_Codes(0);
    world.Settings().check_irrig_Codes(0);
    EXPECT_FALSE(Logged("checking"));
}

// Follows the soil code test, with two differences: values of 0 and below mean no irrigation and
// are neither looked up nor changed, and a bad code is thrown as kLanduseCode.
TEST_F(SoilGridsTest, IrrigationCodesAreCheckedWhereCellsAreIrrigated)
{
    const double n = kNodata;
    const std::string missing = "\n" + kRule +
                                "\nirrigation type 40 in grid irrig.asc (irrigation_codes)\n"
                                "is not present in the irrigation table in the control file \n" +
                                kRule + "\n\n";
    // In the first case 20 in the top right corner becomes 2 although it lies outside the basin,
    // while 40 in the bottom left corner has no rule, is not checked there and stays. Inside the
    // basin the same 40 is an error. In the last case the 5 in the corner is passed over and the 2
    // in row 3 is the one reported. The fraction 3.7 must not pass as type 3, although 3 is in
    // that table.
    const CodeCase kCases[] = {
        {"codes become positions; 0 and below mean no irrigation",
         {10, 20, 30},
         {{n, n, n, n, n, 20}, {n, 10, 20, 0, -3, n}, {n, 30, 10, n, 20, n}, {40, n, n, n, n, n}},
         kNoFailure,
         {{n, n, n, n, n, 2}, {n, 1, 2, 0, -3, n}, {n, 3, 1, n, 2, n}, {40, n, n, n, n, n}},
         {"1.: checking codes in irrigation grid",
          "2.:replacing codes in irrigation grid irrig.asc", "10 replaced by 1 ...",
          "20 replaced by 2 ...", "30 replaced by 3 ..."},
         {}},
        {"a rule whose code is its position changes nothing",
         {1, 20},
         {{n, n, n, n, n, n}, {n, 1, 20, 0, 1, n}, {n, 20, 1, n, 20, n}, {n, n, n, n, n, n}},
         kNoFailure,
         {{n, n, n, n, n, n}, {n, 1, 2, 0, 1, n}, {n, 2, 1, n, 2, n}, {n, n, n, n, n, n}},
         {"20 replaced by 2 ..."},
         {"1 replaced by 1"}},
        {"a type without rule",
         {10, 20},
         {{n, n, n, n, n, n}, {n, 10, 40, 0, 1, n}, {n, 20, 10, n, 20, n}, {n, n, n, n, n, n}},
         kLanduseCode,
         {},
         {missing},
         {}},
        {"a fraction is no code",
         {10, 3},
         {{n, n, n, n, n, n}, {n, 3, 3.7, 3, 10, n}, {n, 3, 0, n, 10.5, n}, {n, n, n, n, n, n}},
         kLanduseCode,
         {},
         {"irrigation type 3.7 in grid irrig.asc (irrigation_codes), row 2, column 3,\nis no "
          "whole number: the codes of the irrigation table in the control file are whole "
          "numbers"},
         {}},
        {"no rules: any irrigated basin cell fails",
         {},
         {{5, n, n, n, n, n}, {n, 0, 0, 0, 0, n}, {n, 0, 2, n, 0, n}, {n, n, n, n, n, n}},
         kLanduseCode,
         {},
         {"irrigation type 2 in grid irrig.asc (irrigation_codes)\n"},
         {}},
    };
    for (const CodeCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        World world(kBasin, diag_, false);
        // Same layout as the soil table: row 0 carries the count, and the rules follow from row 1.
        std::vector<IrrigationRule> rules(c.codes.size() + 1);
        rules[0].code = static_cast<int>(c.codes.size());
        for (std::size_t k = 0; k < c.codes.size(); ++k)
        {
            rules[k + 1].code = c.codes[k];
        }
        world.Settings().irrigationTable = rules.data();
        const int index = world.AddGrid("irrigation_codes", "irrig.asc",
                                        [&](int r, int col) { return c.grid[r - 1][col - 1]; });
        const int code = ThrownCode([&] { world.Settings().check_irrig_Codes(index); });
        // rules is destroyed before world at the end of each pass, so the pointer is taken back
        // first. This has to come before the assertion, which can leave the function early.
        world.Settings().irrigationTable = nullptr;
        ASSERT_EQ(code, c.code) << console_.str();
        for (const std::string& text : c.logs)
        {
            EXPECT_TRUE(Logged(text)) << text << "\n---\n" << console_.str();
        }
        for (const std::string& text : c.absent)
        {
            EXPECT_FALSE(Logged(text)) << text;
        }
        if (code != kNoFailure)
        {
            continue;
        }
        const Matrix grid = world.Data("irrigation_codes");
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int col = 1; col <= world.Columns(); ++col)
            {
                EXPECT_EQ(grid[r][col], c.expected[r - 1][col - 1])
                    << "row " << r << ", column " << col;
            }
        }
    }
}

// Root depth and conductivity are given as grids, so only soil moisture and porosity are to be
// derived. In the basin, columns 1 and 2 have soil type 1 and the columns after them type 2.
TEST_F(SoilGridsTest, SoilDerivedGridsFromTheSoilTypes)
{
    World world(kBasin, diag_, false);
    std::filesystem::create_directory(
        "input");                 // the derived grids are written beside their source
    SetSoilTable(world, {1, 2});  // FCap 10 and 20, mSB 30 and 31, ksat 1e-5 and 2e-5
    world.AddGrid("soil_types", "input/soil.asc",
                  [&](int r, int c)
                  { return world.IsBasin(r, c) ? (c <= 2 ? 1.0 : 2.0) : kNodata; });
    world.AddGrid("root_depth1", "root1.asc", [](int, int) { return 0.5; });
    world.AddGrid("hydraulic_conductivity", "k.asc", [](int, int) { return 3e-6; });
    world.Settings().make_nFK_kWert_and_Na();

    const GridPoolEntry* moisture = world.Entry("available_soil_moisture");
    const GridPoolEntry* porosity = world.Entry("fillable_porosity");
    ASSERT_NE(moisture, nullptr);
    ASSERT_NE(porosity, nullptr);
    // The new names keep the directory and base name of the soil grid and swap its extension.
    EXPECT_STREQ(moisture->fileName, "input/soil.$fk");
    EXPECT_STREQ(porosity->fileName, "input/soil.$na");
    EXPECT_STREQ(world.Entry("hydraulic_conductivity")->fileName, "k.asc");
    // The settings object has to point at the very arrays held in the pool, not at copies of them.
    EXPECT_EQ(world.Settings().availableSoilMoisture, moisture->data);
    EXPECT_EQ(world.Settings().fillablePorosity, porosity->data);
    EXPECT_EQ(world.Settings().hydraulicConductivity, world.Data("hydraulic_conductivity"));
    // FCap 20 and a root depth of 0.5 m give 100 mm.
    EXPECT_EQ(moisture->data[2][3], 100.0);
    // Soil type 1 has half the FCap of type 2, which gives 50 mm at the same root depth.
    EXPECT_EQ(moisture->data[2][2], 50.0);
    // mSB of type 2 is 31 percent, hence 0.31; the tolerance allows for rounding in the division.
    EXPECT_NEAR(porosity->data[2][3], 0.31, 1e-15);
    // The grid that was already there wins: the soil table would have given 2e-5 for type 2.
    EXPECT_EQ(world.Data("hydraulic_conductivity")[2][3], 3e-6);
    EXPECT_EQ(moisture->data[3][4], kNodata);  // in the row's range, outside the basin
    EXPECT_EQ(moisture->data[3][1], 0.0);      // outside the row's range
}

// Without a soil type grid the method returns quietly and adds nothing. With one, the root depth
// is required and its absence is thrown as kGridNotFound.
TEST_F(SoilGridsTest, SoilDerivedGridsNeedTheRootDepthAndAreNotMadeWithoutSoilTypes)
{
    {
        World world(kBasin, diag_, false);
        world.Settings().make_nFK_kWert_and_Na();
        EXPECT_EQ(world.Entry("available_soil_moisture"), nullptr);
    }
    World world(kBasin, diag_, false);
    SetSoilTable(world, {1});
    world.AddGrid("soil_types", "soil.asc", [](int, int) { return 1.0; });
    EXPECT_EQ(ThrownCode([&] { world.Settings().make_nFK_kWert_and_Na(); }), kGridNotFound);
    EXPECT_TRUE(Logged("root_depth1 not found in memory"));
}

// The World already fills one position, so the 39 grids added here bring the pool to 40 and the
// search ends at 41. Once ice_firn is added, the same call must log nothing about it.
TEST_F(SoilGridsTest, MissingIceGridIsReportedWithTheSearchEnd)
{
    World world(kBasin, diag_, false);
    for (int i = 2; i <= 40; ++i)
    {
        world.AddGrid(("grid" + std::to_string(i)).c_str(), "g.asc", [](int, int) { return 0.0; });
    }
    world.Settings().check_ice_firn_grid();
    EXPECT_TRUE(Logged("ice-grid not found in memory (at position 41)"));
    console_.str("");
    world.AddGrid("ice_firn", "ice.asc", [](int, int) { return 0.0; });
    world.Settings().check_ice_firn_grid();
    EXPECT_FALSE(Logged("ice-grid"));
}

// The method reads from the already open controlFile and leaves it open, so the test opens and
// closes each file itself. A control file without the section is an error and does not fall back
// to a default.
TEST_F(SoilGridsTest, RadiationCorrectionSwitch)
{
    World world(kBasin, diag_, false);
    tarnutest::WriteTextFile("rc.ctl", "[radiation_correction]\n1   switch\n");
    world.Settings().controlFile = std::fopen("rc.ctl", "rt");
    world.Settings().ReadRadiationCorrection();
    EXPECT_EQ(world.Settings().radiationCorrection, 1);
    std::fclose(world.Settings().controlFile);
    tarnutest::WriteTextFile("none.ctl", "[other]\n1\n");
    world.Settings().controlFile = std::fopen("none.ctl", "rt");
    EXPECT_EQ(ThrownCode([&] { world.Settings().ReadRadiationCorrection(); }), kControlFileError);
    std::fclose(world.Settings().controlFile);
    // The stream is closed, so the settings object must not keep a pointer to it when it is
    // destroyed.
    world.Settings().controlFile = nullptr;
}

}  // namespace
