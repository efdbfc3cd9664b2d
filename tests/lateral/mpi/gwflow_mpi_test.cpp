#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracerdefinition.h"
#include "tests/lateral/gwfixture.h"

namespace
{

using gwtest::GroundwaterWorld;
using gwtest::kNodata;
using gwtest::Section;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances
constexpr int kSubSteps = 10;

const char* const kLayerGrids[] = {"gw_head_", "gw_flow_x_", "gw_flow_y_", "gw_balance"};

class GroundwaterMpiTest : public tarnutest::TempDirTest
{
protected:
    // Hourly sub-steps of two layers on a basin whose heads, conductivities, storage, leakage,
    // fixed heads and inflows differ from cell to cell, water flowing south from a fixed head in
    // the first row and a tracer entering with it; then every result grid of the own cells in row
    // order, kNotOwn elsewhere.
    std::vector<double> Run(const tarnutest::Basin& basin, bool whole, int threads, int method,
                            double alpha)
    {
        GroundwaterWorld world(diag_, basin, whole);
        // The highest cell of each column of the basin: a fixed head, and the tracer's source.
        std::vector<int> top(static_cast<std::size_t>(world.Columns()) + 1, 0);
        for (int c = 1; c <= world.Columns(); ++c)
        {
            for (int r = world.Rows(); r >= 1; --r)
            {
                top[c] = tarnutest::Valid(basin, r, c) && basin[r - 1][c - 1] != '-' ? r : top[c];
            }
        }
        auto source = [&top](int r, int c) { return top[c] == r; };
        world.Args().subSteps = 2;
        // The land falls to the south, the fixed heads of the first rows stand above it.
        world.Set("[elevation_model]", [](int r, int c) { return 600.0 - 10.0 * r - 0.5 * c; });
        world.Set("groundwater_distance",
                  [](int r, int c) { return -0.2 - 0.15 * ((3 * r + 5 * c) % 7); });
        world.Set("gw_k_x_2", [](int r, int c) { return 1e-4 * (1 + (r + 2 * c) % 4); });
        world.Set("gw_k_y_2", [](int r, int c) { return 2e-4 * (1 + (2 * r + c) % 3); });
        world.Set("gw_k_x_1", [](int r, int c) { return 5e-5 * (1 + (r * c) % 3); });
        world.Set("gw_storage_coeff_2", [](int r, int c) { return 2e-3 * (1 + (r * c) % 4); });
        world.Set("gw_storage_coeff_1", [](int r, int c) { return 0.05 + 0.02 * ((r + c) % 3); });
        world.Set("gw_kolmation_1", [](int r, int c) { return 1e-6 * (1 + (r + c) % 2); });
        world.Set("gw_boundary_fix_h_2",
                  [&](int r, int c) { return source(r, c) ? 605.0 + 0.1 * c : kNodata; });
        world.Set("gw_boundary_fix_q_2",
                  [](int r, int c) { return (r + c) % 5 == 0 ? 2e-7 : kNodata; });
        Section section;
        section.method = method;
        section.alpha = alpha;
        section.timeStep = 120;
        section.maxerror = 1e-9;
        EXPECT_EQ(world.Build(section.Text()), 0) << console_.str();
        std::vector<TracerDefinition> tracers(2);
        tracers[1].name = "tri";
        tracers[1].radioactive = 1;
        tracers[1].halfTime = 3.0;
        tracers[1].gwIni = 0.0;
        int status = -1;
        world.Model().InitTracers(status, 1, tracers.data(), nullptr, 0);
        EXPECT_EQ(status, 0) << console_.str();
        const Matrix tracer = world.Grid("concstor_tracer_1_layer_2_groundwater_flow");
        std::vector<double> start;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                start.push_back(world.Own(r, c) ? world.Head(2)[r][c] : 0.0);
            }
        }
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        for (int step = 0; step < kSubSteps; ++step)
        {
            // The tracer enters where the fixed heads feed the layer.
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (top[c] > 0 && world.Own(top[c], c))
                {
                    tracer[top[c]][c] = 5.0;
                }
            }
            world.Model().BeginTimeStep(step % 2 == 0 ? 2 : 4, 1, 6, 2000);
            world.Model().Run(step % 2 == 0 ? 2 : 4, 1, 6, 2000);
        }
        omp_set_num_threads(previous);

        std::vector<Matrix> grids;
        for (int k = 1; k <= 2; ++k)
        {
            for (const char* name : kLayerGrids)
            {
                grids.push_back(world.Grid(name + std::to_string(k)));
            }
        }
        grids.push_back(world.Grid("baseflow"));
        grids.push_back(tracer);
        grids.push_back(world.Grid("concstor_tracer_1_layer_1_groundwater_flow"));
        std::vector<double> values;
        for (Matrix grid : grids)
        {
            for (int r = 1; r <= world.Rows(); ++r)
            {
                for (int c = 1; c <= world.Columns(); ++c)
                {
                    values.push_back(world.Own(r, c) ? grid[r][c] : kNotOwn);
                }
            }
        }
        moved_ = 0.0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.Own(r, c))
                {
                    moved_ = std::max(moved_, std::fabs(world.Head(2)[r][c] -
                                                        start[(r - 1) * world.Columns() + c - 1]));
                }
            }
        }
        reached_ = 0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                reached_ += world.Own(r, c) && !source(r, c) && tracer[r][c] > 0.0 ? 1 : 0;
            }
        }
        world.Model().CloseTracers();
        return values;
    }

    // The whole basin computed by this instance alone, on one thread.
    std::vector<double> Reference(const tarnutest::Basin& basin, int method, double alpha)
    {
        return Run(basin, true, 1, method, alpha);
    }

    double moved_ = 0.0;  // m, largest change of a second-layer head over the run
    int reached_ = 0;     // own cells, sources aside, that the tracer reached
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// The point iteration sweeps two colours with an exchange between them: every head, flow,
// balance, baseflow and tracer concentration is the whole basin's on one thread, bit for bit,
// whatever the instances (rows split among them too) and threads. The tracer crosses the borders
// of the instances with the flow.
TEST_F(GroundwaterMpiTest, PointIterationDoesNotDependOnInstancesOrThreads)
{
    for (double alpha : {1.0, 0.6})
    {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        for (std::size_t b = 0; b < tarnutest::Basins().size(); ++b)
        {
            const tarnutest::NamedBasin& named = tarnutest::Basins()[b];
            SCOPED_TRACE(named.name);
            const std::vector<double> reference = Reference(named.basin, 1, alpha);
            for (int threads : {1, 4})
            {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const std::vector<double> decomposed = Run(named.basin, false, threads, 1, alpha);
                tarnutest::ExpectEveryOwnValueEqual(decomposed, reference, kNotOwn);
                int instancesReached = 0;
                const int reached = reached_ > 0 ? 1 : 0;
                MPI_Allreduce(&reached, &instancesReached, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
                EXPECT_EQ(instancesReached, tarnutest::Size());
            }
        }
    }
}

// The row solution cuts its segments where a row passes to another instance, taking that
// instance's head from the start of the sub-step: an explicit coupling across the border, so its
// heads follow the instances within a small part of how far they move (0.4 % at worst in these
// basins, 8 cm where heads moved 22 m in 20 hours), and do not depend on the threads.
TEST_F(GroundwaterMpiTest, RowSolutionFollowsTheInstancesWithinAHundredthOfTheMovement)
{
    for (std::size_t b = 0; b < tarnutest::Basins().size(); ++b)
    {
        const tarnutest::NamedBasin& named = tarnutest::Basins()[b];
        SCOPED_TRACE(named.name);
        const std::vector<double> reference = Reference(named.basin, 2, 1.0);
        const std::vector<double> one = Run(named.basin, false, 1, 2, 1.0);
        const std::vector<double> four = Run(named.basin, false, 4, 2, 1.0);
        int compared = 0;
        tarnutest::ExpectOwnValuesEqual(four, one, kNotOwn, compared);
        const std::size_t cells = reference.size() / (2 * 4 + 3);
        double largest = 0.0;
        for (std::size_t i = 0; i < cells * 2 * 4; ++i)
        {
            // Heads of both layers.
            const bool head = (i / cells) % 4 == 0;
            if (head && one[i] != kNotOwn)
            {
                largest = std::max(largest, std::fabs(one[i] - reference[i]));
            }
        }
        double moved = 0.0;
        MPI_Allreduce(&moved_, &moved, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        EXPECT_GT(moved, 1.0);
        EXPECT_LE(largest, 0.01 * moved);
    }
}

}  // namespace
