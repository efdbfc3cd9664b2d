// Throughput of the soil column step on a synthetic basin of rows x columns cells (200 x 200 by
// default) of loam with 10 or 30 layers, divided among the instances that mpiexec starts.
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_soilcolumn_bench [rows columns layers]
//
// Two spells of 24 hourly sub-steps each: a wet one (5 mm of rain every hour) and a dry one (no
// rain, 0.3 mm of potential transpiration and 0.1 mm of soil evaporation per hour). Reports per
// spell the median of three runs of cell-steps per second per core (over the slowest instance's
// time), the Richards iterations per water step and, as a reference for the machine of the day,
// the median memory bandwidth of three triads measured in the same run.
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
    if (rows < 2 || columns < 2 || layers < 2 || layers > 100)
    {
        return benchmeasure::Usage(rank, "tarnu_soilcolumn_bench [rows columns layers(2-100)]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_soilcolumn_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(soilbench::UnsatzonSectionText(
                60, 0, {"1 4", "1 1", "1 1", "2 2", "1 1", "0.2 0.2", "0.1 0.1"}));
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
            store.Make("slope_angle", first, last, 5.0);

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
            const auto spell = [&](bool wet)
            {
                for (int r = first; r <= last; ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        rain[r][c] = wet ? 5.0 : 0.0;
                        transpiration[r][c] = wet ? 0.0 : 0.3;
                        evaporation[r][c] = wet ? 0.0 : 0.1;
                    }
                }
                MPI_Barrier(MPI_COMM_WORLD);
                const double start = MPI_Wtime();
                for (int hour = 0; hour < 24; ++hour)
                {
                    model.SoilColumnStepBody(hour, 1, 7, 2022);
                }
                const double seconds = MPI_Wtime() - start;
                double slowest = 0.0;
                MPI_Allreduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                return slowest;
            };
            const int cores = size * omp_get_max_threads();
            for (bool wet : {true, false})
            {
                spell(wet);  // warm-up, and the spell sets in
                std::array<double, benchbasin::kRuns> rates{};
                std::array<double, benchbasin::kRuns> bandwidths{};
                for (int i = 0; i < benchbasin::kRuns; ++i)
                {
                    rates[i] = 24.0 * static_cast<double>(basin.Cells()) / spell(wet) / cores;
                    bandwidths[i] = benchbasin::TriadBandwidth();
                }
                model.counting = true;
                model.iterations = 0;
                model.waterSteps = 0;
                spell(wet);
                model.counting = false;
                long counts[2] = {model.iterations, model.waterSteps};
                MPI_Allreduce(MPI_IN_PLACE, counts, 2, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
                if (rank == 0)
                {
                    std::printf(
                        "grid %d x %d, %ld basin cells, %d loam layers, %s spell, %d instance(s) "
                        "x %d thread(s)\n",
                        rows, columns, basin.Cells(), layers, wet ? "wet" : "dry", size,
                        omp_get_max_threads());
                    std::printf(
                        "column step: %.3e cell-steps per second per core (median of "
                        "%.3e %.3e %.3e), %.2f iterations per water step\n",
                        benchbasin::Median(rates), rates[0], rates[1], rates[2],
                        static_cast<double>(counts[0]) / std::max(counts[1], 1L));
                    std::printf("memory bandwidth (triad): %.1f GB/s (median of three)\n",
                                benchbasin::Median(bandwidths) / 1e9);
                }
            }
            model.EndOfRunBalance(0);
        });
}
