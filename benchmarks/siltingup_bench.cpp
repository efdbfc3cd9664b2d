// Throughput of the silting-up step on a synthetic basin of rows x columns cells (1000 x 1000 by
// default) divided among the instances that mpiexec starts, with the OpenMP threads of each
// instance.
//
//   mpiexec -n N tarnu_siltingup_bench [rows columns method steps]
//
// Hourly steps of showers on tilled land (every cell tilled; the cover varies), method 1 (built-in
// parameters) or 3 (the same formulas through the formula evaluator). Reports the median of three
// runs of cell-steps per second (basin cells x steps over the slowest instance's time) and, as a
// reference for the machine of the day, the median memory bandwidth of a triad a = b + s c over
// arrays far larger than the caches, measured in the same run.
#include <mpi.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/benchbasin.h"
#include "soil/siltingup.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

std::string SectionText(int method)
{
    std::string text =
        "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
        "\nsd.stat 0\nq.stat 0\ncv\n0\nrp\n0\nek\n0\nts\n0\nqd\n0\n1 4\n0.5 0.5\n0\n";
    if (method == 3)
    {
        text +=
            "SiltingUpExpressions {\nX = 65; Y = 12.2*K^0.52*(100*L)^(-0.64);\n"
            "Z = (O>0)*0.013*(100*L)^(-1.03)*K^0.7*(O+(O<=0))^(-0.19);\n"
            "W = (P>0.05)*(P<76.2)*(11.89+8.73*log10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
            "V = (exp(-Z*Q)*(X-Y)+Y)*R/60 }\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, method, steps] =
        benchmeasure::Arguments(argc, argv, {1000, 1000, 1, 10});
    if (rows < 2 || columns < 2 || (method != 1 && method != 3) || steps < 1)
    {
        return benchmeasure::Usage(rank, "tarnu_siltingup_bench [rows columns method(1,3) steps]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_siltingup_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(SectionText(method));
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            const long cells = basin.Cells();
            SubModelArguments& args = basin.Args();
            double** precipitation = store.Make("precipitation", first, last, 0.0);
            store.Make("soil_types", first, last, 1.0);
            store.Make("landuse1", first, last, 1.0);
            double** cover = store.Make("vegetation_coverage_degree1", first, last, 0.0);
            store.Make("SurfStorSiltingUp", first, last, 0.0);
            for (int r = first; r <= last; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    cover[r][c] = 0.1 * ((r + c) % 8);
                }
            }
            std::vector<LanduseRecord> landuse(2, LanduseRecord(1));
            landuse[0].Code = 1;
            landuse[1].Method = 2;
            landuse[1].SetJulDays(std::vector<int>{1, 366});
            landuse[1].AltDep = {0.0, 0.0, 0.0};
            landuse[1].SR_ResidCovrg = {0.01, 0.01, 0.01};
            const int days[] = {100, 300};
            landuse[1].SetSoilTillage(days);
            std::vector<SoilRecord> soils(2, SoilRecord(1));
            soils[0].code = 1;
            soils[1].sand = 0.4;
            soils[1].silt = 0.4;
            soils[1].clay = 0.2;
            args.landuseTable = landuse.data();
            args.soilTable = soils.data();
            args.endDay = 31;
            args.endMonth = 12;
            args.endYear = 2100;
            args.messageInterval = 100000;

            const auto run = [&]
            {
                int status = -1;
                siltingupclass model(status, args, "SiltingUpModel");
                if (status != 0)
                {
                    throw status;
                }
                model.SelectWaterInputGrid(false);
                double seconds = 0.0;
                for (int step = 0; step < steps; ++step)
                {
                    for (int r = first; r <= last; ++r)
                    {
                        for (int c = 1; c <= columns; ++c)
                        {
                            precipitation[r][c] =
                                step % 3 == 2 ? 0.0 : 5.0 + 0.01 * ((r * c) % 900);
                        }
                    }
                    MPI_Barrier(MPI_COMM_WORLD);
                    const double start = MPI_Wtime();
                    model.Run(1 + step % 24, 10 + step / 24, 4, 2001);
                    seconds += MPI_Wtime() - start;
                }
                const double slowest = benchmeasure::Slowest(seconds);
                model.ReleaseModule();
                return slowest;
            };
            const benchbasin::Runs runs =
                benchbasin::MeasureRuns(static_cast<double>(cells) * steps, false, run);
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d hourly steps per run, %d instance(s) x %d "
                    "thread(s)\n",
                    rows, columns, cells, steps, size, omp_get_max_threads());
                benchbasin::PrintRate("silting-up, method " + std::to_string(method),
                                      "cell-steps per second", runs.rates);
                benchbasin::PrintBandwidth(runs.bandwidths);
            }
        });
}
