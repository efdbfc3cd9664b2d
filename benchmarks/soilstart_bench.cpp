// Throughput of the soil model's construction with a cold start on a synthetic basin of rows x
// columns cells (1000 x 1000 by default) and a soil table of 1 or more layers per soil type,
// divided among the instances that mpiexec starts.
//
//   mpiexec -n N tarnu_soilstart_bench [rows columns layers]
//
// Every run builds the soil model anew from its section: the subbasins are ranked, the grids linked
// and registered, and every soil column gets its hydrostatic start state (water contents, heads and
// groundwater table) with drain layers, irrigation thresholds and the root-zone moisture; the start
// balance is combined over the instances. Reports the median of three runs of basin cells set up
// per second (over the slowest instance's time) and, as a reference for the machine of the day,
// the median memory bandwidth of three triads measured in the same run.
#include <mpi.h>
#include <omp.h>

#include <array>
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

int main(int argc, char** argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int layers = argc > 3 ? std::atoi(argv[3]) : 10;
    if (rows < 2 || columns < 2 || layers < 2 || layers > 100)
    {
        if (rank == 0)
        {
            std::fprintf(stderr, "usage: tarnu_soilstart_bench [rows columns layers(2-100)]\n");
        }
        MPI_Finalize();
        return 2;
    }

    return benchbasin::RunOnBasin(
        "tarnu_soilstart_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(soilbench::UnsatzonSectionText(
                1440, 1, {"1 4", "1 1", "1 1", "1 1", "1 1", "1 1", "1 1"}));
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            SubModelArguments& args = basin.Args();
            // The subbasins are the zones of the basin.
            store.Put("zonegrid_soilmodel", args.gridPool[1].data);
            for (const char* name :
                 {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1",
                  "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                  "pot_transpiration0", "pot_transpiration1", "real_transpiration0",
                  "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                  "potential_evaporation", "real_evaporation", "drainage_distance",
                  "irrigation_codes"})
            {
                store.Make(name, first, last, 1.0);
            }
            store.Make("root_depth1", first, last, 0.4);
            store.Make("slope_angle", first, last, 5.0);
            // Drains halfway down the profile of layers 0.05 m, 0.10 m, ... thick.
            store.Make("drainage_depth", first, last, 0.0125 * layers * (layers + 1));
            double** soilTypes = store.Make("soil_types", first, last, 1.0);
            for (int r = first; r <= last; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    soilTypes[r][c] = 1 + (r + c) % 2;
                }
            }

            std::vector<SoilRecord> soils(3);
            soils[0].code = 2;
            for (int s = 1; s <= 2; ++s)
            {
                SoilRecord& soil = soils[s];
                soil.code = s;
                soil.AllocateLayers(layers);
                soil.maxratio = 1000.0;
                for (int k = 1; k <= layers; ++k)
                {
                    soil.thickness[k] = 0.05 * k;
                    soil.theta_sat[k] = 0.4 + 0.02 * s;
                    soil.theta_res[k] = 0.05;
                    soil.alpha[k] = 1.0 + s;
                    soil.Par_n[k] = 1.4;
                    soil.Par_m[k] = 1.0 - 1.0 / 1.4;
                    soil.ksat[k] = 1e-5;
                    soil.BuildSoilTables(k);
                }
            }
            std::vector<LanduseRecord> landuses(2);
            landuses[0].Code = 1;
            landuses[1].HReduDry = 5.0;
            std::vector<IrrigationRule> rules(2);
            rules[0].code = 1;
            rules[1].code = 1;
            rules[1].method = 1;
            rules[1].psi_dry = 20.0;
            rules[1].psi_wet = 3.45;
            args.soilTable = soils.data();
            args.landuseTable = landuses.data();
            args.irrigationTable = rules.data();

            const auto run = [&]
            {
                MPI_Barrier(MPI_COMM_WORLD);
                const double start = MPI_Wtime();
                int status = -1;
                unsatzonmodellklasse model(status, args, "unsatzon_model");
                const double seconds = MPI_Wtime() - start;
                if (status != 0)
                {
                    throw status;
                }
                model.EndOfRunBalance(0);
                double slowest = 0.0;
                MPI_Allreduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                return slowest;
            };
            run();  // warm-up
            std::array<double, benchbasin::kRuns> rates{};
            std::array<double, benchbasin::kRuns> bandwidths{};
            for (int i = 0; i < benchbasin::kRuns; ++i)
            {
                rates[i] = static_cast<double>(basin.Cells()) / run();
                bandwidths[i] = benchbasin::TriadBandwidth();
            }
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d soil layers, cold start, %d instance(s) x "
                    "%d thread(s)\n",
                    rows, columns, basin.Cells(), layers, size, omp_get_max_threads());
                std::printf(
                    "soil model construction: %.3e cells per second (median of %.3e %.3e %.3e)\n",
                    benchbasin::Median(rates), rates[0], rates[1], rates[2]);
                std::printf("memory bandwidth (triad): %.1f GB/s (median of three)\n",
                            benchbasin::Median(bandwidths) / 1e9);
            }
        });
}
