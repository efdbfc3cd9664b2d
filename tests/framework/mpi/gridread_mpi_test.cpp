/*
 * Writes small grids through a model object and checks that ReadGrid gives an MPI instance the
 * rows it has to hold. A test divides a basin with Decomposed, sets a GridModel on that division
 * and lets the first instance write the file; what is read back is then compared with FileValues,
 * which every instance computes for itself. Dividing, writing and distributed reading involve all
 * instances, so those calls must come in the same order everywhere. The matrix from ReadGrid is
 * released by the test, with the row bounds it expects the read to have used.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "framework/mpidecomposition.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::CellValue;
using tarnutest::Columns;
using tarnutest::kNodata;
using tarnutest::Rank;
using tarnutest::Rows;
using tarnutest::Size;
using tarnutest::Valid;

// A model object on the decomposition of a test basin; grids are read from and written to "out/".
class GridModel : public modelobject
{
public:
    // Copies the geometry and the own row range by value, but hands on pointers to the
    // decomposition, its column ranges and the pool; run and the pool must therefore outlive the
    // model, and columnRange must not be resized meanwhile.
    GridModel(DiagStream* diag, tarnutest::Decomposed& run, GridPoolEntry* pool)
        : modelobject(diag, "run.ctl.$$$", true, false, "out/", "out/", nullptr, nullptr, nullptr,
                      0, nullptr)
    {
        SetModuleName("gridread");
        const MpiDecomposition& d = run.decomposition;
        ncols = d.ncols;
        nrows = d.nrows;
        xllcorner = d.xllcorner;
        yllcorner = d.yllcorner;
        cellsize = d.cellsize;
        nodata = d.nodata_value;
        firstRow = d.firstRow;
        lastRow = d.lastRow;
        columnRange = run.decomposition.columnRange.data();
        SetDecomposition(&run.decomposition);
        SetGridPool(pool);
    }
};

// A run is half-open: with firstColumn 4 and cellCount 3 it covers columns 4, 5 and 6, but not 7.
bool InReceiveRun(const MpiDecomposition& d, int row, int column)
{
    for (const HaloRun& run : d.receiveRuns)
    {
        if (run.row == row && column >= run.firstColumn && column < run.firstColumn + run.cellCount)
        {
            return true;
        }
    }
    return false;
}

// Turns a thrown int into a value that EXPECT_EQ can compare. 0 means that nothing was thrown; an
// exception of another type is not caught here.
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

class GridReadMpiTest : public tarnutest::TempDirTest
{
protected:
    // One instance creates the directory, and the barrier holds the others until it exists, since
    // they go on to open files in it.
    GridReadMpiTest()
    {
        if (Rank() == 0)
        {
            std::filesystem::create_directory("out");
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    // The whole grid on every instance: distinct values, some of them nodata when holeEvery > 0.
    static std::vector<std::vector<double>> FileValues(const tarnutest::Basin& basin,
                                                       int holeEvery = 0)
    {
        std::vector<std::vector<double>> values(Rows(basin) + 1,
                                                std::vector<double>(Columns(basin) + 1, 0.0));
        for (int r = 1; r <= Rows(basin); ++r)
        {
            for (int c = 1; c <= Columns(basin); ++c)
            {
                // With holeEvery 5 cell (1, 4) becomes nodata, as 5 % 5 is 0, while (1, 5) gets
                // 1005. Testing holeEvery > 0 first keeps the default 0 out of the modulo, which
                // would divide by zero.
                values[r][c] =
                    holeEvery > 0 && (r + c) % holeEvery == 0 ? kNodata : CellValue(r, c);
            }
        }
        return values;
    }

    // Written by the first instance; every instance waits for the file.
    static void WriteOnFirst(GridModel& model, const char* name,
                             std::vector<std::vector<double>>& values, bool ascii, bool doubles)
    {
        if (Rank() == 0)
        {
            std::vector<double*> rows;
            for (std::vector<double>& row : values)
            {
                // Row 0 goes in too, so that rows[r] is row r. The pointers lead into values,
                // which must keep its size until WriteGrid returns.
                rows.push_back(row.data());
            }
            model.WriteGrid(name, rows.data(), ascii, doubles);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

struct ReadCase
{
    const char* file;
    bool ascii;
    bool doubles;
    bool keepWholeGrid;
    bool withHalo;
};

// Binary grids that are not kept whole are read by every instance from the file (its own rows
// only); the others are read by the first instance and distributed.
TEST_F(GridReadMpiTest, WrittenGridReadsBackOnEveryInstance)
{
    const ReadCase cases[] = {
        {"g64.bin", false, true, false, true}, {"g32.bin", false, false, false, false},
        {"g64.bin", false, true, true, true},  {"g.asc", true, false, false, true},
        {"g.asc", true, false, true, false},
    };
    for (const tarnutest::NamedBasin& named : tarnutest::Basins())
    {
        SCOPED_TRACE(named.name);
        tarnutest::Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
        GridModel model(&diag_, run, pool_.data());
        // The values are whole numbers up to 10016 (row 10, column 16), which a float also holds
        // exactly, so even g32.bin can be compared without a tolerance.
        std::vector<std::vector<double>> values = FileValues(named.basin);
        WriteOnFirst(model, "g.asc", values, true, false);
        WriteOnFirst(model, "g32.bin", values, false, false);
        WriteOnFirst(model, "g64.bin", values, false, true);
        const MpiDecomposition& d = run.decomposition;
        const int rows = Rows(named.basin);
        const int cols = Columns(named.basin);
        for (const ReadCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.file) + (c.keepWholeGrid ? " whole" : " own rows") +
                         (c.withHalo ? " with halo" : ""));
            // Set by ReadGrid, with a null pointer in the slot of each row that the instance does
            // not hold; the loop over all rows relies on that.
            Matrix grid = nullptr;
            model.ReadGrid(c.file, grid, 0, true, false, 0.0, false, c.keepWholeGrid, false,
                           c.withHalo);
            const bool parallel = !c.ascii && !c.keepWholeGrid;
            const bool whole = Rank() == 0 && c.keepWholeGrid;
            // The halo adds one row on either side, cut off at the grid's edge: own rows 4 to 6 of
            // 10 give 3 to 7, own rows 1 to 3 give 1 to 4.
            const int firstHeld = c.withHalo ? std::max(d.firstRow - 1, 1) : d.firstRow;
            const int lastHeld = c.withHalo ? std::min(d.lastRow + 1, rows) : d.lastRow;
            const int first = whole ? 1 : firstHeld;
            const int last = whole ? rows : lastHeld;
            for (int r = 1; r <= rows; ++r)
            {
                // No instance holds more than its rows, the first instance included.
                ASSERT_EQ(grid[r] != nullptr, r >= first && r <= last) << "row " << r;
                for (int col = 1; grid[r] != nullptr && col <= cols; ++col)
                {
                    // Own and halo cells everywhere; read rows and whole grids completely,
                    // but for the cells outside the basin that travel within a halo run: their
                    // owners did not read them.
                    const bool outsideInRun = whole && c.withHalo && !Valid(named.basin, r, col) &&
                                              InReceiveRun(d, r, col);
                    // In rows distributed by the first instance only own cells and, if asked for,
                    // halo cells have a known value; the others go unchecked. On a whole grid with
                    // halo, just the outside cells within a receive run are left out.
                    if (((parallel || whole) && !outsideInRun) || run.Own(r, col) ||
                        (c.withHalo && run.Halo(r, col)))
                    {
                        EXPECT_EQ(grid[r][col], values[r][col]) << r << "/" << col;
                    }
                }
            }
            model.DeleteMatrix(grid, first, last, 1, cols);
        }
    }
}

// Cell (2, 8) lies in the basin and is nodata in the file, as 10 % 5 is 0, so its owner must see
// 7.0; (2, 5) must keep its 2005.
TEST_F(GridReadMpiTest, HolesAreFilledBeforeTheRowsAreDistributed)
{
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    tarnutest::Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    GridModel model(&diag_, run, pool_.data());
    model.RegisterGrid(1, "zones.asc", run.zone.Rows(), nullptr, 1, "zonegrid", 0, 1,
                       Rows(named.basin));
    std::vector<std::vector<double>> values = FileValues(named.basin, 5);
    WriteOnFirst(model, "h.bin", values, false, true);
    Matrix grid = nullptr;
    // The fill value 7.0 cannot be mistaken for a value from the file, since CellValue starts at
    // 1001 for row 1, column 1.
    model.ReadGrid("h.bin", grid, 2, true, false, 7.0, false, false, false, true);
    const MpiDecomposition& d = run.decomposition;
    const int rows = Rows(named.basin);
    const int cols = Columns(named.basin);
    const int first = std::max(d.firstRow - 1, 1);
    const int last = std::min(d.lastRow + 1, rows);
    for (int r = d.firstRow; r <= d.lastRow; ++r)
    {
        for (int c = 1; c <= cols; ++c)
        {
            if (run.Own(r, c))
            {
                EXPECT_EQ(grid[r][c], values[r][c] == kNodata ? 7.0 : values[r][c])
                    << r << "/" << c;
            }
            else if (Rank() == 0 && run.zone.Rows()[r][c] == kNodata)
            {
                // Holes were found: the first instance's cells outside the basin are nodata.
                EXPECT_EQ(grid[r][c], kNodata) << r << "/" << c;
            }
        }
    }
    model.DeleteMatrix(grid, first, last, 1, cols);
    model.FreeGrid(1);
}

// Every MPI file read is checked, and the instances agree: a grid cut short fails everywhere.
TEST_F(GridReadMpiTest, TruncatedGridFailsOnEveryInstance)
{
    // The file is cut at its very end, so an instance whose rows lie further up has no short read
    // of its own; it must throw 22 all the same.
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    tarnutest::Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    GridModel model(&diag_, run, pool_.data());
    std::vector<std::vector<double>> values = FileValues(named.basin);
    for (bool doubles : {true, false})
    {
        SCOPED_TRACE(doubles ? "doubles" : "floats");
        WriteOnFirst(model, "cut.bin", values, false, doubles);
        if (Rank() == 0)
        {
            // The last row loses its last value.
            const auto size = std::filesystem::file_size("out/cut.bin");
            std::filesystem::resize_file("out/cut.bin", size - (doubles ? 8 : 4));
        }
        // WriteOnFirst waited only for the complete file; without this second barrier another
        // instance could read it before it is cut.
        MPI_Barrier(MPI_COMM_WORLD);
        // Declared outside the lambda, so that whatever ReadGrid put there before it threw can be
        // released below.
        Matrix grid = nullptr;
        EXPECT_EQ(ThrownCode(
                      [&] {
                          model.ReadGrid("cut.bin", grid, 0, true, false, 0.0, false, false, false,
                                         true);
                      }),
                  22);
        if (Rank() == 0)
        {
            EXPECT_NE(console_.str().find("error reading double grid out/cut.bin"),
                      std::string::npos)
                << console_.str();
        }
        const MpiDecomposition& d = run.decomposition;
        model.DeleteMatrix(grid, std::max(d.firstRow - 1, 1),
                           std::min(d.lastRow + 1, Rows(named.basin)), 1, Columns(named.basin));
    }
}

// Before the decomposition exists the first instance reads alone; the others take no part.
TEST_F(GridReadMpiTest, FirstInstanceReadsAlone)
{
    // The other instances make no ReadGrid call, so a collective operation inside this read would
    // wait for them without end: the test would hang rather than report a failure.
    const tarnutest::NamedBasin& named = tarnutest::Basins().front();
    tarnutest::Decomposed run(named.basin, tarnutest::EqualMeasures(), diag_);
    GridModel model(&diag_, run, pool_.data());
    std::vector<std::vector<double>> values = FileValues(named.basin);
    WriteOnFirst(model, "alone.bin", values, false, true);
    const int rows = Rows(named.basin);
    const int cols = Columns(named.basin);
    if (Rank() == 0)
    {
        Matrix grid = nullptr;
        model.ReadGrid("alone.bin", grid, 0, true, false, 0.0, false, true, true, false);
        for (int r = 1; r <= rows; ++r)
        {
            for (int c = 1; c <= cols; ++c)
            {
                EXPECT_EQ(grid[r][c], values[r][c]) << r << "/" << c;
            }
        }
        model.DeleteMatrix(grid, 1, rows, 1, cols);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace
