/*
 * Runs the set-up of the spin-up mode on small basins of one or two rows and checks what it leaves
 * behind. A test prepares the basin, registers the classifying grids in the pool and hands a
 * control-file text to SpinUp, or to SpinUpFailure where the error code matters. Results come back
 * through state shared with the fixture: the switch, the pre-spin-up flag, the pass count, the
 * unit list, the pool's grids, the list of written grids and the console log. The basin is
 * prepared before grids are added, and the pool is torn down before a test prepares a second
 * basin.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "framework/gridpool.h"
#include "framework/responseunit.h"
#include "tests/app/zonesfixture.h"

namespace
{

using tarnutest::kNodata;
using zonestest::kNoFailure;
using zonestest::ThrownCode;

// Marks a cell without a value in the grid tables below, in inputs and expected grids alike.
constexpr double N = kNodata;

// Tests state inputs and expected results as tables of rows; the helpers translate between these,
// counted from 0, and the pool's grids, counted from 1.
class SpinUpTest : public zonestest::ZonesTest
{
protected:
    // One instance owns every cell of the basin.
    void Prepare(const tarnutest::Basin& basin)
    {
        // ASSERT_EQ leaves the function it stands in, so on a bad status no basin is set up, but
        // the calling test goes on with its next line.
        ASSERT_EQ(status_, 0);
        UseBasin(basin);
        Decompose();
    }

    // A grid of the given values by row, registered under name (file fileName).
    void Grid(const char* name, const std::vector<std::vector<double>>& values,
              const char* fileName = nullptr)
    {
        // The callback gets row and column counted from 1, so cell (1, 1) reads values[0][0]. The
        // index is not range-checked: the table needs a value for each cell that is asked for.
        AddGrid(
            name, [&](int row, int column) { return values[row - 1][column - 1]; }, fileName);
    }

    // With true as second argument FindGrid answers 0 for a name the pool does not hold. That
    // becomes a null pointer here, so entry 0 is not mistaken for a grid.
    Matrix PoolGrid(const char* name) const
    {
        const int index = settings_->FindGrid(name, true);
        return index > 0 ? pool_[index].data : nullptr;
    }

    // Walks the expected table, so grid cells beyond it go unchecked. The comparison is exact,
    // which works because the tables hold whole unit numbers and the nodata value.
    void ExpectGrid(const char* name, const std::vector<std::vector<double>>& expected) const
    {
        // The null check has to be fatal, since the loops below dereference the grid.
        const Matrix grid = PoolGrid(name);
        ASSERT_NE(grid, nullptr) << name;
        for (std::size_t row = 1; row <= expected.size(); ++row)
        {
            for (std::size_t column = 1; column <= expected[row - 1].size(); ++column)
            {
                EXPECT_EQ(grid[row][column], expected[row - 1][column - 1])
                    << name << " row " << row << " column " << column;
            }
        }
    }

    // Keeps the order of writing, so comparing with a list checks the sequence as well as the
    // names.
    std::vector<std::string> WrittenNames() const
    {
        std::vector<std::string> names;
        for (const auto& written : settings_->written)
        {
            names.push_back(written.name);
        }
        return names;
    }
};

// A missing section is no error: the three values become 0 and neither unit grid is created or
// written, though the log line about creating units still appears.
TEST_F(SpinUpTest, WithoutTheSectionEverythingIsOff)
{
    Prepare({"111"});
    SpinUp("[model_time]\n1\n");
    EXPECT_EQ(spinUp_, 0);
    EXPECT_EQ(preSpinUp_, 0);
    EXPECT_EQ(repeatCount_, 0);
    // Entry 0 of the unit list is a placeholder with number 0, an empty key and no cell. A list of
    // size 1 therefore means no units, and real units start at index 1.
    ASSERT_EQ(units_.size(), 1U);
    EXPECT_EQ(units_[0].identifier, 0U);
    EXPECT_EQ(units_[0].key, "");
    EXPECT_EQ(units_[0].row, 0);
    EXPECT_EQ(units_[0].column, 0);
    EXPECT_EQ(settings_->FindGrid("HydrologicResponseUnits", true), 0);
    EXPECT_EQ(settings_->FindGrid("MasterHydrologicResponseUnits", true), 0);
    EXPECT_TRUE(settings_->written.empty());
    EXPECT_TRUE(Logged("Creating HRUs")) << console_.str();
}

// With the switch at 0 the next line is not evaluated: both values stay 7 instead of becoming the
// 1 and 3 of the section. A missing section, in contrast, sets them to 0.
TEST_F(SpinUpTest, SwitchZeroKeepsTheOtherTwoValues)
{
    Prepare({"111"});
    SpinUp("[SpinUp]\n0 off\n1 3\n");
    EXPECT_EQ(spinUp_, 0);
    EXPECT_EQ(preSpinUp_, 7);
    EXPECT_EQ(repeatCount_, 7);
    EXPECT_EQ(units_.size(), 1U);
    EXPECT_EQ(settings_->FindGrid("MasterHydrologicResponseUnits", true), 0);
}

// Each missing or unreadable value ends in code 17, with a message naming the value that was
// expected.
TEST_F(SpinUpTest, MissingOrBadValuesAreControlFileErrors)
{
    Prepare({"111"});
    Grid("elev", {{1, 2, 3}});
    struct Case
    {
        const char* name;
        const char* section;
        const char* message;
    };
    // The rows break the section off at ever later values. The two numbers of the second line
    // belong together on that line: a comment after the first one hides the rest, and the 3 on the
    // next line is not taken as the pass count.
    const Case cases[] = {
        {"no switch", "[SpinUp]\n", "SpinUp-switch not found"},
        {"switch not a number", "[SpinUp]\non\n", "SpinUp-switch not found"},
        {"no pre-SpinUp", "[SpinUp]\n1\n", "doTemperaturePreSpinUp not found"},
        {"no passes", "[SpinUp]\n1\n1\n", "repeatCnt not found"},
        {"comment after the first of the pair", "[SpinUp]\n1\n1 // first\n3\n0\n",
         "repeatCnt not found"},
        {"no grid count", "[SpinUp]\n1\n1 3\n", "numGrids not found"},
        {"no grid line", "[SpinUp]\n1\n1 3\n1\n", " error reading HRU defintions "},
        {"no class width", "[SpinUp]\n1\n1 3\n1\nelev\n", " error reading HRU defintions "},
        {"class width not a number", "[SpinUp]\n1\n1 3\n1\nelev wide linear\n",
         " error reading HRU defintions "},
        {"no word", "[SpinUp]\n1\n1 3\n1\nelev 100\n", " error reading HRU defintions "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpinUpFailure(c.section), 17);
        EXPECT_TRUE(
            Logged(std::string("error in control file, ") + c.message + "; defaultsnot found!"))
            << console_.str();
    }
}

// Values that can be read but make no sense are refused with their range. A count of 0 is allowed
// and selects the standard grid instead; for the class width 0 is excluded because values are
// divided by it.
TEST_F(SpinUpTest, NegativeGridCountAndZeroClassWidthAreRefused)
{
    Prepare({"111"});
    Grid("elev", {{1, 2, 3}});
    EXPECT_EQ(SpinUpFailure("[SpinUp]\n1\n0 2\n-1\n"), 17);
    EXPECT_TRUE(
        Logged("error in control file, [SpinUp]: numGrids -1 lies outside its range 0 to 999"))
        << console_.str();
    EXPECT_EQ(SpinUpFailure("[SpinUp]\n1\n0 2\n1\nelev 0 linear\n"), 17);
    EXPECT_TRUE(
        Logged("[SpinUp]: class width of elev 0 lies outside its range a number other "
               "than 0"))
        << console_.str();
}

// A section header in the place of a value must not be consumed as that value; the message gives
// the line of the header.
TEST_F(SpinUpTest, ShortSectionsAreRefused)
{
    Prepare({"111"});
    Grid("elev", {{1, 2, 3}});
    struct Case
    {
        const char* name;
        const char* section;
        const char* message;
    };
    const Case cases[] = {
        {"pre-SpinUp line missing", "[SpinUp]\n1\n[model_time]\n",
         "error in control file run.ctl.$$$, line 3: the section header [model_time] stands where "
         "[SpinUp] expects doTemperaturePreSpinUp not found"},
        {"class width missing", "[SpinUp]\n1\n0 2\n1\nelev\n[model_time]\n",
         "line 6: the section header [model_time] stands where [SpinUp] expects  error reading "
         "HRU defintions"},
        {"2e9 grids", "[SpinUp]\n1\n0 2\n2000000000\n",
         "error in control file, [SpinUp]: numGrids 2000000000 lies outside its range 0 to 999"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Empties the log, so the message must come from this case and not from an earlier one.
        console_.str("");
        EXPECT_EQ(SpinUpFailure(c.section), 17);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(SpinUpTest, AGridLineBelowTheCountIsPassedOverWithAWarning)
{
    Prepare({"111"});
    Grid("elev", {{1, 2, 3}});
    SpinUp("[SpinUp]\n1\n0 2\n1\nelev 1 linear\n\nelev 2 sqrt\n[model_time]\n");
    EXPECT_EQ(spinUp_, 1);
    // One unit per class of the first grid alone: 1, 2 and 3 fall into three classes of width 1.
    EXPECT_EQ(units_.size(), 4U);
    EXPECT_TRUE(
        Logged("WARNING: control file run.ctl.$$$, line 7: [SpinUp] numGrids 1 is "
               "followed by the line \"elev 2 sqrt\" before the next section header; it is "
               "not read. If it belongs to [SpinUp], its count is too low"))
        << console_.str();
}

TEST_F(SpinUpTest, ControlFileThatCannotBeOpenedOrClosed)
{
    Prepare({"111"});
    EXPECT_EQ(ThrownCode(
                  [&]
                  {
                      // Calls InitSpinUp directly after removing the copy, because the helpers
                      // take a text to run from, and here there must be no file.
                      std::remove(zonestest::kCopy);
                      settings_->InitSpinUp(spinUp_, preSpinUp_, repeatCount_, units_);
                  }),
              28);
    EXPECT_TRUE(Logged("Error opening run.ctl.$$$")) << console_.str();

    // From here on closing the control file fails. Both early ways out are covered, the switch at
    // 0 and the missing section, and each has to report the failed close with code 11.
    settings_->breakControlFile = true;
    EXPECT_EQ(SpinUpFailure("[SpinUp]\n0\n"), 11);
    EXPECT_TRUE(Logged("error closing run.ctl.$$$")) << console_.str();
    EXPECT_EQ(SpinUpFailure("[model_time]\n"), 11);
}

// A grid named twice runs classed by both widths; most likely another grid was meant.
TEST_F(SpinUpTest, AGridNamedTwiceIsClassedByBothWidthsWithAWarning)
{
    Prepare({"111"});
    Grid("elev", {{1, 2, 3}});
    SpinUp("[SpinUp]\n1\n0 2\n2\nelev 1 linear\nelev 2 linear\n[model_time]\n");
    EXPECT_EQ(spinUp_, 1);
    // Width 1 gives the classes 1, 2, 3 and width 2 the classes 0, 1, 1: three units together.
    EXPECT_EQ(units_.size(), 4U);
    // The numbers 1 and 2 are the positions in the section's list, counted from 1. Both
    // classifications stay in force, so the cell of value 3 has class 3 by the first width and 1
    // by the second.
    EXPECT_TRUE(
        Logged("WARNING: control file, [SpinUp], classifying grids 1 and 2 both name elev "
               "(class widths 1 and 2): the grid is classed by both at once"))
        << console_.str();
}

// Follows two classifying grids through to the unit list, both unit grids and the written files.
TEST_F(SpinUpTest, ClassifiedCellsFormUnitsWithTheirMasterCells)
{
    Prepare({"1111", "11.1"});
    Grid("elev", {{250, 299, 250, 120}, {N, 280, 200, 251}});
    // Registered with brackets but named without them in the section: the lookup has to match the
    // two forms.
    Grid("[slope]", {{37, 31, N, 5}, {5, 39, 7, N}});
    SpinUp(
        "[SpinUp]\n1 on\n1 4 passes // comment\n2 grids\nelev 100 linear\nslope 10 "
        "linear\n");
    EXPECT_EQ(spinUp_, 1);
    EXPECT_EQ(preSpinUp_, 1);
    EXPECT_EQ(repeatCount_, 4);

    // 250/37 and 299/31 share the classes 2 and 3; a nodata slope ends the key after the
    // elevation; a nodata elevation gives no unit, nor does a cell outside the basin.
    ASSERT_EQ(units_.size(), 4U);
    // A key joins one class per grid, four digits and an apostrophe: 250 / 100 gives 0002' and 37
    // / 10 gives 0003'. Units are numbered in the order in which their keys are first met, row by
    // row, and keep the row and column of that first cell.
    const HydrologicResponseUnit expected[] = {
        {0, "", 0, 0}, {1, "0002'0003'", 1, 1}, {2, "0002'", 1, 3}, {3, "0001'0000'", 1, 4}};
    for (std::size_t k = 0; k < units_.size(); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(units_[k].identifier, expected[k].identifier);
        EXPECT_EQ(units_[k].key, expected[k].key);
        EXPECT_EQ(units_[k].row, expected[k].row);
        EXPECT_EQ(units_[k].column, expected[k].column);
    }
    ExpectGrid("HydrologicResponseUnits", {{1, 1, 2, 3}, {N, 1, N, 2}});
    // The master grid carries a unit's number at its first cell alone. Cell (2, 2) belongs to unit
    // 1 but is nodata here, because (1, 1) came first.
    ExpectGrid("MasterHydrologicResponseUnits", {{1, N, 2, 3}, {N, N, N, N}});

    const int unitIndex = settings_->FindGrid("HydrologicResponseUnits", true);
    const int masterIndex = settings_->FindGrid("MasterHydrologicResponseUnits", true);
    EXPECT_STREQ(pool_[unitIndex].fileName, "All_HydrologicResponseUnits");
    EXPECT_STREQ(pool_[masterIndex].fileName, "Master_HydrologicResponseUnits");
    EXPECT_EQ(masterIndex, unitIndex + 1);
    EXPECT_EQ(pool_[unitIndex].onesDigit, 0);
    // Both grids are written twice, first under names ending in _000 and then under the plain
    // names, the unit grid ahead of the master grid each time.
    EXPECT_EQ(WrittenNames(),
              (std::vector<std::string>{
                  "All_HydrologicResponseUnits_000", "Master_HydrologicResponseUnits_000",
                  "All_HydrologicResponseUnits", "Master_HydrologicResponseUnits"}));
}

// The class is the value, or the root of its magnitude, divided by the width and rounded down. So
// -16 / 10 = -1.6 gives -002', and 999999 / 100 = 9999.99 still gives 9999, while 1000000 / 100 =
// 10000 no longer fits four digits and ends in code 1031.
TEST_F(SpinUpTest, SquareRootClassesAndTheClassLimit)
{
    struct Case
    {
        const char* name;
        const char* word;
        double width;
        std::vector<double> values;
        std::vector<std::string> keys;
        int expected;
    };
    const Case cases[] = {
        {"square root of the magnitude",
         "sqrt",
         1.0,
         {-16, 16, 25},
         {"", "0004'", "0005'"},
         kNoFailure},
        {"a word containing sqrt",
         "use_sqrt_spacing",
         1.0,
         {-16, 16, 25},
         {"", "0004'", "0005'"},
         kNoFailure},
        {"negative values without root",
         "linear",
         10.0,
         {-16, 16, 0},
         {"", "-002'", "0001'", "0000'"},
         kNoFailure},
        {"class 9999", "linear", 100.0, {999999, 999950, 5}, {"", "9999'", "0000'"}, kNoFailure},
        {"class 10000", "linear", 100.0, {5, 1000000, 5}, {}, 1031},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The former case left its depth grid in the pool; it has to go before the basin and a new
        // grid of the same name are set up.
        TearDownPool();
        Prepare({"111"});
        Grid("depth", {c.values});
        const std::string section = std::string("[SpinUp]\n1\n0 1\n1\ndepth ") +
                                    std::to_string(c.width) + " " + c.word + " trailing words\n";
        EXPECT_EQ(SpinUpFailure(section), c.expected);
        if (c.expected == kNoFailure)
        {
            ASSERT_EQ(units_.size(), c.keys.size());
            // Starts at 1 because the first key in the table stands for the placeholder entry.
            for (std::size_t k = 1; k < c.keys.size(); ++k)
            {
                EXPECT_EQ(units_[k].key, c.keys[k]);
            }
        }
    }
    EXPECT_TRUE(
        Logged("Creating HRUs resulted in a re-classify result of 10000 for grid depth at "
               "row=1 and col=2. Only 10'000 Classes are allowed for each grid. Choose a "
               "larger class width or use lg2 spacing to reduce the amount of HRUs."))
        << console_.str();
}

// No grid is registered here, so the name in the section finds nothing and the run stops with code
// 33.
TEST_F(SpinUpTest, MissingClassifyingGridIsFatal)
{
    Prepare({"111"});
    EXPECT_EQ(SpinUpFailure("[SpinUp]\n1\n0 1\n1\nelev 100 linear\n"), 33);
    EXPECT_TRUE(Logged("elev not found in memory")) << console_.str();
}

TEST_F(SpinUpTest, StandardGridValuesBecomeUnitIdentifiers)
{
    Prepare({"1111", "1.11"});
    // The 3 lies on the cell outside the basin and forms no unit. The values 5 and 8 get the
    // numbers 1 and 2 in the order they are met, and the numbers replace the values in the same
    // grid.
    Grid("HydrologicResponseUnits", {{5, 5, 8, N}, {8.2, 3, 5, 7.6}}, "hru.asc");
    SpinUp("[SpinUp]\n1\n0 2\n0 grids: the standard grid\n");
    EXPECT_EQ(repeatCount_, 2);
    // A cell without a value is no unit; 8.2 is the unit of 8, 7.6 of 8 too.
    ExpectGrid("HydrologicResponseUnits", {{1, 1, 2, N}, {2, N, 1, 2}});
    ExpectGrid("MasterHydrologicResponseUnits", {{1, N, 2, N}, {N, N, N, N}});
    ASSERT_EQ(units_.size(), 3U);
    EXPECT_EQ(units_[1].key, "5");
    EXPECT_EQ(units_[2].key, "8");
    EXPECT_EQ(units_[2].row, 1);
    EXPECT_EQ(units_[2].column, 3);
    const int masterIndex = settings_->FindGrid("MasterHydrologicResponseUnits", true);
    EXPECT_STREQ(pool_[masterIndex].fileName, "MasterHydrologicResponseUnits");
    // The standard grid's own file is an input: the identifiers go to a file of their own.
    EXPECT_EQ(WrittenNames(), (std::vector<std::string>{
                                  "hru.asc_000", "MasterHydrologicResponseUnits_000",
                                  "All_HydrologicResponseUnits", "MasterHydrologicResponseUnits"}));
}

// A grid count of 0 relies on the standard grid; without it there is nothing to form units from,
// hence code 1030.
TEST_F(SpinUpTest, WithoutGridsTheStandardGridIsNeeded)
{
    Prepare({"111"});
    EXPECT_EQ(SpinUpFailure("[SpinUp]\n1\n0 2\n0\n"), 1030);
    EXPECT_TRUE(
        Logged("standard grid with identifier HydrologicResponseUnits not found (Hydrologic "
               "Respond Units, HRU; used for SpinUp mode)"))
        << console_.str();
}

// Classification needs two free entries, one for the unit grid and one for the master grid. The
// standard grid already has its entry, so that way needs just one.
TEST_F(SpinUpTest, FullPoolStopsTheUnitGrids)
{
    struct Case
    {
        const char* name;
        bool classified;
        int freeEntries;
        const char* message;
    };
    const Case cases[] = {
        {"no entry for the unit grid", true, 0,
         "when trying to create HRU grid: no free grid found in memory (max position 1000)"},
        {"no entry for the master grid", true, 1,
         "when trying to create HRUMaster grid: no free grid found in memory (max position 1000)"},
        {"no entry for the standard master grid", false, 0,
         "when trying to create HRUMaster grid: no free grid found in memory (max position 1000)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDownPool();
        Prepare({"111"});
        Grid(c.classified ? "elev" : "HydrologicResponseUnits", {{1, 2, 3}});
        // Occupies the free entries from the bottom up and skips those the fixture and the test
        // already use. With freeEntries = 1 the last index stays free: the unit grid takes it and
        // the master grid finds none.
        for (int index = 1; index <= kMaxGridIndex - c.freeEntries; ++index)
        {
            if (pool_[index].fileName == nullptr)
            {
                settings_->RegisterGrid(index, "taken", nullptr, nullptr, 1, "taken", 0, 1, 1);
            }
        }
        EXPECT_EQ(SpinUpFailure(c.classified ? "[SpinUp]\n1\n0 2\n1\nelev 1 linear\n"
                                             : "[SpinUp]\n1\n0 2\n0\n"),
                  12);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

}  // namespace
