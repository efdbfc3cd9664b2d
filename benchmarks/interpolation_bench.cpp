// Throughput of the interpolation step: two variables interpolated from 20 stations onto a
// synthetic basin of rows x columns cells (1000 x 1000 by default), divided among the instances
// that mpiexec starts, with the OpenMP threads of each instance; each step also feeds the zone
// statistic of both variables (four zones).
//
//   OMP_NUM_THREADS=T mpiexec -n N tarnu_interpolation_bench
//       [rows columns steps [MiB [method [weights]]]]
//
// MiB limits the memory for the stored station weights of each instance (0: computed at every
// step instead; -1: the model's default). method is the interpolation method of both variables:
// 1 (default), 2 and 3 (a regression file of three segments with a trend plane), 10 and 11 (the
// profile fitted to the stations at every step, inside the timed step), 12 (lapse rate), or 5 to 8
// on a mesh of 5 x 4 stations turned by 10 degrees over the grid (5 and 6 bilinear, 7 and 8
// splines, whose whole-grid pass is timed with the step and, apart, by its stages; 6 and 8 with
// a second station file).
// weights: how the temperature's weights (1/d²) are had: -1 the model's choice (default), 0
// stored like the precipitation's, 1 or 2 computed anew on SSE2 or AVX2 vectors (at most the
// widest the processor runs).
//
// The steps run three times (after an untimed first step each time). Each repetition reports the
// cell-steps per second of the interpolation (cells x variables x timed steps over the slowest
// instance's time), the share of a step spent writing both result grids as binary float grids
// through the model's result-grid output (in the background, as the model's time loop writes
// them: the writes still under way after the last step count as writing, and the interpolation
// time holds what the background writes take from its cores), and a memory-bandwidth reference
// measured right after it: a triad a = b + s c over three arrays of the grid's size on every
// instance at once, with its threads. The medians of the three follow, and a line for
// scripts/benchmark, which runs the instance and thread counts and derives speed-up and efficiency.
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "meteo/meteoint.h"
#include "meteo/tsplines.h"

namespace
{

constexpr double kNodata = -9999.0;
constexpr double kCellSize = 100.0;  // m
constexpr int kStations = 20;
constexpr int kFirstResultIndex = 10;
constexpr int kRepetitions = 3;
constexpr int kTriadPasses = 5;  // the fastest pass counts, as in the usual bandwidth benchmark
const char* const kVariables[2] = {"temperature", "precipitation"};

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

// The method line of each method.
const char* MethodLine(int method)
{
    switch (method)
    {
        case 2:
        case 3:
            return "regression.txt";
        case 10:
        case 11:
            return "500 1500 100 0 10";
        case 12:
            return "-0.0065";
        default:
            return "none";
    }
}

std::string RegressionText(int records)
{
    std::ostringstream text;
    text << "jr mo dd hh a1 g1 h1 a2 g2 h2 a3 g3 c0 cx cy\n";
    for (int hour = 0; hour < records; ++hour)
    {
        text << "2000 1 1 " << hour << " " << 8 + hour << " -0.004 500 " << 9 + hour
             << " -0.006 1200 " << 11 + hour << " -0.0075 " << 8 + hour << " 1e-5 -2e-5\n";
    }
    return text.str();
}

bool MeshMethod(int method)
{
    return method >= 5 && method <= 8;
}

std::string ControlText(int method)
{
    // Temperature: squared inverse distances with anisotropy; precipitation: exponent 1.5 (the
    // power function) without it. Every cell sees every station. Write code 1 writes the result
    // grid at every step; statistic code 2001 averages every zone at every step.
    const char* lines[2] = {
        "2 weight\n0.5 fraction\n60000 distance\n30 slope\n0.7 ratio\n"
        "-60\n-60\n60\n60\n0 SzenUse\n",
        "1.5 weight\n0.5 fraction\n60000 distance\n0 slope\n1 ratio\n"
        "0\n0\n500\n500\n0 SzenUse\n"};
    std::string text;
    for (int v = 0; v < 2; ++v)
    {
        text += std::string("[") + kVariables[v] + "]\n" + std::to_string(method) + " method\n" +
                kVariables[v] + ".txt\n" +
                (method == 6 || method == 8 ? std::string(kVariables[v]) + "2.txt\n" : "") +
                MethodLine(method) + "\n" + kVariables[v] + ".grd\n1 write code\n1 scaling\n" +
                kVariables[v] + ".stat 2001\n9999 nodata\n" + lines[v];
    }
    return text;
}

std::string StationText(int variable, int rows, int columns, int records, bool mesh)
{
    std::ostringstream text;
    if (mesh)
    {
        // 5 columns of 4 stations in a frame turned by 10 degrees, reaching past the grid.
        const double turn = 10.0 * 3.14159265358979323846 / 180.0;
        const double width = columns * kCellSize;  // m
        const double height = rows * kCellSize;    // m
        std::vector<double> sx, sy;
        for (int i = 0; i < 5; ++i)
        {
            for (int j = 0; j < 4; ++j)
            {
                const double u = -0.15 * width + i * 0.35 * width;
                const double w = -0.35 * height + j * 0.5 * height;
                sx.push_back(u * std::cos(turn) - w * std::sin(turn));
                sy.push_back(u * std::sin(turn) + w * std::cos(turn));
            }
        }
        text << "stations\nYY MM DD HH";
        for (int k = 0; k < kStations; ++k)
        {
            text << " " << 300 + 50 * k;
        }
        text << "\nYY MM DD HH";
        for (double value : sx)
        {
            text << " " << value;
        }
        text << "\nYY MM DD HH";
        for (double value : sy)
        {
            text << " " << value;
        }
        text << "\nnames\n";
        for (int hour = 0; hour < records; ++hour)
        {
            text << "2000 1 1 " << hour;
            for (int k = 0; k < kStations; ++k)
            {
                text << " "
                     << (variable == 0 ? -5.0 + 0.7 * k + hour : 0.1 * ((k * 7 + hour) % 13));
            }
            text << "\n";
        }
        return text.str();
    }
    text << "stations\nYY MM DD HH";
    for (int k = 0; k < kStations; ++k)
    {
        text << " " << 300 + 50 * k;
    }
    text << "\nYY MM DD HH";
    for (int k = 0; k < kStations; ++k)
    {
        text << " " << std::fmod(0.137 + 0.6180339 * k, 1.0) * columns * kCellSize;
    }
    text << "\nYY MM DD HH";
    for (int k = 0; k < kStations; ++k)
    {
        text << " " << std::fmod(0.291 + 0.7548776 * k, 1.0) * rows * kCellSize;
    }
    text << "\nnames\n";
    for (int hour = 0; hour < records; ++hour)
    {
        text << "2000 1 1 " << hour;
        for (int k = 0; k < kStations; ++k)
        {
            text << " " << (variable == 0 ? -5.0 + 0.7 * k + hour : 0.1 * ((k * 7 + hour) % 13));
        }
        text << "\n";
    }
    return text.str();
}

// Bytes per second of a triad over three arrays of cellCount doubles on every instance at once,
// each with its threads: the fastest of a few passes.
double TriadBandwidth(std::vector<double>& a, std::vector<double>& b, std::vector<double>& c,
                      int instances)
{
    const long n = static_cast<long>(a.size());
    double* pa = a.data();
    const double* pb = b.data();
    const double* pc = c.data();
    double best = 0.0;
    for (int pass = 0; pass < kTriadPasses; ++pass)
    {
        MPI_Barrier(MPI_COMM_WORLD);
        const double start = MPI_Wtime();
#pragma omp parallel for schedule(static)
        for (long i = 0; i < n; ++i)
        {
            pa[i] = pb[i] + 3.0 * pc[i];
        }
        MPI_Barrier(MPI_COMM_WORLD);
        const double seconds = MPI_Wtime() - start;
        best = std::max(best, 3.0 * sizeof(double) * static_cast<double>(n) * instances / seconds);
    }
    return best;
}

using benchmeasure::Median;

// The interpolation object with the spline pass of methods 7 and 8 timed by its stages within the
// step: the column splines (their fit along the mesh columns and their values at the rows of the
// spline grid) and the row splines (their fit along those rows and their values at the nodes),
// each file's. The cells then take their nodes' values in the cell loop, with the factor, the
// limits and the zone statistic: the rest of the step.
class TimedInterpolation : public meteointerpol
{
public:
    using meteointerpol::meteointerpol;

    bool timed = false;          // whether the current step counts
    double columnSeconds = 0.0;  // s, over the counted steps
    double rowSeconds = 0.0;     // s

protected:
    void EvaluateSplineGrids() override
    {
        for (int file = 0; file < (interpolationMethod == 8 ? 2 : 1); ++file)
        {
            FillMeshValues(file);
            const double start = MPI_Wtime();
            splines_->SplineRows2D(meshValues_, meshSecond_);
            splines_->ColumnSplinesAtRows(meshValues_, meshSecond_);
            const double middle = MPI_Wtime();
            splines_->RowSplinesAtNodes(splineNodes_[static_cast<std::size_t>(file)].data());
            const double end = MPI_Wtime();
            columnSeconds += timed ? middle - start : 0.0;
            rowSeconds += timed ? end - middle : 0.0;
        }
    }
};

// A digest of the cells that this instance computes (FNV-1a over each cell's row, column and
// value, the cells' digests added over all instances), the same for any division of the cells: a
// change made for speed shows here whether it keeps every bit of the results.
std::uint64_t ResultDigest(const double* const* grid, const double* const* regions, int rank,
                           int first, int last, int columns)
{
    std::uint64_t total = 0;
    for (int row = first; row <= last; ++row)
    {
        for (int column = 1; column <= columns; ++column)
        {
            if (regions[row][column] != rank)
            {
                continue;
            }
            unsigned char bytes[sizeof(double) + 2 * sizeof(int)];
            std::memcpy(bytes, &grid[row][column], sizeof(double));
            std::memcpy(bytes + sizeof(double), &row, sizeof(int));
            std::memcpy(bytes + sizeof(double) + sizeof(int), &column, sizeof(int));
            std::uint64_t digest = 14695981039346656037ULL;
            for (unsigned char byte : bytes)
            {
                digest = (digest ^ byte) * 1099511628211ULL;
            }
            total += digest;
        }
    }
    std::uint64_t all = 0;
    MPI_Allreduce(&total, &all, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    const benchmeasure::Instances instances = benchmeasure::StartMpi(argc, argv);
    const int rank = instances.rank;
    const int size = instances.size;
    const int rows = static_cast<int>(benchmeasure::Argument(argc, argv, 1, 1000));
    const int columns = static_cast<int>(benchmeasure::Argument(argc, argv, 2, 1000));
    const int steps = static_cast<int>(benchmeasure::Argument(argc, argv, 3, 23));
    const long weightMiB = benchmeasure::Argument(argc, argv, 4, -1);
    const int method = static_cast<int>(benchmeasure::Argument(argc, argv, 5, 1));
    const long weights = benchmeasure::Argument(argc, argv, 6, -1);
    const bool methodBuilt = method == 1 || method == 2 || method == 3 || MeshMethod(method) ||
                             method == 10 || method == 11 || method == 12;
    if (rows < 2 || columns < 2 || steps < 2 || steps > 23 || !methodBuilt || weights < -1 ||
        weights > 2)
    {
        return benchmeasure::Usage(rank,
                                   "tarnu_interpolation_bench [rows columns steps(2-23) [MiB "
                                   "[method(1-3, 5-8, 10-12) [weights(-1 to 2)]]]]");
    }
    if (weights >= 0)
    {
        meteointerpol::SetWeightRecomputation(
            weights > 0, static_cast<interpolationkernel::VectorWidth>(std::max(weights - 1, 0L)));
    }
    if (weightMiB >= 0)
    {
        meteointerpol::SetWeightMemoryLimit(static_cast<std::size_t>(weightMiB) << 20);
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
                std::fputs(ControlText(method).c_str(), control);
                std::fclose(control);
                std::FILE* regression = std::fopen("regression.txt", "w");
                std::fputs(RegressionText(steps + 1).c_str(), regression);
                std::fclose(regression);
                for (int v = 0; v < 2; ++v)
                {
                    std::FILE* file =
                        std::fopen((std::string(kVariables[v]) + ".txt").c_str(), "w");
                    std::fputs(StationText(v, rows, columns, steps + 1, MeshMethod(method)).c_str(),
                               file);
                    std::fclose(file);
                    if (method == 6 || method == 8)
                    {
                        // The elevation gradient: a second file of small values.
                        std::string second = StationText(v, rows, columns, steps + 1, true);
                        std::FILE* gradient =
                            std::fopen((std::string(kVariables[v]) + "2.txt").c_str(), "w");
                        std::fputs(second.c_str(), gradient);
                        std::fclose(gradient);
                    }
                }
            }
            // Equal speeds, so that the division does not depend on a measurement.
            std::FILE* speed = std::fopen(("speed_" + std::to_string(rank)).c_str(), "w");
            std::fputs("1\n", speed);
            std::fclose(speed);
            MPI_Barrier(MPI_COMM_WORLD);

            // An irregular basin: an ellipse filling most of the grid, four zones.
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
            Grid dem(rows, columns, first, last, 0.0);
            Grid area(rows, columns, first, last, 1.0);
            Grid x(rows, columns, first, last, 0.0);
            Grid y(rows, columns, first, last, 0.0);
            for (int row = first; row <= last; ++row)
            {
                for (int column = 1; column <= columns; ++column)
                {
                    dem.Rows()[row][column] = 400.0 + row + 0.5 * column;
                    x.Rows()[row][column] = (column - 1) * kCellSize;
                    y.Rows()[row][column] = (rows - row) * kCellSize;
                }
            }
            std::vector<GridPoolEntry> pool(kGridPoolSize);
            PoolFiller filler(&diag, pool.data());
            filler.Add(1, "zones", zone.Rows(), 1, rows);
            filler.Add(2, "elevation", dem.Rows(), first, last);
            filler.Add(3, "RelCellArea", area.Rows(), first, last);
            filler.Add(4, "CoordX", x.Rows(), first, last);
            filler.Add(5, "CoordY", y.Rows(), first, last);
            filler.Add(6, "MPIRegions", regions.regions, first, last);
            filler.Add(7, "MPIHelper", regions.strips, first, last);

            // The zone table as the settings object keeps it: record 0 for the whole basin.
            std::vector<ZoneRecord> zones(5, ZoneRecord{0.0, 0.0, 0.0, 0.0, 0.0});
            std::vector<int> zoneIndex(5, 0);
            for (int z = 1; z <= 4; ++z)
            {
                zones[z].code = z;
                zones[z].share = 0.25;
                zoneIndex[z] = z;
            }

            std::vector<std::unique_ptr<TimedInterpolation>> objects;
            for (int v = 0; v < 2; ++v)
            {
                int status = -1;
                SubModelArguments args;
                args.diagStream = &diag;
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
                args.zoneCount = 4;
                args.maxZoneCode = 4;
                args.ncols = columns;
                args.nrows = rows;
                args.firstRow = decomposition.firstRow;
                args.lastRow = decomposition.lastRow;
                args.startDay = 1;
                args.startMonth = 1;
                args.startYear = 2000;
                args.endHour = steps;
                args.endDay = 1;
                args.endMonth = 1;
                args.endYear = 2000;
                objects.push_back(std::make_unique<TimedInterpolation>(status, args, kVariables[v],
                                                                       kFirstResultIndex + v));
                if (status != 0)
                {
                    throw status;
                }
                objects.back()->SetTimeStepHours(1.0);
                objects.back()->SetDecomposition(&decomposition);
            }

            const std::size_t gridCells = static_cast<std::size_t>(rows) * columns;
            std::vector<double> triadA(gridCells, 1.0);
            std::vector<double> triadB(gridCells, 2.0);
            std::vector<double> triadC(gridCells, 3.0);

            std::array<double, kRepetitions> rates{};        // cell-steps per second
            std::array<double, kRepetitions> writeShares{};  // % of a step
            std::array<double, kRepetitions> triads{};       // bytes per second
            // Cell-steps per second of each variable alone, its slowest instance's time.
            std::array<std::array<double, kRepetitions>, 2> variableRates{};
            // Methods 7 and 8: s per step of each variable, its slowest instance's, in the column
            // splines, the row splines and the whole step.
            std::array<std::array<double, kRepetitions>, 2> columnSplineTimes{};
            std::array<std::array<double, kRepetitions>, 2> rowSplineTimes{};
            std::array<std::array<double, kRepetitions>, 2> variableStepTimes{};
            // As in the model's time loop: the files are written while the next step computes.
            modelobject::SetBackgroundGridWrites(true);
            for (int repetition = 0; repetition < kRepetitions; ++repetition)
            {
                if (repetition > 0)
                {
                    for (auto& object : objects)
                    {
                        object->RewindInput();
                        object->AdvanceInput();
                    }
                }
                double interpolationTime = 0.0;  // s, slowest instance
                double writeTime = 0.0;          // s
                double variableTime[2] = {};     // s, this instance
                for (auto& object : objects)
                {
                    object->columnSeconds = 0.0;
                    object->rowSeconds = 0.0;
                }
                for (int step = 0; step < steps; ++step)
                {
                    // The first step looks up grids and fills buffers: it is not timed.
                    const bool timed = step > 0;
                    MPI_Barrier(MPI_COMM_WORLD);
                    double start = MPI_Wtime();
                    for (int v = 0; v < 2; ++v)
                    {
                        const double objectStart = MPI_Wtime();
                        objects[v]->timed = timed;
                        long hour = 0, day = 0, month = 0, year = 0;
                        if (method == 10 || method == 11)
                        {
                            objects[v]->FitStationRegression(0);
                        }
                        objects[v]->GetDataDate(hour, day, month, year);
                        objects[v]->InterpolateStep(hour, day, month, year);
                        variableTime[v] += timed ? MPI_Wtime() - objectStart : 0.0;
                    }
                    MPI_Barrier(MPI_COMM_WORLD);
                    double end = MPI_Wtime();
                    interpolationTime += timed ? end - start : 0.0;
                    start = end;
                    for (auto& object : objects)
                    {
                        object->WriteResultGrid();
                    }
                    MPI_Barrier(MPI_COMM_WORLD);
                    end = MPI_Wtime();
                    writeTime += timed ? end - start : 0.0;
                    for (auto& object : objects)
                    {
                        object->AdvanceInput();
                    }
                }
                // The writes still under way count as writing.
                MPI_Barrier(MPI_COMM_WORLD);
                const double finishStart = MPI_Wtime();
                objects.front()->FinishGridWrites();
                MPI_Barrier(MPI_COMM_WORLD);
                writeTime += MPI_Wtime() - finishStart;
                const double cellSteps = static_cast<double>(cells) * 2.0 * (steps - 1);
                rates[repetition] = cellSteps / interpolationTime;
                MPI_Allreduce(MPI_IN_PLACE, variableTime, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                double splineTime[4] = {objects[0]->columnSeconds, objects[0]->rowSeconds,
                                        objects[1]->columnSeconds, objects[1]->rowSeconds};
                MPI_Allreduce(MPI_IN_PLACE, splineTime, 4, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                for (int v = 0; v < 2; ++v)
                {
                    variableRates[v][repetition] = cellSteps / 2.0 / variableTime[v];
                    columnSplineTimes[v][repetition] = splineTime[2 * v] / (steps - 1);
                    rowSplineTimes[v][repetition] = splineTime[2 * v + 1] / (steps - 1);
                    variableStepTimes[v][repetition] = variableTime[v] / (steps - 1);
                }
                writeShares[repetition] = 100.0 * writeTime / (interpolationTime + writeTime);
                triads[repetition] = TriadBandwidth(triadA, triadB, triadC, size);
                if (rank == 0)
                {
                    std::printf(
                        "repetition %d: interpolation %.3f s per step, %.3e cell-steps per "
                        "second (%s %.3e, %s %.3e); writing the result grids %.4f s per step, "
                        "%.1f %% of a step; triad %.1f GB/s\n",
                        repetition + 1, interpolationTime / (steps - 1), rates[repetition],
                        kVariables[0], variableRates[0][repetition], kVariables[1],
                        variableRates[1][repetition], writeTime / (steps - 1),
                        writeShares[repetition], triads[repetition] / 1e9);
                }
            }
            if (rank == 0)
            {
                const int threads = omp_get_max_threads();
                const double rate = Median(rates);
                std::printf(
                    "grid %d x %d, %ld basin cells, %d stations, 2 variables, %d timed steps, "
                    "%d instance(s) x %d thread(s), station weights for up to %zu MiB stored\n",
                    rows, columns, cells, kStations, steps - 1, size, threads,
                    meteointerpol::WeightMemoryLimit() >> 20);
                std::printf(
                    "median of %d: %.3e cell-steps per second (%.3e per core; %s %.3e, %s %.3e), "
                    "writing the result grids %.1f %% of a step, triad %.1f GB/s\n",
                    kRepetitions, rate, rate / (size * threads), kVariables[0],
                    Median(variableRates[0]), kVariables[1], Median(variableRates[1]),
                    Median(writeShares), Median(triads) / 1e9);
                if (method == 7 || method == 8)
                {
                    for (int v = 0; v < 2; ++v)
                    {
                        const double step = Median(variableStepTimes[v]);
                        const double columnSplines = Median(columnSplineTimes[v]);
                        const double rowSplines = Median(rowSplineTimes[v]);
                        std::printf(
                            "%s, ms per step (medians of %d): column splines %.3f, row splines "
                            "%.3f, the cells taking their nodes' values with the rest of the "
                            "step %.3f, of %.3f\n",
                            kVariables[v], kRepetitions, 1e3 * columnSplines, 1e3 * rowSplines,
                            1e3 * (step - columnSplines - rowSplines), 1e3 * step);
                    }
                }
                std::printf("result %d %d %.6e %.3f %.3f\n", size, threads, rate,
                            Median(writeShares), Median(triads) / 1e9);
            }
            // The last step's result grids (own rows of each instance).
            for (int v = 0; v < 2; ++v)
            {
                const std::uint64_t digest = ResultDigest(
                    pool[static_cast<std::size_t>(kFirstResultIndex + v)].data, regions.regions,
                    rank, decomposition.firstRow, decomposition.lastRow, columns);
                if (rank == 0)
                {
                    std::printf("digest of the %s grid: %016llx\n", kVariables[v],
                                static_cast<unsigned long long>(digest));
                }
            }
            for (auto& object : objects)
            {
                object->ReleaseModule();
            }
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
