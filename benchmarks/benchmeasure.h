#pragma once

// Measures shared by the benchmarks: the median of their runs and a memory-bandwidth reference
// taken in the same run, so that figures from a busy machine compare.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace benchmeasure
{

template <std::size_t N>
double Median(std::array<double, N> values)
{
    std::sort(values.begin(), values.end());
    return values[N / 2];
}

// Bytes per second of the triad a = b + s c over this instance's share of three arrays, all
// instances at once (the sum over the instances).
inline double TriadBandwidth()
{
    constexpr std::size_t kDoubles = std::size_t{1} << 24;  // 128 MiB per array
    std::vector<double> a(kDoubles, 0.0);
    std::vector<double> b(kDoubles, 1.0);
    std::vector<double> c(kDoubles, 2.0);
    const long n = static_cast<long>(kDoubles);
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i)
    {
        a[i] = b[i] + 0.5 * c[i];
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i)
    {
        a[i] = b[i] + 3.0 * c[i];
    }
    const double seconds = MPI_Wtime() - start;
    double slowest = 0.0;
    MPI_Allreduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // Keeps the result alive.
    if (a[kDoubles / 2] != 7.0)
    {
        std::fprintf(stderr, "triad went wrong\n");
    }
    return 3.0 * sizeof(double) * kDoubles * size / slowest;
}

// This instance's rank and the number of instances, MPI started for threads that leave the calls to
// the main thread.
struct Instances
{
    int rank = 0;
    int size = 1;
};

inline Instances StartMpi(int& argc, char**& argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    Instances instances;
    MPI_Comm_rank(MPI_COMM_WORLD, &instances.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &instances.size);
    return instances;
}

// The index-th command-line argument as a whole number, or fallback when it is not given.
inline long Argument(int argc, char** argv, int index, long fallback)
{
    return argc > index ? std::atol(argv[index]) : fallback;
}

// Arguments 1 to N as whole numbers, each its fallback when not given.
template <std::size_t N>
std::array<int, N> Arguments(int argc, char** argv, const int (&fallbacks)[N])
{
    std::array<int, N> values{};
    for (std::size_t i = 0; i < N; ++i)
    {
        values[i] = static_cast<int>(Argument(argc, argv, static_cast<int>(i) + 1, fallbacks[i]));
    }
    return values;
}

// Each of seconds as taken by the slowest instance, known to every instance. Collective.
template <std::size_t N>
std::array<double, N> Slowest(const std::array<double, N>& seconds)
{
    std::array<double, N> slowest{};
    MPI_Allreduce(seconds.data(), slowest.data(), static_cast<int>(N), MPI_DOUBLE, MPI_MAX,
                  MPI_COMM_WORLD);
    return slowest;
}

inline double Slowest(double seconds)
{
    return Slowest(std::array<double, 1>{seconds})[0];
}

// Says how to call the benchmark (on the first instance), ends MPI and gives the exit status.
inline int Usage(int rank, const char* text)
{
    if (rank == 0)
    {
        std::fprintf(stderr, "usage: %s\n", text);
    }
    MPI_Finalize();
    return 2;
}

}  // namespace benchmeasure
