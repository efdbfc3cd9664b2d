/*
 * Checks two ways of summing grid rows against each other and against numbers worked out by hand.
 * A table of row shapes feeds one loop: each lane is summed alone by AddCells, then all lanes go
 * through AddRowsSideBySide, and the two results must agree bit for bit. Both start from the same
 * sums and read the same cells, so a difference can only come from the way of summing. A second
 * test fixes which cells count and how a weight enters.
 */
#include "framework/rowstatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

using rowstatistics::AddCells;
using rowstatistics::AddRowsSideBySide;
using rowstatistics::kLanes;
using rowstatistics::RowSpan;
using rowstatistics::RowStatistics;

constexpr double kNodata = -9999.0;
// 37 is 9 * 4 + 1, so a full row leaves one column over after its blocks.
constexpr int kColumns = 37;  // whole blocks of four columns and a rest
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A value that changes the last bits of the sums in another order.
double Value(int lane, int c)
{
    // The sine term stays within 1000 of zero and the fraction adds at most 1, so no ordinary cell
    // comes near kNodata; only the cells a shape lists as special can be skipped.
    return std::sin(0.7 * c + 1.3 * lane) * 1000.0 + 1.0 / (lane + c + 1.0);
}

// Rows of one shape: the lanes' columns, cells set to nodata, odd values, weights, sums already
// started.
struct Shape
{
    const char* name;
    int first[kLanes];
    // Both ends belong to the row, counted from 1; a last below its first, such as 5 to 4, makes
    // the row empty.
    int last[kLanes];
    // Cells (lane, column) that take the special value.
    std::vector<std::pair<int, int>> special;
    double specialValue;
    // An empty list in the table leaves these false: the lane gets no weights, or begins with
    // default sums.
    bool weighted[kLanes];
    bool started[kLanes];
};

const std::vector<Shape>& Shapes()
{
    const int f = 1;
    const int l = kColumns;
    static const std::vector<Shape> shapes = {
        {"the same columns", {f, f, f, f}, {l, l, l, l}, {}, kNodata, {}, {}},
        {"ragged ends", {1, 3, 2, 7}, {37, 30, 35, 33}, {}, kNodata, {}, {}},
        {"no shared column", {1, 20, 1, 1}, {10, 37, 37, 37}, {}, kNodata, {}, {}},
        {"an empty row", {1, 5, 1, 1}, {37, 4, 37, 37}, {}, kNodata, {}, {}},
        {"fewer columns than a block", {2, 2, 2, 2}, {4, 4, 5, 4}, {}, kNodata, {}, {}},
        {"nodata at the start of some rows",
         {f, f, f, f},
         {l, l, l, l},
         {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {3, 1}, {2, 20}},
         kNodata,
         {},
         {}},
        {"a row of nodata only",
         {1, 1, 1, 1},
         {37, 8, 37, 37},
         {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}},
         kNodata,
         {},
         {}},
        {"values just above and at the threshold",
         {f, f, f, f},
         {l, l, l, l},
         {{0, 9}, {2, 12}, {3, 37}},
         kNodata + 1.0,
         {},
         {}},
        {"a NaN first", {f, f, f, f}, {l, l, l, l}, {{0, 1}, {2, 17}}, kNaN, {}, {}},
        {"a NaN within", {f, f, f, f}, {l, l, l, l}, {{1, 9}, {3, 30}}, kNaN, {}, {}},
        {"infinities", {f, f, f, f}, {l, l, l, l}, {{0, 5}, {3, 22}}, kInfinity, {}, {}},
        {"minus infinity", {f, f, f, f}, {l, l, l, l}, {{2, 5}}, -kInfinity, {}, {}},
        {"weighted rows", {1, 2, 1, 3}, {37, 37, 36, 35}, {{1, 4}}, kNodata, {1, 1, 1, 1}, {}},
        {"weighted and unweighted rows", {f, f, f, f}, {l, l, l, l}, {}, kNodata, {1, 0, 1, 0}, {}},
        {"sums carried over from an earlier stretch",
         {f, f, f, f},
         {l, l, l, l},
         {{0, 1}, {0, 2}},
         kNodata,
         {1, 1, 1, 1},
         {1, 0, 1, 1}},
    };
    return shapes;
}

bool SameBits(const RowStatistics& a, const RowStatistics& b)
{
    // Bits are compared because a NaN sum is unequal even to itself, and == would take 0.0 and
    // -0.0 for the same.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RowStatistics, SideBySideSumsAreThoseOfEachRowAlone)
{
    // The header of a binary grid must not change by a bit with the way its rows are summed.
    for (const Shape& shape : Shapes())
    {
        SCOPED_TRACE(shape.name);
        // One element more than there are columns, so that column c sits at index c.
        std::vector<std::vector<double>> values(kLanes, std::vector<double>(kColumns + 1));
        std::vector<std::vector<double>> weights(kLanes, std::vector<double>(kColumns + 1));
        RowStatistics alone[kLanes];
        RowStatistics together[kLanes];
        RowSpan spans[kLanes];
        const double* next[kLanes];
        for (int k = 0; k < kLanes; ++k)
        {
            for (int c = 0; c <= kColumns; ++c)
            {
                values[k][c] = Value(k, c);
                weights[k][c] = 0.25 + 0.01 * ((c * 7 + k) % 13);
            }
            if (shape.started[k])
            {
                alone[k] = RowStatistics{3.5, 120.25, 9000.125, -40.5, 800.0, 1.0};
            }
            // Copied before any cell is added, so both ways continue from the same sums.
            together[k] = alone[k];
        }
        for (const auto& [lane, column] : shape.special)
        {
            // Written over the ordinary values, and before the first sum reads them.
            values[lane][column] = shape.specialValue;
        }
        for (int k = 0; k < kLanes; ++k)
        {
            const double* w = shape.weighted[k] ? weights[k].data() : nullptr;
            AddCells(alone[k], values[k].data(), w, shape.first[k], shape.last[k], kNodata);
            spans[k] = RowSpan{&together[k], values[k].data(), w, shape.first[k], shape.last[k]};
            // AddCells gets no such pointers, so the results may not depend on which rows are
            // named here.
            next[k] = values[(k + 1) % kLanes].data();
        }
        AddRowsSideBySide(spans, kNodata, next);
        for (int k = 0; k < kLanes; ++k)
        {
            SCOPED_TRACE(k);
            EXPECT_TRUE(SameBits(alone[k], together[k]))
                << together[k].sum << " " << alone[k].sum << " " << together[k].minimum << " "
                << alone[k].minimum << " " << together[k].maximum << " " << alone[k].maximum;
        }
    }
}

TEST(RowStatistics, SkipsValuesAtOrBelowTheThreshold)
{
    const double row[] = {0.0, kNodata, 2.0, kNodata + 1.0, kNaN, 4.0};
    const double weights[] = {0.0, 5.0, 0.5, 5.0, 1.0, 2.0};
    RowStatistics sums;
    AddCells(sums, row, weights, 1, 3, kNodata);
    // Of columns 1 to 3 only the 2.0 counts: 0.5 * 2 = 1 for the sum and 0.5 * 2 * 2 = 2 for the
    // squares. The extremes stay unweighted, and kNodata + 1.0 is skipped along with kNodata.
    EXPECT_EQ(sums.count, 0.5);
    EXPECT_EQ(sums.sum, 1.0);
    EXPECT_EQ(sums.sumSquares, 2.0);
    EXPECT_EQ(sums.minimum, 2.0);
    EXPECT_EQ(sums.maximum, 2.0);
    EXPECT_EQ(sums.started, 1.0);
    // A NaN is no value at or below the threshold: it is taken and spoils the sums, as before.
    AddCells(sums, row, weights, 4, 5, kNodata);
    EXPECT_TRUE(std::isnan(sums.sum));
    EXPECT_EQ(sums.maximum, 4.0);
}

}  // namespace
