#include "framework/zonalstatistic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

using SigIntHandler = void (*)(int);

SigIntHandler SigIntAction()
{
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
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

// One cell added to a zone (1-based zone index) during an interval.
struct Cell
{
    int zone;
    double value;
};

// Zones with codes 3, 7 and 9; record 0 holds the totals of the owner's zone table.
class ZonalStatisticTest : public tarnutest::TempDirTest
{
protected:
    ZonalStatisticTest()
    {
        zones_ = {{0, 0, 1, 12.5, 0}, {0, 0, 3, 0.5, 0}, {0, 0, 7, 0.25, 0}, {0, 0, 9, 0.25, 0}};
        zoneTable_ = zones_.data();
        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
    }

    ~ZonalStatisticTest() override { ResetCtrlC(); }

    std::unique_ptr<zonalstatistic> Make(int code, int precision = 3,
                                         const std::vector<int>& list = {},
                                         const char* file = "stat.txt",
                                         const char* directory = nullptr)
    {
        status_ = -1;
        return std::make_unique<zonalstatistic>(
            status_, &diag_, table_.data(), kStatisticTableCapacity, grid_, gridRows_, gridColumns_,
            &zoneTable_, 3, code, precision, file, directory, static_cast<int>(list.size()),
            list.empty() ? nullptr : list.data());
    }

    // Runs the intervals, each dated at hour i of 2020-01-01.
    static void RunIntervals(zonalstatistic& statistic,
                             const std::vector<std::vector<Cell>>& intervals)
    {
        long hour = 0;
        for (const std::vector<Cell>& cells : intervals)
        {
            statistic.NewInterval();
            for (const Cell& cell : cells)
            {
                statistic.AddValue(1, 1, cell.zone, cell.value, 1.0);
            }
            statistic.CompleteInterval(2020, 1, 1, hour++, 0);
        }
    }

    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::vector<ZoneRecord> zones_;
    ZoneRecord* zoneTable_ = nullptr;
    std::vector<StatisticEntry> table_;
    Matrix grid_ = nullptr;
    int gridRows_ = 1;
    int gridColumns_ = 1;
    int status_ = -1;
    std::ostringstream console_;
    DiagStream diag_{&console_, "/dev/null", 4};
};

const std::string kLine2 = "temp_submodel:snow\n";

TEST_F(ZonalStatisticTest, HeaderColumnsAndBufferFollowTheMode)
{
    struct Case
    {
        const char* name;
        int code;
        std::vector<int> list;
        std::string line1;
        std::string line3;
        long valuesPerLine;
        long capacity;  // 2097152 / (8 V + 32)
    };
    const Case kCases[] = {
        {"all zones",
         2001,
         {},
         "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"9\"\ttot_average\n",
         "--\t--\t--\t--\t0.5000000\t0.2500000\t0.2500000\t1.0000\n",
         4,
         32768},
        {"all zones, sums",
         4001,
         {3},
         "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"9\"\ttot_average\n",
         "--\t--\t--\t--\t0.5000000\t0.2500000\t0.2500000\t1.0000\n",
         4,
         32768},
        {"total only",
         1001,
         {},
         "YY\tMM\tDD\tHH\ttot_average\n",
         "--\t--\t--\t--\t1.0000\n",
         2,
         43690},
        {"total only, sums",
         3001,
         {},
         "YY\tMM\tDD\tHH\ttot_average\n",
         "--\t--\t--\t--\t1.0000\n",
         2,
         43690},
        {"listed zones",
         5001,
         {3, 9},
         "YY\tMM\tDD\tHH\t\"3\"\t\"9\"\ttot_average\n",
         "--\t--\t--\t--\t0.5000000\t0.2500000\t1.0000\n",
         3,
         37449},
        {"listed zones, sums",
         6001,
         {7},
         "YY\tMM\tDD\tHH\t\"7\"\ttot_average\n",
         "--\t--\t--\t--\t0.2500000\t1.0000\n",
         2,
         43690},
        // A list longer than the zone table is cut to it.
        {"list of all zones and more",
         5001,
         {3, 7, 9, 11},
         "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"9\"\ttot_average\n",
         "--\t--\t--\t--\t0.5000000\t0.2500000\t0.2500000\t1.0000\n",
         4,
         32768},
        // Modes above 6 write the total only, as mode 3 does.
        {"mode above 6",
         7001,
         {3, 7},
         "YY\tMM\tDD\tHH\ttot_average\n",
         "--\t--\t--\t--\t1.0000\n",
         2,
         43690},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
        auto statistic = Make(c.code, 3, c.list);
        ASSERT_EQ(status_, 0);
        EXPECT_TRUE(statistic->Valid());
        EXPECT_EQ(statistic->ValuesPerLine(), c.valuesPerLine);
        EXPECT_EQ(statistic->Capacity(), c.capacity);
        EXPECT_EQ(statistic->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity),
                  0);
        EXPECT_EQ(tarnutest::ReadTextFile("stat.txt"), c.line1 + kLine2 + c.line3);
        statistic->CloseStatistic();
    }
}

TEST_F(ZonalStatisticTest, LinesPerModeAndAggregation)
{
    // Interval 1: zone 3 cells 1 and 3 (average 2), zone 7 cell 4, zone 9 none.
    // Interval 2: zone 3 cells 5 and 7 (average 6), zone 7 cell 2, zone 9 none.
    const std::vector<std::vector<Cell>> kIntervals = {{{1, 1.0}, {1, 3.0}, {2, 4.0}},
                                                       {{1, 5.0}, {1, 7.0}, {2, 2.0}}};
    struct Case
    {
        const char* name;
        int code;
        int precision;
        std::vector<int> list;
        std::string lines;  // after the header
    };
    const Case kCases[] = {
        // Totals: 8 / 3 and 14 / 3.
        {"every interval, all zones",
         2001,
         3,
         {},
         "2020\t 1\t 1\t 0\t2.000\t4.000\t0.000\t2.667\n"
         "2020\t 1\t 1\t 1\t6.000\t2.000\t0.000\t4.667\n"},
        {"every interval, total",
         1001,
         3,
         {},
         "2020\t 1\t 1\t 0\t2.667\n2020\t 1\t 1\t 1\t4.667\n"},
        {"every interval, listed zone",
         5001,
         3,
         {7},
         "2020\t 1\t 1\t 0\t4.000\t2.667\n2020\t 1\t 1\t 1\t2.000\t4.667\n"},
        {"six significant digits",
         2001,
         99,
         {},
         "2020\t 1\t 1\t 0\t2\t4\t0\t2.66667\n2020\t 1\t 1\t 1\t6\t2\t0\t4.66667\n"},
        {"one decimal", 1001, 1, {}, "2020\t 1\t 1\t 0\t2.7\n2020\t 1\t 1\t 1\t4.7\n"},
        // Means of the period: zone 3 (4 + 12) / 4, zone 7 (4 + 2) / 2, total 22 / 6.
        {"mean of two, all zones", 2002, 3, {}, "2020\t 1\t 1\t 1\t4.000\t3.000\t0.000\t3.667\n"},
        {"mean of two, total", 1002, 3, {}, "2020\t 1\t 1\t 1\t3.667\n"},
        {"mean of two, listed zone", 5002, 3, {3}, "2020\t 1\t 1\t 1\t4.000\t3.667\n"},
        // Sums of the interval averages: zone 3 2 + 6, zone 7 4 + 2, total 8/3 + 14/3.
        {"sum of two, all zones", 4002, 3, {}, "2020\t 1\t 1\t 1\t8.000\t6.000\t0.000\t7.333\n"},
        {"sum of two, total", 3002, 3, {}, "2020\t 1\t 1\t 1\t7.333\n"},
        {"sum of two, listed zones", 6002, 3, {7, 9}, "2020\t 1\t 1\t 1\t6.000\t0.000\t7.333\n"},
        {"aggregation longer than the run", 2003, 3, {}, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
        auto statistic = Make(c.code, c.precision, c.list);
        ASSERT_EQ(status_, 0);
        statistic->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity);
        const std::string header = tarnutest::ReadTextFile("stat.txt");
        RunIntervals(*statistic, kIntervals);
        statistic->CloseStatistic();
        EXPECT_EQ(tarnutest::ReadTextFile("stat.txt"), header + c.lines);
    }
}

TEST_F(ZonalStatisticTest, WeightingGridScalesCellsWithinItsExtent)
{
    // Rows 1-2, columns 1-2; slot 0 of both dimensions is not used.
    double row1[3] = {0.0, 0.5, -9999.0};
    double row2[3] = {0.0, 0.25, 2.0};
    double* rows[3] = {nullptr, row1, row2};
    grid_ = rows;
    gridRows_ = 2;
    gridColumns_ = 2;
    struct Case
    {
        const char* name;
        int row, column;
        double value, weight;
        double count, sum, gridWeight;  // expected record fields
    };
    constexpr Case kCases[] = {
        {"factor 0.5", 1, 1, 4.0, 1.0, 1.0, 2.0, 0.5},
        {"factor and weight multiply", 2, 1, 4.0, 2.0, 2.0, 2.0, 0.5},
        {"nodata factor counts unweighted", 1, 2, 4.0, 1.0, 1.0, 4.0, 1.0},
        {"last row and column are inside", 2, 2, 4.0, 1.0, 1.0, 8.0, 2.0},
        {"row beyond the grid unweighted", 3, 1, 4.0, 1.0, 1.0, 4.0, 1.0},
        {"column beyond the grid unweighted", 1, 3, 4.0, 1.0, 1.0, 4.0, 1.0},
        {"row 0 unweighted", 0, 1, 4.0, 1.0, 1.0, 4.0, 1.0},
    };
    auto statistic = Make(2001);
    ASSERT_EQ(status_, 0);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        statistic->NewInterval();
        statistic->AddValue(c.row, c.column, 2, c.value, c.weight);
        // The records hold the interval's sums once it is complete.
        statistic->CompleteInterval(2020, 5, 17, 6, 0);
        EXPECT_EQ(zones_[2].count, c.count);
        EXPECT_EQ(zones_[2].sum, c.sum);
        EXPECT_EQ(zones_[2].weight, c.gridWeight);
        EXPECT_EQ(zones_[1].count, 0.0);
        EXPECT_EQ(zones_[2].code, 7.0);
        EXPECT_EQ(zones_[2].share, 0.25);
    }
    // Cells of weight 0 give their zone no average rather than a division by zero.
    row1[1] = 0.0;
    auto zeroWeights = Make(2001);
    zeroWeights->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity);
    zeroWeights->NewInterval();
    zeroWeights->AddValue(1, 1, 1, 4.0, 1.0);
    zeroWeights->AddValue(1, 2, 2, 4.0, 1.0);
    zeroWeights->CompleteInterval(2020, 5, 17, 6, 0);
    zeroWeights->CloseStatistic();
    const std::string text = tarnutest::ReadTextFile("stat.txt");
    EXPECT_NE(text.find("2020\t 5\t17\t 6\t0.000\t4.000\t0.000\t4.000\n"), std::string::npos)
        << text;
}

TEST_F(ZonalStatisticTest, EachRowIsSummedOnItsOwnAndTheRowsInRowOrder)
{
    // From 2^53 to 2^54 the doubles lie 2 apart, and 2^53 + 1 rounds to 2^53 (to even). By hand:
    // row 1 is 2^53, row 2 (1 + 1) is 2, row 3 is 2, the owner's own sum in the record 4, added
    // in this order: 2^53 + 8. A running sum over the cells would lose both ones of row 2.
    constexpr double kTwo53 = 9007199254740992.0;
    auto statistic = Make(2001);
    ASSERT_EQ(status_, 0);
    statistic->NewInterval();
    statistic->AddValue(1, 5, 2, kTwo53, 1.0);  // the first row, whose cells go one by one
    statistic->AddValue(2, 1, 2, 1.0, 1.0);
    RowZoneSums* run = statistic->RowSums(2, 2, 2);  // as an owner that adds runs of cells
    ASSERT_NE(run, nullptr);
    run->count += 1.0;
    run->sum += 1.0;
    run->weight += 1.0;
    statistic->AddSums(3, 1, 2, 1.0, 2.0, 1.0);
    zones_[2].sum += 4.0;  // an owner's own sum, written into the record
    statistic->CompleteInterval(2020, 5, 17, 6, 0);
    EXPECT_EQ(zones_[2].sum, kTwo53 + 8.0);
    EXPECT_EQ(zones_[2].count, 4.0);
    EXPECT_EQ(zones_[2].weight, 4.0);
    EXPECT_EQ(zones_[1].sum, 0.0);
    // The first row takes no run: its cells may go on from another instance's before them.
    statistic->NewInterval();
    statistic->AddValue(4, 1, 1, 1.0, 1.0);
    EXPECT_EQ(statistic->RowSums(4, 2, 1), nullptr);
    EXPECT_NE(statistic->RowSums(5, 1, 1), nullptr);
}

// An owner that completes an interval twice without starting a new one: the second completion
// adds the cells added since to the first's sums, as the records accumulate, and counts no cell
// twice.
TEST_F(ZonalStatisticTest, ASecondCompletionAddsOnlyTheCellsAddedSince)
{
    auto statistic = Make(2001);
    ASSERT_EQ(status_, 0);
    statistic->NewInterval();
    statistic->AddValue(1, 1, 2, 3.0, 1.0);
    statistic->AddValue(2, 1, 2, 5.0, 1.0);
    statistic->CompleteInterval(2020, 5, 17, 6, 0);
    EXPECT_EQ(zones_[2].sum, 8.0);
    statistic->AddValue(3, 1, 2, 7.0, 1.0);
    statistic->CompleteInterval(2020, 5, 17, 7, 0);
    EXPECT_EQ(zones_[2].sum, 15.0);
    EXPECT_EQ(zones_[2].count, 3.0);
    EXPECT_EQ(zones_[2].weight, 3.0);
}

TEST_F(ZonalStatisticTest, ListedCodeWithoutZoneFailsConstruction)
{
    struct Case
    {
        const char* name;
        std::vector<int> list;
        const char* missing;
    };
    const Case kCases[] = {
        {"unknown code", {3, 4}, "(4)"},
        {"descending codes", {9, 3}, "(3)"},
        // Found behind zone 2 from position 2 on, but its column would come after 9's line value.
        {"descending neighbours", {9, 7}, "(7)"},
        {"repeated code", {7, 7}, "(7)"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        auto statistic = Make(5001, 3, c.list);
        EXPECT_EQ(status_, 1);
        EXPECT_FALSE(statistic->Valid());
        EXPECT_TRUE(Logged("there is a code in the output list which no zone exists for " +
                           std::string(c.missing)))
            << console_.str();
        EXPECT_EQ(statistic->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity),
                  -1);
        statistic->NewInterval();
        statistic->AddValue(1, 1, 1, 5.0, 1.0);
        statistic->CompleteInterval(2020, 1, 1, 0, 0);
        statistic->CloseStatistic();
        EXPECT_FALSE(std::filesystem::exists("stat.txt"));
        EXPECT_TRUE(table_[0].IsFree());
    }
}

TEST_F(ZonalStatisticTest, CodeFromMinus1To1000WritesNothing)
{
    for (int code : {1000, 999, 0, -1})
    {
        SCOPED_TRACE(code);
        auto statistic = Make(code);
        EXPECT_EQ(status_, 0);
        EXPECT_TRUE(statistic->Valid());
        EXPECT_EQ(statistic->Mode(), -1);
        EXPECT_EQ(statistic->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity),
                  -1);
        statistic->NewInterval();
        statistic->AddValue(1, 1, 1, 5.0, 1.0);
        statistic->CompleteInterval(2020, 1, 1, 0, 0);
        statistic->FlushBuffer();
        statistic->CloseStatistic();
        EXPECT_EQ(zones_[1].count, 0.0);
        EXPECT_FALSE(std::filesystem::exists("stat.txt"));
        EXPECT_TRUE(table_[0].IsFree());
    }
}

// Every owner's code passes the construction: a code below -1 (a mode with a stray sign) or a line
// every 0 intervals (2000, a file of headers alone) would write nothing and pass for a quantity
// left out on purpose.
TEST_F(ZonalStatisticTest, CodesWithoutMeaningFailConstruction)
{
    for (int code : {-2001, -2, 2000, 3000})
    {
        SCOPED_TRACE(code);
        console_.str("");
        auto statistic = Make(code, 3, {}, "out/snow.stat");
        EXPECT_EQ(status_, 17);
        EXPECT_FALSE(statistic->Valid());
        EXPECT_TRUE(Logged("error in statistic out/snow.stat: statistics code " +
                           std::to_string(code) +
                           " lies outside its range -1 to 1000 (none) or mode * 1000 + 1 to 999 "
                           "intervals per line"))
            << console_.str();
        EXPECT_EQ(statistic->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity),
                  -1);
        statistic->CloseStatistic();
        EXPECT_TRUE(table_[0].IsFree());
    }
}

TEST_F(ZonalStatisticTest, RelativeNamesGetTheOutputDirectory)
{
    std::filesystem::create_directory("out");
    struct Case
    {
        const char* name;
        std::string file;
        const char* directory;
        std::string expected;
    };
    const Case kCases[] = {
        {"relative", "a.txt", "out/", "out/a.txt"},
        {"joined without separator", "b.txt", "out/x", "out/xb.txt"},
        {"absolute", dir_.File("c.txt"), "out/", dir_.File("c.txt")},
        {"home", "~d.txt", "out/", "~d.txt"},
        {"no directory", "e.txt", nullptr, "e.txt"},
        {"empty directory", "f.txt", "", "f.txt"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        auto statistic = Make(1001, 3, {}, c.file.c_str(), c.directory);
        EXPECT_EQ(statistic->FileName(), c.expected);
    }
}

TEST_F(ZonalStatisticTest, HeaderEntersTheStatisticIntoTheTable)
{
    auto first = Make(2001);
    auto second = Make(5001, 3, {7});
    EXPECT_EQ(first->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity), 0);
    EXPECT_EQ(second->WriteHeader("prec", "(default)", table_.data(), kStatisticTableCapacity), 1);

    const StatisticEntry& entry = table_[1];
    EXPECT_EQ(entry.valuesPerLine, 2);
    EXPECT_STREQ(entry.name, "prec_submodel:(default)");
    EXPECT_EQ(entry.codes[1], 7u);
    EXPECT_EQ(entry.codes[2], 0u);
    EXPECT_EQ(entry.shares[1], 0.25);
    EXPECT_EQ(entry.shares[2], 1.0);
    EXPECT_EQ(entry.spareValues[1], 0.0);
    EXPECT_EQ(entry.year, 0);
    EXPECT_EQ(table_[0].valuesPerLine, 4);
    EXPECT_EQ(table_[0].codes[3], 9u);
    EXPECT_TRUE(table_[2].IsFree());

    // A reader of the table sees each newly stored line.
    second->NewInterval();
    second->AddValue(1, 1, 2, 6.0, 1.0);
    second->AddValue(1, 1, 1, 2.0, 1.0);
    second->CompleteInterval(2021, 3, 4, 5, 0);
    EXPECT_EQ(entry.currentValues[1], 6.0);
    EXPECT_EQ(entry.currentValues[2], 4.0);
    EXPECT_EQ(entry.year, 0);  // not updated after the header

    // A full table takes no more entries, but the header is still written.
    double taken[1] = {0.0};
    for (int i = 2; i < kStatisticTableCapacity; ++i)
    {
        table_[i].currentValues = taken;
    }
    auto third = Make(1001, 3, {}, "third.txt");
    EXPECT_EQ(third->WriteHeader("t", "m", table_.data(), kStatisticTableCapacity), -1);
    EXPECT_TRUE(table_.back().IsFree());
    EXPECT_TRUE(std::filesystem::exists("third.txt"));
}

TEST_F(ZonalStatisticTest, CloseClearsTheTableEntry)
{
    auto first = Make(2001, 3, {}, "first.txt");
    auto second = Make(1001, 3, {}, "second.txt");
    ASSERT_EQ(first->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity), 0);
    ASSERT_EQ(second->WriteHeader("prec", "snow", table_.data(), kStatisticTableCapacity), 1);
    first->CloseStatistic();
    // The arrays the entry pointed into are gone: a reader finds no entry instead.
    EXPECT_TRUE(table_[0].IsFree());
    EXPECT_EQ(table_[0].name, nullptr);
    EXPECT_EQ(table_[0].codes, nullptr);
    EXPECT_FALSE(table_[1].IsFree());
    EXPECT_STREQ(table_[1].name, "prec_submodel:snow");
    // A statistic entered later takes the freed entry.
    auto third = Make(1001, 3, {}, "third.txt");
    EXPECT_EQ(third->WriteHeader("t", "m", table_.data(), kStatisticTableCapacity), 0);
    // Closing again leaves the entry that another statistic took.
    first->CloseStatistic();
    EXPECT_STREQ(table_[0].name, "t_submodel:m");
}

TEST_F(ZonalStatisticTest, FullBufferIsWrittenAtOnce)
{
    auto statistic = Make(1001, 1);
    ASSERT_EQ(statistic->Capacity(), 43690);
    statistic->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity);
    const std::string header = tarnutest::ReadTextFile("stat.txt");
    for (long i = 1; i <= 43690; ++i)
    {
        statistic->NewInterval();
        statistic->AddValue(1, 1, 1, 0.5, 1.0);
        statistic->CompleteInterval(2020, 1, 1, 0, 0);
        if (i == 43689)
        {
            EXPECT_EQ(tarnutest::ReadTextFile("stat.txt"), header);
        }
    }
    EXPECT_EQ(statistic->StoredLines(), 0);
    std::string lines;
    for (long i = 0; i < 43690; ++i)
    {
        lines += "2020\t 1\t 1\t 0\t0.5\n";
    }
    EXPECT_EQ(tarnutest::ReadTextFile("stat.txt"), header + lines);
    EXPECT_TRUE(Logged("write stat.txt(1747600 of 2097152 buffer-bytes)")) << console_.str();

    // One more line waits for the end.
    statistic->NewInterval();
    statistic->CompleteInterval(2020, 1, 2, 0, 0);
    EXPECT_EQ(statistic->StoredLines(), 1);
    statistic->CloseStatistic();
    EXPECT_EQ(tarnutest::ReadTextFile("stat.txt"), header + lines + "2020\t 1\t 2\t 0\t0.0\n");
    // Closed: inert.
    statistic->NewInterval();
    statistic->CompleteInterval(2020, 1, 3, 0, 0);
    statistic->CloseStatistic();
    EXPECT_EQ(tarnutest::ReadTextFile("stat.txt"), header + lines + "2020\t 1\t 2\t 0\t0.0\n");
}

TEST_F(ZonalStatisticTest, FileThatCannotBeOpenedIsFatal)
{
    std::filesystem::create_directory("taken");
    tarnutest::WriteTextFile("blocker", "x");
    struct Case
    {
        const char* name;
        const char* file;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"a directory of the name", "taken", 15, "error opening \ntaken"},
        {"a file in the way of the directory", "blocker/stat.txt", 26,
         "error creating directory blocker for blocker/stat.txt (Not a directory)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto statistic = Make(2001, 3, {}, c.file);
        EXPECT_EQ(ThrownCode(
                      [&] {
                          statistic->WriteHeader("temp", "snow", table_.data(),
                                                 kStatisticTableCapacity);
                      }),
                  c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_TRUE(table_[0].IsFree());
        EXPECT_EQ(SigIntAction(), SIG_DFL);
    }
}

TEST_F(ZonalStatisticTest, FullDiskIsAWriteError)
{
    const std::vector<std::vector<Cell>> kIntervals = {{{1, 1.0}}, {{2, 1.0}}};
    // Header: the device takes nothing.
    auto header = Make(2001, 3, {}, "/dev/full");
    EXPECT_EQ(
        ThrownCode(
            [&] { header->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity); }),
        18);
    EXPECT_TRUE(Logged("write error /dev/full ! (18)")) << console_.str();
    EXPECT_TRUE(table_[0].IsFree());
    EXPECT_EQ(SigIntAction(), SIG_DFL);

    // Lines.
    console_.str("");
    auto lines = Make(2001, 3, {}, "/dev/full");
    RunIntervals(*lines, kIntervals);
    EXPECT_EQ(ThrownCode([&] { lines->FlushBuffer(); }), 18);
    EXPECT_TRUE(Logged("write error /dev/full ! (18)")) << console_.str();
    EXPECT_EQ(SigIntAction(), &OnCtrlC);
    // The failure is reported once: the release after it does not write the lines again.
    EXPECT_EQ(lines->StoredLines(), 0);
    EXPECT_EQ(ThrownCode([&] { lines->CloseStatistic(); }), 0);

    // An owner released while a failure unwinds (its destructor closes the statistic): the lines
    // are dropped, for a write failing in a destructor would end the program without its code.
    auto unwinding = Make(2001, 3, {}, "/dev/full");
    RunIntervals(*unwinding, kIntervals);
    struct Owner
    {
        zonalstatistic* statistic;
        ~Owner() { statistic->CloseStatistic(); }
    };
    EXPECT_EQ(ThrownCode(
                  [&]
                  {
                      Owner owner{unwinding.get()};
                      throw 64;
                  }),
              64);
}

// A file-size limit makes a regular file run full: what the failing write added is taken back.
TEST_F(ZonalStatisticTest, FailedWriteLeavesNoPartialText)
{
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction savedXfsz = {};
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedXfsz);
    auto limitTo = [&](rlim_t bytes)
    {
        struct rlimit limit = saved;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };

    // Header larger than the limit: the file stays empty.
    auto first = Make(2001, 3, {}, "first.txt");
    ASSERT_TRUE(limitTo(40));
    const int headerCode =
        ThrownCode([&] { first->WriteHeader("temp", "snow", table_.data(), 200); });
    ASSERT_TRUE(limitTo(saved.rlim_cur));
    EXPECT_EQ(headerCode, 18);
    EXPECT_EQ(tarnutest::ReadTextFile("first.txt"), "");

    // Lines beyond the limit: the file keeps its header and nothing of the lines.
    auto second = Make(2001, 3, {}, "second.txt");
    second->WriteHeader("temp", "snow", table_.data(), 200);
    const std::string header = tarnutest::ReadTextFile("second.txt");
    for (int i = 0; i < 10; ++i)
    {
        second->NewInterval();
        second->AddValue(1, 1, 1, 1.0, 1.0);
        second->CompleteInterval(2020, 1, 1, i, 0);
    }
    ASSERT_TRUE(limitTo(header.size() + 50));
    const int linesCode = ThrownCode([&] { second->FlushBuffer(); });
    ASSERT_TRUE(limitTo(saved.rlim_cur));
    sigaction(SIGXFSZ, &savedXfsz, nullptr);
    EXPECT_EQ(linesCode, 18);
    EXPECT_EQ(tarnutest::ReadTextFile("second.txt"), header);
    EXPECT_TRUE(Logged("write error second.txt ! (18)")) << console_.str();
}

TEST_F(ZonalStatisticTest, SigIntIgnoredWhileLinesAreWrittenAndReArmedAfter)
{
    ResetCtrlC();
    auto statistic = Make(1001, 3, {}, "lines.fifo");
    ASSERT_EQ(mkfifo("lines.fifo", 0600), 0);
    // Far more text than a pipe holds, so that the writer is still inside the write when the
    // reader looks at the signal action.
    for (int i = 0; i < 20000; ++i)
    {
        statistic->NewInterval();
        statistic->AddValue(1, 1, 1, 1.0, 1.0);
        statistic->CompleteInterval(2020, 1, 1, 0, 0);
    }
    SigIntHandler duringWrite = SIG_DFL;
    std::size_t received = 0;
    std::thread reader(
        [&]
        {
            const int fd = open("lines.fifo", O_RDONLY);
            if (fd < 0)
            {
                return;
            }
            struct pollfd ready = {fd, POLLIN, 0};
            poll(&ready, 1, 10000);
            duringWrite = SigIntAction();
            char buffer[65536];
            ssize_t n = 0;
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
            {
                received += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    statistic->FlushBuffer();
    reader.join();
    EXPECT_EQ(duringWrite, SIG_IGN);
    EXPECT_EQ(received, 20000u * std::string("2020\t 1\t 1\t 0\t1.000\n").size());
    EXPECT_EQ(SigIntAction(), &OnCtrlC);

    // The header sets the default action back.
    auto header = Make(1001);
    header->WriteHeader("temp", "snow", table_.data(), kStatisticTableCapacity);
    EXPECT_EQ(SigIntAction(), SIG_DFL);
}

}  // namespace
