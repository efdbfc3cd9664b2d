#pragma once

// What the benchmarks share: a synthetic basin divided among the instances that mpiexec starts,
// with its grid pool and the arguments of a sub-model on it, the median of the runs and the memory
// bandwidth of the machine measured in the same run.

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "benchmarks/benchmeasure.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "framework/statistictable.h"
#include "framework/submodelarguments.h"
#include "framework/zonesums.h"

namespace benchbasin
{

inline constexpr double kNodata = -9999.0;
inline constexpr double kCellSize = 100.0;  // m
inline constexpr int kRuns = 3;

using benchmeasure::Median;
using benchmeasure::TriadBandwidth;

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

// A fresh working directory on every instance for the life of the object, with the diagnostics
// stream of the benchmark, and in it an ellipse filling most of a grid of rows x columns cells of
// 100 m, four zones, divided among the instances by equal speed: the pool holds its zone grid, an
// elevation model and "MPIRegions", and Args() the settings of a sub-model on it.
class Basin
{
public:
    Basin(const char* name, int rows, int columns)
        : rows_(rows), columns_(columns), pool_(kGridPoolSize), store_(pool_.data(), rows, columns)
    {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
        std::snprintf(directory_, sizeof directory_, "/tmp/%s_XXXXXX", name);
        if (rank_ == 0 && mkdtemp(directory_) == nullptr)
        {
            std::perror("mkdtemp");
            MPI_Abort(MPI_COMM_WORLD, 1);
        }
        MPI_Bcast(directory_, sizeof directory_, MPI_CHAR, 0, MPI_COMM_WORLD);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
        diag_ = std::make_unique<DiagStream>(&console_, "bench_diag.xml", 1);
    }
    ~Basin()
    {
        diag_->CloseDiagFile();
        diag_.reset();
        std::filesystem::current_path(previous_);
        MPI_Barrier(MPI_COMM_WORLD);
        if (rank_ == 0)
        {
            std::filesystem::remove_all(directory_);
        }
    }
    Basin(const Basin&) = delete;
    Basin& operator=(const Basin&) = delete;

    // Divides the basin (collective); the control file text goes to "control.txt".
    void Divide(const std::string& controlText)
    {
        if (rank_ == 0)
        {
            std::FILE* control = std::fopen("control.txt", "w");
            std::fputs(controlText.c_str(), control);
            std::fclose(control);
        }
        const std::string speedFile = "speed_" + std::to_string(rank_);
        std::FILE* speed = std::fopen(speedFile.c_str(), "w");
        std::fputs("1\n", speed);
        std::fclose(speed);
        MPI_Barrier(MPI_COMM_WORLD);

        double** zone = store_.Make("zones", 1, rows_, kNodata);
        for (int r = 1; r <= rows_; ++r)
        {
            for (int c = 1; c <= columns_; ++c)
            {
                const double u = (c - 0.5) / columns_ - 0.5;
                const double v = (r - 0.5) / rows_ - 0.5;
                if (u * u / 0.26 + v * v / 0.24 <= 1.0)
                {
                    zone[r][c] = 1 + (r > rows_ / 2) + 2 * (c > columns_ / 2);
                    ++cells_;
                }
            }
        }
        GridGeometry geometry;
        geometry.ncols = columns_;
        geometry.nrows = rows_;
        geometry.cellsize = kCellSize;
        geometry.nodata_value = kNodata;
        decomposition_ = MakeDecomposition(geometry);
        const GridRegistrar registrar = [this](const char*, int32_t first, int32_t last)
        {
            regionCells_.emplace_back(static_cast<std::size_t>(last - first + 1) * (columns_ + 1),
                                      0.0);
            regionRows_.emplace_back(static_cast<std::size_t>(rows_) + 1, nullptr);
            for (int r = first; r <= last; ++r)
            {
                regionRows_.back()[r] =
                    &regionCells_.back()[static_cast<std::size_t>(r - first) * (columns_ + 1)];
            }
            return regionRows_.back().data();
        };
        const MpiRegionGrids regions =
            CreateMpiRegions(decomposition_, zone, registrar, *diag_, speedFile);
        FillColumnRanges(decomposition_, zone);
        first_ = rank_ == 0 ? 1 : FirstHeldRow(decomposition_);
        last_ = rank_ == 0 ? rows_ : LastHeldRow(decomposition_);

        double** elevation = store_.Make("[elevation_model]", first_, last_, 0.0);
        for (int r = first_; r <= last_; ++r)
        {
            for (int c = 1; c <= columns_; ++c)
            {
                elevation[r][c] = 400.0 + 0.5 * r + 0.25 * c;
            }
        }
        store_.Put("MPIRegions", regions.regions);

        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
        args_.diagStream = diag_.get();
        args_.statisticTable = table_.data();
        args_.statisticCapacity = kStatisticTableCapacity;
        args_.latitude = 47.3;
        args_.longitude = 9.4;
        args_.referenceMeridian = 15.0;
        args_.cellsize = kCellSize;
        args_.nodata_value = kNodata;
        args_.controlFileCopy = "control.txt";
        args_.messageInterval = 24;
        args_.gridPool = pool_.data();
        args_.zoneIndex = zoneIndex_.data();
        args_.zoneRecords = zones_.data();
        args_.columnRange = decomposition_.columnRange.data();
        args_.zoneCount = 4;
        args_.maxZoneCode = 4;
        args_.ncols = columns_;
        args_.nrows = rows_;
        args_.firstRow = decomposition_.firstRow;
        args_.lastRow = decomposition_.lastRow;
        args_.endDay = 31;
        args_.endMonth = 12;
        args_.endYear = 2000;
        args_.decomposition = &decomposition_;
    }

    GridStore& Store() { return store_; }
    SubModelArguments& Args() { return args_; }
    const std::ostringstream& Console() const { return console_; }
    long Cells() const { return cells_; }  // in the basin
    // The rows this instance holds: all on the first instance, own rows with halo elsewhere.
    int First() const { return first_; }
    int Last() const { return last_; }
    int Rank() const { return rank_; }

private:
    int rows_;
    int columns_;
    int rank_ = 0;
    char directory_[256] = {};
    std::filesystem::path previous_;
    std::ostringstream console_;
    std::unique_ptr<DiagStream> diag_;
    std::vector<GridPoolEntry> pool_;
    GridStore store_;
    long cells_ = 0;
    MpiDecomposition decomposition_;
    std::vector<std::vector<double>> regionCells_;
    std::vector<std::vector<double*>> regionRows_;
    int first_ = 1;
    int last_ = 1;
    std::vector<ZoneRecord> zones_ = std::vector<ZoneRecord>(5, ZoneRecord{0, 0, 0, 0.25, 0});
    std::vector<int> zoneIndex_ = {0, 1, 2, 3, 4};
    std::vector<StatisticEntry> table_;
    SubModelArguments args_;
};

// The figures of the runs of a benchmark: a rate and the memory-bandwidth reference after it.
struct Runs
{
    std::array<double, kRuns> rates{};       // work per second
    std::array<double, kRuns> bandwidths{};  // bytes per second
};

// kRuns runs, after a warm-up run when warmUp holds, each followed by the triad; run gives the
// seconds of the slowest instance, and the rate is work over them.
inline Runs MeasureRuns(double work, bool warmUp, const std::function<double()>& run)
{
    if (warmUp)
    {
        run();
    }
    Runs runs;
    for (int i = 0; i < kRuns; ++i)
    {
        runs.rates[i] = work / run();
        runs.bandwidths[i] = TriadBandwidth();
    }
    return runs;
}

// The rate line every benchmark prints: "what: median unit (median of the runs)".
inline void PrintRate(const std::string& what, const char* unit,
                      const std::array<double, kRuns>& rates)
{
    static_assert(kRuns == 3, "the line names three runs");
    std::printf("%s: %.3e %s (median of %.3e %.3e %.3e)\n", what.c_str(), Median(rates), unit,
                rates[0], rates[1], rates[2]);
}

// The memory-bandwidth reference line.
inline void PrintBandwidth(const std::array<double, kRuns>& bandwidths)
{
    std::printf("memory bandwidth (triad): %.1f GB/s (median of three)\n",
                Median(bandwidths) / 1e9);
}

// Runs body on a basin of rows x columns cells in a fresh working directory, MPI started. A code
// that body throws is reported with the diagnostics and ends every instance with it; else MPI is
// ended and the result is 0.
inline int RunOnBasin(const char* name, int rows, int columns,
                      const std::function<void(Basin&)>& body)
{
    int exitCode = 0;
    {
        Basin basin(name, rows, columns);
        try
        {
            body(basin);
        }
        catch (int code)
        {
            std::fprintf(stderr, "instance %d: failed with code %d\n%s\n", basin.Rank(), code,
                         basin.Console().str().c_str());
            exitCode = code;
        }
    }
    if (exitCode != 0)
    {
        MPI_Abort(MPI_COMM_WORLD, exitCode);
    }
    MPI_Finalize();
    return 0;
}

}  // namespace benchbasin
