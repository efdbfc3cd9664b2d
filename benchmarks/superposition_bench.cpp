// Throughput of the regional superposition: one entity formed from two input grids over two
// regions with a transition zone between them (two region layers), on a synthetic basin of rows x
// columns cells (1000 x 1000 by default), divided among the instances that mpiexec starts, with
// the OpenMP threads of each instance.
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_superposition_bench [rows columns steps]
//
// Each of three repetitions times steps - 1 steps after an untimed first one: the entity's grid
// (Run) and, apart, its zone statistic of four zones (WriteEntities with write code 0, which
// writes no grid). Reported: cell-steps per second of each (basin cells x timed steps over the
// slowest instance's time), their medians, and a memory-bandwidth reference (a triad) measured
// right after each repetition, so that figures from a noisy machine compare.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "benchmarks/benchbasin.h"
#include "meteo/superposition.h"

namespace
{

constexpr double kTransition = 30.0;  // cells on either side of the region border

const char* const kControl =
    "[RegionalSuperposition]\n1 flow control\n60 minutes\nNumberOfEntities = 1;\n"
    "mixed {\n"
    "  entityinputgrid = A; regions = 1, 2; weights = 0.8, 0.3;\n"
    "  entityinputgrid = B; regions = 1, 2; weights = 0.2, 0.7;\n"
    "  outputgrid = mixed.asc; writecode = 0; outputtable = mixed.stat; statcode = 2001;\n"
    "}\n[end]\n";

}  // namespace

int main(int argc, char** argv)
{
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, steps] = benchmeasure::Arguments(argc, argv, {1000, 1000, 11});
    if (rows < 2 || columns < 2 || steps < 2)
    {
        return benchmeasure::Usage(rank, "tarnu_superposition_bench [rows columns steps(>= 2)]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_superposition_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(kControl);
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            const long cells = basin.Cells();
            store.Make("RelCellArea", first, last, 1.0);
            double** region1 = store.Make("regression_regions", first, last, 1.0);
            double** weight1 = store.Make("regression_weights1", first, last, 1.0);
            double** region2 = store.Make("regression_regions2", first, last, 0.0);
            double** weight2 = store.Make("regression_weights2", first, last, 0.0);
            double** a = store.Make("A", first, last, 0.0);
            double** b = store.Make("B", first, last, 0.0);
            // Region 1 west of a diagonal border, region 2 east of it; within kTransition cells
            // of the border the own region weighs from 1 down to 0.5 and the other the rest.
            for (int row = first; row <= last; ++row)
            {
                for (int column = 1; column <= columns; ++column)
                {
                    const double border = 0.4 * columns + 0.2 * row;
                    const double distance = std::fabs(column - border);  // cells
                    const double own = std::min(0.5 + distance / (2.0 * kTransition), 1.0);
                    const bool west = column < border;
                    region1[row][column] = west ? 1.0 : 2.0;
                    weight1[row][column] = own;
                    region2[row][column] = own < 1.0 ? (west ? 2.0 : 1.0) : 0.0;
                    weight2[row][column] = 1.0 - own;
                    a[row][column] = 2.0 + 0.001 * row;
                    b[row][column] = 5.0 - 0.002 * column;
                }
            }
            int regionRank[3] = {0, 1, 2};  // rank of each region code
            SubModelArguments args = basin.Args();
            args.regionCount = 2;
            args.maxRegionCode = 2;
            args.regionIndex = regionRank;
            int status = 0;
            RegionalSuperposition model(status, args, "RegionalSuperposition");

            std::array<double, benchbasin::kRuns> rates{};       // cell-steps per second, the grid
            std::array<double, benchbasin::kRuns> statistics{};  // the zone statistic
            std::array<double, benchbasin::kRuns> triads{};      // bytes per second
            for (int repetition = 0; repetition < benchbasin::kRuns; ++repetition)
            {
                double runTime = 0.0;        // s, slowest instance
                double statisticTime = 0.0;  // s
                for (int step = 0; step < steps; ++step)
                {
                    const bool timed = step > 0;
                    MPI_Barrier(MPI_COMM_WORLD);
                    double start = MPI_Wtime();
                    model.Run(step % 24, 1 + step / 24, 1, 2000);
                    MPI_Barrier(MPI_COMM_WORLD);
                    double end = MPI_Wtime();
                    runTime += timed ? end - start : 0.0;
                    start = end;
                    model.WriteEntities();
                    MPI_Barrier(MPI_COMM_WORLD);
                    end = MPI_Wtime();
                    statisticTime += timed ? end - start : 0.0;
                }
                const double cellSteps = static_cast<double>(cells) * (steps - 1);
                rates[repetition] = cellSteps / runTime;
                statistics[repetition] = cellSteps / statisticTime;
                triads[repetition] = benchbasin::TriadBandwidth();
                if (rank == 0)
                {
                    std::printf(
                        "repetition %d: superposition %.3e cell-steps per second, its statistic "
                        "%.3e; triad %.1f GB/s\n",
                        repetition + 1, rates[repetition], statistics[repetition],
                        triads[repetition] / 1e9);
                }
            }
            model.FlushStatistics();
            if (rank == 0)
            {
                const int cores = size * omp_get_max_threads();
                const double rate = benchbasin::Median(rates);
                const double statistic = benchbasin::Median(statistics);
                std::printf(
                    "grid %d x %d, %ld basin cells, 1 entity of 2 inputs over 2 regions, %d timed "
                    "steps, %d instance(s) x %d thread(s)\n",
                    rows, columns, cells, steps - 1, size, omp_get_max_threads());
                std::printf(
                    "median of %d: superposition %.3e cell-steps per second (%.3e per core), its "
                    "statistic %.3e (%.3e per core), triad %.1f GB/s\n",
                    benchbasin::kRuns, rate, rate / cores, statistic, statistic / cores,
                    benchbasin::Median(triads) / 1e9);
            }
            model.ReleaseModule();
        });
}
