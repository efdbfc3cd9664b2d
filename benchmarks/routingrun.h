#pragma once

// What the routing benchmarks share: a temporary working directory for the files the routing
// writes, and the timed runs of the routing step.
#include <mpi.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "benchmarks/benchmeasure.h"
#include "framework/diagstream.h"
#include "framework/submodelarguments.h"
#include "routing/abfluss.h"

namespace routingrun
{

constexpr int kRuns = 3;

// Runs body(diag) in a fresh directory under /tmp named by pattern (ending in XXXXXX), which is
// removed afterwards; returns body's result, or 1 when the directory cannot be made or body throws
// a code (reported with the diagnostics).
inline int InTemporaryDirectory(const char* pattern,
                                const std::function<int(DiagStream& diag)>& body)
{
    char directory[256];
    std::snprintf(directory, sizeof directory, "%s", pattern);
    if (mkdtemp(directory) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    int exitCode = 0;
    {
        std::ostringstream console;
        DiagStream diag(&console, "bench_diag.xml", 1);
        try
        {
            exitCode = body(diag);
        }
        catch (int code)
        {
            std::fprintf(stderr, "failed with code %d\n%s\n", code, console.str().c_str());
            exitCode = 1;
        }
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(directory);
    return exitCode;
}

// Medians of the runs: seconds per step and the triad bandwidth (bytes per second) measured
// after each run.
struct Timing
{
    double secondsPerStep = 0.0;
    double bandwidth = 0.0;
};

// Times kRuns runs of the routing built from args, each set up on runoff and run for steps hourly
// steps from 1.1.2000; before step t (from 0) vary(t) sets its runoff.
inline Timing TimeRouting(const SubModelArguments& args, double** runoff, int steps,
                          const std::function<void(int)>& vary)
{
    std::array<double, kRuns> seconds{};
    std::array<double, kRuns> bandwidths{};
    for (int run = 0; run < kRuns; ++run)
    {
        int status = 0;
        abflussmodellklasse routing(status, args, "routing_model", 0, nullptr, 0);
        if (status != 0)
        {
            throw status;
        }
        routing.SetQgArray(runoff);
        routing.InitLakeCells(false);
        routing.InitRouting();
        routing.SetActive(1);
        const double start = MPI_Wtime();
        for (int t = 0; t < steps; ++t)
        {
            vary(t);
            const long hour = t % 24 + 1;
            const long day = t / 24 % 28 + 1;
            const long month = t / (24 * 28) % 12 + 1;
            routing.Run(hour, day, month, 2000 + t / (24 * 28 * 12));
        }
        seconds[run] = (MPI_Wtime() - start) / steps;
        routing.ReleaseModule();
        bandwidths[run] = benchmeasure::TriadBandwidth();
    }
    return Timing{benchmeasure::Median(seconds), benchmeasure::Median(bandwidths)};
}

}  // namespace routingrun
