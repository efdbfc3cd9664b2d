/*
 * Checks how the cells of a zone grid are divided among the MPI instances and which halo cells
 * they then exchange. A test builds a small basin, runs the division on every rank and compares
 * the result with an owner grid worked out separately, or with numbers written out by hand. The
 * division is collective, so all ranks have to walk through the same basins and cases in the same
 * order. The log is checked on rank 0 alone, while cell counts, error codes and runs are checked
 * on each rank.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/mpidecomposition.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::Basin;
using tarnutest::Decomposed;
using tarnutest::kNodata;
using tarnutest::Rank;
using tarnutest::Size;

class CreateMpiRegionsTest : public tarnutest::TempDirTest
{
protected:
    // Declared before diag_, which takes its address, so the stream is built first and destroyed
    // last. GoogleTest makes a new fixture for every test, so the log starts empty in each.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

// Every instance computes its own copy of the division; the first instance's grids cover the
// whole grid and the others' their held rows.
void ExpectDivision(const Decomposed& run)
{
    const MpiDecomposition& d = run.decomposition;
    const int rows = tarnutest::Rows(run.basin);
    const int columns = tarnutest::Columns(run.basin);
    // One entry more than there are instances. Owners run from 0 to Size() - 1, so the last entry
    // stays 0, and the comparison below expects the same of cellsPerInstance.
    std::vector<long> cells(Size() + 1, 0);
    // Rows count from 1, so -1 can stand for "no own row seen yet".
    int firstRow = -1;
    int lastRow = -1;
    for (int row = 1; row <= rows; ++row)
    {
        for (int column = 1; column <= columns; ++column)
        {
            const int owner = run.owners[row][column];
            if (owner >= 0)
            {
                ++cells[owner];
            }
            if (owner == d.instance)
            {
                // Rows are scanned upwards: the first hit is kept, while lastRow is overwritten by
                // each later one.
                firstRow = firstRow < 0 ? row : firstRow;
                lastRow = row;
            }
        }
    }
    EXPECT_EQ(d.firstRow, firstRow);
    EXPECT_EQ(d.lastRow, lastRow);
    // The loop below indexes up to Size(), so the length must be right first. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(d.cellsPerInstance.size(), static_cast<std::size_t>(Size()) + 1);
    for (int i = 0; i <= Size(); ++i)
    {
        EXPECT_EQ(d.cellsPerInstance[i], cells[i]) << "instance " << i;
    }
    const int first = d.instance == 0 ? 1 : FirstHeldRow(d);
    const int last = d.instance == 0 ? rows : LastHeldRow(d);
    for (int row = first; row <= last; ++row)
    {
        for (int column = 1; column <= columns; ++column)
        {
            const int owner = run.owners[row][column];
            // The owner grid marks cells outside the basin with a negative number, the regions
            // grid with kNodata, so one is translated into the other.
            EXPECT_EQ(d.regions[row][column], owner < 0 ? kNodata : owner)
                << "row " << row << " column " << column;
        }
    }
}

TEST_F(CreateMpiRegionsTest, DividesValidCellsInProportionToSpeed)
{
    struct Case
    {
        const char* name;
        double (*measure)(int instance);  // the content of each instance's speed file
    };
    // A measure is a time: the larger it is, the slower the instance. In the last two cases the
    // first instance's 0 or -5 is to be read as 1, which makes all instances equally fast.
    const Case cases[] = {
        {"equal speed", [](int) { return 2.0; }},
        {"higher instances slower", [](int i) { return 1.0 + i; }},
        {"first instance slower", [](int i) { return i == 0 ? 3.0 : 1.0; }},
        {"measure 0 counts as 1", [](int i) { return i == 0 ? 0.0 : 1.0; }},
        {"negative measure counts as 1", [](int i) { return i == 0 ? -5.0 : 1.0; }},
    };
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(basin.name) + ", " + c.name);
            // Each rank fills in the measures of all instances, not just its own, because the
            // expected owners depend on every one of them.
            std::vector<double> measures(Size());
            for (int i = 0; i < Size(); ++i)
            {
                measures[i] = c.measure(i);
            }
            Decomposed run(basin.basin, measures, diag_);
            // ExpectDivision indexes the owner rows without a check of its own, so an empty grid
            // has to end the test here.
            ASSERT_FALSE(run.owners.empty());
            ExpectDivision(run);
            // The decomposition, the returned grids and the pool entries must agree on the same
            // grids; the names are those under which the pool is asked for them.
            EXPECT_EQ(run.decomposition.regions, run.grids.regions);
            EXPECT_EQ(run.decomposition.strips, run.grids.strips);
            EXPECT_EQ(run.grids.regions, run.pool.Grid("MPIRegions"));
            EXPECT_EQ(run.grids.strips, run.pool.Grid("MPIHelper"));
            EXPECT_EQ(run.grids.halo, run.pool.Grid("MPIHalo"));
        }
    }
}

TEST_F(CreateMpiRegionsTest, SpeedFileWithoutNumberCountsAsOne)
{
    const Basin basin = tarnutest::Basins().front().basin;
    tarnutest::TestMatrix zone = tarnutest::ZoneGrid(basin);
    tarnutest::TestPool pool(tarnutest::Rows(basin), tarnutest::Columns(basin));
    // GridGeometry takes columns before rows, the reverse of TestPool above.
    MpiDecomposition d = MakeDecomposition(
        GridGeometry{tarnutest::Columns(basin), tarnutest::Rows(basin), 0, 0, 100, kNodata});
    // The first instance's file holds no number; every other instance is three times slower.
    const std::string file = tarnutest::WriteSpeedFile(Rank() == 0 ? "fast\n" : "3\n");
    CreateMpiRegions(d, zone.Rows(), pool.Registrar(), diag_, file);
    std::vector<double> measures(Size(), 3.0);
    // A file without a number is read as 0, as the log line checked below shows, and 0 then counts
    // as 1. The first instance is thus three times as fast as each of the others.
    measures[0] = 0.0;
    const auto owners = tarnutest::ExpectedOwners(basin, measures);
    long expected = 0;
    for (const auto& row : owners)
    {
        for (int owner : row)
        {
            expected += owner == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(d.cellsPerInstance[0], expected);
    if (Rank() == 0)
    {
        // The 54 cells are those of the first entry of Basins(), so this text has to change with
        // that entry.
        EXPECT_NE(console_.str().find("received MPI wtime: 0 for instance: 0"), std::string::npos);
        EXPECT_NE(console_.str().find("MPI regular cells: 54\nMPI river cells: 0"),
                  std::string::npos);
    }
}

TEST_F(CreateMpiRegionsTest, TwoEqualInstancesSplitElevenCells)
{
    if (Size() != 2)
    {
        GTEST_SKIP() << "the example needs two instances";
    }
    // The basin has 3 + 4 + 4 = 11 cells. Half of that is 5.5; instance 1 gets 6 and instance 0
    // the remaining 5. Row 3 is therefore shared: its first three cells go to instance 1, its
    // fourth to instance 0.
    const Basin basin = {"........", ".111....", "1111....", "1111....", "........"};
    Decomposed run(basin, tarnutest::EqualMeasures(), diag_);
    EXPECT_EQ(run.decomposition.cellsPerInstance[0], 5);
    EXPECT_EQ(run.decomposition.cellsPerInstance[1], 6);
    if (Rank() == 0)
    {
        // Instance 1 takes the first six cells in row order.
        const Basin owners = {"........", ".111....", "1110....", "0000....", "........"};
        for (int row = 1; row <= 5; ++row)
        {
            for (int column = 1; column <= 8; ++column)
            {
                // The strings count from 0, the grid's rows and columns from 1.
                const char owner = owners[row - 1][column - 1];
                EXPECT_EQ(run.decomposition.regions[row][column],
                          owner == '.' ? kNodata : owner - '0');
            }
        }
        EXPECT_NE(console_.str().find("MPI num cells: 5 for instance: 0"), std::string::npos);
        EXPECT_NE(console_.str().find("MPI num cells: 6 for instance: 1"), std::string::npos);
        EXPECT_NE(console_.str().find("MPI performance weight: 0.5 for instance: 1"),
                  std::string::npos);
    }
}

// The strip lists read back as the rows they describe.
TEST_F(CreateMpiRegionsTest, StripListsDescribeTheirRows)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const MpiDecomposition& d = run.decomposition;
        if (d.instance == 0)
        {
            for (int row = 1; row <= d.nrows; ++row)
            {
                // On the first instance a list starts with the number of leading columns to skip,
                // followed by pairs of value and cell count, with nodata stretches as pairs too.
                // In 8 columns, the list 0, then (1, 3), (0, 1), (nodata, 4) reads back as columns
                // 1 to 3 for instance 1, column 4 for instance 0 and nodata in 5 to 8.
                const double* pairs = d.strips[row];
                std::vector<double> described(d.ncols + 1, kNodata);
                int column = static_cast<int>(pairs[0]) + 1;
                // The last usable element of a row is number ncols, so 2 * k may not pass it; a
                // count below 1 ends a shorter list.
                for (int k = 1; 2 * k <= d.ncols && pairs[2 * k] >= 1; ++k)
                {
                    for (int n = 0; n < pairs[2 * k]; ++n)
                    {
                        // Stops before a list that is too long writes past the end of described.
                        ASSERT_LE(column, d.ncols) << "row " << row;
                        described[column++] = pairs[2 * k - 1];
                    }
                }
                // Ending at ncols + 1 shows that the list accounts for the whole row, including
                // any nodata after the last valid cell.
                EXPECT_EQ(column, d.ncols + 1) << "row " << row;
                for (int c = 1; c <= d.ncols; ++c)
                {
                    EXPECT_EQ(described[c], d.regions[row][c]) << "row " << row << " col " << c;
                }
            }
            // The other instances keep their lists in another form, which the loop below reads.
            continue;
        }
        for (int row = d.firstRow; row <= d.lastRow; ++row)
        {
            // Here a pair is first column and cell count, and only own cells are listed: (2, 3)
            // stands for columns 2 to 4. A first column below 1 ends the list, and element 0 is
            // not read.
            const double* pairs = d.strips[row];
            std::vector<bool> described(d.ncols + 1, false);
            for (int k = 1; 2 * k <= d.ncols && pairs[2 * k - 1] >= 1; ++k)
            {
                for (int n = 0; n < pairs[2 * k]; ++n)
                {
                    described[static_cast<int>(pairs[2 * k - 1]) + n] = true;
                }
            }
            for (int c = 1; c <= d.ncols; ++c)
            {
                // Cells of other instances and nodata cells must both stay unmarked, since only
                // own cells may be described.
                EXPECT_EQ(described[c], run.Own(row, c)) << "row " << row << " col " << c;
            }
        }
    }
}

TEST_F(CreateMpiRegionsTest, HaloAndRunsCoverTheNeighbourCells)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const MpiDecomposition& d = run.decomposition;
        // Counts instead of flags, so that a cell received twice shows up as 2.
        std::vector<std::vector<int>> covered(d.nrows + 1, std::vector<int>(d.ncols + 1, 0));
        long halfCells = 0;
        for (const HaloRun& run1 : d.receiveRuns)
        {
            // Both row checks come before the row is used as an index into covered.
            ASSERT_GE(run1.row, FirstHeldRow(d));
            ASSERT_LE(run1.row, LastHeldRow(d));
            for (int c = run1.firstColumn; c < run1.firstColumn + run1.cellCount; ++c)
            {
                EXPECT_FALSE(run.Own(run1.row, c)) << "a run would overwrite an own cell";
                // A run may span nodata cells, so one run can bridge a hole between two cells of
                // its partner. It may not touch a cell of a third instance.
                EXPECT_TRUE(run.owners[run1.row][c] == run1.partner || run.owners[run1.row][c] < 0);
                ++covered[run1.row][c];
            }
            halfCells += run1.cellCount;
        }
        for (int row = FirstHeldRow(d); row <= LastHeldRow(d); ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                const bool halo = run.Halo(row, c);
                // The halo grid names the owner to ask for each halo cell; own cells and all
                // others in the held rows carry kNodata.
                EXPECT_EQ(run.grids.halo[row][c], halo ? run.owners[row][c] : kNodata)
                    << "row " << row << " col " << c;
                if (halo)
                {
                    // A count of 0 would leave the cell without its neighbour's value, and 2 would
                    // mean that two runs deliver it.
                    EXPECT_EQ(covered[row][c], 1) << "row " << row << " col " << c;
                }
            }
        }
        // What one instance asks of another is exactly what that one sends it, in order.
        std::vector<int> mine;
        for (const HaloRun& r : d.receiveRuns)
        {
            // Each run becomes four ints, which is why the loop over all requests steps by 4 and
            // finds the partner at n + 3.
            mine.insert(mine.end(), {r.row, r.firstColumn, r.cellCount, r.partner});
        }
        int length = static_cast<int>(mine.size());
        std::vector<int> lengths(Size());
        // The lengths travel first because MPI_Allgatherv needs the count and offset of every
        // rank's part before it can receive them.
        MPI_Allgather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, MPI_COMM_WORLD);
        std::vector<int> offsets(Size(), 0);
        for (int i = 1; i < Size(); ++i)
        {
            // Running sum of the lengths: 8, 4 and 12 ints give the offsets 0, 8 and 12, and the
            // total is 12 + 12 = 24.
            offsets[i] = offsets[i - 1] + lengths[i - 1];
        }
        std::vector<int> all(offsets.back() + lengths.back());
        MPI_Allgatherv(mine.data(), length, MPI_INT, all.data(), lengths.data(), offsets.data(),
                       MPI_INT, MPI_COMM_WORLD);
        std::vector<HaloRun> expectedSends;
        for (int requester = 0; requester < Size(); ++requester)
        {
            for (int n = offsets[requester]; n < offsets[requester] + lengths[requester]; n += 4)
            {
                // A run requested from this instance is one it has to send, so the partner turns
                // from the asked instance into the asking one. The expected order is by requester,
                // then as that requester listed its runs.
                if (all[n + 3] == d.instance)
                {
                    expectedSends.push_back({all[n], all[n + 1], all[n + 2], requester});
                }
            }
        }
        ASSERT_EQ(d.sendRuns.size(), expectedSends.size());
        for (std::size_t n = 0; n < expectedSends.size(); ++n)
        {
            EXPECT_EQ(d.sendRuns[n].row, expectedSends[n].row);
            EXPECT_EQ(d.sendRuns[n].firstColumn, expectedSends[n].firstColumn);
            EXPECT_EQ(d.sendRuns[n].cellCount, expectedSends[n].cellCount);
            EXPECT_EQ(d.sendRuns[n].partner, expectedSends[n].partner);
        }
        if (Size() == 1)
        {
            EXPECT_TRUE(d.receiveRuns.empty());
            EXPECT_TRUE(d.sendRuns.empty());
            EXPECT_EQ(halfCells, 0);
        }
    }
}

// A refusal reaches every instance alike, so none waits for a partner that has stopped.
TEST_F(CreateMpiRegionsTest, RefusesDivisionsTheExchangeCouldNotServe)
{
    struct Case
    {
        const char* name;
        Basin basin;
        double nodata;
        // A plain function pointer, so the lambdas cannot capture; the slow case calls Size()
        // instead of using the local size.
        double (*measure)(int instance);
        bool refused;  // with this communicator
        int code;
        std::string message;
    };
    const int size = Size();
    const std::vector<Case> cases = {
        {"two cells",
         {"........", ".1......", "..1....."},
         kNodata,
         [](int) { return 1.0; },
         size > 2,
         kMpiDivision,
         "would compute 0 of the 2 valid cells"},
        {"highest instance far too slow",
         {"1111", "1111"},
         kNodata,
         [](int i) { return i == Size() - 1 ? 1000.0 : 1.0; },
         size > 1,
         kMpiDivision,
         "of the 8 valid cells; every instance needs at least one cell"},
        {"nodata 0 would read as instance 0",
         {"0011", "0111"},
         0.0,
         [](int) { return 1.0; },
         size > 1,
         kMpiDivision,
         "MPI-Regions: the nodata value 0 of the zone grid"},
        // Holes in the first instance's last row: more pairs than an 8-column row can hold.
        {"holes beyond the strip limit",
         {"11111111", "11111111", "1.1.1.11"},
         kNodata,
         [](int) { return 1.0; },
         size > 1,
         kTooManyStrips,
         "MPI-Regions: to much strips to be stored in a grid row in row 3"},
        {"three columns",
         {"111", "111", "111"},
         kNodata,
         [](int) { return 1.0; },
         size > 1,
         kTooManyStrips,
         "MPI-Regions: to much strips to be stored in a grid row in row 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases log into the same stream, so without this a message from an earlier case could
        // satisfy the search below.
        console_.str("");
        tarnutest::TestMatrix zone = tarnutest::ZoneGrid(c.basin, c.nodata);
        tarnutest::TestPool pool(tarnutest::Rows(c.basin), tarnutest::Columns(c.basin));
        MpiDecomposition d = MakeDecomposition(GridGeometry{
            tarnutest::Columns(c.basin), tarnutest::Rows(c.basin), 0, 0, 100, c.nodata});
        const std::string file = tarnutest::WriteSpeedFile(tarnutest::SpeedText(c.measure(Rank())));
        int code = 0;
        // Errors arrive as thrown ints, and code stays 0 when the call returns normally.
        try
        {
            CreateMpiRegions(d, zone.Rows(), pool.Registrar(), diag_, file);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.refused ? c.code : 0);
        if (Rank() == 0 && c.refused)
        {
            EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
        }
    }
}

TEST_F(CreateMpiRegionsTest, MeasuresItsSpeedWithoutSpeedFile)
{
    // Twelve cells allow at most twelve instances, as each must get one.
    const Basin basin = tarnutest::Basins()[2].basin;  // 12 cells
    tarnutest::TestMatrix zone = tarnutest::ZoneGrid(basin);
    tarnutest::TestPool pool(tarnutest::Rows(basin), tarnutest::Columns(basin));
    MpiDecomposition d = MakeDecomposition(
        GridGeometry{tarnutest::Columns(basin), tarnutest::Rows(basin), 0, 0, 100, kNodata});
    CreateMpiRegions(d, zone.Rows(), pool.Registrar(), diag_, "no such file");
    long cells = 0;
    // Measured speeds differ from run to run, so only what holds for any division is checked: no
    // instance goes without a cell, and the cells add up.
    for (int i = 0; i < Size(); ++i)
    {
        EXPECT_GE(d.cellsPerInstance[i], 1);
        cells += d.cellsPerInstance[i];
    }
    EXPECT_EQ(cells, 12);
    if (Rank() == 0)
    {
        EXPECT_NE(console_.str().find("MPI wtime: "), std::string::npos);
        EXPECT_NE(console_.str().find("for instance: 0"), std::string::npos);
    }
}

TEST(GridGeometryMpi, BroadcastGivesEveryInstanceTheFirstInstancesHeader)
{
    GridGeometry geometry;
    if (Rank() == 0)
    {
        // Only rank 0 sets these values, so the others can have them only from the broadcast. The
        // fractions are exact in double, which allows EXPECT_EQ, while 5200000.25 would lose its
        // quarter in a float.
        geometry = GridGeometry{12, 7, 3500000.5, 5200000.25, 25.0, -9999.0};
    }
    BroadcastGridGeometry(geometry);
    EXPECT_EQ(geometry.ncols, 12);
    EXPECT_EQ(geometry.nrows, 7);
    EXPECT_EQ(geometry.xllcorner, 3500000.5);
    EXPECT_EQ(geometry.yllcorner, 5200000.25);
    EXPECT_EQ(geometry.cellsize, 25.0);
    EXPECT_EQ(geometry.nodata_value, -9999.0);
    const MpiDecomposition d = MakeDecomposition(geometry);
    EXPECT_EQ(d.instance, Rank());
    EXPECT_EQ(d.instanceCount, Size());
    // Before CreateMpiRegions has run, the row range is the whole grid on every instance.
    EXPECT_EQ(d.firstRow, 1);
    EXPECT_EQ(d.lastRow, 7);
}

TEST_F(CreateMpiRegionsTest, ColumnRangesSpanTheZoneCellsOfOwnRows)
{
    // Row 3 has cells in columns 4 to 9 with nodata between; rows 1 and 7 have none. The rows
    // are wide enough for the strips of row 3 at any instance count used here.
    Basin basin = {"", "..1111", "...1..1.1", "..111111", "..11111", "....11", ""};
    for (std::string& row : basin)
    {
        // The literals above leave out trailing nodata; this gives all rows the same 20 columns.
        row.resize(20, '.');
    }
    Decomposed run(basin, tarnutest::EqualMeasures(), diag_);
    const MpiDecomposition& d = run.decomposition;
    // Indexed by row, with entry 0 unused. {0, -1} is the empty range: last lies below first, so a
    // loop over it does nothing.
    const ColumnRange expected[] = {{0, -1}, {0, -1}, {3, 6}, {4, 9},
                                    {3, 8},  {3, 7},  {5, 6}, {0, -1}};
    ASSERT_EQ(d.columnRange.size(), 8U);
    for (int row = 0; row <= 7; ++row)
    {
        // The first instance keeps the ranges of all rows, the others those of their own rows. A
        // range covers the valid cells of the whole row, whoever owns them, so row 3 gives 4 to 9
        // even where two instances share it.
        const bool kept = d.instance == 0 || (row >= d.firstRow && row <= d.lastRow);
        EXPECT_EQ(d.columnRange[row].first, kept ? expected[row].first : 0) << "row " << row;
        EXPECT_EQ(d.columnRange[row].last, kept ? expected[row].last : -1) << "row " << row;
    }
}

}  // namespace
