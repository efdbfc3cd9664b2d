/*
 * Checks how the rows of the [multilayer_landuse] section of a control file become records, and
 * how faulty rows are refused. The tests pass control-file text to Open and hand the outcome to
 * the reader together with diag_. Good rows are judged by the fields of the returned records,
 * faulty ones by the error code thrown and the messages found in the log. Rows that are doubtful
 * but usable must load and leave a warning.
 */
#include "tables/multilayertable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tables/tablefixture.h"

namespace
{

using tabletest::TableTest;

class MultiLayerTableTest : public TableTest
{
protected:
    // Takes the text from the count line on, without a section header; SectionIsOptional goes
    // through the header as well.
    std::vector<MultiLayerLanduseRecord> Read(const std::string& rows)
    {
        return ReadMultiLayerLanduseTableRows(Open(rows), diag_);
    }
    int ReadFails(const std::string& rows)
    {
        return ThrownCode([&] { Read(rows); });
    }
};

TEST_F(MultiLayerTableTest, RowsListTheLandUsesOfTheirLayers)
{
    const std::vector<MultiLayerLanduseRecord> table = Read(
        "2 types\n"
        "21 orchard { Landuse_Layers = 3, 4, 7; }\n"
        "22 pasture {\n  Landuse_Layers = 5,\n  4 ,8;\n  k_extinct = 0.5; LAI_scale = 4; }\n");
    // Two rows give three records: element 0 is no row but holds the count, 2, as its Code, so the
    // first row is element 1. The word after the count is passed over.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].Code, 2);
    const MultiLayerLanduseRecord& a = table[1];
    EXPECT_EQ(a.Code, 21);
    EXPECT_EQ(a.OwnPosition, 21);
    EXPECT_EQ(a.Name, "orchard");
    EXPECT_EQ(a.LayerCount, 3);
    // Element 0 of LayerCodes is the number of layers, so {3, 3, 4, 7} reads as three layers with
    // codes 3, 4 and 7.
    EXPECT_EQ(a.LayerCodes, (std::vector<int>{3, 3, 4, 7}));
    EXPECT_EQ(a.LayerPositions, a.LayerCodes);
    // Row 21 gives neither key, so 0.3 and 10.0 are the values a row gets by default.
    EXPECT_EQ(a.k_extinct, 0.3);
    EXPECT_EQ(a.LAI_scale, 10.0);
    const MultiLayerLanduseRecord& b = table[2];
    // Codes keep the order in which they are written, 5 before 4, and a list may run over a line
    // break or have a blank before a comma.
    EXPECT_EQ(b.LayerCodes, (std::vector<int>{3, 5, 4, 8}));
    EXPECT_EQ(b.k_extinct, 0.5);
    EXPECT_EQ(b.LAI_scale, 4.0);
}

TEST_F(MultiLayerTableTest, SectionIsOptional)
{
    Open("[landuse_table]\n0\n");
    // A control file without the section yields a table with no element at all and logs nothing.
    EXPECT_TRUE(ReadMultiLayerLanduseTable(owner_, owner_.File(), diag_, 2).empty());
    EXPECT_EQ(Log(), "");

    Open("[multilayer_landuse]\n1\n5 a { Landuse_Layers = 1, 2; }\n");
    const std::vector<MultiLayerLanduseRecord> table =
        ReadMultiLayerLanduseTable(owner_, owner_.File(), diag_, 2);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].LayerCount, 2);

    // A count of 0 still yields element 0, unlike an absent section.
    EXPECT_EQ(Read("0\n").size(), 1u);
}

TEST_F(MultiLayerTableTest, FaultyRowsFailWithTheirMessagesAndCodes)
{
    // One code more than the upper limit of 100. The comma after the last code must not count as a
    // further layer, as the message has to say 101.
    std::string manyCodes;
    for (int i = 0; i < 101; ++i)
    {
        manyCodes += "3,";
    }
    struct Case
    {
        const char* name;
        std::string rows;
        // 111 stands for rows that differ in their number of layers, 112 for a row without
        // Landuse_Layers, and 110 for the other faults listed here.
        int code;
        std::vector<std::string> messages;  // in the order logged
    };
    const std::vector<Case> cases = {
        {"layer counts differ",
         "2\n21 a { Landuse_Layers = 3, 4; }\n22 b { Landuse_Layers = 3, 4, 7; }\n",
         111,
         {"\nThe numbers of landuse layers has to be equal for all multilayer-landuse "
          "types\n(here: "
          "multilayer-landuse type 22: 3 layers, but multilayer-landuse type 21: 2 layers)\n\n"}},
        // A row without layers would leave the layer grids without land uses.
        {"row without layers",
         "1\n21 a { k_extinct = 0.3; }\n",
         112,
         {"multiple landuse table: parameter Landuse_Layers not found 21 a { k_extinct"}},
        {"blank line taken as a row",
         "1\n\n21 a { Landuse_Layers = 3; }\n",
         112,
         {"parameter Landuse_Layers not found"}},
        {"code that is not one",
         "1\n21 a { Landuse_Layers = 3, x, 7; }\n",
         110,
         {"[multilayer_landuse] row 1 (code 21, name a): a field of \"Landuse_Layers\" is not one "
          "land-use code: \" x\"",
          "multilayer_landuse_table code 21: some parameters could not be read\n21 a {"}},
        {"blanks between codes",
         "1\n21 a { Landuse_Layers = 3 4; }\n",
         110,
         {"is not one land-use code: \" 3 4\""}},
        {"no codes",
         "1\n21 a { Landuse_Layers = ; }\n",
         110,
         {"key \"Landuse_Layers\" has no value"}},
        {"extinction not a number",
         "1\n21 a { Landuse_Layers = 3; k_extinct = high; }\n",
         110,
         {"value of \"k_extinct\" is not a number: \"high\""}},
        {"negative extinction",
         "1\n21 a { Landuse_Layers = 3; k_extinct = -0.3; }\n",
         110,
         {"error in control file, [multilayer_landuse] row 1 (code 21, name a): k_extinct -0.3 "
          "lies outside its range 0 to 10",
          "multilayer_landuse_table code 21: some parameters could not be read"}},
        {"extinction 1e300",
         "1\n21 a { Landuse_Layers = 3; k_extinct = 1e300; }\n",
         110,
         {"k_extinct 1e+300 lies outside its range 0 to 10"}},
        {"negative leaf-area resistance",
         "1\n21 a { Landuse_Layers = 3; LAI_scale = -10; }\n",
         110,
         {"(code 21, name a): LAI_scale -10 lies outside its range 0 to 1000 s/m"}},
        {"leaf-area resistance 1e300",
         "1\n21 a { Landuse_Layers = 3; LAI_scale = 1e300; }\n",
         110,
         {"LAI_scale 1e+300 lies outside its range 0 to 1000 s/m"}},
        {"no closing brace",
         "1\n21 a { Landuse_Layers = 3;\n",
         110,
         {"row 1 (code 21, name a): the file ends before the closing \"}\"",
          "multilayer_landuse_table code 21: some parameters could not be read"}},
        {"fewer rows than counted",
         "2\n21 a { Landuse_Layers = 3; }\n",
         110,
         {"[multilayer_landuse]: the section ends after 1 of its 2 rows"}},
        {"unreadable count",
         "x\n",
         110,
         {"[multilayer_landuse]: the count of rows is not a non-negative integer"}},
        // Every layer takes grids of its own for each land-use parameter.
        {"101 layers",
         "1\n21 a { Landuse_Layers = " + manyCodes + "; }\n",
         110,
         {"error in control file, [multilayer_landuse] row 1 (code 21, name a): number of layers "
          "of "
          "Landuse_Layers 101 lies outside its range 1 to 100"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this a message left by an earlier case could satisfy the search of a later one.
        console_.str("");
        EXPECT_EQ(ReadFails(c.rows), c.code);
        std::size_t at = 0;
        for (const std::string& message : c.messages)
        {
            // The search starts where the previous message was found, which checks the order of
            // the messages as well as their presence. After a miss the position stays, so the
            // remaining messages are still looked for.
            const std::size_t found = Log().find(message, at);
            EXPECT_NE(found, std::string::npos) << message << "\nin\n" << Log();
            at = found == std::string::npos ? at : found;
        }
    }
}

// A key given twice runs on its first entry and a key no reader knows is passed over, each with a
// WARNING naming row, key and line (the count is line 1, the row starts on line 2).
TEST_F(MultiLayerTableTest, RepeatedAndUnknownKeysRunWithTheirWarning)
{
    const std::vector<MultiLayerLanduseRecord> table = Read(
        "1\n21 a { Landuse_Layers = 3, 4; k_extinct = 0.5;\n"
        "  LAI_scal = 5; k_extinct = 0.8; }\n");
    EXPECT_EQ(table[1].k_extinct, 0.5);
    // The misspelt LAI_scal = 5 must not reach LAI_scale, which keeps its default.
    EXPECT_EQ(table[1].LAI_scale, 10.0);
    const std::string place =
        "WARNING: control file, [multilayer_landuse] row 1 (code 21, name a): ";
    EXPECT_TRUE(Logged(place + "key \"LAI_scal\" in line 3 is known to no reader of "
                               "[multilayer_landuse] and is passed over (did you mean "
                               "\"LAI_scale\"?)"))
        << Log();
    EXPECT_TRUE(Logged(place + "k_extinct is given twice, in line 2 and line 3; line 2 is read"))
        << Log();
}

}  // namespace
