#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "routing/sp_class.h"
#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::ThrownCode;
using tarnutest::WriteTextFile;

constexpr double kCellArea = 1e6;  // m2 of the test's 1000 m cells

// A lake on the cells of the 4 x 3 test grid in subbasin 10, whose other cells belong to it too.
class LakeTest : public tarnutest::RoutingTest
{
protected:
    struct Cell
    {
        int row;
        int column;
        double dem;  // m
    };
    // Five cells 99 to 100.5 m deep under a surface of 102.345 m.
    static std::vector<Cell> FiveCells()
    {
        return {{1, 1, 99.0}, {1, 2, 99.5}, {2, 1, 100.2}, {2, 2, 99.8}, {3, 1, 100.5}};
    }

    // The lake's grids: code on the cells, DEM + MAXPOND at top (m) there.
    void AddLake(const std::vector<Cell>& cells, int code, double top)
    {
        TestGrid& lakes = AddTestGrid("lake_codes", -9999.0);
        lakes_ = &lakes;
        zones_ = &AddTestGrid("zonegrid_soilmodel", 10.0);
        TestGrid& dem = AddTestGrid("[elevation_model]", 500.0);
        maxPond_ = &AddTestGrid("max_ponding_storage");
        ponding_ = &AddTestGrid("ponding_storage");
        transpiration_ = &AddTestGrid("real_transpiration0");
        input_ = &AddTestGrid("throughfall0");
        exchange_ = &AddTestGrid("q_downext");
        baseflow_ = &AddTestGrid("baseflow");
        for (const Cell& cell : cells)
        {
            lakes(cell.row, cell.column) = code;
            dem(cell.row, cell.column) = cell.dem;
            (*maxPond_)(cell.row, cell.column) = (top - cell.dem) * 1000.0;
        }
    }

    static std::string LakeSection()
    {
        return "[lake_model]\n1 flow control\n1\n0.08\n0.001\n0 readgrids\n";
    }

    static std::string Reservoir(int code, const std::string& volume)
    {
        return "SP " + std::to_string(code) + " (file = res" + std::to_string(code) +
               ".txt V0 = " + volume + " C0 = 0 0 0 0 0 0 0 0 0)\n";
    }

    std::unique_ptr<abflussmodellklasse> BuildLake(const std::string& descriptions,
                                                   const std::string& more, int& status)
    {
        Parts parts;
        parts.descriptions = descriptions;
        parts.more = more;
        return Build(parts, status);
    }

    // The routing built from parts and set up to run on the runoff; none when it fails.
    std::unique_ptr<abflussmodellklasse> Started(const Parts& parts, Runoff& runoff)
    {
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        if (status != 0)
        {
            return nullptr;
        }
        routing->SetQgArray(runoff.Arrays());
        routing->InitLakeCells(false);
        routing->InitRouting();
        routing->SetActive(1);
        return routing;
    }

    TestGrid* lakes_ = nullptr;
    TestGrid* zones_ = nullptr;
    TestGrid* maxPond_ = nullptr;
    TestGrid* ponding_ = nullptr;
    TestGrid* transpiration_ = nullptr;
    TestGrid* input_ = nullptr;
    TestGrid* exchange_ = nullptr;
    TestGrid* baseflow_ = nullptr;
};

TEST(LakeTableLevels, StepByTheLakesHeight)
{
    struct Case
    {
        double height;
        std::size_t rows;
    };
    // 234 steps of 0.01 m; 400 + 500 + ceil(6 / 0.05); one step; each with the bottom row.
    const Case kCases[] = {{2.345, 235}, {20.0, 1021}, {0.005, 2}, {4.0, 401}, {10.0, 701}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.height);
        const std::vector<double> levels = LakeTableLevels(100.0, c.height);
        EXPECT_EQ(levels.size(), c.rows);
        EXPECT_EQ(levels.front(), 100.0);
        EXPECT_DOUBLE_EQ(levels.back(), 100.0 - c.height);
        EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend()));
    }
    const std::vector<double> deep = LakeTableLevels(100.0, 20.0);
    EXPECT_DOUBLE_EQ(deep[400], 96.0);
    EXPECT_DOUBLE_EQ(deep[900], 86.0);
}

// The table's volumes are those of the cells under each level; level and volume convert into
// each other inside it and extrapolate beyond its ends.
TEST_F(LakeTest, BuildsItsLevelVolumeTableFromTheTerrain)
{
    struct Case
    {
        const char* name;
        std::vector<Cell> cells;
        double top;
        int rows;
    };
    const Case kCases[] = {
        {"five cells", FiveCells(), 102.345, 335},
        {"below sea level", {{1, 1, -12.0}, {2, 2, -11.0}}, -10.0, 201},
        {"of no height", {{1, 1, 50.0}, {1, 2, 50.0}}, 50.0, 2},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        testGrids_.clear();
        std::fill(pool_.begin() + 2, pool_.end(), GridPoolEntry{});
        AddLake(c.cells, 4, c.top);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = BuildLake(
            Head(10) + Reservoir(4, "1e6"), LakeSection() + RuleSection("reservoir", 4), status);
        ASSERT_EQ(status, 0) << console_.str();
        SP_class& lake = routing->Description(1).Reservoir(1);
        const LevelVolumeTable& table = lake.Table();
        ASSERT_EQ(table.RowCount(), c.rows);
        double bottom = c.cells[0].dem;
        for (const Cell& cell : c.cells)
        {
            bottom = std::min(bottom, cell.dem);
        }
        EXPECT_DOUBLE_EQ(table.levels.back(), bottom);
        EXPECT_EQ(table.volumes.back(), 0.0);
        for (int r = 0; r < table.RowCount(); ++r)
        {
            double volume = 0.0;
            for (const Cell& cell : c.cells)
            {
                volume += kCellArea * std::max(0.0, table.levels[r] - cell.dem);
            }
            EXPECT_NEAR(table.volumes[r], volume, 1e-6 * kCellArea) << r;
            EXPECT_NEAR(lake.LevelFromVolume(table.volumes[r]), table.levels[r], 1e-9) << r;
            EXPECT_NEAR(lake.VolumeFromLevel(table.levels[r]), table.volumes[r], 1e-3) << r;
            if (r + 1 < table.RowCount())
            {
                const double between = (table.levels[r] + table.levels[r + 1]) / 2.0;
                EXPECT_NEAR(lake.LevelFromVolume(lake.VolumeFromLevel(between)), between, 1e-9);
            }
        }
        // Above the top the first two rows extrapolate.
        const double above = table.levels[0] + 0.5;
        const double slope =
            (table.volumes[0] - table.volumes[1]) / (table.levels[0] - table.levels[1]);
        EXPECT_NEAR(lake.VolumeFromLevel(above), table.volumes[0] + 0.5 * slope, 1e-3);
        EXPECT_NEAR(lake.LevelFromVolume(table.volumes[0] + 0.5 * slope), above, 1e-9);

        // The start volume lies level over the cells and holds exactly 1e6 m3.
        double held = 0.0;
        for (const Cell& cell : c.cells)
        {
            held += (*ponding_)(cell.row, cell.column) / 1000.0 * kCellArea;
        }
        EXPECT_NEAR(held, 1e6, 1e-6);
        EXPECT_EQ(lake.LakeCellCount(), static_cast<int>(c.cells.size()));
    }
    const std::string file = ReadTextFile("W_V_Table_04.dat");
    EXPECT_EQ(
        file.rfind("waterlevel-volume-table lake 4\nLevel[m a.s.l.]\tVolume[m^3]\n50.01\t20000\n"
                   "50\t0\n",
                   0),
        0u)
        << file;
}

TEST_F(LakeTest, RefusesLakesItCannotBuild)
{
    struct Case
    {
        const char* name;
        double secondTop;  // DEM + MAXPOND of the second cell
        double secondZone;
        int code;  // of the lake in its SP entry
        std::string rule;
        int status;
        std::string message;
        double otherCode = -9999.0;  // lake code of cell (3, 4)
    };
    const Case kCases[] = {
        {"levels 0.005 m apart", 100.005, 10.0, 4, "2\n0 0\n1e9 1\n", 0, ""},
        // A lake cell of the soil model (a code of 0 or more) that no reservoir has is said: the
        // soil keeps it wet, but no reservoir routes its water.
        {"a cell of a lake no reservoir has", 100.0, 10.0, 4, "2\n0 0\n1e9 1\n", 0,
         "WARNING: grid lake_codes (lake_codes), cell row 3 column 4: lake code 7: no reservoir "
         "of [routing_model] has it (SP 4): the soil model keeps the cell wet as a lake, but no "
         "reservoir routes its water (1 cell(s) alike)",
         7.0},
        {"a cell of lake code 0", 100.0, 10.0, 4, "2\n0 0\n1e9 1\n", 0,
         "cell row 3 column 4: lake code 0: no reservoir of [routing_model] has it (SP 4)", 0.0},
        {"a cell below 0, no lake", 100.0, 10.0, 4, "2\n0 0\n1e9 1\n", 0, "", -1.0},
        {"levels 0.02 m apart", 100.02, 10.0, 4, "2\n0 0\n1e9 1\n", 213,
         "\n============== ERROR ====================\nError in initialization for lake 4.All "
         "Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row 1, "
         "col 2 is 99\nbut first value of dhm for this lake was 100\n"},
        {"a cell in another subbasin", 100.0, 20.0, 4, "2\n0 0\n1e9 1\n", 224,
         " error in routing description or LAKE grid:\n Lake 4 must be located completely "
         "within subbasin 10."},
        {"a code without cells", 100.0, 10.0, 6, "2\n0 0\n1e9 1\n", 224,
         "lake 6 of subbasin 10 has no cell in the grid lake_codes"},
        {"a rule of one row", 100.0, 10.0, 4, "1\n0 0\n", 17,
         "section [abstraction_rule_reservoir_4]: the rule of lake 4 has one row"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        testGrids_.clear();
        std::fill(pool_.begin() + 2, pool_.end(), GridPoolEntry{});
        AddLake({{1, 1, 98.0}, {1, 2, 99.0}}, 4, 100.0);
        (*maxPond_)(1, 2) = (c.secondTop - 99.0) * 1000.0;
        (*zones_)(1, 2) = c.secondZone;
        (*lakes_)(3, 4) = c.otherCode;
        int status = -1;
        BuildLake(Head(10) + Reservoir(c.code, "10"),
                  LakeSection() + RuleSection("reservoir", c.code, c.rule), status);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(Logged("no reservoir of [routing_model] has it"), c.otherCode >= 0.0);
    }
}

TEST_F(LakeTest, RefusesFilesItCannotWrite)
{
    AddLake(FiveCells(), 4, 102.345);
    const std::string rule = RuleSection("reservoir", 4);
    std::filesystem::create_directory("W_V_Table_04.dat");
    int status = -1;
    BuildLake(Head(10) + Reservoir(4, "10"), LakeSection() + rule, status);
    EXPECT_EQ(status, 225);
    EXPECT_TRUE(
        Logged("error opening W_V_Table_04.dat for writing the waterlevel-volume-relation "
               "to disk."));
    std::filesystem::remove("W_V_Table_04.dat");

    BuildLake(Head(10) + "SP 4 (file = no/res4.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n",
              LakeSection() + rule, status);
    EXPECT_EQ(status, 37);
    EXPECT_TRUE(Logged("error opening no/res4.txt for reservoir 4")) << console_.str();

    // A file that cannot be reopened for its rows.
    std::unique_ptr<abflussmodellklasse> routing =
        BuildLake(Head(10) + Reservoir(4, "10"), LakeSection() + rule, status);
    ASSERT_EQ(status, 0);
    SP_class& lake = routing->Description(1).Reservoir(1);
    lake.BufferOutputRow(2000, 1, 1, 1);
    std::filesystem::remove("res4.txt");
    std::filesystem::create_directory("res4.txt");
    EXPECT_EQ(ThrownCode([&] { routing->FlushStatistics(); }), 65);
    EXPECT_TRUE(Logged("error opening reservoir file res4.txt")) << console_.str();
}

// A plain reservoir: a warm-up pass changes nothing; a rule asking more than the volume and the
// inflow empties it; its rows show no lake.
TEST_F(LakeTest, PlainReservoirsBalanceTheirVolume)
{
    int status = -1;
    Parts parts;
    parts.descriptions = Head(10) + Reservoir(4, "1000");
    parts.more = RuleSection("reservoir", 4, "2\n0 10\n1e9 10\n");
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    SP_class& reservoir = routing->Description(1).Reservoir(1);
    ASSERT_EQ(reservoir.LakeFlag(), 0);
    const std::vector<std::vector<double>> outflow(1, std::vector<double>(12, 0.0));
    // Steps of 60 minutes with 0.5 m3/s flowing in.
    reservoir.ComputeBalance(nullptr, outflow, {0.5}, {}, 0, 60.0, 0.0, 0.0, 0, 0, 0, 0);
    EXPECT_EQ(reservoir.State()[0], 1000.0);
    EXPECT_LE(reservoir.Outflow(), 1000.0 / 3600.0);
    reservoir.ComputeBalance(nullptr, outflow, {0.5}, {}, 0, 60.0, 0.0, 0.0, 2000, 1, 1, 1);
    EXPECT_NEAR(reservoir.State()[0], 0.0, 1e-9);
    EXPECT_NEAR(reservoir.Outflow(), 2800.0 / 3600.0, 1e-12) << "(V + I) / m";
    const ReservoirBalance& b = reservoir.Balance();
    EXPECT_DOUBLE_EQ(b.Qin.volume, 1800.0);
    EXPECT_DOUBLE_EQ(b.Qin.rate, 0.5);
    reservoir.BufferOutputRow(2000, 1, 1, 1);
    routing->FlushStatistics();
    std::istringstream rows(ReadTextFile("res4.txt"));
    std::string line;
    for (int header = 0; header < 4; ++header)
    {
        std::getline(rows, line);
    }
    // The date, W, A, V, then volume, depth and rate of Qin, Qout and the seven others.
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
    {
        fields.push_back(field);
    }
    ASSERT_EQ(fields.size(), 34u) << line;
    EXPECT_NEAR(std::stod(fields[6]), 0.0, 1e-9);
    fields[6] = "0";
    std::vector<std::string> expected = {"2000", " 1", " 1",  " 1",   "0", "0",       "0",
                                         "1800", "0",  "0.5", "2800", "0", "0.777778"};
    expected.resize(34, "0");
    EXPECT_EQ(fields, expected);
}

// A year of random inflow, rain, evaporation and groundwater exchange through a lake, then a
// plain reservoir: every step the volume changes by its balance terms, the release never takes
// more than there is, and what enters a description leaves it or stays in it.
TEST_F(LakeTest, ConservesWaterOverAYear)
{
    for (const bool lake : {true, false})
    {
        SCOPED_TRACE(lake ? "lake" : "plain reservoir");
        testGrids_.clear();
        std::fill(pool_.begin() + 2, pool_.end(), GridPoolEntry{});
        AddLake(FiveCells(), 4, 102.345);
        Parts parts;
        parts.timeStep = "1440";
        parts.descriptions = Head(10, "3") + Tributary(20) +
                             "AL 1 (modus = "
                             "intern_with_rule_from_reservoir)\nAL 2 (modus = extern a2.txt 0 0.01 "
                             "1000 mm)\n" +
                             Reservoir(4, "1.2e7") + Head(30) + Tributary(40) + "ZL 1 Q = intern " +
                             Channel() + "\n";
        parts.more = (lake ? LakeSection() : std::string("[lake_model]\n0\n")) +
                     RuleSection("reservoir", 4, "3\n0 0\n5e6 0\n2e7 200\n") +
                     RuleSection("abstraction", 1, "2\n0 0.5\n1e9 0.5\n");
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Started(parts, runoff);
        ASSERT_NE(routing, nullptr) << console_.str();
        routingclass& d = routing->Description(1);
        SP_class& reservoir = d.Reservoir(1);
        std::mt19937 random(27);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const double m = 86400.0;
        double previous = reservoir.State()[0];
        for (int t = 1; t <= 365; ++t)
        {
            SCOPED_TRACE(t);
            for (int i = 1; i <= kSubbasins; ++i)
            {
                runoff.values[0][i] = 150.0 * uniform(random);
            }
            // Rain, evaporation and exchange (both ways, up to 0.7 mm) on the cells under water:
            // they stay under water.
            for (const Cell& cell : FiveCells())
            {
                double& p = (*ponding_)(cell.row, cell.column);
                const bool wet = lake && p > 10.0;
                const double rain = wet ? 15.0 * uniform(random) : 0.0;
                const double etr = wet ? 4.0 * uniform(random) : 0.0;
                const double q =
                    wet ? (uniform(random) < 0.5 ? -1.0 : 1.0) * (1e-9 + 7e-9 * uniform(random))
                        : 0.0;  // m/s
                (*input_)(cell.row, cell.column) = rain;
                (*transpiration_)(cell.row, cell.column) = etr;
                (*exchange_)(cell.row, cell.column) = q;
                p += rain - etr + q * m * 1000.0;
            }
            RunStep(*routing, t, 1440);
            const ReservoirBalance& b = reservoir.Balance();
            const double V = reservoir.State()[0];
            ASSERT_GE(V, 0.0);
            ASSERT_GE(b.Qout.volume, 0.0);
            const double drawn =
                (d.Abstraction(1).CurrentValues()[0] + d.Abstraction(2).CurrentValues()[0]) * m;
            EXPECT_NEAR(b.Abstr.volume, drawn, 1e-9 * std::max(1.0, drawn));
            // The drawn water enters the internal inflow of the other description (10 km2).
            EXPECT_NEAR(routing->SubbasinOutflow()[0][kSubbasins + 1],
                        d.Abstraction(1).CurrentValues()[0] * 0.06 * 1440.0 / 10.0, 1e-12);
            const double change = b.Qin.volume + b.QGW.volume + b.PREC.volume - b.ETR.volume -
                                  b.Irrig.volume - b.Abstr.volume - b.Qout.volume;
            const double roundOff = 1e-9 * std::max(previous, 1e6);
            EXPECT_NEAR(V - previous, change, roundOff);
            EXPECT_NEAR(b.Err.volume, 0.0, roundOff);
            if (lake)
            {
                EXPECT_DOUBLE_EQ(b.dV.volume, change);
                double held = 0.0;
                for (const Cell& cell : FiveCells())
                {
                    held += (*ponding_)(cell.row, cell.column) / 1000.0 * kCellArea;
                }
                EXPECT_NEAR(held, V, roundOff);
            }
            previous = V;
        }
        EXPECT_GT(d.Abstraction(1).CurrentValues()[0], 0.0);
        EXPECT_GT(reservoir.Balance().Qout.volume, 0.0);
        EXPECT_GT(reservoir.State()[0], 5e6);
        routing->ReleaseModule();
        for (const char* file : {"res4.txt", "a2.txt"})
        {
            SCOPED_TRACE(file);
            std::istringstream rows(ReadTextFile(file));
            std::string line;
            int count = 0;
            while (std::getline(rows, line))
            {
                ++count;
            }
            EXPECT_EQ(count, 3 + 365);
        }
    }
}

// Without a reservoir an abstraction takes its water from the outlet, and an internal one hands
// it to its inflow in the other description.
TEST_F(LakeTest, AbstractionsTakeFromTheOutletAndFeedTheirInflow)
{
    Parts parts;
    parts.timeStep = "1440";
    parts.descriptions = Head(10, "3") + Tributary(20) + "AL 1 (modus = intern 0 0.5 1000 mm)\n" +
                         Head(30) + Tributary(40) + "ZL 1 Q = intern " + Channel() + "\n";
    Runoff runoff(1, kSubbasins);
    for (int i = 1; i <= kSubbasins; ++i)
    {
        runoff.values[0][i] = 4.0;
    }
    std::unique_ptr<abflussmodellklasse> routing = Started(parts, runoff);
    ASSERT_NE(routing, nullptr) << console_.str();
    RunStep(*routing, 1, 1440);
    const AL_class& abstraction = routing->Description(1).Abstraction(1);
    const double left = routing->SubbasinOutflow()[0][1];  // mm over 3 km2
    ASSERT_GT(left, 0.0);
    // Half of the outlet's water leaves: as much as is left.
    EXPECT_NEAR(abstraction.CurrentValues()[0], left * 3.0 * 16.6666667 / 1440.0, 1e-12);
    EXPECT_NEAR(routing->SubbasinOutflow()[0][kSubbasins + 1],
                abstraction.CurrentValues()[0] * 0.06 * 1440.0 / 10.0, 1e-12);
}

}  // namespace

// Two reservoirs in a row: the abstraction of mode 8 draws on the last alone, so that what enters
// the description leaves it by the release or the abstraction, or stays in the two.
TEST_F(LakeTest, TwoReservoirsDrawAnAbstractionOnce)
{
    Parts parts;
    parts.timeStep = "1440";
    parts.descriptions = Head(10, "3") + Tributary(20) +
                         "AL 1 (modus = intern_with_rule_from_reservoir)\n" + Reservoir(4, "2e6") +
                         Reservoir(5, "1e6") + Head(30) + Tributary(40) + "ZL 1 Q = intern " +
                         Channel() + "\n";
    parts.more = RuleSection("reservoir", 4, "2\n0 0\n1e7 50\n") +
                 RuleSection("reservoir", 5, "2\n0 0\n1e7 20\n") +
                 RuleSection("abstraction", 1, "2\n0 0.3\n1e9 0.3\n");
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Started(parts, runoff);
    ASSERT_NE(routing, nullptr) << console_.str();
    routingclass& d = routing->Description(1);
    const SP_class& first = d.Reservoir(1);
    const SP_class& last = d.Reservoir(2);
    const double m = 86400.0;
    double stored = first.State()[0] + last.State()[0];
    for (int t = 1; t <= 30; ++t)
    {
        SCOPED_TRACE(t);
        for (int i = 1; i <= kSubbasins; ++i)
        {
            runoff.values[0][i] = 5.0 + (t * i) % 11;
        }
        RunStep(*routing, t, 1440);
        const double drawn = d.Abstraction(1).CurrentValues()[0] * m;
        EXPECT_NEAR(drawn, 0.3 * m, 1e-6);
        EXPECT_EQ(first.Balance().Abstr.volume, 0.0);
        EXPECT_DOUBLE_EQ(last.Balance().Abstr.volume, drawn);
        const double now = first.State()[0] + last.State()[0];
        // Between the reservoirs the release passes as a depth: the factor 16.6666667 of the
        // conversion back to m3/s is 1000 / 60 to 2e-9.
        const double passed = first.Balance().Qout.volume;
        EXPECT_NEAR(last.Balance().Qin.volume, passed, 3e-9 * passed);
        EXPECT_NEAR(first.Balance().Qin.volume - last.Balance().Qout.volume - drawn, now - stored,
                    3e-9 * passed + 1e-6);
        stored = now;
    }
}
