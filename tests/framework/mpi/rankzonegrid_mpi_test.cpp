/*
 * Checks that a sub-model's zone ranking yields the same table on every MPI instance as a ranking
 * of the whole grid within one process. The fixture turns a basin into zone, sub-zone and
 * cell-area grids, enters them in a grid pool and builds a sub-model on top; Use has to run before
 * anything else touches the grids or the model. One test compares the tables entry by entry, the
 * other feeds in grids that cannot be ranked and expects the same error code on all instances. The
 * ranking is collective, so each rank runs through the same cases.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/submodelarguments.h"
#include "framework/teilmod.h"
#include "framework/zoneranking.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::kNodata;
using tarnutest::Rank;
using tarnutest::TestMatrix;

// Goes into both the sub-model's arguments and the serial ranking, so that the two tables can be
// compared.
constexpr double kCellsize = 50.0;  // m

// A sub-model on a grid of the given size whose zone tables come from its pool.
class ZonedSubModel : public teilmodellklasse
{
public:
    // Arguments is static because it runs before the base class has been constructed. The name
    // "snow_model" matches the section in the control file that the fixture writes.
    ZonedSubModel(DiagStream* diag, GridPoolEntry* pool, ColumnRange* ranges, int columns, int rows)
        : teilmodellklasse(Arguments(diag, pool, ranges, columns, rows), "snow_model", false)
    {
    }

private:
    static SubModelArguments Arguments(DiagStream* diag, GridPoolEntry* pool, ColumnRange* ranges,
                                       int ncols, int nrows)
    {
        SubModelArguments args =
            OneInstanceArguments(diag, pool, zoneIndex_, ncols, nrows, "control.txt");
        args.latitude = 47.0;
        args.longitude = 8.0;
        args.cellsize = kCellsize;
        args.nodata_value = kNodata;
        args.columnRange = ranges;
        args.subSteps = 1;
        return args;
    }

    // Static, so the array outlives every sub-model whose arguments were made from it.
    static inline int zoneIndex_[2] = {0, 1};
};

// Returns the int that the action throws, or 0 if it throws nothing; exceptions of other types
// pass through to the test.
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

class RankZoneGridTest : public tarnutest::TempDirTest
{
protected:
    RankZoneGridTest()
    {
        // One rank writes the control file and the others wait at the barrier, so none can go on
        // to build a sub-model before the file is complete.
        if (Rank() == 0)
        {
            tarnutest::WriteTextFile("control.txt", "[snow_model]\n0 off\n1440 minutes\n");
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    // Pool entries with names of their own, never freed by the pool.
    void Put(int index, char* name, double** data)
    {
        pool_[index].fileName = name;
        pool_[index].internalName = name;
        pool_[index].data = data;
    }

    // Builds the sub-model's grids from the basin: its own zones by cell, the model zones, and
    // column ranges of the model zones (whole grid: only the first instance reads them).
    void Use(const tarnutest::Basin& basin, const std::function<double(int, int)>& subZone,
             const std::function<double(int, int)>* cellArea = nullptr)
    {
        // The old sub-model was given pointers to the pool, the ranges and the grids replaced
        // below, so it has to go first.
        model_.reset();
        rows_ = tarnutest::Rows(basin);
        columns_ = tarnutest::Columns(basin);
        zone_ = std::make_unique<TestMatrix>(tarnutest::ZoneGrid(basin));
        // Cells outside the basin are not written in the loop below and keep the kNodata given
        // here.
        sub_ = std::make_unique<TestMatrix>(rows_, columns_, 1, rows_, kNodata);
        area_ = std::make_unique<TestMatrix>(rows_, columns_, 1, rows_, kNodata);
        ranges_.assign(rows_ + 1, ColumnRange{0, -1});
        for (int row = 1; row <= rows_; ++row)
        {
            for (int column = 1; column <= columns_; ++column)
            {
                if (tarnutest::Valid(basin, row, column))
                {
                    // Columns count from 1, so a first of 0 means that the row has had no valid
                    // cell yet.
                    ranges_[row].first = ranges_[row].first == 0 ? column : ranges_[row].first;
                    ranges_[row].last = column;
                    sub_->Rows()[row][column] = subZone(row, column);
                    area_->Rows()[row][column] = cellArea != nullptr ? (*cellArea)(row, column) : 1;
                }
            }
        }
        // Clears every entry, so that a cell-area grid from a weighted case does not linger into
        // the next unweighted one.
        pool_.assign(kGridPoolSize, GridPoolEntry{});
        Put(1, zoneName_, zone_->Rows());
        Put(2, subName_, sub_->Rows());
        if (cellArea != nullptr)
        {
            Put(3, areaName_, area_->Rows());
        }
        // Built last, once pool_ and ranges_ have their final size, because it receives raw
        // pointers into both.
        model_ =
            std::make_unique<ZonedSubModel>(&diag_, pool_.data(), ranges_.data(), columns_, rows_);
    }

    ZoneTable Serial(bool weighted)
    {
        ZoneTable table;
        // Takes the area grid exactly when the pool holds one, so both rankings work from the same
        // weights.
        EXPECT_EQ(RankZoneCells(ZoneCells{sub_->Rows(), weighted ? area_->Rows() : nullptr,
                                          ranges_.data(), rows_, kNodata},
                                kCellsize, 1.0, table),
                  RankingFault::kNone);
        return table;
    }

    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
    std::vector<GridPoolEntry> pool_;
    // Writable arrays, since Put takes char* and a string literal does not convert to that.
    char zoneName_[11] = "zones.asc";
    char subName_[19] = "zonegrid_soilmodel";
    char areaName_[12] = "RelCellArea";
    int rows_ = 0;
    int columns_ = 0;
    std::unique_ptr<TestMatrix> zone_;
    std::unique_ptr<TestMatrix> sub_;
    std::unique_ptr<TestMatrix> area_;
    std::vector<ColumnRange> ranges_;
    // Declared last and so destroyed first, while the grids, pool, ranges and stream it was given
    // still exist.
    std::unique_ptr<ZonedSubModel> model_;
};

TEST_F(RankZoneGridTest, EveryInstanceHoldsTheSerialTable)
{
    // Odd rows count half. Sums of halves and ones are exact in double whatever the order of
    // adding, which suits the exact comparisons below.
    const std::function<double(int, int)> halfArea = [](int row, int) { return row % 2 ? 0.5 : 1; };
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        for (const bool weighted : {false, true})
        {
            SCOPED_TRACE(std::string(basin.name) + (weighted ? ", weighted" : ""));
            // Sub-zones 2, 5, 9 and 14 in stripes across the basin.
            Use(
                basin.basin,
                [](int row, int column)
                { return 2.0 + ((row + column) % 4) * 4.0 - (row + column) % 2; },
                weighted ? &halfArea : nullptr);
            console_.str("");
            Matrix grid = nullptr;
            ZoneRecord* records = nullptr;
            int* index = nullptr;
            int zones = 0;
            int maxCode = 0;
            model_->RankZoneGrid(grid, records, index, zones, maxCode);
            const ZoneTable expected = Serial(weighted);
            // The result is the pool's own matrix and not a copy, so it is not freed at the end,
            // unlike records and index.
            EXPECT_EQ(grid, sub_->Rows());
            // Both sizes must match before the loops use them as bounds for the two tables.
            ASSERT_EQ(zones, expected.zoneCount);
            ASSERT_EQ(maxCode, expected.maxCode);
            for (int code = 0; code <= maxCode; ++code)
            {
                // Remainders 0 to 3 of row + column give the sub-zones 2, 5, 10 and 13, so the
                // codes have gaps; the entries of unused codes are compared as well.
                EXPECT_EQ(index[code], expected.codeIndex[code]) << "code " << code;
            }
            for (int zone = 0; zone <= zones; ++zone)
            {
                SCOPED_TRACE("zone " + std::to_string(zone));
                EXPECT_EQ(records[zone].count, expected.records[zone].count);
                EXPECT_EQ(records[zone].sum, expected.records[zone].sum);
                EXPECT_EQ(records[zone].code, expected.records[zone].code);
                EXPECT_EQ(records[zone].share, expected.records[zone].share);
                EXPECT_EQ(records[zone].weight, expected.records[zone].weight);
            }
            // No cell has sub-zone 1 here, so the 1.0 in record 0 does not come from the grid.
            EXPECT_EQ(records[0].code, 1.0);
            if (Rank() == 0)
            {
                EXPECT_TRUE(Logged("ranking zones from zonegrid_soilmodel for snow_model"))
                    << console_.str();
            }
            // The caller owns both tables and releases them with free, not delete.
            std::free(records);
            std::free(index);
        }
    }
}

TEST_F(RankZoneGridTest, FaultsStopEveryInstance)
{
    struct Case
    {
        const char* name;
        int rows;
        int columns;
        std::function<double(int, int)> subZone;
        int expected;
        const char* message;
    };
    // 3 stands for a code out of range, 4 for too many codes or zones, 7 for a grid without any.
    // The large grids number their cells from 0 up to a cap: 161 x 100 cells capped at 16000 give
    // 16001 codes. A cap of 10000 gives 10001 zones, one too many, and 9999 gives the largest
    // count that passes.
    const Case cases[] = {
        {"code 32768", 2, 3, [](int row, int column) { return row * column == 6 ? 32768.0 : 1.0; },
         3, "wrong zone index in zonegrid_soilmodel!\n Zones have to range from 0 to 32767!"},
        {"code -1", 2, 3, [](int row, int) { return row == 2 ? -1.0 : 32767.0; }, 3,
         "wrong zone index in zonegrid_soilmodel!"},
        {"16001 codes", 161, 100,
         [](int row, int column) { return std::min((row - 1) * 100 + column - 1, 16000) * 1.0; }, 4,
         "too much zones in zonegrid_soilmodel, (max. 16000!)"},
        {"10001 zones", 101, 100,
         [](int row, int column) { return std::min((row - 1) * 100 + column - 1, 10000) * 1.0; }, 4,
         "too much subbasins (10001) in snow_model (max. 10000). Ende!"},
        {"10000 zones", 101, 100,
         [](int row, int column) { return std::min((row - 1) * 100 + column - 1, 9999) * 1.0; }, 0,
         ""},
        {"only nodata", 2, 3, [](int, int) { return kNodata; }, 7,
         "all cells in zonegrid_soilmodel are NODATA!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Use(tarnutest::Basin(c.rows, std::string(c.columns, '1')), c.subZone);
        console_.str("");
        Matrix grid = nullptr;
        ZoneRecord* records = nullptr;
        int* index = nullptr;
        int zones = 0;
        int maxCode = 0;
        EXPECT_EQ(ThrownCode([&] { model_->RankZoneGrid(grid, records, index, zones, maxCode); }),
                  c.expected);
        if (Rank() == 0 && c.expected != 0)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
        // After a fault the pointers may still be null, which free accepts.
        std::free(records);
        std::free(index);
    }

    // Without its zone grid the sub-model cannot rank.
    Use(tarnutest::Basin(2, "111"), [](int, int) { return 1.0; });
    // The data stay in the pool and only the internal name changes, so the grid is looked up by
    // that name when the ranking is called, after the sub-model has been built.
    pool_[2].internalName = zoneName_;
    Matrix grid = nullptr;
    ZoneRecord* records = nullptr;
    int* index = nullptr;
    int zones = 0;
    int maxCode = 0;
    EXPECT_EQ(ThrownCode([&] { model_->RankZoneGrid(grid, records, index, zones, maxCode); }), 33);
}

}  // namespace
