#include <gtest/gtest.h>
#include <mpi.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/responseunit.h"
#include "tests/framework/mpi/gridfixtures.h"

namespace
{

using tarnutest::CellValue;
using tarnutest::kNodata;
using tarnutest::Rank;
using tarnutest::Size;
using tarnutest::TestMatrix;
using tarnutest::TestStack;

constexpr int kRows = 6;
constexpr int kColumns = 5;
constexpr int kLevels = 2;
constexpr double kOrphanUnit = 9.0;  // cells of it, but no master cell anywhere

// Cells in row order shared out among the instances in equal runs, cut inside rows.
int Owner(int row, int column)
{
    return ((row - 1) * kColumns + column - 1) * Size() / (kRows * kColumns);
}

// Units 1 to 4 in bands of three rows, which the instances' runs of ten cells cut: at 3 instances
// their masters lie on the first and second instance and the second and third copy from them.
// Unit 5 lies on the last instance alone.
double UnitOf(int row, int column)
{
    if (row == kRows && column == kColumns)
    {
        return kOrphanUnit;
    }
    if (row == kRows && (column == 3 || column == 4))
    {
        return 5.0;
    }
    return 1.0 + 2 * ((row - 1) / 3) + column % 2;
}

TEST(MasterCellValues, EveryCellTakesItsMastersValuesFromAnyInstance)
{
    // Every instance holds all rows here; only its own cells take part.
    TestMatrix unit(kRows, kColumns, 1, kRows, kNodata);
    TestMatrix master(kRows, kColumns, 1, kRows, kNodata);
    TestMatrix owners(kRows, kColumns, 1, kRows, kNodata);
    TestMatrix first(kRows, kColumns, 1, kRows, kNodata);
    TestMatrix second(kRows, kColumns, 1, kRows, kNodata);
    TestStack stack(kRows, kColumns, 1, kRows, kLevels, kNodata);
    std::map<double, std::pair<int, int>> masterOf;  // the first cell of each unit in row order
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            owners.Rows()[r][c] = Owner(r, c);
            const double u = UnitOf(r, c);
            unit.Rows()[r][c] = u;
            const bool isMaster = u != kOrphanUnit && masterOf.emplace(u, std::pair{r, c}).second;
            master.Rows()[r][c] = isMaster ? u : kNodata;
            if (isMaster && Owner(r, c) == Rank())
            {
                first.Rows()[r][c] = CellValue(r, c);
                second.Rows()[r][c] = -CellValue(r, c);
                for (int level = 0; level <= kLevels; ++level)
                {
                    stack.Cells()[r][c][level] = CellValue(r, c, level);
                }
            }
        }
    }

    MasterCellValues values;
    values.Find(unit.Rows(), master.Rows(), owners.Rows(), 1, kRows, kColumns, kRows, kNodata,
                Rank(), Size());
    ASSERT_TRUE(values.Found());
    values.Share({first.Rows(), second.Rows()}, {stack.Cells()}, kLevels);
    int checked = 0;
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            if (Owner(r, c) != Rank() || master.Rows()[r][c] != kNodata)
            {
                continue;
            }
            SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
            const double* shared = values.ValuesOf(UnitOf(r, c));
            if (UnitOf(r, c) == kOrphanUnit)
            {
                EXPECT_EQ(shared, nullptr);
                continue;
            }
            ASSERT_NE(shared, nullptr);
            const auto [mr, mc] = masterOf.at(UnitOf(r, c));
            EXPECT_EQ(shared[0], CellValue(mr, mc));
            EXPECT_EQ(shared[1], -CellValue(mr, mc));
            for (int level = 0; level <= kLevels; ++level)
            {
                EXPECT_EQ(shared[2 + level], CellValue(mr, mc, level));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(values.ValuesOf(kNodata), nullptr);
    EXPECT_EQ(values.ValuesOf(0.0), nullptr);

    // Another sub-model shares other grids through the same units.
    values.Share({second.Rows()}, {}, 0);
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            if (Owner(r, c) == Rank() && master.Rows()[r][c] == kNodata &&
                UnitOf(r, c) != kOrphanUnit)
            {
                const auto [mr, mc] = masterOf.at(UnitOf(r, c));
                EXPECT_EQ(*values.ValuesOf(UnitOf(r, c)), -CellValue(mr, mc));
            }
        }
    }
}

}  // namespace
