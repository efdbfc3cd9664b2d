#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/riverlink.h"
#include "framework/tracerdefinition.h"
#include "soil/unsatzon.h"
#include "tests/soil/soilfixture.h"

namespace
{

using soiltest::Section;
using soiltest::SoilWorld;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances
constexpr int kHours = 36;
constexpr int kHeatHours = 8;  // many heat sub-steps each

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
const char* const kRiverGrids[] = {"river_infiltration", "river_exfiltration"};
const char* const kHeatGrids[] = {"ThawDepthTMod", "groundwater_distance", "total_infiltration",
                                  "directflow", "interflow"};
const char* const kHeatStacks[] = {"theta", "hydraulic_heads", "q_down", "Soil_Temperature_Stack"};
const char* const kPreSpinUpGrids[] = {"FreezingDegreeDays", "thawingDegreeDays",
                                       "AnnualTemperature"};
const char* const kNoStacks[] = {"theta"};

class SoilColumnMpiTest : public tarnutest::TempDirTest
{
protected:
    // The column step for kHours hourly steps of rain and evapotranspiration that differ from
    // cell to cell and step to step, macropores in the soil of the odd columns; then every grid
    // and stack level of the own cells. With lakes, lake cells and river cells by position; the
    // river exchange then runs with the groundwater model, infiltration included on one instance
    // (the only case that allows it).
    std::vector<double> Run(const tarnutest::Basin& basin, bool whole, int threads, bool lakes,
                            int tracers)
    {
        SoilWorld world(diag_, basin, whole);
        world.Add("precipitation", tarnutest::Constant(0.0));
        // Tracers: a mass tracer in the rain, an evaporating and a radioactive one.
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
        int instances = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &instances);
        if (lakes)
        {
            world.Add("lake_codes", [](int r, int c) { return (r + 2 * c) % 7 == 0 ? 0.0 : -1.0; });
            world.Add("river_depth", [](int r, int c) { return (r + c) % 3 == 0 ? 1.0 : 0.0; });
            world.Add("river_width", tarnutest::Constant(4.0));
            world.Add("kolmation", tarnutest::Constant(2e-6));
            world.Add("river_links", tarnutest::Constant(1.0));
            world.Add("aquifer_thickness_1", tarnutest::Constant(10.0));
            world.Add("gw_storage_coeff_1", tarnutest::Constant(0.1));
        }
        // Every lake cell holds a pond: the lake's water lies in it.
        world.Add("max_ponding_storage", [](int r, int c)
                  { return 0.005 * ((r + c) % 3) + ((r + 2 * c) % 7 == 0 ? 0.002 : 0.0); });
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
        if (lakes)
        {
            section.surfaceInteraction = instances == 1 ? 2 : 1;
            section.others = "[lake_model]\n1 flow control\n1 method\n";
        }
        EXPECT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Model().SelectWaterInputGrid(false);
        int status = -1;
        world.Model().InitTracers(status, tracers, table.data(), nullptr, 0);
        EXPECT_EQ(status, 0) << console_.str();
        if (lakes)
        {
            world.Model().groundwaterSwitch = 1;
            world.Model().LinkGroundwater();
            // A channel that cannot feed every river cell at once.
            for (RiverLinkRecord& link : world.Model().riverLinks_)
            {
                link.flowm3s = 0.05;
                link.speed = 0.5;
            }
        }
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
            for (RiverLinkRecord& link : world.Model().riverLinks_)
            {
                link.exchange_sum = 0.0;  // as the routing leaves it
            }
            world.Model().SoilColumnStepBody(hour % 24, 1 + hour / 24, 7, 2022);
        }
        omp_set_num_threads(previous);
        std::vector<double> values = world.CollectOwn(kGrids, kStacks, 0, 3, kNotOwn);
        if (lakes)
        {
            const std::vector<double> river =
                world.CollectOwn(kRiverGrids, {"theta"}, 1, 1, kNotOwn);
            values.insert(values.end(), river.begin(), river.end());
        }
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
    // With heat transfer of the given method: a pre-SpinUp of a day of air between -14 and +6 degC
    // that differs from cell to cell (its grids before the profile is set), then kHeatHours
    // hourly column steps of frost, thaw and rain that melts into frozen ground; then every grid
    // and stack level of the own cells.
    std::vector<double> RunHeat(const tarnutest::Basin& basin, bool whole, int threads, int method)
    {
        SoilWorld world(diag_, basin, whole);
        world.Add("precipitation", tarnutest::Constant(0.0));
        world.Add("temperature", tarnutest::Constant(0.0));
        Section section;
        section.timeStep = 60;
        section.codes = LargestZone(basin) == 1 ? "1" : "1 " + std::to_string(LargestZone(basin));
        section.parameters[4] = "0.2 0.2 0.2";
        section.others = soiltest::HeatSection(1, method);
        EXPECT_EQ(world.Build(section.Text()), 0) << console_.str();
        soiltest::SoilProbe& model = world.Model();
        model.SelectWaterInputGrid(false);
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        const auto fill = [&](const char* name, const std::function<double(int, int)>& value)
        {
            for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
            {
                for (int c = 1; c <= world.Columns(); ++c)
                {
                    world.Grid(name)[r][c] = value(r, c);
                }
            }
        };
        for (int step = 0; step < 24; ++step)
        {
            fill("temperature", [&](int r, int c) { return -14.0 + (r * 5 + c * 3 + step) % 21; });
            model.BeginPreSpinUp(step % 24 + 1, 1 + step / 24, 1, 2022);
        }
        std::vector<double> values = world.CollectOwn(kPreSpinUpGrids, kNoStacks, 0, -1, kNotOwn);
        model.EndPreSpinUp();
        for (int hour = 0; hour < kHeatHours; ++hour)
        {
            fill("temperature",
                 [&](int r, int c) { return -9.0 + (r * 3 + c * 7 + 2 * hour) % 17; });
            fill("precipitation", [&](int r, int c)
                 { return (r * 7 + c * 3 + hour) % 11 < 3 ? 2.0 + (r + c + hour) % 9 : 0.0; });
            fill("pot_transpiration1", [&](int r, int) { return 0.05 * ((r + hour) % 5); });
            fill("potential_evaporation", [&](int, int c) { return 0.02 * ((c + hour) % 4); });
            world.Model().SoilColumnStepBody(hour % 24, 5 + hour / 24, 1, 2022);
        }
        omp_set_num_threads(previous);
        const std::vector<double> after = world.CollectOwn(kHeatGrids, kHeatStacks, 0, 3, kNotOwn);
        values.insert(values.end(), after.begin(), after.end());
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
    struct Variant
    {
        bool lakes;
        int tracers;
    };
    for (const Variant v : {Variant{false, 0}, Variant{false, 1}, Variant{false, 3},
                            Variant{true, 0}, Variant{true, 3}})
    {
        SCOPED_TRACE(v.lakes ? "lakes, ponds and river exchange" : "no lakes");
        SCOPED_TRACE(std::to_string(v.tracers) + " tracers");
        for (std::size_t b = 0; b + 1 < tarnutest::Basins().size(); ++b)
        {
            const tarnutest::NamedBasin& named = tarnutest::Basins()[b];
            SCOPED_TRACE(named.name);
            // The whole basin as the first instance holds it: the others do not convert the
            // ponding capacity of a whole-basin world.
            std::vector<double> reference = Run(named.basin, true, 1, v.lakes, v.tracers);
            MPI_Bcast(reference.data(), static_cast<int>(reference.size()), MPI_DOUBLE, 0,
                      MPI_COMM_WORLD);
            for (int threads : {1, 4})
            {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const std::vector<double> decomposed =
                    Run(named.basin, false, threads, v.lakes, v.tracers);
                tarnutest::ExpectEveryOwnValueEqual(decomposed, reference, kNotOwn);
            }
        }
    }
}

// The same with heat transfer, implicit (11) and with heat carried by water (12): pre-SpinUp grids,
// temperatures, thaw depths and the water they act on are those of the whole basin on one thread.
TEST_F(SoilColumnMpiTest, HeatResultsDoNotDependOnInstancesOrThreads)
{
    for (int method : {11, 12})
    {
        SCOPED_TRACE("heat method " + std::to_string(method));
        for (std::size_t b = 0; b + 1 < tarnutest::Basins().size(); ++b)
        {
            const tarnutest::NamedBasin& named = tarnutest::Basins()[b];
            SCOPED_TRACE(named.name);
            std::vector<double> reference = RunHeat(named.basin, true, 1, method);
            MPI_Bcast(reference.data(), static_cast<int>(reference.size()), MPI_DOUBLE, 0,
                      MPI_COMM_WORLD);
            for (int threads : {1, 4})
            {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const std::vector<double> decomposed = RunHeat(named.basin, false, threads, method);
                tarnutest::ExpectEveryOwnValueEqual(decomposed, reference, kNotOwn);
            }
        }
    }
}

}  // namespace
