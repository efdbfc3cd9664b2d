/*
 * Builds the soil model's start state on a basin divided among MPI instances and checks that the
 * division leaves no trace in it. Each process first builds the undivided basin as a reference,
 * then its own part of the same basin from the same inputs, and compares cell values, halo cells,
 * glacier shares and logged water balances. The state is then written as stacks, and a second
 * build of the same world reads it back as a warm start. A second test gives the build inputs that
 * fail in one cell or one file and expects the same error code on every rank. The instances share
 * one directory, so rank 0 writes and removes the common files, and barriers order much of that
 * work.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "soil/soilstart.h"
#include "soil/unsatzon.h"
#include "tests/soil/soilfixture.h"

namespace
{

using soiltest::HeatSection;
using soiltest::kNodata;
using soiltest::LoggedNumber;
using soiltest::LogLine;
using soiltest::Section;
using soiltest::SoilWorld;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances

// The order counts: "groundwater_distance" has to stay first, because the halo check reads the
// first value of a cell's block in the reference. Names may be added behind it, as the index
// arithmetic uses std::size.
const char* const kGrids[] = {"groundwater_distance",
                              "groundwater_level",
                              "Theta_in_GWLEVEL",
                              "ponding_storage",
                              "baseflow",
                              "SB_1_grid",
                              "MeanThetaInRootZone",
                              "SBLOW_grid",
                              "SBHIGH_grid",
                              "ETR2ETP",
                              "tangens_beta",
                              "drainage_level",
                              "T_Lower_Boundary_Condition",
                              "ThawDepthTMod"};
// The first three stacks are the ones written and read back in the warm start; the comparison
// there takes indices 0 to 2 and skips the last two, so a new stack belongs at the end, with that
// skip adapted.
const char* const kStacks[] = {"theta", "geodetic_heads", "hydraulic_heads",
                               "Soil_Temperature_Stack", "q_down"};

// Fixture that holds what outlives the worlds of a test: the console text, the diagnostic stream
// and the irrigation rules, to which a prepared world keeps a raw pointer.
class SoilMpiTest : public tarnutest::TempDirTest
{
protected:
    // Inputs that differ from cell to cell, for every option of the start.
    void Prepare(SoilWorld& world)
    {
        // Gives 0, 0.01, 0.02 or 0.03; the start multiplies by 1000, and the test later expects 0
        // to 30.
        world.Add("max_ponding_storage", [](int r, int c) { return 0.01 * ((r + c) % 4); });
        // At most 0.2 * 6 = 1.2 m, which stays inside the 1.5 m profile; a deeper drain would stop
        // the start with code 22.
        world.Add("drainage_depth", [](int r, int c) { return 0.2 * ((r * c) % 7); });
        world.Add("drainage_distance", tarnutest::Constant(10.0));
        world.Add("temperature", tarnutest::Constant(5.0));
        world.Add("irrigation_codes", [](int r, int c) { return (r + 2 * c) % 3; });
        world.Fill(world.Grid("root_depth1"), [](int r, int c) { return 0.1 * ((r + c) % 6); });
        world.Add("GlacierMassBalance", tarnutest::Constant(0.0));
        // Yields -0.2, 0.1, 0.4 or 0.7, so that the negative share, which counts as no glacier, is
        // covered beside partly glacierized cells.
        const auto glacier = [](int r, int c) { return 0.3 * ((r * c) % 4) - 0.2; };
        world.Add("GlacierizedCells", glacier);
        world.Add("GlacierizedCellsOld", glacier);
        rules_.assign(3, IrrigationRule{});
        // Element 0 is no rule of its own: its code equals the number of rules behind it, here 2.
        rules_[0].code = 2;
        for (int k = 1; k <= 2; ++k)
        {
            // The codes 1 and 2 match the values that the irrigation_codes grid takes besides 0.
            rules_[k].code = k;
            rules_[k].method = k == 1 ? 1 : 4;
            rules_[k].psi_dry = 20.0;
            rules_[k].psi_wet = 3.45;
        }
        // The world gets a pointer into rules_, so the vector must not grow or be reassigned to a
        // larger size while a model built from it is in use.
        world.Args().irrigationTable = rules_.data();
    }
    static Section StartSection(const tarnutest::Basin& basin, const std::string& controlCell)
    {
        char largest = '1';
        for (const std::string& row : basin)
        {
            for (char cell : row)
            {
                // Keeps the highest digit from '1' to '9' and ignores other characters, so "11.32"
                // gives '3'.
                largest = cell >= '1' && cell <= '9' && cell > largest ? cell : largest;
            }
        }
        Section section;
        // Names just the first and the highest zone code: a basin with zones 1 to 3 gives "1 3",
        // one with zone 1 alone gives "1".
        section.codes = largest == '1' ? "1" : std::string("1 ") + largest;
        section.iniGwLevel = "2.5";
        section.ponding = 1;
        section.drainage = 1;
        section.controlCell = controlCell;
        section.others = HeatSection();
        return section;
    }
    // The first valid cell in row order, which the last instance computes.
    static std::string FirstCell(const tarnutest::Basin& basin)
    {
        for (int r = 1; r <= tarnutest::Rows(basin); ++r)
        {
            for (int c = 1; c <= tarnutest::Columns(basin); ++c)
            {
                if (tarnutest::Valid(basin, r, c))
                {
                    return std::to_string(r) + " " + std::to_string(c);
                }
            }
        }
        // Rows and columns count from 1, so "0 0" names no cell; the tests also pass it when they
        // want no control cell.
        return "0 0";
    }
    // Every grid and stack level of the start state at the own cells.
    static std::vector<double> Collect(SoilWorld& world)
    {
        // Each cell takes one block, in row order: the 14 grids, then layers 1 to 3 of each of the
        // 5 stacks, 14 + 15 = 29 values. Cells of other instances keep their block, filled with
        // kNotOwn, so that an index means the same cell on every instance. The loops of the test
        // that walk the result depend on this layout.
        return world.CollectOwn(kGrids, kStacks, 1, 3, kNotOwn);
    }
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // Has to stand before diag_, which takes its address: members are built in this order and
    // destroyed in reverse, so the stream never outlives its target.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<IrrigationRule> rules_;
};

// The decomposed basin holds in its own cells exactly what the whole basin holds, whatever the
// number of instances; shares and balance lines are those of the whole basin.
TEST_F(SoilMpiTest, StartStateDoesNotDependOnInstances)
{
    // The basin with zone values below nodata is one for the division, not for zone tables.
    for (std::size_t b = 0; b + 1 < tarnutest::Basins().size(); ++b)
    {
        const tarnutest::NamedBasin& named = tarnutest::Basins()[b];
        SCOPED_TRACE(named.name);
        const tarnutest::Basin& basin = named.basin;
        std::vector<double> reference;
        std::vector<SubbasinGlacierShare> shares;
        double open = 0.0;  // the balance of the whole basin, summed here
        double openWeight = 0.0;
        double glacier = 0.0;
        double glacierWeight = 0.0;
        {
            // The inner scope ends the reference model before the decomposed one is built; what is
            // needed later is copied out of it.
            SoilWorld whole(diag_, basin, true);
            Prepare(whole);
            ASSERT_EQ(whole.Build(StartSection(basin, "0 0").Text()), 0) << console_.str();
            reference = Collect(whole);
            shares = whole.Model().glacierShares_;
            for (int r = 1; r <= whole.Rows(); ++r)
            {
                for (int c = 1; c <= whole.Columns(); ++c)
                {
                    if (!whole.Own(r, c) || !(whole.Grid("zones")[r][c] > 0.0))
                    {
                        continue;
                    }
                    const SoilRecord& soil = whole.SoilAt(r, c);
                    // Clamped so that -0.2 counts as 0. A share of 0.4 then puts 0.6 of the cell's
                    // water into the open sum and 0.4 of its saturated content into the glacier
                    // sum.
                    const double g = std::clamp(whole.Grid("GlacierizedCells")[r][c], 0.0, 1.0);
                    open += soilkernel::ProfileWater(soil.thickness.data(),
                                                     whole.Stack("theta")[r][c], 3) *
                            (1.0 - g);
                    glacier +=
                        soilkernel::ProfileWater(soil.thickness.data(), soil.theta_sat.data(), 3) *
                        g;
                    // Both weights grow by a whole cell, not by the area share. The two means
                    // therefore have the same divisor, and their sum is the mean of all cells that
                    // is checked against the log.
                    openWeight += 1.0;
                    glacierWeight += 1.0;
                }
            }
        }
        // The first barrier lets every instance finish its reference run before the log goes; the
        // second keeps the decomposed run from starting until it is gone. The balance lines read
        // later then come from the decomposed run.
        MPI_Barrier(MPI_COMM_WORLD);
        if (tarnutest::Rank() == 0)
        {
            std::remove("modell_0.log");
        }
        MPI_Barrier(MPI_COMM_WORLD);

        SoilWorld world(diag_, basin);
        Prepare(world);
        // The stacks are compared with EXPECT_EQ after they are read back, so they have to be
        // written in double precision.
        world.Args().writeDoubleGrids = true;
        Section section = StartSection(basin, FirstCell(basin));
        for (SoilGridEntry stack : {kThetaStack, kHydraulicHeadStack, kGeodeticHeadStack})
        {
            section.writeCodes[stack] = 1;
        }
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        const std::vector<double> decomposed = Collect(world);
        // The first instance converts the ponding capacity and every instance receives its own
        // and its halo cells; the halo cells of the groundwater table are those of their owner.
        std::size_t cell = 0;
        const std::size_t perCell = std::size(kGrids) + 3 * std::size(kStacks);
        int haloCells = 0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            // The counter advances for cells of other instances too, which keeps it in step with
            // the blocks of the reference.
            for (int c = 1; c <= world.Columns(); ++c, ++cell)
            {
                if (world.Own(r, c) || world.Halo(r, c))
                {
                    // For r = 1, c = 2 the input of 0.03 has to arrive as 30, once converted; a
                    // second conversion or a halo cell left out would show here.
                    EXPECT_DOUBLE_EQ(world.Grid("max_ponding_storage")[r][c], 10.0 * ((r + c) % 4));
                }
                if (world.Halo(r, c))
                {
                    ++haloCells;
                    // The reference's value of the cell: "groundwater_distance" comes first.
                    EXPECT_EQ(world.Grid("groundwater_distance")[r][c], reference[cell * perCell]);
                }
            }
        }
        // Shows that the halo checks above really ran: a single instance has no neighbour and no
        // halo, while several must have some.
        EXPECT_EQ(haloCells > 0, tarnutest::Size() > 1);
        tarnutest::ExpectEveryOwnValueEqual(decomposed, reference, kNotOwn);

        // The sizes are asserted first because the loop indexes both vectors with the same k. Each
        // instance has to hold the shares of the whole basin, not those of its own cells.
        ASSERT_EQ(world.Model().glacierShares_.size(), shares.size());
        for (std::size_t k = 0; k < shares.size(); ++k)
        {
            EXPECT_EQ(world.Model().glacierShares_[k].hasGlacier, shares[k].hasGlacier) << k;
            EXPECT_EQ(world.Model().glacierShares_[k].glacierizedCells, shares[k].glacierizedCells)
                << k;
            EXPECT_EQ(world.Model().glacierShares_[k].iceFreeCells, shares[k].iceFreeCells) << k;
        }

        // The control cell's instance alone writes its files and its line.
        const int owner = tarnutest::Size() - 1;
        // Rank 0 is about to read files that another instance writes, so it waits until all have
        // finished their build.
        MPI_Barrier(MPI_COMM_WORLD);
        if (tarnutest::Rank() == 0)
        {
            const std::string log = tarnutest::ReadTextFile("modell_0.log");
            EXPECT_NEAR(LoggedNumber(LogLine(log, "mean soil water content for unglacierized")),
                        open / openWeight, 1e-6)
                << log;
            EXPECT_NEAR(LoggedNumber(LogLine(log, "mean soil water content for partly or")),
                        glacier / glacierWeight, 1e-6);
            // The expected value adds the two means, and the tolerance is twice that of each
            // single line.
            EXPECT_NEAR(LoggedNumber(LogLine(log, "mean soil water content for all cells")),
                        open / openWeight + glacier / glacierWeight, 2e-6);
            std::string controlCell = FirstCell(basin);
            // Turns "1 2" into "1 c=2", so that the text searched for reads "r=1 c=2".
            controlCell.replace(controlCell.find(' '), 1, " c=");
            const std::string ownerLog =
                tarnutest::ReadTextFile("modell_" + std::to_string(owner) + ".log");
            EXPECT_NE(ownerLog.find("soil water content (for control point r=" + controlCell +
                                    ") at model-start: "),
                      std::string::npos)
                << ownerLog;
            // With one instance the owner's log is modell_0.log itself and rightly contains the
            // line, so its absence is checked for several instances alone.
            if (owner != 0)
            {
                EXPECT_EQ(log.find("(for control point"), std::string::npos);
            }
            EXPECT_NE(tarnutest::ReadTextFile("theta.txt").find("YY\tMM\tDD\tHH\ttheta["),
                      std::string::npos);
        }
        EXPECT_EQ(world.Model().pointFiles_[kThetaFile].capacity > 0, tarnutest::Rank() == owner);

        // Until the runoff arrays are built the run stops on every instance where they are asked
        // for.
        EXPECT_EQ(soiltest::ThrownCode([&] { world.Model().GetQgArray(); }), 57);

        // The stacks written by all instances are read back by all.
        for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads"})
        {
            world.Model().WriteStackOutput(world.Index(name));
        }
        // The stacks have to be written before this, as they come from the model; the same world
        // is then built a second time.
        world.Release();
        // Values a state of the model can hold: the table within the profile of 1.5 m, a layer,
        // a water content, a baseflow and the water standing on the cell.
        const auto table = [](int r, int c) { return -0.01 * (r + 0.5 * c); };
        if (tarnutest::Rank() == 0)
        {
            const std::pair<const char*, std::function<double(int, int)>> grids[] = {
                {"gwstand.asc", table},
                {"gwlevel.asc", [](int r, int c) { return (r + c) % 4; }},
                {"gwtheta.asc", [](int r, int c) { return 0.01 * (r + 0.5 * c); }},
                {"deltagw.asc", [](int r, int c) { return r + 0.5 * c; }},
                {"pond.asc", [](int r, int c) { return r + 0.5 * c; }}};
            for (const auto& [file, value] : grids)
            {
                soiltest::WriteAsciiGrid(file, world.Rows(), world.Columns(), value);
            }
        }
        // The other instances must not start reading before rank 0 has written the grids.
        MPI_Barrier(MPI_COMM_WORLD);
        // Switches the section from a cold to a warm start: the state now comes from the files,
        // without the heat section and without a control cell.
        section.readGrids = 1;
        section.others.clear();
        section.controlCell = "0 0";
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        // Walks through decomposed in the layout of Collect: past the 14 grids, over 3 stacks of 3
        // layers, then past the 6 values of the remaining two stacks, 29 per cell. It moves on for
        // cells of other instances as well.
        std::size_t i = 0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                i += std::size(kGrids);
                for (int s = 0; s < 3; ++s)
                {
                    for (int k = 1; k <= 3; ++k, ++i)
                    {
                        if (world.Own(r, c))
                        {
                            EXPECT_EQ(world.Stack(kStacks[s])[r][c][k], decomposed[i]);
                        }
                    }
                }
                i += 2 * 3;
                if (world.Own(r, c))
                {
                    EXPECT_NEAR(world.Grid("groundwater_distance")[r][c], table(r, c), 1e-12);
                }
            }
        }
        MPI_Barrier(MPI_COMM_WORLD);
        if (tarnutest::Rank() == 0)
        {
            std::remove("modell_0.log");
        }
    }
}

// A fault that one instance alone finds stops every instance with its code, and the first
// instance names it.
TEST_F(SoilMpiTest, AFaultOfOneInstanceStopsEveryInstance)
{
    const tarnutest::Basin& basin = tarnutest::Basins()[0].basin;
    const std::string cell = FirstCell(basin);
    // std::stoi stops at the blank, so "1 2" gives row 1; the column is parsed from the text
    // behind the blank.
    const int row = std::stoi(cell);
    const int column = std::stoi(cell.substr(cell.find(' ') + 1));
    const std::string where =
        "cell (row " + std::to_string(row) + ", column " + std::to_string(column) + ")";
    struct Case
    {
        const char* name;
        // Changes the section or the world just before the build. It runs on every instance, but
        // the fault it plants concerns one cell or the control cell's file.
        std::function<void(Section&, SoilWorld&)> spoil;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"table below the profile",
         [&](Section& s, SoilWorld& w)
         {
             // The spoiled cell gets a table at -3.0 m, beneath the 1.5 m profile, while -0.5 m
             // elsewhere is valid; just the instance that owns the cell can find it.
             s.readGrids = 2;
             s.ponding = 0;
             if (tarnutest::Rank() == 0)
             {
                 soiltest::WriteAsciiGrid("gwstand.asc", w.Rows(), w.Columns(),
                                          [&](int r, int c)
                                          { return r == row && c == column ? -3.0 : -0.5; });
             }
         },
         22, "the groundwater table of " + where + " in gwstand.asc lies below the soil profile"},
        {"drain below the profile",
         [&](Section& s, SoilWorld& w)
         {
             // Needed because the loop below turns drainage off before it calls this function.
             s.drainage = 1;
             w.Fill(w.Grid("drainage_depth"),
                    [&](int r, int c) { return r == row && c == column ? 3.0 : 0.5; });
         },
         22, "the drain of " + where + " in drainage_depth lies below the soil profile"},
        {"control cell file not created",
         [&](Section& s, SoilWorld&)
         {
             // The control cell belongs to the last instance, which alone opens the point file;
             // the directory does not exist, so the opening fails there.
             s.controlCell = cell;
             s.pointFiles[kThetaFile] = "missing/theta.txt";
         },
         62, "error opening file for soil theta (single point)"},
        // Soil type 1 (theta_sat 0.45) in even columns, 2 (0.40) in odd ones, theta_res 0.05:
        // the range of the cell, which only its instance knows, is named by the first.
        {"a water content of 1.5 in a warm start",
         [&](Section& s, SoilWorld& w)
         {
             w.Args().writeDoubleGrids = true;
             // The cold start runs on a copy with the output codes set; s itself is turned into
             // the warm start that the loop builds afterwards.
             Section cold = s;
             for (SoilGridEntry stack : {kThetaStack, kHydraulicHeadStack, kGeodeticHeadStack})
             {
                 cold.writeCodes[stack] = 1;
             }
             ASSERT_EQ(w.Build(cold.Text()), 0) << console_.str();
             // One instance alters layer 2 of its own cell after a valid cold start, so the bad
             // value reaches the others through the written stack.
             if (w.Own(row, column))
             {
                 w.Stack("theta")[row][column][2] = 1.5;
             }
             for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads"})
             {
                 w.Model().WriteStackOutput(w.Index(name));
             }
             w.Release();
             if (tarnutest::Rank() == 0)
             {
                 // These values are valid for the warm start, which leaves the water content of
                 // 1.5 as the one fault to be found.
                 for (const auto& [file, value] :
                      {std::pair{"gwstand.asc", -0.5}, std::pair{"gwlevel.asc", 2.0},
                       std::pair{"gwtheta.asc", 0.3}, std::pair{"deltagw.asc", 0.0},
                       std::pair{"pond.asc", 0.0}})
                 {
                     soiltest::WriteAsciiGrid(file, w.Rows(), w.Columns(),
                                              tarnutest::Constant(value));
                 }
             }
             // Keeps the instances from starting the warm build before the grids of rank 0 exist.
             MPI_Barrier(MPI_COMM_WORLD);
             s.readGrids = 1;
             s.others.clear();
         },
         71,
         "error in grid theta (theta.stk), cell row " + std::to_string(row) + " column " +
             std::to_string(column) + ": water content of layer 2 1.5 lies outside its range " +
             "0 to " + (column % 2 == 0 ? "0.451" : "0.401") + " m3/m3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new world per case, so that a grid spoiled in one case does not reach the next.
        SoilWorld world(diag_, basin);
        Prepare(world);
        Section section = StartSection(basin, "0 0");
        // Set before spoil is called, so that a case can turn it on again.
        section.drainage = 0;
        c.spoil(section, world);
        // Cleared after spoil, which may itself build a model and write messages; the search below
        // then sees the output of the failing build alone.
        console_.str("");
        // Remembers the pool entry that the build would take first. After the failure its
        // internalName must be null again, which shows that the stopped model left no entry behind
        // there.
        const int first = world.NextEntry();
        EXPECT_EQ(world.Build(section.Text()), c.code);
        EXPECT_EQ(world.Pool()[first].internalName, nullptr);
        if (tarnutest::Rank() == 0)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
    }
}

}  // namespace
