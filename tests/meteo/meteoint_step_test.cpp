#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "tests/meteo/interpolationfixture.h"
#include "tests/support/thrown.h"

namespace
{

using meteotest::kG;
using meteotest::kResultIndex;
using meteotest::Section;
using meteotest::Station;
using tarnutest::TestMatrix;

constexpr double kMissing = -10000.0;  // -N-1 with N = 9999

// The interpolation of "temperature" on a grid of its own, with every grid the step reads.
class StepTest : public tarnutest::TempDirTest
{
protected:
    ~StepTest() override
    {
        Release();
        if (filler_)
        {
            filler_->FreeAll();
        }
    }

    // The grids: zone 1 in the first row, zone 2 below, nodata where zoneOf gives kG; elevation
    // 500 m; cell coordinates from the edges; every cell computed by instance 0.
    void MakeGrids(int nrows, int ncols, double cellsize,
                   const std::function<double(int, int)>& zoneOf = nullptr)
    {
        setting_.nrows = nrows;
        setting_.ncols = ncols;
        setting_.cellsize = cellsize;
        setting_.lastRow = nrows;
        const auto grid = [&](double fill)
        { return std::make_unique<TestMatrix>(nrows, ncols, 1, nrows, fill); };
        zone_ = grid(1.0);
        dem_ = grid(500.0);
        area_ = grid(1.0);
        x_ = grid(0.0);
        y_ = grid(0.0);
        regions_ = grid(0.0);
        for (int row = 1; row <= nrows; ++row)
        {
            for (int column = 1; column <= ncols; ++column)
            {
                const double zone = zoneOf ? zoneOf(row, column) : (row == 1 ? 1.0 : 2.0);
                zone_->Rows()[row][column] = zone;
                regions_->Rows()[row][column] = zone == kG ? kG : 0.0;
                x_->Rows()[row][column] = meteotest::CellX(column, cellsize);
                y_->Rows()[row][column] = meteotest::CellY(row, nrows, cellsize);
            }
        }
        filler_ = std::make_unique<meteotest::PoolFiller>(&diag_, pool_.data(), nrows, ncols);
        filler_->Add(1, "zones.asc", zone_->Rows(), 1, nrows);
        filler_->Add(2, "elevation", dem_->Rows(), 1, nrows);
        filler_->Add(3, "RelCellArea", area_->Rows(), 1, nrows);
        filler_->Add(4, "CoordX", x_->Rows(), 1, nrows);
        filler_->Add(5, "CoordY", y_->Rows(), 1, nrows);
        filler_->Add(6, "MPIRegions", regions_->Rows(), 1, nrows);
    }

    // A further pool grid in the next entry, filled with value.
    Matrix AddGrid(const char* name, double value)
    {
        extra_.push_back(
            std::make_unique<TestMatrix>(setting_.nrows, setting_.ncols, 1, setting_.nrows, value));
        filler_->Add(6 + static_cast<int>(extra_.size()), name, extra_.back()->Rows(), 1,
                     setting_.nrows);
        return extra_.back()->Rows();
    }

    int Build(const Section& section, const std::vector<Station>& stations,
              const std::vector<std::vector<double>>& records,
              const std::vector<std::string>& dates = {})
    {
        Release();
        tarnutest::WriteTextFile("control.txt", section.Text());
        tarnutest::WriteTextFile("stations.txt",
                                 meteotest::StationFileText(stations, records, dates));
        int status = -1;
        object_ = meteotest::MakeInterpolation(status, diag_, pool_.data(), setting_);
        return status;
    }

    void Release()
    {
        if (object_)
        {
            object_->ReleaseModule();
            object_.reset();
        }
    }

    // Interpolates the current record and moves to the next.
    void Step()
    {
        long hour = 0, day = 0, month = 0, year = 0;
        object_->GetDataDate(hour, day, month, year);
        object_->InterpolateStep(hour, day, month, year);
    }

    double Result(int row, int column) const { return pool_[kResultIndex].data[row][column]; }
    std::vector<double> ResultCells() const
    {
        std::vector<double> cells;
        for (int row = 1; row <= setting_.nrows; ++row)
        {
            for (int column = 1; column <= setting_.ncols; ++column)
            {
                cells.push_back(Result(row, column));
            }
        }
        return cells;
    }

    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    std::unique_ptr<meteotest::PoolFiller> filler_;
    std::unique_ptr<TestMatrix> zone_, dem_, area_, x_, y_, regions_;
    std::vector<std::unique_ptr<TestMatrix>> extra_;
    meteotest::Setting setting_;
    std::unique_ptr<meteointerpol> object_;
};

// Three stations on cells of a 3 x 4 grid of 1000 m cells (x 0..3000 m, y 2000..0 m); with a
// search radius of 1500 m each cell sees at most the stations drawn next to it.
const std::vector<Station> kThreeStations = {{0, 2000, 500}, {3000, 2000, 500}, {3000, 0, 500}};
const std::vector<std::vector<double>> kThreeValues = {{10, 20, 40}, {1, 2, 3}};

Section HandSection()
{
    Section s;
    s.limits[0] = -50.0;  // results below -50 ...
    s.limits[1] = -99.0;  // ... become -99: the cells without a station in reach
    return s;
}

TEST_F(StepTest, HandCheckedCellsOfInverseDistanceWeighting)
{
    MakeGrids(3, 4, 1000.0, [](int row, int column) { return row == 2 && column == 1 ? kG : 1.0; });
    ASSERT_EQ(Build(HandSection(), kThreeStations, kThreeValues), 0) << console_.str();
    object_->SetWarnings(1);
    object_->SetTimeStepHours(1.0);
    Step();
    // A cell on a station takes its value (the station counts one unit away, the others lie
    // beyond the radius); cells between two equidistant stations take their mean; cells without a
    // station in reach get the lower replacement value.
    const double expected[3][4] = {{10, 10, 20, 20}, {kG, 10, 30, 30}, {-99, -99, 40, 40}};
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
            EXPECT_DOUBLE_EQ(Result(row, column), expected[row - 1][column - 1]);
        }
    }
    EXPECT_EQ(Result(1, 1), 10.0);
    EXPECT_TRUE(Logged("1.1.2000 0. h ")) << console_.str();
    EXPECT_FALSE(Logged("using scenarios!"));
    // The cells without a station in reach are counted, not said each step; a step with the
    // warnings off counts none.
    EXPECT_FALSE(Logged("no station within")) << console_.str();
    object_->SetWarnings(0);
    Step();
    object_->SetWarnings(1);
    object_->ReportStepsWithoutStations();
    // Cells (3, 1) and (3, 2) of the step with warnings on, named at the first; the console shows
    // the level prefix "WARNING: ", which is followed by a second blank here.
    const std::string text = console_.str();
    const std::string warning =
        "WARNING:  at x=0, y=0 no station within the specified search radius! (temperature: in 2 "
        "cells over the 1 steps of the run, a cell counted once per step; the first at row 3 "
        "column 1 on 1.1.2000 0 h)";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find("no station within"), text.rfind("no station within")) << text;
}

TEST_F(StepTest, CellsOfOtherInstancesAndOutsideTheZonesBecomeNodata)
{
    MakeGrids(3, 4, 1000.0, [](int row, int column) { return row == 2 && column == 1 ? kG : 1.0; });
    regions_->Rows()[1][4] = 1.0;
    ASSERT_EQ(Build(HandSection(), kThreeStations, kThreeValues), 0) << console_.str();
    pool_[kResultIndex].data[2][1] = 5.0;
    pool_[kResultIndex].data[1][4] = 5.0;
    Step();
    EXPECT_EQ(Result(2, 1), kG);
    EXPECT_EQ(Result(1, 4), kG);
    EXPECT_EQ(Result(1, 3), 20.0);
}

TEST_F(StepTest, AnisotropyStretchesDistancesAlongTheMainAxis)
{
    MakeGrids(3, 4, 1000.0);
    // A station 1000 m east of cell (2, 2) at (1000, 1000) and one 500 m north of it.
    const std::vector<Station> stations = {{2000, 1000, 500}, {1000, 1500, 500}};
    Section section;
    section.maxDistance = 5000.0;
    ASSERT_EQ(Build(section, stations, {{10, 30}}), 0) << console_.str();
    EXPECT_EQ(object_->RotatedXIndex(), 0);
    Step();
    // Plain distances: weights 1/1000² and 1/500².
    EXPECT_DOUBLE_EQ(Result(2, 2), (10.0 / 1e6 + 30.0 / 25e4) / (1.0 / 1e6 + 1.0 / 25e4));

    section.ratio = 0.5;
    ASSERT_EQ(Build(section, stations, {{10, 30}}), 0) << console_.str();
    // The two lowest free entries hold the rotated coordinates.
    ASSERT_EQ(object_->RotatedXIndex(), 7);
    ASSERT_EQ(object_->RotatedYIndex(), 8);
    EXPECT_STREQ(pool_[7].internalName, "CoordXRot_temperature");
    EXPECT_STREQ(pool_[8].fileName, "CoordYRot_temperature");
    Step();
    // Along the main axis 1000 m count as 500 m: both stations weigh alike.
    EXPECT_NEAR(Result(2, 2), 20.0, 1e-9);

    // A main axis at 90 degrees turns (1000, 1000) about the lower-left corner to (1000, -1000).
    section.slope = 90.0;
    ASSERT_EQ(Build(section, stations, {{10, 30}}), 0) << console_.str();
    EXPECT_NEAR(pool_[7].data[2][2], 1000.0, 1e-9);
    EXPECT_NEAR(pool_[8].data[2][2], -1000.0, 1e-9);
    // Released with the object.
    Release();
    EXPECT_EQ(pool_[7].fileName, nullptr);
    EXPECT_EQ(pool_[8].fileName, nullptr);
}

TEST_F(StepTest, RotatedGridsNeedTwoFreePoolEntries)
{
    MakeGrids(3, 4, 1000.0);
    for (int index = 7; index <= kMaxGridIndex; ++index)
    {
        filler_->Add(index, ("filler" + std::to_string(index)).c_str(), x_->Rows(), 1, 3);
    }
    Section section;
    section.ratio = 0.5;
    filler_->FreeGrid(kResultIndex);
    EXPECT_EQ(Build(section, kThreeStations, kThreeValues), 12);
    EXPECT_TRUE(Logged("no more free grids in memeory, (max. 1000)!")) << console_.str();
}

TEST_F(StepTest, PostProcessingScalesLimitsShiftsAndScales)
{
    MakeGrids(3, 4, 1000.0);
    // One station in reach of every cell: every cell interpolates to 10 before post-processing.
    const std::vector<Station> station = {{1500, 1000, 500}};
    const std::string everyMonth10 = "0 0 10 10 10 10 10 10 10 10 10 10 10 10\n";
    const std::string everyMonth2 = "0 0 2 2 2 2 2 2 2 2 2 2 2 2\n";
    struct Case
    {
        const char* name;
        double scaling;
        double limits[4];
        std::string scenario;
        double scalingGrid;  // 0: none
        double expected;
    };
    const Case cases[] = {
        {"scaling factor", 2.0, {-1000, -1000, 1000, 1000}, "0\n", 0.0, 20.0},
        {"upper limit after scaling", 2.0, {0, 0, 15, 15}, "0\n", 0.0, 15.0},
        {"lower limit after scaling", -1.0, {0, 0, 15, 15}, "0\n", 0.0, 0.0},
        {"percent scenario",
         1.0,
         {-1000, -1000, 1000, 1000},
         "1\n3\n1\n" + everyMonth10,
         0.0,
         10.0 * 1.1},
        {"additive scenario after the limits",
         2.0,
         {0, 0, 15, 15},
         "1\n1\n1\n" + everyMonth2,
         0.0,
         17.0},
        {"scaling grid last", 2.0, {0, 0, 15, 15}, "1\n1\n1\n" + everyMonth2, 3.0, 51.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.scalingGrid != 0.0 && filler_->FindGrid("ScalingGrid_temperature", false) == 0)
        {
            AddGrid("ScalingGrid_temperature", c.scalingGrid);
        }
        Section section;
        section.maxDistance = 5000.0;
        section.scaling = c.scaling;
        std::copy(std::begin(c.limits), std::end(c.limits), section.limits);
        section.scenarioLines = c.scenario;
        ASSERT_EQ(Build(section, station, {{10}}), 0) << console_.str();
        Step();
        EXPECT_NEAR(Result(3, 4), c.expected, 1e-12);
        EXPECT_NEAR(Result(1, 1), c.expected, 1e-12);
    }
    EXPECT_TRUE(Logged("using scenarios!"));
}

TEST_F(StepTest, ScenarioRowIsTheNearestToTheWorkingCoordinates)
{
    MakeGrids(3, 4, 1000.0);
    // +10 % at the upper-left corner (0, 2000), +50 % at the lower-right one (3000, 0). With the
    // main axis at 90 degrees the anisotropy frame turns (x, y) about the lower-left corner into
    // (y, -x): the upper-left cell lies at (2000, 0) there, nearer to the second row.
    struct Case
    {
        const char* name;
        double ratio;
        double upperLeft;
        double lowerLeft;
    };
    const Case cases[] = {{"plain coordinates", 1.0, 11.0, 11.0},
                          {"rotated coordinates", 0.5, 15.0, 11.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Section section;
        section.maxDistance = 50000.0;
        section.slope = 90.0;
        section.ratio = c.ratio;
        section.scenarioLines =
            "1\n3\n2\n0 2000 10 10 10 10 10 10 10 10 10 10 10 10\n"
            "3000 0 50 50 50 50 50 50 50 50 50 50 50 50\n";
        ASSERT_EQ(Build(section, {{1500, 1000, 500}}, {{10}}), 0) << console_.str();
        Step();
        EXPECT_NEAR(Result(1, 1), c.upperLeft, 1e-12);
        EXPECT_NEAR(Result(3, 1), c.lowerLeft, 1e-12);
        EXPECT_NEAR(Result(3, 4), 15.0, 1e-12);
        // A single point keeps the plain coordinates for its scenario.
        std::vector<double> work(2, 0.0);
        EXPECT_NEAR(object_->ValueAtPoint(work.data(), 0.0, 2000.0, 500.0), 11.0, 1e-12);
    }
}

TEST_F(StepTest, MonthlyScenarioGridsFollowTheRecordMonth)
{
    // Cell (1, 4) lies outside the basin.
    MakeGrids(3, 4, 1000.0, [](int row, int column) { return row == 1 && column == 4 ? kG : 1.0; });
    // January has no value at cell (2, 3); February has one everywhere.
    tarnutest::WriteTextFile(
        "jan.asc", meteotest::AsciiGridText(
                       3, 4, 1000.0, [](int r, int c) { return r == 2 && c == 3 ? kG : 1.5; }));
    tarnutest::WriteTextFile("feb.asc",
                             meteotest::AsciiGridText(3, 4, 1000.0, [](int, int) { return 2.0; }));
    struct Case
    {
        int szenMeth;
        double january;
        double february;
    };
    // One station of 10 in reach of every cell; a cell without a scenario value keeps its 10.
    constexpr Case kCases[] = {{5, 15.0, 20.0}, {6, 11.5, 12.0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.szenMeth);
        console_.str("");
        Section section;
        section.maxDistance = 50000.0;
        section.scenarioLines = meteotest::MonthlyScenarioLines(c.szenMeth, "jan.asc", "feb.asc");
        ASSERT_EQ(Build(section, {{1500, 1000, 500}}, {{10}, {10}}, {"2000 1 1 0", "2000 2 1 0"}),
                  0)
            << console_.str();
        const GridPoolEntry& scenario = pool_[kResultIndex + 1];
        EXPECT_STREQ(scenario.internalName, "scenariogrid_temperature");
        EXPECT_STREQ(scenario.fileName, "jan.asc");

        Step();
        EXPECT_DOUBLE_EQ(Result(1, 1), c.january);
        EXPECT_DOUBLE_EQ(Result(2, 3), 10.0);
        EXPECT_EQ(Result(1, 4), kG);
        EXPECT_TRUE(
            Logged("1 cells of the basin have no value in the scenario grid "
                   "jan.asc of temperature: the scenario leaves their values unchanged"))
            << console_.str();
        std::vector<double> work(2, 0.0);
        EXPECT_DOUBLE_EQ(object_->ValueAtPoint(work.data(), 500.0, 2500.0, 500.0), c.january);
        EXPECT_DOUBLE_EQ(object_->ValueAtPoint(work.data(), 2500.0, 1500.0, 500.0), 10.0);
        // The cell outside the basin: no scenario there.
        EXPECT_DOUBLE_EQ(object_->ValueAtPoint(work.data(), 3500.0, 2500.0, 500.0), 10.0);

        object_->AdvanceInput();
        Step();
        EXPECT_STREQ(scenario.fileName, "feb.asc");
        EXPECT_EQ(scenario.data[2][3], 2.0);
        EXPECT_DOUBLE_EQ(Result(1, 1), c.february);
        EXPECT_DOUBLE_EQ(Result(2, 3), c.february);

        // A SpinUp pass starts again in January.
        object_->RewindInput();
        object_->AdvanceInput();
        Step();
        EXPECT_STREQ(scenario.fileName, "jan.asc");
        EXPECT_DOUBLE_EQ(Result(1, 1), c.january);
        EXPECT_DOUBLE_EQ(Result(2, 3), 10.0);
    }

    // The entry behind the result grid holds another grid: it is not taken over.
    Section section;
    section.scenarioLines = meteotest::MonthlyScenarioLines(5, "jan.asc", "feb.asc");
    Release();
    filler_->Add(kResultIndex + 1, "taken", x_->Rows(), 1, 3);
    EXPECT_EQ(Build(section, {{1500, 1000, 500}}, {{10}}), 12);
    EXPECT_TRUE(
        Logged("no free grid in memory for the scenario grid of temperature at position 21"))
        << console_.str();
    EXPECT_STREQ(pool_[kResultIndex + 1].internalName, "taken");
}

// A record without a valid value, the grids' nodata value within N among them, keeps the cells
// of the step before.
TEST_F(StepTest, RecordsWithoutValidValuesKeepTheLastValuesUnscaled)
{
    MakeGrids(3, 4, 1000.0);
    Section section = HandSection();
    section.scaling = 2.0;
    section.maxDistance = 5000.0;
    const std::vector<Station> station = {{1500, 1000, 500}};
    ASSERT_EQ(Build(section, station, {{10}, {kMissing}, {kG}, {kMissing}}), 0) << console_.str();
    for (int step = 1; step <= 4; ++step)
    {
        SCOPED_TRACE(step);
        Step();
        // Scaled once, not once per step without data.
        EXPECT_EQ(Result(2, 2), 20.0);
        EXPECT_EQ(Result(3, 4), 20.0);
        object_->AdvanceInput();
    }
}

// Without a value at the first step there is no grid to keep: the run ends naming variable, file
// and date, whichever input the method reads.
TEST_F(StepTest, AFirstStepWithoutAnyValueEndsTheRun)
{
    MakeGrids(3, 4, 1000.0);
    const std::vector<Station> two = {{500, 1000, 500}, {2500, 1000, 900}};
    const std::string stations =
        "no station of temperature in stations.txt reports a valid value "
        "(every value lies beyond the nodata value 9999 or is the grids' "
        "nodata value -9999) at 1.1.2000 0 h, the first step of the run";
    struct Case
    {
        const char* name;
        int method;
        std::string fileLines;
        std::vector<double> first;  // station values of the first record
        std::string message;
    };
    const Case kCases[] = {
        {"inverse distance, missing", 1, "stations.txt\nnone\n", {kMissing, kMissing}, stations},
        {"nearest station, the grids' nodata", 4, "stations.txt\nnone\n", {kG, kMissing}, stations},
        {"profile of the stations", 10, "stations.txt\n0 3000 100 0 10\n", {kG, kG}, stations},
        {"profile of a regression file",
         2,
         "stations.txt\nregression.dat\n",
         {1, 2},
         "the regression file regression.dat holds no valid profile of temperature at 1.1.2000 "
         "0 h, the first step of the run, and no earlier step left a grid to keep: every cell "
         "would hold the nodata value, and the sub-models would compute with it as temperature"},
    };
    // a1 the grids' nodata value: no profile, whatever N.
    meteotest::WriteRegressionFile("regression.dat",
                                   {{2000, 1, 1, 0, kG, 0, 0, 0, 0, 0, 0, 0, kG, 0, 0}}, true);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Section section = HandSection();
        section.method = c.method;
        section.fileLines = c.fileLines;
        ASSERT_EQ(Build(section, two, {c.first, {1, 2}}), 0) << console_.str();
        if (c.method == 10)
        {
            object_->FitStationRegression(0);
        }
        EXPECT_EQ(tarnutest::ThrownCode([&] { Step(); }), 49);
        EXPECT_TRUE(Logged("FATAL: " + c.message)) << console_.str();
    }
}

TEST_F(StepTest, AllEqualRecordTakesTheFirstValidValueEverywhere)
{
    MakeGrids(3, 4, 1000.0);
    omp_set_num_threads(4);
    // The first station is missing; the others agree. Every cell takes the common value, also
    // those without a station in reach, and the first station's slot holds it. (The start record
    // is never taken as all-equal.)
    ASSERT_EQ(Build(HandSection(), kThreeStations, {{1, 2, 3}, {kMissing, 7, 7}}), 0)
        << console_.str();
    object_->AdvanceInput();
    Step();
    for (double value : ResultCells())
    {
        EXPECT_EQ(value, 7.0);
    }
    EXPECT_EQ(object_->FirstStationFile().Values()[1], 7.0);
    omp_set_num_threads(2);
}

TEST_F(StepTest, ResultsDoNotDependOnTheThreadCount)
{
    MakeGrids(37, 41, 100.0,
              [](int row, int column)
              { return (row * 7 + column * 3) % 11 == 0 ? kG : 1.0 + (row + column) % 3; });
    std::vector<Station> stations;
    std::vector<double> values;
    for (int k = 0; k < 9; ++k)
    {
        stations.push_back({37.0 + 431.0 * (k % 3) + 97.0 * k, 91.0 + 389.0 * (k / 3), 500.0});
        values.push_back(k == 4 ? kMissing : 1.25 * k - 3.0);
    }
    Section section;
    section.idwWeight = 1.5;
    section.maxDistance = 1200.0;
    section.slope = 30.0;
    section.ratio = 0.6;
    section.scaling = 1.3;
    section.limits[0] = -2.0;
    section.limits[1] = -2.5;
    section.scenarioLines =
        "1\n1\n2\n0 0 1 2 3 4 5 6 7 8 9 10 11 12\n4000 3000 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 "
        "-12\n";

    // Each from a new object, whose counted warnings come at the end.
    const auto run = [&](int threads, omp_sched_t schedule, int chunk)
    {
        EXPECT_EQ(Build(section, stations, {values}), 0) << console_.str();
        object_->SetWarnings(1);
        omp_set_num_threads(threads);
        omp_set_schedule(schedule, chunk);
        console_.str("");
        Step();
        object_->ReportStepsWithoutStations();
        return ResultCells();
    };
    const std::vector<double> one = run(1, omp_sched_static, 0);
    const std::string oneLog = console_.str();
    const std::vector<double> four = run(4, omp_sched_dynamic, 1);
    const std::string fourLog = console_.str();
    omp_set_num_threads(2);
    omp_set_schedule(omp_sched_static, 0);

    ASSERT_EQ(one.size(), four.size());
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
    // The same warnings in the same order.
    EXPECT_EQ(oneLog, fourLog);
    EXPECT_NE(oneLog.find("no station within"), std::string::npos);
}

TEST_F(StepTest, StepDateMustBeTheRecordDate)
{
    MakeGrids(3, 4, 1000.0);
    ASSERT_EQ(Build(HandSection(), kThreeStations, kThreeValues), 0) << console_.str();
    int code = 0;
    try
    {
        object_->InterpolateStep(1, 1, 1, 2000);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 52);
    const std::string line(77, '-');
    EXPECT_TRUE(Logged(line +
                       "\nerror in date columns of temperature\n\nfirst Meteo data set "
                       "(this is the set from which data is get:\n1.1.2000 1. h\n\nbut in "
                       "temperature:\n1.1.2000 0. h\n\n" +
                       line + "\n"))
        << console_.str();
}

// A station mesh given in the frame turned by `degrees` about the grid's lower-left corner (0, 0):
// columns at xs, rows at ys of that frame; the stations in plain coordinates, column by column
// from the south, with their turned coordinates.
struct TurnedMesh
{
    std::vector<Station> stations;
    std::vector<double> x;  // m, turned frame
    std::vector<double> y;  // m
};
TurnedMesh MakeTurnedMesh(double degrees, const std::vector<double>& xs,
                          const std::vector<double>& ys)
{
    const double slope = degrees * 3.14159265358979323846 / 180.0;
    TurnedMesh mesh;
    for (double x : xs)
    {
        for (double y : ys)
        {
            mesh.stations.push_back({x * std::cos(slope) - y * std::sin(slope),
                                     x * std::sin(slope) + y * std::cos(slope), 500.0});
            mesh.x.push_back(x);
            mesh.y.push_back(y);
        }
    }
    return mesh;
}
std::vector<double> MeshValues(const TurnedMesh& mesh,
                               const std::function<double(double, double)>& f)
{
    std::vector<double> values;
    for (std::size_t k = 0; k < mesh.x.size(); ++k)
    {
        values.push_back(f(mesh.x[k], mesh.y[k]));
    }
    return values;
}

// Methods 5 and 6 on a mesh turned by 30 degrees (250 m along, 400 m across) that spans the whole
// grid of 10 x 12 cells of 100 m: the bilinear form reproduces any a + b x' + c y' + d x' y' of
// the turned frame; where a corner station has no value, inverse distance weighting stands in.
TEST_F(StepTest, BilinearMeshReproducesBilinearFieldsOfTheTurnedFrame)
{
    MakeGrids(10, 12, 100.0, [](int, int) { return 1.0; });
    const TurnedMesh mesh = MakeTurnedMesh(30.0, {-250, 0, 250, 500, 750, 1000, 1250, 1500},
                                           {-800, -400, 0, 400, 800, 1200});
    const auto first = [](double x, double y)
    { return 4.0 + 0.003 * x - 0.002 * y + 2e-6 * x * y; };
    const auto second = [](double x, double y) { return 0.001 + 1e-6 * x - 5e-7 * y; };
    // Record 2: the station at (500, 400) of the turned frame without a value in both files;
    // record 3: the first file the same everywhere.
    const std::size_t silent = 3 * 6 + 3;
    std::vector<double> firstValues = MeshValues(mesh, first);
    std::vector<double> secondValues = MeshValues(mesh, second);
    std::vector<double> firstSilent = firstValues;
    std::vector<double> secondSilent = secondValues;
    firstSilent[silent] = kMissing;
    secondSilent[silent] = kMissing;
    const std::vector<double> uniform(firstValues.size(), 3.0);
    ASSERT_EQ(mesh.x[silent], 500.0);
    ASSERT_EQ(mesh.y[silent], 400.0);
    tarnutest::WriteTextFile(
        "stations2.txt",
        meteotest::StationFileText(mesh.stations, {secondValues, secondSilent, secondValues}));
    std::vector<double> work(mesh.stations.size() + 1, 0.0);
    const double z = 500.0;  // m, every cell

    for (int method : {5, 6})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        Section section;
        section.method = method;
        section.fileLines =
            method == 5 ? "stations.txt\nnone\n" : "stations.txt\nstations2.txt\nnone\n";
        section.maxDistance = 5000.0;
        section.slope = 0.0;  // replaced by the mesh's direction
        ASSERT_EQ(Build(section, mesh.stations, {firstValues, firstSilent, uniform}), 0)
            << console_.str();
        // The frame turned by the mesh's direction: (1000, 0) turns to (866.03, -500).
        ASSERT_NE(object_->RotatedXIndex(), 0);
        const Matrix xr = pool_[object_->RotatedXIndex()].data;
        const Matrix yr = pool_[object_->RotatedYIndex()].data;
        EXPECT_NEAR(xr[10][11], 1000.0 * std::sqrt(3.0) / 2.0, 1e-6);
        EXPECT_NEAR(yr[10][11], -500.0, 1e-6);
        const auto expected = [&](int row, int column)
        {
            const double x = xr[row][column];
            const double y = yr[row][column];
            return method == 5 ? first(x, y) : first(x, y) + second(x, y) * z;
        };
        for (int record = 1; record <= 3; ++record)
        {
            SCOPED_TRACE("record " + std::to_string(record));
            if (record > 1)
            {
                object_->AdvanceInput();
            }
            Step();
            int fallbacks = 0;
            for (int row = 1; row <= 10; ++row)
            {
                for (int column = 1; column <= 12; ++column)
                {
                    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
                    const double x = xr[row][column];
                    const double y = yr[row][column];
                    // The point is the cell: the same corners, the same value (the uniform
                    // record's shortcut aside, which only the cells take).
                    EXPECT_NEAR(object_->ValueAtPoint(work.data(), meteotest::CellX(column, 100.0),
                                                      meteotest::CellY(row, 10, 100.0), z),
                                Result(row, column), record == 3 ? 1e-12 : 0.0);
                    if (record == 3)
                    {
                        // A uniform first file still adds the second file's term.
                        EXPECT_NEAR(Result(row, column), method == 5 ? 3.0 : 3.0 + second(x, y) * z,
                                    1e-9);
                        continue;
                    }
                    const double dx = std::fabs(x - 500.0);
                    const double dy = std::fabs(y - 400.0);
                    if (record == 1 || dx > 250.0 + 1e-6 || dy > 400.0 + 1e-6)
                    {
                        EXPECT_NEAR(Result(row, column), expected(row, column), 1e-9);
                    }
                    else if (dx < 250.0 - 1e-6 && dy < 400.0 - 1e-6)
                    {
                        // The silent station is a corner of the cell's box.
                        const double idw = object_->IdwAnisoValue(0, work.data(), x, y);
                        EXPECT_EQ(Result(row, column),
                                  method == 5
                                      ? idw
                                      : idw + object_->IdwAnisoValue(1, work.data(), x, y) * z);
                        ++fallbacks;
                    }
                }
            }
            EXPECT_EQ(fallbacks > 0, record == 2);
        }
    }
}

// Methods 7 and 8 on a north-south mesh of 4 columns of 5 stations whose nodes lie on cell
// coordinates: the splines meet a plane exactly at every cell they reach; the cells west, east
// and south of the mesh take inverse distance weighting (method 8 of both files).
TEST_F(StepTest, SplineMeshMeetsPlanesAndLeavesTheRestToTheStations)
{
    MakeGrids(12, 12, 100.0, [](int, int) { return 1.0; });
    const TurnedMesh mesh = MakeTurnedMesh(0.0, {100, 400, 700, 1000}, {100, 350, 600, 850, 1100});
    const auto first = [](double x, double y) { return 3.0 + 0.002 * x - 0.004 * y; };
    const auto second = [](double x, double y) { return 0.002 - 1e-6 * x + 2e-6 * y; };
    tarnutest::WriteTextFile("stations2.txt",
                             meteotest::StationFileText(mesh.stations, {MeshValues(mesh, second)}));
    std::vector<double> work(mesh.stations.size() + 1, 0.0);
    const double z = 500.0;  // m
    for (int method : {7, 8})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        Section section;
        section.method = method;
        section.fileLines =
            method == 7 ? "stations.txt\nnone\n" : "stations.txt\nstations2.txt\nnone\n";
        section.maxDistance = 5000.0;
        ASSERT_EQ(Build(section, mesh.stations, {MeshValues(mesh, first)}), 0) << console_.str();
        EXPECT_EQ(object_->RotatedXIndex(), 0);  // a north-south mesh turns nothing
        EXPECT_EQ(object_->MeshRows(), 5);
        EXPECT_EQ(object_->MeshColumns(), 4);
        Step();
        int reached = 0;
        for (int row = 1; row <= 12; ++row)
        {
            for (int column = 1; column <= 12; ++column)
            {
                SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
                const double x = meteotest::CellX(column, 100.0);
                const double y = meteotest::CellY(row, 12, 100.0);
                if (x >= 100.0 && x <= 1000.0 && y >= 100.0)
                {
                    EXPECT_NEAR(Result(row, column),
                                method == 7 ? first(x, y) : first(x, y) + second(x, y) * z, 1e-9);
                    ++reached;
                    continue;
                }
                const double idw = object_->IdwValue(0, work.data(), x, y);
                EXPECT_EQ(Result(row, column),
                          method == 7 ? idw : idw + object_->IdwValue(1, work.data(), x, y) * z);
            }
        }
        EXPECT_EQ(reached, 10 * 11);
        // At a point: the nearest station's values (method 8 with the second file's times z).
        const double atStation = object_->ValueAtPoint(work.data(), 390.0, 610.0, z);
        EXPECT_NEAR(atStation,
                    method == 7 ? first(400, 600) : first(400, 600) + second(400, 600) * z, 1e-12);
    }
}

TEST_F(StepTest, SplineMeshNeedsColumnsOfEqualLength)
{
    MakeGrids(12, 12, 100.0, [](int, int) { return 1.0; });
    // Three columns of four stations: 4 rows and 3 columns.
    TurnedMesh mesh = MakeTurnedMesh(0.0, {100, 500, 900}, {100, 400, 700, 1000});
    Section section;
    section.method = 7;
    std::vector<double> values(mesh.stations.size(), 1.0);
    ASSERT_EQ(Build(section, mesh.stations, {values}), 0) << console_.str();
    EXPECT_EQ(object_->MeshRows(), 4);
    EXPECT_EQ(object_->MeshColumns(), 3);

    // Without the top station of the middle column.
    mesh.stations.erase(mesh.stations.begin() + 7);
    values.pop_back();
    EXPECT_EQ(Build(section, mesh.stations, {values}), 70);
    EXPECT_TRUE(
        Logged("Error converting the station coordinates into a grid:\nThe actual version "
               "of Tarnu-Qov accepts only station meshs\nwith an equal number of more or "
               "less equally spaced stations\nin each column"))
        << console_.str();
    EXPECT_TRUE(
        Logged("(stations of temperature in stations.txt: 4 in the column topped by "
               "station 4, 3 in the column topped by station 7)"))
        << console_.str();
}

// Four stations 2000 m apart over a grid of 4 x 4 cells of 1000 m, sampling the plane
// 10 + 0.001 x + 0.002 y, and a fifth at the place of the first with a value off the plane: the
// mesh takes the first as its point there, so the four inner cells keep the plane; the fifth
// counts where a cell falls back to inverse distance weighting (1/d², d² in km² below), at the
// outer cells and where the first station has no value. Method 6 adds a second file of 0.002
// everywhere times the elevation of 500 m.
TEST_F(StepTest, BilinearMeshTakesTheFirstOfTwoStationsAtOnePlace)
{
    MakeGrids(4, 4, 1000.0, [](int, int) { return 1.0; });
    const std::vector<Station> stations = {
        {500, 500, 500}, {500, 2500, 500}, {2500, 500, 500}, {2500, 2500, 500}, {500, 500, 500}};
    const std::vector<double> values = {11.5, 15.5, 13.5, 17.5, 30.0};
    std::vector<double> firstSilent = values;
    firstSilent[0] = kMissing;
    const std::vector<double> gradients(stations.size(), 0.002);
    tarnutest::WriteTextFile("stations2.txt",
                             meteotest::StationFileText(stations, {gradients, gradients}));
    struct Cell
    {
        int record;
        int row;
        int column;
        double expected;  // method 5
    };
    const Cell cells[] = {
        {1, 2, 2, 10.0 + 1.0 + 4.0},  // (1000, 2000) inside the mesh
        {1, 3, 3, 10.0 + 2.0 + 2.0},  // (2000, 1000)
        // (0, 3000) outside: d² 6.5, 0.5, 12.5, 6.5 and 6.5 to stations 1 to 5.
        {1, 1, 1,
         (11.5 / 6.5 + 15.5 / 0.5 + 13.5 / 12.5 + 17.5 / 6.5 + 30.0 / 6.5) /
             (3.0 / 6.5 + 1.0 / 0.5 + 1.0 / 12.5)},
        // (1000, 2000) without station 1: d² 0.5, 4.5, 2.5 and 2.5 to stations 2 to 5.
        {2, 2, 2,
         (15.5 / 0.5 + 13.5 / 4.5 + 17.5 / 2.5 + 30.0 / 2.5) /
             (1.0 / 0.5 + 1.0 / 4.5 + 1.0 / 2.5 + 1.0 / 2.5)},
    };
    for (int method : {5, 6})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        Section section;
        section.method = method;
        section.fileLines =
            method == 5 ? "stations.txt\nnone\n" : "stations.txt\nstations2.txt\nnone\n";
        section.maxDistance = 100000.0;
        console_.str("");
        ASSERT_EQ(Build(section, stations, {values, firstSilent}), 0) << console_.str();
        EXPECT_TRUE(
            Logged("WARNING: stations 1 and 5 of temperature in stations.txt stand at one "
                   "place (x 500, y 500): interpolation method " +
                   std::to_string(method) + " takes station 1 as the mesh point there"))
            << console_.str();
        EXPECT_EQ(object_->RotatedXIndex(), 0);  // the mesh runs north-south
        for (int record = 1; record <= 2; ++record)
        {
            if (record == 2)
            {
                object_->AdvanceInput();
            }
            Step();
            for (const Cell& c : cells)
            {
                if (c.record != record)
                {
                    continue;
                }
                SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
                EXPECT_NEAR(Result(c.row, c.column),
                            c.expected + (method == 6 ? 0.002 * 500.0 : 0.0), 1e-12);
            }
        }
    }
}

// Two stations 1000 m apart at 30 degrees turn the mesh by 30 degrees; a third at the place of
// the first makes both of these each other's neighbour at 0 degrees, which outvotes the one at
// 30: the mesh stays unturned, and the WARNING says so.
TEST_F(StepTest, TwoStationsAtOnePlaceCanTurnTheMeshDirection)
{
    MakeGrids(3, 4, 1000.0);
    std::vector<Station> stations = {{1000, 1000, 500}, {1000 + 500 * std::sqrt(3.0), 1500, 500}};
    Section section;
    section.method = 5;
    ASSERT_EQ(Build(section, stations, {{1.0, 2.0}}), 0) << console_.str();
    EXPECT_NE(object_->RotatedXIndex(), 0);
    EXPECT_FALSE(Logged("stand at one place")) << console_.str();

    stations.push_back(stations.front());
    ASSERT_EQ(Build(section, stations, {{1.0, 2.0, 3.0}}), 0) << console_.str();
    EXPECT_EQ(object_->RotatedXIndex(), 0);
    EXPECT_TRUE(
        Logged("WARNING: stations 1 and 3 of temperature in stations.txt stand at one place "
               "(x 1000, y 1000)"))
        << console_.str();
    EXPECT_TRUE(
        Logged("; as neighbours at 0 degrees they turn the mesh direction to 0 degrees "
               "instead of 30"))
        << console_.str();
}

// The splines' mesh leaves the later of two stations at one place out of the column of the
// first: a column of its own ends the run, 70 where the columns then differ in length, 82 where
// every column is a single station (a mesh of one row) and two of them meet.
TEST_F(StepTest, SplineMeshRefusesTwoStationsAtOnePlace)
{
    MakeGrids(12, 12, 100.0, [](int, int) { return 1.0; });
    struct Case
    {
        const char* name;
        std::vector<double> columns;  // m
        std::vector<double> rows;     // m
        std::size_t copied;           // station (from 0) whose place the last one takes
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"columns of four",
         {100, 500, 900},
         {100, 400, 700, 1000},
         5,
         70,
         "Error converting the station coordinates into a grid:\nThe actual version of Tarnu-Qov "
         "accepts only station meshs\nwith an equal number of more or less equally spaced "
         "stations\nin each column, whereas the total number of both, rows \nand columns, are "
         "each virtually unlimited\n(stations 6 and 13 of temperature in stations.txt stand at "
         "one place (x 500, y 400): station 13 is left out of the column of station 6 and "
         "begins a column of its own (1 against 4 stations))"},
        {"one row",
         {100, 500, 900},
         {500},
         1,
         82,
         "stations 2 and 4 of temperature in stations.txt stand at one place (x 500, y 500): "
         "station 4 is left out of the column of station 2 and begins a column of its own (1 "
         "against 1 stations): the two mesh columns meet there"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TurnedMesh mesh = MakeTurnedMesh(0.0, c.columns, c.rows);
        mesh.stations.push_back(mesh.stations[c.copied]);
        Section section;
        section.method = 7;
        console_.str("");
        EXPECT_EQ(Build(section, mesh.stations, {std::vector<double>(mesh.stations.size(), 1.0)}),
                  c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(StepTest, ValueAtPointIsPostProcessedWithoutTheScalingGrid)
{
    MakeGrids(3, 4, 1000.0);
    AddGrid("ScalingGrid_temperature", 10.0);
    Section section = HandSection();
    section.scaling = 2.0;
    section.limits[2] = 30.0;
    section.limits[3] = 35.0;
    section.scenarioLines = "1\n1\n1\n0 0 1 1 1 1 1 1 1 1 1 1 1 1\n";
    ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
    std::vector<double> work(4, 0.0);
    struct Case
    {
        const char* name;
        double x, y;  // m
        double expected;
    };
    const Case cases[] = {
        {"on the first station", 0.0, 2000.0, 10.0 * 2.0 + 1.0},
        {"capped after scaling", 2000.0, 0.0, 35.0 + 1.0},
        {"no station in reach: returned at once", kG, kG, kMissing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(object_->ValueAtPoint(work.data(), c.x, c.y, 500.0), c.expected);
    }

    section.method = 4;
    ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
    // Nearer to the second station (1400 m) than to the first (1600 m): 20, doubled, capped.
    EXPECT_EQ(object_->ValueAtPoint(work.data(), 1600.0, 2000.0, 500.0), 36.0);
}

TEST_F(StepTest, ZoneStatisticAveragesTheComputedCells)
{
    MakeGrids(3, 4, 1000.0, [](int row, int column) { return row == 2 && column == 1 ? kG : 1.0; });
    regions_->Rows()[1][4] = 1.0;
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            if (zone_->Rows()[row][column] != kG)
            {
                zone_->Rows()[row][column] = row == 1 ? 1.0 : 2.0;
            }
        }
    }
    ZoneRecord zones[3] = {{0, 0, 0, 1.0, 0}, {0, 0, 1, 0.25, 0}, {0, 0, 2, 0.75, 0}};
    int zoneIndex[3] = {0, 1, 2};
    setting_.zones = zones;
    setting_.zoneCount = 2;
    setting_.zoneIndex = zoneIndex;
    setting_.maxZone = 2;
    Section section = HandSection();
    section.statistic = "temp.stat 2001";
    ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
    Step();
    object_->FlushStatistics();
    const std::string text = tarnutest::ReadTextFile("temp.stat");
    // Zone 1: 10, 10, 20; zone 2: 10, 30, 30, -99, -99, 40, 40; the zone table keeps its counts.
    EXPECT_NE(text.find("\t\"1\"\t\"2\"\ttot_average\n"), std::string::npos) << text;
    EXPECT_NE(text.find("temperature interpolated with idw from stations.txt"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\t13.333\t-6.857\t-0.800\n"), std::string::npos) << text;
    EXPECT_EQ(zones[1].code, 1.0);
    EXPECT_EQ(zones[1].count, 0.0);
}

TEST_F(StepTest, ZoneStatisticWeighsCellsByTheirArea)
{
    // Zones alternate within the rows; the relative cell area weighs each cell, and a cell whose
    // area is nodata counts unweighted. Cell (2, 1) lies outside the zones and (1, 4) belongs to
    // another instance.
    MakeGrids(3, 4, 1000.0,
              [](int row, int column)
              { return row == 2 && column == 1 ? kG : 1.0 + (row + column) % 2; });
    regions_->Rows()[1][4] = 1.0;
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            area_->Rows()[row][column] = 0.5 + 0.25 * column + 0.125 * row;
        }
    }
    area_->Rows()[3][2] = kG;
    ZoneRecord zones[3] = {{0, 0, 0, 1.0, 0}, {0, 0, 1, 0.5, 0}, {0, 0, 2, 0.5, 0}};
    int zoneIndex[3] = {0, 1, 2};
    setting_.zones = zones;
    setting_.zoneCount = 2;
    setting_.zoneIndex = zoneIndex;
    setting_.maxZone = 2;
    Section section = HandSection();
    section.statistic = "temp.stat 2001";
    ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
    Step();
    object_->FlushStatistics();

    double sum[3] = {};
    double weight[3] = {};
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            const double zone = zone_->Rows()[row][column];
            if (zone == kG || regions_->Rows()[row][column] != 0.0)
            {
                continue;
            }
            const double area = area_->Rows()[row][column];
            const double w = area > kG ? area : 1.0;
            sum[static_cast<int>(zone)] += Result(row, column) * w;
            weight[static_cast<int>(zone)] += w;
        }
    }
    char line[128];
    std::snprintf(line, sizeof line, "\t%.3f\t%.3f\t%.3f\n", sum[1] / weight[1], sum[2] / weight[2],
                  (sum[1] + sum[2]) / (weight[1] + weight[2]));
    const std::string text = tarnutest::ReadTextFile("temp.stat");
    EXPECT_NE(text.find(line), std::string::npos) << text << "\nexpected " << line;
}

TEST_F(StepTest, ResponseUnitsTakeTheValueOfTheirMasterCell)
{
    MakeGrids(3, 4, 1000.0, [](int row, int column) { return row == 2 && column == 1 ? kG : 1.0; });
    Matrix units = AddGrid("HydrologicResponseUnits", 1.0);
    Matrix masters = AddGrid("MasterHydrologicResponseUnits", kG);
    for (int column = 1; column <= 4; ++column)
    {
        units[3][column] = 2.0;
    }
    masters[1][1] = 1.0;  // value 10
    masters[3][3] = 2.0;  // value 40
    setting_.spinUp = 1;
    ASSERT_EQ(Build(HandSection(), kThreeStations, kThreeValues), 0) << console_.str();
    Step();
    const double expected[3][4] = {{10, 10, 10, 10}, {kG, 10, 10, 10}, {40, 40, 40, 40}};
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            EXPECT_EQ(Result(row, column), expected[row - 1][column - 1]) << row << "," << column;
        }
    }

    // A unit without a master cell in the grid.
    units[2][3] = 3.0;
    ASSERT_EQ(Build(HandSection(), kThreeStations, kThreeValues), 0) << console_.str();
    int code = 0;
    try
    {
        Step();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 33);
    EXPECT_TRUE(
        Logged("response unit 3 of row 2, column 3 in HydrologicResponseUnits has no "
               "master cell in MasterHydrologicResponseUnits; needed within temperature"))
        << console_.str();
}

}  // namespace

namespace
{

// Three records: a three-segment profile with a trend plane, one without a valid a1, and one
// whose trend plane is missing by the grids' nodata value (N is 9999).
const std::vector<std::vector<double>> kRegressionRecords = {
    {2000, 1, 1, 0, 10, -0.004, 300, 8, -0.002, 700, 12, -0.008, 11, 0.001, -0.002},
    {2000, 1, 1, 1, -10000, 0, 0, 0, 0, 0, 0, 0, -10000, 0, 0},
    {2000, 1, 1, 2, 5, 0.001, 0, 5, 0.001, 0, 5, 0.001, -9999, 0, 0}};

}  // namespace

TEST_F(StepTest, RegressionFileTextAndBinaryGiveTheSameGrid)
{
    MakeGrids(3, 4, 1000.0);
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            dem_->Rows()[row][column] = 200.0 * row + 50.0 * column;  // 250 to 800 m
        }
    }
    Section section;
    section.method = 2;
    section.fileLines = "stations.txt\nregression.dat\n";
    std::vector<std::vector<double>> grids;
    for (bool text : {true, false})
    {
        SCOPED_TRACE(text ? "text" : "binary");
        meteotest::WriteRegressionFile("regression.dat", kRegressionRecords, text);
        ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
        for (int pass = 0; pass < 2; ++pass)
        {
            Step();
            std::vector<double> first = ResultCells();
            // The profile by hand: a1 + g1 z below 300 m, a2 + g2 z up to 700 m, a3 + g3 z above,
            // plus c0 + cx x + cy y - a1.
            for (int row = 1; row <= 3; ++row)
            {
                for (int column = 1; column <= 4; ++column)
                {
                    const double z = dem_->Rows()[row][column];
                    const double segment =
                        z < 300 ? 10 - 0.004 * z : (z <= 700 ? 8 - 0.002 * z : 12 - 0.008 * z);
                    const double x = meteotest::CellX(column, 1000.0);
                    const double y = meteotest::CellY(row, 3, 1000.0);
                    EXPECT_NEAR(Result(row, column), segment + 11 + 0.001 * x - 0.002 * y - 10,
                                1e-12);
                }
            }
            // A record without a valid a1 leaves the grid as it is; the next one counts again.
            object_->AdvanceInput();
            Step();
            EXPECT_EQ(ResultCells(), first);
            object_->AdvanceInput();
            Step();
            EXPECT_DOUBLE_EQ(Result(1, 1), 5 + 0.001 * 250);
            grids.push_back(first);
            // A SpinUp pass starts again from the start record.
            object_->RewindInput();
            object_->AdvanceInput();
        }
    }
    EXPECT_EQ(grids[0], grids[2]);
    EXPECT_EQ(grids[1], grids[3]);
}

TEST_F(StepTest, RegressionAndStationDatesMustAgreeForMethodThree)
{
    MakeGrids(3, 4, 1000.0);
    meteotest::WriteRegressionFile(
        "regression.dat", {kRegressionRecords[0], {2000, 1, 1, 5, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
        true);
    Section section;
    section.method = 3;
    section.fileLines = "stations.txt\nregression.dat\n";
    ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
    int code = 0;
    try
    {
        object_->AdvanceInput();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 52);
    EXPECT_TRUE(
        Logged("error in date column of temperature for IDW*Regress \n\nDate from "
               "station/regress file stations.txt:\n1.1.2000 1 h\n\nbut date from regres "
               "file regression.dat:\n1.1.2000 5 h"))
        << console_.str();
}

TEST_F(StepTest, MethodThreeKeepsItsProfileWhenTheStationsAgree)
{
    // Every station reports 10: without its profile, method 3 would give 10 everywhere.
    MakeGrids(3, 4, 1000.0);
    meteotest::WriteRegressionFile("regression.dat",
                                   {{2000, 1, 1, 0, 4, 0, 0, 4, 0, 0, 4, 0, -10000, 0, 0}}, true);
    Section section;
    section.method = 3;
    section.fileLines = "stations.txt\nregression.dat\n";
    section.maxDistance = 50000.0;
    ASSERT_EQ(Build(section, kThreeStations, {{10, 10, 10}}), 0) << console_.str();
    Step();
    for (double cell : ResultCells())
    {
        EXPECT_DOUBLE_EQ(cell, 0.5 * 10 + 0.5 * 4);
    }
}

TEST_F(StepTest, FittedProfileAndLapseRateByHand)
{
    MakeGrids(3, 4, 1000.0);
    dem_->Rows()[2][3] = 1500.0;
    // Three stations at 500, 1000 and 2000 m on the line 13 - 0.006 z.
    const std::vector<Station> stations = {{0, 2000, 500}, {3000, 2000, 1000}, {3000, 0, 2000}};
    struct Case
    {
        const char* name;
        int method;
        const char* methodLine;
        double cell11, cell23;  // cells (1, 1) at 500 m and (2, 3) at 1500 m
    };
    const Case cases[] = {
        {"method 10: the line through the stations", 10, "0 3000 100 0 10\n", 13 - 3.0, 13 - 9.0},
        {"method 11: no station within 600 m of (2, 3), the profile alone", 11, "0 3000 100 0 10\n",
         10.0, 13 - 9.0},
        {"method 12: the nearest station shifted by -0.01 per m", 12, "-0.01\n", 10.0,
         7.0 - 0.01 * 500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Section section;
        section.method = c.method;
        section.maxDistance = 600.0;
        section.fileLines = std::string("stations.txt\n") + c.methodLine;
        ASSERT_EQ(Build(section, stations, {{10, 7, 1}}), 0) << console_.str();
        if (c.method != 12)
        {
            object_->FitStationRegression(0);
        }
        Step();
        EXPECT_NEAR(Result(1, 1), c.cell11, 1e-9);
        EXPECT_NEAR(Result(2, 3), c.cell23, 1e-9);
    }
}

TEST_F(StepTest, StationMethodsEqualTheirKernelsBitForBit)
{
    // Methods 3, 11 and 12 keep per-cell station data from the first step on (the weights of
    // inverse distance weighting, the ranking of the nearest stations) or, without the memory for
    // it, compute at every step: either way each cell must take exactly what the kernels give it.
    MakeGrids(7, 9, 100.0,
              [](int row, int column)
              { return (row * 5 + column * 3) % 7 == 0 ? kG : 1.0 + (row > 3); });
    for (int row = 1; row <= 7; ++row)
    {
        for (int column = 1; column <= 9; ++column)
        {
            dem_->Rows()[row][column] = 300.0 + 137.0 * row + 41.0 * column;
        }
    }
    const std::vector<Station> stations = {{50, 650, 350}, {450, 650, 700}, {850, 650, 1200},
                                           {50, 50, 500},  {450, 50, 950},  {850, 50, 1500},
                                           {250, 350, 800}};
    // The second record leaves out the stations nearest to the middle of the grid.
    const std::vector<std::vector<double>> records = {
        {9.5, 7.25, 3.5, 8.75, 5.0, 1.25, kMissing},
        {kMissing, kMissing, 3.0, kMissing, kMissing, 1.0, kMissing}};
    meteotest::WriteRegressionFile(
        "regression.dat",
        {{2000, 1, 1, 0, 12, -0.004, 600, 11, -0.0035, 1100, 14, -0.006, 20, 0.002, -0.003},
         {2000, 1, 1, 1, 10, -0.003, 0, 10, -0.003, 900, 13, -0.0065, -10000, 0, 0}},
        true);
    struct Case
    {
        const char* name;
        int method;
        const char* methodLine;
    };
    const Case cases[] = {
        {"method 3", 3, "regression.dat\n"},
        {"method 11", 11, "500 1000 50 0 10\n"},
        {"method 12 with an inversion", 12, "-0.0065 800 0.003\n"},
        {"method 12", 12, "-0.0065\n"},
    };
    const std::size_t enough = meteointerpol::WeightMemoryLimit();
    const double slope = 25.0 * 0.017453292519944444;  // radians
    for (const Case& c : cases)
    {
        for (const std::size_t memory : {enough, std::size_t{0}})
        {
            SCOPED_TRACE(std::string(c.name) + (memory == 0 ? ", computed" : ", stored"));
            meteointerpol::SetWeightMemoryLimit(memory);
            Section section;
            section.method = c.method;
            section.fileLines = std::string("stations.txt\n") + c.methodLine;
            section.maxDistance = 450.0;  // m: some cells see no station
            section.slope = 25.0;
            section.ratio = 0.6;
            ASSERT_EQ(Build(section, stations, records), 0) << console_.str();
            for (std::size_t record = 0; record < records.size(); ++record)
            {
                if (c.method == 11)
                {
                    object_->FitStationRegression(0);
                }
                Step();
                const StationFile& file = object_->FirstStationFile();
                const int n = file.StationCount();
                std::vector<double> rotatedX(static_cast<std::size_t>(n) + 1);
                std::vector<double> rotatedY(static_cast<std::size_t>(n) + 1);
                for (int k = 1; k <= n; ++k)
                {
                    double rho = 0.0;
                    interpolationsetup::RotatePoint(file.X()[k], file.Y()[k], 0.0, 0.0, slope,
                                                    rotatedX[static_cast<std::size_t>(k)],
                                                    rotatedY[static_cast<std::size_t>(k)], rho);
                }
                const interpolationkernel::Stations rotated{n, file.Values(), rotatedX.data(),
                                                            rotatedY.data()};
                interpolationkernel::IdwSettings idw;
                idw.weightCode = 2000;
                idw.maxDistance = 450.0 * 450.0;
                idw.nodata = 9999.0;
                regressionkernel::LapseRateSettings lapse;
                lapse.lapseRate = -0.0065;
                if (std::string(c.methodLine).find("800") != std::string::npos)
                {
                    lapse.inversionHeight = 800.0;
                    lapse.upperLapseRate = 0.003;
                }
                lapse.nodata = 9999.0;
                std::vector<double> work(static_cast<std::size_t>(n) + 1);
                for (int row = 1; row <= 7; ++row)
                {
                    for (int column = 1; column <= 9; ++column)
                    {
                        if (zone_->Rows()[row][column] == kG)
                        {
                            continue;
                        }
                        const double x = meteotest::CellX(column, 100.0);
                        const double y = meteotest::CellY(row, 7, 100.0);
                        const double z = dem_->Rows()[row][column];
                        double expected = 0.0;
                        if (c.method == 12)
                        {
                            expected = regressionkernel::NearestWithLapseRate(
                                lapse, n, file.Values(), file.Altitudes(), file.X(), file.Y(), x, y,
                                z);
                        }
                        else
                        {
                            double xr = 0.0, yr = 0.0, rho = 0.0;
                            interpolationsetup::RotatePoint(x, y, 0.0, 0.0, slope, xr, yr, rho);
                            const double station = interpolationkernel::InverseDistanceValue(
                                rotated, idw, 0.6, xr, yr, work.data());
                            const double profile = regressionkernel::ProfileValue(
                                object_->Profile(), 9999.0, kG, x, y, z);
                            expected =
                                station < -9999.0 ? profile : 0.5 * station + (1.0 - 0.5) * profile;
                        }
                        EXPECT_EQ(Result(row, column), expected)
                            << "record " << record << ", cell " << row << "," << column;
                    }
                }
                object_->AdvanceInput();
            }
        }
    }
    meteointerpol::SetWeightMemoryLimit(enough);
}

TEST_F(StepTest, GridListReadsTheGridOfEachDate)
{
    MakeGrids(3, 4, 1000.0);
    tarnutest::WriteTextFile(
        "a.asc", meteotest::AsciiGridText(3, 4, 1000.0, [](int r, int c) { return r + c; }));
    tarnutest::WriteTextFile(
        "b.asc", meteotest::AsciiGridText(3, 4, 1000.0, [](int r, int c) { return r * c; }));
    const std::string header = "list\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n";
    Section section;
    section.method = 9;
    section.fileLines = "list.txt\n8.9e-5 0.077 127 6e-6 0.098\n";
    section.scaling = 2.0;
    tarnutest::WriteTextFile("list.txt", header +
                                             "2000 1 1 0 a.asc\n2000 1 1 1 -9999\n"
                                             "2000 1 1 2 b.asc\n");
    ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
    const double expected[3][2] = {{2.0 * (2 + 3), 2.0 * (2 + 3)},  // cell (2, 3): a, a again
                                   {2.0 * (2 + 3), 2.0 * (2 + 3)},
                                   {2.0 * 6, 2.0 * 6}};
    for (const auto& step : expected)
    {
        Step();
        EXPECT_DOUBLE_EQ(Result(2, 3), step[0]);
        object_->AdvanceInput();
    }
    EXPECT_EQ(object_->IsEndOfData(), 1);

    // "-9999" before any grid, and a line without a grid name.
    struct Case
    {
        const char* name;
        std::string list;
        bool atConstruction;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no grid yet", header + "2000 1 1 0 -9999\n", false, 1050,
         "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) "
         "and no last valid grid name present"},
        {"no name", header + "2000 1 1 0\n", true, 49,
         "error in grid list list.txt, line 6: the line ends before the name of the grid file"},
        {"no start date", header + "2000 1 1 3 a.asc\n", true, 51,
         "file list.txt dosnt contain date 1.1.2000, hour 0(feof)!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tarnutest::WriteTextFile("list.txt", c.list);
        int code = Build(section, kThreeStations, kThreeValues);
        if (!c.atConstruction)
        {
            ASSERT_EQ(code, 0) << console_.str();
            try
            {
                Step();
            }
            catch (int thrown)
            {
                code = thrown;
            }
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// A listed grid without a value in the basin is read as nodata always is: -9999 times
// the scaling factor 2 lies below the lower limit -1000 and becomes -1000. Said at the first such
// grid, counted at the end.
TEST_F(StepTest, ListedGridOfNodataOnlyIsSaidOnceAndCounted)
{
    MakeGrids(3, 4, 1000.0);
    tarnutest::WriteTextFile(
        "a.asc", meteotest::AsciiGridText(3, 4, 1000.0, [](int r, int c) { return r + c; }));
    tarnutest::WriteTextFile("e.asc",
                             meteotest::AsciiGridText(3, 4, 1000.0, [](int, int) { return kG; }));
    Section section;
    section.method = 9;
    section.fileLines = "list.txt\n8.9e-5 0.077 127 6e-6 0.098\n";
    section.scaling = 2.0;
    tarnutest::WriteTextFile("list.txt",
                             "list\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                             "2000 1 1 0 a.asc\n2000 1 1 1 e.asc\n2000 1 1 2 -9999\n"
                             "2000 1 1 3 a.asc\n");
    ASSERT_EQ(Build(section, kThreeStations, kThreeValues), 0) << console_.str();
    const double expected[4] = {2.0 * (2 + 3), -1000.0, -1000.0, 2.0 * (2 + 3)};
    for (double cell : expected)
    {
        Step();
        EXPECT_DOUBLE_EQ(Result(2, 3), cell);
        object_->AdvanceInput();
    }
    const std::string first =
        "WARNING: the grid e.asc (1.1.2000 1 h) listed in list.txt for temperature holds no value "
        "in the basin, only nodata: its cells become -1000 (the nodata value -9999 times the "
        "scaling factor, through the limits of control file, [temperature])";
    EXPECT_TRUE(Logged(first)) << console_.str();
    EXPECT_EQ(console_.str().find("WARNING: the grid", console_.str().find(first) + 1),
              std::string::npos)
        << console_.str();
    object_->ReportStepsWithoutStations();
    EXPECT_TRUE(
        Logged("WARNING: 2 grids listed in list.txt for temperature held no value in the "
               "basin, the first e.asc (1.1.2000 1 h)"))
        << console_.str();
}

// Stations whose places suggest coordinates in another system are said at set-up; the run goes
// on with the places as given.
TEST_F(StepTest, StationPlacesThatSuggestAnotherCoordinateSystemAreSaid)
{
    struct Case
    {
        const char* name;
        int method;
        std::vector<Station> stations;
        const char* warning;  // "" none
    };
    const Case cases[] = {
        // The grid spans x 0 to 4000 m, y 0 to 3000 m.
        {"one station 296 km east",
         1,
         {{0, 2000, 500}, {3000, 2000, 500}, {300000, 0, 500}},
         "WARNING: 1 station(s) of temperature in stations.txt lie more than 100 km outside the "
         "grid (x 0 to 4000, y 0 to 3000), the farthest, station 3, at x 300000, y 0, 296 km "
         "beyond its edge"},
        {"two far south",
         4,
         {{0, -150000, 500}, {3000, 2000, 500}, {1000, -903000, 500}},
         "WARNING: 2 station(s) of temperature in stations.txt lie more than 100 km outside the "
         "grid (x 0 to 4000, y 0 to 3000), the farthest, station 3, at x 1000, y -903000, 903 km "
         "beyond its edge"},
        {"one 99 km east", 1, {{0, 2000, 500}, {3000, 2000, 500}, {103000, 0, 500}}, ""},
        {"all at one place",
         1,
         {{1000, 1000, 500}, {1000, 1000, 600}, {1000, 1000, 700}},
         "WARNING: all 3 stations of temperature in stations.txt stand at one place (x 1000, y "
         "1000)"},
        {"two at one place", 1, {{1000, 1000, 500}, {1000, 1000, 600}, {2000, 1000, 700}}, ""},
        {"bilinear mesh on a line",
         5,
         {{500, 1500, 500}, {1500, 1500, 500}, {2500, 1500, 500}},
         "WARNING: the 3 stations of temperature in stations.txt lie on one line, a mesh of a "
         "single row: no cell lies in a box of four stations, and every cell takes inverse "
         "distance weighting"},
        {"spline mesh on a line",
         7,
         {{500, 1500, 500}, {1500, 1500, 500}, {2500, 1500, 500}, {3500, 1500, 500}},
         "WARNING: the 4 stations of temperature in stations.txt lie on one line, a mesh of a "
         "single row: the splines have no station across the line to pass through"},
        {"bilinear mesh on a north-south line",
         5,
         {{500, 500, 500}, {500, 1500, 500}, {500, 2500, 500}},
         "WARNING: the 3 stations of temperature in stations.txt lie on one line, a mesh of a "
         "single column: no cell lies in a box of four stations"},
        {"bilinear mesh of two rows",
         5,
         {{500, 500, 500}, {2500, 500, 500}, {500, 2500, 500}, {2500, 2500, 500}},
         ""},
    };
    MakeGrids(3, 4, 1000.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Section section;
        section.method = c.method;
        const std::vector<std::vector<double>> values(2, std::vector<double>(c.stations.size(), 5));
        ASSERT_EQ(Build(section, c.stations, values), 0) << console_.str();
        Step();
        if (c.warning[0] == '\0')
        {
            // The fixture's data end before its model time, which has a WARNING of its own.
            for (const char* place : {"outside the grid", "at one place", "on one line"})
            {
                EXPECT_FALSE(Logged(place)) << console_.str();
            }
        }
        else
        {
            EXPECT_TRUE(Logged(c.warning)) << console_.str();
        }
    }
}

namespace
{

// Precipitation, temperature and wind speed, each by one object, and the correction over them.
class CorrectionTest : public StepTest
{
protected:
    static constexpr int kFirstResult = 7;

    // Builds the three objects from their sections and the correction from its values.
    void BuildAll(const Section& precipitation, const Section& temperature, const Section& wind,
                  const std::string& correction)
    {
        tarnutest::WriteTextFile("control.txt", precipitation.Text("precipitation") +
                                                    temperature.Text("temperature") +
                                                    wind.Text("wind_speed") +
                                                    "[precipitation_correction]\n" + correction);
        const char* names[4] = {nullptr, "precipitation", "temperature", "wind_speed"};
        objects_.clear();
        objects_.push_back(nullptr);
        for (int k = 1; k <= 3; ++k)
        {
            meteotest::Setting s = setting_;
            s.name = names[k];
            // Behind the grids of the settings: pool scans stop at the first empty entry.
            s.resultIndex = kFirstResult + k - 1;
            int status = -1;
            objects_.push_back(meteotest::MakeInterpolation(status, diag_, pool_.data(), s));
            ASSERT_EQ(status, 0) << console_.str();
        }
        std::vector<meteointerpol*> list = {nullptr, objects_[1].get(), objects_[2].get(),
                                            objects_[3].get()};
        SubModelArguments args = OneInstanceArguments(&diag_, pool_.data(), nullptr, setting_.ncols,
                                                      setting_.nrows, "control.txt");
        args.lastRow = setting_.nrows;
        args.cellsize = setting_.cellsize;
        args.nodata_value = kG;
        int status = -1;
        correction_ = std::make_unique<precicorrclass>(status, args, list.data(), names, 3);
        ASSERT_EQ(status, 0) << console_.str();
        correction_->SetTopAltitude(3000.0);
    }
    ~CorrectionTest() override
    {
        if (correction_)
        {
            correction_->ReleaseModule();
        }
        for (auto& object : objects_)
        {
            if (object)
            {
                object->ReleaseModule();
            }
        }
    }
    // One step as the application runs it.
    void StepAll()
    {
        for (std::size_t k = 1; k < objects_.size(); ++k)
        {
            if (objects_[k]->GetMethod() == 10 || objects_[k]->GetMethod() == 11)
            {
                objects_[k]->FitStationRegression(0);
            }
        }
        correction_->CorrectStations();
        long hour = 0, day = 0, month = 0, year = 0;
        objects_[1]->GetDataDate(hour, day, month, year);
        for (std::size_t k = 1; k < objects_.size(); ++k)
        {
            objects_[k]->InterpolateStep(hour, day, month, year);
        }
        if (correction_->correctAfterInterpolation)
        {
            correction_->CorrectGrid();
        }
    }
    double Precipitation(int row, int column) const
    {
        return pool_[kFirstResult].data[row][column];
    }

    std::vector<std::unique_ptr<meteointerpol>> objects_;
    std::unique_ptr<precicorrclass> correction_;
};

// One station each, everywhere in reach: temperature 5 (rain above 0.5) or 0.5 (snow), wind 2.
Section OneStation(int method = 1)
{
    Section s;
    s.method = method;
    s.maxDistance = 50000.0;
    return s;
}

}  // namespace

TEST_F(CorrectionTest, StationValuesByTheFactorOfRainOrSnow)
{
    MakeGrids(3, 4, 1000.0);
    const std::vector<Station> three = {{0, 2000, 500}, {3000, 2000, 500}, {3000, 0, 500}};
    struct Case
    {
        const char* name;
        double temperature;  // °C at every station
        std::vector<double> precipitation;
        std::vector<double> expected;  // corrected station values
    };
    // 10 mm x (1.1 + 0.05 x 2) = 12 as rain, 10 mm x (1.3 + 0.1 x 2) = 15 as snow; a missing
    // value stays missing.
    const Case cases[] = {
        {"rain", 5.0, {10, 20, kMissing}, {12, 24, kMissing}},
        {"snow at the threshold", 0.5, {10, 0, 10}, {15, 0, 15}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tarnutest::WriteTextFile("stations.txt",
                                 meteotest::StationFileText(three, {c.precipitation}));
        tarnutest::WriteTextFile(
            "temperature.txt",
            meteotest::StationFileText(three, {{c.temperature, c.temperature, c.temperature}}));
        tarnutest::WriteTextFile("wind.txt", meteotest::StationFileText(three, {{2, 2, 2}}));
        Section temperature = OneStation();
        temperature.fileLines = "temperature.txt\nnone\n";
        Section wind = OneStation();
        wind.fileLines = "wind.txt\nnone\n";
        BuildAll(OneStation(4), temperature, wind, "1\n0.5\n1.1\n0.05\n1.3\n0.1\n");
        EXPECT_FALSE(correction_->correctAfterInterpolation);
        StepAll();
        const double* values = objects_[1]->FirstStationFile().Values();
        for (int k = 1; k <= 3; ++k)
        {
            EXPECT_DOUBLE_EQ(values[k], c.expected[static_cast<std::size_t>(k - 1)]);
        }
        // Thiessen: cell (1, 1) lies on the first station.
        EXPECT_DOUBLE_EQ(Precipitation(1, 1), c.expected[0]);
    }
}

// A constant far below any gauge's catch removes nearly all rain: it is taken, and said. At calm
// 10 mm of rain become 10 x 1e-6 mm; the snow constant of 1.3 is within the usual range.
TEST_F(CorrectionTest, AConstantBelowOneIsTakenAndSaid)
{
    MakeGrids(3, 4, 1000.0);
    const std::vector<Station> one = {{0, 2000, 500}};
    tarnutest::WriteTextFile("stations.txt", meteotest::StationFileText(one, {{10}}));
    tarnutest::WriteTextFile("temperature.txt", meteotest::StationFileText(one, {{5}}));
    tarnutest::WriteTextFile("wind.txt", meteotest::StationFileText(one, {{0}}));
    Section temperature = OneStation();
    temperature.fileLines = "temperature.txt\nnone\n";
    Section wind = OneStation();
    wind.fileLines = "wind.txt\nnone\n";
    BuildAll(OneStation(4), temperature, wind, "1\n0.5\n1e-6\n0.05\n1.3\n0.1\n");
    EXPECT_TRUE(
        Logged("WARNING: control file, [precipitation_correction]: rain factor constant "
               "1e-06: below 1: at calm the corrected precipitation is 1e-06 times the "
               "measured, while gauges catch less than falls, never more; taken as given"))
        << console_.str();
    EXPECT_FALSE(Logged("snow factor constant")) << console_.str();
    StepAll();
    EXPECT_DOUBLE_EQ(Precipitation(2, 3), 1e-5);
}

TEST_F(CorrectionTest, ProfileRefitUnderOneFactorScalesIt)
{
    // Temperature 5 everywhere and wind 2: every elevation takes the factor 1.2, so the re-fitted
    // profile is 1.2 (a + g z), segment by segment, whatever the inversions, including h2 = 0.
    MakeGrids(3, 4, 1000.0);
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            dem_->Rows()[row][column] = 300.0 * row + 100.0 * column;
        }
    }
    const std::vector<Station> one = {{0, 2000, 500}};
    tarnutest::WriteTextFile("temperature.txt", meteotest::StationFileText(one, {{5}}));
    tarnutest::WriteTextFile("wind.txt", meteotest::StationFileText(one, {{2}}));
    tarnutest::WriteTextFile("stations.txt", meteotest::StationFileText(one, {{1}}));
    Section temperature = OneStation();
    temperature.fileLines = "temperature.txt\nnone\n";
    Section wind = OneStation();
    wind.fileLines = "wind.txt\nnone\n";
    Section precipitation = OneStation(2);
    precipitation.fileLines = "stations.txt\nregression.dat\n";
    struct Case
    {
        const char* name;
        std::vector<double> record;
    };
    const Case cases[] = {
        {"three segments",
         {2000, 1, 1, 0, 2, 0.004, 500, 3, 0.002, 1200, 1.2, 0.0035, -10000, 0, 0}},
        {"two segments", {2000, 1, 1, 0, 2, 0, 0, 2, 0.004, 800, 4.4, 0.001, -10000, 0, 0}},
        {"h2 = 0", {2000, 1, 1, 0, 2, 0, 0, 2, 0.004, 0, 2, 0.004, -10000, 0, 0}},
        {"with a trend plane",
         {2000, 1, 1, 0, 2, 0.004, 500, 3, 0.002, 1200, 1.2, 0.0035, 7, 0.001, 0.002}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        meteotest::WriteRegressionFile("regression.dat", {c.record}, true);
        BuildAll(precipitation, temperature, wind, "1\n0.5\n1.1\n0.05\n1.3\n0.1\n");
        StepAll();
        // The record's coefficients follow its four date columns.
        const regressionkernel::Profile uncorrected =
            regressionkernel::ProfileOfRecord(c.record.data() + 3);
        for (int row = 1; row <= 3; ++row)
        {
            for (int column = 1; column <= 4; ++column)
            {
                const double z = dem_->Rows()[row][column];
                const double x = meteotest::CellX(column, 1000.0);
                const double y = meteotest::CellY(row, 3, 1000.0);
                // The trend keeps its offset from the profile: only the segments are scaled.
                const double trend = uncorrected.c0 >= -9999.0
                                         ? uncorrected.c0 + uncorrected.cx * x +
                                               uncorrected.cy * y - uncorrected.a[1]
                                         : 0.0;
                EXPECT_NEAR(Precipitation(row, column),
                            1.2 * regressionkernel::SegmentValue(uncorrected, z) + trend, 1e-9)
                    << row << "," << column;
            }
        }
    }
}

TEST_F(CorrectionTest, TheGridIsCorrectedWhereTheStationsCannotBe)
{
    // Precipitation from a grid list (method 9) is corrected on the grid, with the temperature
    // and wind of each cell: 4 mm as rain at 5 °C with wind 2 become 4.8 mm.
    MakeGrids(3, 4, 1000.0);
    tarnutest::WriteTextFile("p.asc",
                             meteotest::AsciiGridText(3, 4, 1000.0, [](int, int) { return 4.0; }));
    tarnutest::WriteTextFile("list.txt",
                             "list\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                             "2000 1 1 0 p.asc\n");
    const std::vector<Station> one = {{0, 2000, 500}};
    tarnutest::WriteTextFile("temperature.txt", meteotest::StationFileText(one, {{5}}));
    tarnutest::WriteTextFile("wind.txt", meteotest::StationFileText(one, {{2}}));
    Section temperature = OneStation();
    temperature.fileLines = "temperature.txt\nnone\n";
    Section wind = OneStation();
    wind.fileLines = "wind.txt\nnone\n";
    Section precipitation = OneStation(9);
    precipitation.fileLines = "list.txt\n8.9e-5 0.077 127 6e-6 0.098\n";
    BuildAll(precipitation, temperature, wind, "1\n0.5\n1.1\n0.05\n1.3\n0.1\n");
    EXPECT_TRUE(correction_->correctAfterInterpolation);
    StepAll();
    for (int row = 1; row <= 3; ++row)
    {
        for (int column = 1; column <= 4; ++column)
        {
            EXPECT_DOUBLE_EQ(Precipitation(row, column), 4.8);
        }
    }
}
