// Throughput of the groundwater model's sub-step: two layers on the synthetic basin of rows x
// columns cells (1000 x 1000 by default, 100 m cells), divided among the instances that mpiexec
// starts, solved by the point iteration (method 1) or the row solution (method 2).
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_gwflow_bench [rows columns method steps maxerror]
//
// Hourly sub-steps: the first layer follows a table 1 m below a gently sloping surface and
// changing from step to step, the second layer (20 m thick) is pumped at a hundred wells and
// leaks into the first; the point iteration stops at a change of maxerror m (1e-4 by default) or
// after 100 sweeps. Reports the median of three runs of cell-steps per second (a cell-step
// is one cell of the basin through one sub-step of both layers; time of the slowest instance),
// the point iteration's sweeps per layer and sub-step, and the triad bandwidth measured in the
// same run.
#include <mpi.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/benchbasin.h"
#include "lateral/gwflow.h"
#include "tables/soilrecord.h"

namespace
{

constexpr int kLayers = 2;

// The model with its sweeps counted.
class CountedModel : public gwflowclass
{
public:
    using gwflowclass::gwflowclass;
    long sweeps = 0;
    double IterateSOR(int layer) override
    {
        ++sweeps;
        return gwflowclass::IterateSOR(layer);
    }
};

std::string SectionText(int method, const char* maxerror)
{
    std::string text = "[groundwater_flow]\n1\n60\n" + std::to_string(method) + "\n100 maxiter\n" +
                       maxerror +
                       " maxerror_allowed\n1 alpha\n0 sor\n0 read\n2 layers\n"
                       "0 0\ncontrol_point.txt\n0 pond flag\n";
    for (int k = 1; k <= kLayers; ++k)
    {
        for (const char* grid : {"heads", "flow_x", "flow_y", "balance"})
        {
            text += std::string(grid) + std::to_string(k) + ".grd\n0\n";
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const benchmeasure::Instances instances = benchmeasure::StartMpi(argc, argv);
    const int rank = instances.rank;
    const int rows = static_cast<int>(benchmeasure::Argument(argc, argv, 1, 1000));
    const int columns = static_cast<int>(benchmeasure::Argument(argc, argv, 2, 1000));
    const int method = static_cast<int>(benchmeasure::Argument(argc, argv, 3, 1));
    const int steps = static_cast<int>(benchmeasure::Argument(argc, argv, 4, 6));
    const char* maxerror = argc > 5 ? argv[5] : "1e-4";
    if (rows < 2 || columns < 2 || (method != 1 && method != 2) || steps < 1 ||
        !(std::atof(maxerror) > 0.0))
    {
        return benchmeasure::Usage(rank, "tarnu_gwflow_bench [rows columns method steps maxerror]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_gwflow_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(SectionText(method, maxerror));
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            store.Put("zonegrid_soilmodel", basin.Args().gridPool[1].data);
            for (const char* name : {"groundwater_recharge", "baseflow"})
            {
                store.Make(name, first, last, 0.0);
            }
            store.Make("soil_types", first, last, 1.0);
            double** distance = store.Make("groundwater_distance", first, last, -1.0);
            for (int k = 1; k <= kLayers; ++k)
            {
                const std::string n = std::to_string(k);
                store.Make("aquifer_thickness_" + n, first, last, 20.0);
                store.Make("gw_k_x_" + n, first, last, 1e-5);
                store.Make("gw_k_y_" + n, first, last, 1e-5);
                // Storage large enough for the row solution's explicit north-south flow:
                // T dt / (S dy^2) = 0.36.
                store.Make("gw_storage_coeff_" + n, first, last, 0.2);
                store.Make("gw_boundary_fix_h_" + n, first, last, benchbasin::kNodata);
                double** inflow =
                    store.Make("gw_boundary_fix_q_" + n, first, last, benchbasin::kNodata);
                for (int r = first; r <= last && k == 2; ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        // A well in every hundredth cell of a row of every hundredth row.
                        inflow[r][c] = r % 100 == 50 && c % 100 == 50 ? -1e-7 : benchbasin::kNodata;
                    }
                }
            }
            store.Make("gw_kolmation_1", first, last, 1e-7);

            std::vector<SoilRecord> soils = {SoilRecord(1), SoilRecord(1)};
            soils[1].AllocateLayers(4);
            for (int k = 1; k <= 4; ++k)
            {
                soils[1].thickness[k] = 0.5;
            }
            SubModelArguments& args = basin.Args();
            args.soilTable = soils.data();
            args.subSteps = 1;

            const auto run = [&]
            {
                int status = -1;
                CountedModel model(status, args, "groundwater_flow");
                if (status != 0)
                {
                    throw status;
                }
                model.SetActive(1);
                MPI_Barrier(MPI_COMM_WORLD);
                double seconds = 0.0;
                for (int step = 1; step <= steps; ++step)
                {
                    // The soil's table moves: the first layer's heads change every step.
                    for (int r = first; r <= last; ++r)
                    {
                        for (int c = 1; c <= columns; ++c)
                        {
                            distance[r][c] = -1.0 + 0.05 * std::sin(0.7 * step + 0.01 * (r + c));
                        }
                    }
                    MPI_Barrier(MPI_COMM_WORLD);
                    const double start = MPI_Wtime();
                    model.BeginTimeStep(step, 1, 6, 2000);
                    model.Run(step, 1, 6, 2000);
                    seconds += MPI_Wtime() - start;
                }
                double slowest = 0.0;
                MPI_Allreduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                const long sweeps = model.sweeps;
                model.ReleaseModule();
                return std::array<double, 2>{slowest,
                                             static_cast<double>(sweeps) / (kLayers * steps)};
            };
            run();  // warm-up
            std::array<double, benchbasin::kRuns> rates{};
            std::array<double, benchbasin::kRuns> sweeps{};
            std::array<double, benchbasin::kRuns> bandwidths{};
            const long allCells = basin.Cells();
            for (int i = 0; i < benchbasin::kRuns; ++i)
            {
                const std::array<double, 2> measured = run();
                rates[i] = static_cast<double>(allCells) * steps / measured[0];
                sweeps[i] = measured[1];
                bandwidths[i] = benchbasin::TriadBandwidth();
            }
            if (rank == 0)
            {
                int size = 1;
                MPI_Comm_size(MPI_COMM_WORLD, &size);
                std::printf(
                    "method %d, %ld cells, %d layers, %d hourly sub-steps, %d x %d: %.3g "
                    "cell-steps/s (median of %d), %.3g per core, %.1f sweeps per layer and "
                    "sub-step, triad %.3g GB/s\n",
                    method, allCells, kLayers, steps, size, omp_get_max_threads(),
                    benchbasin::Median(rates), benchbasin::kRuns,
                    benchbasin::Median(rates) / (size * omp_get_max_threads()),
                    benchbasin::Median(sweeps), benchbasin::Median(bandwidths) / 1e9);
            }
        });
}
