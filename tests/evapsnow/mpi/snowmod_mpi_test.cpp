#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/evapsnow/snowfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using snowtest::Section;
using snowtest::SnowWorld;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances

class SnowMpiTest : public tarnutest::TempDirTest
{
protected:
    // Twenty winter days of the method on threads, keeping the grids of every own cell per day.
    std::vector<double> Run(SnowWorld& world, const Section& section, int threads)
    {
        snowtest::AddInputs(world, landuse_);
        EXPECT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().SelectWaterInputGrid(false);
        omp_set_num_threads(threads);
        std::vector<double> values;
        for (int day = 1; day <= 20; ++day)
        {
            world.Fill(world.Grid("precipitation"), [day](int r, int c)
                       { return (day + r + 2 * c) % 3 == 0 ? 1.0 + (day % 5) * 4.0 : 0.0; });
            world.Fill(world.Grid("temperature"), [day](int r, int c)
                       { return -2.0 + 6.0 * std::sin(day * 0.6) - 0.2 * r + 0.1 * c; });
            world.Fill(world.Grid("temperature_night"),
                       [day](int r, int) { return -6.0 + 5.0 * std::sin(day * 0.6) - 0.2 * r; });
            world.Fill(world.Grid("deposition_index"),
                       [](int r, int c) { return 0.2 * ((r + c) % 4) - 0.2; });
            world.Fill(world.Grid("AspectCorrectedGlobalRadiation"),
                       [day](int r, int c) { return 1200.0 + 200.0 * (day % 6) + 20.0 * (r + c); });
            world.Model().Run(24, day, 2, 2000);
            for (const char* name : {"snowstorage_solid", "snowstorage_liquid", "snowcover_outflow",
                                     "snow_age", "albedo", "precipitation"})
            {
                const Matrix grid = world.Grid(name);
                for (int r = 1; r <= world.Rows(); ++r)
                {
                    for (int c = 1; c <= world.Columns(); ++c)
                    {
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
    std::vector<LanduseRecord> landuse_;
};

// The decomposed basin on four threads gives in its own cells exactly what the whole basin gives
// on one, whatever the number of instances, and the statistics combine the instances.
TEST_F(SnowMpiTest, GridsDoNotDependOnInstancesOrThreads)
{
    const tarnutest::Basin& basin = tarnutest::Basins()[0].basin;
    for (const char* method : {"3", "11"})
    {
        SCOPED_TRACE(method);
        Section section;
        section.method = method;
        std::vector<double> reference;
        {
            SnowWorld whole(diag_, basin, "snow_model", true);
            reference = Run(whole, section, 1);
        }
        section.outputs.replace(section.outputs.find("total.stat 0"), 12, "total.stat 1001");
        SnowWorld world(diag_, basin, "snow_model");
        const std::vector<double> decomposed = Run(world, section, 4);
        ASSERT_EQ(decomposed.size(), reference.size());
        int differences = 0;
        int compared = 0;
        double snow = 0.0;
        for (std::size_t i = 0; i < reference.size(); ++i)
        {
            if (decomposed[i] == kNotOwn)
            {
                continue;
            }
            ++compared;
            snow += decomposed[i] > 0.0 ? decomposed[i] : 0.0;
            if (decomposed[i] != reference[i] && ++differences <= 5)
            {
                ADD_FAILURE() << "value " << i << ": " << decomposed[i] << " instead of "
                              << reference[i];
            }
        }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(snow, 0.0);
        int everywhere = 0;
        MPI_Allreduce(&compared, &everywhere, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        int basinCells = 0;
        for (int i = 0; i < world.Rows() * world.Columns(); ++i)
        {
            basinCells += reference[i] != kNotOwn ? 1 : 0;
        }
        EXPECT_EQ(everywhere, basinCells * 6 * 20);

        // The last line's basin mean of the total storage, combined over the instances.
        world.Model().FlushStatistics();
        if (tarnutest::Rank() == 0)
        {
            const std::size_t cells = static_cast<std::size_t>(world.Rows() * world.Columns());
            const std::size_t last = 19 * 6 * cells;
            double sum = 0.0;
            for (std::size_t i = 0; i < cells; ++i)
            {
                if (reference[last + i] != kNotOwn)
                {
                    sum += reference[last + i] + reference[last + cells + i];
                }
            }
            std::istringstream lines(tarnutest::ReadTextFile("total.stat"));
            std::string line;
            std::string lastLine;
            while (std::getline(lines, line))
            {
                lastLine = line.empty() ? lastLine : line;
            }
            EXPECT_NE(lastLine.find("2000\t 2\t20\t24\t"), std::string::npos) << lastLine;
            EXPECT_NEAR(std::stod(lastLine.substr(lastLine.rfind('\t') + 1)), sum / basinCells,
                        1e-3);
        }
    }
}

}  // namespace
