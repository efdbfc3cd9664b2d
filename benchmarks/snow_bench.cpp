// Throughput of the snow time step, and of interception after it, on a synthetic basin of rows x
// columns cells (1000 x 1000 by default) divided among the instances that mpiexec starts, with the
// OpenMP threads of each instance.
//
//   mpiexec -n N tarnu_snow_bench [rows columns method steps glaciers layers]
//
// Daily steps (night and day parts) of a winter with snowfall every third day, thaw and frost on
// hills of 15 to 45 degrees. With glaciers 1 the northern third of the basin is glacierized
// (dynamic glacier method 11, a glacier per block of 100 x 100 cells, shares falling towards the
// glacier tongues): the steps then run the glacier branch of those cells, and a further step on
// the day of the yearly glacier update is timed on its own. With layers 1 to 9 the interception of
// that many vegetation layers (method 1) runs after snow and is timed apart. A slide method (6, 7,
// 8, 9, 12, 14) is timed again as its twin without slides (5, 11, 1, 10, 2, 13): the difference is
// the slides' share of the step. Reports medians of three runs of cell-steps per second (basin
// cells x steps over the slowest instance's time), of the yearly step's time and of its share of
// a year of daily steps and, as a reference for the machine of the day, the median memory
// bandwidth of a triad a = b + s c over arrays far larger than the caches, measured in the same
// run.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/benchbasin.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "evapsnow/snowsection.h"
#include "tables/landuserecord.h"

namespace
{

std::string SnowSectionText(int method)
{
    std::string text = "[snow_model]\n1\n1440\n" + std::to_string(method) +
                       "\n1\n0.5\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n1\n2.5\n0.5\n0.9\n"
                       "r\n0\nr.stat 0\ns\n0\ns.stat 0\nd\n0\nd.stat 0\na\n0\na.stat 0\nal.stat 0\n"
                       "o\n0\no.stat 0\nm\n0\nm.stat 0\nsol\n0\nliq\n0\nt.stat 0\nt\n0\n0\n";
    if (method > 4)
    {
        text +=
            "st\n0\nst.stat 0\nsu\n0\nsu.stat 0\ni\n0\ni.stat 0\nmo\n0\nmo.stat 0\n"
            "de\n0\nde.stat 0\n55\n10\n30\n0.02\n1\n1\n1\n";
    }
    return text;
}

std::string IceFirnText()
{
    return "[ice_firn]\n11\n7\n5\n4\n2.4\n0.0002\n0.0006\n0.0001\n0.0003\n2\n8\n4\n0\n0\n0\n"
           "fm\n0\nfm.stat 0\nim\n0\nim.stat 0\nqg.stat 0\nsi.stat 0\n0\n3 2000 50\n30 9\n"
           "28.5 1.36 3 0\nfs\n0\nfs.stat 0\nmb\n0\nomb\n0\nmb1.stat 0\nmb2.stat 0\n1\n"
           "ng.stat 0\ngs\n0\ngl\n0\ngt\n0\ngm\n0\ngst\n0\ngtt\n0\nge\n0\n800 0.25\n";
}

std::string InterceptionSectionText()
{
    return "[interception_model]\n1\n1440\n1\ntf\n0\ntf.stat 0\nie\n0\nie.stat 0\nis\n0\n"
           "is.stat 0\n0.35\n0\n";
}

// The same melt without slides.
int Twin(int method)
{
    switch (method)
    {
        case 6:
            return 5;
        case 7:
            return 11;
        case 8:
            return 1;
        case 9:
            return 10;
        case 12:
            return 2;
        default:
            return 13;
    }
}

// The slowest instance's seconds of a run.
struct Seconds
{
    double snow = 0.0;          // the steps of snow
    double interception = 0.0;  // the steps of interception
    double yearly = 0.0;        // the step of the yearly glacier update
};

}  // namespace

int main(int argc, char** argv)
{
    const auto [rank, size] = benchmeasure::StartMpi(argc, argv);
    const auto [rows, columns, method, steps, glacierFlag, layers] =
        benchmeasure::Arguments(argc, argv, {1000, 1000, 1, 10, 0, 0});
    const bool glaciers = glacierFlag != 0;
    if (rows < 2 || columns < 2 || method < 1 || method > 14 || steps < 1 || layers < 0 ||
        layers > 9)
    {
        return benchmeasure::Usage(
            rank, "tarnu_snow_bench [rows columns method(1-14) steps glaciers(0-1) layers(0-9)]");
    }

    return benchbasin::RunOnBasin(
        "tarnu_snow_bench", rows, columns,
        [&](benchbasin::Basin& basin)
        {
            basin.Divide(SnowSectionText(method));
            benchbasin::GridStore& store = basin.Store();
            const int first = basin.First();
            const int last = basin.Last();
            const long cells = basin.Cells();
            SubModelArguments& args = basin.Args();
            // Hills, so that the slides treat the cells in an order that jumps about the grid; or
            // glaciers reaching down from the northern edge, a glacier per block.
            const Matrix zone = args.gridPool[1].data;
            constexpr int kBlock = 100;
            const int glacierRows = rows / 3;
            double** share = glaciers ? store.Make("GlacierizedCells", first, last, 0.0) : nullptr;
            double** code =
                glaciers ? store.Make("GlacierCodes", first, last, benchbasin::kNodata) : nullptr;
            for (int i = 1; i < kGridPoolSize && args.gridPool[i].internalName != nullptr; ++i)
            {
                if (std::string(args.gridPool[i].internalName) != "[elevation_model]")
                {
                    continue;
                }
                double** elevation = args.gridPool[i].data;
                for (int r = first; r <= last; ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        elevation[r][c] = 1200.0 + 400.0 * std::sin(r / 41.0) * std::cos(c / 57.0) +
                                          80.0 * std::sin(r / 7.0 + c / 11.0);
                        if (!glaciers)
                        {
                            continue;
                        }
                        elevation[r][c] = 3500.0 - 2.0 * r;
                        if (r <= glacierRows && zone[r][c] != benchbasin::kNodata)
                        {
                            share[r][c] = std::min(1.0, 1.5 - static_cast<double>(r) / glacierRows);
                            code[r][c] = 1 + (r - 1) / kBlock * ((columns + kBlock - 1) / kBlock) +
                                         (c - 1) / kBlock;
                        }
                    }
                }
            }
            store.Make("zonegrid_soilmodel", first, last, 1.0);
            store.Make("albedo", first, last, 0.2);
            double** precipitation = store.Make("precipitation", first, last, 0.0);
            double** temperature = store.Make("temperature", first, last, 0.0);
            double** night = store.Make("temperature_night", first, last, 0.0);
            for (const char* name :
                 {"wind_speed", "deposition_index", "cloudiness", "air_humidity"})
            {
                store.Make(name, first, last, 0.5);
            }
            store.Make("AspectCorrectedGlobalRadiation", first, last, 3000.0);
            store.Make("snow_evaporation", first, last, 0.0);
            double** slope = store.Make("slope_angle", first, last, 0.0);
            for (int r = first; r <= last; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    slope[r][c] = 15.0 + 30.0 * std::fabs(std::sin(r / 23.0) * std::cos(c / 31.0));
                }
            }
            for (int n = 1; n <= 4; ++n)
            {
                store.Make("slidefraction" + std::to_string(n), first, last, 0.25);
            }
            std::vector<double**> potentials;
            for (int k = 0; k <= std::max(layers, 1); ++k)
            {
                const std::string n = std::to_string(k);
                if (k > 0)
                {
                    store.Make("landuse" + n, first, last, 1.0);
                    store.Make("leaf_area_index" + n, first, last, 4.0 / k);
                    store.Make("vegetation_coverage_degree" + n, first, last, 0.9);
                }
                potentials.push_back(store.Make("pot_transpiration" + n, first, last, 0.0));
                store.Make("potential_InterceptionEvap" + n, first, last, 0.5);
                store.Make("real_transpiration" + n, first, last, 0.0);
            }
            std::vector<LanduseRecord> landuse(2, LanduseRecord(1));
            landuse[0].Code = 1;
            landuse[1].Method = 2;
            landuse[1].SetJulDays(std::vector<int>{1, 366});
            landuse[1].Albedo = {0.2, 0.2, 0.2};
            landuse[1].AltDep = {0.0, 0.0, 0.0};
            landuse[1].IntercepCap = 0.3;
            std::vector<MultiLayerLanduseRecord> multiLayer(2);
            multiLayer[0].Code = 1;
            multiLayer[1].LayerCount = layers;
            args.landuseTable = landuse.data();
            args.multiLayerTable = layers > 1 ? multiLayer.data() : nullptr;
            args.endDay = 31;
            args.endMonth = 12;
            args.endYear = 2100;
            args.messageInterval = 100000;

            const auto weather = [&](int step)
            {
                const double t = -4.0 + 8.0 * std::sin(step * 0.9);
                for (int r = first; r <= last; ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        temperature[r][c] = t + 0.001 * r;
                        night[r][c] = t - 4.0;
                        precipitation[r][c] = step % 3 == 0 ? 12.0 : 0.0;
                        for (double** potential : potentials)
                        {
                            potential[r][c] = 0.8;
                        }
                    }
                }
            };
            // One run of the steps with the snow method, and with glaciers the step of the yearly
            // update after them.
            const auto run = [&](int snowMethod, bool interceptionToo)
            {
                if (rank == 0)
                {
                    std::FILE* control = std::fopen("control.txt", "w");
                    const std::string text = SnowSectionText(snowMethod) +
                                             (glaciers ? IceFirnText() : "") +
                                             (interceptionToo ? InterceptionSectionText() : "");
                    std::fputs(text.c_str(), control);
                    std::fclose(control);
                }
                MPI_Barrier(MPI_COMM_WORLD);
                int status = -1;
                schneemodellklasse snow(status, args, "snow_model");
                if (status != 0)
                {
                    throw status;
                }
                std::unique_ptr<interzeptionsmodellklasse> canopy;
                if (interceptionToo)
                {
                    canopy = std::make_unique<interzeptionsmodellklasse>(status, args,
                                                                         "interception_model");
                    if (status != 0)
                    {
                        throw status;
                    }
                }
                snow.SelectWaterInputGrid(false);
                std::array<double, 3> seconds{};
                for (int step = 0; step < steps; ++step)
                {
                    weather(step);
                    MPI_Barrier(MPI_COMM_WORLD);
                    double start = MPI_Wtime();
                    snow.Run(24, 1 + step, 2, 2000);
                    seconds[0] += MPI_Wtime() - start;
                    if (canopy)
                    {
                        MPI_Barrier(MPI_COMM_WORLD);
                        start = MPI_Wtime();
                        canopy->Run(24, 1 + step, 2, 2000);
                        seconds[1] += MPI_Wtime() - start;
                    }
                }
                if (glaciers)
                {
                    weather(steps);
                    MPI_Barrier(MPI_COMM_WORLD);
                    const double start = MPI_Wtime();
                    snow.Run(24, 30, 9, 2000);
                    seconds[2] = MPI_Wtime() - start;
                }
                const std::array<double, 3> slowest = benchmeasure::Slowest(seconds);
                if (canopy)
                {
                    canopy->ReleaseModule();
                }
                snow.ReleaseModule();
                return Seconds{slowest[0], slowest[1], slowest[2]};
            };
            const double cellSteps = static_cast<double>(cells) * steps;
            const bool slides = snowmethod::Slides(method);
            std::array<double, benchbasin::kRuns> snowRates{};
            std::array<double, benchbasin::kRuns> canopyRates{};
            std::array<double, benchbasin::kRuns> twinRates{};
            std::array<double, benchbasin::kRuns> shares{};
            std::array<double, benchbasin::kRuns> yearly{};
            std::array<double, benchbasin::kRuns> yearShares{};
            std::array<double, benchbasin::kRuns> triads{};
            for (int i = 0; i < benchbasin::kRuns; ++i)
            {
                const Seconds seconds = run(method, layers > 0);
                snowRates[i] = cellSteps / seconds.snow;
                canopyRates[i] = layers > 0 ? cellSteps / seconds.interception : 0.0;
                if (slides)
                {
                    const double twin = run(Twin(method), false).snow;
                    twinRates[i] = cellSteps / twin;
                    shares[i] = (seconds.snow - twin) / seconds.snow;
                }
                // What the yearly step takes beyond an ordinary one, over a year of daily steps.
                const double step = seconds.snow / steps;
                yearly[i] = seconds.yearly;
                yearShares[i] = (seconds.yearly - step) / (seconds.yearly + 364.0 * step);
                triads[i] = benchbasin::TriadBandwidth();
            }
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d daily steps per run, %d instance(s) x %d "
                    "thread(s)\n",
                    rows, columns, cells, steps, size, omp_get_max_threads());
                benchbasin::PrintRate("snow, method " + std::to_string(method),
                                      "cell-steps per second", snowRates);
                if (slides)
                {
                    std::printf(
                        "without slides (method %d): %.3e cell-steps per second; the slides' share "
                        "of the step: %.1f %% (median of %.1f %.1f %.1f)\n",
                        Twin(method), benchbasin::Median(twinRates),
                        100.0 * benchbasin::Median(shares), 100.0 * shares[0], 100.0 * shares[1],
                        100.0 * shares[2]);
                }
                if (glaciers)
                {
                    std::printf(
                        "glaciers: the step of the yearly update %.3g s, %.2g %% of a year of "
                        "daily steps (medians)\n",
                        benchbasin::Median(yearly), 100.0 * benchbasin::Median(yearShares));
                }
                if (layers > 0)
                {
                    benchbasin::PrintRate("interception, " + std::to_string(layers) + " layer(s)",
                                          "cell-steps per second", canopyRates);
                }
                benchbasin::PrintBandwidth(triads);
            }
        });
}
