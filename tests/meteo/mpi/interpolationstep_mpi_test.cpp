/*
 * Tests the inverse distance interpolation step on a small basin divided among all MPI instances.
 * The fixture fills a grid pool with the rows each instance holds, Build writes the input files
 * and constructs the model, and Step interpolates the current record. The tests compare the cells
 * an instance owns with hand-worked values, a formula written out here or the serial kernel, and
 * check that point queries agree between instances. Input files are written by the first instance
 * alone and followed by a barrier, and the reductions must be reached by every instance in the
 * same order.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "meteo/idw.h"
#include "meteo/meteoint.h"
#include "tests/meteo/interpolationfixture.h"

namespace
{

using meteotest::kG;
using meteotest::kResultIndex;
using meteotest::Section;
using meteotest::Station;
using tarnutest::TestMatrix;

constexpr double kCellSize = 100.0;  // m, the cell size of the decomposed test basins
// A reading that stands for no report. The formula below skips values under -9999, and a cell
// without a station in reach starts from this value before scaling and limits are applied.
constexpr double kMissing = -10000.0;

// The irregular basin "holes inside, clear of the edge" (zones 1 to 3, 16 x 10 cells) divided
// among all instances, with the grids the step reads over each instance's rows.
class InterpolationStepMpiTest : public tarnutest::TempDirTest
{
protected:
    // The initialiser list depends on the order in which the members are declared: basin_ and
    // diag_ feed decomposed_, which in turn allocates the grids that follow it.
    InterpolationStepMpiTest()
        : basin_(tarnutest::Basins()[0].basin),
          decomposed_(basin_, tarnutest::EqualMeasures(), diag_),
          nrows_(tarnutest::Rows(basin_)),
          ncols_(tarnutest::Columns(basin_)),
          dem_(decomposed_.NewGrid(0.0)),
          area_(decomposed_.NewGrid(1.0)),
          x_(decomposed_.NewGrid(kG)),
          y_(decomposed_.NewGrid(kG))
    {
        const MpiDecomposition& d = decomposed_.decomposition;
        // The first instance holds every row, the others only their held rows. The loop and the
        // pool entries below use the same range, so no row outside it is touched.
        const int first = d.instance == 0 ? 1 : FirstHeldRow(d);
        const int last = d.instance == 0 ? nrows_ : LastHeldRow(d);
        for (int row = first; row <= last; ++row)
        {
            for (int column = 1; column <= ncols_; ++column)
            {
                dem_.Rows()[row][column] = 400.0 + 10.0 * row - column;
                x_.Rows()[row][column] = meteotest::CellX(column, kCellSize);
                y_.Rows()[row][column] = meteotest::CellY(row, nrows_, kCellSize);
            }
        }
        filler_ = std::make_unique<meteotest::PoolFiller>(&diag_, pool_.data(), nrows_, ncols_);
        // Unlike the grids after it, the zone grid is registered with all rows on every instance.
        filler_->Add(1, "zones.asc", decomposed_.zone.Rows(), 1, nrows_);
        filler_->Add(2, "elevation", dem_.Rows(), first, last);
        filler_->Add(3, "RelCellArea", area_.Rows(), first, last);
        filler_->Add(4, "CoordX", x_.Rows(), first, last);
        filler_->Add(5, "CoordY", y_.Rows(), first, last);
        filler_->Add(6, "MPIRegions", decomposed_.grids.regions, first, last);

        // Entry 0 is a filler, so that zones 1 to 3 sit at their own numbers and zoneIndex_ maps
        // each zone to itself.
        zones_[0] = ZoneRecord{0, 0, 0, 1.0, 0};
        for (int zone = 1; zone <= 3; ++zone)
        {
            zones_[zone] = ZoneRecord{0, 0, static_cast<double>(zone), 1.0 / 3.0, 0};
            zoneIndex_[zone] = zone;
        }
        setting_.nrows = nrows_;
        setting_.ncols = ncols_;
        setting_.cellsize = kCellSize;
        setting_.firstRow = d.firstRow;
        setting_.lastRow = d.lastRow;
        // The setting points into decomposed_ here and is also given zones_ and zoneIndex_, so
        // these members must outlive the model.
        setting_.columnRanges = decomposed_.decomposition.columnRange.data();
        setting_.zones = zones_;
        setting_.zoneCount = 3;
        setting_.zoneIndex = zoneIndex_;
        setting_.maxZone = 3;
    }

    ~InterpolationStepMpiTest() override
    {
        // object_ is empty when a test built no model or has reset it. The model is released
        // first, while the pool it was given still has its entries.
        if (object_)
        {
            object_->ReleaseModule();
        }
        filler_->FreeAll();
    }

    // Writes the control and station files on the first instance, constructs the model on all of
    // them and returns its status, 0 on success. The status starts at -1, so one that was never
    // set does not pass for success.
    int Build(const Section& section, const std::vector<Station>& stations,
              const std::vector<std::vector<double>>& records)
    {
        if (tarnutest::Rank() == 0)
        {
            tarnutest::WriteTextFile("control.txt", section.Text());
            tarnutest::WriteTextFile("stations.txt", meteotest::StationFileText(stations, records));
        }
        // Without the barrier an instance could open files that the first one has not finished
        // writing.
        MPI_Barrier(MPI_COMM_WORLD);
        int status = -1;
        object_ = meteotest::MakeInterpolation(status, diag_, pool_.data(), setting_);
        return status;
    }

    // Interpolates the record the model stands on by passing its own date back to it. A test that
    // wants the next record calls AdvanceInput itself.
    void Step()
    {
        long hour = 0, day = 0, month = 0, year = 0;
        object_->GetDataDate(hour, day, month, year);
        object_->InterpolateStep(hour, day, month, year);
    }

    bool Own(int row, int column) const { return decomposed_.Own(row, column); }
    // The row must be one this instance holds; the tests ask Own first or stay between firstRow
    // and lastRow.
    double Result(int row, int column) const { return pool_[kResultIndex].data[row][column]; }

    // The same value on every instance.
    static void ExpectSameEverywhere(double value, const std::string& what)
    {
        // Both reductions are collective, so every instance has to call this for the same value in
        // the same order. Lowest and highest agree only when all values do.
        double lowest = 0.0;
        double highest = 0.0;
        MPI_Allreduce(&value, &lowest, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
        MPI_Allreduce(&value, &highest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        EXPECT_EQ(lowest, highest) << what;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    tarnutest::Basin basin_;
    tarnutest::Decomposed decomposed_;
    int nrows_;
    int ncols_;
    TestMatrix dem_, area_, x_, y_;
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    std::unique_ptr<meteotest::PoolFiller> filler_;
    ZoneRecord zones_[4] = {};
    int zoneIndex_[4] = {0, 0, 0, 0};
    meteotest::Setting setting_;
    // Declared last and therefore destroyed first, before the pool and the grids it works on.
    std::unique_ptr<meteointerpol> object_;
};

// Stations on cells of the basin (x = (column - 1) 100 m, y = (10 - row) 100 m): S1 on cell
// (3, 5); S2 and S3 200 m west and east of cell (7, 8); S4 on cell (5, 12); S5 reports nothing.
const std::vector<Station> kStations = {
    {400, 700, 500}, {500, 300, 500}, {900, 300, 500}, {1100, 500, 500}, {300, 600, 500}};
// One row per record with one reading per station: S3 has 17 in the first record and 18 in the
// second.
const std::vector<std::vector<double>> kRecords = {{5, 11, 17, -3, kMissing},
                                                   {6, 12, 18, -4, kMissing}};

TEST_F(InterpolationStepMpiTest, HandCheckedCellsOnEveryInstance)
{
    Section section;
    section.maxDistance = 250.0;  // m: the stations do not see each other's cells
    // A result below limits[0] is replaced by limits[1]: a cell without a station, at -10000, ends
    // as -99, while the -3 of S4 stays.
    section.limits[0] = -50.0;
    section.limits[1] = -99.0;
    ASSERT_EQ(Build(section, kStations, kRecords), 0) << console_.str();
    Step();
    struct Case
    {
        int row, column;
        double expected;
    };
    // S3 lies sqrt(200² + 200²) = 283 m from cell (5, 12), beyond the 250 m, so S4 alone counts
    // there. Cell (7, 8) gets (11 + 17) / 2 = 14. Cell (2, 8), at x = 700 and y = 800, is 316 m
    // from S1, the nearest station.
    const Case cases[] = {
        {3, 5, 5.0},    // on S1
        {5, 12, -3.0},  // on S4
        {7, 8, 14.0},   // midway between S2 and S3: their mean
        {2, 8, -99.0},  // no station in reach
    };
    for (const Case& c : cases)
    {
        if (Own(c.row, c.column))
        {
            EXPECT_DOUBLE_EQ(Result(c.row, c.column), c.expected) << c.row << "," << c.column;
        }
    }
    // Cells of the other instances are not this instance's to compute.
    for (int row = setting_.firstRow; row <= setting_.lastRow; ++row)
    {
        for (int column = 1; column <= ncols_; ++column)
        {
            // Rows between firstRow and lastRow can also contain cells that belong to another
            // instance, which is why ownership is asked cell by cell.
            if (!Own(row, column))
            {
                EXPECT_EQ(Result(row, column), kG) << row << "," << column;
            }
        }
    }
}

// The rotation of the anisotropy frame written out as a turn of the axes.
void Rotate(double x, double y, double slope, double& xr, double& yr)
{
    // The axes turn counterclockwise while the point stays where it is: with a slope of 90 degrees
    // (1, 0) becomes (0, -1).
    xr = x * std::cos(slope) + y * std::sin(slope);
    yr = -x * std::sin(slope) + y * std::cos(slope);
}

TEST_F(InterpolationStepMpiTest, CellsEqualTheSerialFormulaWithAnisotropy)
{
    Section section;
    section.idwWeight = 1.5;
    section.maxDistance = 700.0;
    section.slope = 30.0;
    section.ratio = 0.6;
    section.scaling = 2.0;
    section.limits[0] = -50.0;
    section.limits[1] = -99.0;
    // The upper limit acts after the scaling: on S3's cell 17 becomes about 34, which exceeds 30
    // and is set to 31.
    section.limits[2] = 30.0;
    section.limits[3] = 31.0;
    section.statistic = "temp.stat 2001";
    ASSERT_EQ(Build(section, kStations, kRecords), 0) << console_.str();

    const double slope = 30.0 * 0.017453292519944444;  // radians
    const MpiDecomposition& d = decomposed_.decomposition;
    const std::vector<double> values = kRecords[0];
    // Index 0 stays unused because the zones count from 1.
    std::vector<double> zoneSum(4, 0.0);
    std::vector<double> zoneCount(4, 0.0);
    Step();
    // Every instance walks the whole basin, not only its own cells, so the zone sums are complete
    // without any communication.
    for (int row = 1; row <= nrows_; ++row)
    {
        for (int column = 1; column <= ncols_; ++column)
        {
            if (!tarnutest::Valid(basin_, row, column))
            {
                continue;
            }
            // The formula, from first principles.
            const double x = meteotest::CellX(column, kCellSize);
            const double y = meteotest::CellY(row, nrows_, kCellSize);
            double xr = 0.0;
            double yr = 0.0;
            Rotate(x, y, slope, xr, yr);
            double weights = 0.0;
            double sum = 0.0;
            for (std::size_t k = 0; k < kStations.size(); ++k)
            {
                // Leaves out S5, whose -10000 lies below this bound.
                if (values[k] < -9999.0)
                {
                    continue;
                }
                double sxr = 0.0;
                double syr = 0.0;
                Rotate(kStations[k].x, kStations[k].y, slope, sxr, syr);
                // The ratio shortens distances along the rotated x axis only: 1000 m that way
                // count as 600 m and are within the reach of 700 m, while 1000 m along y are not.
                const double dx = 0.6 * (sxr - xr);
                const double dy = syr - yr;
                // At least 1 m, which keeps the power finite on a station's own cell. The weight
                // there is 1, against 1/8000 for a station at 400 m.
                const double distance = std::max(std::sqrt(dx * dx + dy * dy), 1.0);
                if (distance <= 700.0)
                {
                    weights += std::pow(distance, -1.5);
                    sum += std::pow(distance, -1.5) * values[k];
                }
            }
            // Without a station in reach this gives 2 * -10000 = -20000, which the next line turns
            // into -99. Applying the limits before the scaling would give other values.
            double expected = weights > 0.0 ? 2.0 * sum / weights : 2.0 * kMissing;
            expected = expected < -50.0 ? -99.0 : (expected > 30.0 ? 31.0 : expected);
            const int zone = static_cast<int>(decomposed_.zone.Rows()[row][column]);
            zoneSum[zone] += expected;
            zoneCount[zone] += 1.0;
            if (Own(row, column))
            {
                // The tolerance allows for rounding, since this formula need not do its arithmetic
                // in the same order as the model.
                EXPECT_NEAR(Result(row, column), expected, 1e-9) << row << "," << column;
            }
        }
    }
    // The statistic of the first instance averages the cells of all instances.
    object_->FlushStatistics();
    if (d.instance == 0)
    {
        char line[256];
        // The last column averages over all cells, not over the three zone means: 10 cells with a
        // mean of 2 and 30 with a mean of 4 would give 3.5, not 3.
        std::snprintf(
            line, sizeof line, "\t%.3f\t%.3f\t%.3f\t%.3f\n", zoneSum[1] / zoneCount[1],
            zoneSum[2] / zoneCount[2], zoneSum[3] / zoneCount[3],
            (zoneSum[1] + zoneSum[2] + zoneSum[3]) / (zoneCount[1] + zoneCount[2] + zoneCount[3]));
        const std::string text = tarnutest::ReadTextFile("temp.stat");
        EXPECT_NE(text.find(line), std::string::npos) << text << "\nexpected " << line;
    }
}

// Each case rebuilds the model under other weight settings, moves to the second record and repeats
// every cell the instance owns with a direct call of the kernel.
TEST_F(InterpolationStepMpiTest, CellsEqualTheKernelBitForBit)
{
    // The decomposed, threaded step gives each cell exactly what the kernel gives it alone, so the
    // grid is the same on any number of instances and threads, whether the station weights are
    // stored, computed at every step into memory, or computed anew on vectors of any width.
    using interpolationkernel::VectorWidth;
    struct Case
    {
        const char* name;
        double exponent;
        // With 0 no weights can be stored, so they have to be computed at every step.
        std::size_t weightMemory;  // bytes
        bool recompute;
        VectorWidth width;
    };
    // Read before the loop changes the limit, so that it can be put back at the end.
    const std::size_t enough = meteointerpol::WeightMemoryLimit();
    const VectorWidth widest = interpolationkernel::WidestVectorWidth();
    const Case cases[] = {
        {"1/d², weights recomputed", 2.0, enough, true, widest},
        {"1/d², weights recomputed on SSE2", 2.0, enough, true, VectorWidth::Sse2},
        {"1/d², weights recomputed on AVX2", 2.0, enough, true, VectorWidth::Avx2},
        {"1/d, weights recomputed", 1.0, enough, true, widest},
        {"1/d², weights stored", 2.0, enough, false, widest},
        {"1/d², weights computed", 2.0, 0, false, widest},
        {"d^-1.5, weights stored", 1.5, enough, true, widest},
        {"d^-1.5, weights computed", 1.5, 0, true, widest}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both settings are static and not tied to one model. They are made before Build so that
        // the construction already finds them.
        meteointerpol::SetWeightMemoryLimit(c.weightMemory);
        meteointerpol::SetWeightRecomputation(c.recompute, c.width);
        Section section;
        section.idwWeight = c.exponent;
        section.maxDistance = 600.0;
        section.slope = -40.0;
        section.ratio = 0.7;
        ASSERT_EQ(Build(section, kStations, kRecords), 0) << console_.str();
        // Moves on to the second record, which is why the expected values below are taken from
        // kRecords[1].
        object_->AdvanceInput();
        Step();
        // The comparison below is exact, so even the last digits of this factor count: another
        // rounding can shift the rotated coordinates and with them the expected value.
        const double slope = -40.0 * 0.017453292519944444;
        // The kernel's stations count from 1. Index 0 is a filler in sx, sy and values, which
        // makes six entries for five stations.
        std::vector<double> sx(kStations.size() + 1), sy(kStations.size() + 1);
        for (std::size_t k = 0; k < kStations.size(); ++k)
        {
            double rho = 0.0;
            interpolationsetup::RotatePoint(kStations[k].x, kStations[k].y, 0.0, 0.0, slope,
                                            sx[k + 1], sy[k + 1], rho);
        }
        std::vector<double> values = {0.0};
        values.insert(values.end(), kRecords[1].begin(), kRecords[1].end());
        const interpolationkernel::Stations stations{static_cast<int>(kStations.size()),
                                                     values.data(), sx.data(), sy.data()};
        interpolationkernel::IdwSettings settings;
        // The code is a thousand times the exponent, rounded down: 2 gives 2000, 1.5 gives 1500.
        settings.weightCode = static_cast<int>(std::floor(1000.0 * c.exponent));
        settings.exponent = c.exponent;
        // For code 2000 the reach is passed squared, 360000 instead of 600, which suits squared
        // distances that need no root.
        settings.maxDistance = settings.weightCode == 2000 ? 600.0 * 600.0 : 600.0;
        settings.nodata = 9999.0;
        std::vector<double> work(values.size());
        long compared = 0;
        for (int row = setting_.firstRow; row <= setting_.lastRow; ++row)
        {
            for (int column = 1; column <= ncols_; ++column)
            {
                if (!Own(row, column))
                {
                    continue;
                }
                double xr = 0.0, yr = 0.0, rho = 0.0;
                interpolationsetup::RotatePoint(meteotest::CellX(column, kCellSize),
                                                meteotest::CellY(row, nrows_, kCellSize), 0.0, 0.0,
                                                slope, xr, yr, rho);
                double expected = interpolationkernel::InverseDistanceValue(stations, settings, 0.7,
                                                                            xr, yr, work.data());
                expected = interpolationkernel::ApplyLimits(expected, {-1000, -1000, 1000, 1000});
                EXPECT_EQ(Result(row, column), expected) << row << "," << column;
                ++compared;
            }
        }
        long total = 0;
        MPI_Allreduce(&compared, &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
        long cells = 0;
        for (int row = 1; row <= nrows_; ++row)
        {
            for (int column = 1; column <= ncols_; ++column)
            {
                cells += tarnutest::Valid(basin_, row, column) ? 1 : 0;
            }
        }
        // The counts of all instances must add up to the basin's cells. A cell without an owner,
        // or one with two, would shift the total.
        EXPECT_EQ(total, cells);
        object_->ReleaseModule();
        // Leaves the fixture without a model, so that the destructor does not release this one a
        // second time.
        object_.reset();
    }
    // Later tests in the same process would otherwise inherit the last case's limit of 0 bytes.
    meteointerpol::SetWeightMemoryLimit(enough);
    meteointerpol::SetWeightRecomputation(true, widest);
}

TEST_F(InterpolationStepMpiTest, ValueAtPointIsTheSameOnEveryInstance)
{
    Section section;
    section.maxDistance = 2000.0;
    section.slope = 20.0;
    section.ratio = 0.8;
    section.scaling = 1.5;
    ASSERT_EQ(Build(section, kStations, kRecords), 0) << console_.str();
    std::vector<double> work(kStations.size() + 1);
    // Points whose cells lie in the first and last rows, which most instances do not hold, the
    // stations themselves and the nodata point of the elevation profiles.
    const double points[][2] = {{50, 950}, {1450, 20}, {400, 700}, {1100, 500}, {kG, kG}};
    for (const auto& point : points)
    {
        // All instances ask for the same points in the same order, as the comparison after it
        // requires. The point (50, 950) falls into row 1 and (1450, 20) into row 10.
        const double value = object_->ValueAtPoint(work.data(), point[0], point[1], 700.0);
        ExpectSameEverywhere(value, std::to_string(point[0]) + "," + std::to_string(point[1]));
    }
    // The nodata point gives exactly -10000; the scaling of 1.5 is not applied, or the result
    // would be -15000.
    EXPECT_EQ(object_->ValueAtPoint(work.data(), kG, kG, 700.0), kMissing);
}

TEST_F(InterpolationStepMpiTest, MonthlyScenarioGridsOnEveryInstance)
{
    // Additive scenarios that differ from cell to cell; January has no value on S1's cell.
    const auto january = [](int row, int column)
    { return row == 3 && column == 5 ? kG : row + column / 100.0; };
    // Twice January's value, so a grid of the wrong month shows: cell (10, 12) has 10.12 in
    // January and 20.24 in February.
    const auto february = [](int row, int column) { return 2.0 * (row + column / 100.0); };
    // The files are written here and not through Build because the two records need dates in
    // different months.
    if (tarnutest::Rank() == 0)
    {
        tarnutest::WriteTextFile("jan.asc",
                                 meteotest::AsciiGridText(nrows_, ncols_, kCellSize, january));
        tarnutest::WriteTextFile("feb.asc",
                                 meteotest::AsciiGridText(nrows_, ncols_, kCellSize, february));
        tarnutest::WriteTextFile("stations.txt",
                                 meteotest::StationFileText({{400, 700, 500}}, {{10}, {10}},
                                                            {"2000 1 1 0", "2000 2 1 0"}));
    }
    Section section;
    // A reach of 50 km covers the whole basin, so the single station gives 10 on every cell and
    // the rest of a result comes from the scenario.
    section.maxDistance = 50000.0;
    section.scenarioLines = meteotest::MonthlyScenarioLines(6, "jan.asc", "feb.asc");
    if (tarnutest::Rank() == 0)
    {
        tarnutest::WriteTextFile("control.txt", section.Text());
    }
    MPI_Barrier(MPI_COMM_WORLD);
    int status = -1;
    object_ = meteotest::MakeInterpolation(status, diag_, pool_.data(), setting_);
    ASSERT_EQ(status, 0) << console_.str();
    object_->SetDecomposition(&decomposed_.decomposition);
    // One station plus the unused index 0.
    std::vector<double> work(2);
    // The order has to follow the station records: the first Step works on January, and
    // AdvanceInput at the end of the body moves on to February.
    for (const auto& scenario :
         {std::function<double(int, int)>(january), std::function<double(int, int)>(february)})
    {
        Step();
        for (int row = setting_.firstRow; row <= setting_.lastRow; ++row)
        {
            for (int column = 1; column <= ncols_; ++column)
            {
                if (Own(row, column))
                {
                    const double value = scenario(row, column);
                    // Where the scenario has no value the interpolated 10 stays unchanged, as on
                    // cell (3, 5) in January. In February the same cell gets 10 + 6.1 = 16.1.
                    EXPECT_DOUBLE_EQ(Result(row, column), value == kG ? 10.0 : 10.0 + value)
                        << row << "," << column;
                }
            }
        }
        // S1's cell, and a cell of the last row that the first instance does not compute.
        const double points[][2] = {{450, 750}, {1150, 50}};
        // The point (450, 750) lies inside cell (3, 5), the point (1150, 50) inside cell (10, 12).
        for (const auto& point : points)
        {
            const double value = object_->ValueAtPoint(work.data(), point[0], point[1], 500.0);
            ExpectSameEverywhere(value, std::to_string(point[0]) + "," + std::to_string(point[1]));
        }
        const double s1 = scenario(3, 5);
        EXPECT_DOUBLE_EQ(object_->ValueAtPoint(work.data(), 450, 750, 500.0),
                         s1 == kG ? 10.0 : 10.0 + s1);
        object_->AdvanceInput();
    }
}

// Each instance fills only the rows it holds, with values that depend on the position, and then
// asks for column 3 of all rows. The right value for a row it does not hold has to come from
// another instance.
TEST_F(InterpolationStepMpiTest, CellOnAnyInstanceComesFromAnInstanceHoldingTheRow)
{
    const MpiDecomposition& d = decomposed_.decomposition;
    TestMatrix grid = decomposed_.NewGrid(0.0);
    const int first = d.instance == 0 ? 1 : FirstHeldRow(d);
    const int last = d.instance == 0 ? nrows_ : LastHeldRow(d);
    for (int row = first; row <= last; ++row)
    {
        for (int column = 1; column <= ncols_; ++column)
        {
            grid.Rows()[row][column] = tarnutest::CellValue(row, column);
        }
    }
    for (int row = 1; row <= nrows_; ++row)
    {
        // Each instance asks for every row, held or not.
        const double value =
            interpolationsetup::CellOnAnyInstance(grid.Rows(), first, last, row, 3, kG);
        EXPECT_EQ(value, tarnutest::CellValue(row, 3)) << row;
    }
    // A row that no instance holds.
    EXPECT_EQ(interpolationsetup::CellOnAnyInstance(grid.Rows(), 1, 0, 2, 3, kG), kG);
}

}  // namespace
