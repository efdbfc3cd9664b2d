#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/zonalstatistic.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr int kRows = 6;
constexpr int kColumns = 4;
constexpr int kZones = 3;

// Zones 1..3 with codes 10, 20 and 30.
std::vector<ZoneRecord> MakeZones()
{
    return {{0, 0, 1, 0.006, 0}, {0, 0, 10, 0.25, 0}, {0, 0, 20, 0.5, 0}, {0, 0, 30, 0.25, 0}};
}

int ZoneOf(int row, int column)
{
    return 1 + (row + column) % kZones;
}

// Quarters and halves only, so that every partial sum is exact and the sums combined over the
// instances equal the serial sums bit for bit, whatever the order of addition.
double ValueOf(int row, int column, int interval)
{
    return 0.25 * (row * kColumns + column) + interval;
}

class WeightGrid
{
public:
    WeightGrid()
    {
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                // Nodata in a few cells: they count unweighted.
                values_[r][c] = (r * c) % 5 == 0 ? -9999.0 : ((r + c) % 2 == 0 ? 0.5 : 1.5);
            }
            rows_[r] = values_[r];
        }
    }
    Matrix Get() { return rows_; }

private:
    double values_[kRows + 1][kColumns + 1] = {};
    double* rows_[kRows + 1] = {};
};

// Adds the cells of the rows for which owns(row) holds, interval by interval; reduce as given.
void RunIntervals(zonalstatistic& statistic, int intervals, bool (*owns)(int, int, int), int rank,
                  int size, int reduce)
{
    for (int i = 0; i < intervals; ++i)
    {
        statistic.NewInterval();
        for (int r = 1; r <= kRows; ++r)
        {
            if (!owns(r, rank, size))
            {
                continue;
            }
            for (int c = 1; c <= kColumns; ++c)
            {
                statistic.AddValue(r, c, ZoneOf(r, c), ValueOf(r, c, i), 1.0);
            }
        }
        statistic.CompleteInterval(2021, 2, 3 + i / 24, i % 24, reduce);
    }
}

bool RoundRobin(int row, int rank, int size)
{
    return (row - 1) % size == rank;
}

bool All(int, int, int)
{
    return true;
}

TEST(ZonalStatisticMpi, FilesEqualTheSerialOnesAtAnyInstanceCount)
{
    tarnutest::ScopedTempDir dir;
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::ostringstream console;
    DiagStream diag(&console, "/dev/null", 4);
    WeightGrid grid;

    struct Case
    {
        const char* name;
        int code;
        int precision;
        std::vector<int> list;
    };
    const Case kCases[] = {
        {"all zones", 2001, 5, {}},
        {"all zones, sums of two", 4002, 5, {}},
        {"mean of three", 2003, 99, {}},
        {"total", 1001, 3, {}},
        {"total, sums of two", 3002, 3, {}},
        {"listed zones", 5001, 5, {10, 30}},
        {"listed zone, mean of two", 5002, 4, {20}},
        {"listed zones, sums of three", 6003, 5, {20, 30}},
    };
    constexpr int kIntervals = 6;
    std::set<std::string> expectedFiles;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string distributed = "mpi_" + std::to_string(c.code) + ".txt";
        const std::string serial = "serial_" + std::to_string(c.code) + ".txt";
        expectedFiles.insert(distributed);
        expectedFiles.insert(serial);
        std::vector<StatisticEntry> table(kStatisticTableCapacity + 1, StatisticEntry{});

        // Every instance keeps its statistic; each adds the cells of its own rows.
        std::vector<ZoneRecord> zones = MakeZones();
        ZoneRecord* zoneTable = zones.data();
        int status = -1;
        zonalstatistic statistic(status, &diag, table.data(), kStatisticTableCapacity, grid.Get(),
                                 kRows, kColumns, &zoneTable, kZones, c.code, c.precision,
                                 distributed.c_str(), nullptr, static_cast<int>(c.list.size()),
                                 c.list.empty() ? nullptr : c.list.data());
        ASSERT_EQ(status, 0);
        EXPECT_EQ(statistic.WriteHeader("grid", "(default)", table.data(), kStatisticTableCapacity),
                  rank == 0 ? 0 : -1);
        EXPECT_EQ(table[0].IsFree(), rank != 0);
        RunIntervals(statistic, kIntervals, RoundRobin, rank, size, 1);
        if (rank != 0)
        {
            EXPECT_EQ(statistic.StoredLines(), 0);
        }
        statistic.CloseStatistic();

        if (rank == 0)
        {
            // The serial reference: one instance with every cell, no combination.
            std::vector<ZoneRecord> serialZones = MakeZones();
            ZoneRecord* serialTable = serialZones.data();
            zonalstatistic reference(status, &diag, nullptr, 0, grid.Get(), kRows, kColumns,
                                     &serialTable, kZones, c.code, c.precision, serial.c_str(),
                                     nullptr, static_cast<int>(c.list.size()),
                                     c.list.empty() ? nullptr : c.list.data());
            ASSERT_EQ(status, 0);
            reference.WriteHeader("grid", "(default)", nullptr, 0);
            RunIntervals(reference, kIntervals, All, 0, 1, 0);
            reference.CloseStatistic();

            const std::string expected = tarnutest::ReadTextFile(serial);
            EXPECT_EQ(tarnutest::ReadTextFile(distributed), expected);
            // Header and at least one line.
            EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), 4);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    // No other instance has written a file of its own.
    if (rank == 0)
    {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator("."))
        {
            files.insert(entry.path().filename().string());
        }
        EXPECT_EQ(files, expectedFiles);
    }
}

// Cells divided as the model divides them (row after row from the highest instance down, rows cut
// where an instance's share ends), values whose sums round: the sums are the same bits at any
// instance count, added cell by cell or in runs of a zone as the interpolation adds them.
TEST(ZonalStatisticMpi, SumsAreTheSameBitsWhereverTheRowsAreCut)
{
    // At 3 instances rows 2 and 4 are cut within a run of one zone.
    const tarnutest::Basin basin = {"1111122222", "1111111113", "3333311111", "2222222233",
                                    "1112223333"};
    const int rows = tarnutest::Rows(basin);
    const int columns = tarnutest::Columns(basin);
    const int rank = tarnutest::Rank();
    const int size = tarnutest::Size();
    const std::vector<std::vector<int>> owners =
        tarnutest::ExpectedOwners(basin, std::vector<double>(size, 1.0));
    ASSERT_FALSE(owners.empty());
    std::vector<std::vector<double>> area(rows + 1, std::vector<double>(columns + 1, 0.0));
    std::vector<double*> areaRows(rows + 1, nullptr);
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= columns; ++c)
        {
            area[r][c] = 0.7 + 0.013 * c + 0.0031 * r;
        }
        areaRows[r] = area[r].data();
    }
    const auto value = [](int r, int c, int interval)
    { return 1000.0 / (c * c + r) + 0.1 * interval; };
    std::ostringstream console;
    DiagStream diag(&console, "/dev/null", 4);

    // Adds the cells of owner (all with -1), by cells or by runs of a zone, and completes the
    // interval; the records of the zones.
    const auto run = [&](int owner, bool runs, int reduce)
    {
        std::vector<ZoneRecord> zones = MakeZones();
        ZoneRecord* zoneTable = zones.data();
        int status = -1;
        zonalstatistic statistic(status, &diag, nullptr, 0, areaRows.data(), rows, columns,
                                 &zoneTable, kZones, 1001, 3, "/dev/null", nullptr, 0, nullptr);
        EXPECT_EQ(status, 0);
        std::vector<ZoneRecord> sums;
        for (int interval = 0; interval < 2; ++interval)
        {
            statistic.NewInterval();
            for (int r = 1; r <= rows; ++r)
            {
                for (int c = 1; c <= columns; ++c)
                {
                    if (owner >= 0 && owners[r][c] != owner)
                    {
                        continue;
                    }
                    const int zone = basin[r - 1][c - 1] - '0';
                    RowZoneSums* piece = runs ? statistic.RowSums(r, c, zone) : nullptr;
                    if (piece == nullptr)
                    {
                        statistic.AddValue(r, c, zone, value(r, c, interval), 1.0);
                        continue;
                    }
                    // The run of the zone from c on, within the owner's cells.
                    int end = c;
                    while (end < columns && basin[r - 1][end] - '0' == zone &&
                           (owner < 0 || owners[r][end + 1] == owner))
                    {
                        ++end;
                    }
                    for (; c <= end; ++c)
                    {
                        piece->count += 1.0;
                        piece->sum += value(r, c, interval) * area[r][c];
                        piece->weight += area[r][c];
                    }
                    c = end;
                }
            }
            statistic.CompleteInterval(2021, 1, 1 + interval, 24, reduce);
            sums.insert(sums.end(), zones.begin(), zones.end());
        }
        statistic.CloseStatistic();
        return sums;
    };
    for (bool runs : {false, true})
    {
        SCOPED_TRACE(runs ? "runs of a zone" : "cell by cell");
        const std::vector<ZoneRecord> distributed = run(rank, runs, 1);
        if (rank == 0)
        {
            const std::vector<ZoneRecord> serial = run(-1, runs, 0);
            ASSERT_EQ(distributed.size(), serial.size());
            for (std::size_t i = 0; i < serial.size(); ++i)
            {
                SCOPED_TRACE(i);
                EXPECT_EQ(distributed[i].count, serial[i].count);
                EXPECT_EQ(distributed[i].sum, serial[i].sum);
                EXPECT_EQ(distributed[i].weight, serial[i].weight);
            }
        }
    }
}

// A known text, independent of the code under test: zone 20 gets 1 and 3 from different
// instances (mean 2), zone 10 gets 4 on the last instance, zone 30 nothing.
TEST(ZonalStatisticMpi, KnownTextFromCellsOnSeveralInstances)
{
    tarnutest::ScopedTempDir dir;
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::ostringstream console;
    DiagStream diag(&console, "/dev/null", 4);
    std::vector<ZoneRecord> zones = MakeZones();
    ZoneRecord* zoneTable = zones.data();
    int status = -1;
    zonalstatistic statistic(status, &diag, nullptr, 0, nullptr, 1, 1, &zoneTable, kZones, 2001, 3,
                             "known.txt", nullptr, 0, nullptr);
    ASSERT_EQ(status, 0);
    statistic.WriteHeader("grid", "(default)", nullptr, 0);
    statistic.NewInterval();
    if (rank == 0)
    {
        statistic.AddValue(1, 1, 2, 1.0, 1.0);
    }
    if (rank == size - 1)
    {
        statistic.AddValue(2, 1, 2, 3.0, 1.0);
        statistic.AddValue(2, 2, 1, 4.0, 1.0);
    }
    statistic.CompleteInterval(2021, 12, 31, 23, 1);
    statistic.CloseStatistic();
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0)
    {
        EXPECT_EQ(tarnutest::ReadTextFile("known.txt"),
                  "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\ttot_average\n"
                  "grid_submodel:(default)\n"
                  "--\t--\t--\t--\t0.2500000\t0.5000000\t0.2500000\t1.0000\n"
                  "2021\t12\t31\t23\t4.000\t2.000\t0.000\t2.667\n");
    }
}

}  // namespace
