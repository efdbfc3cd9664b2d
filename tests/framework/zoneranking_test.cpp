/*
 * Builds small rasters in memory and checks how RankZoneCells and RankRegionCells turn cell values
 * into numbered zones or regions. Grid copies literal rows into 1-based storage and derives each
 * row's column range; Cells() hands these views to the zone ranking, while Rows() gives bare row
 * pointers to the region ranking. Both rankings fill a table in which codeIndex maps a code to its
 * record and the records follow ascending codes from 1. The tests cover normal results, then the
 * refusals: codes out of range, too many codes, nothing to count.
 */
#include "framework/zoneranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Passed to the rankings as their nodata value and also used to fill the padding of Grid, so no
// test can use it as an ordinary cell value.
constexpr double kNodata = -9999.0;

// A whole grid of rows of values, with the ranges of its cells that are not nodata.
class Grid
{
public:
    // Needs at least one row, and every row at least as long as the first, because the width is
    // taken from rows.front() and the copy below does not check lengths.
    explicit Grid(const std::vector<std::vector<double>>& rows)
        : nrows_(static_cast<int>(rows.size())), ncols_(static_cast<int>(rows.front().size()))
    {
        // Row 0 and column 0 are padding, so that cells can be addressed from 1. A grid of 2 x 3
        // takes 3 * 4 = 12 values; row 2 starts at index 8 and its first cell is at index 9.
        cells_.resize(static_cast<std::size_t>(nrows_ + 1) * (ncols_ + 1), kNodata);
        weights_.resize(cells_.size(), 1.0);
        rowPointers_.resize(nrows_ + 1, nullptr);
        weightPointers_.resize(nrows_ + 1, nullptr);
        // A row without valid cells keeps first 0 and last -1, an empty range for a loop from
        // first to last.
        ranges_.assign(nrows_ + 1, ColumnRange{0, -1});
        for (int row = 1; row <= nrows_; ++row)
        {
            rowPointers_[row] = &cells_[static_cast<std::size_t>(row) * (ncols_ + 1)];
            weightPointers_[row] = &weights_[static_cast<std::size_t>(row) * (ncols_ + 1)];
            for (int column = 1; column <= ncols_; ++column)
            {
                const double value = rows[row - 1][column - 1];
                rowPointers_[row][column] = value;
                // NaN compares unequal to nodata, so it extends the range like a value and the
                // ranking gets to see it.
                if (value != kNodata)
                {
                    // 0 means that no valid cell has been found yet, which works because columns
                    // start at 1. The row {3, N, 9} gets the range 1 to 3 with a nodata cell
                    // inside it, so the ranking must still test each cell.
                    ranges_[row].first = ranges_[row].first == 0 ? column : ranges_[row].first;
                    ranges_[row].last = column;
                }
            }
        }
    }

    // The result points into this grid's own vectors, so the grid must outlive it. Without weights
    // the pointer is null and each cell counts as 1.
    ZoneCells Cells(bool weighted = false) const
    {
        return ZoneCells{rowPointers_.data(), weighted ? weightPointers_.data() : nullptr,
                         ranges_.data(), nrows_, kNodata};
    }
    // Has an effect on a ranking only when the cells are taken with Cells(true).
    void SetWeights(double weight) { std::fill(weights_.begin(), weights_.end(), weight); }
    double** Rows() { return rowPointers_.data(); }
    // Writable so that a test can narrow a range independently of the cell values; element 0
    // belongs to the padding row.
    std::vector<ColumnRange>& Ranges() { return ranges_; }
    int Columns() const { return ncols_; }

private:
    int nrows_;
    int ncols_;
    std::vector<double> cells_;
    std::vector<double> weights_;
    std::vector<double*> rowPointers_;
    std::vector<double*> weightPointers_;
    std::vector<ColumnRange> ranges_;
};

// Short alias that keeps the grid literals below readable as tables.
constexpr double N = kNodata;

TEST(ZoneRanking, CodesInAscendingOrderWithTheirCellsAndShares)
{
    Grid grid({{N, 7.0, 3.0}, {3.0, N, 9.0}});
    ZoneTable table;
    ASSERT_EQ(RankZoneCells(grid.Cells(), 100.0, 1.0, table), RankingFault::kNone);
    ASSERT_EQ(table.zoneCount, 3);
    EXPECT_EQ(table.maxCode, 9);
    ASSERT_EQ(table.records.size(), 4U);
    // One entry for each code from 0 to maxCode, so 9 + 1 = 10, just as the records are the 3
    // zones plus record 0.
    ASSERT_EQ(table.codeIndex.size(), 10U);
    const double codes[] = {3.0, 7.0, 9.0};
    const double cells[] = {2.0, 1.0, 1.0};
    for (int zone = 1; zone <= 3; ++zone)
    {
        SCOPED_TRACE(zone);
        EXPECT_EQ(table.records[zone].code, codes[zone - 1]);
        EXPECT_EQ(table.records[zone].sum, cells[zone - 1]);
        EXPECT_EQ(table.records[zone].count, cells[zone - 1]);
        EXPECT_EQ(table.records[zone].weight, cells[zone - 1]);
        EXPECT_DOUBLE_EQ(table.records[zone].share, cells[zone - 1] / 4.0);
    }
    for (int code = 0; code <= 9; ++code)
    {
        // Codes that do not occur map to 0, which cannot be mistaken for a zone since zones are
        // numbered from 1.
        const int expected = code == 3 ? 1 : code == 7 ? 2 : code == 9 ? 3 : 0;
        EXPECT_EQ(table.codeIndex[code], expected) << "code " << code;
    }
    // Record 0: the totals' code, no sums, the area of the 4 cells of 100 m in km2.
    EXPECT_EQ(table.records[0].code, 1.0);
    EXPECT_EQ(table.records[0].count, 0.0);
    EXPECT_EQ(table.records[0].sum, 0.0);
    EXPECT_EQ(table.records[0].weight, 0.0);
    EXPECT_DOUBLE_EQ(table.records[0].share, 0.04);
}

TEST(ZoneRanking, WeightsChangeTheTotalButNotTheShares)
{
    Grid grid({{1.0, 1.0, 2.0}, {2.0, 2.0, 2.0}});
    grid.SetWeights(0.5);
    ZoneTable table;
    ASSERT_EQ(RankZoneCells(grid.Cells(true), 1000.0, 0.0, table), RankingFault::kNone);
    // The sum ignores the weights and stays at 2 cells, while count and weight are 2 * 0.5 = 1.
    // The share is 1 of a total of 3, the same as the unweighted 2 of 6.
    EXPECT_EQ(table.records[1].sum, 2.0);
    EXPECT_EQ(table.records[1].count, 1.0);
    EXPECT_EQ(table.records[1].weight, 1.0);
    EXPECT_DOUBLE_EQ(table.records[1].share, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(table.records[2].share, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(table.records[0].share, 3.0);  // 3 weighted cells of 1 km2
    EXPECT_EQ(table.records[0].code, 0.0);
}

TEST(ZoneRanking, OnlyCellsWithinTheColumnRangesCount)
{
    Grid grid({{1.0, 2.0, 3.0}});
    // Columns 1 and 3 still hold valid values, so only the range can keep them out of the ranking.
    grid.Ranges()[1] = ColumnRange{2, 2};
    ZoneTable table;
    ASSERT_EQ(RankZoneCells(grid.Cells(), 1.0, 1.0, table), RankingFault::kNone);
    ASSERT_EQ(table.zoneCount, 1);
    EXPECT_EQ(table.records[1].code, 2.0);
}

TEST(ZoneRanking, CodeRangeAndCountLimits)
{
    struct Case
    {
        const char* name;
        double value;
        RankingFault expected;
    };
    // The limits apply to the value before truncation: -0.25 would become code 0 but is refused,
    // whereas 32767.9 passes as 32767. The value -10000 shows that nodata is matched exactly and
    // not as a lower bound.
    const Case cases[] = {
        {"0", 0.0, RankingFault::kNone},
        {"32767", 32767.0, RankingFault::kNone},
        {"fraction below 32768", 32767.9, RankingFault::kNone},
        {"32768", 32768.0, RankingFault::kCodeRange},
        {"-1", -1.0, RankingFault::kCodeRange},
        {"small negative fraction", -0.25, RankingFault::kCodeRange},
        {"below nodata", -10000.0, RankingFault::kCodeRange},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), RankingFault::kCodeRange},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The tested value comes last, after valid cells, so a refusal must leave no records from
        // the cells already read.
        Grid grid({{5.0, 6.0}, {5.0, c.value}});
        ZoneTable table;
        RankingFaultCell cell;
        EXPECT_EQ(RankZoneCells(grid.Cells(), 1.0, 0.0, table, &cell), c.expected);
        EXPECT_EQ(table.records.empty(), c.expected != RankingFault::kNone);
        // The refused code's cell, for the message.
        EXPECT_EQ(cell.row, c.expected != RankingFault::kNone ? 2 : 0);
        EXPECT_EQ(cell.column, c.expected != RankingFault::kNone ? 2 : 0);
    }

    // The codes run from 0 to 16000 at most, well within the code range, so only the number of
    // distinct codes can cause the fault.
    for (const int zones : {16000, 16001})
    {
        SCOPED_TRACE(zones);
        std::vector<double> row(zones);
        for (int k = 0; k < zones; ++k)
        {
            row[k] = k;
        }
        Grid grid({row});
        ZoneTable table;
        EXPECT_EQ(RankZoneCells(grid.Cells(), 1.0, 0.0, table),
                  zones > 16000 ? RankingFault::kTooManyCodes : RankingFault::kNone);
    }
}

TEST(ZoneRanking, NoValidCellOrNoWeightIsAFault)
{
    Grid empty({{N, N}, {N, N}});
    ZoneTable table;
    EXPECT_EQ(RankZoneCells(empty.Cells(), 1.0, 0.0, table), RankingFault::kNoValidCell);

    Grid weightless({{1.0, 2.0}});
    // The cells are valid, but their total weight, the divisor of the shares, is 0.
    weightless.SetWeights(0.0);
    EXPECT_EQ(RankZoneCells(weightless.Cells(true), 1.0, 0.0, table), RankingFault::kNoValidCell);
    EXPECT_TRUE(table.records.empty());
}

// A cell's zone is the integer part of its value, for the index and for the counting alike:
// 2.7 and 2.2 are one zone, 3.2 another, whatever the order of the cells.
TEST(ZoneRanking, FractionalValuesFallIntoTheZoneOfTheirIntegerPart)
{
    // 3.2 comes first and names zone 3, yet zone 2 gets record 1: the order of the cells picks the
    // stored code, not the numbering.
    Grid grid({{3.2, 2.7, 2.2, 3.0}});
    ZoneTable table;
    ASSERT_EQ(RankZoneCells(grid.Cells(), 1.0, 0.0, table), RankingFault::kNone);
    ASSERT_EQ(table.zoneCount, 2);
    EXPECT_EQ(table.codeIndex[2], 1);
    EXPECT_EQ(table.codeIndex[3], 2);
    EXPECT_EQ(table.records[1].code, 2.7);  // the value that first named the zone
    EXPECT_EQ(table.records[1].sum, 2.0);
    EXPECT_EQ(table.records[2].code, 3.2);
    EXPECT_EQ(table.records[2].sum, 2.0);
}

TEST(RegionRanking, MeanRowAndColumnOfEachRegion)
{
    // Region 5 in rows 1 and 2 (two cells each), region 2 in row 3; cells outside the basin
    // do not count whatever their region value.
    Grid zone({{1.0, 1.0, N}, {1.0, 1.0, N}, {1.0, 1.0, 1.0}});
    // Region 2 also fills column 3 of rows 1 and 2, where the zone grid is nodata; counting those
    // cells would give 5 instead of 3 and shift the means.
    Grid regions({{5.0, 5.0, 2.0}, {5.0, 5.0, 2.0}, {2.0, 2.0, 2.0}});
    RegionTable table;
    ASSERT_EQ(RankRegionCells(zone.Rows(), regions.Rows(), 3, 3, N, 30, table),
              RankingFault::kNone);
    ASSERT_EQ(table.regionCount, 2);
    EXPECT_EQ(table.maxCode, 5);
    EXPECT_EQ(table.codeIndex[2], 1);
    EXPECT_EQ(table.codeIndex[5], 2);
    const RegionRecord& second = table.records[1];
    EXPECT_EQ(second.cellCount, 3.0);
    EXPECT_EQ(second.meanRow, 3);
    EXPECT_EQ(second.meanColumn, 2);
    EXPECT_DOUBLE_EQ(second.meanColumnExact, 2.0);
    const RegionRecord& fifth = table.records[2];
    EXPECT_EQ(fifth.cellCount, 4.0);
    // The rows 1, 1, 2, 2 average 1.5, and the integer mean drops the fraction instead of rounding
    // up to 2.
    EXPECT_EQ(fifth.meanRow, 1);
    EXPECT_DOUBLE_EQ(fifth.meanRowExact, 1.5);
    EXPECT_EQ(fifth.meanColumn, 1);
    EXPECT_DOUBLE_EQ(fifth.meanColumnExact, 1.5);
}

TEST(RegionRanking, CodeRangeAndRegionLimit)
{
    struct Case
    {
        const char* name;
        double value;
        RankingFault expected;
    };
    // Unlike zone codes, region codes start at 1, so 0 is refused. Nodata is an error here because
    // the zone grid has a valid value in that cell.
    const Case cases[] = {
        {"1", 1.0, RankingFault::kNone},
        {"32767", 32767.0, RankingFault::kNone},
        {"0", 0.0, RankingFault::kCodeRange},
        {"nodata in the basin", N, RankingFault::kCodeRange},
        {"32768", 32768.0, RankingFault::kCodeRange},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Grid zone({{1.0, 1.0}});
        Grid regions({{3.0, c.value}});
        RegionTable table;
        EXPECT_EQ(RankRegionCells(zone.Rows(), regions.Rows(), 1, 2, N, 30, table), c.expected);
    }
    // The limit is the 30 passed in the call, and exactly 30 regions must still fit.
    for (const int regions : {30, 31})
    {
        SCOPED_TRACE(regions);
        std::vector<double> codes(regions);
        for (int k = 0; k < regions; ++k)
        {
            // Numbered from 1, as a code of 0 would end in kCodeRange before the limit could be
            // tested.
            codes[k] = k + 1;
        }
        Grid zone({std::vector<double>(regions, 1.0)});
        Grid grid({codes});
        RegionTable table;
        EXPECT_EQ(RankRegionCells(zone.Rows(), grid.Rows(), 1, regions, N, 30, table),
                  regions > 30 ? RankingFault::kTooManyCodes : RankingFault::kNone);
    }
}

}  // namespace
