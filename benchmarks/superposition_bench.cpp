// Throughput of the regional superposition: one entity formed from two input grids over two
// regions with a transition zone between them (two region layers), on a synthetic basin of rows x
// columns cells (1000 x 1000 by default), divided among the instances that mpiexec starts, with
// the OpenMP threads of each instance.
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_superposition_bench [rows columns steps]
//
// Each of three repetitions times steps - 1 steps after an untimed first one: the entity's grid
// (Run) and, apart, its zone statistic of four zones (WriteEntities with write code 0, which
// writes no grid). Reported: cell-steps per second of each (basin cells x timed steps over the
// slowest instance's time), their medians, and a memory-bandwidth reference (a triad) measured
// right after each repetition, so that figures from a noisy machine compare.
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
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "framework/statistictable.h"
#include "framework/zonesums.h"
#include "meteo/superposition.h"

namespace
{

constexpr double kNodata = -9999.0;
constexpr double kCellSize = 100.0;  // m
constexpr int kRepetitions = 3;
constexpr double kTransition = 30.0;  // cells on either side of the region border

// Rows first..last of a grid with row slots 0..nrows and columns 0..ncols.
class Grid
{
public:
    Grid(int nrows, int ncols, int first, int last, double fill)
        : cells_(static_cast<std::size_t>(std::max(last - first + 1, 0)) * (ncols + 1), fill),
          rows_(static_cast<std::size_t>(nrows) + 1, nullptr)
    {
        for (int row = first; row <= last; ++row)
        {
            rows_[row] = &cells_[static_cast<std::size_t>(row - first) * (ncols + 1)];
        }
    }
    double** Rows() { return rows_.data(); }

private:
    std::vector<double> cells_;
    std::vector<double*> rows_;
};

// Registers the grids the settings object would provide.
class PoolFiller : public modelobject
{
public:
    PoolFiller(DiagStream* diag, GridPoolEntry* pool)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("benchmark");
        SetGridPool(pool);
    }
    void Add(int index, const char* name, Matrix data, int first, int last)
    {
        RegisterGrid(index, name, data, nullptr, 1, name, 0, first, last);
    }
    void FreeAll()
    {
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            FreeGrid(i);
        }
    }
};

const char* const kControl =
    "[RegionalSuperposition]\n1 flow control\n60 minutes\nNumberOfEntities = 1;\n"
    "mixed {\n"
    "  entityinputgrid = A; regions = 1, 2; weights = 0.8, 0.3;\n"
    "  entityinputgrid = B; regions = 1, 2; weights = 0.2, 0.7;\n"
    "  outputgrid = mixed.asc; writecode = 0; outputtable = mixed.stat; statcode = 2001;\n"
    "}\n[end]\n";

}  // namespace

int main(int argc, char** argv)
{
    const benchmeasure::Instances instances = benchmeasure::StartMpi(argc, argv);
    const int rank = instances.rank;
    const int size = instances.size;
    const int rows = static_cast<int>(benchmeasure::Argument(argc, argv, 1, 1000));
    const int columns = static_cast<int>(benchmeasure::Argument(argc, argv, 2, 1000));
    const int steps = static_cast<int>(benchmeasure::Argument(argc, argv, 3, 11));
    if (rows < 2 || columns < 2 || steps < 2)
    {
        return benchmeasure::Usage(rank, "tarnu_superposition_bench [rows columns steps(>= 2)]");
    }

    // A working directory of its own, chosen by the first instance.
    char directory[256] = "/tmp/tarnu_bench_XXXXXX";
    if (rank == 0 && mkdtemp(directory) == nullptr)
    {
        std::perror("mkdtemp");
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Bcast(directory, sizeof directory, MPI_CHAR, 0, MPI_COMM_WORLD);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);

    std::ostringstream console;
    int exitCode = 0;
    {
        DiagStream diag(&console, "bench_diag.xml", 1);
        try
        {
            if (rank == 0)
            {
                std::FILE* control = std::fopen("control.txt", "w");
                std::fputs(kControl, control);
                std::fclose(control);
            }
            std::FILE* speed = std::fopen(("speed_" + std::to_string(rank)).c_str(), "w");
            std::fputs("1\n", speed);
            std::fclose(speed);
            MPI_Barrier(MPI_COMM_WORLD);

            // The elliptic basin of the interpolation benchmark, four zones.
            Grid zone(rows, columns, 1, rows, kNodata);
            long cells = 0;
            for (int row = 1; row <= rows; ++row)
            {
                for (int column = 1; column <= columns; ++column)
                {
                    const double u = (column - 0.5) / columns - 0.5;
                    const double v = (row - 0.5) / rows - 0.5;
                    if (u * u / 0.26 + v * v / 0.24 <= 1.0)
                    {
                        zone.Rows()[row][column] =
                            1 + (row > rows / 2) + 2 * (column > columns / 2);
                        ++cells;
                    }
                }
            }
            GridGeometry geometry;
            geometry.ncols = columns;
            geometry.nrows = rows;
            geometry.cellsize = kCellSize;
            geometry.nodata_value = kNodata;
            MpiDecomposition decomposition = MakeDecomposition(geometry);
            std::vector<std::unique_ptr<Grid>> store;
            const GridRegistrar registrar = [&](const char*, int32_t first, int32_t last)
            {
                store.push_back(std::make_unique<Grid>(rows, columns, first, last, 0.0));
                return store.back()->Rows();
            };
            const MpiRegionGrids regions = CreateMpiRegions(decomposition, zone.Rows(), registrar,
                                                            diag, "speed_" + std::to_string(rank));
            FillColumnRanges(decomposition, zone.Rows());
            const int first = rank == 0 ? 1 : FirstHeldRow(decomposition);
            const int last = rank == 0 ? rows : LastHeldRow(decomposition);
            Grid area(rows, columns, first, last, 1.0);
            Grid region1(rows, columns, first, last, kNodata);
            Grid weight1(rows, columns, first, last, kNodata);
            Grid region2(rows, columns, first, last, kNodata);
            Grid weight2(rows, columns, first, last, kNodata);
            Grid a(rows, columns, first, last, kNodata);
            Grid b(rows, columns, first, last, kNodata);
            // Region 1 west of a diagonal border, region 2 east of it; within kTransition cells of
            // the border the own region weighs from 1 down to 0.5 and the other takes the rest.
            for (int row = first; row <= last; ++row)
            {
                for (int column = 1; column <= columns; ++column)
                {
                    const double border = 0.4 * columns + 0.2 * row;
                    const double distance = std::fabs(column - border);  // cells
                    const double own = std::min(0.5 + distance / (2.0 * kTransition), 1.0);
                    const bool west = column < border;
                    region1.Rows()[row][column] = west ? 1.0 : 2.0;
                    weight1.Rows()[row][column] = own;
                    region2.Rows()[row][column] = own < 1.0 ? (west ? 2.0 : 1.0) : 0.0;
                    weight2.Rows()[row][column] = 1.0 - own;
                    a.Rows()[row][column] = 2.0 + 0.001 * row;
                    b.Rows()[row][column] = 5.0 - 0.002 * column;
                }
            }
            std::vector<GridPoolEntry> pool(kGridPoolSize);
            PoolFiller filler(&diag, pool.data());
            filler.Add(1, "zones", zone.Rows(), 1, rows);
            filler.Add(2, "RelCellArea", area.Rows(), first, last);
            filler.Add(3, "MPIRegions", regions.regions, first, last);
            filler.Add(4, "MPIHelper", regions.strips, first, last);
            filler.Add(5, "regression_regions", region1.Rows(), first, last);
            filler.Add(6, "regression_weights1", weight1.Rows(), first, last);
            filler.Add(7, "regression_regions2", region2.Rows(), first, last);
            filler.Add(8, "regression_weights2", weight2.Rows(), first, last);
            filler.Add(9, "A", a.Rows(), first, last);
            filler.Add(10, "B", b.Rows(), first, last);

            std::vector<ZoneRecord> zones(5, ZoneRecord{0.0, 0.0, 0.0, 0.0, 0.0});
            std::vector<int> zoneIndex(5, 0);
            for (int z = 1; z <= 4; ++z)
            {
                zones[z].code = z;
                zones[z].share = 0.25;
                zoneIndex[z] = z;
            }
            std::vector<StatisticEntry> table(kStatisticTableCapacity + 1);
            int regionRank[3] = {0, 1, 2};  // rank of each region code
            SubModelArguments args;
            args.diagStream = &diag;
            args.statisticTable = table.data();
            args.statisticCapacity = kStatisticTableCapacity;
            args.minToIntEnd = 60.0;
            args.cellsize = kCellSize;
            args.nodata_value = kNodata;
            args.controlFileCopy = "control.txt";
            args.messageInterval = 1;
            args.gridPool = pool.data();
            args.zoneIndex = zoneIndex.data();
            args.zoneRecords = zones.data();
            args.columnRange = decomposition.columnRange.data();
            args.decomposition = &decomposition;
            args.zoneCount = 4;
            args.maxZoneCode = 4;
            args.ncols = columns;
            args.nrows = rows;
            args.firstRow = decomposition.firstRow;
            args.lastRow = decomposition.lastRow;
            args.regionCount = 2;
            args.maxRegionCode = 2;
            args.regionIndex = regionRank;
            int status = 0;
            RegionalSuperposition model(status, args, "RegionalSuperposition");

            std::array<double, kRepetitions> rates{};       // cell-steps per second, the grid
            std::array<double, kRepetitions> statistics{};  // the zone statistic
            std::array<double, kRepetitions> triads{};      // bytes per second
            for (int repetition = 0; repetition < kRepetitions; ++repetition)
            {
                double runTime = 0.0;        // s, slowest instance
                double statisticTime = 0.0;  // s
                for (int step = 0; step < steps; ++step)
                {
                    const bool timed = step > 0;
                    MPI_Barrier(MPI_COMM_WORLD);
                    double start = MPI_Wtime();
                    model.Run(step % 24, 1 + step / 24, 1, 2000);
                    MPI_Barrier(MPI_COMM_WORLD);
                    double end = MPI_Wtime();
                    runTime += timed ? end - start : 0.0;
                    start = end;
                    model.WriteEntities();
                    MPI_Barrier(MPI_COMM_WORLD);
                    end = MPI_Wtime();
                    statisticTime += timed ? end - start : 0.0;
                }
                const double cellSteps = static_cast<double>(cells) * (steps - 1);
                rates[repetition] = cellSteps / runTime;
                statistics[repetition] = cellSteps / statisticTime;
                triads[repetition] = benchmeasure::TriadBandwidth();
                if (rank == 0)
                {
                    std::printf(
                        "repetition %d: superposition %.3e cell-steps per second, its statistic "
                        "%.3e; triad %.1f GB/s\n",
                        repetition + 1, rates[repetition], statistics[repetition],
                        triads[repetition] / 1e9);
                }
            }
            model.FlushStatistics();
            if (rank == 0)
            {
                const int threads = omp_get_max_threads();
                const double rate = benchmeasure::Median(rates);
                std::printf(
                    "grid %d x %d, %ld basin cells, 1 entity of 2 inputs over 2 regions, %d timed "
                    "steps, %d instance(s) x %d thread(s)\n",
                    rows, columns, cells, steps - 1, size, threads);
                std::printf(
                    "median of %d: superposition %.3e cell-steps per second (%.3e per core), its "
                    "statistic %.3e (%.3e per core), triad %.1f GB/s\n",
                    kRepetitions, rate, rate / (size * threads), benchmeasure::Median(statistics),
                    benchmeasure::Median(statistics) / (size * threads),
                    benchmeasure::Median(triads) / 1e9);
            }
            model.ReleaseModule();
            filler.FreeAll();
        }
        catch (int code)
        {
            std::fprintf(stderr, "instance %d: failed with code %d\n%s\n", rank, code,
                         console.str().c_str());
            exitCode = code;
        }
        diag.CloseDiagFile();
    }
    std::filesystem::current_path(previous);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0)
    {
        std::filesystem::remove_all(directory);
    }
    if (exitCode != 0)
    {
        MPI_Abort(MPI_COMM_WORLD, exitCode);
    }
    MPI_Finalize();
    return 0;
}
