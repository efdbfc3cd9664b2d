/*
 * Runs the special output on a basin divided among the MPI instances and compares the text file it
 * writes with one composed by hand. Each instance fills only its own cells and leaves a foreign
 * marker value in the rest, so a value taken from the wrong instance shows up in the file. The
 * control text asks for a state, a flux and a layered grid at the same kind of map coordinates.
 * All instances make the same output calls for sub-steps and steps, then flush and wait for each
 * other before the first one reads the file.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/specialoutput.h"
#include "tests/app/specialoutputfixture.h"
#include "tests/framework/mpi/gridfixtures.h"

namespace
{

using namespace tarnutest;
using pointoutputtest::BuildOutput;
using pointoutputtest::Geometry;
using pointoutputtest::Section;

constexpr double kForeign = 5.0e5;  // what an instance holds in cells it does not compute
// The levels are counted from 1 in the control text, while the stack also has an index 0.
constexpr int kLevels = 2;
constexpr int kSubSteps = 3;
constexpr int kSteps = 2;

// Six significant digits without trailing zeros, so 650.0 becomes "650". The expected text depends
// on this form for coordinates and values alike.
std::string Format(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Map coordinates of a cell's centre.
double X(int column)
{
    // Cells are 100 wide and columns count from 1: column 7 has its centre at 650.
    return (column - 0.5) * 100.0;
}
// Rows count from the top but y grows upwards, so the row is subtracted: the last row lies at 50
// and the one above it at 150.
double Y(const Basin& basin, int row)
{
    return (Rows(basin) - row + 0.5) * 100.0;
}

// Points of every instance's share, a hole inside the basin and a cell outside it: the file must
// be the same whatever the number of instances.
TEST(SpecialOutputClassMpi, RowsAreTheSameOnEveryNumberOfInstances)
{
    // Comes first so that points.txt, which is named without a directory, lands in the temporary
    // one and disappears with it.
    ScopedTempDir dir;
    std::ostringstream console;
    DiagStream diag(&console, "", 4);
    const Basin& basin = Basins()[0].basin;
    Decomposed d(basin, EqualMeasures(), diag);
    const MpiDecomposition& m = d.decomposition;

    const std::vector<std::pair<int, int>> cells = {{2, 5},  {3, 9}, {4, 3}, {5, 11}, {6, 7},
                                                    {7, 13}, {9, 8}, {4, 5}, {1, 1}};
    // The points must spread over the instances for the test to mean anything.
    std::vector<bool> owning(Size(), false);
    for (const auto& [row, column] : cells)
    {
        // A negative owner marks a cell outside every share; using it as an index would reach
        // before the vector.
        if (d.owners[row][column] >= 0)
        {
            owning[d.owners[row][column]] = true;
        }
    }
    for (int instance = 0; instance < Size(); ++instance)
    {
        EXPECT_TRUE(owning[instance]) << "instance " << instance << " owns no point";
    }

    // Every cell starts with the marker 5e5. Should the output read a cell on an instance that
    // doesn't own it, the number turns up in the file and the comparison fails.
    TestMatrix moisture = d.NewGrid(kForeign);
    TestMatrix recharge = d.NewGrid(kForeign);
    TestStack layers = d.NewStack(kLevels, kForeign);

    pointoutputtest::TestPool pool;
    pool.Add("zone", d.zone.Rows());
    pool.Add("MPIRegions", d.grids.regions);
    pool.Add("soil_moisture", moisture.Rows());
    pool.Add("groundwater_recharge", recharge.Rows());
    // A layered grid is registered by its cells and level count, with a null pointer in place of
    // the plain rows.
    pool.Add("soil_layers", nullptr, layers.Cells(), kLevels);

    // The two lists are filled in one loop because the n-th x and the n-th y together name a
    // point.
    std::ostringstream xs, ys;
    for (const auto& [row, column] : cells)
    {
        xs << X(column) << ", ";
        ys << Y(basin, row) << ", ";
    }
    const std::string blocks =
        "numfiles = 1;\n{\nheader = mpi;\nfilename = points.txt;\n"
        "entity\n{\nID = soil_moisture; Symbol = M;\nXcoords = " +
        xs.str() + ";\nYcoords = " + ys.str() +
        ";\n}\n"
        "entity\n{\nID = groundwater_recharge; Symbol = R;\nXcoords = " +
        xs.str() + ";\nYcoords = " + ys.str() +
        ";\n}\n"
        "entity\n{\nID = soil_layers; Symbol = L;\nXcoords = " +
        std::to_string(X(7)) + ", " + std::to_string(X(7)) +
        ";\nYcoords = " + std::to_string(Y(basin, 6)) + ", " + std::to_string(Y(basin, 6)) +
        ";\nLevel = 1, 2;\n}\n}\n";
    int status = -1;
    // The size is that of the whole basin, while the row range is the instance's own. Coordinates
    // are thus turned into the same row and column everywhere.
    Geometry geometry{Columns(basin), Rows(basin), m.firstRow, m.lastRow};
    auto output = BuildOutput(diag, pool, geometry, Section(blocks), kSubSteps, status);
    ASSERT_EQ(status, 0) << console.str();

    // Each instance fills only the cells it computes, as the sub-models do.
    auto fillOwn = [&](double** grid, double factor)
    {
        for (int r = 1; r <= Rows(basin); ++r)
        {
            for (int c = 1; c <= Columns(basin); ++c)
            {
                if (d.Own(r, c))
                {
                    grid[r][c] = factor * CellValue(r, c);
                }
            }
        }
    };
    for (int step = 1; step <= kSteps; ++step)
    {
        fillOwn(moisture.Rows(), step);
        for (int r = 1; r <= Rows(basin); ++r)
        {
            for (int c = 1; c <= Columns(basin); ++c)
            {
                // The ownership test sits in the loop condition, so a foreign cell ends the loop
                // at once and keeps its marker. The level is the last index here.
                for (int level = 0; level <= kLevels && d.Own(r, c); ++level)
                {
                    layers.Cells()[r][c][level] = step * CellValue(r, c, level);
                }
            }
        }
        for (int k = 1; k <= kSubSteps; ++k)
        {
            // The flux differs in each sub-step. In step 2 the factors are 2, 4 and 6, which sum
            // to 12, so a sub-step lost or counted twice changes the result.
            fillOwn(recharge.Rows(), step * k);
            output->WriteSpecialOutput(step, 3, 5, 2010, true, k);
        }
        // Closes the step after its sub-steps. Each step must give one line in the file, not one
        // for each call.
        output->WriteSpecialOutput(step, 3, 5, 2010, false, 0);
    }
    // The file can be read only after the flush, and the barrier behind it makes the first
    // instance wait until all others have flushed too.
    output->FlushSpecialOutput();
    MPI_Barrier(MPI_COMM_WORLD);

    if (Rank() == 0)
    {
        std::ostringstream expected;
        expected << "YY\tMM\tDD\tHH";
        for (const char* symbol : {"M", "R"})
        {
            for (const auto& [row, column] : cells)
            {
                // The first heading line names a point by column, then row: the cell in row 2,
                // column 5 appears as M/5/2. The second heading line gives the same points by map
                // coordinates, M/450 and so on.
                expected << "\t" << symbol << "/" << column << "/" << row;
            }
        }
        expected << "\tL/7/6/1\tL/7/6/2\nmpi\nYY\tMM\tDD\tHH";
        for (const char* symbol : {"M", "R"})
        {
            for (const auto& [row, column] : cells)
            {
                expected << "\t" << symbol << "/" << Format(X(column)) << "/"
                         << Format(Y(basin, row));
            }
        }
        expected << "\tL/" << Format(X(7)) << "/" << Format(Y(basin, 6)) << "/1\tL/" << Format(X(7))
                 << "/" << Format(Y(basin, 6)) << "/2\n";
        for (int step = 1; step <= kSteps; ++step)
        {
            // The date is written from year down to step, the reverse of the order in which the
            // output call takes it.
            expected << "2010\t5\t3\t" << step;
            // Fluxes hold the sum over the sub-steps: 1 + 2 + 3 times the value.
            for (double factor : {1.0, 6.0})
            {
                for (const auto& [row, column] : cells)
                {
                    // Points in the hole or outside the basin must keep their column and hold
                    // -9999, otherwise the values behind them would shift under the wrong
                    // headings.
                    expected << "\t"
                             << (Valid(basin, row, column)
                                     ? Format(factor * step * CellValue(row, column))
                                     : "-9999");
                }
            }
            expected << "\t" << Format(step * CellValue(6, 7, 1)) << "\t"
                     << Format(step * CellValue(6, 7, 2)) << "\n";
        }
        EXPECT_EQ(ReadTextFile("points.txt"), expected.str());
    }
}

}  // namespace
