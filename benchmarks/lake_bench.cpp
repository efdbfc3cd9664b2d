// Throughput of the lake balance in the routing step: one description whose lake covers every
// cell of a grid, released by its rule in sub-steps of 7 s (514 per hourly step) with an
// abstraction drawn from it on the way into the inflow of a second description.
//
//   tarnu_lake_bench [rows columns steps]
//
// The routing runs on the first instance alone and serially, so the benchmark runs as one
// process. Each step sums the lake cells, spreads the volume level over them twice, and evaluates
// the rule. Reports the median of three runs of lake cell-steps per second and, as a reference
// for the machine of the day, the median memory bandwidth of three triads.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "benchmarks/routingrun.h"
#include "framework/gridpool.h"
#include "framework/statistictable.h"
#include "framework/submodelarguments.h"
#include "framework/zonesums.h"
#include "routing/abfluss.h"

namespace
{

constexpr double kCellSize = 100.0;  // m
constexpr double kSurface = 105.0;   // m, DEM + MAXPOND of every lake cell

std::string ControlText(double area)
{
    const std::string channel =
        "(kh= 2, kv= 20, Bh= 5, Bv= 50, Th= 1, Mh= 25, Mv= 15, I= 0.005, "
        "L= 3000, AE= 10)";
    std::ostringstream text;
    text << "[output_interval]\n24\n0\n1 m3/s\n0\n\n[routing_model]\n1\n60\n1 1000 20 4\n"
         << "routed.stat 2001\nnone.txt\n0\n0\n"
         << "TG 1 (AE= " << area << ", AF= 1)\nAL 1 (modus = intern_with_rule_from_reservoir)\n"
         << "SP 1 (file = lake1.txt V0 = 5e9 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 7)\n"
         << "TG 2 (AE= " << area << ", AF= 1)\nZL 1 Q = intern " << channel << "\n"
         << "end of the descriptions\n"
         << "[lake_model]\n1\n0\n0\n0\n0\n"
         << "[abstraction_rule_reservoir_1]\n3\n0 0\n1e9 10\n1e11 1000\n\n"
         << "[abstraction_rule_abstraction_1]\n2\n0 1\n1e12 1\n";
    return text.str();
}

// A whole grid of rows x columns, indexed from 1 as the pool's.
struct Grid
{
    Grid(int nrows, int ncols, double value)
        : cells(static_cast<std::size_t>(nrows + 1) * (ncols + 1), value), rows(nrows + 1, nullptr)
    {
        for (int r = 1; r <= nrows; ++r)
        {
            rows[r] = &cells[static_cast<std::size_t>(r) * (ncols + 1)];
        }
    }
    std::vector<double> cells;
    std::vector<double*> rows;
};

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    const int nrows = argc > 1 ? std::atoi(argv[1]) : 500;
    const int ncols = argc > 2 ? std::atoi(argv[2]) : 400;
    const int steps = argc > 3 ? std::atoi(argv[3]) : 200;
    if (nrows < 1 || ncols < 1 || steps < 1)
    {
        std::fprintf(stderr, "usage: tarnu_lake_bench [rows columns steps]\n");
        MPI_Finalize();
        return 2;
    }
    const int exitCode = routingrun::InTemporaryDirectory(
        "/tmp/tarnu_lake_bench_XXXXXX",
        [&](DiagStream& diag)
        {
            const double area = static_cast<double>(nrows) * ncols * kCellSize * kCellSize / 1e6;
            std::FILE* control = std::fopen("control.txt", "w");
            std::fputs(ControlText(area).c_str(), control);
            std::fclose(control);

            Grid zones(nrows, ncols, 1.0);
            Grid lakes(nrows, ncols, 1.0);
            Grid dem(nrows, ncols, 0.0);
            Grid maxPond(nrows, ncols, 0.0);
            Grid ponding(nrows, ncols, 0.0);
            Grid transpiration(nrows, ncols, 0.0);
            Grid input(nrows, ncols, 0.0);
            for (int r = 1; r <= nrows; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    dem.rows[r][c] = 100.0 + ((7 * r + 13 * c) % 500) / 100.0;
                    maxPond.rows[r][c] = (kSurface - dem.rows[r][c]) * 1000.0;
                }
            }
            std::vector<GridPoolEntry> pool(kGridPoolSize);
            std::vector<std::string> names = {"",
                                              "zonegrid_soilmodel",
                                              "lake_codes",
                                              "[elevation_model]",
                                              "max_ponding_storage",
                                              "ponding_storage",
                                              "real_transpiration0",
                                              "throughfall0"};
            std::vector<Grid*> grids = {nullptr,  &zones,   &lakes,         &dem,
                                        &maxPond, &ponding, &transpiration, &input};
            for (std::size_t i = 1; i < names.size(); ++i)
            {
                pool[i].fileName = names[i].data();
                pool[i].internalName = names[i].data();
                pool[i].data = grids[i]->rows.data();
            }
            std::vector<ZoneRecord> records = {ZoneRecord{0, 0, 1, 2.0 * area, 0},
                                               ZoneRecord{0, 0, 1, 0.5, 0},
                                               ZoneRecord{0, 0, 2, 0.5, 0}};
            std::vector<int> zoneIndex = {0, 1, 2};
            std::vector<StatisticEntry> table(kStatisticTableCapacity + 1, StatisticEntry{});
            SubModelArguments args = OneInstanceArguments(&diag, pool.data(), zoneIndex.data(),
                                                          ncols, nrows, "control.txt");
            args.cellsize = kCellSize;
            args.statisticTable = table.data();
            args.messageInterval = 1000000;
            args.zoneRecords = records.data();
            args.zoneCount = 2;
            args.maxZoneCode = 2;

            std::vector<std::vector<double>> runoff(1, std::vector<double>(3, 0.5));
            std::vector<double*> runoffRows = {runoff[0].data()};
            const routingrun::Timing timing =
                routingrun::TimeRouting(args, runoffRows.data(), steps,
                                        [&](int t) { runoff[0][1] = 0.2 + 0.1 * (t % 13); });
            const double cells = static_cast<double>(nrows) * ncols;
            std::printf("lake step: %d x %d lake cells, 514 rule sub-steps, %d steps\n", nrows,
                        ncols, steps);
            std::printf("lake cell-steps per second (median of %d): %.3g\n", routingrun::kRuns,
                        cells / timing.secondsPerStep);
            std::printf("time per step: %.3g ms\n", timing.secondsPerStep * 1000.0);
            std::printf("triad bandwidth (median): %.1f GB/s\n", timing.bandwidth / 1e9);
            return 0;
        });
    MPI_Finalize();
    return exitCode;
}
