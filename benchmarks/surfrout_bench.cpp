// Throughput of the surface routing's time step (Run, one soil sub-step of an hour) on a synthetic
// basin of rows x columns cells (1000 x 1000 by default): a plane falling to the north-west with
// a channel of river cells every 100th row, travel times of up to ten steps, 5 mm of direct runoff
// on every cell per sub-step on top of the water left on the surface, divided among the instances
// that mpiexec starts.
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_surfrout_bench [rows columns steps method]
//
// method 2 (the explicit pass along the terrain's steepest sector, default) or 6 (the implicit
// iteration of the levels). Reports the median of three runs of cell-steps per second (cells times
// calls of Run, over the slowest instance's time), the routing sub-steps per call and the triad
// bandwidth measured in the same run.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/benchbasin.h"
#include "lateral/surfrout.h"
#include "tables/landuserecord.h"

namespace
{

// The surface routing with the soil model's part played: its direct runoff is the rain plus the
// surface water left.
class DrivenRouting : public surfaceroutingclass
{
public:
    using surfaceroutingclass::surfaceroutingclass;
    // Seconds of the calls of Run; the soil model's part is not timed.
    double Step(int step, double rain)
    {
        BeginTimeStep(1, 1 + step, 1, 2001);
        ForEachActiveCell([&](int r, int c) { directflow_[r][c] = rain + surfaceStorage_[r][c]; });
        MPI_Barrier(MPI_COMM_WORLD);
        const double start = MPI_Wtime();
        Run(1, 1 + step, 1, 2001);
        const double seconds = MPI_Wtime() - start;
        RouteSubbasinRunoff(1, 1 + step, 1, 2001);
        return seconds;
    }
    int SubStepsOfCall() const { return subStepsOfCall_; }
};

std::string Section(int method)
{
    return "[SurfaceRoutingModel]\n1 flow control\n60 time step (min)\n" + std::to_string(method) +
           " method\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\nvelocity.stk\n0\n"
           "fluxes.stk\n0\n0.001 ANL error\n20 ANL steps\n1e-6 velocity error\n50 velocity steps\n"
           "60 shortest sub-step\n600 longest sub-step\n0.01 crop depth\n1 concentration\n"
           "0 read grids\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, steps, method] =
        benchmeasure::Arguments(argc, argv, {1000, 1000, 3, 2});
    if (rows < 3 || columns < 3 || steps < 1 || method < 1 || method > 6)
    {
        return benchmeasure::Usage(rank, "tarnu_surfrout_bench [rows columns steps method]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_surfrout_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(Section(method));
            std::vector<LanduseRecord> landuses(2);
            landuses[0].Code = 1;
            landuses[1].Code = 1;
            basin.Args().landuseTable = landuses.data();
            basin.Args().subSteps = 1;
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            for (const char* name :
                 {"landuse1", "vegetation_coverage_degree1", "soil_types", "river_links"})
            {
                store.Make(name, first, last, 1.0);
            }
            double** storage = store.Make("SurfStorSiltingUp", first, last, 0.0);
            for (const char* name : {"directflow", "interflow"})
            {
                store.Make(name, first, last, 0.0);
            }
            int subSteps = 0;
            double** depth = store.Make("river_depth", first, last, benchbasin::kNodata);
            double** width = store.Make("river_width", first, last, benchbasin::kNodata);
            double** times = store.Make("flow_times", first, last, 1.0);
            for (int r = first; r <= last; ++r)
            {
                // Counted from the first row of the zone's half, so that every zone has a channel
                // and cells in its first travel time whatever the grid's size.
                const int fromZoneTop = r > rows / 2 ? r - rows / 2 : r;
                for (int c = 1; c <= columns; ++c)
                {
                    if (fromZoneTop % 100 == 1)
                    {
                        depth[r][c] = 1.0;
                        width[r][c] = 5.0;
                    }
                    times[r][c] = 1.0 + (fromZoneTop % 100) / 10;
                }
            }
            const auto run = [&]
            {
                int status = -1;
                DrivenRouting model(status, basin.Args(), "SurfaceRoutingModel");
                if (status != 0)
                {
                    throw status;
                }
                model.InitTracers(status, 0, nullptr, nullptr, 0);
                if (status != 0)
                {
                    throw status;
                }
                model.SetActive(1);
                // Each run starts dry.
                for (int r = first; r <= last; ++r)
                {
                    std::fill(storage[r] + 1, storage[r] + columns + 1, 0.0);
                }
                double seconds = 0.0;
                subSteps = 0;
                for (int step = 1; step <= steps; ++step)
                {
                    seconds += model.Step(step, 5.0);
                    subSteps += model.SubStepsOfCall();
                }
                model.ReleaseModuleAndSave(0);
                return benchmeasure::Slowest(seconds);
            };
            const benchbasin::Runs runs =
                benchbasin::MeasureRuns(static_cast<double>(basin.Cells()) * steps, true, run);
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, method %d, %d calls of an hour, %d "
                    "instance(s) x %d thread(s)\n",
                    rows, columns, basin.Cells(), method, steps, size, omp_get_max_threads());
                benchbasin::PrintRate("surface routing Run", "cell-steps per second", runs.rates);
                std::printf("routing sub-steps per call: %.1f\n",
                            static_cast<double>(subSteps) / steps);
                benchbasin::PrintBandwidth(runs.bandwidths);
            }
        });
}
