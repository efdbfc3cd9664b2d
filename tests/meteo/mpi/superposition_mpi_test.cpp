#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "meteo/superposition.h"
#include "tests/support/basinworld.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr double kNotOwn = -1e300;
constexpr int kSteps = 2;
constexpr int kEntities = 2;

// Two regions across the basin "holes inside, clear of the edge" (16 x 10 cells, zones 1 to 3):
// region 1 up to column 6, region 2 from column 11, and between them a transition in which layer
// 1 (region 1) weighs (11 - column) / 5 and layer 2 (region 2) the rest. Beyond the transition
// layer 2 holds the code -1 at weight 0.5, which adds nothing.
double Region1(int, int)
{
    return 1.0;
}
double Weight1(int, int column)
{
    return column <= 6 ? 1.0 : (column >= 11 ? 0.0 : (11 - column) / 5.0);
}
double Region2(int, int column)
{
    return column <= 6 ? 0.0 : (column >= 11 ? -1.0 : 2.0);
}
double Weight2(int, int column)
{
    return column <= 6 ? 0.0 : (column >= 11 ? 0.5 : 1.0 - (11 - column) / 5.0);
}
// Region 2 alone beyond the transition: layer 1 there holds region 2 at weight 1.
double Code1(int row, int column)
{
    return column >= 11 ? 2.0 : Region1(row, column);
}
double LayerWeight1(int row, int column)
{
    return column >= 11 ? 1.0 : Weight1(row, column);
}

// The inputs of a step (from 0).
double A(int step, int row, int column)
{
    return 1.5 + 0.25 * row + 0.125 * column + step;
}
double B(int step, int row, int column)
{
    return 10.0 - 0.5 * row + 0.0625 * column * (step + 1);
}

// Entity "mixed": A in region 1, B in region 2; entity "blend": 0.25 A + 0.75 B in region 1,
// 0.6 A + 0.4 B in region 2. By hand, per layer: its weight times the region's mix.
double Expected(int entity, int step, int row, int column)
{
    const double a = A(step, row, column);
    const double b = B(step, row, column);
    const auto mix = [&](double code)
    {
        if (entity == 0)
        {
            return code == 1.0 ? a : b;
        }
        return code == 1.0 ? 0.25 * a + 0.75 * b : 0.6 * a + 0.4 * b;
    };
    double value = LayerWeight1(row, column) * mix(Code1(row, column));
    if (Region2(row, column) > 0.0)
    {
        value += Weight2(row, column) * mix(Region2(row, column));
    }
    return value;
}

std::string Section(const std::string& tablePrefix)
{
    const auto entity = [&](const std::string& name, const std::string& inputs)
    {
        return name + " {\n" + inputs + "outputgrid = " + name + ".asc; writecode = 0;\n" +
               "outputtable = " + tablePrefix + name + ".stat; statcode = 2001;\n}\n";
    };
    return "[RegionalSuperposition]\n1 flow control\n60 minutes\nNumberOfEntities = 2;\n" +
           entity("mixed",
                  "entityinputgrid = A; regions = 1, 2; weights = 1, 0;\n"
                  "entityinputgrid = B; regions = 1, 2; weights = 0, 1;\n") +
           entity("blend",
                  "entityinputgrid = A; regions = 1, 2; weights = 0.25, 0.6;\n"
                  "entityinputgrid = B; regions = 1, 2; weights = 0.75, 0.4;\n") +
           "[end]\n";
}

class SuperpositionMpiTest : public tarnutest::TempDirTest
{
protected:
    // The entities' values of every cell step after step (kNotOwn where this instance does not
    // compute the cell), over a world divided among the instances or computed whole by each.
    std::vector<double> Run(bool whole, int threads, const std::string& tablePrefix)
    {
        tarnutest::BasinWorld world(diag_, tarnutest::Basins()[0].basin, whole);
        world.Add("RelCellArea", tarnutest::Constant(1.0));
        world.Add("regression_regions", Code1);
        world.Add("regression_weights1", LayerWeight1);
        world.Add("regression_regions2", Region2);
        world.Add("regression_weights2", Weight2);
        const Matrix a = world.Add("A", [](int row, int column) { return A(0, row, column); });
        const Matrix b = world.Add("B", [](int row, int column) { return B(0, row, column); });
        world.WriteControlFile(Section(tablePrefix));
        SubModelArguments& args = world.Args();
        args.regionCount = 2;
        args.maxRegionCode = 2;
        args.regionIndex = rank_;
        int status = 0;
        RegionalSuperposition model(status, args, "RegionalSuperposition");
        EXPECT_EQ(model.EntityCount(), kEntities);

        omp_set_num_threads(threads);
        omp_set_schedule(threads == 1 ? omp_sched_static : omp_sched_dynamic, 1);
        std::vector<double> values;
        for (int step = 0; step < kSteps; ++step)
        {
            world.Fill(a, [step](int row, int column) { return A(step, row, column); });
            world.Fill(b, [step](int row, int column) { return B(step, row, column); });
            model.Run(step, 1, 1, 2000);
            for (int e = 0; e < kEntities; ++e)
            {
                const Matrix grid = world.Grid(model.Entity(e).Name());
                for (int row = 1; row <= world.Rows(); ++row)
                {
                    for (int column = 1; column <= world.Columns(); ++column)
                    {
                        values.push_back(world.Own(row, column) ? grid[row][column] : kNotOwn);
                    }
                }
            }
            // A whole world's statistic would count every cell once per instance.
            if (!whole)
            {
                model.WriteEntities();
            }
        }
        model.FlushStatistics();
        model.ReleaseModule();
        omp_set_num_threads(2);
        omp_set_schedule(omp_sched_static, 0);
        return values;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    int rank_[3] = {0, 1, 2};
};

// Every entity's grid is the one-instance grid to the bit at any number of instances and threads,
// and the hand-blended inputs; the statistics are the same bytes at 1 and 4 threads and hold the
// zone means of the hand values.
TEST_F(SuperpositionMpiTest, EntitiesAndStatisticsAreTheOneInstanceValues)
{
    const std::vector<double> reference = Run(true, 1, "reference_");
    const tarnutest::Basin basin = tarnutest::Basins()[0].basin;
    const int rows = tarnutest::Rows(basin);
    const int columns = tarnutest::Columns(basin);
    std::vector<double> zoneSums[kEntities];
    std::vector<int> zoneCells(4, 0);
    for (int e = 0; e < kEntities; ++e)
    {
        zoneSums[e].assign(4, 0.0);
    }
    std::size_t i = 0;
    for (int step = 0; step < kSteps; ++step)
    {
        for (int e = 0; e < kEntities; ++e)
        {
            for (int row = 1; row <= rows; ++row)
            {
                for (int column = 1; column <= columns; ++column, ++i)
                {
                    if (!tarnutest::Valid(basin, row, column))
                    {
                        continue;
                    }
                    const double expected = Expected(e, step, row, column);
                    EXPECT_NEAR(reference[i], expected, 1e-12)
                        << "entity " << e << ", step " << step << ", cell " << row << "," << column;
                    if (step == kSteps - 1)
                    {
                        const int zone = basin[row - 1][column - 1] - '0';
                        zoneSums[e][zone] += expected;
                        zoneCells[zone] += e == 0 ? 1 : 0;
                    }
                }
            }
        }
    }

    const struct
    {
        int threads;
        const char* prefix;
    } kRuns[] = {{1, "t1_"}, {4, "t4_"}};
    for (const auto& run : kRuns)
    {
        SCOPED_TRACE(run.prefix);
        const std::vector<double> values = Run(false, run.threads, run.prefix);
        tarnutest::ExpectEveryOwnValueEqual(values, reference, kNotOwn);
    }
    if (tarnutest::Rank() == 0)
    {
        const char* names[kEntities] = {"mixed", "blend"};
        for (int e = 0; e < kEntities; ++e)
        {
            SCOPED_TRACE(names[e]);
            const std::string one =
                tarnutest::ReadTextFile("t1_" + std::string(names[e]) + ".stat");
            EXPECT_EQ(one, tarnutest::ReadTextFile("t4_" + std::string(names[e]) + ".stat"));
            // The last line: the date, the means of zones 1 to 3, then of the whole basin.
            std::istringstream lines(one);
            std::string line, last;
            while (std::getline(lines, line))
            {
                last = line.empty() ? last : line;
            }
            std::istringstream fields(last);
            std::vector<std::string> tokens;
            std::string token;
            while (fields >> token)
            {
                tokens.push_back(token);
            }
            ASSERT_GE(tokens.size(), 4U) << last;
            const std::size_t first = tokens.size() - 4;
            double all = 0.0;
            int cells = 0;
            for (int zone = 1; zone <= 3; ++zone)
            {
                EXPECT_NEAR(std::stod(tokens[first + zone - 1]),
                            zoneSums[e][zone] / zoneCells[zone], 0.5e-4 + 1e-9)
                    << last;
                all += zoneSums[e][zone];
                cells += zoneCells[zone];
            }
            EXPECT_NEAR(std::stod(tokens.back()), all / cells, 0.5e-4 + 1e-9) << last;
        }
    }
}

}  // namespace
