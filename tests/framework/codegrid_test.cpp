/*
 * Feeds one grid row of codes through TakeWholeCodes and compares the changed cells and the
 * returned count, then hands counts to WarnCodeNoise and searches the console text. The first test
 * covers the rounding, the second the report made from such a count and which grid names pass
 * IsCodeGrid.
 */
#include "framework/codegrid.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr double kNodata = -9999.0;

// Float noise of an export within 1e-6 of a whole number is that number; farther off, on the
// number itself and nodata, a value stays as read for the grid's own check.
TEST(CodeGrid, ValuesWithinFloatNoiseBecomeWholeNumbers)
{
    struct Case
    {
        double read;
        double taken;
        bool counted;
    };
    constexpr Case kCases[] = {
        {1.0000001, 1.0, true},        {10.9999996, 11.0, true},
        {-0.9999999, -1.0, true},      {2.0000009, 2.0, true},
        {2.0000011, 2.0000011, false}, {1.5, 1.5, false},
        {1.00001, 1.00001, false},     {3.0, 3.0, false},
        {kNodata, kNodata, false},
    };
    // Rows and columns count from 1, so index 0 is padding: nine cases make a row of ten elements,
    // and size() - 1 passes 9 as the column count.
    std::vector<double> row(1, 0.0);
    for (const Case& c : kCases)
    {
        row.push_back(c.read);
    }
    // Taken after the last push_back, since a growing vector moves its storage and would leave
    // this pointer dangling.
    double* rows[2] = {nullptr, row.data()};
    const CodeNoiseCount count =
        TakeWholeCodes(rows, 1, 1, static_cast<int>(row.size()) - 1, kNodata);
    long counted = 0;
    int firstColumn = 0;
    for (std::size_t k = 0; k < std::size(kCases); ++k)
    {
        SCOPED_TRACE(kCases[k].read);
        EXPECT_EQ(row[k + 1], kCases[k].taken);
        counted += kCases[k].counted ? 1 : 0;
        if (kCases[k].counted && firstColumn == 0)
        {
            firstColumn = static_cast<int>(k) + 1;
        }
    }
    // Four cases are marked as counted. Row, column and value describe the first of them, here
    // column 1, with the value as it was read before rounding.
    EXPECT_EQ(count.cells, counted);
    EXPECT_EQ(count.row, 1);
    EXPECT_EQ(count.column, firstColumn);
    EXPECT_EQ(count.value, 1.0000001);
}

TEST(CodeGrid, TheWarningNamesGridCellValueAndCount)
{
    std::ostringstream console;
    tarnutest::ScopedTempDir dir;
    DiagStream diag(&console, dir.File("diag.xml"), 4);
    WarnCodeNoise(diag, "soil_types", "input/soil.asc", CodeNoiseCount{});
    EXPECT_EQ(console.str().find("WARNING"), std::string::npos);
    WarnCodeNoise(diag, "soil_types", "input/soil.asc", CodeNoiseCount{3, 2, 5, 1.0000001});
    EXPECT_NE(console.str().find(
                  "WARNING: grid soil_types (input/soil.asc), cell row 2 column 5: code 1.0000001 "
                  "lies within 1e-06 of the whole number 1, float noise of an export: taken as 1 "
                  "(3 cell(s) of the grid alike)"),
              std::string::npos)
        << console.str();
    EXPECT_TRUE(IsCodeGrid("lake_codes"));
    EXPECT_FALSE(IsCodeGrid("slope_angle"));
}

}  // namespace
