#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "soil/unsatzon.h"
#include "tests/soil/soilfixture.h"

namespace
{

using soiltest::Section;
using soiltest::SoilWorld;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances
constexpr int kHours = 36;

const char* const kGrids[] = {"groundwater_distance",
                              "groundwater_level",
                              "baseflow",
                              "directflow",
                              "interflow",
                              "real_transpiration0",
                              "groundwater_recharge",
                              "total_infiltration",
                              "SB_1_grid",
                              "ponding_storage",
                              "macropore_infiltration"};
const char* const kStacks[] = {"theta", "hydraulic_heads", "q_down"};

class SoilColumnMpiTest : public tarnutest::TempDirTest
{
protected:
    // The column step for kHours hourly steps of rain and evapotranspiration that differ from
    // cell to cell and step to step, macropores in the soil of the odd columns; then every grid
    // and stack level of the own cells.
    std::vector<double> Run(const tarnutest::Basin& basin, bool whole, int threads)
    {
        SoilWorld world(diag_, basin, whole);
        world.Add("precipitation", tarnutest::Constant(0.0));
        world.Add("max_ponding_storage", [](int r, int c) { return 0.005 * ((r + c) % 3); });
        SoilRecord& macropores = world.Soils()[2];
        macropores.PMacroThresh = 3.0 / 3.6e6;  // m/s
        macropores.MacroCapacity = 4.0 / 3.6e6;
        macropores.CapacityRedu = 0.6;
        macropores.MacroDepth = 0.7;
        Section section;
        section.timeStep = 60;
        section.method = 3;
        section.ponding = 1;
        section.codes = LargestZone(basin) == 1 ? "1" : "1 " + std::to_string(LargestZone(basin));
        section.parameters[4] = "0.2 0.2 0.2";
        EXPECT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().SelectWaterInputGrid(false);
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        for (int hour = 0; hour < kHours; ++hour)
        {
            for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
            {
                for (int c = 1; c <= world.Columns(); ++c)
                {
                    world.Grid("precipitation")[r][c] =
                        (r * 7 + c * 3 + hour) % 11 < 3 ? 2.0 + (r + c + hour) % 9 : 0.0;
                    world.Grid("pot_transpiration1")[r][c] = 0.05 * ((r + hour) % 5);
                    world.Grid("potential_evaporation")[r][c] = 0.02 * ((c + hour) % 4);
                }
            }
            world.Model().SoilColumnStepBody(hour % 24, 1 + hour / 24, 7, 2022);
        }
        omp_set_num_threads(previous);
        return world.CollectOwn(kGrids, kStacks, 0, 3, kNotOwn);
    }
    static int LargestZone(const tarnutest::Basin& basin)
    {
        int largest = 1;
        for (const std::string& row : basin)
        {
            for (char cell : row)
            {
                if (cell >= '1' && cell <= '9')
                {
                    largest = std::max(largest, cell - '0');
                }
            }
        }
        return largest;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// Stacks and grids after the column steps are those of the whole basin on one thread, whatever
// the number of instances and threads.
TEST_F(SoilColumnMpiTest, ResultsDoNotDependOnInstancesOrThreads)
{
    for (std::size_t b = 0; b + 1 < tarnutest::Basins().size(); ++b)
    {
        const tarnutest::NamedBasin& named = tarnutest::Basins()[b];
        SCOPED_TRACE(named.name);
        // The whole basin as the first instance holds it: the others do not convert the
        // ponding capacity of a whole-basin world.
        std::vector<double> reference = Run(named.basin, true, 1);
        MPI_Bcast(reference.data(), static_cast<int>(reference.size()), MPI_DOUBLE, 0,
                  MPI_COMM_WORLD);
        for (int threads : {1, 4})
        {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const std::vector<double> decomposed = Run(named.basin, false, threads);
            tarnutest::ExpectEveryOwnValueEqual(decomposed, reference, kNotOwn);
        }
    }
}

}  // namespace
