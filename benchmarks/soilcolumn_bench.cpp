// Throughput of the soil column step on a synthetic basin of rows x columns cells (200 x 200 by
// default) of loam with 10 or 30 layers, divided among the instances that mpiexec starts.
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_soilcolumn_bench [rows columns layers macropores heat]
//
// macropores 1 gives the loam macropores (above 2 mm/h, 4 mm/h at the surface, down to 0.8 m),
// which the wet spell's rain fills.
// heat: 0 (default) without heat transfer, else the heat method of a switched-on "[heat_transfer]"
// (1 explicit, 11 implicit, 12 implicit with heat carried by water); the air then swings between
// -6 and +4 degC over the day, so that the top layers freeze and thaw and the heat steps shorten.
//
// Three spells of 24 hourly sub-steps each: a wet one (5 mm of rain every hour), a dry one (no
// rain, 0.3 mm of potential transpiration and 0.1 mm of soil evaporation per hour) and one near
// equilibrium (each run starts hydrostatic over a water table 1.5 m deep; no rain, 0.1 mm of soil
// evaporation per hour under the dry surface draws water up from the table), where the flux
// limiter searches as it does in real runs. Reports per spell the median of three runs of
// cell-steps and of layer-iterations (the column's layers times its Richards iterations) per
// second per core (over the slowest instance's time), the iterations per water step and, as a
// reference for the machine of the day, the median memory bandwidth of three triads measured in
// the same run.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/benchbasin.h"
#include "benchmarks/soilbench.h"
#include "framework/tracerdefinition.h"
#include "soil/soilstart.h"
#include "soil/unsatzon.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

// The soil model with the column step in reach and the iterations counted on request.
class BenchModel : public unsatzonmodellklasse
{
public:
    using unsatzonmodellklasse::SoilColumnStepBody;
    using unsatzonmodellklasse::unsatzonmodellklasse;
    bool counting = false;
    long iterations = 0;
    long waterSteps = 0;
    long layerIterations = 0;

protected:
    double ComputeHydraulicHeads(int row, int col, const SoilRecord& soil,
                                 const richards::Column& column,
                                 const richards::StepSettings& settings, int iteration,
                                 int L) override
    {
        if (counting)
        {
#pragma omp atomic
            ++iterations;
#pragma omp atomic
            layerIterations += column.n;
            if (iteration == 0)
            {
#pragma omp atomic
                ++waterSteps;
            }
        }
        return unsatzonmodellklasse::ComputeHydraulicHeads(row, col, soil, column, settings,
                                                           iteration, L);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const benchmeasure::Instances instances = benchmeasure::StartMpi(argc, argv);
    const int rank = instances.rank;
    const int size = instances.size;
    const int rows = static_cast<int>(benchmeasure::Argument(argc, argv, 1, 200));
    const int columns = static_cast<int>(benchmeasure::Argument(argc, argv, 2, 200));
    const int layers = static_cast<int>(benchmeasure::Argument(argc, argv, 3, 10));
    const bool macropores = benchmeasure::Argument(argc, argv, 4, 0) != 0;
    const int heat = static_cast<int>(benchmeasure::Argument(argc, argv, 5, 0));
    const int tracerCount = static_cast<int>(benchmeasure::Argument(argc, argv, 6, 0));
    if (rows < 2 || columns < 2 || layers < 2 || layers > 100 ||
        (heat != 0 && heat != 1 && heat != 11 && heat != 12) || tracerCount < 0 || tracerCount > 9)
    {
        return benchmeasure::Usage(rank,
                                   "tarnu_soilcolumn_bench [rows columns layers(2-100) "
                                   "macropores(0 or 1) heat(0, 1, 11 or 12) tracers(0-9)]");
    }
    // The default thermal parameters of a loam; the lower boundary at 2 degC.
    const std::string heatSection =
        heat == 0 ? std::string()
                  : "\n[heat_transfer]\n1\n" + std::to_string(heat) +
                        "\n0\n0\n2\n0\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
                        "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\nthaw.stat 0\n"
                        "temper.stk\n0\nthaw.asc\n0\n";

    return benchbasin::RunOnBasin(
        "tarnu_soilcolumn_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(soilbench::UnsatzonSectionText(
                             60, 0, {"1 4", "1 1", "1 1", "2 2", "1 1", "0.2 0.2", "0.1 0.1"}) +
                         heatSection);
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            SubModelArguments& args = basin.Args();
            store.Put("zonegrid_soilmodel", args.gridPool[1].data);
            for (const char* name :
                 {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1",
                  "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                  "pot_transpiration0", "real_transpiration0", "real_transpiration1",
                  "SurfaceEvaporationResistance", "albedo", "real_evaporation", "soil_types"})
            {
                store.Make(name, first, last, 1.0);
            }
            double** rain = store.Make("precipitation", first, last, 0.0);
            double** transpiration = store.Make("pot_transpiration1", first, last, 0.0);
            double** evaporation = store.Make("potential_evaporation", first, last, 0.0);
            store.Make("root_depth1", first, last, 0.6);
            // Tracers in the rain: mass tracers, every third one evaporating, the second
            // radioactive.
            std::vector<TracerDefinition> tracers(static_cast<std::size_t>(tracerCount) + 1);
            for (int t = 1; t <= tracerCount; ++t)
            {
                const std::string name = "concflux_tracer_" + std::to_string(t) + "_input";
                store.Make(name.c_str(), first, last, 1.0 + t);
                tracers[t].name = "b" + std::to_string(t);
                tracers[t].statExt = "sta";
                tracers[t].gridExt = "asc";
                tracers[t].maxConc = 100.0;
                tracers[t].soilIni = 1.0;
                tracers[t].gwIni = 0.5;
                tracers[t].evaporating = t % 3 == 0 ? 1 : 0;
                tracers[t].radioactive = t == 2 ? 1 : 0;
                tracers[t].halfTime = 30.0;
            }
            store.Make("slope_angle", first, last, 5.0);
            double** air = store.Make("temperature", first, last, 0.0);

            // Loam (Carsel and Parrish) of 2 m in layers of equal thickness.
            std::vector<SoilRecord> soils(2);
            soils[0].code = 1;
            SoilRecord& soil = soils[1];
            soil.code = 1;
            soil.AllocateLayers(layers);
            soil.maxratio = 1000.0;
            for (int k = 1; k <= layers; ++k)
            {
                soil.thickness[k] = 2.0 / layers;
                soil.theta_sat[k] = 0.43;
                soil.theta_res[k] = 0.078;
                soil.alpha[k] = 3.6;
                soil.Par_n[k] = 1.56;
                soil.Par_m[k] = 1.0 - 1.0 / 1.56;
                soil.ksat[k] = 2.89e-6 * std::pow(0.95, k - 1);
                soil.BuildSoilTables(k);
            }
            if (macropores)
            {
                soil.PMacroThresh = 2.0 / 3.6e6;  // m/s
                soil.MacroCapacity = 4.0 / 3.6e6;
                soil.CapacityRedu = 0.5;
                soil.MacroDepth = 0.8;
            }
            std::vector<LanduseRecord> landuses(2);
            landuses[0].Code = 1;
            landuses[1].HReduDry = 5.0;
            landuses[1].TReduWet = 0.95;
            landuses[1].LimitReduWet = 0.5;
            args.soilTable = soils.data();
            args.landuseTable = landuses.data();

            int status = -1;
            BenchModel model(status, args, "unsatzon_model");
            if (status != 0)
            {
                throw status;
            }
            model.SelectWaterInputGrid(false);
            model.InitTracers(status, tracerCount, tracers.data(), nullptr, 0);
            if (status != 0)
            {
                throw status;
            }
            if (heat != 0)
            {
                // The first soil temperatures, between the air and the lower boundary.
                model.BeginTimeStep(0, 1, 7, 2022);
            }

            // The column of every own cell hydrostatic over a table 1.5 m deep, as a start with
            // that table sets it.
            auto entry = [&](const char* name) -> GridPoolEntry&
            {
                for (int i = 1; i < kGridPoolSize; ++i)
                {
                    GridPoolEntry& e = args.gridPool[i];
                    if (e.internalName != nullptr && std::string(e.internalName) == name)
                    {
                        return e;
                    }
                }
                throw 1;
            };
            Matrix3D theta = entry("theta").stack;
            Matrix3D heads = entry("hydraulic_heads").stack;
            Matrix3D geodetic = entry("geodetic_heads").stack;
            Matrix distance = entry("groundwater_distance").data;
            Matrix level = entry("groundwater_level").data;
            Matrix thetaInLevel = entry("Theta_in_GWLEVEL").data;
            Matrix zones = args.gridPool[1].data;
            const auto settle = [&]()
            {
                constexpr double kTableDepth = 1.5;  // m
                for (int r = args.firstRow; r <= args.lastRow; ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        if (zones[r][c] == benchbasin::kNodata || theta[r][c] == nullptr)
                        {
                            continue;
                        }
                        const int g = soilkernel::GroundwaterLayerAtDepth(geodetic[r][c], layers,
                                                                          kTableDepth);
                        soilkernel::HydrostaticWaterContents(soil, geodetic[r][c], layers, g,
                                                             theta[r][c]);
                        soilkernel::HydraulicHeads(soil, geodetic[r][c], theta[r][c], layers,
                                                   heads[r][c]);
                        const soilkernel::GroundwaterTable table = soilkernel::FindGroundwaterTable(
                            soil, geodetic[r][c], theta[r][c], layers, false, -kTableDepth);
                        distance[r][c] = table.distance;
                        level[r][c] = table.level;
                        thetaInLevel[r][c] = table.thetaAbove;
                    }
                }
            };

            struct Spell
            {
                const char* name;
                double rain;           // mm per hour
                double transpiration;  // mm per hour
                double evaporation;    // mm per hour
                bool settled;          // every run starts hydrostatic over the table
            };
            constexpr Spell kSpells[] = {{"wet", 5.0, 0.0, 0.0, false},
                                         {"dry", 0.0, 0.3, 0.1, false},
                                         {"near equilibrium", 0.0, 0.0, 0.1, true}};
            const auto run = [&](const Spell& spell)
            {
                if (spell.settled)
                {
                    settle();
                }
                for (int r = first; r <= last; ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        rain[r][c] = spell.rain;
                        transpiration[r][c] = spell.transpiration;
                        evaporation[r][c] = spell.evaporation;
                    }
                }
                MPI_Barrier(MPI_COMM_WORLD);
                const double start = MPI_Wtime();
                for (int hour = 0; hour < 24; ++hour)
                {
                    for (int r = first; r <= last && heat != 0; ++r)
                    {
                        for (int c = 1; c <= columns; ++c)
                        {
                            air[r][c] = -1.0 - 5.0 * std::cos(2.0 * M_PI * hour / 24.0);
                        }
                    }
                    model.SoilColumnStepBody(hour, 1, 7, 2022);
                }
                const double seconds = MPI_Wtime() - start;
                double slowest = 0.0;
                MPI_Allreduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                return slowest;
            };
            const int cores = size * omp_get_max_threads();
            for (const Spell& spell : kSpells)
            {
                run(spell);  // warm-up, and the spell sets in
                std::array<double, benchbasin::kRuns> rates{};
                std::array<double, benchbasin::kRuns> bandwidths{};
                for (int i = 0; i < benchbasin::kRuns; ++i)
                {
                    rates[i] = 24.0 * static_cast<double>(basin.Cells()) / run(spell) / cores;
                    bandwidths[i] = benchbasin::TriadBandwidth();
                }
                model.counting = true;
                model.iterations = 0;
                model.waterSteps = 0;
                model.layerIterations = 0;
                run(spell);
                model.counting = false;
                long counts[3] = {model.iterations, model.waterSteps, model.layerIterations};
                MPI_Allreduce(MPI_IN_PLACE, counts, 3, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
                // Every cell takes one water step per hourly sub-step (method 2).
                const double layersPerCellStep =
                    static_cast<double>(counts[2]) / std::max(counts[1], 1L);
                if (rank == 0)
                {
                    std::printf(
                        "grid %d x %d, %ld basin cells, %d loam layers%s, %d tracer(s), %s spell, "
                        "heat %s, %d instance(s) x %d thread(s)\n",
                        rows, columns, basin.Cells(), layers, macropores ? " with macropores" : "",
                        tracerCount, spell.name,
                        heat == 0 ? "off" : ("method " + std::to_string(heat)).c_str(), size,
                        omp_get_max_threads());
                    std::printf(
                        "column step: %.3e cell-steps per second per core (median of "
                        "%.3e %.3e %.3e), %.2f iterations per water step\n",
                        benchbasin::Median(rates), rates[0], rates[1], rates[2],
                        static_cast<double>(counts[0]) / std::max(counts[1], 1L));
                    std::printf(
                        "layer-iterations: %.3e per second per core (%.1f per cell-step, %.1f ns "
                        "each)\n",
                        benchbasin::Median(rates) * layersPerCellStep, layersPerCellStep,
                        1e9 / (benchbasin::Median(rates) * layersPerCellStep));
                    std::printf("memory bandwidth (triad): %.1f GB/s (median of three)\n",
                                benchbasin::Median(bandwidths) / 1e9);
                }
            }
            model.EndOfRunBalance(0);
        });
}
