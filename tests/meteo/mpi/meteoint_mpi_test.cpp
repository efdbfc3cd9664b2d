/*
 * Checks how a meteointerpol object behaves when the rows of a grid are divided among MPI
 * instances. The fixture fills a pool with input grids over all rows, and Build then creates an
 * object that computes only this instance's block of rows. The tests read the row range of the
 * result's pool entry and step through the station records. The first instance writes the input
 * files and barriers hold the others back until they exist, so every instance has to run the same
 * tests in the same order.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/submodelarguments.h"
#include "meteo/meteoint.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr int kColumns = 4;
constexpr int kRowsPerInstance = 2;
// Follows the five input grids, which take pool entries 1 to 5.
constexpr int kResultIndex = 6;

// Registers the grids the settings object provides over all rows of the grid.
class PoolFiller : public modelobject
{
public:
    PoolFiller(DiagStream* diag, GridPoolEntry* pool, int rows)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("settings");
        SetGridPool(pool);
        ncols = kColumns;
        // Add passes nrows on as the last row of each grid, so it has to be set before the first
        // Add.
        nrows = rows;
        firstRow = 1;
        lastRow = rows;
    }

    void Add(int index, const char* name, Matrix data)
    {
        RegisterGrid(index, name, data, nullptr, 1, name, 0, 1, nrows);
    }
};

class MeteoIntMpiTest : public tarnutest::TempDirTest
{
protected:
    MeteoIntMpiTest()
    {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
        MPI_Comm_size(MPI_COMM_WORLD, &size_);
        rows_ = kRowsPerInstance * size_;
        // Rows and columns count from 1, so each dimension has one unused element at index 0: two
        // instances give 4 rows and a vector of 5 rows with 5 values each.
        cells_.assign(rows_ + 1, std::vector<double>(kColumns + 1, 1.0));
        // The pointers stay valid only as long as cells_ and its rows are not resized.
        for (auto& row : cells_)
        {
            rowPointers_.push_back(row.data());
        }
        filler_ = std::make_unique<PoolFiller>(&diag_, pool_.data(), rows_);
        const char* names[] = {"zonegrid", "elevation", "RelCellArea", "CoordX", "CoordY"};
        // All five grids share the same storage, so each of them reads 1.0 in every cell.
        for (int i = 0; i < 5; ++i)
        {
            filler_->Add(i + 1, names[i], rowPointers_.data());
        }
        if (rank_ == 0)
        {
            // Two stations with hourly records from hour 0 to 3; the last one lies after the end
            // hour that Build sets.
            tarnutest::WriteTextFile(
                "stations.txt",
                "h\nY M D H 500 600\nY M D H 0 1000\nY M D H 0 0\nf\n"
                "2000 1 1 0 1 2\n2000 1 1 1 3 4\n2000 1 1 2 5 6\n2000 1 1 3 7 8\n");
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    ~MeteoIntMpiTest() override
    {
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            filler_->FreeGrid(i);
        }
    }

    // The object of method on this instance's rows.
    std::unique_ptr<meteointerpol> Build(int method, int& status)
    {
        if (rank_ == 0)
        {
            tarnutest::WriteTextFile(
                "control.txt",
                "[temperature]\n" + std::to_string(method) + "\nstations.txt\n" +
                    (method == 9 ? "1 2 3 4 5\n" : "none\n") +
                    "temp.grd\n0\n1\nt.stat 0\n9999\n2\n0.5\n500\n0\n1\n-100\n-100\n100\n100\n0\n");
        }
        MPI_Barrier(MPI_COMM_WORLD);
        // Blocks follow each other without a gap: rank 0 gets rows 1 to 2, rank 1 gets rows 3 to
        // 4.
        const int first = rank_ * kRowsPerInstance + 1;
        SubModelArguments args =
            OneInstanceArguments(&diag_, pool_.data(), nullptr, kColumns, rows_, "control.txt");
        args.messageInterval = 1;
        args.zoneCount = 0;
        args.maxZoneCode = 0;
        args.firstRow = first;
        args.lastRow = first + kRowsPerInstance - 1;
        args.startHour = 0;
        args.endHour = 2;
        args.endDay = 1;
        args.endMonth = 1;
        return std::make_unique<meteointerpol>(status, args, "temperature", kResultIndex);
    }

    int rank_ = 0;
    int size_ = 1;
    int rows_ = 0;
    // Declared before diag_, which takes its address on construction.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    std::vector<std::vector<double>> cells_;
    std::vector<double*> rowPointers_;
    std::unique_ptr<PoolFiller> filler_;
};

TEST_F(MeteoIntMpiTest, EveryInstanceReadsTheSameRecordsIntoItsOwnRows)
{
    // Starts at a value other than 0, so a status that is never set fails the check.
    int status = -1;
    std::unique_ptr<meteointerpol> object = Build(1, status);
    ASSERT_EQ(status, 0) << console_.str();
    const GridPoolEntry& entry = pool_[kResultIndex];
    EXPECT_EQ(entry.firstRow, rank_ * kRowsPerInstance + 1);
    EXPECT_EQ(entry.lastRow, (rank_ + 1) * kRowsPerInstance);
    std::vector<long> hours;
    while (object->IsEndOfData() == 0)
    {
        long hour = 0, day = 0, month = 0, year = 0;
        object->GetDataDate(hour, day, month, year);
        hours.push_back(hour);
        object->AdvanceInput();
    }
    EXPECT_EQ(hours, (std::vector<long>{0, 1, 2}));
    // Every instance is at the same record.
    const long second = static_cast<long>(object->FirstStationFile().Values()[2]);
    long lowest = 0;
    long highest = 0;
    // The lowest and highest value are both 6 only if every instance holds 6, the second station's
    // value at hour 2.
    MPI_Allreduce(&second, &lowest, 1, MPI_LONG, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(&second, &highest, 1, MPI_LONG, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_EQ(lowest, 6);
    EXPECT_EQ(highest, 6);
    object->ReleaseModule();
}

TEST_F(MeteoIntMpiTest, GridListResultHoldsTheWholeGridOnTheFirstInstance)
{
    // The rows are set before the grid list is opened, whatever becomes of that.
    int status = -1;
    // The status is left unchecked because stations.txt is not a grid list; only the row range
    // matters here.
    std::unique_ptr<meteointerpol> object = Build(9, status);
    const GridPoolEntry& entry = pool_[kResultIndex];
    // With three instances the entry spans rows 1 to 6 on rank 0, but 3 to 4 and 5 to 6 on the
    // others. With a single instance both branches would give the same range.
    if (rank_ == 0)
    {
        EXPECT_EQ(entry.firstRow, 1);
        EXPECT_EQ(entry.lastRow, rows_);
    }
    else
    {
        EXPECT_EQ(entry.firstRow, rank_ * kRowsPerInstance + 1);
        EXPECT_EQ(entry.lastRow, (rank_ + 1) * kRowsPerInstance);
    }
    object->ReleaseModule();
}

}  // namespace
