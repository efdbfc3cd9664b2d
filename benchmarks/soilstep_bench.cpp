// Throughput of the soil model's time step around the column step: the start of a step (zone
// shift, statistics intervals), the serial pass of every sub-step (travel-time zone sums and zone
// statistics of every own cell) and the runoff concentration with its reductions, on a synthetic
// basin of rows x columns cells (1000 x 1000 by default) with travel times of up to 48 steps and
// two sub-steps, divided among the instances that mpiexec starts.
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_soilstep_bench [rows columns steps]
//
// The column step itself is timed apart: the serial share is the time outside it. Reports the
// median of three runs of cell-steps per second (over the slowest instance's time), the serial
// share and the triad bandwidth measured in the same run.
#include <mpi.h>
#include <omp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "benchmarks/benchbasin.h"
#include "benchmarks/soilbench.h"
#include "soil/unsatzon.h"

namespace
{

constexpr int kSubSteps = 2;
constexpr double kStepSeconds = 86400.0;  // the section's time step

// The soil model with its column step timed.
class TimedSoil : public unsatzonmodellklasse
{
public:
    using unsatzonmodellklasse::unsatzonmodellklasse;
    double columnSeconds = 0.0;
    void SoilColumnStepBody(long hour, long day, long month, long year) override
    {
        const double start = MPI_Wtime();
        unsatzonmodellklasse::SoilColumnStepBody(hour, day, month, year);
        columnSeconds += MPI_Wtime() - start;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, steps] = benchmeasure::Arguments(argc, argv, {1000, 1000, 20});
    if (rows < 2 || columns < 2 || steps < 1)
    {
        return benchmeasure::Usage(rank, "tarnu_soilstep_bench [rows columns steps]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_soilstep_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            soilbench::SoilTables tables;
            soilbench::SetUpSoilBasin(basin, 10, tables);
            double** times = basin.Store().Make("flow_times", basin.First(), basin.Last(), 0.0);
            for (int r = basin.First(); r <= basin.Last(); ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    times[r][c] = kStepSeconds * (1 + (r + c) % 48);
                }
            }
            SubModelArguments& args = basin.Args();
            args.subSteps = kSubSteps;

            const auto run = [&]
            {
                int status = -1;
                TimedSoil model(status, args, "unsatzon_model");
                model.SetSubSteps(kSubSteps);
                model.InitTracers(status, 0, nullptr, nullptr, 0);
                if (status != 0)
                {
                    throw status;
                }
                model.SetActive(1);
                MPI_Barrier(MPI_COMM_WORLD);
                const double start = MPI_Wtime();
                for (int step = 1; step <= steps; ++step)
                {
                    model.BeginTimeStep(0, 1 + step % 28, 1, 2001);
                    for (int i = 0; i < kSubSteps; ++i)
                    {
                        model.Run(0, 1 + step % 28, 1, 2001);
                    }
                    model.RouteSubbasinRunoff(0, 1 + step % 28, 1, 2001);
                }
                const double seconds = MPI_Wtime() - start;
                const double column = model.columnSeconds;
                model.EndOfRunBalance(0);
                // The flow times were converted in place: the next run converts them anew.
                for (int r = basin.First(); r <= basin.Last(); ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        times[r][c] = kStepSeconds * (1 + (r + c) % 48);
                    }
                }
                return benchmeasure::Slowest(std::array<double, 2>{seconds, column});
            };
            run();  // warm-up
            std::array<double, benchbasin::kRuns> rates{};
            std::array<double, benchbasin::kRuns> serial{};
            std::array<double, benchbasin::kRuns> bandwidths{};
            for (int i = 0; i < benchbasin::kRuns; ++i)
            {
                const std::array<double, 2> seconds = run();
                rates[i] = static_cast<double>(basin.Cells()) * steps / seconds[0];
                serial[i] = (seconds[0] - seconds[1]) / seconds[0];
                bandwidths[i] = benchbasin::TriadBandwidth();
            }
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d steps of %d sub-steps, %d instance(s) "
                    "x %d thread(s)\n",
                    rows, columns, basin.Cells(), steps, kSubSteps, size, omp_get_max_threads());
                benchbasin::PrintRate("soil time step", "cell-steps per second", rates);
                std::printf("serial share (outside the column step): %.1f %%\n",
                            100.0 * benchbasin::Median(serial));
                benchbasin::PrintBandwidth(bandwidths);
            }
        });
}
