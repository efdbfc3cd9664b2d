#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/tracerdefinition.h"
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
    // and stack level of the own cells. With tracers: a mass tracer in the rain, an evaporating
    // and a radioactive one, their storages and runoff loads too.
    std::vector<double> Run(const tarnutest::Basin& basin, bool whole, int threads, int tracers)
    {
        SoilWorld world(diag_, basin, whole);
        world.Add("precipitation", tarnutest::Constant(0.0));
        std::vector<TracerDefinition> table(4);
        for (int t = 1; t <= tracers; ++t)
        {
            world.Add("concflux_tracer_" + std::to_string(t) + "_input",
                      [t](int r, int c) { return 0.5 * t + 0.1 * ((r + 2 * c) % 5); });
            table[t].name = "tr" + std::to_string(t);
            table[t].statExt = "sta";
            table[t].gridExt = "asc";
            table[t].maxConc = 50.0;
            table[t].soilIni = 1.0 + t;
            table[t].gwIni = 0.5 * t;
        }
        table[2].evaporating = 1;
        table[3].radioactive = 1;
        table[3].halfTime = 0.7;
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
        int status = -1;
        world.Model().InitTracers(status, tracers, table.data(), nullptr, 0);
        EXPECT_EQ(status, 0) << console_.str();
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
        std::vector<double> values = world.CollectOwn(kGrids, kStacks, 0, 3, kNotOwn);
        for (int t = 1; t <= tracers; ++t)
        {
            const std::string tag = std::to_string(t);
            const std::string storage = "concstor_tracer_" + tag + "_unsatzon_model";
            for (int r = 1; r <= world.Rows(); ++r)
            {
                for (int c = 1; c <= world.Columns(); ++c)
                {
                    const bool own = world.Own(r, c);
                    for (const std::string& name :
                         {"_CONC_QD_" + tag + "_", "_CONC_QI_" + tag + "_", storage})
                    {
                        values.push_back(own ? world.Grid(name)[r][c] : kNotOwn);
                    }
                    for (int k = 0; k <= 3; ++k)
                    {
                        values.push_back(own ? world.Stack(storage)[r][c][k] : kNotOwn);
                    }
                }
            }
        }
        return values;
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
    for (int tracers : {0, 1, 3})
    {
        SCOPED_TRACE(std::to_string(tracers) + " tracers");
        for (std::size_t b = 0; b + 1 < tarnutest::Basins().size(); ++b)
        {
            const tarnutest::NamedBasin& named = tarnutest::Basins()[b];
            SCOPED_TRACE(named.name);
            // The whole basin as the first instance holds it: the others do not convert the
            // ponding capacity of a whole-basin world.
            std::vector<double> reference = Run(named.basin, true, 1, tracers);
            MPI_Bcast(reference.data(), static_cast<int>(reference.size()), MPI_DOUBLE, 0,
                      MPI_COMM_WORLD);
            for (int threads : {1, 4})
            {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const std::vector<double> decomposed = Run(named.basin, false, threads, tracers);
                tarnutest::ExpectEveryOwnValueEqual(decomposed, reference, kNotOwn);
            }
        }
    }
}

}  // namespace
