/*
 * Checks how the codes of a land-use grid become positions in the land-use tables and how a
 * multilayer table yields one grid per layer. A test writes table rows as text, hands them to a
 * LanduseModel together with a drawn grid, and calls SetUpLanduseLayers, which changes that grid
 * in place. Results are read back through the row pointers from AddGrid, through the grid pool and
 * from the captured console text. Tables and grid must be in place before the set-up call;
 * failures arrive as thrown int codes, which ThrownCode turns into return values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "tests/app/landusefixture.h"

namespace
{

using landusetest::kNodata;
using landusetest::kNoFailure;
using landusetest::LanduseModel;
using landusetest::ThrownCode;

// The messages frame their text with this line of 71 dashes, so the expected texts must match its
// length exactly.
const std::string kRule(71, '-');

// A one-line land-use row of the given code.
std::string LanduseRow(int code)
{
    return std::to_string(code) + " use" + std::to_string(code) +
           " 0.2 100 101 102 103 104 105 106 107 108 109 110 111 110 140 250 280 1 2 3 4 0.01 0.02 "
           "0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.5 3.45\n";
}

// The count line must agree with the number of rows, so both come from the same vector. Order
// matters too: a code's place, counted from 1, is the number that replaces it, so {10, 20, 30}
// turns 20 into 2.
std::string LanduseTable(const std::vector<int>& codes)
{
    std::string text = std::to_string(codes.size()) + "\n";
    for (int code : codes)
    {
        text += LanduseRow(code);
    }
    return text;
}

// '.' outside the basin.
const tarnutest::Basin kBasin = {"111.", "1111", ".111"};

double At400(int /*row*/, int /*column*/)
{
    return 400.0;
}

// A grid drawn row by row.
landusetest::CellFunction Values(std::vector<std::vector<double>> rows)
{
    // The drawing is captured by value and so outlives the argument. AddGrid asks with rows and
    // columns counted from 1, hence the minus one on both.
    return [rows](int r, int c) { return rows[r - 1][c - 1]; };
}

class LanduseCodesTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    std::vector<std::vector<double>> Read(double** grid) const
    {
        std::vector<std::vector<double>> rows;
        for (int r = 1; r <= 3; ++r)
        {
            // Columns count from 1 as well: the range from +1 up to, but not including, +5 gives
            // columns 1 to 4, the width of kBasin.
            rows.emplace_back(grid[r] + 1, grid[r] + 5);
        }
        return rows;
    }

    std::ostringstream console_;
    // Declared after console_ because it takes that stream's address: members are built in order
    // and destroyed in reverse, so the stream outlives its user.
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(LanduseCodesTest, CodesBecomeTablePositionsAndTheGridIsLayerOne)
{
    LanduseModel model(diag_, kBasin, At400);
    model.SetTables(LanduseTable({10, 20, 30}));
    // Outside the basin: 20 is replaced as well, 99 is not in the table and is no error.
    double** landuse =
        model.AddGrid("landuse", Values({{10, 20, 30, 20}, {30, 20, 10, 10}, {99, 10, 20, 30}}));
    // Looked up before the set-up, because afterwards the grid answers to landuse1 and the strict
    // lookup of landuse gives 0.
    const int index = model.Settings().FindGrid("landuse", false);

    EXPECT_EQ(ThrownCode([&] { model.Settings().SetUpLanduseLayers(); }), kNoFailure);
    EXPECT_EQ(Read(landuse),
              (std::vector<std::vector<double>>{{1, 2, 3, 2}, {3, 2, 1, 1}, {99, 1, 2, 3}}));
    for (const char* line :
         {"1.: checking codes in land use grid", "2.:replacing codes in land use grid landuse.asc",
          "10 replaced by 1 ...", "20 replaced by 2 ...", "30 replaced by 3 ..."})
    {
        EXPECT_TRUE(Logged(line)) << line;
    }
    // Without a multilayer table the land-use grid is layer 1 and goes by that name.
    EXPECT_EQ(model.Settings().GetLanduseLayerCount(), 1);
    EXPECT_EQ(model.Settings().FindGrid("landuse1", false), index);
    EXPECT_EQ(model.Settings().FindGrid("landuse", true), 0);
    // Entry 0 stands for the land-use grid and entry 1 for layer 1; here both are the same grid.
    EXPECT_EQ(model.Settings().landuseLayers, (std::vector<int>{index, index}));
    EXPECT_EQ(model.Settings().landuseLayerGrids[1], landuse);
    EXPECT_STREQ(model.Pool()[index].fileName, "landuse.asc");
}

// Code 2 sits at position 1 and code 1 at position 2. Replacing one code after the other over the
// whole grid would turn 2 into 1 and then every 1 into 2, leaving only 2s. The expected rows are a
// plain swap, so a cell must not be replaced again.
TEST_F(LanduseCodesTest, CodesEqualToOtherPositionsAreReplacedOnce)
{
    LanduseModel model(diag_, kBasin, At400);
    model.SetTables(LanduseTable({2, 1}));
    double** landuse =
        model.AddGrid("landuse", Values({{1, 2, 1, -9999}, {2, 2, 1, 1}, {-9999, 1, 2, 2}}));
    model.Settings().SetUpLanduseLayers();
    EXPECT_EQ(Read(landuse),
              (std::vector<std::vector<double>>{{2, 1, 2, -9999}, {1, 1, 2, 2}, {-9999, 2, 1, 1}}));
}

// A table alone is no error: the set-up returns normally with an empty layer list, before the code
// check logs its first line.
TEST_F(LanduseCodesTest, WithoutLanduseGridThereAreNoLayers)
{
    LanduseModel model(diag_, kBasin, At400);
    model.SetTables(LanduseTable({10}));
    model.Settings().SetUpLanduseLayers();
    EXPECT_EQ(model.Settings().GetLanduseLayerCount(), 0);
    EXPECT_TRUE(model.Settings().landuseLayers.empty());
    EXPECT_FALSE(Logged("checking codes"));
}

TEST_F(LanduseCodesTest, EveryFaultOfCodesEndsWithItsMessage)
{
    const std::string landuse = LanduseTable({10, 20});
    // Its codes 5 and 6 differ from the 10 and 20 of the land-use table. With this table a cell of
    // 10 is therefore a fault, although the land-use table knows that code.
    const std::string multiLayer =
        "2\n5 orchard { Landuse_Layers = 20, 10; }\n6 meadow { Landuse_Layers = 10, -9999; }\n";
    struct Case
    {
        const char* name;
        // Empty means no multilayer table at all. The text "0\n" is a table without rows, and
        // faults are still reported against the multilayer table.
        std::string multiLayer;
        double cell;  // row 2, column 3
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"code not in the land-use table", "", 40, kLanduseCode,
         "\n" + kRule +
             "\nland use 40 in grid landuse.asc (landuse)\nis not present in the land "
             "use table in the control file \n" +
             kRule + "\n\n"},
        {"fraction of a land-use code", "", 10.7, kLanduseCode,
         "\n" + kRule +
             "\nland use 10.7 in grid landuse.asc (landuse), row 2, column 3,\nis no "
             "whole number: the codes of the land use table in the control file are "
             "whole numbers \n" +
             kRule + "\n\n"},
        {"code not in the multilayer table", multiLayer, 10, kMultiLayerLanduseCode,
         "\n" + kRule +
             "\nland use 10 in grid landuse.asc (landuse)\nis not present in the "
             "multilayer-landuse-table in the control file \n" +
             kRule + "\n\n"},
        {"fraction of a multilayer code", multiLayer, 5.5, kMultiLayerLanduseCode,
         "\nland use 5.5 in grid landuse.asc (landuse), row 2, column 3,\nis no whole number: "
         "the codes of the multilayer-landuse-table in the control file are whole numbers \n"},
        {"empty multilayer table", "0\n", 5, kMultiLayerLanduseCode,
         "\nland use 5 in grid landuse.asc (landuse)\nis not present in the "
         "multilayer-landuse-table"},
        {"layer code not in the land-use table",
         "2\n5 orchard { Landuse_Layers = 20, 77; }\n6 meadow { Landuse_Layers = 10, -9999; }\n", 5,
         kMultiLayerLayerCode,
         "\n" + kRule +
             "\nError: not all layer codes from landuse 5 from MultiLayer_Landuse-Table"
             "\nare present in the landuse-table in the control file: Here, code 77 is "
             "missing.\n" +
             kRule + "\n\n"},
        {"empty first layer",
         "2\n5 orchard { Landuse_Layers = 20, 10; }\n6 meadow { Landuse_Layers = -9999, 10; }\n", 5,
         kMultiLayerLayerCode,
         "\n\n" + kRule +
             "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust "
             "be a valid entry (not 9999 or larger):\nHere, line 2 contains -9999 as "
             "first layer code.\n" +
             kRule + "\n\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that a message left by an earlier one cannot satisfy the
        // search below.
        console_.str("");
        LanduseModel model(diag_, kBasin, At400);
        model.SetTables(landuse, c.multiLayer);
        // The other cells hold a code meant for the table in use, 10 or 5, so the fault lies in
        // cell (2, 3) or in the table itself.
        const double fill = c.multiLayer.empty() ? 10 : 5;
        model.AddGrid("landuse",
                      [&](int r, int col) { return r == 2 && col == 3 ? c.cell : fill; });
        EXPECT_EQ(ThrownCode([&] { model.Settings().SetUpLanduseLayers(); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// Two replacements work together. A cell of 5 becomes 1, its row in the multilayer table, and that
// row's layer codes 20 and 10 become the land-use positions 2 and 1, which landuse1 and landuse2
// hold at the cell.
TEST_F(LanduseCodesTest, MultilayerRowsGiveOneGridPerLayer)
{
    LanduseModel model(diag_, kBasin, At400);
    // A second layer code of -9999 or below is an empty layer.
    model.SetTables(LanduseTable({10, 20, 30}),
                    "3\n5 orchard { Landuse_Layers = 20, 10; }\n"
                    "6 meadow { Landuse_Layers = 30, -9999; }\n"
                    "7 field { Landuse_Layers = 10, -10000; }\n");
    double** landuse =
        model.AddGrid("landuse", Values({{5, 6, 7, 99}, {7, 6, 5, 5}, {99, 5, 6, 7}}));
    const int before = model.Settings().standardGridCount;

    EXPECT_EQ(ThrownCode([&] { model.Settings().SetUpLanduseLayers(); }), kNoFailure);
    EXPECT_EQ(model.Settings().GetLanduseLayerCount(), 2);
    EXPECT_EQ(Read(landuse),
              (std::vector<std::vector<double>>{{1, 2, 3, 99}, {3, 2, 1, 1}, {99, 1, 2, 3}}));
    const MultiLayerLanduseRecord* rows = model.Settings().multiLayerTable;
    // Records count from 1, and element 0 of both lists is the number of layers. After the set-up
    // LayerCodes holds land-use table positions, with the values of empty layers left as read,
    // while LayerPositions holds the codes from the text.
    EXPECT_EQ(rows[1].LayerCodes, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(rows[2].LayerCodes, (std::vector<int>{2, 3, -9999}));
    EXPECT_EQ(rows[3].LayerCodes, (std::vector<int>{2, 1, -10000}));
    EXPECT_EQ(rows[1].LayerPositions, (std::vector<int>{2, 20, 10}));
    for (const char* line : {"Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 "
                             "from 20 to 2",
                             "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 "
                             "from 10 to 1",
                             "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 "
                             "from 30 to 3",
                             "5 replaced by 1 ...", "7 replaced by 3 ..."})
    {
        EXPECT_TRUE(Logged(line)) << line;
    }

    double** layer1 = model.Grid("landuse1");
    double** layer2 = model.Grid("landuse2");
    ASSERT_NE(layer1, nullptr);
    ASSERT_NE(layer2, nullptr);
    // Row 1 held 5, 6, 7 and 99: the first layers 20, 30 and 10 give 2, 3 and 1. The 99 outside
    // the basin stays in the land-use grid but is nodata in the layers.
    EXPECT_EQ(Read(layer1), (std::vector<std::vector<double>>{
                                {2, 3, 1, kNodata}, {1, 3, 2, 2}, {kNodata, 2, 3, 1}}));
    // Only code 5 has a second layer. The -10000 of code 7 comes out as kNodata, not as itself.
    EXPECT_EQ(Read(layer2), (std::vector<std::vector<double>>{{1, kNodata, kNodata, kNodata},
                                                              {kNodata, kNodata, 1, 1},
                                                              {kNodata, 1, kNodata, kNodata}}));
    EXPECT_EQ(model.Settings().standardGridCount, before + 2);
    EXPECT_EQ(model.Settings().FindGrid("landuse", false), model.Settings().landuseLayers[0]);
    EXPECT_EQ(model.Settings().landuseLayerGrids[0], landuse);
    EXPECT_EQ(model.Settings().landuseLayerGrids[2], layer2);
}

TEST_F(LanduseCodesTest, LayerGridsNeedAFreePoolEntry)
{
    LanduseModel model(diag_, kBasin, At400);
    model.SetTables(LanduseTable({10}), "1\n5 orchard { Landuse_Layers = 10; }\n");
    model.AddGrid("landuse", [](int, int) { return 5; });
    // The remaining entries taken by names that are not the pool's to free.
    static char taken[] = "taken";
    GridPoolEntry* pool = model.Pool();
    int first = 1;
    // A non-null file name marks an entry as occupied. The zone grid, the elevation model and the
    // land-use grid hold entries 1 to 3, so the filling starts at 4.
    while (pool[first].fileName != nullptr)
    {
        ++first;
    }
    for (int i = first; i <= kMaxGridIndex; ++i)
    {
        pool[i].fileName = taken;
    }
    EXPECT_EQ(ThrownCode([&] { model.Settings().SetUpLanduseLayers(); }), kNoFreeGrid);
    EXPECT_TRUE(Logged("no free grid found in memory (at position 1000)\n"));
    // The names must be gone before the model's destructor calls FreeGrid on the entries. The
    // checks above are EXPECT, not ASSERT, so a failed one still lets this loop run.
    for (int i = first; i <= kMaxGridIndex; ++i)
    {
        pool[i].fileName = nullptr;
    }
}

}  // namespace
