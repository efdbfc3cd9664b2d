/*
 * Checks the interpolation kernels one call at a time, on small station tables whose results can
 * be worked out by hand. A table built by chained calls is handed over as a view of raw arrays
 * counted from 1, together with settings derived from an exponent and a radius. The cell kernel is
 * compared with closed formulas and then serves as the reference for the block kernel, whose
 * output is in turn the reference for the variants that recompute the weights. The remaining tests
 * cover the nearest station, the limits and the scenario values, which need no settings.
 */
#include "meteo/idw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using interpolationkernel::IdwSettings;
using interpolationkernel::Stations;

constexpr double kN = 9999.0;          // section nodata
// Values below -N count as missing, so -9999 is still a valid measurement while -10000 and -10001
// are not. The kernels return this same number when no station contributes.
constexpr double kMissing = -10000.0;  // -N-1

// Stations are numbered from 1, as the kernels read them; the zero in slot 0 of each vector is a
// filler, and the three vectors must stay equally long.
struct StationTable
{
    std::vector<double> values{0.0};
    std::vector<double> x{0.0};
    std::vector<double> y{0.0};

    // Returns the table itself so that calls can be chained on a temporary. The result must be
    // copied into a variable or member, as the tests do; a reference kept to it would dangle once
    // the full expression ends.
    StationTable& Add(double xs, double ys, double value)
    {
        x.push_back(xs);
        y.push_back(ys);
        values.push_back(value);
        return *this;
    }
    // The count leaves out the filler in slot 0. The view points into the vectors, so it holds
    // only while the table lives and no further station is added.
    Stations View() const
    {
        return Stations{static_cast<int>(values.size()) - 1, values.data(), x.data(), y.data()};
    }
};

// Builds the settings for one exponent, with the radius given in metres whatever the exponent.
IdwSettings Settings(double exponent, double maxDistance)
{
    IdwSettings s;
    // The code is the exponent in thousandths: 1.0 gives 1000, 1.5 gives 1500 and 2.0 gives 2000.
    // Only 2000 has its radius squared below, so 500 m becomes 250000 there and stays 500 for the
    // others.
    s.weightCode = static_cast<int>(std::floor(1000.0 * exponent));
    s.exponent = exponent;
    // The section stores the squared radius for the code that weighs 1/d².
    s.maxDistance = s.weightCode == 2000 ? maxDistance * maxDistance : maxDistance;
    s.nodata = kN;
    return s;
}

// The point to interpolate is always the origin, so a station's coordinates are also its offsets
// from the point.
TEST(InterpolationKernel, InverseDistanceWeighting)
{
    struct Case
    {
        const char* name;
        StationTable stations;
        double exponent;
        double maxDistance;  // m
        // Factor on the east-west distance; 1.0 leaves it unchanged. With 0.5 a station 800 m east
        // counts as 400 m away and falls within a radius of 500 m.
        double stretch;
        double expected;
    };
    const Case cases[] = {
        // 1/1 against 1/1000²: the station on the point weighs 1, not infinitely.
        {"station on the point counts one unit away", StationTable().Add(0, 0, 10).Add(1000, 0, 20),
         2.0, 5000.0, 1.0, (10.0 + 20.0 * 1e-6) / (1.0 + 1e-6)},
        {"radius 500 takes 400 and leaves 600", StationTable().Add(400, 0, 10).Add(0, 600, 20), 2.0,
         500.0, 1.0, 10.0},
        {"equidistant stations give the mean", StationTable().Add(300, 0, 10).Add(0, -300, 30), 2.0,
         500.0, 1.0, 20.0},
        {"weight 1 weighs 1/d", StationTable().Add(100, 0, 10).Add(0, 300, 30), 1.0, 500.0, 1.0,
         (10.0 / 100.0 + 30.0 / 300.0) / (1.0 / 100.0 + 1.0 / 300.0)},
        {"weight 1.5 weighs d^-1.5 within the radius on d",
         StationTable().Add(100, 0, 10).Add(0, 400, 30).Add(0, 501, 99), 1.5, 500.0, 1.0,
         (10.0 * std::pow(100.0, -1.5) + 30.0 * std::pow(400.0, -1.5)) /
             (std::pow(100.0, -1.5) + std::pow(400.0, -1.5))},
        {"all beyond the radius", StationTable().Add(600, 0, 10).Add(0, 700, 20), 2.0, 500.0, 1.0,
         kMissing},
        {"all missing", StationTable().Add(10, 0, kMissing).Add(0, 10, -10001.0), 2.0, 500.0, 1.0,
         kMissing},
        {"-N is a valid value", StationTable().Add(10, 0, -9999.0), 2.0, 500.0, 1.0, -9999.0},
        // Ratio 0.5: 1000 east counts as 500, like the station 500 north.
        {"anisotropy ratio 0.5", StationTable().Add(1000, 0, 10).Add(0, 500, 30), 2.0, 5000.0, 0.5,
         20.0},
        {"anisotropy lets a far station in", StationTable().Add(800, 0, 10), 2.0, 500.0, 0.5, 10.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> weights(c.stations.values.size(), -1.0);
        const double value = interpolationkernel::InverseDistanceValue(
            c.stations.View(), Settings(c.exponent, c.maxDistance), c.stretch, 0.0, 0.0,
            weights.data());
        // The tolerance is relative to the expected value, so an expected value of 0 would demand
        // an exact match.
        EXPECT_NEAR(value, c.expected, 1e-12 * std::fabs(c.expected));
    }
}

// The buffer is indexed by station number and starts at -1, so a 0 proves that the kernel wrote
// it. Station 1 lies on the point and weighs 1, station 2 is missing and station 3 lies 800 m away
// with a radius of 500 m.
TEST(InterpolationKernel, WeightsOfTheStationsGoToTheWorkBuffer)
{
    const StationTable stations = StationTable().Add(0, 0, 1).Add(100, 0, kMissing).Add(0, 800, 2);
    std::vector<double> weights(4, -1.0);
    interpolationkernel::InverseDistanceValue(stations.View(), Settings(2.0, 500.0), 1.0, 0.0, 0.0,
                                              weights.data());
    EXPECT_EQ(weights[1], 1.0);
    EXPECT_EQ(weights[2], 0.0);
    EXPECT_EQ(weights[3], 0.0);
}

// Compares bits rather than values because the block form must be interchangeable with the cell
// form: even a different order of summation could change the last digit.
TEST(InterpolationKernel, BlockOfCellsEqualsTheCellKernelBitForBit)
{
    constexpr int kLanes = interpolationkernel::kBlockCells;
    struct Case
    {
        const char* name;
        StationTable stations;
        double exponent;
        double maxDistance;  // m
        double stretch;
        int cells;  // lanes holding points; the others weigh nothing
    };
    const double kInfinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"1/d² with stations out of reach and one missing",
         StationTable()
             .Add(0, 0, 3.25)
             .Add(700, 100, kMissing)
             .Add(-90, 410, -1.5)
             .Add(350, -20, 7.0),
         2.0, 450.0, 1.0, kLanes},
        {"1/d with anisotropy",
         StationTable().Add(35, 17, 2.0).Add(-230, 95, 0.0).Add(120, 300, -4), 1.0, 600.0, 0.35,
         kLanes},
        {"d^-1.5 over part of a block", StationTable().Add(10, 10, 1.0 / 3.0).Add(260, -140, 11.0),
         1.5, 500.0, 1.0, 5},
        {"no station in reach of some cells", StationTable().Add(400, 400, 9.0), 2.0, 300.0, 1.0,
         kLanes},
        {"-0 values keep their sign out of the sums",
         StationTable().Add(40, 0, -0.0).Add(0, 55, -0.0), 2.0, 500.0, 1.0, kLanes},
        // Weight 0 times an infinite value would not be a zero: such a station must be left out.
        {"an infinite value out of reach", StationTable().Add(30, 20, 4.0).Add(9000, 0, kInfinity),
         2.0, 500.0, 1.0, kLanes},
        {"an infinite value in reach", StationTable().Add(30, 20, 4.0).Add(90, 0, -kInfinity), 2.0,
         500.0, 1.0, kLanes},
        {"1/d with stations out of reach and one missing",
         StationTable()
             .Add(0, 0, 3.25)
             .Add(700, 100, kMissing)
             .Add(-90, 410, -1.5)
             .Add(350, -20, 7.0),
         1.0, 450.0, 1.0, 3},
        {"no station in reach of any cell", StationTable().Add(5000, 0, 1.0).Add(0, -7000, 2.0),
         2.0, 300.0, 1.0, kLanes},
        {"1/d² with anisotropy over a last block of one cell",
         StationTable().Add(35, 17, 2.0).Add(-230, 95, 0.5).Add(120, 300, -4), 2.0, 600.0, 0.35, 1},
    };
    // Every vector width that this processor runs computes the weights anew with the same bits.
    std::vector<interpolationkernel::VectorWidth> widths{interpolationkernel::VectorWidth::Sse2};
    if (__builtin_cpu_supports("avx2"))
    {
        widths.push_back(interpolationkernel::VectorWidth::Avx2);
    }
    // The list runs from narrow to wide, so its last entry must be the width the kernel picks for
    // this processor.
    EXPECT_EQ(interpolationkernel::WidestVectorWidth(), widths.back());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IdwSettings settings = Settings(c.exponent, c.maxDistance);
        const Stations view = c.stations.View();
        // Points around the stations, one of them on the first station.
        double x[kLanes];
        double y[kLanes];
        for (int lane = 0; lane < kLanes; ++lane)
        {
            // Lane 0 sits on station 1 to cover distance zero. The others step along a line: lane
            // 1 is at (-76.3, 138.7).
            x[lane] = lane == 0 ? view.x[1] : -130.0 + 53.7 * lane;
            y[lane] = lane == 0 ? view.y[1] : 210.0 - 71.3 * lane;
        }
        // One row of kLanes weights per station, starting with station 1 in row 0. Lanes from
        // c.cells on keep their zeros.
        std::vector<double> weights(static_cast<std::size_t>(view.count) * kLanes, 0.0);
        std::vector<int> reporting;
        for (int k = 1; k <= view.count; ++k)
        {
            // Missing stations get weights below like the rest; it is their absence from this list
            // that keeps them out of the sums. The list holds station numbers from 1.
            if (view.values[k] >= -kN)
            {
                reporting.push_back(k);
            }
            for (int lane = 0; lane < c.cells; ++lane)
            {
                weights[static_cast<std::size_t>(k - 1) * kLanes + lane] =
                    interpolationkernel::StationWeight(settings, c.stretch, view.x[k], view.y[k],
                                                       x[lane], y[lane]);
            }
        }
        double out[kLanes];
        interpolationkernel::InverseDistanceBlock(weights.data(), weights.data(), reporting.data(),
                                                  static_cast<int>(reporting.size()), view.values,
                                                  kN, out);
        for (int lane = 0; lane < c.cells; ++lane)
        {
            std::vector<double> work(view.count + 1);
            const double expected = interpolationkernel::InverseDistanceValue(
                view, settings, c.stretch, x[lane], y[lane], work.data());
            // A comparison by value would take -0 and 0 for equal; comparing the bytes tells them
            // apart.
            EXPECT_EQ(std::memcmp(&out[lane], &expected, sizeof expected), 0)
                << "lane " << lane << ": " << out[lane] << " instead of " << expected;
        }
        // A lane whose weights are all zero has no station to draw on and must come out as -N-1,
        // not as a division of zero by zero.
        for (int lane = c.cells; lane < kLanes; ++lane)
        {
            EXPECT_EQ(out[lane], kMissing);
        }
        // The recomputing form serves only some settings; the other cases end here.
        if (!interpolationkernel::RecomputesWeights(settings))
        {
            continue;
        }
        for (const interpolationkernel::VectorWidth width : widths)
        {
            SCOPED_TRACE("recomputed at width " + std::to_string(static_cast<int>(width)));
            double recomputed[kLanes];
            interpolationkernel::InverseDistanceBlockRecomputed(
                width, view, settings, c.stretch, x, y, reporting.data(),
                static_cast<int>(reporting.size()), recomputed);
            // The recomputing call is given no cell count and sees real points in every lane,
            // whereas the lanes of out past c.cells came from zero weights. Only the first c.cells
            // lanes are comparable.
            for (int lane = 0; lane < c.cells; ++lane)
            {
                EXPECT_EQ(std::memcmp(&recomputed[lane], &out[lane], sizeof out[lane]), 0)
                    << "lane " << lane << ": " << recomputed[lane] << " instead of " << out[lane];
            }
        }
    }
}

TEST(InterpolationKernel, NearestStation)
{
    struct Case
    {
        const char* name;
        StationTable stations;
        double expected;
    };
    const Case cases[] = {
        {"nearest wins", StationTable().Add(100, 0, 1).Add(50, 0, 2).Add(300, 0, 3), 2.0},
        {"a later station wins a tie", StationTable().Add(100, 0, 1).Add(0, -100, 2), 2.0},
        {"missing stations are passed over", StationTable().Add(1, 0, kMissing).Add(0, 90, 5), 5.0},
        {"no valid station", StationTable().Add(1, 0, kMissing), kMissing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> distances(c.stations.values.size(), -1.0);
        EXPECT_EQ(interpolationkernel::NearestStationValue(c.stations.View(), kN, 0.0, 0.0,
                                                           distances.data()),
                  c.expected);
    }
    // The buffer receives squared distances: the station at (3, 4) gives 9 + 16 = 25.
    std::vector<double> distances(3, -1.0);
    interpolationkernel::NearestStationValue(StationTable().Add(3, 4, 1).Add(1, 0, kMissing).View(),
                                             kN, 0.0, 0.0, distances.data());
    EXPECT_EQ(distances[1], 25.0);
    EXPECT_EQ(distances[2], -1.0);  // missing stations get no distance
}

TEST(InterpolationKernel, LimitsReplaceResultsOutsideThem)
{
    // Two pairs of threshold and replacement: below 0 becomes 0, above 50 becomes 50. In the last
    // check -1 is both below 0 and above -2, and the first pair turns it into -5.
    const interpolationkernel::Limits limits{0.0, 0.0, 50.0, 50.0};
    struct Case
    {
        double in;
        double expected;
    };
    constexpr Case kCases[] = {{-3.0, 0.0}, {70.0, 50.0}, {0.0, 0.0}, {50.0, 50.0}, {20.0, 20.0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(interpolationkernel::ApplyLimits(c.in, limits), c.expected);
    }
    // The first pair wins over the second.
    EXPECT_EQ(interpolationkernel::ApplyLimits(-1.0, {0.0, -5.0, -2.0, 99.0}), -5.0);
}

// Values are interpolated between neighbouring months, divided by the length of the month where
// the span begins: January's 31 days for 10 February, February's 28 for 16 February. The year
// wraps around, so 31 December and 1 January both give (120 * 15 + 10 * 16) / 31, about 63.2.
TEST(InterpolationKernel, ScenarioValuesOfTheDay)
{
    // Indexed by month number, so entry 0 is a filler.
    const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ScenarioRow row;
    for (int month = 1; month <= 12; ++month)
    {
        // January is in column 3 and December in column 14.
        row.column[month + 2] = 10.0 * month;
    }
    struct Case
    {
        const char* name;
        long day;
        long month;
        double expected;
    };
    const Case cases[] = {
        {"10 February: from January's middle", 10, 2, 10.0 * 6.0 / 31.0 + 20.0 * 25.0 / 31.0},
        {"15 February", 15, 2, 10.0 * 1.0 / 31.0 + 20.0 * 30.0 / 31.0},
        {"16 February: towards March", 16, 2, 20.0 * 27.0 / 28.0 + 30.0 * 1.0 / 28.0},
        {"1 January from December", 1, 1, 120.0 * 15.0 / 31.0 + 10.0 * 16.0 / 31.0},
        {"31 December towards January", 31, 12, 120.0 * 15.0 / 31.0 + 10.0 * 16.0 / 31.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(interpolationkernel::DayScenarioValue(row, c.day, c.month, days), c.expected,
                    1e-12);
    }
}

// Rows count from 1; columns 1 and 2 hold the position and column 15 the value. The point at 100
// is equally far from both rows and the later one wins; with no rows the value is 0. Codes 1 and 6
// add the scenario value, code 3 multiplies by it.
TEST(InterpolationKernel, NearestScenarioRowAndItsUse)
{
    std::vector<ScenarioRow> rows(3);
    rows[1].column[1] = 0.0;
    rows[1].column[2] = 0.0;
    rows[1].column[15] = 1.5;
    rows[2].column[1] = 200.0;
    rows[2].column[2] = 0.0;
    rows[2].column[15] = 2.5;
    EXPECT_EQ(interpolationkernel::NearestScenarioValue(rows.data(), 2, 10.0, 0.0), 1.5);
    EXPECT_EQ(interpolationkernel::NearestScenarioValue(rows.data(), 2, 100.0, 0.0), 2.5);  // tie
    EXPECT_EQ(interpolationkernel::NearestScenarioValue(rows.data(), 0, 100.0, 0.0), 0.0);
    EXPECT_EQ(interpolationkernel::ApplyScenario(10.0, 1, 2.0), 12.0);
    EXPECT_EQ(interpolationkernel::ApplyScenario(10.0, 6, 2.0), 12.0);
    EXPECT_EQ(interpolationkernel::ApplyScenario(10.0, 3, 1.1), 10.0 * 1.1);
}

}  // namespace
