#include <gtest/gtest.h>
#include <malloc.h>
#include <mpi.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/gridwritequeue.h"
#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; g++ ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Result grids and stacks written by the instances together must be the files that one instance
// writes alone: the first instance also runs the same steps on a model object of its own that
// holds the whole grid, writes with no other instance, and compares the bytes.

namespace
{

using tarnutest::CellValue;
using tarnutest::Decomposed;
using tarnutest::kNodata;
using tarnutest::Rank;

constexpr int kLevels = 2;
// Pool entries: 1 zone grid, 2 "MPIRegions", 3 "MPIHelper", 4-6 vegetation grids, then the
// grids under test.
constexpr int kGridA = 7;
constexpr int kGridB = 8;
constexpr int kStack = 9;

struct Mode
{
    const char* name;
    bool ascii;
    bool doubles;
};
constexpr Mode kModes[] = {{"ascii", true, true}, {"double", false, true}, {"float", false, false}};
// The binary modes, with and without the relative cell area weighing the header statistics.
constexpr std::pair<Mode, bool> kWeighedBinaryModes[] = {
    {kModes[1], false}, {kModes[2], false}, {kModes[1], true}, {kModes[2], true}};

// Relative cell areas of rows 1..rows whose weighed sums round differently in another order.
void FillRelativeCellArea(Matrix area, int rows, int columns)
{
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= columns; ++c)
        {
            area[r][c] = 0.5 + 0.03125 * ((3 * r + 5 * c) % 17);
        }
    }
}

// A model object over the rows from..to of the grid, with its own pool; instanceCount 1 makes it
// a run of one instance, whatever the size of the communicator.
class FileModel : public modelobject
{
public:
    FileModel(DiagStream* diag, const std::string& outputDirectory, const Mode& mode,
              const tarnutest::Basin& basin, int thisRank, int count)
        : modelobject(diag, "control.txt", mode.ascii, mode.doubles, "", nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr),
          directory_(outputDirectory),
          pool_(kGridPoolSize)
    {
        SetModuleName("result_files");
        SetGridPool(pool_.data());
        DefaultOutputDirectory = directory_.c_str();
        nrows = tarnutest::Rows(basin);
        ncols = tarnutest::Columns(basin);
        xllcorner = 0.0;
        yllcorner = 0.0;
        cellsize = 100.0;
        nodata = kNodata;
        rank = thisRank;
        instanceCount = count;
    }
    ~FileModel() override
    {
        for (int i = kNoFreeGridIndex; i >= 1; --i)
        {
            FreeGrid(i);
        }
    }

    void SetRows(int first, int last)
    {
        firstRow = first;
        lastRow = last;
    }
    void SetRanges(ColumnRange* ranges) { columnRange = ranges; }
    void SetRelativeCellArea(Matrix area) { relativeCellArea = area; }
    void SetDecompositionOf(MpiDecomposition* d) { SetDecomposition(d); }
    void SetDate(long year, long month, long day, long hour)
    {
        currentYear = year;
        currentMonth = month;
        currentDay = day;
        currentHour = hour;
    }
    GridPoolEntry& Entry(int index) { return pool_[index]; }

private:
    std::string directory_;
    std::vector<GridPoolEntry> pool_;
};

// Gives model the instance's rows of the decomposed run, its zone grid and "MPIRegions" (pool
// entries 1 and 2) and, unless null, the relative cell area.
void DivideAsRun(FileModel& model, Decomposed& run, Matrix area)
{
    MpiDecomposition& d = run.decomposition;
    model.SetRows(d.firstRow, d.lastRow);
    model.SetDecompositionOf(&d);
    if (area != nullptr)
    {
        model.SetRelativeCellArea(area);
    }
    model.RegisterGrid(1, "zones.asc", run.zone.Rows(), nullptr, 0, "zone", 0, 1, d.nrows);
    model.RegisterGrid(2, "", run.grids.regions, nullptr, 0, "MPIRegions", 0, 1, d.nrows);
}

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> FilesIn(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(directory))
    {
        names.insert(item.path().filename().string());
    }
    return names;
}

// Grids of one model object: data grids and stack over the rows first..last, cells outside the
// basin filled with a value that no file may show.
struct Grids
{
    Grids(FileModel& model, int rows, int columns, int first, int last, double outside)
        : a(rows, columns, first, last, outside),
          b(rows, columns, first, last, outside),
          start(rows, columns, first, last, 0.0),
          stop(rows, columns, first, last, 0.0),
          duration(rows, columns, first, last, 2.0),
          owner_(model),
          first_(first),
          last_(last)
    {
        stack = model.NewStack(first, last, kLevels);
        for (int r = first; r <= last; ++r)
        {
            for (int c = 1; c <= columns; ++c)
            {
                for (int k = 0; k <= kLevels; ++k)
                {
                    stack[r][c][k] = outside;
                }
            }
        }
    }
    ~Grids() { owner_.Delete3DMatrix(stack, first_, last_); }

    tarnutest::TestMatrix a;
    tarnutest::TestMatrix b;
    tarnutest::TestMatrix start;
    tarnutest::TestMatrix stop;
    tarnutest::TestMatrix duration;
    Matrix3D stack = nullptr;

private:
    FileModel& owner_;
    int first_;
    int last_;
};

void Register(FileModel& model, Grids& grids, double** zone, double** regions, double** strips,
              int first, int last, int rows)
{
    model.RegisterGrid(1, "zones.asc", zone, nullptr, 0, "zone", 0, 1, rows);
    model.RegisterGrid(2, "", regions, nullptr, 0, "MPIRegions", 0, 1, rows);
    model.RegisterGrid(3, "", strips, nullptr, 0, "MPIHelper", 0, 1, rows);
    model.RegisterGrid(4, "v.asc", grids.start.Rows(), nullptr, 0, "VegetationStart1", 0, first,
                       last);
    model.RegisterGrid(5, "v.asc", grids.stop.Rows(), nullptr, 0, "VegetationStop1", 0, first,
                       last);
    model.RegisterGrid(6, "v.asc", grids.duration.Rows(), nullptr, 0, "VegetationDuration1", 0,
                       first, last);
    // Stamped current grid, run mean, minimum and maximum.
    model.RegisterGrid(kGridA, "a.grd", grids.a.Rows(), nullptr, 0, "a", 352, first, last);
    // Current grid, daily sums, vegetation-period mean.
    model.RegisterGrid(kGridB, "sub/b.grd", grids.b.Rows(), nullptr, 0, "b", 2041, first, last);
    // Stamped at day ends and the plain name at the end.
    model.RegisterGrid(kStack, "stack.stk", grids.a.Rows(), grids.stack, kLevels, "s", 5, first,
                       last);
    model.Entry(kStack).ownValues = 1;
}

// The steps of the test: three days, the last one the end of the run and the vegetation write day.
void RunSteps(FileModel& model, Grids& grids, const std::function<bool(int, int)>& own, int first,
              int last, int columns)
{
    model.SetEndOfRun(2016, 2, 29, 24);
    for (int day = 27; day <= 29; ++day)
    {
        for (int r = first; r <= last; ++r)
        {
            for (int c = 1; c <= columns; ++c)
            {
                if (own(r, c))
                {
                    grids.a.Rows()[r][c] = CellValue(r, c) + 0.125 * day;
                    grids.b.Rows()[r][c] = 0.5 * day - CellValue(r, c);
                    for (int k = 0; k <= kLevels; ++k)
                    {
                        grids.stack[r][c][k] = CellValue(r, c, k) + day;
                    }
                }
            }
        }
        model.Entry(kGridB).vegetationWriteFlag = day == 29 ? 1 : 0;
        model.SetDate(2016, 2, day, 24);
        model.WriteResultGrids(kGridA, true, false);
        model.WriteResultGrids(kGridB, true, false);
        model.WriteStackOutput(kStack);
    }
}

int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

class ResultFilesTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

TEST_F(ResultFilesTest, FilesOfAllInstancesEqualThoseOfOne)
{
    for (const tarnutest::NamedBasin& named : tarnutest::Basins())
    {
        SCOPED_TRACE(named.name);
        Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
        MpiDecomposition& d = run.decomposition;
        const int rows = d.nrows;
        const int columns = d.ncols;
        for (const Mode& mode : kModes)
        {
            SCOPED_TRACE(mode.name);
            const std::string dist = std::string("dist_") + named.name + "_" + mode.name + "/";
            // Neither directory exists: the writers create them, "sub" among them.
            const std::string serial = std::string("serial_") + named.name + "_" + mode.name + "/";

            // All instances together, each over its held rows.
            {
                FileModel model(&diag_, dist, mode, named.basin, d.instance, d.instanceCount);
                const int first = FirstHeldRow(d);
                const int last = LastHeldRow(d);
                model.SetRows(d.firstRow, d.lastRow);
                model.SetDecompositionOf(&d);
                Grids grids(model, rows, columns, first, last, tarnutest::kUntouched);
                Register(model, grids, run.zone.Rows(), run.grids.regions, run.grids.strips, first,
                         last, rows);
                RunSteps(
                    model, grids, [&](int r, int c) { return run.Own(r, c); }, d.firstRow,
                    d.lastRow, columns);
            }
            MPI_Barrier(MPI_COMM_WORLD);
            if (Rank() != 0)
            {
                continue;
            }

            // The first instance alone, over the whole grid.
            FileModel model(&diag_, serial, mode, named.basin, 0, 1);
            tarnutest::TestMatrix regions(rows, columns, 1, rows, kNodata);
            int firstValid = 0;
            int lastValid = 0;
            for (int r = 1; r <= rows; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    if (run.owners[r][c] >= 0)
                    {
                        regions.Rows()[r][c] = 0.0;
                        firstValid = firstValid == 0 ? r : firstValid;
                        lastValid = r;
                    }
                }
            }
            std::vector<ColumnRange> ranges = d.columnRange;
            model.SetRows(firstValid, lastValid);
            model.SetRanges(ranges.data());
            Grids grids(model, rows, columns, 1, rows, 12345.0);
            Register(model, grids, run.zone.Rows(), regions.Rows(), nullptr, 1, rows, rows);
            RunSteps(
                model, grids, [&](int r, int c) { return run.owners[r][c] >= 0; }, 1, rows,
                columns);

            const std::set<std::string> files = FilesIn(serial);
            EXPECT_EQ(FilesIn(dist), files);
            EXPECT_EQ(FilesIn(dist + "sub"), FilesIn(serial + "sub"));
            EXPECT_EQ(files.count("a_20160229.024"), 1u);
            EXPECT_EQ(files.count("stack.stk"), 1u);
            for (const std::string& name : FilesIn(serial + "sub"))
            {
                EXPECT_EQ(Bytes(dist + "sub/" + name), Bytes(serial + "sub/" + name)) << name;
            }
            for (const std::string& name : files)
            {
                if (name != "sub")
                {
                    EXPECT_EQ(Bytes(dist + name), Bytes(serial + name)) << name;
                }
            }
        }
    }
}

// MPI datatypes committed by this process: the MPI library may keep part of a committed type after
// MPI_Type_free (64 bytes per type with this machine's MPICH over UCX, on some instances, which
// ones varying from run to run), so a process that commits one per step grows in a straight line.
long committedTypes = 0;

}  // namespace

extern "C" int MPI_Type_commit(MPI_Datatype* type)
{
    ++committedTypes;
    return PMPI_Type_commit(type);
}

namespace
{

// Bytes the process holds from the heap (the sanitizer's own allocator counts them under it),
// less the write buffers kept for reuse: how many of those a moment holds depends on how far the
// background writer lagged behind, within the queue's bounds.
std::size_t HeapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t held = __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    const std::size_t held = info.uordblks + info.hblkhd;
#endif
    return held - GridWriteQueue::Process().PooledBytes();
}

// The result grids and zone statistics of a long run cost no memory that grows with the steps, on
// any instance: the gathers to the first instance, the background writes that every instance
// submits and the bookkeeping of their outcomes keep what they need for a step, and the statistics'
// sums travel over the instances in a datatype that is committed once. A year of daily steps with
// stamped grids and aggregates and three daily zone statistics, measured after 60 steps and after
// 360. (Stacks are left out: the MPI library keeps now and then some 64 bytes per file opened on
// all instances.)
TEST_F(ResultFilesTest, AYearOfResultGridsKeepsTheHeapFlatOnEveryInstance)
{
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    MpiDecomposition& d = run.decomposition;
    for (const bool background : {false, true})
    {
        SCOPED_TRACE(background ? "background writes" : "synchronous writes");
        FileModel model(&diag_, background ? "year_background/" : "year_synchronous/", kModes[1],
                        named.basin, d.instance, d.instanceCount);
        const int first = FirstHeldRow(d);
        const int last = LastHeldRow(d);
        model.SetRows(d.firstRow, d.lastRow);
        model.SetDecompositionOf(&d);
        Grids grids(model, d.nrows, d.ncols, first, last, tarnutest::kUntouched);
        Register(model, grids, run.zone.Rows(), run.grids.regions, run.grids.strips, first, last,
                 d.nrows);
        model.SetEndOfRun(2016, 12, 31, 24);
        modelobject::SetBackgroundGridWrites(background);
        // Daily zone means of grid a, pairs of days summed, and the basin mean of every 30 days.
        constexpr int kZones = 3;
        std::vector<ZoneRecord> zones(kZones + 1, ZoneRecord{0.0, 0.0, 0.0, 1.0 / kZones, 0.0});
        for (int z = 0; z <= kZones; ++z)
        {
            zones[z].code = z;
        }
        ZoneRecord* zoneTable = zones.data();
        std::vector<std::unique_ptr<zonalstatistic>> statistics;
        for (const int code : {2001, 4002, 1030})
        {
            int status = -1;
            const std::string file = (background ? "b" : "s") + std::to_string(code) + ".stat";
            statistics.push_back(std::make_unique<zonalstatistic>(
                status, &diag_, nullptr, 0, nullptr, d.nrows, d.ncols, &zoneTable, kZones, code, 3,
                file.c_str(), nullptr, 0, nullptr));
            ASSERT_EQ(status, 0);
            statistics.back()->WriteHeader("a", "result_files", nullptr, 0);
        }
        std::size_t afterTwoMonths = 0;
        long committedAfterTwoMonths = 0;
        for (int step = 1; step <= 360; ++step)
        {
            for (const auto& statistic : statistics)
            {
                statistic->NewInterval();
            }
            for (int r = d.firstRow; r <= d.lastRow; ++r)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    if (run.Own(r, c))
                    {
                        grids.a.Rows()[r][c] = CellValue(r, c) + 0.125 * step;
                        grids.b.Rows()[r][c] = 0.5 * step - CellValue(r, c);
                        for (const auto& statistic : statistics)
                        {
                            statistic->AddValue(r, c, static_cast<int>(run.zone.Rows()[r][c]),
                                                grids.a.Rows()[r][c], 1.0);
                        }
                    }
                }
            }
            model.SetDate(2015, (step - 1) / 30 + 1, (step - 1) % 30 + 1, 24);
            model.WriteResultGrids(kGridA, true, false);
            model.WriteResultGrids(kGridB, true, false);
            for (const auto& statistic : statistics)
            {
                statistic->CompleteInterval(2015, (step - 1) / 30 + 1, (step - 1) % 30 + 1, 24, 1);
            }
            // The test's console keeps what the writes log; the program's discards it.
            console_.str("");
            if (step == 60)
            {
                model.FinishGridWrites();
                afterTwoMonths = HeapBytesInUse();
                committedAfterTwoMonths = committedTypes;
            }
        }
        model.FinishGridWrites();
        const std::size_t atTheEnd = HeapBytesInUse();
        modelobject::SetBackgroundGridWrites(false);
        // 64 bytes kept by each of the 300 steps reach the bound; the heap holds still today,
        // where the three statistics' types kept 57600 bytes on most instances.
        EXPECT_LE(atTheEnd, afterTwoMonths + 19200)
            << "instance " << d.instance << ": " << afterTwoMonths << " bytes after 60 steps, "
            << atTheEnd << " after 360";
        // Which instances keep the bytes of a type varies from run to run; none commits one.
        EXPECT_EQ(committedTypes, committedAfterTwoMonths) << "instance " << d.instance;
        for (const auto& statistic : statistics)
        {
            statistic->CloseStatistic();
        }
    }
}

TEST_F(ResultFilesTest, BinaryGridsAreTheBytesOfTheGatheredGrid)
{
    // Every instance writes its own cells of a binary grid; the file must be the one the first
    // instance writes from the gathered grid, header statistics included. The current grid is
    // written as it is, the minimum of the run clipped to the column ranges. The relative cell
    // area, where given, weighs the header statistics of the cells within the column ranges.
    for (const tarnutest::NamedBasin& named : tarnutest::Basins())
    {
        SCOPED_TRACE(named.name);
        Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
        MpiDecomposition& d = run.decomposition;
        // Known on every row to every instance, so that the first instance weighs the gathered
        // grid as the instances weigh their own cells.
        tarnutest::TestMatrix area(d.nrows, d.ncols, 1, d.nrows, 1.0);
        FillRelativeCellArea(area.Rows(), d.nrows, d.ncols);
        for (const auto& [mode, weighted] : kWeighedBinaryModes)
        {
            SCOPED_TRACE(mode.name);
            SCOPED_TRACE(weighted ? "weighted" : "unweighted");
            const std::string directory = std::string("gathered_") + named.name + "_" + mode.name +
                                          (weighted ? "_weighted" : "");
            if (Rank() == 0)
            {
                std::filesystem::create_directories(directory);
            }
            MPI_Barrier(MPI_COMM_WORLD);
            FileModel model(&diag_, directory + "/", mode, named.basin, d.instance,
                            d.instanceCount);
            const int first = FirstHeldRow(d);
            const int last = LastHeldRow(d);
            DivideAsRun(model, run, weighted ? area.Rows() : nullptr);
            tarnutest::TestMatrix grid(d.nrows, d.ncols, first, last, tarnutest::kUntouched);
            model.RegisterGrid(3, "t.grd", grid.Rows(), nullptr, 0, "t", 101, first, last);
            for (int r = d.firstRow; r <= d.lastRow; ++r)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    if (run.Own(r, c))
                    {
                        // Values whose sums round differently in another order.
                        grid.Rows()[r][c] = CellValue(r, c) * 1.0000001 + 1.0 / (r + c);
                    }
                }
            }
            model.SetEndOfRun(2016, 2, 29, 24);
            model.SetDate(2016, 2, 29, 24);
            model.WriteResultGrids(3, true, false);

            // The gathered grids, written by the first instance alone.
            const auto gathered = [&](Matrix source)
            {
                Matrix copy = model.GatherGridCopy(0, source);
                if (copy == nullptr && d.instanceCount == 1)
                {
                    copy = model.matrix(1, d.nrows, 1, d.ncols, d.nrows);
                    for (int r = 1; r <= d.nrows; ++r)
                    {
                        for (int c = 1; c <= d.ncols; ++c)
                        {
                            copy[r][c] = run.owners[r][c] >= 0 ? source[r][c] : kNodata;
                        }
                    }
                }
                return copy;
            };
            Matrix current = gathered(grid.Rows());
            Matrix minimum = gathered(model.Entry(3).minimum);
            if (Rank() == 0)
            {
                model.WriteGrid("reference.grd", current, false, mode.doubles);
                model.WriteClippedGrid("reference.min", minimum, false, mode.doubles);
                EXPECT_EQ(Bytes(directory + "/t.grd"), Bytes(directory + "/reference.grd"));
                EXPECT_EQ(Bytes(directory + "/t.min"), Bytes(directory + "/reference.min"));
                EXPECT_GT(Bytes(directory + "/t.grd").size(), 48u);
                model.DeleteMatrix(current, 1, d.nrows, 1, d.ncols);
                model.DeleteMatrix(minimum, 1, d.nrows, 1, d.ncols);
            }
            MPI_Barrier(MPI_COMM_WORLD);
        }
    }
}

// Background writes: the files after FinishGridWrites are the bytes that the synchronous writes
// leave, with several grids in flight at once and the same names written twice in a row.
TEST_F(ResultFilesTest, BackgroundWritesLeaveTheBytesOfSynchronousOnes)
{
    for (const tarnutest::NamedBasin& named : tarnutest::Basins())
    {
        SCOPED_TRACE(named.name);
        Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
        MpiDecomposition& d = run.decomposition;
        tarnutest::TestMatrix area(d.nrows, d.ncols, 1, d.nrows, 1.0);
        FillRelativeCellArea(area.Rows(), d.nrows, d.ncols);
        for (const auto& [mode, weighted] : kWeighedBinaryModes)
        {
            SCOPED_TRACE(std::string(mode.name) + (weighted ? ", weighted" : ""));
            const std::string tail =
                std::string(named.name) + "_" + mode.name + (weighted ? "_weighted" : "");
            const auto write = [&](const std::string& directory, bool background)
            {
                FileModel model(&diag_, directory + "/", mode, named.basin, d.instance,
                                d.instanceCount);
                const int first = FirstHeldRow(d);
                const int last = LastHeldRow(d);
                DivideAsRun(model, run, weighted ? area.Rows() : nullptr);
                tarnutest::TestMatrix t(d.nrows, d.ncols, first, last, tarnutest::kUntouched);
                tarnutest::TestMatrix u(d.nrows, d.ncols, first, last, tarnutest::kUntouched);
                // t: the grid and its minimum clipped to the column ranges; u: the grid alone.
                model.RegisterGrid(3, "t.grd", t.Rows(), nullptr, 0, "t", 101, first, last);
                model.RegisterGrid(4, "u.grd", u.Rows(), nullptr, 0, "u", 1, first, last);
                model.SetEndOfRun(2016, 2, 29, 24);
                model.SetDate(2016, 2, 29, 24);
                modelobject::SetBackgroundGridWrites(background);
                for (int pass = 1; pass <= 2; ++pass)
                {
                    for (int r = d.firstRow; r <= d.lastRow; ++r)
                    {
                        for (int c = 1; c <= d.ncols; ++c)
                        {
                            if (run.Own(r, c))
                            {
                                t.Rows()[r][c] =
                                    CellValue(r, c) * 1.0000001 + pass / static_cast<double>(r + c);
                                u.Rows()[r][c] = -CellValue(r, c) - pass;
                            }
                        }
                    }
                    model.WriteResultGrids(3, true, false);
                    model.WriteResultGrids(4, true, false);
                }
                model.FinishGridWrites();
                EXPECT_FALSE(GridWriteQueue::Process().Pending());
                modelobject::SetBackgroundGridWrites(false);
            };
            write("synchronous_" + tail, false);
            write("background_" + tail, true);
            MPI_Barrier(MPI_COMM_WORLD);
            if (Rank() == 0)
            {
                const std::set<std::string> files = FilesIn("synchronous_" + tail);
                EXPECT_EQ(files, (std::set<std::string>{"t.grd", "t.min", "u.grd"}));
                EXPECT_EQ(FilesIn("background_" + tail), files);
                for (const std::string& name : files)
                {
                    EXPECT_EQ(Bytes("background_" + tail + "/" + name),
                              Bytes("synchronous_" + tail + "/" + name))
                        << name;
                }
            }
            MPI_Barrier(MPI_COMM_WORLD);
        }
    }
}

// A grid read while it is being written in the background is read once every instance's part
// is in the file, whichever instance reads it.
TEST_F(ResultFilesTest, GridReadAfterBackgroundWriteHoldsEveryInstancesPart)
{
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    MpiDecomposition& d = run.decomposition;
    FileModel model(&diag_, "", kModes[1], named.basin, d.instance, d.instanceCount);
    DivideAsRun(model, run, nullptr);
    tarnutest::TestMatrix grid(d.nrows, d.ncols, FirstHeldRow(d), LastHeldRow(d), 0.0);
    model.RegisterGrid(3, "read.grd", grid.Rows(), nullptr, 0, "r", 1, FirstHeldRow(d),
                       LastHeldRow(d));
    modelobject::SetBackgroundGridWrites(true);
    for (int pass = 1; pass <= 3; ++pass)
    {
        SCOPED_TRACE(pass);
        for (int r = d.firstRow; r <= d.lastRow; ++r)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                grid.Rows()[r][c] = run.Own(r, c) ? CellValue(r, c) + pass : 0.0;
            }
        }
        model.WriteResultGrids(3, true, false);
        // The first instance reads the whole grid.
        Matrix read = nullptr;
        model.ReadGrid("read.grd", read, 0, true, false, 0.0, false, true, false, false);
        int wrong = 0;
        for (int r = 1; Rank() == 0 && r <= d.nrows; ++r)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                const double expected = run.owners[r][c] >= 0 ? CellValue(r, c) + pass : kNodata;
                wrong += read[r][c] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
        model.DeleteMatrix(read, Rank() == 0 ? 1 : d.firstRow, Rank() == 0 ? d.nrows : d.lastRow, 1,
                           d.ncols);
    }
    model.FinishGridWrites();
    modelobject::SetBackgroundGridWrites(false);
}

// The last instance fails to write the files whose name holds "unwritable".
bool FailOnUnwritable(int descriptor, const void* data, std::size_t bytes, off_t offset)
{
    int instances = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (Rank() == instances - 1 && length > 0 &&
        std::string(target, static_cast<std::size_t>(length)).find("unwritable") !=
            std::string::npos)
    {
        return false;
    }
    return WriteAllAt(descriptor, data, bytes, offset);
}

TEST_F(ResultFilesTest, BackgroundWriteFailureStopsEveryInstanceNamingTheFile)
{
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    MpiDecomposition& d = run.decomposition;
    FileModel model(&diag_, "", kModes[2], named.basin, d.instance, d.instanceCount);
    DivideAsRun(model, run, nullptr);
    tarnutest::TestMatrix grid(d.nrows, d.ncols, FirstHeldRow(d), LastHeldRow(d), 1.0);
    model.RegisterGrid(3, "unwritable.grd", grid.Rows(), nullptr, 0, "g", 1, FirstHeldRow(d),
                       LastHeldRow(d));
    model.RegisterGrid(4, "later.grd", grid.Rows(), nullptr, 0, "h", 1, FirstHeldRow(d),
                       LastHeldRow(d));
    GridWriteQueue& queue = GridWriteQueue::Process();
    const GridWriteQueue::WriteFunction previous = queue.SetWriteFunction(&FailOnUnwritable);
    modelobject::SetBackgroundGridWrites(true);
    // Reported at whichever meeting follows the failed write: the grid itself, the next grid or
    // the end of the writes.
    for (const bool next : {false, true})
    {
        SCOPED_TRACE(next ? "next grid" : "end");
        console_.str("");
        // The failure may already be agreed on at the failed grid's own meeting: then the next
        // grid is never begun.
        bool laterBegun = false;
        const int code = ThrownCode(
            [&]
            {
                model.WriteResultGrids(3, true, false);
                if (next)
                {
                    laterBegun = true;
                    model.WriteResultGrids(4, true, false);
                }
                model.FinishGridWrites();
            });
        EXPECT_EQ(code, kWriteError);
        // Only the first instance shows diagnostics.
        if (Rank() == 0)
        {
            EXPECT_NE(console_.str().find("write error unwritable.grd !"), std::string::npos)
                << console_.str();
            EXPECT_EQ(console_.str().find("later.grd"), std::string::npos);
        }
        // Every instance waited for its own writes before it failed.
        EXPECT_FALSE(queue.Pending());
        // A grid begun before the failure was agreed on is whole once every instance is past
        // its own wait.
        MPI_Barrier(MPI_COMM_WORLD);
        if (laterBegun)
        {
            EXPECT_EQ(Bytes("later.grd").size(),
                      (12 + static_cast<std::size_t>(d.nrows) * d.ncols) * sizeof(float));
        }
    }
    // Nothing of the failure is left for the next run of writes.
    model.WriteResultGrids(4, true, false);
    model.FinishGridWrites();
    modelobject::SetBackgroundGridWrites(false);
    queue.SetWriteFunction(previous);
}

TEST_F(ResultFilesTest, StacksReadBackOntoEveryInstance)
{
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    MpiDecomposition& d = run.decomposition;
    for (const Mode& mode : kModes)
    {
        for (const bool wholeOnFirst : {false, true})
        {
            SCOPED_TRACE(std::string(mode.name) + (wholeOnFirst ? ", whole" : ""));
            FileModel model(&diag_, "", mode, named.basin, d.instance, d.instanceCount);
            DivideAsRun(model, run, nullptr);
            Matrix3D stack = model.NewStack(FirstHeldRow(d), LastHeldRow(d), kLevels);
            for (int r = d.firstRow; r <= d.lastRow; ++r)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    for (int k = 0; k <= kLevels; ++k)
                    {
                        stack[r][c][k] = run.Own(r, c) ? CellValue(r, c, k) : -5.0;
                    }
                }
            }
            const std::string name = std::string("s_") + mode.name + ".stk";
            model.RegisterGrid(3, name.c_str(), nullptr, stack, kLevels, "s", 1, FirstHeldRow(d),
                               LastHeldRow(d));
            model.WriteStackOutput(3);
            model.Delete3DMatrix(stack, FirstHeldRow(d), LastHeldRow(d));
            MPI_Barrier(MPI_COMM_WORLD);

            Matrix3D read = nullptr;
            EXPECT_EQ(model.ReadStack(name.c_str(), read, wholeOnFirst), kLevels);
            // Every instance reads its own rows from a binary file; otherwise the first instance
            // reads and sends each instance its own cells.
            const bool fromFile = d.instance == 0 || (!mode.ascii && !wholeOnFirst);
            const bool whole = d.instance == 0 && wholeOnFirst;
            const int first = whole ? 1 : d.firstRow;
            const int last = whole ? d.nrows : d.lastRow;
            for (int r = first; r <= last; ++r)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    for (int k = 0; k <= kLevels; ++k)
                    {
                        double expected = run.owners[r][c] >= 0 ? CellValue(r, c, k) : kNodata;
                        if (!mode.doubles)
                        {
                            expected = static_cast<float>(expected);
                        }
                        if (!fromFile && !run.Own(r, c))
                        {
                            expected = k == 0 ? 0.0 : kNodata;
                        }
                        EXPECT_EQ(read[r][c][k], expected)
                            << "row " << r << " column " << c << " level " << k;
                    }
                }
            }
            model.Delete3DMatrix(read, first, last);
            MPI_Barrier(MPI_COMM_WORLD);
        }
    }
}

TEST_F(ResultFilesTest, FailuresStopEveryInstanceAlike)
{
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    MpiDecomposition& d = run.decomposition;
    FileModel model(&diag_, "", kModes[1], named.basin, d.instance, d.instanceCount);
    DivideAsRun(model, run, nullptr);
    Matrix3D stack = model.NewStack(FirstHeldRow(d), LastHeldRow(d), kLevels);
    for (const bool wholeOnFirst : {false, true})
    {
        Matrix3D read = nullptr;
        EXPECT_EQ(ThrownCode([&] { model.ReadStack("missing.stk", read, wholeOnFirst); }),
                  kGridFileOpen);
    }
    if (Rank() == 0)
    {
        tarnutest::WriteTextFile("blocker", "x");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(ThrownCode([&] { model.WriteStack("blocker/s.stk", stack, kLevels, false, true); }),
              kFileCreate);
    // A binary result grid, which every instance writes a part of.
    tarnutest::TestMatrix grid(d.nrows, d.ncols, FirstHeldRow(d), LastHeldRow(d), 1.0);
    model.RegisterGrid(3, "blocker/dir.grd", grid.Rows(), nullptr, 0, "g", 1, FirstHeldRow(d),
                       LastHeldRow(d));
    EXPECT_EQ(ThrownCode([&] { model.WriteResultGrids(3, true, false); }), kFileCreate);
    // A binary stack that ends too early: every instance learns of the short read.
    model.WriteStack("short.stk", stack, kLevels, false, true);
    MPI_Barrier(MPI_COMM_WORLD);
    if (Rank() == 0)
    {
        std::filesystem::resize_file("short.stk", std::filesystem::file_size("short.stk") / 2);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    Matrix3D read = nullptr;
    EXPECT_EQ(ThrownCode([&] { model.ReadStack("short.stk", read, false); }), kGridFileRead);
    model.Delete3DMatrix(stack, FirstHeldRow(d), LastHeldRow(d));
}

}  // namespace
