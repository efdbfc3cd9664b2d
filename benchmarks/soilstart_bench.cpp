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

int main(int argc, char** argv)
{
    const benchmeasure::Instances instances = benchmeasure::StartMpi(argc, argv);
    const int rank = instances.rank;
    const int size = instances.size;
    const int rows = static_cast<int>(benchmeasure::Argument(argc, argv, 1, 1000));
    const int columns = static_cast<int>(benchmeasure::Argument(argc, argv, 2, 1000));
    const int layers = static_cast<int>(benchmeasure::Argument(argc, argv, 3, 10));
    if (rows < 2 || columns < 2 || layers < 2 || layers > 100)
    {
        return benchmeasure::Usage(rank, "tarnu_soilstart_bench [rows columns layers(2-100)]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_soilstart_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            soilbench::SoilTables tables;
            soilbench::SetUpSoilBasin(basin, layers, tables);
            SubModelArguments& args = basin.Args();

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
