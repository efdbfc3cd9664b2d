// Throughput of the irrigation step on a synthetic basin of rows x columns cells (1000 x 1000 by
// default), four subbasins (two head subbasins draining into the two below them, one of which
// drains into the other), divided among the instances that mpiexec starts.
//
//   mpiexec -n N tarnu_irrigate_bench [rows columns steps]
//
// A third of the cells irrigates from the groundwater by soil moisture, a third from the rivers by
// soil moisture, the rest by a schedule from the rivers; the rivers run short, so every step
// shares the river water and rescales the river cells. Reports the median of three runs of
// cell-steps per second (over the slowest instance's time) and, as a reference for the machine of
// the day, the median memory bandwidth of three triads measured in the same run.
#include <mpi.h>
#include <omp.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/benchbasin.h"
#include "soil/irrigate.h"
#include "tables/irrigationrule.h"

namespace
{

IrrigationRule Rule(int method, int origin)
{
    IrrigationRule rule;
    rule.method = method;
    rule.origin = origin;
    rule.tabcnt = 1;
    rule.month = {0, 6};
    rule.day = {0, 1};
    rule.amount = {0.0, 24.0};
    return rule;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, steps] = benchmeasure::Arguments(argc, argv, {1000, 1000, 24});
    if (rows < 2 || columns < 2 || steps < 1)
    {
        return benchmeasure::Usage(rank, "tarnu_irrigate_bench [rows columns steps]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_irrigate_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            // The basin's rows, pool and arguments exist only once it is divided.
            basin.Divide("[irrigation]\n1 flow control\n60 time step\ngw.stat 0\nsw.stat 0\n");
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            SubModelArguments& args = basin.Args();
            store.Put("zonegrid_soilmodel", args.gridPool[1].data);
            store.Make("MPIHelper", first, last, 0.0);
            double** codes = store.Make("irrigation_codes", first, last, 0.0);
            double** moisture = store.Make("SB_1_grid", first, last, 0.0);
            for (int r = first; r <= last; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    codes[r][c] = 1 + (r + c) % 3;
                    moisture[r][c] = 0.2 + 0.01 * ((r * c) % 8);
                }
            }
            store.Make("irrigation_amounts", first, last, 0.0);
            double** precipitation = store.Make("precipitation", first, last, 1.0);
            store.Make("SBLOW_grid", first, last, 0.25);
            store.Make("SBHIGH_grid", first, last, 0.30);
            store.Make("ETR2ETP", first, last, 1.0);
            store.Make("root_depth1", first, last, 0.5);
            store.Make("Max_Pumping", first, last, 3.0);
            std::vector<IrrigationRule> rules = {IrrigationRule{}, Rule(3, 1), Rule(3, 2),
                                                 Rule(1, 2)};
            rules[0].code = 3;
            args.irrigationTable = rules.data();

            // The routing's arrays: 1 mm of river water per subbasin, no reservoirs.
            std::vector<std::vector<double>> available(1, std::vector<double>(5, 1.0));
            std::vector<std::vector<double>> reservoirs(1, std::vector<double>(5, 0.0));
            std::vector<double*> availableRows = {available[0].data()};
            std::vector<double*> reservoirRows = {reservoirs[0].data()};
            std::vector<int> order = {0, 1, 3, 2, 4, 0};
            std::vector<int> target = {0, 2, 4, 4, 0};
            std::vector<int*> targetRows = {order.data(), target.data(), target.data()};
            std::vector<double> shares = {10000.0, 0.25, 0.25, 0.25, 0.25};
            std::vector<double> factors(5, 1.0);
            std::vector<double*> shareRows = {shares.data(), factors.data()};

            int status = -1;
            irrigationclass model(status, args, "irrigation");
            if (status != 0)
            {
                throw status;
            }
            model.SetMaxIrrigation(availableRows.data(), reservoirRows.data());
            model.SetRoutingTargets(targetRows.data());
            model.SetAbfrel(shareRows.data());

            const auto run = [&]
            {
                MPI_Barrier(MPI_COMM_WORLD);
                const double start = MPI_Wtime();
                for (int n = 1; n <= steps; ++n)
                {
                    std::fill(available[0].begin(), available[0].end(), 1.0);
                    model.Run(n % 24, 1, 6, 2000);
                }
                return benchmeasure::Slowest(MPI_Wtime() - start);
            };
            const benchbasin::Runs runs =
                benchbasin::MeasureRuns(static_cast<double>(basin.Cells()) * steps, true, run);
            // Keeps the results alive.
            if (precipitation[first][1] < -1e300)
            {
                std::printf("?\n");
            }
            model.ReleaseModule();
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d hourly steps, %d instance(s) x %d "
                    "thread(s)\n",
                    rows, columns, basin.Cells(), steps, size, omp_get_max_threads());
                benchbasin::PrintRate("irrigation step", "cell-steps per second", runs.rates);
                benchbasin::PrintBandwidth(runs.bandwidths);
            }
        });
}
