// Throughput of the discharge routing step on a synthetic river: a chain of descriptions, each
// receiving subbasin with one tributary subbasin of its own and the outlet of the description
// upstream, so that every subbasin's runoff is routed through one channel.
//
//   tarnu_routing_bench [subbasins sub-intervals steps]
//
// The routing runs on the first instance alone and serially, so the benchmark runs as one
// process. Reports the median of three runs of subbasin-steps per second (the routed statistic
// written every step) and, as a reference for the machine of the day, the median memory bandwidth
// of three triads a = b + s c over arrays far larger than the caches, measured in the same run.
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

std::string Channel(int length)
{
    return "(kh= 2, kv= 20, Bh= 5, Bv= 50, Th= 1, Mh= 25, Mv= 15, I= 0.005, L= " +
           std::to_string(length) + ", AE= 10)";
}

// Descriptions i = 1..n/2: TG 2i with the tributary 2i - 1 and the outlet 2i - 2 upstream.
std::string ControlText(int subbasins, int subIntervals)
{
    std::ostringstream text;
    text << "[output_interval]\n24\n0\n1 m3/s\n0\n\n[routing_model]\n1\n60\n1 1000 20 "
         << subIntervals << "\nrouted.stat 2001\nnone.txt\n0\n0\n";
    for (int tg = 2; tg <= subbasins; tg += 2)
    {
        text << "TG " << tg << " (AE= 2, AF= 1)\nOL " << tg - 1 << " " << Channel(3000 + tg)
             << "\n";
        if (tg > 2)
        {
            text << "OL " << tg - 2 << " " << Channel(8000) << "\n";
        }
    }
    text << "end of the descriptions\n";
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    const int subbasins = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int subIntervals = argc > 2 ? std::atoi(argv[2]) : 4;
    const int steps = argc > 3 ? std::atoi(argv[3]) : 2000;
    if (subbasins < 2 || subbasins % 2 != 0 || subIntervals < 1 || steps < 1)
    {
        std::fprintf(stderr, "usage: tarnu_routing_bench [subbasins(even) sub-intervals steps]\n");
        MPI_Finalize();
        return 2;
    }
    const int exitCode = routingrun::InTemporaryDirectory(
        "/tmp/tarnu_routing_bench_XXXXXX",
        [&](DiagStream& diag)
        {
            std::FILE* control = std::fopen("control.txt", "w");
            std::fputs(ControlText(subbasins, subIntervals).c_str(), control);
            std::fclose(control);

            // A 4 x 3 grid: the routing needs the grid only for its lake link.
            std::vector<double> zoneCells(4 * 5, 1.0);
            std::vector<double*> zoneRows(4, nullptr);
            for (int r = 1; r <= 3; ++r)
            {
                zoneRows[r] = &zoneCells[static_cast<std::size_t>(r) * 5 - 5];
            }
            std::vector<GridPoolEntry> pool(kGridPoolSize);
            char zoneName[] = "zones";
            pool[1].fileName = zoneName;
            pool[1].internalName = zoneName;
            pool[1].data = zoneRows.data();
            std::vector<ZoneRecord> zones(static_cast<std::size_t>(subbasins) + 1);
            std::vector<int> zoneIndex(static_cast<std::size_t>(subbasins) + 1);
            zones[0] = ZoneRecord{0, 0, 1, 2.0 * subbasins, 0};
            for (int i = 1; i <= subbasins; ++i)
            {
                zones[i] = ZoneRecord{0, 0, static_cast<double>(i), 1.0 / subbasins, 0};
                zoneIndex[i] = i;
            }
            std::vector<StatisticEntry> table(kStatisticTableCapacity + 1, StatisticEntry{});

            // The arguments of a one-instance 4 x 3 grid starting on 1.1.2000 at 1 h, on the
            // benchmark's subbasins.
            SubModelArguments args =
                OneInstanceArguments(&diag, pool.data(), zoneIndex.data(), 4, 3, "control.txt");
            args.statisticTable = table.data();
            args.messageInterval = 1000000;
            args.zoneRecords = zones.data();
            args.zoneCount = subbasins;
            args.maxZoneCode = subbasins;

            std::vector<std::vector<double>> runoff(1, std::vector<double>(subbasins + 1, 0.5));
            std::vector<double*> runoffRows = {runoff[0].data()};
            const routingrun::Timing timing =
                routingrun::TimeRouting(args, runoffRows.data(), steps,
                                        [&](int t)
                                        {
                                            for (int i = 1; i <= subbasins; ++i)
                                            {
                                                runoff[0][i] = 0.2 + 0.1 * ((t + i) % 13);
                                            }
                                        });
            std::printf("routing step: %d subbasins, %d sub-intervals, %d steps\n", subbasins,
                        subIntervals, steps);
            std::printf("subbasin-steps per second (median of %d): %.3g\n", routingrun::kRuns,
                        subbasins / timing.secondsPerStep);
            std::printf("time per step: %.3g ms\n", timing.secondsPerStep * 1000.0);
            std::printf("triad bandwidth (median): %.1f GB/s\n", timing.bandwidth / 1e9);
            return 0;
        });
    MPI_Finalize();
    return exitCode;
}
