#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "routing/abfluss.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/routing/routingfixture.h"

namespace
{

class RoutingMpiTest : public tarnutest::RoutingTest
{
protected:
    RoutingMpiTest()
    {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
        MPI_Comm_size(MPI_COMM_WORLD, &size_);
    }

    // The first basin of the grid fixtures divided among the instances, with lake cells where
    // row + column is a multiple of 5; the first instance holds every row.
    struct LakeBasin
    {
        explicit LakeBasin(DiagStream& diag)
            : basin(tarnutest::Basins()[0].basin),
              run(basin, tarnutest::EqualMeasures(), diag),
              nrows(tarnutest::Rows(basin)),
              ncols(tarnutest::Columns(basin)),
              first(run.decomposition.instance == 0 ? 1 : FirstHeldRow(run.decomposition)),
              last(run.decomposition.instance == 0 ? nrows : LastHeldRow(run.decomposition))
        {
        }
        bool IsLake(int r, int c) const
        {
            return tarnutest::Valid(basin, r, c) && (r + c) % 5 == 0;
        }
        const tarnutest::Basin& basin;
        tarnutest::Decomposed run;
        int nrows;
        int ncols;
        int first;  // held rows
        int last;
    };

    // The arguments of the routing on the basin, divided among the instances or with this
    // instance's rows alone.
    SubModelArguments BasinArguments(LakeBasin& lake, const std::string& control, bool divided)
    {
        const MpiDecomposition& d = lake.run.decomposition;
        SubModelArguments a = RoutingArguments();
        a.controlFileCopy = control.c_str();
        a.ncols = lake.ncols;
        a.nrows = lake.nrows;
        a.firstRow = divided ? d.firstRow : lake.first;
        a.lastRow = divided ? d.lastRow : lake.last;
        a.columnRange = const_cast<ColumnRange*>(d.columnRange.data());
        a.decomposition = divided ? &lake.run.decomposition : nullptr;
        return a;
    }

    int rank_ = 0;
    int size_ = 1;
};

// The routing works on the first instance: it alone reads the section beyond the control flag,
// builds the network and writes the tables, statistics and element files; every other instance
// only keeps whether the routing is on.
TEST_F(RoutingMpiTest, OnlyTheFirstInstanceReadsAndWritesFiles)
{
    for (const int flag : {0, 1})
    {
        SCOPED_TRACE(flag);
        Parts parts;
        parts.controlFlag = flag;
        parts.descriptions =
            Head(10) + Tributary(20) + "SP 4 (file = res4.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n";
        parts.more = RuleSection("reservoir", 4);
        // The other instances would fail on their section if they read beyond its flag.
        if (rank_ != 0)
        {
            parts.tableLine = "0 0 0 0";
            parts.outputInterval = "";
        }
        const std::string control = "control_" + std::to_string(rank_) + ".txt";
        tarnutest::WriteTextFile(control, ControlText(parts));
        outputDirectory_ = "out_" + std::to_string(rank_) + "/";
        std::filesystem::create_directory(outputDirectory_);
        SubModelArguments arguments = RoutingArguments();
        arguments.controlFileCopy = control.c_str();
        int status = -1;
        abflussmodellklasse routing(status, arguments, "routing_model", 0, nullptr, 0);
        EXPECT_EQ(status, 0) << console_.str();
        EXPECT_EQ(routing.GetRoutingActive(), rank_ == 0 ? 1 : flag);
        const bool builds = rank_ == 0 && flag != 0;
        EXPECT_EQ(routing.GetControlFlag(), builds ? 1 : 0);
        EXPECT_EQ(routing.GetRoutingTargets() != nullptr, builds);
        EXPECT_EQ(routing.GetMaxIrrig() != nullptr, builds);
        EXPECT_EQ(routing.GetPrecOnLakesIndex() > 0, builds);
        EXPECT_FALSE(ControlFileIsOpen());
        MPI_Barrier(MPI_COMM_WORLD);
        if (rank_ == 0)
        {
            for (int r = 0; r < size_; ++r)
            {
                SCOPED_TRACE(r);
                const std::string out = "out_" + std::to_string(r) + "/";
                EXPECT_EQ(std::filesystem::exists(out + "routed.stat"), r == 0 && flag != 0);
                EXPECT_EQ(std::filesystem::exists(out + "res4.txt"), r == 0 && flag != 0);
            }
            EXPECT_EQ(std::filesystem::exists("wq_table.002"), flag != 0);
        }
        // The instances share the working directory: none removes a file before the first
        // instance has looked.
        MPI_Barrier(MPI_COMM_WORLD);
        routing.ReleaseModule();
        EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
        if (rank_ == 0)
        {
            std::filesystem::remove("wq_table.002");
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// The lake cells of every instance travel to the first instance and back each step: the first
// instance sees every owner's ponding storage and water input, the owners get their ponding
// storage back bit for bit, and the routed statistic is the one the first instance writes alone
// without lakes, whatever the number of instances.
TEST_F(RoutingMpiTest, LakeCellsTravelAndTheRoutedStatisticStaysTheSame)
{
    LakeBasin lake(diag_);
    tarnutest::Decomposed& run = lake.run;
    const int ncols = lake.ncols;
    const int first = lake.first;
    const int last = lake.last;
    const auto isLake = [&](int r, int c) { return lake.IsLake(r, c); };
    tarnutest::TestMatrix lakes = run.NewGrid(tarnutest::kNodata);
    tarnutest::TestMatrix ponding = run.NewGrid(0.0);
    tarnutest::TestMatrix transpiration = run.NewGrid(0.0);
    tarnutest::TestMatrix input = run.NewGrid(0.0);
    std::int64_t lakeCells = 0;
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (isLake(r, c))
            {
                lakes.Rows()[r][c] = 1.0;
                lakeCells += run.Own(r, c) ? 1 : 0;
            }
        }
    }
    AddPoolGrid("lake_codes", lakes.Rows());
    AddPoolGrid("ponding_storage", ponding.Rows());
    AddPoolGrid("real_transpiration0", transpiration.Rows());
    AddPoolGrid("throughfall0", input.Rows());

    Parts parts;
    parts.statLine = "routed.stat 2001 statistic";
    parts.descriptions = Head(30) + Tributary(40) + Head(10) + Tributary(20) + Tributary(30) +
                         "SUMTRIB 50&60 " + Channel() + "\n";
    const auto runoff = [](Runoff& r, int t)
    {
        for (int i = 1; i <= kSubbasins; ++i)
        {
            r.values[0][i] = 0.1 * i + 0.05 * ((t * i) % 7);
        }
    };
    const auto arguments = [&](const std::string& control)
    { return BasinArguments(lake, control, true); };
    constexpr int kSteps = 6;

    // The first instance alone, without lakes.
    if (rank_ == 0)
    {
        parts.more = "[lake_model]\n0 flow control\n";
        const std::string control = "reference.txt";
        tarnutest::WriteTextFile(control, ControlText(parts));
        outputDirectory_ = "reference/";
        std::filesystem::create_directory(outputDirectory_);
        SubModelArguments a = arguments(control);
        a.decomposition = nullptr;
        int status = -1;
        abflussmodellklasse routing(status, a, "routing_model", 0, nullptr, 0);
        ASSERT_EQ(status, 0) << console_.str();
        Runoff r(1, kSubbasins);
        runoff(r, 0);
        routing.SetQgArray(r.Arrays());
        routing.InitLakeCells(false);
        routing.InitRouting();
        routing.SetActive(1);
        for (int t = 1; t <= kSteps; ++t)
        {
            runoff(r, t);
            RunStep(routing, t, 60);
        }
        routing.ReleaseModule();
    }

    parts.more = "[lake_model]\n1 flow control\n1\n0.08\n0.001\n0 readgrids\n";
    const std::string control = "control_" + std::to_string(rank_) + ".txt";
    tarnutest::WriteTextFile(control, ControlText(parts));
    outputDirectory_ = "decomposed/";
    if (rank_ == 0)
    {
        std::filesystem::create_directory(outputDirectory_);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    int status = -1;
    abflussmodellklasse routing(status, arguments(control), "routing_model", 0, nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    Runoff r(1, kSubbasins);
    runoff(r, 0);
    routing.SetQgArray(r.Arrays());
    // No lake of a description lies on these cells: what the first instance holds of the others'
    // cells is no pond of theirs, and every owner keeps its own (-1), while the first instance
    // takes them.
    for (int row = first; row <= last; ++row)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            ponding.Rows()[row][c] =
                rank_ == 0 && !run.Own(row, c) ? 3.0 * tarnutest::CellValue(row, c) : -1.0;
        }
    }
    routing.InitLakeCells(false);
    for (int row = first; row <= last; ++row)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (isLake(row, c) && (run.Own(row, c) || rank_ == 0))
            {
                EXPECT_EQ(ponding.Rows()[row][c], -1.0);
            }
        }
    }
    std::int64_t total = 0;
    MPI_Allreduce(&lakeCells, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    ASSERT_EQ(routing.LakeCells().size(), static_cast<std::size_t>(size_) + 1);
    EXPECT_EQ(routing.LakeCells()[rank_], lakeCells);
    ASSERT_GT(total, 2);
    routing.InitRouting();
    routing.SetActive(1);
    for (int t = 1; t <= kSteps; ++t)
    {
        SCOPED_TRACE(t);
        runoff(r, t);
        for (int row = first; row <= last; ++row)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                const bool own = run.Own(row, c);
                ponding.Rows()[row][c] = own ? tarnutest::CellValue(row, c) + t : -1.0;
                input.Rows()[row][c] = own ? 2.0 * tarnutest::CellValue(row, c) + t : -1.0;
            }
        }
        RunStep(routing, t, 60);
        const Matrix precOnLakes = rank_ == 0 ? pool_[routing.GetPrecOnLakesIndex()].data : nullptr;
        for (int row = first; row <= last; ++row)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (!isLake(row, c) || (rank_ != 0 && !run.Own(row, c)))
                {
                    continue;
                }
                EXPECT_EQ(ponding.Rows()[row][c], tarnutest::CellValue(row, c) + t)
                    << row << " " << c;
                if (rank_ == 0)
                {
                    EXPECT_EQ(precOnLakes[row][c], 2.0 * tarnutest::CellValue(row, c) + t)
                        << row << " " << c;
                }
            }
        }
    }
    routing.ReleaseModule();
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0)
    {
        const std::string routed = tarnutest::ReadTextFile("decomposed/routed.stat");
        EXPECT_NE(routed.find("2000\t 1\t 1\t 6\t"), std::string::npos) << routed;
        EXPECT_EQ(routed, tarnutest::ReadTextFile("reference/routed.stat"));
    }
}

// A lake whose cells lie in the rows of every instance: the first instance balances it from the
// cells of all owners and hands every owner its share of the level, so that the reservoir's rows
// and the ponding storage are those of one instance holding the whole grid.
TEST_F(RoutingMpiTest, ALakeAcrossTheInstancesBalancesAsOnOne)
{
    LakeBasin lake(diag_);
    tarnutest::Decomposed& run = lake.run;
    const tarnutest::Basin& basin = lake.basin;
    const int nrows = lake.nrows;
    const int ncols = lake.ncols;
    const int first = lake.first;
    const int last = lake.last;
    const auto isLake = [&](int r, int c) { return lake.IsLake(r, c); };
    tarnutest::TestMatrix lakes = run.NewGrid(tarnutest::kNodata);
    tarnutest::TestMatrix zones = run.NewGrid(tarnutest::kNodata);
    tarnutest::TestMatrix dem = run.NewGrid(0.0);
    tarnutest::TestMatrix maxPond = run.NewGrid(0.0);
    tarnutest::TestMatrix ponding = run.NewGrid(0.0);
    tarnutest::TestMatrix transpiration = run.NewGrid(0.0);
    tarnutest::TestMatrix input = run.NewGrid(0.0);
    std::vector<std::pair<int, int>> lakeCells;  // of the whole grid, in row order
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (isLake(r, c))
            {
                lakeCells.emplace_back(r, c);
            }
        }
    }
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!tarnutest::Valid(basin, r, c))
            {
                continue;
            }
            zones.Rows()[r][c] = 10.0;
            dem.Rows()[r][c] = 100.0 + 0.1 * ((7 * r + 3 * c) % 10);
            maxPond.Rows()[r][c] = (101.5 - dem.Rows()[r][c]) * 1000.0;
            if (isLake(r, c))
            {
                lakes.Rows()[r][c] = 4.0;
            }
        }
    }
    const auto owned = std::count_if(lakeCells.begin(), lakeCells.end(),
                                     [&](const std::pair<int, int>& cell)
                                     { return run.Own(cell.first, cell.second); });
    EXPECT_GT(owned, 0) << "every instance owns lake cells";
    AddPoolGrid("lake_codes", lakes.Rows());
    AddPoolGrid("zonegrid_soilmodel", zones.Rows());
    AddPoolGrid("[elevation_model]", dem.Rows());
    AddPoolGrid("max_ponding_storage", maxPond.Rows());
    AddPoolGrid("ponding_storage", ponding.Rows());
    AddPoolGrid("real_transpiration0", transpiration.Rows());
    AddPoolGrid("throughfall0", input.Rows());

    Parts parts;
    parts.timeStep = "1440";
    parts.descriptions = Head(10) + Tributary(20) +
                         "SP 4 (file = res4.txt V0 = 3e6 C0 = 0 0 0 0 0 0 "
                         "0 0 0)\n";
    parts.more = "[lake_model]\n1 flow control\n1\n0.08\n0.001\n0 readgrids\n" +
                 RuleSection("reservoir", 4, "3\n0 0\n1e6 1\n1e8 100\n");
    const std::string control = "control_" + std::to_string(rank_) + ".txt";
    tarnutest::WriteTextFile(control, ControlText(parts));
    constexpr int kSteps = 8;
    // Rain and evaporation of a step on the cells under water, as the soil model would leave them.
    const auto weather = [&](int t, bool decomposed)
    {
        for (int r = first; r <= last; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (!isLake(r, c) || (decomposed && !run.Own(r, c)))
                {
                    continue;
                }
                const double rain = 5.0 + (r * t + c) % 7;
                const double etr = 1.0 + (r + c * t) % 3;
                input.Rows()[r][c] = rain;
                transpiration.Rows()[r][c] = etr;
                double& p = ponding.Rows()[r][c];
                p = p > etr ? p + rain - etr : p;
            }
        }
    };
    // Per step the ponding storage of every lake cell, as one instance leaves it.
    std::vector<double> expected(static_cast<std::size_t>(kSteps) * lakeCells.size(), 0.0);
    const auto runLake = [&](bool decomposed, const std::string& directory)
    {
        outputDirectory_ = directory;
        if (rank_ == 0)
        {
            std::filesystem::create_directory(directory);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        const SubModelArguments a = BasinArguments(lake, control, decomposed);
        int status = -1;
        abflussmodellklasse routing(status, a, "routing_model", 0, nullptr, 0);
        ASSERT_EQ(status, 0) << console_.str();
        Runoff r(1, kSubbasins);
        for (int i = 1; i <= kSubbasins; ++i)
        {
            r.values[0][i] = 2.0 * i;
        }
        routing.SetQgArray(r.Arrays());
        routing.InitLakeCells(false);
        routing.InitRouting();
        routing.SetActive(1);
        for (int t = 1; t <= kSteps; ++t)
        {
            SCOPED_TRACE(t);
            weather(t, decomposed);
            RunStep(routing, t, 1440);
            for (std::size_t k = 0; k < lakeCells.size(); ++k)
            {
                const auto [row, c] = lakeCells[k];
                double& value = expected[static_cast<std::size_t>(t - 1) * lakeCells.size() + k];
                if (!decomposed && rank_ == 0)
                {
                    value = ponding.Rows()[row][c];
                }
                else if (decomposed && run.Own(row, c))
                {
                    EXPECT_EQ(ponding.Rows()[row][c], value) << row << " " << c;
                }
            }
        }
        routing.ReleaseModule();
        MPI_Barrier(MPI_COMM_WORLD);
    };
    runLake(false, "whole/");
    MPI_Bcast(expected.data(), static_cast<int>(expected.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.0);
    // The instances start from the start volume again, spread on the first instance.
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            ponding.Rows()[r][c] = 0.0;
        }
    }
    runLake(true, "decomposed/");
    if (rank_ == 0)
    {
        const std::string rows = tarnutest::ReadTextFile("decomposed/res4.txt");
        EXPECT_NE(rows.find("2000\t 1\t 8\t 1\t"), std::string::npos) << rows;
        EXPECT_EQ(rows, tarnutest::ReadTextFile("whole/res4.txt"));
    }
}

// Two lake cells of one lake on different instances (at 3 instances): the first instance mixes
// the tracers of both ponds, as the soil model keeps them (a mass per mm of water, or a
// concentration for an evaporating tracer), and hands each owner its pond and tracer back, as on
// one instance; the ponds on land (lake code -1) stay as their owners have them. Cell area 1e6
// m2; cell A at DEM 100 m, B at 100.5 m, both below 101.5 m.
TEST_F(RoutingMpiTest, LakeTracersTravelBetweenPondsAndLake)
{
    LakeBasin lake(diag_);
    tarnutest::Decomposed& run = lake.run;
    const int ncols = lake.ncols;
    const int first = lake.first;
    const int last = lake.last;
    struct LakeCell
    {
        int row;
        int column;
        double dem;    // m
        double start;  // mm of pond from 9e5 m3 at the level 100.7 m
        double pond;   // mm, as the soil leaves it before the step
        double mass;   // tracer 1 (mm times concentration)
        double conc;   // tracer 2 (evaporating)
        double after;  // mm at the level 101.15 m that 1.8e6 m3 reach
    };
    const LakeCell cells[] = {{2, 5, 100.0, 700.0, 1200.0, 2400.0, 10.0, 1150.0},
                              {9, 7, 100.5, 200.0, 600.0, 3000.0, 40.0, 650.0}};
    int owners[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
    {
        owners[k] = run.Own(cells[k].row, cells[k].column) ? rank_ : 0;
    }
    MPI_Allreduce(MPI_IN_PLACE, owners, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (size_ == 3)
    {
        EXPECT_NE(owners[0], owners[1]) << "the two lake cells lie on different instances";
    }

    tarnutest::TestMatrix lakes = run.NewGrid(tarnutest::kNodata);
    tarnutest::TestMatrix zones = run.NewGrid(tarnutest::kNodata);
    tarnutest::TestMatrix dem = run.NewGrid(0.0);
    tarnutest::TestMatrix maxPond = run.NewGrid(0.0);
    tarnutest::TestMatrix ponding = run.NewGrid(0.0);
    tarnutest::TestMatrix zero = run.NewGrid(0.0);
    tarnutest::TestStack mass = run.NewStack(1, 0.0);
    tarnutest::TestStack conc = run.NewStack(1, 0.0);
    // Land is -1 in the lake codes, as the soil model has it, and holds 3 mm in its ponds.
    constexpr double kLandPond = 3.0;  // mm
    const auto land = [&](int r, int c)
    { return tarnutest::Valid(lake.basin, r, c) && lakes.Rows()[r][c] == -1.0; };
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const bool valid = tarnutest::Valid(lake.basin, r, c);
            zones.Rows()[r][c] = valid ? 10.0 : tarnutest::kNodata;
            lakes.Rows()[r][c] = valid ? -1.0 : tarnutest::kNodata;
        }
    }
    for (const LakeCell& cell : cells)
    {
        if (cell.row >= first && cell.row <= last)
        {
            lakes.Rows()[cell.row][cell.column] = 4.0;
            dem.Rows()[cell.row][cell.column] = cell.dem;
            maxPond.Rows()[cell.row][cell.column] = (101.5 - cell.dem) * 1000.0;
        }
    }
    AddPoolGrid("lake_codes", lakes.Rows());
    AddPoolGrid("zonegrid_soilmodel", zones.Rows());
    AddPoolGrid("[elevation_model]", dem.Rows());
    AddPoolGrid("max_ponding_storage", maxPond.Rows());
    AddPoolGrid("ponding_storage", ponding.Rows());
    AddPoolGrid("real_transpiration0", zero.Rows());
    AddPoolGrid("throughfall0", zero.Rows());
    pool_[AddPoolGrid("concstor_tracer_1_unsatzon_model")].stack = mass.Cells();
    pool_[AddPoolGrid("concstor_tracer_2_unsatzon_model")].stack = conc.Cells();
    UseTracers(2, 1.0);
    tracers_[1].radioactive = 0;
    tracers_[2].evaporating = 1;

    Parts parts;
    parts.timeStep = "1440";
    parts.descriptions =
        Head(10) + Tributary(20) + "SP 4 (file = res4.txt V0 = 9e5 C0 = 2 10 0 0 0 0 0 0 0)\n";
    parts.more =
        "[lake_model]\n1 flow control\n1\n0.08\n0.001\n0 readgrids\n" + RuleSection("reservoir", 4);
    const std::string control = "control_" + std::to_string(rank_) + ".txt";
    tarnutest::WriteTextFile(control, ControlText(parts));
    std::vector<double> lakeState;
    for (const bool decomposed : {false, true})
    {
        SCOPED_TRACE(decomposed ? "divided" : "whole on the first instance");
        const SubModelArguments a = BasinArguments(lake, control, decomposed);
        const auto own = [&](const LakeCell& cell)
        { return decomposed ? run.Own(cell.row, cell.column) : rank_ == 0; };
        // The soil's ponds: the first instance holds nodata at the cells of the others.
        for (int r = first; r <= last; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                ponding.Rows()[r][c] = !decomposed || run.Own(r, c) ? (land(r, c) ? kLandPond : 0.0)
                                                                    : tarnutest::kNodata;
            }
        }
        const auto expectLandKept = [&]
        {
            for (int r = first; r <= last; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    if (land(r, c) && (decomposed ? run.Own(r, c) : rank_ == 0))
                    {
                        EXPECT_EQ(ponding.Rows()[r][c], kLandPond) << r << " " << c;
                    }
                }
            }
        };
        int status = -1;
        abflussmodellklasse routing(status, a, "routing_model", 2, tracers_.data(), 0);
        ASSERT_EQ(status, 0) << console_.str();
        Runoff r(3, kSubbasins);
        routing.SetQgArray(r.Arrays());
        routing.InitLakeCells(false);
        routing.InitRouting();
        routing.SetActive(1);
        expectLandKept();
        // The lake's start lies on its cells: 9e5 m3 at 2 and 10.
        for (const LakeCell& cell : cells)
        {
            if (own(cell))
            {
                EXPECT_NEAR(ponding.Rows()[cell.row][cell.column], cell.start, 1e-9);
                EXPECT_NEAR(mass.Cells()[cell.row][cell.column][0], 2.0 * cell.start, 1e-9);
                EXPECT_NEAR(conc.Cells()[cell.row][cell.column][0], 10.0, 1e-12);
            }
        }
        // The soil's step: 1.8e6 m3 holding 5.4e6 of tracer 1 and (12 + 24) e6 of tracer 2.
        for (const LakeCell& cell : cells)
        {
            if (own(cell))
            {
                ponding.Rows()[cell.row][cell.column] = cell.pond;
                mass.Cells()[cell.row][cell.column][0] = cell.mass;
                conc.Cells()[cell.row][cell.column][0] = cell.conc;
            }
        }
        RunStep(routing, 1, 1440);
        if (rank_ == 0)
        {
            const std::vector<double>& state = routing.Description(1).Reservoir(1).State();
            EXPECT_NEAR(state[0], 1.8e6, 1e-6);
            EXPECT_NEAR(state[1] * state[0], 5.4e6, 1e-6) << "the ponds' mass reaches the lake";
            EXPECT_NEAR(state[1], 3.0, 1e-12);
            EXPECT_NEAR(state[2], 20.0, 1e-12);
            if (lakeState.empty())
            {
                lakeState = state;
            }
            else
            {
                EXPECT_EQ(state, lakeState);
            }
        }
        // The lake lies level again, and its mass went back into the ponds: 3450 + 1950 = 5400.
        for (const LakeCell& cell : cells)
        {
            if (own(cell))
            {
                EXPECT_NEAR(ponding.Rows()[cell.row][cell.column], cell.after, 1e-9);
                EXPECT_NEAR(mass.Cells()[cell.row][cell.column][0], 3.0 * cell.after, 1e-9);
                EXPECT_NEAR(conc.Cells()[cell.row][cell.column][0], 20.0, 1e-12);
            }
        }
        expectLandKept();
        routing.ReleaseModule();
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// Without runoff arrays the first instance ends the set-up; the others, which do not route, go
// on to be ended with it.
TEST_F(RoutingMpiTest, NoRunoffEndsTheFirstInstance)
{
    const std::string control = "control_" + std::to_string(rank_) + ".txt";
    tarnutest::WriteTextFile(control, ControlText(Parts{}));
    SubModelArguments arguments = RoutingArguments();
    arguments.controlFileCopy = control.c_str();
    int status = -1;
    abflussmodellklasse routing(status, arguments, "routing_model", 0, nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(tarnutest::ThrownCode([&] { routing.SetQgArray(nullptr); }), rank_ == 0 ? 43 : 0);
    routing.ReleaseModule();
    MPI_Barrier(MPI_COMM_WORLD);
}

// The routing's state lives on the first instance: it alone opens its model-state file with the
// section, and a warm start reads it there; the other instances, whose files hold no routing
// section (their soil model begins them), neither write nor look for one.
TEST_F(RoutingMpiTest, OnlyTheFirstInstanceKeepsTheRoutingState)
{
    const std::string control = "control_" + std::to_string(rank_) + ".txt";
    tarnutest::WriteTextFile(control, ControlText(Parts{}));
    outputDirectory_ = "out_" + std::to_string(rank_) + "/";
    std::filesystem::create_directory(outputDirectory_);
    const std::string name = "state.txt_" + std::to_string(rank_);
    Runoff runoff(1, kSubbasins);
    std::fill(runoff.values[0].begin(), runoff.values[0].end(), 1.0);
    for (const int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        SubModelArguments arguments = RoutingArguments();
        arguments.controlFileCopy = control.c_str();
        // A warm start reads where the run before wrote.
        arguments.initialStateDirectory = outputDirectory_.c_str();
        int status = -1;
        abflussmodellklasse routing(status, arguments, "routing_model", 0, nullptr, 0);
        ASSERT_EQ(status, 0) << console_.str();
        routing.SetQgArray(runoff.Arrays());
        routing.InitLakeCells(false);
        routing.InitRouting();
        EXPECT_EQ(tarnutest::ThrownCode([&] { routing.ReadStorageFile(name.c_str(), mode); }), 0)
            << console_.str();
        routing.SetActive(1);
        routing.ReleaseModule();
        MPI_Barrier(MPI_COMM_WORLD);
        if (rank_ == 0)
        {
            for (int r = 0; r < size_; ++r)
            {
                SCOPED_TRACE(r);
                EXPECT_EQ(std::filesystem::exists("out_" + std::to_string(r) + "/state.txt_" +
                                                  std::to_string(r)),
                          r == 0);
            }
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

}  // namespace
