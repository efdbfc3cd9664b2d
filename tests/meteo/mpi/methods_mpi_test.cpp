#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "tests/meteo/interpolationfixture.h"

namespace
{

using meteotest::kG;
using meteotest::Section;
using meteotest::Station;
using tarnutest::TestMatrix;

constexpr double kCellSize = 100.0;  // m
constexpr int kFirstResult = 7;      // pool entries of the interpolated variables, behind the grids
constexpr int kSteps = 2;
// Points (x, y in m, elevation in m): outside the basin in its first and last row, and inside it
// in the second, a middle and the second last row (rows 2, 6 and 9, columns 6, 8 and 8).
constexpr double kPoints[][3] = {{120.0, 880.0, 600.0},
                                 {550.0, 850.0, 700.0},
                                 {760.0, 430.0, 900.0},
                                 {750.0, 150.0, 1200.0},
                                 {1420.0, 20.0, 1300.0}};
constexpr int kPointCells[][2] = {{2, 2}, {2, 6}, {6, 8}, {9, 8}, {10, 15}};

// Stations over the basin of 16 x 10 cells (x 0..1500 m, y 0..900 m) on both sides of the
// inversions of the fitted profile (600 m and 1100 m), not on one line.
const std::vector<Station> kStations = {{50, 850, 400}, {750, 850, 650}, {1450, 850, 900},
                                        {50, 50, 1150}, {750, 50, 1400}, {1450, 50, 1700},
                                        {400, 450, 800}};
// Precipitation (mm; the first station reports nothing in the second record), temperature (°C,
// around the threshold of 0.5 °C, so that rain and snow both occur) and wind speed (m/s).
const std::vector<std::vector<double>> kPrecipitation = {{2.5, 3.75, 4.25, 6.0, 7.5, 8.25, 3.5},
                                                         {-10000, 1.25, 2.0, 4.5, 3.0, 6.75, 0.0}};
const std::vector<std::vector<double>> kTemperature = {{6.5, 4.0, 2.25, 0.25, -1.5, -3.25, 3.0},
                                                       {3.5, 1.0, 0.5, -2.0, -3.5, -5.0, 0.75}};
const std::vector<std::vector<double>> kWind = {{1.5, 2.0, 3.5, 2.5, 4.0, 5.5, 1.0},
                                                {0.5, 1.0, 2.5, 3.0, 2.0, 6.0, 0.0}};

// A station mesh turned by 15 degrees (400 m spacing in its own frame) that reaches beyond the
// basin on every side, for methods 5 to 8; one station inside reports nothing in the second
// record, so that its column splits and its boxes fall back to the stations.
std::vector<Station> MeshStations()
{
    const double turn = 15.0 * 3.14159265358979323846 / 180.0;
    std::vector<Station> stations;
    for (int i = 0; i < 6; ++i)
    {
        for (int j = 0; j < 5; ++j)
        {
            const double x = -200.0 + 400.0 * i;
            const double y = -600.0 + 400.0 * j;
            stations.push_back({x * std::cos(turn) - y * std::sin(turn),
                                x * std::sin(turn) + y * std::cos(turn), 500.0 + 20.0 * j});
        }
    }
    return stations;
}
std::vector<std::vector<double>> MeshValues(double base, double slope, bool hole)
{
    const std::vector<Station> stations = MeshStations();
    std::vector<std::vector<double>> records(2);
    for (int record = 0; record < 2; ++record)
    {
        for (std::size_t k = 0; k < stations.size(); ++k)
        {
            const double x = stations[k].x;
            const double y = stations[k].y;
            records[record].push_back(base + slope * (x + 0.5 * y) + 1e-7 * slope * x * y +
                                      0.5 * record);
        }
    }
    if (hole)
    {
        records[1][2 * 5 + 2] = -10000.0;
    }
    return records;
}

// The objects of one run: precipitation by the method of the case, temperature and wind speed
// by inverse distance weighting (or a temperature grid that is not interpolated), and the
// correction over them, in a pool of their own.
struct Objects
{
    std::vector<std::unique_ptr<meteointerpol>> objects;  // precipitation first
    std::unique_ptr<precicorrclass> correction;
    ~Objects()
    {
        if (correction)
        {
            correction->ReleaseModule();
        }
        for (auto& object : objects)
        {
            object->ReleaseModule();
        }
    }
};

// The grids of one run's pool: all rows of the basin on every instance, each instance computing
// every cell by itself (the reference), or the basin divided among the instances.
struct Grids
{
    int first, last;  // rows held
    TestMatrix dem, area, x, y, temperature, regions;
    std::unique_ptr<meteotest::PoolFiller> filler;
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    ~Grids() { filler->FreeAll(); }
};

// Every method built, with the correction off, at the stations and on the grid, gives each cell
// the same value on any number of instances and threads as one instance with one thread.
class MethodsMpiTest : public tarnutest::TempDirTest
{
protected:
    MethodsMpiTest()
        : basin_(tarnutest::Basins()[0].basin),
          decomposed_(basin_, tarnutest::EqualMeasures(), diag_),
          nrows_(tarnutest::Rows(basin_)),
          ncols_(tarnutest::Columns(basin_))
    {
        zones_[0] = ZoneRecord{0, 0, 0, 1.0, 0};
        for (int zone = 1; zone <= 3; ++zone)
        {
            zones_[zone] = ZoneRecord{0, 0, static_cast<double>(zone), 1.0 / 3.0, 0};
            zoneIndex_[zone] = zone;
        }
    }

    // The grids over rows first..last: elevations from 370 m to 1570 m, a temperature grid
    // around the threshold and "MPIRegions", the decomposition's or this instance everywhere.
    std::unique_ptr<Grids> MakeGrids(bool whole)
    {
        const MpiDecomposition& d = decomposed_.decomposition;
        const bool allRows = whole || d.instance == 0;
        const int first = allRows ? 1 : FirstHeldRow(d);
        const int last = allRows ? nrows_ : LastHeldRow(d);
        auto grid = [&](double fill) { return TestMatrix(nrows_, ncols_, first, last, fill); };
        auto g = std::unique_ptr<Grids>(new Grids{first, last, grid(0.0), grid(1.0), grid(kG),
                                                  grid(kG), grid(kG), grid(kG), nullptr});
        for (int row = first; row <= last; ++row)
        {
            for (int column = 1; column <= ncols_; ++column)
            {
                g->dem.Rows()[row][column] = 250.0 + 95.0 * row + 23.0 * column;
                g->x.Rows()[row][column] = meteotest::CellX(column, kCellSize);
                g->y.Rows()[row][column] = meteotest::CellY(row, nrows_, kCellSize);
                g->temperature.Rows()[row][column] = 0.5 + 0.25 * ((row + 2 * column) % 5 - 2);
                const bool valid = tarnutest::Valid(basin_, row, column);
                g->regions.Rows()[row][column] =
                    !whole ? decomposed_.grids.regions[row][column]
                           : (valid ? static_cast<double>(d.instance) : kG);
            }
        }
        g->filler = std::make_unique<meteotest::PoolFiller>(&diag_, g->pool.data(), nrows_, ncols_);
        g->filler->Add(1, "zones.asc", decomposed_.zone.Rows(), 1, nrows_);
        g->filler->Add(2, "elevation", g->dem.Rows(), first, last);
        g->filler->Add(3, "RelCellArea", g->area.Rows(), first, last);
        g->filler->Add(4, "CoordX", g->x.Rows(), first, last);
        g->filler->Add(5, "CoordY", g->y.Rows(), first, last);
        g->filler->Add(6, "MPIRegions", g->regions.Rows(), first, last);
        return g;
    }

    // The objects of the control file over the pool of grids; temperature from the pool grid
    // instead of its stations when temperatureGrid is set.
    std::unique_ptr<Objects> Build(Grids& grids, bool whole, bool temperatureGrid)
    {
        auto run = std::make_unique<Objects>();
        std::vector<const char*> names = {nullptr, "precipitation", "wind_speed"};
        if (temperatureGrid)
        {
            grids.filler->Add(kFirstResult + 2, "temperature", grids.temperature.Rows(),
                              grids.first, grids.last);
        }
        else
        {
            names.push_back("temperature");
        }
        std::vector<meteointerpol*> list = {nullptr};
        for (std::size_t k = 1; k < names.size(); ++k)
        {
            meteotest::Setting s;
            s.nrows = nrows_;
            s.ncols = ncols_;
            s.cellsize = kCellSize;
            s.firstRow = whole ? 1 : decomposed_.decomposition.firstRow;
            s.lastRow = whole ? nrows_ : decomposed_.decomposition.lastRow;
            s.columnRanges = whole ? nullptr : decomposed_.decomposition.columnRange.data();
            s.zones = zones_;
            s.zoneCount = 3;
            s.zoneIndex = zoneIndex_;
            s.maxZone = 3;
            s.name = names[k];
            s.resultIndex = kFirstResult + static_cast<int>(k) - 1;
            int status = -1;
            run->objects.push_back(
                meteotest::MakeInterpolation(status, diag_, grids.pool.data(), s));
            EXPECT_EQ(status, 0) << console_.str();
            if (status != 0)
            {
                return nullptr;
            }
            // Grids of method 9 are read by all instances together.
            run->objects.back()->SetDecomposition(&decomposed_.decomposition);
            list.push_back(run->objects.back().get());
        }
        SubModelArguments args =
            OneInstanceArguments(&diag_, grids.pool.data(), nullptr, ncols_, nrows_, "control.txt");
        args.firstRow = whole ? 1 : decomposed_.decomposition.firstRow;
        args.lastRow = whole ? nrows_ : decomposed_.decomposition.lastRow;
        args.columnRange = whole ? nullptr : decomposed_.decomposition.columnRange.data();
        args.cellsize = kCellSize;
        args.xllcorner = 0.0;
        args.yllcorner = 0.0;
        args.nodata_value = kG;
        int status = -1;
        run->correction = std::make_unique<precicorrclass>(status, args, list.data(), names.data(),
                                                           static_cast<int>(names.size()) - 1);
        EXPECT_EQ(status, 0) << console_.str();
        if (status != 0)
        {
            return nullptr;
        }
        run->correction->SetTopAltitude(1570.0);
        return run;
    }

    // The steps as the application runs them; per step the interpolated grids' values of the
    // cells this instance computes in the decomposition, in row and column order.
    std::vector<double> Steps(Objects& run, const Grids& grids, int threads)
    {
        omp_set_num_threads(threads);
        omp_set_schedule(threads == 1 ? omp_sched_static : omp_sched_dynamic, 1);
        std::vector<double> cells;
        points_.clear();
        for (int step = 0; step < kSteps; ++step)
        {
            for (auto& object : run.objects)
            {
                if (object->GetMethod() == 10 || object->GetMethod() == 11)
                {
                    object->FitStationRegression(0);
                }
            }
            run.correction->CorrectStations();
            long hour = 0, day = 0, month = 0, year = 0;
            run.objects[0]->GetDataDate(hour, day, month, year);
            for (auto& object : run.objects)
            {
                object->InterpolateStep(hour, day, month, year);
            }
            // Points in the first, a middle and the last row: each held by one instance only
            // when the basin is divided, and every instance must give the same value.
            std::vector<double> work(64, 0.0);
            for (const double* point : kPoints)
            {
                points_.push_back(
                    run.objects[0]->ValueAtPoint(work.data(), point[0], point[1], point[2]));
            }
            if (run.correction->correctAfterInterpolation)
            {
                run.correction->CorrectGrid();
            }
            for (std::size_t k = 0; k < run.objects.size(); ++k)
            {
                const Matrix result = grids.pool[kFirstResult + static_cast<int>(k)].data;
                for (int row = 1; row <= nrows_; ++row)
                {
                    for (int column = 1; column <= ncols_; ++column)
                    {
                        if (decomposed_.Own(row, column))
                        {
                            cells.push_back(result[row][column]);
                        }
                    }
                }
            }
            for (auto& object : run.objects)
            {
                object->AdvanceInput();
            }
        }
        omp_set_num_threads(2);
        omp_set_schedule(omp_sched_static, 0);
        return cells;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    tarnutest::Basin basin_;
    tarnutest::Decomposed decomposed_;
    int nrows_;
    int ncols_;
    ZoneRecord zones_[4] = {};
    std::vector<double> points_;  // ValueAtPoint of the precipitation at kPoints, step by step
    int zoneIndex_[4] = {0, 0, 0, 0};
};

// The input files of every case, written by the first instance.
void WriteInputs(int nrows, int ncols)
{
    if (tarnutest::Rank() != 0)
    {
        return;
    }
    tarnutest::WriteTextFile("precipitation.txt",
                             meteotest::StationFileText(kStations, kPrecipitation));
    tarnutest::WriteTextFile("temperature.txt",
                             meteotest::StationFileText(kStations, kTemperature));
    tarnutest::WriteTextFile("wind.txt", meteotest::StationFileText(kStations, kWind));
    tarnutest::WriteTextFile(
        "mesh.txt", meteotest::StationFileText(MeshStations(), MeshValues(2.0, 0.002, true)));
    tarnutest::WriteTextFile(
        "mesh2.txt", meteotest::StationFileText(MeshStations(), MeshValues(0.0005, 1e-6, false)));
    // Three segments with a trend plane, then two segments without one.
    meteotest::WriteRegressionFile(
        "regression.dat",
        {{2000, 1, 1, 0, 1.5, 0.004, 600, 2.5, 0.0025, 1100, 0.5, 0.0045, 3.0, 0.001, -0.0015},
         {2000, 1, 1, 1, 1.0, 0.003, 0, 1.0, 0.003, 900, 4.0, -0.001, -10000, 0, 0}},
        true);
    tarnutest::WriteTextFile(
        "p0.asc", meteotest::AsciiGridText(nrows, ncols, kCellSize,
                                           [](int row, int column)
                                           { return 0.125 * row + 0.375 * (column % 4); }));
    tarnutest::WriteTextFile(
        "p1.asc", meteotest::AsciiGridText(nrows, ncols, kCellSize,
                                           [](int row, int column)
                                           { return 3.0 - 0.25 * row + 0.0625 * column; }));
    tarnutest::WriteTextFile("list.txt",
                             "list\nYY MM DD HH 100\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                             "2000 1 1 0 p0.asc\n2000 1 1 1 p1.asc\n");
}

TEST_F(MethodsMpiTest, EveryMethodAndCorrectionLevelGivesTheOneInstanceGrid)
{
    WriteInputs(nrows_, ncols_);
    struct Method
    {
        int method;
        const char* lines;  // the file lines of the precipitation section
    };
    const Method methods[] = {
        {1, "precipitation.txt\nnone\n"},
        {2, "precipitation.txt\nregression.dat\n"},
        {3, "precipitation.txt\nregression.dat\n"},
        {5, "mesh.txt\nnone\n"},
        {6, "mesh.txt\nmesh2.txt\nnone\n"},
        {7, "mesh.txt\nnone\n"},
        {8, "mesh.txt\nmesh2.txt\nnone\n"},
        {9, "list.txt\n8.9e-5 0.077 127 6e-6 0.098\n"},
        {10, "precipitation.txt\n600 1100 50 0 10\n"},
        {11, "precipitation.txt\n600 1100 50 1 10 0.0005\n"},
        {12, "precipitation.txt\n0.0004 900 0.001 P-type\n"},
    };
    struct Correction
    {
        const char* name;
        const char* values;    // of "[precipitation_correction]"
        bool temperatureGrid;  // a temperature that is not interpolated: the grid level
        bool afterInterpolation;
    };
    const Correction corrections[] = {
        {"uncorrected", "0\n0.5\n1.1\n0.05\n1.3\n0.1\n", false, false},
        {"corrected at the stations", "1\n0.5\n1.1\n0.05\n1.3\n0.1\n", false, false},
        {"corrected on the grid", "1\n0.5\n1.1\n0.05\n1.3\n0.1\n", true, true},
    };
    for (const Method& m : methods)
    {
        std::vector<double> uncorrected;
        for (const Correction& c : corrections)
        {
            SCOPED_TRACE("method " + std::to_string(m.method) + ", " + c.name);
            Section precipitation;
            precipitation.method = m.method;
            precipitation.fileLines = m.lines;
            precipitation.maxDistance = 600.0;  // m: some cells see no station
            precipitation.slope = 20.0;
            precipitation.ratio = 0.7;
            Section other;
            other.maxDistance = 5000.0;
            other.fileLines = "wind.txt\nnone\n";
            std::string control = precipitation.Text("precipitation") + other.Text("wind_speed");
            if (!c.temperatureGrid)
            {
                other.fileLines = "temperature.txt\nnone\n";
                control += other.Text("temperature");
            }
            if (tarnutest::Rank() == 0)
            {
                tarnutest::WriteTextFile("control.txt",
                                         control + "[precipitation_correction]\n" + c.values);
            }
            MPI_Barrier(MPI_COMM_WORLD);

            std::vector<double> reference;
            std::vector<double> referencePoints;
            {
                const std::unique_ptr<Grids> grids = MakeGrids(true);
                const std::unique_ptr<Objects> run = Build(*grids, true, c.temperatureGrid);
                ASSERT_NE(run, nullptr);
                // Methods 6 and 8 add a second file's term that the stations do not hold: the
                // grid is corrected.
                const bool gridMethod = m.method == 9 || m.method == 6 || m.method == 8;
                EXPECT_EQ(run->correction->correctAfterInterpolation,
                          c.afterInterpolation || (gridMethod && c.values[0] == '1'));
                reference = Steps(*run, *grids, 1);
                referencePoints = points_;
            }
            for (int threads : {1, 4})
            {
                SCOPED_TRACE(std::to_string(threads) + " thread(s)");
                const std::unique_ptr<Grids> grids = MakeGrids(false);
                const std::unique_ptr<Objects> run = Build(*grids, false, c.temperatureGrid);
                ASSERT_NE(run, nullptr);
                const std::vector<double> cells = Steps(*run, *grids, threads);
                ASSERT_EQ(cells.size(), reference.size());
                EXPECT_EQ(
                    std::memcmp(cells.data(), reference.data(), cells.size() * sizeof(double)), 0);
                for (std::size_t i = 0; i < cells.size(); ++i)
                {
                    ASSERT_EQ(cells[i], reference[i]) << "value " << i;
                }
                EXPECT_EQ(points_, referencePoints);
                if (m.method == 9)
                {
                    // The listed grid's cell as WriteInputs wrote it (scaling 1, limits not
                    // reached), whichever instance computes the cell; none outside the basin,
                    // where the grid's nodata must not pass for a value (nor become the lower
                    // limit, -1000).
                    ASSERT_EQ(points_.size(), std::size(kPoints) * kSteps);
                    for (std::size_t i = 0; i < points_.size(); ++i)
                    {
                        const int step = static_cast<int>(i / std::size(kPoints));
                        const int row = kPointCells[i % std::size(kPoints)][0];
                        const int column = kPointCells[i % std::size(kPoints)][1];
                        const double listed = step == 0 ? 0.125 * row + 0.375 * (column % 4)
                                                        : 3.0 - 0.25 * row + 0.0625 * column;
                        const double expected =
                            tarnutest::Valid(basin_, row, column) ? listed : -10000.0;
                        EXPECT_EQ(points_[i], expected) << "point " << i;
                    }
                }
            }

            // The cases compute every cell, and the correction changes the grid somewhere.
            int missing = 0;
            for (double value : reference)
            {
                missing += value < -9999.0 ? 1 : 0;
            }
            EXPECT_EQ(missing, 0);
            int changed = 0;
            if (uncorrected.empty())
            {
                uncorrected = reference;
            }
            else
            {
                const std::size_t precipitationCells =
                    reference.size() / (c.temperatureGrid ? 2 : 3) / kSteps;
                for (std::size_t i = 0; i < precipitationCells; ++i)
                {
                    changed += reference[i] != uncorrected[i] ? 1 : 0;
                }
            }
            if ((m.method == 6 || m.method == 8) && &c == &corrections[1])
            {
                // Corrected once, on the grid: the uncorrected value times the factor of the
                // cell's temperature and wind (rain above 0.5 degrees: 1.1 + 0.05 w, else snow:
                // 1.3 + 0.1 w); the stations stay as read.
                const std::size_t n = reference.size() / 3 / kSteps;
                for (std::size_t step = 0; step < static_cast<std::size_t>(kSteps); ++step)
                {
                    for (std::size_t i = 0; i < n; ++i)
                    {
                        const std::size_t p = step * 3 * n + i;
                        const double w = reference[p + n];
                        const double t = reference[p + 2 * n];
                        const double factor = t > 0.5 ? 1.1 + 0.05 * w : 1.3 + 0.1 * w;
                        ASSERT_NEAR(reference[p], uncorrected[p] * factor, 1e-12 * uncorrected[p])
                            << "cell " << i << " of step " << step;
                    }
                }
            }
            MPI_Allreduce(MPI_IN_PLACE, &changed, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
            EXPECT_EQ(changed > 0, &c != &corrections[0]);
        }
    }
}

}  // namespace
