/*
 * Runs the silting-up model for twelve hourly steps, once with the whole basin on one thread and
 * once divided among the instances on four threads, and compares the grids cell by cell. Run
 * appends the values by step, grid, row and column; the test relies on that order to find the
 * basin's cells and the last runoff grid again. Finally the mean in the runoff statistics file,
 * written by the divided run, is checked against a mean taken from the reference values.
 */
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/soil/siltingupfixture.h"

namespace
{

using siltinguptest::SiltingUpWorld;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances
// The order matters: the test finds DirectRunoffSiltingUp by its index 4 when it computes the
// basin mean.
constexpr const char* kGrids[] = {"SiltingUpDisposition",  "RainPause",
                                  "KineticEnergy",         "TimeSinceLastSoilTillage",
                                  "DirectRunoffSiltingUp", "precipitation"};
constexpr int kSteps = 12;

class SiltingUpMpiTest : public tarnutest::TempDirTest
{
protected:
    // Rain, cover, land use (tilled or not) and surface storage vary from cell to cell.
    void Prepare(SiltingUpWorld& world)
    {
        siltinguptest::AddInputs(world);
        world.Fill(world.Grid("landuse1"), [](int r, int c) { return (r + c) % 4 == 0 ? 2 : 1; });
        world.Fill(world.Grid("vegetation_coverage_degree1"),
                   [](int r, int c) { return 0.05 * ((r * c) % 9); });
        world.Add("SurfaceRoutingWeights", siltinguptest::Constant(0.0));
    }
    // Hourly steps of varied rain; per step the grids of every own cell.
    std::vector<double> Run(SiltingUpWorld& world, const siltinguptest::Section& section,
                            int threads)
    {
        // The tables are attached before Build; as a fixture member they outlive the worlds, which
        // are local to the test.
        tables_.Attach(world);
        EXPECT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().SelectWaterInputGrid(false);
        omp_set_num_threads(threads);
        std::vector<double> values;
        for (int step = 1; step <= kSteps; ++step)
        {
            // Steps 3, 7 and 11 are dry, so rain pauses begin and end within the run. Otherwise
            // the rain stays below 70: cell (1,1) gets 21.3 in step 1.
            world.Fill(world.Grid("precipitation"), [step](int r, int c)
                       { return step % 4 == 3 ? 0.0 : std::fmod(step * 17.3 + r * 3 + c, 70.0); });
            // The remainder is taken before the product, so the storage is 0, 0.7 or 1.4.
            world.Fill(world.Grid("SurfStorSiltingUp"),
                       [step](int r, int c) { return (step + r * c) % 3 * 0.7; });
            world.Model().Run(step, 10, 4, 2001);
            for (const char* name : kGrids)
            {
                const Matrix grid = world.Grid(name);
                for (int r = 1; r <= world.Rows(); ++r)
                {
                    for (int c = 1; c <= world.Columns(); ++c)
                    {
                        // Cells of other instances and cells outside the basin get the marker too,
                        // so a cell has the same position in every list.
                        values.push_back(world.Own(r, c) ? grid[r][c] : kNotOwn);
                    }
                }
            }
        }
        omp_set_num_threads(2);
        return values;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    siltinguptest::Tables tables_;
};

// Methods 1 and 3: the decomposed basin on four threads gives in its own cells exactly what the
// whole basin gives on one thread, whatever the number of instances, and its statistics combine
// the instances into the whole basin's means.
TEST_F(SiltingUpMpiTest, GridsAndStatisticsDoNotDependOnInstancesOrThreads)
{
    const tarnutest::Basin& basin = tarnutest::Basins()[0].basin;
    siltinguptest::Section method1;
    siltinguptest::Section method3;
    method3.method = "3";
    // The added comparisons keep the powers and logarithms defined, with a comparison counting as
    // 1 or 0. At O = 0 the base becomes 1 instead of 0 and the leading factor makes Z zero; at P =
    // 0 the logarithm is taken of 1 and W is zero.
    method3.tail =
        "SiltingUpExpressions {\nX = 65; Y = 12.2*K^0.52*(100*L)^(-0.64);\n"
        "Z = (O>0)*0.013*(100*L)^(-1.03)*K^0.7*(O+(O<=0))^(-0.19);\n"
        "W = (P>0.05)*(11.89+8.73*log10(P+(P<=0.05)));\nV = (exp(-Z*Q)*(X-Y)+Y)*R/60 }\n";
    for (siltinguptest::Section* section : {&method1, &method3})
    {
        SCOPED_TRACE(section->method);
        // Codes 1 to the largest zone code of the basin.
        int maxCode = 0;
        for (const std::string& row : basin)
        {
            for (char cell : row)
            {
                // Characters other than digits are skipped, so maxCode is the largest zone digit
                // in the map.
                maxCode = cell >= '0' && cell <= '9' ? std::max(maxCode, cell - '0') : maxCode;
            }
        }
        section->codes = "1 " + std::to_string(maxCode);
        section->pauses = "0.1 0.2";
        std::vector<double> reference;
        {
            SiltingUpWorld whole(diag_, basin, "SiltingUpModel", true);
            Prepare(whole);
            reference = Run(whole, *section, 1);
        }
        // Set only after the reference run, so that only the divided world is asked for these
        // files.
        section->outputs =
            "sdisp.stat 1001\nqdsu.stat 1001\ncv.grd\n0\nrp.grd\n0\nek.grd\n0\ntsbb.grd\n0\n"
            "qdsu.grd\n0\n";
        SiltingUpWorld world(diag_, basin, "SiltingUpModel");
        Prepare(world);
        const std::vector<double> decomposed = Run(world, *section, 4);
        ASSERT_EQ(decomposed.size(), reference.size());
        int comparedEverywhere = 0;
        tarnutest::ExpectOwnValuesEqual(decomposed, reference, kNotOwn, comparedEverywhere);
        const int cellsPerGrid = world.Rows() * world.Columns();
        int basinCells = 0;
        for (int i = 0; i < cellsPerGrid; ++i)
        {
            // The first grid of the first step is enough for counting, because the marker depends
            // on the cell alone and not on grid or step.
            basinCells += reference[static_cast<std::size_t>(i)] != kNotOwn ? 1 : 0;
        }
        constexpr int kGridCount = static_cast<int>(std::size(kGrids));
        // Equal values alone would not show a cell that no instance compared. The total over the
        // instances must be cells times 6 grids times 12 steps: 30 basin cells would give 2160.
        EXPECT_EQ(comparedEverywhere, basinCells * kGridCount * kSteps);

        // The last step's basin mean of the runoff, combined over the instances.
        world.Model().FlushStatistics();
        if (tarnutest::Rank() == 0)
        {
            // Skips eleven full steps of six grids and the four grids before the runoff in the
            // last step, which makes 70 grids.
            const std::size_t last = static_cast<std::size_t>((kSteps - 1) * kGridCount + 4) *
                                     static_cast<std::size_t>(cellsPerGrid);
            double sum = 0.0;
            int cells = 0;
            for (int i = 0; i < cellsPerGrid; ++i)
            {
                const double q = reference[last + static_cast<std::size_t>(i)];
                if (q != kNotOwn)
                {
                    sum += q;
                    ++cells;
                }
            }
            ASSERT_GT(cells, 0);
            // A runoff of zero everywhere would make the comparison of the means meaningless.
            EXPECT_GT(sum, 0.0);
            // The tolerance is wider than for the grids because the mean is read back from a text
            // file; the added 1 keeps it usable for small means.
            EXPECT_NEAR(tarnutest::LastStatisticValue("qdsu.stat"), sum / cells,
                        1e-5 * (1.0 + sum / cells));
        }
    }
}

}  // namespace
