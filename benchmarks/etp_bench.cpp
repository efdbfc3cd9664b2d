// Throughput of the potential evapotranspiration step (Penman-Monteith) on a synthetic basin of
// rows x columns cells (1000 x 1000 by default) with 1 or more vegetation layers, divided among the
// instances that mpiexec starts, with the OpenMP threads of each instance.
//
//   mpiexec -n N tarnu_etp_bench [rows columns layers steps]
//
// Hourly steps of a summer morning with measured global radiation, humidity and wind, so that the
// sun's path, the clear-sky radiation and both parts of the step at sunrise are computed. Reports
// the median of three runs of cell-steps per second (basin cells x steps over the slowest
// instance's time) and, as a reference for the machine of the day, the median memory bandwidth of
// three triads a = b + s c over arrays far larger than the caches, measured in the same run.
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
#include "evapsnow/etpetr.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "framework/statistictable.h"
#include "tables/landuserecord.h"

namespace
{

constexpr double kNodata = -9999.0;
constexpr double kCellSize = 100.0;  // m
constexpr int kRuns = 3;

// The grids of the benchmark: rows first..last (row slots 0..nrows, columns 0..ncols) each, put
// into the pool under their names in the order they are made.
class GridStore
{
public:
    GridStore(GridPoolEntry* pool, int nrows, int ncols) : pool_(pool), nrows_(nrows), ncols_(ncols)
    {
    }
    double** Make(const std::string& name, int first, int last, double fill)
    {
        cells_.emplace_back(static_cast<std::size_t>(last - first + 1) * (ncols_ + 1), fill);
        rows_.emplace_back(static_cast<std::size_t>(nrows_) + 1, nullptr);
        for (int r = first; r <= last; ++r)
        {
            rows_.back()[r] = &cells_.back()[static_cast<std::size_t>(r - first) * (ncols_ + 1)];
        }
        return Put(name, rows_.back().data());
    }
    double** Put(const std::string& name, double** data)
    {
        names_.push_back(std::make_unique<std::string>(name));
        GridPoolEntry& entry = pool_[next_++];
        entry.fileName = names_.back()->data();
        entry.internalName = names_.back()->data();
        entry.data = data;
        return data;
    }

private:
    GridPoolEntry* pool_;
    int nrows_;
    int ncols_;
    int next_ = 1;
    std::vector<std::vector<double>> cells_;
    std::vector<std::vector<double*>> rows_;
    std::vector<std::unique_ptr<std::string>> names_;
};

std::string SectionText()
{
    return "[evapotranspiration]\n1\n60\n1 Penman-Monteith\n"
           "1 1 1 1 1 1 1 1 1 1 1 1\n0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.2 0.2 0.2 0.2\n1 fk\n"
           "etp\n0\netp.stat 0\netr\n0\netr.stat 0\nevap\n0\nevap.stat 0\nevar\n0\nevar.stat 0\n"
           "evas\n0\nevas.stat 0\neip\n0\neip.stat 0\nrgex.stat 0\n"
           "0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n1000\n"
           "6 6 7 8 9 10 10 10 9 8 7 6\n0.6 0.1\ncloudiness.stat 0\n";
}

}  // namespace

int main(int argc, char** argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int layers = argc > 3 ? std::atoi(argv[3]) : 1;
    const int steps = argc > 4 ? std::atoi(argv[4]) : 4;
    if (rows < 2 || columns < 2 || layers < 1 || layers > 9 || steps < 1 || steps > 12)
    {
        if (rank == 0)
        {
            std::fprintf(stderr, "usage: tarnu_etp_bench [rows columns layers(1-9) steps(1-12)]\n");
        }
        MPI_Finalize();
        return 2;
    }

    char directory[256] = "/tmp/tarnu_etp_bench_XXXXXX";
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
                std::fputs(SectionText().c_str(), control);
                std::fclose(control);
            }
            std::FILE* speed = std::fopen(("speed_" + std::to_string(rank)).c_str(), "w");
            std::fputs("1\n", speed);
            std::fclose(speed);
            MPI_Barrier(MPI_COMM_WORLD);

            std::vector<GridPoolEntry> pool(kGridPoolSize);
            GridStore store(pool.data(), rows, columns);
            // An ellipse filling most of the grid, four zones.
            double** zone = store.Make("zones", 1, rows, kNodata);
            long cells = 0;
            for (int r = 1; r <= rows; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    const double u = (c - 0.5) / columns - 0.5;
                    const double v = (r - 0.5) / rows - 0.5;
                    if (u * u / 0.26 + v * v / 0.24 <= 1.0)
                    {
                        zone[r][c] = 1 + (r > rows / 2) + 2 * (c > columns / 2);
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
            std::vector<std::vector<double>> regionCells;
            std::vector<std::vector<double*>> regionRows;
            const GridRegistrar registrar = [&](const char*, int32_t first, int32_t last)
            {
                regionCells.emplace_back(static_cast<std::size_t>(last - first + 1) * (columns + 1),
                                         0.0);
                regionRows.emplace_back(static_cast<std::size_t>(rows) + 1, nullptr);
                for (int r = first; r <= last; ++r)
                {
                    regionRows.back()[r] =
                        &regionCells.back()[static_cast<std::size_t>(r - first) * (columns + 1)];
                }
                return regionRows.back().data();
            };
            const MpiRegionGrids regions = CreateMpiRegions(decomposition, zone, registrar, diag,
                                                            "speed_" + std::to_string(rank));
            FillColumnRanges(decomposition, zone);
            const int first = rank == 0 ? 1 : FirstHeldRow(decomposition);
            const int last = rank == 0 ? rows : LastHeldRow(decomposition);

            double** elevation = store.Make("[elevation_model]", first, last, 0.0);
            for (int r = first; r <= last; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    elevation[r][c] = 400.0 + 0.5 * r + 0.25 * c;
                }
            }
            store.Put("MPIRegions", regions.regions);
            double** temperature = store.Make("temperature", first, last, 15.0);
            store.Make("air_humidity", first, last, 0.6);
            store.Make("wind_speed", first, last, 2.5);
            double** radiation = store.Make("global_radiation", first, last, 0.0);
            store.Make("albedo", first, last, 0.2);
            store.Make("SurfaceEvaporationResistance", first, last, 200.0);
            std::vector<MultiLayerLanduseRecord> multiLayer;
            if (layers > 1)
            {
                store.Make("landuse", first, last, 1.0);
                multiLayer.assign(2, MultiLayerLanduseRecord{});
                multiLayer[0].Code = 1;
                multiLayer[1].LayerCount = layers;
            }
            for (int k = 1; k <= layers; ++k)
            {
                const std::string n = std::to_string(k);
                store.Make("landuse" + n, first, last, k);
                store.Make("leaf_area_index" + n, first, last, 4.0 / k);
                store.Make("root_depth" + n, first, last, 0.5);
                store.Make("vegetation_coverage_degree" + n, first, last, 0.9);
                store.Make("SurfaceCanopyResistance" + n, first, last, 60.0 + 20.0 * k);
                store.Make("SurfaceIntercepResistance" + n, first, last, 20.0);
                store.Make("RoughnessLength" + n, first, last, 1.0 / k);
            }

            std::vector<ZoneRecord> zones(5, ZoneRecord{0, 0, 0, 0.25, 0});
            std::vector<int> zoneIndex = {0, 1, 2, 3, 4};
            std::vector<StatisticEntry> table(kStatisticTableCapacity + 1, StatisticEntry{});
            SubModelArguments args;
            args.diagStream = &diag;
            args.statisticTable = table.data();
            args.statisticCapacity = kStatisticTableCapacity;
            args.latitude = 47.3;
            args.longitude = 9.4;
            args.referenceMeridian = 15.0;
            args.cellsize = kCellSize;
            args.nodata_value = kNodata;
            args.controlFileCopy = "control.txt";
            args.messageInterval = 24;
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
            args.endDay = 31;
            args.endMonth = 12;
            args.endYear = 2000;
            args.multiLayerTable = layers > 1 ? multiLayer.data() : nullptr;
            args.decomposition = &decomposition;
            int status = -1;
            verdunstungsmodellklasse model(status, args, "evapotranspiration");
            if (status != 0)
            {
                throw status;
            }

            // From the hour before sunrise on, one step per hour.
            const auto run = [&]
            {
                double seconds = 0.0;
                for (int s = 0; s < steps; ++s)
                {
                    const int hour = 5 + s;
                    const double sun = std::max(0.0, std::sin((hour - 5.5) / 16.0 * 3.14159));
                    for (int r = first; r <= last; ++r)
                    {
                        for (int c = 1; c <= columns; ++c)
                        {
                            temperature[r][c] = 12.0 + hour * 0.5 + 0.001 * c;
                            radiation[r][c] = 800.0 * sun;
                        }
                    }
                    MPI_Barrier(MPI_COMM_WORLD);
                    const double start = MPI_Wtime();
                    model.RunPotentialEvapotranspiration(hour, 21, 6, 2000);
                    seconds += MPI_Wtime() - start;
                }
                double slowest = 0.0;
                MPI_Allreduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                return slowest;
            };
            run();  // warm-up
            std::array<double, kRuns> rates{};
            std::array<double, kRuns> bandwidths{};
            for (int i = 0; i < kRuns; ++i)
            {
                rates[i] = static_cast<double>(cells) * steps / run();
                bandwidths[i] = benchmeasure::TriadBandwidth();
            }
            if (rank == 0)
            {
                std::printf(
                    "grid %d x %d, %ld basin cells, %d layer(s), %d hourly steps per run, %d "
                    "instance(s) x %d thread(s)\n",
                    rows, columns, cells, layers, steps, size, omp_get_max_threads());
                std::printf(
                    "potential evapotranspiration: %.3e cell-steps per second (median of "
                    "%.3e %.3e %.3e)\n",
                    benchmeasure::Median(rates), rates[0], rates[1], rates[2]);
                std::printf("memory bandwidth (triad): %.1f GB/s (median of three)\n",
                            benchmeasure::Median(bandwidths) / 1e9);
            }
            model.ReleaseModule();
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
