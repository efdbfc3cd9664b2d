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
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, layers] = benchmeasure::Arguments(argc, argv, {1000, 1000, 10});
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
                return benchmeasure::Slowest(seconds);
            };
            const benchbasin::Runs runs =
                benchbasin::MeasureRuns(static_cast<double>(basin.Cells()), true, run);
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d soil layers, cold start, %d instance(s) x "
                    "%d thread(s)\n",
                    rows, columns, basin.Cells(), layers, size, omp_get_max_threads());
                benchbasin::PrintRate("soil model construction", "cells per second", runs.rates);
                benchbasin::PrintBandwidth(runs.bandwidths);
            }
        });
}
