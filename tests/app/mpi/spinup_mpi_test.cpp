/*
 * Checks that units formed from classified grids are numbered over the whole basin although each
 * MPI instance sees only its share. NumberInRowOrder builds the expected result in plain serial
 * form from a key for each cell, and ExpectUnits compares the instance's grids and unit list with
 * it. The three tests differ in where the keys come from: two classified grids, coordinate grids
 * that hold own rows only, and a ready grid of units. Each pass over a basin renews the pool, the
 * basin and the decomposition before it adds grids, and every instance must take part in every
 * pass.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "framework/responseunit.h"
#include "tests/app/zonesfixture.h"
#include "tests/framework/mpi/gridfixtures.h"

namespace
{

using tarnutest::Basin;
using tarnutest::kNodata;
using tarnutest::Rank;
using tarnutest::Size;
using ZonesTest = zonestest::ZonesTest;

// Units as one instance numbers the cells of the whole grid in row order: the identifier of every
// cell, the master cells and the list, which every instance holds.
struct ExpectedUnits
{
    // Indexed by row and column from 1, so row 0 and column 0 are unused and stay nodata.
    std::vector<std::vector<double>> unit;
    // Holds the identifier in the first cell of a unit in row order and nodata in its other cells.
    std::vector<std::vector<double>> master;
    // Entry 0 is a placeholder, so that a unit's identifier is also its index.
    std::vector<HydrologicResponseUnit> list;
};

using KeyOf = std::function<std::optional<std::string>(int, int)>;

// keyOf gives the class key of a cell or nothing where the cell has no unit. Cells with equal keys
// belong to one unit, wherever they lie in the basin.
ExpectedUnits NumberInRowOrder(const Basin& basin, const KeyOf& keyOf)
{
    const int rows = tarnutest::Rows(basin);
    const int columns = tarnutest::Columns(basin);
    ExpectedUnits expected;
    expected.unit.assign(rows + 1, std::vector<double>(columns + 1, kNodata));
    // Copied while the grid is still all nodata, so only the master cells need to be set later.
    expected.master = expected.unit;
    expected.list.resize(1);
    std::map<std::string, std::uint64_t> identifiers;
    for (int row = 1; row <= rows; ++row)
    {
        for (int column = 1; column <= columns; ++column)
        {
            const std::optional<std::string> key = keyOf(row, column);
            if (!key)
            {
                continue;
            }
            // The number is computed before the insertion and is discarded if the key is already
            // known; found then points to the older entry. The keys A, B, A thus give 1, 2, 1,
            // without gaps.
            auto [found, added] = identifiers.emplace(*key, identifiers.size() + 1);
            if (added)
            {
                // Identifiers grow by one and the list grows with them, so this entry lands at the
                // index equal to its identifier.
                expected.list.push_back({found->second, *key, row, column});
                expected.master[row][column] = static_cast<double>(found->second);
            }
            expected.unit[row][column] = static_cast<double>(found->second);
        }
    }
    return expected;
}

class SpinUpInstancesTest : public ZonesTest
{
protected:
    // Every instance's own cells carry the numbers of the whole grid; the first instance holds all
    // of them after the gather. Cells without a unit are nodata.
    void ExpectUnits(const ExpectedUnits& expected, const std::vector<std::vector<int>>& owners)
    {
        const MpiDecomposition& d = *settings_->GetDecomposition();
        const Matrix unit = pool_[settings_->FindGrid("HydrologicResponseUnits", true)].data;
        const Matrix master =
            pool_[settings_->FindGrid("MasterHydrologicResponseUnits", true)].data;
        // The first instance is checked over all rows because it holds the gathered grid. The
        // others are checked over their own rows and the halo rows they hold.
        const int first = Rank() == 0 ? 1 : FirstHeldRow(d);
        const int last = Rank() == 0 ? d.nrows : LastHeldRow(d);
        for (int row = first; row <= last; ++row)
        {
            for (int column = 1; column <= d.ncols; ++column)
            {
                // On the other instances a held cell of a neighbour must be nodata, not the
                // neighbour's unit. This catches an instance that classifies its halo cells as
                // well.
                const bool seen = Rank() == 0 || owners[row][column] == Rank();
                SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
                EXPECT_EQ(unit[row][column], seen ? expected.unit[row][column] : kNodata);
                EXPECT_EQ(master[row][column], seen ? expected.master[row][column] : kNodata);
            }
        }
        const std::vector<HydrologicResponseUnit>& list = expected.list;
        // The list must be complete on every instance, not just its own units. The sizes are
        // checked first because the loop indexes both lists.
        ASSERT_EQ(units_.size(), list.size());
        for (std::size_t k = 0; k < list.size(); ++k)
        {
            EXPECT_EQ(units_[k].identifier, list[k].identifier);
            EXPECT_EQ(units_[k].key, list[k].key);
            EXPECT_EQ(units_[k].row, list[k].row);
            EXPECT_EQ(units_[k].column, list[k].column);
        }
    }

    // Keeps the order in which the files were written, so the tests check the sequence as well as
    // the names.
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

// Tells whether a '-' occurs in any row of the basin's text. The three tests skip such basins, on
// all instances alike, so the instances stay in step.
bool BelowNodataCells(const Basin& basin)
{
    for (const std::string& row : basin)
    {
        if (row.find('-') != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// Three digits with leading zeros: instance 2 gives "_002".
std::string Suffix()
{
    char text[16] = {};
    std::snprintf(text, sizeof text, "_%03d", Rank());
    return text;
}

// Whole numbers from 0 to 199, which makes five classes of width 40. Row 1, column 1 gives 48 and
// falls into class 1; row 1, column 6 is nodata, as 7 is divisible by 7.
double Elevation(int row, int column)
{
    return (row + column) % 7 == 0 ? kNodata : (row * 37 + column * 11) % 200;
}

// Whole numbers from 0 to 8, whose square roots fall into the classes 0 to 2. It has nodata in
// other cells than Elevation, so that a gap in just one of the two grids occurs.
double Slope(int row, int column)
{
    return (row * column) % 5 == 0 ? kNodata : (row * column) % 9;
}

TEST_F(SpinUpInstancesTest, ClassifiedUnitsAreNumberedOverTheWholeGrid)
{
    ASSERT_EQ(status_, 0);
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        if (BelowNodataCells(basin.basin))
        {
            continue;
        }
        SCOPED_TRACE(basin.name);
        // Grids of the last basin must be gone before the size changes, and the decomposition
        // needs the new basin. The grids added below rely on both.
        TearDownPool();
        UseBasin(basin.basin);
        Decompose();
        AddGrid("elev", Elevation);
        AddGrid("slope", Slope);
        // Lets the files really be written, since this test reads them back and doesn't merely
        // look at the recorded names.
        settings_->recordOnly = false;
        settings_->WriteAsciiGrids = true;
        SpinUp("[SpinUp]\n1\n1 3\n2\nelev 40 linear\nslope 1 sqrt\n");
        EXPECT_EQ(spinUp_, 1);

        const std::vector<std::vector<int>> owners =
            tarnutest::ExpectedOwners(basin.basin, tarnutest::EqualMeasures());
        const KeyOf keyOf = [&](int row, int column) -> std::optional<std::string>
        {
            // Nodata in the first grid leaves the cell without a unit, whereas nodata in the
            // second only shortens the key, as seen below.
            if (!tarnutest::Valid(basin.basin, row, column) || Elevation(row, column) == kNodata)
            {
                return std::nullopt;
            }
            char text[32] = {};
            std::snprintf(text, sizeof text, "%04d'",
                          static_cast<int>(Elevation(row, column)) / 40);
            std::string key = text;
            // Row 2, column 2 has elevation 96 and slope 4: 96 / 40 gives 2 and the root of 4
            // gives 2, so the key is 0002'0002'. In row 1, column 5 the slope is nodata and the
            // key is 0002' alone, a unit of its own kind.
            if (Slope(row, column) != kNodata)
            {
                std::snprintf(text, sizeof text, "%04d'",
                              static_cast<int>(std::floor(std::sqrt(Slope(row, column)))));
                key += text;
            }
            return key;
        };
        const ExpectedUnits expected = NumberInRowOrder(basin.basin, keyOf);
        ExpectUnits(expected, owners);

        // The gathered grids in their files: the same bytes as at one instance.
        MPI_Barrier(MPI_COMM_WORLD);
        // Every instance reads the gathered file, so each of them checks the whole grid and not
        // its share.
        EXPECT_EQ(zonestest::ReadAsciiGrid("All_HydrologicResponseUnits"), expected.unit);
        EXPECT_EQ(zonestest::ReadAsciiGrid("Master_HydrologicResponseUnits"), expected.master);
        for (int instance = 0; instance < Size(); ++instance)
        {
            char suffix[16] = {};
            std::snprintf(suffix, sizeof suffix, "_%03d", instance);
            EXPECT_FALSE(
                zonestest::ReadAsciiGrid(std::string("All_HydrologicResponseUnits") + suffix)
                    .empty())
                << suffix;
        }
        // The next basin writes files of the same names. Without this wait a fast instance could
        // overwrite them while another is still reading.
        MPI_Barrier(MPI_COMM_WORLD);

        // Each instance writes its own part first; the gathered files follow, on the first
        // instance alone.
        std::vector<std::string> names = {"All_HydrologicResponseUnits" + Suffix(),
                                          "Master_HydrologicResponseUnits" + Suffix()};
        if (Rank() == 0)
        {
            names.push_back("All_HydrologicResponseUnits");
            names.push_back("Master_HydrologicResponseUnits");
        }
        EXPECT_EQ(WrittenNames(), names);
    }
}

TEST_F(SpinUpInstancesTest, GridsOfTheOwnRowsOnlyClassifyTheOwnCells)
{
    // "CoordX" and "CoordY" hold an instance's own rows only, not the rows around them.
    ASSERT_EQ(status_, 0);
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        if (BelowNodataCells(basin.basin))
        {
            continue;
        }
        SCOPED_TRACE(basin.name);
        TearDownPool();
        UseBasin(basin.basin);
        Decompose();
        const int first = settings_->firstRow;
        const int last = settings_->lastRow;
        const int rows = tarnutest::Rows(basin.basin);
        const int columns = tarnutest::Columns(basin.basin);
        // These matrices have only the rows from first to last. Classifying a halo row would read
        // outside them, so the work must stay within the own rows.
        tarnutest::TestMatrix x(rows, columns, first, last, kNodata);
        tarnutest::TestMatrix y(rows, columns, first, last, kNodata);
        for (int row = first; row <= last; ++row)
        {
            for (int column = 1; column <= columns; ++column)
            {
                // Multiples of the class width 100, so the classes are exactly column - 1 and rows
                // - row, with no rounding at a class limit.
                x.Rows()[row][column] = 100.0 * (column - 1);
                y.Rows()[row][column] = 100.0 * (rows - row);
            }
        }
        int xIndex = 1;
        // Looks for the first pool entry without a file name, starting at index 1, so that grids
        // registered earlier are not overwritten.
        while (pool_[xIndex].fileName != nullptr)
        {
            ++xIndex;
        }
        const int yIndex = xIndex + 1;
        // The row range is passed along with the grid, so that the pool knows which rows may be
        // touched.
        settings_->RegisterGrid(xIndex, "x.asc", x.Rows(), nullptr, 1, "CoordX", 0, first, last);
        settings_->RegisterGrid(yIndex, "y.asc", y.Rows(), nullptr, 1, "CoordY", 0, first, last);
        ASSERT_EQ(
            zonestest::ThrownCode(
                [&] { SpinUp("[SpinUp]\n1\n0 3\n2\nCoordX 100 linear\nCoordY 100 linear\n"); }),
            zonestest::kNoFailure)
            << console_.str();

        // Every cell is a unit of its own.
        const std::vector<std::vector<int>> owners =
            tarnutest::ExpectedOwners(basin.basin, tarnutest::EqualMeasures());
        const KeyOf keyOf = [&](int row, int column) -> std::optional<std::string>
        {
            if (!tarnutest::Valid(basin.basin, row, column))
            {
                return std::nullopt;
            }
            char text[32] = {};
            // No two cells share both row and column, so no key repeats. In a basin of 10 rows,
            // row 3, column 5 gives 0004'0007'.
            std::snprintf(text, sizeof text, "%04d'%04d'", column - 1, rows - row);
            return std::string(text);
        };
        ExpectUnits(NumberInRowOrder(basin.basin, keyOf), owners);
        // The pool entries must not outlive the grids.
        settings_->FreeGrid(yIndex);
        settings_->FreeGrid(xIndex);
    }
}

TEST_F(SpinUpInstancesTest, StandardGridUnitsAreNumberedOverTheWholeGrid)
{
    ASSERT_EQ(status_, 0);
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        if (BelowNodataCells(basin.basin))
        {
            continue;
        }
        SCOPED_TRACE(basin.name);
        TearDownPool();
        UseBasin(basin.basin);
        Decompose();
        // Values of 10, 11 and 12 with gaps: row 1, column 1 gives 10 and row 1, column 2 is
        // nodata, as 5 is divisible by 5. At most three units arise, and they are spread over all
        // shares.
        const auto value = [](int row, int column)
        { return (row + 2 * column) % 5 == 0 ? kNodata : (row + 2 * column) % 3 + 10.0; };
        // The grid goes in under the name of the result itself, so its values must be replaced by
        // identifiers counted from 1.
        AddGrid("HydrologicResponseUnits", value, "hru.asc");
        SpinUp("[SpinUp]\n1\n0 1\n0\n");

        const std::vector<std::vector<int>> owners =
            tarnutest::ExpectedOwners(basin.basin, tarnutest::EqualMeasures());
        const KeyOf keyOf = [&](int row, int column) -> std::optional<std::string>
        {
            if (!tarnutest::Valid(basin.basin, row, column) || value(row, column) == kNodata)
            {
                return std::nullopt;
            }
            // The whole number as text is the key: a cell with 11 has the key "11", whatever
            // identifier the unit receives.
            return std::to_string(static_cast<int>(value(row, column)));
        };
        ExpectUnits(NumberInRowOrder(basin.basin, keyOf), owners);
        // The instance's part takes the name of the grid's file, hru.asc, while the gathered grid
        // is written under a name of its own and so leaves the input file as it was.
        std::vector<std::string> names = {"hru.asc" + Suffix(),
                                          "MasterHydrologicResponseUnits" + Suffix()};
        if (Rank() == 0)
        {
            names.push_back("All_HydrologicResponseUnits");
            names.push_back("MasterHydrologicResponseUnits");
        }
        EXPECT_EQ(WrittenNames(), names);
    }
}

}  // namespace
