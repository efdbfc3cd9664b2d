// Throughput of the snow time step on a synthetic basin of rows x columns cells (1000 x 1000 by
// default), computed by one instance with its OpenMP threads.
//
//   mpiexec -n 1 tarnu_snow_bench [rows columns method steps glaciers]
//
// Daily steps (night and day parts) of a winter with snowfall, thaw and refreezing. With glaciers
// 1 the northern third of the basin is glacierized (dynamic glacier method 11, a glacier per block
// of 100 x 100 cells, shares falling towards the glacier tongues): the steps then run the glacier
// branch of those cells, and a further step on the day of the yearly glacier update is timed on its
// own. Reports the median of three runs of cell-steps per second, of the yearly step's time and of
// its share of a year of daily steps and, as a reference for the machine of the day, the median
// memory bandwidth of a triad a = b + s c over arrays far larger than the caches.
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "benchmarks/benchmeasure.h"
#include "evapsnow/snowmod.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/statistictable.h"
#include "framework/zonesums.h"
#include "tables/landuserecord.h"

namespace
{

constexpr double kNodata = -9999.0;
constexpr int kRuns = 3;

std::string SectionText(int method)
{
    std::string text = "[snow_model]\n1\n1440\n" + std::to_string(method) +
                       "\n1\n0.5\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n1\n2.5\n0.5\n0.9\n"
                       "r\n0\nr.stat 0\ns\n0\ns.stat 0\nd\n0\nd.stat 0\na\n0\na.stat 0\nal.stat 0\n"
                       "o\n0\no.stat 0\nm\n0\nm.stat 0\nsol\n0\nliq\n0\nt.stat 0\nt\n0\n0\n";
    if (method > 4)
    {
        text +=
            "st\n0\nst.stat 0\nsu\n0\nsu.stat 0\ni\n0\ni.stat 0\nmo\n0\nmo.stat 0\n"
            "de\n0\nde.stat 0\n55\n1\n30\n0.01\n1\n1\n1\n";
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

using benchmeasure::Median;
using benchmeasure::TriadBandwidth;

}  // namespace

int main(int argc, char** argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int method = argc > 3 ? std::atoi(argv[3]) : 1;
    const int steps = argc > 4 ? std::atoi(argv[4]) : 10;
    const bool glaciers = argc > 5 && std::atoi(argv[5]) != 0;
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (rows < 2 || columns < 2 || method < 1 || method > 14 || steps < 1 || size != 1)
    {
        std::fprintf(stderr,
                     "usage: mpiexec -n 1 tarnu_snow_bench [rows columns method steps glaciers]\n");
        MPI_Finalize();
        return 2;
    }
    char directory[256] = "/tmp/tarnu_snow_bench_XXXXXX";
    if (mkdtemp(directory) == nullptr)
    {
        std::perror("mkdtemp");
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    std::filesystem::current_path(directory);
    std::FILE* control = std::fopen("control.txt", "w");
    std::fputs(SectionText(method).c_str(), control);
    if (glaciers)
    {
        std::fputs(IceFirnText().c_str(), control);
    }
    std::fclose(control);

    std::ostringstream console;
    int exitCode = 0;
    {
        DiagStream diag(&console, "bench_diag.xml", 1);
        std::vector<GridPoolEntry> pool(kGridPoolSize);
        std::vector<std::unique_ptr<std::string>> names;
        std::vector<std::vector<double>> cells;
        std::vector<std::vector<double*>> rowPointers;
        const auto add = [&](const std::string& name, double value)
        {
            cells.emplace_back(static_cast<std::size_t>(rows + 1) * (columns + 1), value);
            rowPointers.emplace_back(static_cast<std::size_t>(rows) + 1, nullptr);
            for (int r = 1; r <= rows; ++r)
            {
                rowPointers.back()[r] = &cells.back()[static_cast<std::size_t>(r) * (columns + 1)];
            }
            names.push_back(std::make_unique<std::string>(name));
            int index = 1;
            while (pool[index].fileName != nullptr)
            {
                ++index;
            }
            pool[index].fileName = names.back()->data();
            pool[index].internalName = names.back()->data();
            pool[index].data = rowPointers.back().data();
            return rowPointers.back().data();
        };
        double** zone = add("zones", 1.0);
        double** elevation = add("[elevation_model]", 1200.0);
        add("MPIRegions", 0.0);
        add("zonegrid_soilmodel", 1.0);
        add("landuse1", 1.0);
        add("albedo", 0.2);
        double** precipitation = add("precipitation", 0.0);
        double** temperature = add("temperature", 0.0);
        double** night = add("temperature_night", 0.0);
        for (const char* name : {"wind_speed", "deposition_index", "cloudiness", "air_humidity"})
        {
            add(name, 0.5);
        }
        add("AspectCorrectedGlobalRadiation", 3000.0);
        add("snow_evaporation", 0.0);
        (void)zone;
        if (glaciers)
        {
            // Glacier tongues reach down from the northern edge; a glacier per block.
            constexpr int kBlock = 100;
            const int glacierRows = rows / 3;
            double** share = add("GlacierizedCells", 0.0);
            double** code = add("GlacierCodes", kNodata);
            for (int r = 1; r <= rows; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    elevation[r][c] = 3500.0 - 2.0 * r;
                    if (r <= glacierRows)
                    {
                        share[r][c] = std::min(1.0, 1.5 - static_cast<double>(r) / glacierRows);
                        code[r][c] = 1 + (r - 1) / kBlock * ((columns + kBlock - 1) / kBlock) +
                                     (c - 1) / kBlock;
                    }
                }
            }
        }
        std::vector<LanduseRecord> landuse(2, LanduseRecord(1));
        landuse[0].Code = 1;
        landuse[1].Method = 2;
        landuse[1].SetJulDays(std::vector<int>{1, 366});
        landuse[1].Albedo = {0.2, 0.2, 0.2};
        landuse[1].AltDep = {0.0, 0.0, 0.0};
        std::vector<ZoneRecord> zones = {ZoneRecord{0, 0, 1, 1.0, 0}, ZoneRecord{0, 0, 1, 1.0, 0}};
        std::vector<int> zoneIndex = {0, 1};
        std::vector<StatisticEntry> table(kStatisticTableCapacity + 1);
        SubModelArguments args;
        args.diagStream = &diag;
        args.statisticTable = table.data();
        args.statisticCapacity = kStatisticTableCapacity;
        args.latitude = 47.3;
        args.longitude = 9.4;
        args.referenceMeridian = 15.0;
        args.cellsize = 100.0;
        args.nodata_value = kNodata;
        args.controlFileCopy = "control.txt";
        args.messageInterval = 100000;
        args.gridPool = pool.data();
        args.zoneIndex = zoneIndex.data();
        args.zoneRecords = zones.data();
        args.zoneCount = 1;
        args.maxZoneCode = 1;
        args.ncols = columns;
        args.nrows = rows;
        args.firstRow = 1;
        args.lastRow = rows;
        args.endYear = 2100;
        args.endMonth = 12;
        args.endDay = 31;
        args.endHour = 24;
        args.landuseTable = landuse.data();
        std::vector<ColumnRange> ranges(static_cast<std::size_t>(rows) + 1);
        for (ColumnRange& range : ranges)
        {
            range.first = 1;
            range.last = columns;
        }
        args.columnRange = ranges.data();
        int status = 0;
        schneemodellklasse snow(status, args, "snow_model");
        if (status != 0)
        {
            std::fprintf(stderr, "snow model not built (%d):\n%s\n", status, console.str().c_str());
            exitCode = 1;
        }
        else
        {
            snow.SelectWaterInputGrid(false);
            std::array<double, kRuns> rates{};
            std::array<double, kRuns> triads{};
            std::array<double, kRuns> yearly{};
            std::array<double, kRuns> yearShares{};
            const auto weather = [&](int step)
            {
                const double t = -4.0 + 8.0 * std::sin(step * 0.9);
                for (int r = 1; r <= rows; ++r)
                {
                    for (int c = 1; c <= columns; ++c)
                    {
                        temperature[r][c] = t + 0.001 * r;
                        night[r][c] = t - 4.0;
                        precipitation[r][c] = step % 3 == 0 ? 12.0 : 0.0;
                    }
                }
            };
            for (int run = 0; run < kRuns; ++run)
            {
                double seconds = 0.0;
                for (int step = 0; step < steps; ++step)
                {
                    weather(step);
                    const double start = omp_get_wtime();
                    snow.Run(24, 1 + step, 2, 2000);
                    seconds += omp_get_wtime() - start;
                }
                rates[run] = static_cast<double>(rows) * columns * steps / seconds;
                if (glaciers)
                {
                    // The step of the yearly update, beyond an ordinary step.
                    weather(steps);
                    const double start = omp_get_wtime();
                    snow.Run(24, 30, 9, 2000);
                    yearly[run] = omp_get_wtime() - start;
                    const double step = seconds / steps;
                    yearShares[run] = (yearly[run] - step) / (yearly[run] + 364.0 * step);
                }
                triads[run] = TriadBandwidth();
            }
            std::printf(
                "method %d, %d x %d cells, %d daily steps, %d threads: %.3g cell-steps/s "
                "(median of %d), triad %.3g GB/s\n",
                method, rows, columns, steps, omp_get_max_threads(), Median(rates), kRuns,
                Median(triads) / 1e9);
            if (glaciers)
            {
                std::printf(
                    "glaciers: the step of the yearly update %.3g s, %.2g %% of a year of "
                    "daily steps (medians)\n",
                    Median(yearly), 100.0 * Median(yearShares));
            }
            snow.ReleaseModule();
        }
    }
    std::filesystem::current_path("/tmp");
    std::filesystem::remove_all(directory);
    MPI_Finalize();
    return exitCode;
}
