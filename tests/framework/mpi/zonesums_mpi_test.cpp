/*
 * Checks the summing of zone records over MPI instances and the transfer of masked cells between
 * the first instance and the owners. The tests on a divided grid take their expected figures from
 * the drawn basin and its table of cell owners, which each instance can evaluate alone, so the
 * reference needs no messages. SumZones builds the reference for the sums, Counts the one for the
 * transfers. The calls under test involve all instances together, so each instance makes them in
 * the same order and uses its rank only to fill input or to choose what to expect.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <mpi.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/zonesums.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; g++ ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{

using tarnutest::CellValue;
using tarnutest::Decomposed;
using tarnutest::kNodata;
using tarnutest::kUntouched;
using tarnutest::Rank;
using tarnutest::Size;

// The stream is declared before the DiagStream that holds its address, so it is destroyed after
// it. Tests read console_ to check what was reported.
class ZoneSumsTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

constexpr int kZones = 3;  // the test basins use zone codes 1 to 3

// Weights and values with exact binary sums, so that any order of addition gives the same.
double Weight(int row, int column)
{
    // Gives 0.25, 0.5 or 0.75. Row 1, column 1 has (1 + 1) % 3 = 2 and so the weight 0.75; row 1,
    // column 2 has remainder 0 and the weight 0.25.
    return 0.25 * (1 + (row + column) % 3);
}
double Value(int row, int column)
{
    // Row 2, column 3 gives 35. The values are whole numbers, so their products with the weights
    // are whole quarters and stay exact in a double.
    return row * 16.0 + column;
}

// Zone table with record 0 for the totals: count = weights, sum = weighted values, weight = cells;
// over the cells of one instance, or of all with owner -1.
std::vector<ZoneRecord> SumZones(const Decomposed& run, int owner)
{
    // One record more than there are zones, because index 0 holds the totals and a zone's code is
    // its index.
    std::vector<ZoneRecord> records(kZones + 1, ZoneRecord{0, 0, 0, 0, 0});
    for (int zone = 0; zone <= kZones; ++zone)
    {
        // Code and share are set in every record, also on an instance without cells, so that
        // ExpectRecords can tell whether a call has changed them.
        records[zone].code = zone;
        records[zone].share = 0.5 * zone;
    }
    for (int row = 1; row <= tarnutest::Rows(run.basin); ++row)
    {
        for (int c = 1; c <= tarnutest::Columns(run.basin); ++c)
        {
            // Cells without an owner must be skipped before the zone is computed: the character
            // minus '0' serves as an index below and is a zone code only inside the basin.
            if (run.owners[row][c] < 0 || (owner >= 0 && run.owners[row][c] != owner))
            {
                continue;
            }
            // The drawing counts rows and columns from 0, the owner table from 1.
            const int zone = run.basin[row - 1][c - 1] - '0';
            // Each cell is added twice, to the totals and to its zone. This relies on zone codes
            // starting at 1, since a zone 0 would be counted double in record 0.
            for (int record : {0, zone})
            {
                records[record].count += Weight(row, c);
                records[record].sum += Weight(row, c) * Value(row, c);
                records[record].weight += 1.0;
            }
        }
    }
    return records;
}

// Count and sum are compared with one table and the weight with another, because a reduction
// without weights leaves the two in different states. Code and share must still hold what SumZones
// set, also where the sums are expected to be zero. Comparison is exact, which the choice of
// weights and values permits.
void ExpectRecords(const std::vector<ZoneRecord>& actual, const std::vector<ZoneRecord>& count,
                   const std::vector<ZoneRecord>& weight)
{
    for (int zone = 0; zone <= kZones; ++zone)
    {
        SCOPED_TRACE("zone " + std::to_string(zone));
        EXPECT_EQ(actual[zone].count, count[zone].count);
        EXPECT_EQ(actual[zone].sum, count[zone].sum);
        EXPECT_EQ(actual[zone].weight, weight[zone].weight);
        EXPECT_EQ(actual[zone].code, zone);
        EXPECT_EQ(actual[zone].share, 0.5 * zone);
    }
}

TEST_F(ZoneSumsTest, ReducedSumsEqualTheSerialSums)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const std::vector<ZoneRecord> serial = SumZones(run, -1);
        const std::vector<ZoneRecord> own = SumZones(run, Rank());
        // What the other instances must hold after a reduction: their contributions are cleared,
        // so a later addition would not count them again.
        const std::vector<ZoneRecord> zeros(kZones + 1, ZoneRecord{0, 0, 0, 0, 0});

        std::vector<ZoneRecord> records = own;
        // The count passed is that of the zones, without the totals record, although record 0 is
        // reduced as well.
        ReduceZoneSums(records.data(), kZones, true);
        ExpectRecords(records, Rank() == 0 ? serial : zeros, Rank() == 0 ? serial : zeros);
        BroadcastZoneSums(records.data(), kZones);
        ExpectRecords(records, serial, serial);

        // Without the weights each instance keeps its own, until the broadcast hands out the
        // first instance's.
        records = own;
        // With false the weight stays out of the reduction, so each instance must still find its
        // own cell count there, the first instance included.
        ReduceZoneSums(records.data(), kZones, false);
        ExpectRecords(records, Rank() == 0 ? serial : zeros, own);
        BroadcastZoneSums(records.data(), kZones);
        // The broadcast copies the weight too. All instances therefore end with the cell count of
        // instance 0 alone, next to count and sum of the whole basin.
        ExpectRecords(records, serial, SumZones(run, 0));
    }
}

TEST(ZoneSums, SumZoneTriplesAddsCountSumAndWeightOnly)
{
    ZoneRecord input[2] = {{1, 2, 3, 4, 5}, {0.5, 0.25, 9, 9, 0.125}};
    ZoneRecord inout[2] = {{10, 20, 30, 40, 50}, {1, 1, 7, 8, 1}};
    // The length counts whole records and not doubles: both records are expected to change with n
    // = 2. In the first, 1 + 10 = 11, 2 + 20 = 22 and 5 + 50 = 55, while 30 and 40 stay as they
    // were in the second operand.
    int n = 2;
    MPI_Datatype type = MPI_DOUBLE;
    SumZoneTriples(input, inout, &n, &type);
    const ZoneRecord expected[2] = {{11, 22, 30, 40, 55}, {1.5, 1.25, 7, 8, 1.125}};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(inout[i].count, expected[i].count);
        EXPECT_EQ(inout[i].sum, expected[i].sum);
        EXPECT_EQ(inout[i].code, expected[i].code);
        EXPECT_EQ(inout[i].share, expected[i].share);
        EXPECT_EQ(inout[i].weight, expected[i].weight);
    }
}

// Mask: the cells of zone 2, as the lake cells of the routing.
// Bytes the process holds from the heap (the sanitizer's own allocator counts them under it).
std::size_t HeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // glibc reports blocks that it maps separately, as it does for large requests, in hblkhd and
    // not in uordblks. Without that term the growth of a large buffer could go unnoticed.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// An owner that adds its cells once per sub-step into an interval of the step (the soil model's
// statistics) makes a pass over its rows per sub-step. Three thousand passes sum every cell three
// thousand times, also a cell added in two parts (as a glacier's share and the rest), and hold the
// memory of one pass: a million sub-steps a step had grown the sums by tens of megabytes a second.
// Weights and values are quarters, so that every order of addition gives the same sums.
TEST_F(ZoneSumsTest, ManyPassesOfOneIntervalSumEveryPassWithoutGrowing)
{
    constexpr int kPasses = 3000;
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const int rows = tarnutest::Rows(run.basin);
        const int columns = tarnutest::Columns(run.basin);
        RowOrderedZoneSums sums;
        sums.Resize(kZones, 16);
        sums.Clear();
        std::size_t afterTenPasses = 0;
        for (int pass = 1; pass <= kPasses; ++pass)
        {
            for (int row = 1; row <= rows; ++row)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    if (!run.Own(row, c))
                    {
                        continue;
                    }
                    const int zone = run.basin[row - 1][c - 1] - '0';
                    const double w = Weight(row, c);
                    // A third of the diagonals takes the split path. Row 1, column 2 has weight
                    // 0.25 and value 18, so each half adds 0.125 and 2.25, together the 0.25 and
                    // 4.5 of an undivided cell. The last arguments 0.5 and 0.5 make it one cell
                    // again.
                    if ((row + c) % 3 == 0)
                    {
                        sums.Add(row, c, zone, 0.5 * w, 0.5 * w * Value(row, c), 0.5);
                        sums.Add(row, c, zone, 0.5 * w, 0.5 * w * Value(row, c), 0.5);
                    }
                    else
                    {
                        sums.Add(row, c, zone, w, w * Value(row, c), 1.0);
                    }
                }
            }
            if (pass == 10)
            {
                // The reference is taken after some passes and not at the start, so that buffers
                // which reach their size in the first passes do not count as growth.
                afterTenPasses = HeapBytes();
            }
        }
        // Read before records and Combine allocate anything, so the difference comes from the
        // passes alone. The 1024 bytes leave room for small allocations that do not depend on the
        // number of passes.
        const std::size_t atTheEnd = HeapBytes();
        EXPECT_LE(atTheEnd, afterTenPasses + 1024)
            << "instance " << Rank() << ": " << afterTenPasses << " bytes after 10 passes, "
            << atTheEnd << " after " << kPasses;
        std::vector<ZoneRecord> records(kZones + 1, ZoneRecord{0, 0, 0, 0, 0});
        // Called on every instance, though only the first one compares the result.
        sums.Combine(records.data(), true);
        if (Rank() == 0)
        {
            const std::vector<ZoneRecord> once = SumZones(run, -1);
            for (int zone = 1; zone <= kZones; ++zone)
            {
                SCOPED_TRACE("zone " + std::to_string(zone));
                // Multiplying the sums of one pass is exact here, so equality can be demanded
                // instead of a tolerance.
                EXPECT_EQ(records[zone].count, kPasses * once[zone].count);
                EXPECT_EQ(records[zone].sum, kPasses * once[zone].sum);
                EXPECT_EQ(records[zone].weight, kPasses * once[zone].weight);
            }
        }
    }
}

class MaskedCellsTest : public ZoneSumsTest
{
protected:
    // Asks the drawing and not the mask grid, so expectations stay independent of the grid handed
    // to the transfer.
    static bool Masked(const Decomposed& run, int row, int c)
    {
        return run.basin[row - 1][c - 1] == '2';
    }
    static tarnutest::TestMatrix Mask(const Decomposed& run)
    {
        tarnutest::TestMatrix mask = run.NewGrid(kNodata);
        // The first instance fills the whole grid, the others just the rows they hold; other rows
        // must not be touched there.
        const int first = run.decomposition.instance == 0 ? 1 : FirstHeldRow(run.decomposition);
        const int last = run.decomposition.instance == 0 ? tarnutest::Rows(run.basin)
                                                         : LastHeldRow(run.decomposition);
        for (int row = first; row <= last; ++row)
        {
            for (int c = 1; c <= tarnutest::Columns(run.basin); ++c)
            {
                mask.Rows()[row][c] = Masked(run, row, c) ? 4.0 : kNodata;
            }
        }
        return mask;
    }
    // Number of masked cells for each owner, indexed by instance. Every instance counts over the
    // whole drawing and so arrives at the same table. A masked cell needs an owner of 0 or more,
    // as the owner is the index.
    static std::vector<int64_t> Counts(const Decomposed& run)
    {
        std::vector<int64_t> counts(Size(), 0);
        for (int row = 1; row <= tarnutest::Rows(run.basin); ++row)
        {
            for (int c = 1; c <= tarnutest::Columns(run.basin); ++c)
            {
                if (Masked(run, row, c))
                {
                    ++counts[run.owners[row][c]];
                }
            }
        }
        return counts;
    }
};

TEST_F(MaskedCellsTest, ScatterAndGatherMoveTheMaskCellsOnly)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const MpiDecomposition& d = run.decomposition;
        const bool first = d.instance == 0;
        tarnutest::TestMatrix mask = Mask(run);
        const std::vector<int64_t> counts = Counts(run);
        tarnutest::TestMatrix values = run.NewGrid(kUntouched);
        double** v = values.Rows();
        // Only the first instance starts with real values. Elsewhere the grid keeps kUntouched,
        // which shows afterwards exactly which cells the scatter wrote.
        for (int row = 1; first && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                v[row][c] = CellValue(row, c);
            }
        }
        ScatterMaskedCells(d, v, mask.Rows(), counts.data(), diag_);
        for (int row = FirstHeldRow(d); !first && row <= LastHeldRow(d); ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // Both conditions are needed: a masked cell in a held row that belongs to another
                // instance must stay untouched, and so must an own cell outside the mask.
                const bool moved = run.Own(row, c) && Masked(run, row, c);
                EXPECT_EQ(v[row][c], moved ? CellValue(row, c) : kUntouched)
                    << "row " << row << " column " << c;
            }
        }

        // Owners change their mask cells; the first instance collects them into a target.
        for (int row = d.firstRow; row <= d.lastRow; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                if (run.Own(row, c) && Masked(run, row, c))
                {
                    // The changed sign tells values that come back from the owners apart from
                    // those the first instance still has from the start.
                    v[row][c] = -CellValue(row, c);
                }
            }
        }
        // The other instances get an empty row range, 1 to 0, and pass no target below.
        tarnutest::TestMatrix target(d.nrows, d.ncols, 1, first ? d.nrows : 0, 3.0);
        GatherMaskedCells(d, v, mask.Rows(), counts.data(), first ? target.Rows() : nullptr, diag_);
        for (int row = 1; first && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // With a single instance nothing is transferred and the target keeps its 3.0. With
                // several, the first instance's own masked cells must reach the target as well.
                const bool gathered = Size() > 1 && Masked(run, row, c);
                EXPECT_EQ(target.Rows()[row][c], gathered ? -CellValue(row, c) : 3.0)
                    << "row " << row << " column " << c;
            }
        }
        // Without a target the values land in the value grid itself.
        GatherMaskedCells(d, v, mask.Rows(), counts.data(), nullptr, diag_);
        for (int row = 1; first && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // A single instance has changed its own cells in place, so they are negative
                // without a transfer. Cells outside the mask must still hold their first values.
                const bool masked = Masked(run, row, c) && (Size() > 1 || run.Own(row, c));
                EXPECT_EQ(v[row][c], masked ? -CellValue(row, c) : CellValue(row, c))
                    << "row " << row << " column " << c;
            }
        }
    }
}

TEST_F(MaskedCellsTest, WrongCountsStopBeforeAnyValueMoves)
{
    Decomposed run(tarnutest::Basins().front().basin, tarnutest::EqualMeasures(), diag_);
    const MpiDecomposition& d = run.decomposition;
    tarnutest::TestMatrix mask = Mask(run);
    std::vector<int64_t> counts = Counts(run);
    // Entry 0 stays correct, so a run with one instance has no wrong count and must pass without
    // an error.
    for (std::size_t i = 1; i < counts.size(); ++i)
    {
        ++counts[i];
    }
    tarnutest::TestMatrix values = run.NewGrid(kUntouched);
    for (int gather = 0; gather <= 1; ++gather)
    {
        SCOPED_TRACE(gather == 1 ? "gather" : "scatter");
        // Emptied for each direction, so that the message of the scatter cannot satisfy the check
        // of the gather.
        console_.str("");
        int code = 0;
        try
        {
            if (gather == 1)
            {
                GatherMaskedCells(d, values.Rows(), mask.Rows(), counts.data(), nullptr, diag_);
            }
            else
            {
                ScatterMaskedCells(d, values.Rows(), mask.Rows(), counts.data(), diag_);
            }
        }
        catch (int thrown)
        {
            code = thrown;
        }
        // The same code is expected on every instance, while the message is looked for on the
        // first one only.
        EXPECT_EQ(code, Size() > 1 ? kMaskCellCount : 0);
        if (Rank() == 0 && Size() > 1)
        {
            // The table is one too high, so the number really owned is counts[1] - 1.
            EXPECT_NE(console_.str().find(
                          "MPI-Regions: instance 1 owns " + std::to_string(counts[1] - 1) +
                          " mask cells, but the transfer expects " + std::to_string(counts[1])),
                      std::string::npos)
                << console_.str();
        }
    }
}

}  // namespace
