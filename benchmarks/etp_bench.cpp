// Throughput of the potential evapotranspiration step (Penman-Monteith) on a synthetic basin of
// rows x columns cells (1000 x 1000 by default) with 1 or more vegetation layers, divided among the
// instances that mpiexec starts, with the OpenMP threads of each instance.
//
//   mpiexec -n N tarnu_etp_bench [rows columns layers steps]
//
// Hourly steps of a summer morning with measured global radiation, humidity and wind, so that the
// sun's path, the clear-sky radiation and both parts of the step at sunrise are computed. Reports
// the median of three runs of cell-steps per second (basin cells x steps over the slowest
// instance's time) and, as a reference for the machine of the day, the median memory bandwidth of
// three triads a = b + s c over arrays far larger than the caches, measured in the same run.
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
#include "evapsnow/etpetr.h"
#include "tables/landuserecord.h"

namespace
{

std::string SectionText()
{
    return "[evapotranspiration]\n1\n60\n1 Penman-Monteith\n"
           "1 1 1 1 1 1 1 1 1 1 1 1\n0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.2 0.2 0.2 0.2\n1 fk\n"
           "etp\n0\netp.stat 0\netr\n0\netr.stat 0\nevap\n0\nevap.stat 0\nevar\n0\nevar.stat 0\n"
           "evas\n0\nevas.stat 0\neip\n0\neip.stat 0\nrgex.stat 0\n"
           "0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n1000\n"
           "6 6 7 8 9 10 10 10 9 8 7 6\n0.6 0.1\ncloudiness.stat 0\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, layers, steps] =
        benchmeasure::Arguments(argc, argv, {1000, 1000, 1, 4});
    if (rows < 2 || columns < 2 || layers < 1 || layers > 9 || steps < 1 || steps > 12)
    {
        return benchmeasure::Usage(rank, "tarnu_etp_bench [rows columns layers(1-9) steps(1-12)]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_etp_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(SectionText());
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            const long cells = basin.Cells();
            double** temperature = store.Make("temperature", first, last, 15.0);
            store.Make("air_humidity", first, last, 0.6);
            store.Make("wind_speed", first, last, 2.5);
            double** radiation = store.Make("global_radiation", first, last, 0.0);
            store.Make("albedo", first, last, 0.2);
            store.Make("SurfaceEvaporationResistance", first, last, 200.0);
            std::vector<MultiLayerLanduseRecord> multiLayer;
            if (layers > 1)
            {
                store.Make("landuse", first, last, 1.0);
                multiLayer.assign(2, MultiLayerLanduseRecord{});
                multiLayer[0].Code = 1;
                multiLayer[1].LayerCount = layers;
            }
            for (int k = 1; k <= layers; ++k)
            {
                const std::string n = std::to_string(k);
                store.Make("landuse" + n, first, last, k);
                store.Make("leaf_area_index" + n, first, last, 4.0 / k);
                store.Make("root_depth" + n, first, last, 0.5);
                store.Make("vegetation_coverage_degree" + n, first, last, 0.9);
                store.Make("SurfaceCanopyResistance" + n, first, last, 60.0 + 20.0 * k);
                store.Make("SurfaceIntercepResistance" + n, first, last, 20.0);
                store.Make("RoughnessLength" + n, first, last, 1.0 / k);
            }

            SubModelArguments& args = basin.Args();
            args.multiLayerTable = layers > 1 ? multiLayer.data() : nullptr;
            int status = -1;
            verdunstungsmodellklasse model(status, args, "evapotranspiration");
            if (status != 0)
            {
                throw status;
            }

            // From the hour before sunrise on, one step per hour.
            const auto run = [&]
            {
                double seconds = 0.0;
                for (int s = 0; s < steps; ++s)
                {
                    const int hour = 5 + s;
                    const double sun = std::max(0.0, std::sin((hour - 5.5) / 16.0 * 3.14159));
                    for (int r = first; r <= last; ++r)
                    {
                        for (int c = 1; c <= columns; ++c)
                        {
                            temperature[r][c] = 12.0 + hour * 0.5 + 0.001 * c;
                            radiation[r][c] = 800.0 * sun;
                        }
                    }
                    MPI_Barrier(MPI_COMM_WORLD);
                    const double start = MPI_Wtime();
                    model.RunPotentialEvapotranspiration(hour, 21, 6, 2000);
                    seconds += MPI_Wtime() - start;
                }
                return benchmeasure::Slowest(seconds);
            };
            const benchbasin::Runs runs =
                benchbasin::MeasureRuns(static_cast<double>(cells) * steps, true, run);
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d layer(s), %d hourly steps per run, %d "
                    "instance(s) x %d thread(s)\n",
                    rows, columns, cells, layers, steps, size, omp_get_max_threads());
                benchbasin::PrintRate("potential evapotranspiration", "cell-steps per second",
                                      runs.rates);
                benchbasin::PrintBandwidth(runs.bandwidths);
            }
            model.ReleaseModule();
        });
}
