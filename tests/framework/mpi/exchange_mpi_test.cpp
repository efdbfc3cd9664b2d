/*
 * Checks how grids and stacks of levels move between MPI instances: halo exchange between
 * neighbours, scatter from the first instance and gather back to it. Cells get values computed
 * from their position, so any instance can work out what a cell should hold without asking its
 * owner, and a marker value shows which cells were never written. The last two tests turn to rows
 * with too many strips, which must be refused with the same code on the instances concerned. All
 * instances run the same sequence of operations, since the transfers need their partners.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::Basin;
using tarnutest::CellValue;
using tarnutest::Decomposed;
using tarnutest::kNodata;
using tarnutest::kUntouched;
using tarnutest::Rank;
using tarnutest::Size;

constexpr int kLevels = 2;  // stacks hold levels 0 .. 2

// The stream is handed the address of the console string, so the string has to be declared first
// and outlive it.
class ExchangeTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

TEST_F(ExchangeTest, HaloCellsHoldTheNeighbourValues)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const MpiDecomposition& d = run.decomposition;
        // Everything starts at the marker, so a cell that still holds it after the exchange was
        // not written with a position value.
        tarnutest::TestMatrix grid = run.NewGrid(kUntouched);
        tarnutest::TestStack stack = run.NewStack(kLevels, kUntouched);
        double** g = grid.Rows();
        double*** s = stack.Cells();
        for (int row = d.firstRow; row <= d.lastRow; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // Halo cells are deliberately left at the marker: a right value there can only
                // have come from the neighbour.
                if (run.Own(row, c))
                {
                    g[row][c] = CellValue(row, c);
                    for (int level = 0; level <= kLevels; ++level)
                    {
                        s[row][c][level] = CellValue(row, c, level);
                    }
                }
            }
        }
        ExchangeHalo(d, g);
        ExchangeStackHalo(d, s, kLevels);
        // The held rows include the halo rows around the instance's own rows, so this range can be
        // wider than the one filled above.
        for (int row = FirstHeldRow(d); row <= LastHeldRow(d); ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(c));
                if (run.Own(row, c) || run.Halo(row, c))
                {
                    EXPECT_EQ(g[row][c], CellValue(row, c));
                    for (int level = 0; level <= kLevels; ++level)
                    {
                        EXPECT_EQ(s[row][c][level], CellValue(row, c, level));
                    }
                }
                else if (run.owners[row][c] < 0)
                {
                    // Nodata cells between two halo cells travel along, with the owner's value.
                    EXPECT_EQ(g[row][c], kUntouched);
                    // The owners left their nodata cells at the marker too, so the marker is right
                    // whether or not the cell travelled along.
                    EXPECT_EQ(s[row][c][0], kUntouched);
                }
                else
                {
                    // A cell of another instance that is not in the halo may be carried along
                    // between halo cells. Both outcomes are accepted, but a value belonging to a
                    // different position is not.
                    EXPECT_TRUE(g[row][c] == kUntouched || g[row][c] == CellValue(row, c));
                }
            }
        }
    }
}

TEST_F(ExchangeTest, GatherOfScatterIsTheGrid)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const MpiDecomposition& d = run.decomposition;
        const bool first = d.instance == 0;
        // The expected content of the complete grid: the position value inside the basin, nodata
        // where the owner is negative.
        auto whole = [&](int row, int c, int level)
        { return run.owners[row][c] >= 0 ? CellValue(row, c, level) : kNodata; };

        tarnutest::TestMatrix grid = run.NewGrid(kUntouched);
        tarnutest::TestStack stack = run.NewStack(kLevels, kUntouched);
        double** g = grid.Rows();
        double*** s = stack.Cells();
        // The first instance alone holds the whole grid and fills it; the others keep the marker
        // until the scatter.
        if (first)
        {
            for (int row = 1; row <= d.nrows; ++row)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    g[row][c] = whole(row, c, 0);
                    for (int level = 0; level <= kLevels; ++level)
                    {
                        s[row][c][level] = whole(row, c, level);
                    }
                }
            }
        }
        ScatterGrid(d, g, diag_);
        ScatterStack(d, s, kLevels, diag_);
        if (!first)
        {
            for (int row = FirstHeldRow(d); row <= LastHeldRow(d); ++row)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    const bool own = run.Own(row, c);
                    // Scatter delivers own cells and nothing else. Halo cells keep the marker, so
                    // code that needs them has to call the halo exchange as well.
                    EXPECT_EQ(g[row][c], own ? CellValue(row, c) : kUntouched)
                        << "row " << row << " column " << c;
                    for (int level = 0; level <= kLevels; ++level)
                    {
                        EXPECT_EQ(s[row][c][level], own ? CellValue(row, c, level) : kUntouched);
                    }
                }
            }
        }

        // The first instance forgets the other instances' cells and gets them back.
        auto forgetOthers = [&](double nodataCells)
        {
            // Having first in the loop condition makes this a no-op on the other instances, which
            // must keep their cells for the gather.
            for (int row = 1; first && row <= d.nrows; ++row)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    if (run.owners[row][c] != 0)
                    {
                        // Separates the two kinds of cell that the first instance does not own:
                        // nodata cells get the caller's value, cells of other instances the
                        // marker, which the gather has to replace.
                        const double value = run.owners[row][c] < 0 ? nodataCells : kUntouched;
                        g[row][c] = value;
                        for (int level = 0; level <= kLevels; ++level)
                        {
                            s[row][c][level] = value;
                        }
                    }
                }
            }
        };
        forgetOthers(kNodata);
        GatherGrid(d, g, diag_);
        GatherStack(d, s, kLevels, diag_);
        for (int row = 1; first && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                const bool oneInstance = Size() == 1;
                const bool kept = oneInstance && run.owners[row][c] > 0;
                EXPECT_EQ(g[row][c], kept ? kUntouched : whole(row, c, 0))
                    << "row " << row << " column " << c;
                for (int level = 0; level <= kLevels; ++level)
                {
                    EXPECT_EQ(s[row][c][level], kept ? kUntouched : whole(row, c, level));
                }
            }
        }

        // Into copies: cells outside the basin become nodata whatever the grid holds there.
        forgetOthers(5.0);
        // The other instances get an empty row range, 1 to 0. The fill of 7.0 differs from the 5.0
        // now in the grid's nodata cells, so an untouched copy can be told from a nodata cell
        // copied as it was.
        tarnutest::TestMatrix copy(d.nrows, d.ncols, 1, first ? d.nrows : 0, 7.0);
        tarnutest::TestStack stackCopy(d.nrows, d.ncols, 1, first ? d.nrows : 0, kLevels, 7.0);
        // The target exists on the first instance alone; the others take part as senders and pass
        // null.
        GatherGridCopy(d, g, first ? copy.Rows() : nullptr, diag_);
        GatherStackCopy(d, s, kLevels, first ? stackCopy.Cells() : nullptr, diag_);
        for (int row = 1; first && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // With one instance there is nothing to gather and the copy stays as it was.
                const bool gathered = Size() > 1;
                EXPECT_EQ(copy.Rows()[row][c], gathered ? whole(row, c, 0) : 7.0)
                    << "row " << row << " column " << c;
                for (int level = 0; level <= kLevels; ++level)
                {
                    EXPECT_EQ(stackCopy.Cells()[row][c][level],
                              gathered ? whole(row, c, level) : 7.0);
                }
            }
        }
    }
}

// Rows whose first-instance strip list is at the limit are exchanged; one pair more and the
// decomposition refuses on every instance. Where the instance boundaries fall decides which.
TEST_F(ExchangeTest, StripLimitBitesJustBeyondTheLimit)
{
    // A strip is a run of cells with one owner, and nodata runs count too: "11.11111" has runs of
    // 2, 1 and 5 cells, three pairs if one instance owns the row. An instance boundary inside a
    // run splits it and adds a pair.
    const std::vector<tarnutest::NamedBasin> basins = {
        {"three pairs in eight columns", {"11.11111", "11.11111", "11.11111", "11.11111"}},
        {"three rows of three pairs", {"11.11111", "11.11111", "11.11111"}},
        {"two pairs in six columns", {"11111.", "11111.", ".11111", "111111"}},
        {"three holes in eight columns", {"11111111", "1.1.1.11", "11111111"}},
    };
    for (const tarnutest::NamedBasin& basin : basins)
    {
        SCOPED_TRACE(basin.name);
        console_.str("");
        const auto owners = tarnutest::ExpectedOwners(basin.basin, tarnutest::EqualMeasures());
        // 0 stands for no row beyond the limit. A single instance exchanges nothing, so the limit
        // does not apply to it.
        const int beyond = Size() > 1 ? tarnutest::FirstRowBeyondStripLimit(
                                            owners, tarnutest::Columns(basin.basin))
                                      : 0;
        if (beyond > 0)
        {
            try
            {
                Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
                // Unlike FAIL, this does not return from the test, so the instance carries on to
                // the next basin together with the others.
                ADD_FAILURE() << "row " << beyond << " is beyond the strip limit";
            }
            catch (int code)
            {
                EXPECT_EQ(code, kTooManyStrips);
            }
            // The code is expected on every instance, the message just on the first, whose console
            // is the one that shows text.
            if (Rank() == 0)
            {
                EXPECT_NE(console_.str().find(
                              "MPI-Regions: to much strips to be stored in a grid row in row " +
                              std::to_string(beyond)),
                          std::string::npos)
                    << console_.str();
            }
            continue;
        }
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        const MpiDecomposition& d = run.decomposition;
        tarnutest::TestMatrix grid = run.NewGrid(kUntouched);
        double** g = grid.Rows();
        for (int row = 1; d.instance == 0 && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                g[row][c] = CellValue(row, c);
            }
        }
        ScatterGrid(d, g, diag_);
        for (int row = d.firstRow; row <= d.lastRow; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                if (run.Own(row, c))
                {
                    EXPECT_EQ(g[row][c], CellValue(row, c));
                    // Makes the gathered value differ from the scattered one; otherwise the first
                    // instance's old content would pass for a successful gather.
                    g[row][c] += 0.5;  // what the owner computed
                }
            }
        }
        GatherGrid(d, g, diag_);
        for (int row = 1; d.instance == 0 && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // Nodata cells have no owner to add 0.5, so the gather must leave the first
                // instance's value in them, as in column 3 of "11.11111".
                EXPECT_EQ(g[row][c], CellValue(row, c) + (run.owners[row][c] >= 0 ? 0.5 : 0.0))
                    << "row " << row << " column " << c;
            }
        }
    }
}

// A record that the decomposition would refuse: three columns, instance 1 owning row 1. Both
// sides of each strip stop at the same row, so neither waits for the other.
TEST_F(ExchangeTest, BothSidesOfANarrowGridStopAtTheSameRow)
{
    tarnutest::TestMatrix regions(2, 3, 1, 2, 0.0);
    tarnutest::TestMatrix strips(2, 3, 1, 2, 0.0);
    MpiDecomposition d = MakeDecomposition(GridGeometry{3, 2, 0, 0, 100, kNodata});
    // The decomposition holds pointers into these two matrices, so they must live as long as it is
    // used.
    d.regions = regions.Rows();
    d.strips = strips.Rows();
    for (int c = 1; c <= 3; ++c)
    {
        regions.Rows()[1][c] = 1.0;
    }
    // The strip lists differ in meaning: the first instance stores (owner, length) for whole rows,
    // the other instances (first column, length) for their own strips. In three columns even one
    // such pair is refused, which both sides must notice at row 1.
    if (d.instance == 0)
    {
        d.firstRow = 2;
        d.lastRow = 2;
        strips.Rows()[1][1] = 1.0;  // (owner 1, 3 cells)
        strips.Rows()[1][2] = 3.0;
        strips.Rows()[2][1] = 0.0;  // (owner 0, 3 cells)
        strips.Rows()[2][2] = 3.0;
    }
    else if (d.instance == 1)
    {
        d.firstRow = 1;
        d.lastRow = 1;
        strips.Rows()[1][1] = 1.0;  // (column 1, 3 cells)
        strips.Rows()[1][2] = 3.0;
    }
    else
    {
        // A last row below the first makes loops over own rows run zero times, so further
        // instances neither send nor throw.
        d.firstRow = 1;  // no rows of its own
        d.lastRow = 0;
    }
    const bool takesPart = Size() > 1 && d.instance <= 1;
    tarnutest::TestMatrix grid(2, 3, 1, 2, 1.0);
    tarnutest::TestStack stack(2, 3, 1, 2, kLevels, 1.0);
    struct Case
    {
        const char* name;
        // One signature lets the four operations share the loop below; each lambda ignores the
        // argument it does not need. They capture nothing, which is what allows conversion to a
        // plain function pointer.
        void (*operation)(const MpiDecomposition&, double**, double***, DiagStream&);
        const char* message;
    };
    const Case cases[] = {
        {"scatter grid",
         [](const MpiDecomposition& r, double** g, double***, DiagStream& diag)
         { ScatterGrid(r, g, diag); },
         "MPI-Regions: to much strips to be stored in a grid row in row 1"},
        {"gather grid",
         [](const MpiDecomposition& r, double** g, double***, DiagStream& diag)
         { GatherGrid(r, g, diag); },
         "MPI-Regions: to much strips to be stored in a grid row in row 1"},
        {"scatter stack",
         [](const MpiDecomposition& r, double**, double*** s, DiagStream& diag)
         { ScatterStack(r, s, kLevels, diag); },
         "MPI-Regions: to much strips to be stored in a grid row in row 1"},
        {"gather stack",
         [](const MpiDecomposition& r, double**, double*** s, DiagStream& diag)
         { GatherStack(r, s, kLevels, diag); },
         "MPI-Regions: to much strips to be stored in a grid row (in row 1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        // Stays 0 when the operation returns normally, as expected with a single instance and on
        // instances from 2 upwards.
        int code = 0;
        try
        {
            c.operation(d, grid.Rows(), stack.Cells(), diag_);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, takesPart ? kTooManyStrips : 0);
        if (Rank() == 0 && takesPart)
        {
            EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
        }
        // Brings the instances that threw and those that did not back together before the next
        // operation. If one side of a strip were left waiting for the other, it would not get here
        // and the run would hang.
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

}  // namespace
