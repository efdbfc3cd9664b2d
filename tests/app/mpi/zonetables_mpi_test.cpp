/*
 * Sets up the zone grid on every MPI instance and holds the outcome against what one instance
 * computes alone: the division into rows, the owners grid, the zone and region tables and the
 * refusals. A typical pass tears the pool down, lets UseBasin provide the zone grid, then reads
 * the geometry, divides and ranks, in that order, since each step works on what the last one left
 * in the settings object and the grid pool. Return codes are expected on every instance, because
 * one that went on alone would wait for the others; log texts are looked up on the first instance
 * only.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "app/modelsettings.h"
#include "framework/gridpool.h"
#include "framework/zoneranking.h"
#include "tests/app/zonesfixture.h"
#include "tests/framework/mpi/gridfixtures.h"

namespace
{

using tarnutest::Basin;
using tarnutest::kNodata;
using tarnutest::Rank;
using tarnutest::Size;
using zonestest::kNoFailure;
using zonestest::ThrownCode;
using ZonesTest = zonestest::ZonesTest;

// A zone value below nodata is no valid cell for the division, but it is no nodata either: the
// ranking takes it for a code, and a negative one.
bool BelowNodataCells(const Basin& basin)
{
    // A single '-' settles it: the answer is about the whole basin, so the caller either expects a
    // refusal or skips the basin altogether.
    for (const std::string& row : basin)
    {
        if (row.find('-') != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// The zone table of the whole grid, as one instance alone builds it.
ZoneTable SerialZoneTable(double** zone, const Basin& basin, double totalsCode)
{
    // Rows count from 1, so the vector has one entry more than the grid has rows and entry 0 stays
    // unused. {0, -1} is the empty range: its last column lies before its first, so a loop from
    // first to last does not run.
    const int rows = tarnutest::Rows(basin);
    std::vector<ColumnRange> ranges(rows + 1, ColumnRange{0, -1});
    for (int row = 1; row <= rows; ++row)
    {
        for (int column = 1; column <= tarnutest::Columns(basin); ++column)
        {
            // Columns count from 1 too, which lets a first column of 0 mean that no valid cell was
            // met yet. The last column moves on with each valid cell, so gaps stay inside the
            // range: valid cells in columns 1 and 3 give {1, 3}.
            if (zone[row][column] != kNodata)
            {
                ranges[row].first = ranges[row].first == 0 ? column : ranges[row].first;
                ranges[row].last = column;
            }
        }
    }
    ZoneTable table;
    // A fatal assertion returns without a value and so cannot stand in a function that returns a
    // table. After a fault the test is marked as failed and the caller goes on with the table as
    // it is.
    EXPECT_EQ(RankZoneCells(ZoneCells{zone, nullptr, ranges.data(), rows, kNodata},
                            zonestest::kCellsize, totalsCode, table),
              RankingFault::kNone);
    return table;
}

// Compares entries 0 to zoneCount, both included, so records must hold zoneCount + 1 entries. The
// caller has to compare the two zone counts with a fatal assertion first, or a larger expected
// count would read past the end. The values are compared without a tolerance: the spread
// computation has to give the very numbers of the serial one.
void ExpectSameRecords(const ZoneRecord* records, const ZoneTable& expected)
{
    for (int zone = 0; zone <= expected.zoneCount; ++zone)
    {
        SCOPED_TRACE("zone " + std::to_string(zone));
        EXPECT_EQ(records[zone].count, expected.records[zone].count);
        EXPECT_EQ(records[zone].sum, expected.records[zone].sum);
        EXPECT_EQ(records[zone].code, expected.records[zone].code);
        EXPECT_EQ(records[zone].share, expected.records[zone].share);
        EXPECT_EQ(records[zone].weight, expected.records[zone].weight);
    }
}

TEST_F(ZonesTest, GeometryComesFromTheZoneGridInTheInitialStateDirectory)
{
    ASSERT_EQ(status_, 0);
    // One instance makes the directory for all of them, before the shared file is written into it.
    if (Rank() == 0)
    {
        std::filesystem::create_directory("in");
    }
    zonestest::WriteSharedFile("in/zones.asc", zonestest::GridOfOnes(7, 5, 25.0));
    // A file of the same name in the working directory is not the one the grid reader reads.
    zonestest::WriteSharedFile("zones.asc", zonestest::GridOfOnes(9, 9, 50.0));
    settings_->InitialStateDirectory = "in/";
    settings_->RegisterGrid(1, "zones.asc", nullptr, nullptr, 1, "[zone_grid]", 0, 1, 5);
    settings_->ReadAndBroadcastGridGeometry();
    // The two files differ in columns, rows and cell size, so each of these values tells which one
    // was read: 7, 5 and 25 from "in/", against 9, 9 and 50 from the working directory.
    EXPECT_EQ(settings_->ncols, 7);
    EXPECT_EQ(settings_->nrows, 5);
    EXPECT_EQ(settings_->xllcorner, 3500.0);
    EXPECT_EQ(settings_->yllcorner, 5200.0);
    EXPECT_EQ(settings_->cellsize, 25.0);
    EXPECT_EQ(settings_->nodata, -9999.0);
    // The division record gets its grid size and instance numbers with the geometry already;
    // CreateMpiRegions has not been called here.
    const MpiDecomposition& d = *settings_->GetDecomposition();
    EXPECT_EQ(d.ncols, 7);
    EXPECT_EQ(d.nrows, 5);
    EXPECT_EQ(d.instance, Rank());
    EXPECT_EQ(d.instanceCount, Size());
}

TEST_F(ZonesTest, DivisionRegistersItsGridsAndEqualsTheFreeDivision)
{
    ASSERT_EQ(status_, 0);
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        // Each basin needs an emptied pool, because the checks below look for the division's grids
        // at the fixed positions 2 to 4.
        TearDownPool();
        UseBasin(basin.basin);
        // Taken after UseBasin, so that the difference checked below counts the division's grids
        // alone.
        const int standardBefore = settings_->standardGridCount;
        // The single line has to come out as equal speeds for any number of instances, since the
        // expected division is computed with equal measures.
        zonestest::WriteSharedFile("MpiSpeedFactor.dat", "1\n");
        settings_->ReadAndBroadcastGridGeometry();
        std::int64_t* cells = nullptr;
        std::vector<HaloRun>* sends = nullptr;
        std::vector<HaloRun>* receives = nullptr;
        int first = 0;
        int last = 0;
        settings_->CreateMpiRegions(cells, sends, receives, first, last);

        // The three grids follow the zone grid, with the file name "" and write code 0.
        const char* names[] = {"MPIRegions", "MPIHelper", "MPIHalo"};
        for (int k = 0; k < 3; ++k)
        {
            const GridPoolEntry& entry = pool_[2 + k];
            ASSERT_NE(entry.internalName, nullptr);
            EXPECT_STREQ(entry.internalName, names[k]);
            // A null file name marks a free pool entry, so the empty name must be there as a
            // string; otherwise a later registration could take the entry.
            ASSERT_NE(entry.fileName, nullptr);
            EXPECT_STREQ(entry.fileName, "");
            EXPECT_EQ(entry.onesDigit, 0);
        }
        EXPECT_EQ(settings_->standardGridCount, standardBefore + 3);

        // The same division as the free function's on the same basin with the same speeds.
        tarnutest::Decomposed expected(basin.basin, tarnutest::EqualMeasures(), diag_);
        const MpiDecomposition& d = *settings_->GetDecomposition();
        // Pointer equality: pool and division record share the same arrays, so a change through
        // one shows in the other.
        EXPECT_EQ(pool_[2].data, d.regions);
        EXPECT_EQ(pool_[3].data, d.strips);
        EXPECT_EQ(first, expected.decomposition.firstRow);
        EXPECT_EQ(last, expected.decomposition.lastRow);
        EXPECT_EQ(settings_->firstRow, first);
        EXPECT_EQ(settings_->lastRow, last);
        // The results point into the division record and are no copies. The cells pointer refers
        // to the vector's storage and would dangle if that vector were reallocated; the two run
        // pointers refer to the vectors themselves.
        EXPECT_EQ(cells, d.cellsPerInstance.data());
        EXPECT_EQ(settings_->cellsPerInstance, cells);
        EXPECT_EQ(sends, &d.sendRuns);
        EXPECT_EQ(receives, &d.receiveRuns);
        EXPECT_EQ(d.cellsPerInstance, expected.decomposition.cellsPerInstance);
        // The sizes are checked fatally because the loop below indexes the expected runs up to the
        // size of the actual ones.
        ASSERT_EQ(d.receiveRuns.size(), expected.decomposition.receiveRuns.size());
        ASSERT_EQ(d.sendRuns.size(), expected.decomposition.sendRuns.size());
        for (std::size_t k = 0; k < d.sendRuns.size(); ++k)
        {
            EXPECT_EQ(d.sendRuns[k].row, expected.decomposition.sendRuns[k].row);
            EXPECT_EQ(d.sendRuns[k].firstColumn, expected.decomposition.sendRuns[k].firstColumn);
            EXPECT_EQ(d.sendRuns[k].cellCount, expected.decomposition.sendRuns[k].cellCount);
            EXPECT_EQ(d.sendRuns[k].partner, expected.decomposition.sendRuns[k].partner);
        }
        // An instance holds only part of the owners grid, so the comparison keeps to its held
        // rows; other rows must not be touched. A negative owner marks a cell outside the basin,
        // which the grid shows as nodata.
        for (int row = FirstHeldRow(d); row <= LastHeldRow(d); ++row)
        {
            for (int column = 1; column <= d.ncols; ++column)
            {
                const int owner = expected.owners[row][column];
                EXPECT_EQ(d.regions[row][column], owner < 0 ? kNodata : owner)
                    << "row " << row << " column " << column;
            }
        }

        // Set-up step 7 writes the owners once, from the first instance.
        settings_->WriteMpiRegionsGrid();
        if (Rank() == 0)
        {
            // With recordOnly left on, the write is noted as name and grid pointer instead of
            // going to a file. Exactly one entry shows that the grid is written once.
            ASSERT_EQ(settings_->written.size(), 1U);
            EXPECT_EQ(settings_->written[0].name, "MPIRegions_0");
            EXPECT_EQ(settings_->written[0].grid, d.regions);
        }
        else
        {
            EXPECT_TRUE(settings_->written.empty());
        }

        // The settings hand the record on.
        ModelSettings handed;
        settings_->GetSettings(handed);
        // Again the same objects and not equal copies, so the receiver must not use them after the
        // settings object is gone.
        EXPECT_EQ(handed.decomposition, &d);
        EXPECT_EQ(handed.cellsPerInstance, d.cellsPerInstance.data());
        EXPECT_EQ(handed.sendRuns, &d.sendRuns);
        EXPECT_EQ(handed.receiveRuns, &d.receiveRuns);
        EXPECT_EQ(handed.firstRow, first);
        EXPECT_EQ(handed.lastRow, last);
    }
}

TEST_F(ZonesTest, FirstInstanceWritesTheOwnersGrid)
{
    ASSERT_EQ(status_, 0);
    const Basin& basin = tarnutest::Basins()[0].basin;
    UseBasin(basin);
    Decompose();
    // Here a real file is wanted, in text form, as ReadAsciiGrid reads it back below.
    settings_->recordOnly = false;
    settings_->WriteAsciiGrids = true;
    settings_->WriteMpiRegionsGrid();
    // Only the first instance writes; without the barrier another one could open the file before
    // it is complete.
    MPI_Barrier(MPI_COMM_WORLD);
    const std::vector<std::vector<double>> written = zonestest::ReadAsciiGrid("MPIRegions_0");
    const std::vector<std::vector<int>> owners =
        tarnutest::ExpectedOwners(basin, tarnutest::EqualMeasures());
    // Every instance checks all rows, so the file has to hold the owners of the whole grid and not
    // just the rows the writer holds itself.
    ASSERT_EQ(written.size(), owners.size());
    for (int row = 1; row <= tarnutest::Rows(basin); ++row)
    {
        for (int column = 1; column <= tarnutest::Columns(basin); ++column)
        {
            const int owner = owners[row][column];
            EXPECT_EQ(written[row][column], owner < 0 ? kNodata : owner)
                << "row " << row << " column " << column;
        }
    }
}

TEST_F(ZonesTest, DivisionNeedsThreeFreePoolEntries)
{
    ASSERT_EQ(status_, 0);
    UseBasin(tarnutest::Basins()[1].basin);
    // A grid registered with the file name "" holds its entry; only entries 998 and 999 stay free.
    for (int index = 2; index <= 997; ++index)
    {
        // Entry 500 shows that an empty name counts as taken: were it seen as free, entries 500,
        // 998 and 999 would be three free ones and not two.
        settings_->RegisterGrid(index, index == 500 ? "" : "taken", nullptr, nullptr, 1, "taken", 0,
                                1, 1);
    }
    zonestest::WriteSharedFile("MpiSpeedFactor.dat", "1\n");
    settings_->ReadAndBroadcastGridGeometry();
    std::int64_t* cells = nullptr;
    std::vector<HaloRun>* sends = nullptr;
    std::vector<HaloRun>* receives = nullptr;
    int first = 0;
    int last = 0;
    // Every instance refuses before anything is registered or exchanged.
    EXPECT_EQ(ThrownCode([&] { settings_->CreateMpiRegions(cells, sends, receives, first, last); }),
              12);
    // Two of the three grids would still have fitted. That entry 998 is untouched shows the
    // refusal comes before the first registration, so no half-registered division is left behind.
    EXPECT_EQ(pool_[998].fileName, nullptr);
    if (Rank() == 0)
    {
        EXPECT_TRUE(
            Logged("when trying to create MPI-Regions: no free grid found in memory (at "
                   "position 1000)"))
            << console_.str();
    }
}

TEST_F(ZonesTest, ZoneTableAndColumnRangesEqualTheSerialResult)
{
    ASSERT_EQ(status_, 0);
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        TearDownPool();
        UseBasin(basin.basin);
        if (BelowNodataCells(basin.basin))
        {
            // Code 3 is the one for an invalid zone code. The ranking stops inside Decompose, so
            // there are no tables to compare for this basin.
            EXPECT_EQ(ThrownCode([&] { Decompose(); }), 3);
            continue;
        }
        Decompose();
        const ZoneTable expected = SerialZoneTable(zone_->Rows(), basin.basin, 0.0);
        // Both assertions are fatal because the counts bound the loops that follow.
        ASSERT_EQ(settings_->zoneCount, expected.zoneCount);
        ASSERT_EQ(settings_->maxZoneCode, expected.maxCode);
        ExpectSameRecords(settings_->zoneRecords, expected);
        for (int code = 0; code <= expected.maxCode; ++code)
        {
            EXPECT_EQ(settings_->zoneIndex[code], expected.codeIndex[code]) << "code " << code;
        }
        // Ranges of the whole grid on the first instance, of the own rows only elsewhere.
        const MpiDecomposition& d = *settings_->GetDecomposition();
        EXPECT_EQ(settings_->columnRange, d.columnRange.data());
        for (int row = 0; row <= d.nrows; ++row)
        {
            // The expected range starts out empty and stays so for row 0, for rows without a valid
            // cell and, except on the first instance, for rows outside firstRow to lastRow, where
            // kept is false and the loop does not run.
            int first = 0;
            int last = -1;
            const bool kept = Rank() == 0 || (row >= d.firstRow && row <= d.lastRow);
            for (int column = 1; kept && row > 0 && column <= d.ncols; ++column)
            {
                if (zone_->Rows()[row][column] != kNodata)
                {
                    first = first == 0 ? column : first;
                    last = column;
                }
            }
            EXPECT_EQ(settings_->columnRange[row].first, first) << "row " << row;
            EXPECT_EQ(settings_->columnRange[row].last, last) << "row " << row;
        }
        if (Rank() == 0)
        {
            EXPECT_TRUE(Logged("ranking zones from zones.asc for defaults")) << console_.str();
        }
    }
}

TEST_F(ZonesTest, ZoneRankingFaultsStopEveryInstance)
{
    ASSERT_EQ(status_, 0);
    struct Case
    {
        const char* name;
        Basin basin;
        double code;  // put into the first cell of the basin's first row
        int expected;
        const char* message;
    };
    // The pairs 32767 and 32768, 0 and -1 sit on either side of the two limits, so a shift of
    // either limit by one fails a case.
    const Case cases[] = {
        {"code above 32767",
         {"11.", ".11"},
         32768.0,
         3,
         "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
        {"negative code",
         {"11.", ".11"},
         -1.0,
         3,
         "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
        {"only nodata",
         {"...", "..."},
         kNodata,
         7,
         "all cells in the zone grid zones.asc are NODATA!"},
        {"largest code", {"11.", ".11"}, 32767.0, kNoFailure, ""},
        {"smallest code", {"11.", ".11"}, 0.0, kNoFailure, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDownPool();
        UseBasin(c.basin);
        // Set in the grid's memory after UseBasin, as a drawn basin has no sign for such codes.
        // Every instance makes the same change, and in the nodata case the cell keeps its value.
        zone_->Rows()[1][1] = c.code;
        settings_->ReadAndBroadcastGridGeometry();
        console_.str("");
        // The grid size is passed as columns, then rows: 3 and 2 for these basins.
        EXPECT_EQ(ThrownCode([&] { settings_->RankZones(pool_, nullptr, 3, 2, kNodata); }),
                  c.expected);
        if (Rank() == 0 && c.expected != kNoFailure)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
    }
}

TEST_F(ZonesTest, MoreThan16000ZonesAreTooMany)
{
    ASSERT_EQ(status_, 0);
    for (const int zones : {16000, 16001})
    {
        SCOPED_TRACE(zones);
        TearDownPool();
        Basin basin(161, std::string(100, '1'));
        UseBasin(basin);
        for (int cell = 0; cell < 161 * 100; ++cell)
        {
            // The 161 rows of 100 columns give 16100 cells, enough for 16001 codes. Cell n gets
            // code n while n is below zones, the rest repeat code 0 and add no zone. With 16001
            // the last new code, 16000, falls on row 161, column 1. It lies below 32767, so only
            // the number of zones can be refused.
            zone_->Rows()[cell / 100 + 1][cell % 100 + 1] = cell < zones ? cell : 0;
        }
        settings_->ReadAndBroadcastGridGeometry();
        console_.str("");
        EXPECT_EQ(ThrownCode([&] { settings_->RankZones(pool_, nullptr, 100, 161, kNodata); }),
                  zones > 16000 ? 4 : kNoFailure);
        if (zones > 16000 && Rank() == 0)
        {
            EXPECT_TRUE(Logged("too much zones in zones.asc, (max. 16000)!")) << console_.str();
        }
        if (zones == 16000)
        {
            EXPECT_EQ(settings_->zoneCount, 16000);
        }
    }
}

TEST_F(ZonesTest, RegionTableEqualsTheSerialResult)
{
    ASSERT_EQ(status_, 0);
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        TearDownPool();
        if (BelowNodataCells(basin.basin))
        {
            continue;
        }
        UseBasin(basin.basin);
        Decompose();
        // Regions 4 and 9 split the basin at its middle column; outside the basin nodata.
        const int middle = tarnutest::Columns(basin.basin) / 2;
        // With 7 columns the middle is 3: columns 1 to 3 get code 9, columns 4 to 7 code 4.
        double** regions = AddGrid("regions.asc",
                                   [&](int row, int column) {
                                       return tarnutest::Valid(basin.basin, row, column)
                                                  ? (column <= middle ? 9.0 : 4.0)
                                                  : kNodata;
                                   });
        const int index = settings_->FindGrid("regions.asc", true);
        console_.str("");
        settings_->RankRegions(index);
        RegionTable expected;
        ASSERT_EQ(RankRegionCells(zone_->Rows(), regions, tarnutest::Rows(basin.basin),
                                  tarnutest::Columns(basin.basin), kNodata, 30, expected),
                  RankingFault::kNone);
        ASSERT_EQ(settings_->regionCount, expected.regionCount);
        ASSERT_EQ(settings_->maxRegionCode, 9);
        // Numbers follow the ascending codes and not the order in which cells are met: 9 stands to
        // the left, yet 4 becomes region 1.
        EXPECT_EQ(settings_->regionIndex[4], 1);
        EXPECT_EQ(settings_->regionIndex[9], 2);
        for (int region = 1; region <= expected.regionCount; ++region)
        {
            const RegionRecord& got = settings_->regionRecords[region];
            const RegionRecord& want = expected.records[region];
            EXPECT_EQ(got.meanRow, want.meanRow);
            EXPECT_EQ(got.meanColumn, want.meanColumn);
            EXPECT_EQ(got.meanRowExact, want.meanRowExact);
            EXPECT_EQ(got.meanColumnExact, want.meanColumnExact);
            EXPECT_EQ(got.cellCount, want.cellCount);
        }
        if (Rank() == 0)
        {
            EXPECT_TRUE(Logged("ranking regions from regions.asc for defaults")) << console_.str();
        }
    }
}

TEST_F(ZonesTest, RegionRankingFaultsStopEveryInstance)
{
    ASSERT_EQ(status_, 0);
    struct Case
    {
        const char* name;
        // Gives the code of a cell from its row and column, both counted from 1.
        std::function<double(int, int)> region;
        int expected;
        const char* message;
    };
    // The basin below has 4 rows of 8 valid cells. (row - 1) * 8 + column numbers them 1 to 32, so
    // the limit of 30 is exceeded; capped at 30, the last three cells share region 30 and the
    // count just fits.
    const Case cases[] = {
        {"31 regions", [](int row, int column) { return (row - 1) * 8.0 + column; }, 4,
         "too much zones in regions.asc, (max. 30)!\n"},
        {"30 regions", [](int row, int column) { return std::min((row - 1) * 8.0 + column, 30.0); },
         kNoFailure, ""},
        // The first cell that holds the fault is named with its value.
        {"region 0", [](int row, int) { return row == 3 ? 0.0 : 1.0; }, 3,
         "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)! (first at "
         "row 3, column 1: 0)\n"},
        {"nodata in the basin", [](int row, int) { return row == 4 ? kNodata : 1.0; }, 3,
         "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)! (first at "
         "row 4, column 1: -9999)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDownPool();
        UseBasin(Basin(4, "11111111"));
        Decompose();
        AddGrid("regions.asc", c.region);
        console_.str("");
        // The faulty cells may lie in the rows of one instance only, yet every instance has to
        // throw the same code.
        EXPECT_EQ(
            ThrownCode([&] { settings_->RankRegions(settings_->FindGrid("regions.asc", true)); }),
            c.expected);
        if (Rank() == 0 && c.expected != kNoFailure)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
    }
}

}  // namespace
