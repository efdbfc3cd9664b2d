/*
 * Checks that the terrain shading and radiation correction gives the same numbers on differently
 * divided 240 x 300 grids as on one instance with one thread. The first instance computes the
 * reference alone; then all instances build the model on a decomposed World, run the same four
 * hours, and each result grid is gathered and compared cell by cell. Gathering is collective, so
 * the instances walk through cases, hours and results in the same order, though only the first
 * compares. A second test checks that a failed construction is reported alike everywhere.
 */
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "meteo/expokorr.h"
#include "tests/meteo/expositionfixture.h"

namespace
{

using expositiontest::kCellSize;
using expositiontest::kG;
using expositiontest::Section;
using expositiontest::Terrain;
using expositiontest::World;

const char* const kResults[] = {"Shadow", "radiation_correction", "Ieff_max", "corr_temperature"};

// An elliptic basin with two holes, large enough that every instance's rows run in threads.
tarnutest::Basin RidgeBasin()
{
    // The half axes of 148 columns and 118 rows keep the two outermost rows and columns out of the
    // basin: column 2 gives u = -148.5 / 148, just beyond -1, and column 3 is the first that can
    // lie inside.
    constexpr int kRows = 240;
    constexpr int kColumns = 300;
    tarnutest::Basin basin(kRows, std::string(kColumns, '.'));
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            const double u = (c - 150.5) / 148.0;
            const double v = (r - 120.5) / 118.0;
            // The first hole is a disc of radius 8 around row 40, column 60, the second a block of
            // rows 121 to 125 and columns 201 to 239. Both lie within the ellipse and so interrupt
            // rows between basin cells.
            const bool hole = (r - 40) * (r - 40) + (c - 60) * (c - 60) < 64 ||
                              (r > 120 && r < 126 && c > 200 && c < 240);
            if (u * u + v * v <= 1.0 && !hole)
            {
                // Rows and columns count from 1, characters from 0. Rows up to 119 are zone 1, the
                // rest zone 2.
                basin[r - 1][c - 1] = r < 120 ? '1' : '2';
            }
        }
    }
    return basin;
}

// A ridge from north to south with a peak at its northern end, slopes of their own, a warmer west
// and an overcast corner.
Terrain Ridge()
{
    Terrain t;
    // On the crest, column 150, row 40 gets 900 + 48 + 400 = 1348 and row 41 only 949.2, so the
    // peak ends in a step of about 400 between neighbouring rows.
    t.elevation = [](int r, int c)
    {
        return 900.0 - 9.0 * std::abs(c - 150) + 1.2 * r +
               (r <= 40 && std::abs(c - 150) <= 3 ? 400.0 : 0.0);
    };
    // Slopes run from 5 to 35, and the next row or column always holds a different one, so a value
    // taken from the wrong neighbour does not match by chance.
    t.slope = [](int r, int c) { return 5.0 + 3.0 * ((r * 7 + c * 3) % 11); };
    t.aspect = [](int r, int c) { return (c < 150 ? 270.0 : 90.0) + 10.0 * (r % 5); };
    t.temperature = [](int r, int c) { return 4.0 - 0.03 * r + 0.01 * c; };
    t.sunshine = [](int r, int c) { return r > 70 && c > 240 ? 0.05 : 0.3 + 0.05 * (c % 8); };
    return t;
}

// The section: shadows and temperature, six sub-intervals of half an hour.
Section RidgeSection()
{
    Section s;
    s.method = 2;
    s.timeStep = 180.0;
    s.splittings = 6;
    return s;
}

// The hours lie three apart, which matches the section's time step of 180 minutes.
constexpr long kHours[] = {9, 12, 15, 18};  // 10 February

class ExpokorrMpiTest : public tarnutest::TempDirTest
{
protected:
    // Every basin cell of a result, gathered onto the first instance (elsewhere empty).
    std::vector<double> Gathered(World& world, const char* name)
    {
        const int nrows = world.Rows();
        const int ncols = world.Columns();
        tarnutest::TestMatrix whole(nrows, ncols, 1, nrows, kG);
        const MpiDecomposition& d = world.Decomposition();
        double** grid = world.Data(name);
        if (tarnutest::Size() > 1)
        {
            // The gather is collective: each instance must call Gathered for the same grid in the
            // same order, and those without a target pass nullptr.
            GatherGridCopy(d, grid, d.instance == 0 ? whole.Rows() : nullptr, diag_);
        }
        else
        {
            // A single instance has nothing to gather and copies its rows directly.
            for (int r = d.firstRow; r <= d.lastRow; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    whole.Rows()[r][c] = grid[r][c];
                }
            }
        }
        return BasinCells(whole.Rows(), nrows, ncols);
    }

    // Lists the cells row by row, so that a gathered grid and a reference grid give the same cell
    // the same index. Other instances leave before the grid is read.
    std::vector<double> BasinCells(double** grid, int nrows, int ncols) const
    {
        std::vector<double> cells;
        if (tarnutest::Rank() != 0)
        {
            return cells;
        }
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (tarnutest::Valid(basin_, r, c))
                {
                    cells.push_back(grid[r][c]);
                }
            }
        }
        return cells;
    }

    // The same correction on the first instance alone, with one thread: every grid whole, no
    // decomposition.
    std::vector<std::vector<std::vector<double>>> Reference()
    {
        // Nested by hour, then by name in kResults, then by basin cell: steps[1][0] is Shadow at
        // 12 h. The test indexes it in this order.
        std::vector<std::vector<std::vector<double>>> steps;
        if (tarnutest::Rank() != 0)
        {
            return steps;
        }
        const int nrows = tarnutest::Rows(basin_);
        const int ncols = tarnutest::Columns(basin_);
        std::vector<GridPoolEntry> pool(kGridPoolSize);
        meteotest::PoolFiller filler(&diag_, pool.data(), nrows, ncols);
        // The pool is filled with the row pointers of these matrices, so they have to live until
        // FreeAll. The unique_ptr keeps each matrix in place while the vector grows.
        std::vector<std::unique_ptr<tarnutest::TestMatrix>> grids;
        const Terrain t = Ridge();
        // Adds one grid under the next pool index; taking the size after push_back makes the first
        // index 1. Cells outside the basin get kG.
        const auto add = [&](const char* name, const expositiontest::CellFunction& f)
        {
            grids.push_back(std::make_unique<tarnutest::TestMatrix>(nrows, ncols, 1, nrows, kG));
            for (int r = 1; r <= nrows; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    grids.back()->Rows()[r][c] = tarnutest::Valid(basin_, r, c) ? f(r, c) : kG;
                }
            }
            filler.Add(static_cast<int>(grids.size()), name, grids.back()->Rows(), 1, nrows);
        };
        add("zones.asc", [](int, int) { return 1.0; });
        add("[elevation_model]", t.elevation);
        add("slope_aspect", t.aspect);
        add("slope_angle", t.slope);
        add("temperature", t.temperature);
        add("sunshine_duration", t.sunshine);
        int zoneIndex[2] = {0, 1};
        SubModelArguments args =
            OneInstanceArguments(&diag_, pool.data(), zoneIndex, ncols, nrows, "control.txt");
        args.cellsize = kCellSize;
        args.messageInterval = 1;
        tarnutest::WriteTextFile("control.txt", RidgeSection().Text());
        int status = -1;
        expokorrklasse model(status, args, "radiation_correction");
        EXPECT_EQ(status, 0) << console_.str();
        if (status != 0)
        {
            filler.FreeAll();
            return steps;
        }
        omp_set_num_threads(1);
        for (const long hour : kHours)
        {
            model.Run(hour, 10, 2, 2000);
            std::vector<std::vector<double>> results;
            for (const char* name : kResults)
            {
                // The cells are copied out hour by hour, while the model and its pool entries
                // still exist.
                const int index = model.FindGrid(name, false);
                results.push_back(BasinCells(pool[index].data, nrows, ncols));
            }
            steps.push_back(results);
        }
        model.ReleaseModule();
        filler.FreeAll();
        return steps;
    }

    std::ostringstream console_;
    // Takes the address of console_, which is therefore declared first.
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    tarnutest::Basin basin_ = RidgeBasin();
};

// Shadows, ratios and corrected temperatures are those of one instance with one thread, however
// the rows are divided and whether or not the first instance holds the terrain of every row.
TEST_F(ExpokorrMpiTest, SameResultsOnEveryDivisionOfTheGrid)
{
    // Empty except on the first instance, so it is indexed only after the rank check below.
    const auto reference = Reference();
    const int size = tarnutest::Size();
    struct Case
    {
        const char* name;
        double firstMeasure;  // of the first instance; the others 1
        bool firstHoldsOwnRows;
    };
    // A measure below 1 stands for a faster first instance and one above 1 for a slower one, which
    // changes its share of the grid.
    const Case cases[] = {
        {"equal shares", 1.0, false},
        {"first instance faster", 0.4, false},
        {"first instance slower", 3.0, false},
        {"first instance holds its own rows only", 1.0, true},
        {"slower, own rows only", 3.0, true},
    };
    int shadedCells = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> measures(size, 1.0);
        measures[0] = c.firstMeasure;
        World world(basin_, measures, diag_, Ridge(), c.firstHoldsOwnRows);
        int status = -1;
        auto model = world.Build(RidgeSection(), status);
        ASSERT_EQ(status, 0) << console_.str();
        omp_set_num_threads(4);
        for (std::size_t step = 0; step < std::size(kHours); ++step)
        {
            model->Run(kHours[step], 10, 2, 2000);
            for (std::size_t k = 0; k < std::size(kResults); ++k)
            {
                // Stands before the rank check because the first instance cannot gather unless the
                // others take part.
                const std::vector<double> cells = Gathered(world, kResults[k]);
                if (tarnutest::Rank() != 0)
                {
                    continue;
                }
                ASSERT_EQ(cells.size(), reference[step][k].size());
                for (std::size_t i = 0; i < cells.size(); ++i)
                {
                    // Compared without a tolerance: neither the division nor four threads instead
                    // of one may change a cell.
                    ASSERT_EQ(cells[i], reference[step][k][i])
                        << kResults[k] << " at " << kHours[step] << " h, basin cell " << i;
                    // Counts Shadow cells only, over all cases and hours, so that the equality
                    // above is not reached merely by grids without any shadow.
                    shadedCells += k == 0 && cells[i] == 1.0 ? 1 : 0;
                }
            }
        }
        model->ReleaseModule();
        omp_set_num_threads(2);
    }
    // The ridge casts shadows at all.
    if (tarnutest::Rank() == 0)
    {
        EXPECT_GT(shadedCells, 0);
    }
}

// A missing grid ends the construction on every instance with the same code; none waits for a
// gather the others never reach.
TEST_F(ExpokorrMpiTest, MissingGridFailsOnEveryInstance)
{
    for (const bool ownRows : {false, true})
    {
        Terrain terrain = Ridge();
        // An empty slope function stands for the missing grid, for which the constructor is
        // expected to report 33.
        terrain.slope = nullptr;
        World world(basin_, std::vector<double>(tarnutest::Size(), 1.0), diag_, terrain, ownRows);
        int status = -1;
        auto model = world.Build(RidgeSection(), status);
        EXPECT_EQ(status, 33);
        int lowest = 0;
        int highest = 0;
        // Lowest and highest are both 33 only if every instance got 33; a mix of 0 and 33 would
        // give a lowest of 0. The reductions complete only once every instance has returned from
        // Build.
        MPI_Allreduce(&status, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        MPI_Allreduce(&status, &highest, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        EXPECT_EQ(lowest, 33);
        EXPECT_EQ(highest, 33);
        // A failed construction must not leave a result grid behind in the pool.
        EXPECT_EQ(world.Entry("radiation_correction"), nullptr);
    }
}

}  // namespace
