// Throughput of the radiation correction by exposition: one correction step of a daily time step
// followed through 24 sub-intervals (21 June at 47.5 N: 17 of them sunlit), on a synthetic
// mountain basin of rows x columns cells (1000 x 1000 by default), divided among the instances that
// mpiexec starts, with the OpenMP threads of each instance.
//
//   mpiexec -n N tarnu_expokorr_bench [rows columns]
//
// Reports the median of three timed steps (after one warm-up step) with shadows (method 1) and
// without (method 3): the difference is the shadow pass, the rays cast on the first instance and
// the scatter of the shadow grid, which is split by timing the rays alone. A memory-bandwidth
// reference (a triad over 3 x 64 MiB, median of three) is measured in the same run, so that
// figures from a noisy machine compare.
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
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
#include "framework/solargeometry.h"
#include "meteo/expokorr.h"
#include "meteo/expositionkernel.h"

namespace
{

// Marks cells outside the basin. It is only ever stored and compared unchanged, so the exact test
// with == further down holds.
constexpr double kNodata = -9999.0;
constexpr double kCellSize = 100.0;  // m
constexpr int kRuns = 3;
constexpr double kPi = solargeometry::kPi;

// Rows first..last of a grid with row slots 0..nrows and columns 0..ncols.
class Grid
{
public:
    // Memory is taken only for the rows held, while the row table has a slot for each grid row, so
    // code indexes by grid row number. With ncols 1000 and rows 251 to 500 there are 250 * 1001
    // cells; row 251 starts at offset 0 and row 252 at 1001. Slots outside first..last stay null
    // and must not be read. An empty range (last below first) gives no cells.
    Grid(int nrows, int ncols, int first, int last, double fill)
        : cells_(static_cast<std::size_t>(std::max(last - first + 1, 0)) * (ncols + 1), fill),
          rows_(static_cast<std::size_t>(nrows) + 1, nullptr)
    {
        for (int row = first; row <= last; ++row)
        {
            rows_[row] = &cells_[static_cast<std::size_t>(row - first) * (ncols + 1)];
        }
    }
    // The pointers lead into cells_, so they are valid only while this Grid lives.
    double** Rows() { return rows_.data(); }

private:
    std::vector<double> cells_;
    std::vector<double*> rows_;
};

// Registers the grids the settings object and the interpolation would provide.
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
    // Walks all the slots of the pool, not just those filled through Add.
    void FreeAll()
    {
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            FreeGrid(i);
        }
    }
};

// Only the method line differs between the two measurements, so their times can be set against
// each other. The section name must match the one handed to expokorrklasse.
std::string ControlText(int method)
{
    return "[radiation_correction]\n1\n1440\n" + std::to_string(method) +
           " method\ntkorr.asc\n0\n1.0\nexkorr.asc\n0\nshape.asc\n0\n1 N\n24 n\n";
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty; for an even count
// the upper of the two middle values is returned.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Copy bandwidth of a triad a = b + s c over 3 x 64 MiB with the instance's threads (GB/s), the
// median of three.
double TriadBandwidth()
{
    // 8 * 2^20 doubles of 8 bytes, which gives the 64 MiB per array.
    const std::size_t n = 8u << 20;
    std::vector<double> a(n, 0.0);
    std::vector<double> b(n, 1.0);
    std::vector<double> c(n, 2.0);
    std::vector<double> rates;
    for (int run = 0; run < kRuns; ++run)
    {
        const double start = MPI_Wtime();
#pragma omp parallel for schedule(static)
        for (std::size_t i = 0; i < n; ++i)
        {
            a[i] = b[i] + 0.5 * c[i];
        }
        // Two arrays read and one written, 8 bytes per element: about 201 MB per run, so a run of
        // 0.02 s counts as roughly 10 GB/s.
        rates.push_back(3.0 * 8.0 * n / (MPI_Wtime() - start) / 1e9);
    }
    // 1.0 + 0.5 * 2.0 is exact in binary, so the comparison needs no tolerance. Reading an element
    // also keeps the compiler from dropping the loop as unused.
    if (a[n / 2] != 2.0)
    {
        std::fprintf(stderr, "the triad went wrong\n");
    }
    return Median(rates);
}

}  // namespace

// Builds the basin and its grids, times the whole correction step with each method, then times the
// rays alone on the first instance, and prints the split. A failure code thrown on the way is kept
// until the working directory has been cleaned up.
int main(int argc, char** argv)
{
    const benchmeasure::Instances instances = benchmeasure::StartMpi(argc, argv);
    const int rank = instances.rank;
    const int size = instances.size;
    const int rows = static_cast<int>(benchmeasure::Argument(argc, argv, 1, 1000));
    const int columns = static_cast<int>(benchmeasure::Argument(argc, argv, 2, 1000));
    // Text that is not a number is read as 0 and so ends here too.
    if (rows < 2 || columns < 2)
    {
        return benchmeasure::Usage(rank, "tarnu_expokorr_bench [rows columns]");
    }

    // A working directory of its own, chosen by the first instance.
    char directory[256] = "/tmp/tarnu_bench_XXXXXX";
    // mkdtemp replaces the X's in the buffer itself, so after this only the first instance knows
    // the real name. On failure the whole job is aborted, since the others would otherwise wait in
    // the broadcast.
    if (rank == 0 && mkdtemp(directory) == nullptr)
    {
        std::perror("mkdtemp");
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    // The whole buffer is sent, terminating zero included. Each instance then changes into this
    // path, so it has to be visible to all of them.
    MPI_Bcast(directory, sizeof directory, MPI_CHAR, 0, MPI_COMM_WORLD);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);

    // Collects the diagnostic output, which is shown only if the run fails and so does not disturb
    // the report.
    std::ostringstream console;
    int exitCode = 0;
    {
        DiagStream diag(&console, "bench_diag.xml", 1);
        try
        {
            // One file per instance, named by rank, so that they do not overwrite each other.
            // CreateMpiRegions is given the same name below.
            std::FILE* speed = std::fopen(("speed_" + std::to_string(rank)).c_str(), "w");
            std::fputs("1\n", speed);
            std::fclose(speed);

            // An elliptic basin filling most of the grid, mountains of a few hundred metres.
            Grid zone(rows, columns, 1, rows, kNodata);
            long cells = 0;
            // Every instance scans the full grid, so cells is already the count for the whole
            // basin and needs no reduction.
            for (int row = 1; row <= rows; ++row)
            {
                for (int column = 1; column <= columns; ++column)
                {
                    // Cell centres scaled to -0.5..0.5. The half axes are sqrt(0.26) = 0.51 across
                    // and sqrt(0.24) = 0.49 down: with 1000 x 1000 cells the basin touches the
                    // left and right edges, but rows 1 to 10 and 991 to 1000 stay empty.
                    const double u = (column - 0.5) / columns - 0.5;
                    const double v = (row - 0.5) / rows - 0.5;
                    if (u * u / 0.26 + v * v / 0.24 <= 1.0)
                    {
                        zone.Rows()[row][column] = 1.0;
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
            // Hands out zeroed grids and keeps them in store, which therefore has to outlive each
            // use of the returned row pointers.
            const GridRegistrar registrar = [&](const char*, int32_t first, int32_t last)
            {
                store.push_back(std::make_unique<Grid>(rows, columns, first, last, 0.0));
                return store.back()->Rows();
            };
            const MpiRegionGrids regions = CreateMpiRegions(decomposition, zone.Rows(), registrar,
                                                            diag, "speed_" + std::to_string(rank));
            FillColumnRanges(decomposition, zone.Rows());
            // The first instance holds all rows, not just its share, because the rays are cast
            // there over the whole elevation model.
            const int first = rank == 0 ? 1 : FirstHeldRow(decomposition);
            const int last = rank == 0 ? rows : LastHeldRow(decomposition);
            Grid dem(rows, columns, first, last, kNodata);
            Grid slope(rows, columns, first, last, kNodata);
            Grid aspect(rows, columns, first, last, kNodata);
            Grid temperature(rows, columns, first, last, 5.0);
            Grid sunshine(rows, columns, first, last, 0.6);
            // A formula rather than a stored grid, so the slopes can use neighbours beyond the
            // held rows or the grid's edge without any exchange. Heights stay between 650 and 1750
            // m.
            const auto height = [](int row, int column)  // m
            {
                return 1200.0 + 400.0 * std::sin(row * 0.021) * std::cos(column * 0.017) +
                       150.0 * std::sin(row * 0.11 + column * 0.07);
            };
            for (int row = first; row <= last; ++row)
            {
                for (int column = 1; column <= columns; ++column)
                {
                    if (zone.Rows()[row][column] == kNodata)
                    {
                        continue;
                    }
                    const double z = height(row, column);
                    // Central difference over two cells, so 200 is 2 * kCellSize and must change
                    // with it. Row numbers grow southwards, which is why the northern difference
                    // takes row - 1 first.
                    const double east = (height(row, column + 1) - height(row, column - 1)) / 200.0;
                    const double north =
                        (height(row - 1, column) - height(row + 1, column)) / 200.0;
                    dem.Rows()[row][column] = z;
                    // Steepest slope in degrees: rises of 0.3 eastwards and 0.4 northwards give a
                    // gradient of 0.5, or about 26.6 degrees.
                    slope.Rows()[row][column] =
                        std::atan(std::sqrt(east * east + north * north)) * 180.0 / kPi;
                    // Direction of the downhill side, clockwise from north. Ground rising to the
                    // east gives atan2 = -90 degrees, and adding 360 makes it 270, west. The fmod
                    // brings sums of 360 and more back below 360.
                    aspect.Rows()[row][column] =
                        std::fmod(std::atan2(-east, -north) * 180.0 / kPi + 360.0, 360.0);
                }
            }
            std::vector<GridPoolEntry> pool(kGridPoolSize);
            PoolFiller filler(&diag, pool.data());
            filler.Add(1, "zones", zone.Rows(), 1, rows);
            filler.Add(2, "[elevation_model]", dem.Rows(), first, last);
            filler.Add(3, "slope_aspect", aspect.Rows(), first, last);
            filler.Add(4, "slope_angle", slope.Rows(), first, last);
            filler.Add(5, "MPIRegions", regions.regions, first, last);
            filler.Add(6, "temperature", temperature.Rows(), first, last);
            filler.Add(7, "sunshine_duration", sunshine.Rows(), first, last);

            SubModelArguments args;
            args.diagStream = &diag;
            args.latitude = 47.5;
            args.longitude = 10.0;
            args.referenceMeridian = 15.0;
            args.cellsize = kCellSize;
            args.nodata_value = kNodata;
            args.controlFileCopy = "control.txt";
            args.messageInterval = 24;
            args.gridPool = pool.data();
            int zoneIndex[2] = {0, 1};
            args.zoneIndex = zoneIndex;
            // Taken after FillColumnRanges has run; args only borrows the array, so decomposition
            // must stay alive and unchanged while the model uses it.
            args.columnRange = decomposition.columnRange.data();
            args.ncols = columns;
            args.nrows = rows;
            args.firstRow = decomposition.firstRow;
            args.lastRow = decomposition.lastRow;
            args.endHour = 24;
            args.endDay = 31;
            args.endMonth = 12;
            args.endYear = 2000;
            args.decomposition = &decomposition;

            // Step times (s, slowest instance) of methods 1 and 3.
            double stepTimes[2] = {};
            for (int k = 0; k < 2; ++k)
            {
                const int method = k == 0 ? 1 : 3;
                // One instance writes the file, and the barrier after it keeps the others from
                // constructing the model before the file is closed.
                if (rank == 0)
                {
                    std::FILE* control = std::fopen("control.txt", "w");
                    std::fputs(ControlText(method).c_str(), control);
                    std::fclose(control);
                }
                MPI_Barrier(MPI_COMM_WORLD);
                // Starts as a failure, so the constructor has to set 0 for the benchmark to go on.
                // Any other value is thrown to the handler at the end.
                int status = -1;
                expokorrklasse correction(status, args, "radiation_correction");
                if (status != 0)
                {
                    throw status;
                }
                std::vector<double> times;
                // Makes kRuns + 1 passes; pass 0 is the warm-up and is not recorded.
                for (int run = 0; run <= kRuns; ++run)
                {
                    MPI_Barrier(MPI_COMM_WORLD);
                    const double start = MPI_Wtime();
                    correction.Run(24, 21, 6, 2000);
                    // Waiting for all instances before reading the clock makes each time that of
                    // the slowest one, so the first instance can print its own median without a
                    // reduction.
                    MPI_Barrier(MPI_COMM_WORLD);
                    if (run > 0)
                    {
                        times.push_back(MPI_Wtime() - start);
                    }
                }
                stepTimes[k] = Median(times);
                correction.ReleaseModule();
            }

            // The rays alone, on the first instance, for the sun positions of the step.
            double rayTime = 0.0;  // s per step
            int sunlit = 0;
            if (rank == 0)
            {
                // Date and place repeat those given to the model above, so that the rays are cast
                // for the same sun; change them together.
                const solargeometry::SunOfDay day{solargeometry::GetDeclination(21, 6),
                                                  solargeometry::GetTimeEquation(21, 6)};
                const solargeometry::Place place{47.5, 10.0, 15.0};
                const solargeometry::SunriseSunset sun =
                    solargeometry::GetSunriseSunset(day, place);
                const std::size_t gridCells = static_cast<std::size_t>(rows) * columns;
                std::vector<double> ground[2] = {std::vector<double>(gridCells),
                                                 std::vector<double>(gridCells)};
                // Prepares the ground in both storage orders before the clock starts, so rayTime
                // does not include this work.
                for (int byColumns = 0; byColumns <= 1; ++byColumns)
                {
                    expositionkernel::FillGround(dem.Rows(), zone.Rows(), rows, columns, kNodata,
                                                 byColumns == 1, ground[byColumns].data());
                }
                // One grid of marks serves all sun positions and runs; only the time counts here,
                // and the marks are not evaluated afterwards.
                std::vector<unsigned char> marks(gridCells, 1);
                std::vector<double> times;
                for (int run = 0; run < kRuns; ++run)
                {
                    // Reset in each run, so that the printed figure counts the sub-intervals of
                    // one step and not of all three.
                    sunlit = 0;
                    const double start = MPI_Wtime();
                    for (int k = 0; k < 24; ++k)
                    {
                        // Sub-interval k is the hour from k to k + 1, given by its middle and
                        // length: k = 4 is passed as 4.5 and 1.0.
                        const expositionkernel::Darkness dark =
                            expositionkernel::SubIntervalDarkness(sun, k + 0.5, 1.0);
                        if (expositionkernel::IsNight(dark))
                        {
                            continue;
                        }
                        const solargeometry::SunPosition position = solargeometry::GetSunPosition(
                            day, place, expositionkernel::SunlitMiddle(dark, k + 0.5, 1.0));
                        // The sun's azimuth decides which of the two prepared grounds is used. The
                        // two step widths in terrain must swap with it, or the rays would read the
                        // wrong cells.
                        const bool byColumns = expositionkernel::RaysAlongRows(position.azimuth);
                        const expositionkernel::Terrain terrain{
                            ground[byColumns ? 1 : 0].data(),
                            byColumns ? 1L : static_cast<long>(columns),
                            byColumns ? static_cast<long>(rows) : 1L,
                            dem.Rows(),
                            rows,
                            columns,
                            kCellSize,
                            kNodata};
                        expositionkernel::CastShadows(terrain, position.azimuth, position.elevation,
                                                      marks.data());
                        ++sunlit;
                    }
                    times.push_back(MPI_Wtime() - start);
                }
                rayTime = Median(times);
            }
            const double bandwidth = TriadBandwidth();
            double totalBandwidth = 0.0;
            // Each instance measured its own arrays, so the rates add up. The sum arrives only on
            // the first instance, which is the one that prints.
            MPI_Reduce(&bandwidth, &totalBandwidth, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);

            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, 24 sub-intervals (%d sunlit), %d instance(s) x "
                    "%d thread(s)\n",
                    rows, columns, cells, sunlit, size, omp_get_max_threads());
                // A cell-step is one basin cell through the whole daily step, not through one of
                // its sub-intervals.
                std::printf("with shadows:    %.3f s per step, %.3e cell-steps per second\n",
                            stepTimes[0], cells / stepTimes[0]);
                std::printf("without shadows: %.3f s per step, %.3e cell-steps per second\n",
                            stepTimes[1], cells / stepTimes[1]);
                // With 0.50 s and 0.20 s per step the shadow pass is 0.30 s, or 60 % of the step;
                // rays of 0.25 s would leave 0.05 s for the scatter and the rest. These are
                // differences of separately measured medians, so on a noisy machine a small one
                // can come out negative.
                const double shadowPass = stepTimes[0] - stepTimes[1];
                std::printf(
                    "shadow pass: %.3f s per step, %.1f %% of the step (rays %.3f s, scatter and "
                    "the rest %.3f s)\n",
                    shadowPass, 100.0 * shadowPass / stepTimes[0], rayTime, shadowPass - rayTime);
                std::printf("memory bandwidth reference (triad, all instances): %.1f GB/s\n",
                            totalBandwidth);
            }
            // Done while the grids behind the pool still exist; they are destroyed at the end of
            // this block.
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
    // Leaves the directory before it is deleted; the barrier then makes the first instance wait
    // until the others have left it too.
    std::filesystem::current_path(previous);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0)
    {
        std::filesystem::remove_all(directory);
    }
    // Comes after the clean-up because MPI_Abort ends the job; it passes the failure code on.
    if (exitCode != 0)
    {
        MPI_Abort(MPI_COMM_WORLD, exitCode);
    }
    MPI_Finalize();
    return 0;
}
