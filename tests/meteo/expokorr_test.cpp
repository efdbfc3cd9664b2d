#include "meteo/expokorr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/solargeometry.h"
#include "meteo/expositionkernel.h"
#include "tests/framework/resultfixture.h"
#include "tests/meteo/expositionfixture.h"
#include "tests/support/submodelfixture.h"

namespace
{

using expositiontest::FullBasin;
using expositiontest::kCellSize;
using expositiontest::kG;
using expositiontest::kPi;
using expositiontest::PinnedSun;
using expositiontest::Radians;
using expositiontest::Section;
using expositiontest::Terrain;
using expositiontest::World;
namespace ek = expositionkernel;

constexpr double kLatitude = 47.5;  // the world's place: 47.5 N, 10 E, clock of 15 E
constexpr double kLongitude = 10.0;
constexpr double kMeridian = 15.0;

// The beam normal to the sun over one hour, as the model's clear sky gives it (W m-2 h).
double Beam(double elevation, double hours = 1.0)
{
    return 1367.0 * std::pow(0.86, 0.9 / std::cos(0.5 * kPi - elevation)) * hours;
}

// The shadows cast over a ground stored by rows or by columns, by grid row and column; cells that
// no ray gives a value keep `untouched`.
std::vector<std::vector<double>> CastOn(double** elevation, double** zone, int nrows, int ncols,
                                        bool byColumns, double azimuth, double sunElevation,
                                        double untouched)
{
    const std::size_t cells = static_cast<std::size_t>(nrows) * ncols;
    std::vector<double> ground(cells);
    std::vector<unsigned char> marks(cells, 0);
    ek::FillGround(elevation, zone, nrows, ncols, kG, byColumns, ground.data());
    const long rowStride = byColumns ? 1 : ncols;
    const long columnStride = byColumns ? nrows : 1;
    ek::CastShadows(
        {ground.data(), rowStride, columnStride, elevation, nrows, ncols, kCellSize, kG}, azimuth,
        sunElevation, marks.data());
    std::vector<std::vector<double>> byCell(nrows + 1, std::vector<double>(ncols + 1, 0.0));
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const unsigned char mark = marks[(r - 1) * rowStride + (c - 1) * columnStride];
            byCell[r][c] = mark == ek::kInShadow ? 1.0 : mark == ek::kInSun ? 0.0 : untouched;
        }
    }
    return byCell;
}

// The diagnostics, the log and the control-file check of the sub-model tests; the pool is the
// world's.
using ExpokorrTest = tarnutest::SubModelTest;

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(ExpositionKernel, DarknessAtSunriseAndSunset)
{
    using solargeometry::DayKind;
    struct Case
    {
        const char* name;
        solargeometry::SunriseSunset sun;
        double midpoint, hours;
        double before, after, share;
    };
    const solargeometry::SunriseSunset day{6.0, 18.0, DayKind::kSunRisesAndSets};
    // The clock shift has moved sunset to 1 h the next morning.
    const solargeometry::SunriseSunset late{6.0, 25.0, DayKind::kSunRisesAndSets};
    const solargeometry::SunriseSunset polarDay{24.0, 0.0, DayKind::kPolarDay};
    const solargeometry::SunriseSunset polarNight{24.0, 0.0, DayKind::kPolarNight};
    const Case cases[] = {
        {"sunrise inside", day, 6.0, 2.0, 1.0, 0.0, 0.5},
        {"sunset inside", day, 18.0, 2.0, 0.0, 1.0, 0.5},
        {"before sunrise", day, 3.0, 2.0, 0.0, 2.0, 1.0},
        {"midday", day, 11.0, 2.0, 0.0, 0.0, 0.0},
        {"a whole day", day, 12.0, 24.0, 6.0, 6.0, 0.5},
        {"late sunset inside", late, 1.0, 2.0, 0.0, 1.0, 0.5},
        {"before late sunset", late, 23.0, 2.0, 0.0, 0.0, 0.0},
        {"after late sunset", late, 4.0, 2.0, 0.0, 2.0, 1.0},
        {"polar day across midnight", polarDay, 0.0, 1.0, 0.0, 0.0, 0.0},
        {"polar night at noon", polarNight, 12.0, 1.0, 0.0, 1.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ek::Darkness d = ek::SubIntervalDarkness(c.sun, c.midpoint, c.hours);
        EXPECT_DOUBLE_EQ(d.beforeSunrise, c.before);
        EXPECT_DOUBLE_EQ(d.afterSunset, c.after);
        EXPECT_DOUBLE_EQ(d.share, c.share);
        EXPECT_EQ(ek::IsNight(d), c.share > 0.95);
    }
    // The sun stands for the sunlit part: its middle.
    const ek::Darkness sunrise = ek::SubIntervalDarkness(day, 6.0, 2.0);
    EXPECT_DOUBLE_EQ(ek::SunlitMiddle(sunrise, 6.0, 2.0), 6.5);
    const ek::Darkness sunset = ek::SubIntervalDarkness(day, 18.0, 2.0);
    EXPECT_DOUBLE_EQ(ek::SunlitMiddle(sunset, 18.0, 2.0), 17.5);
}

TEST(ExpositionKernel, BeamIncidenceAndTemperature)
{
    // The beam: 1193.5 W m-2 per hour with the sun in the zenith, nothing below 0.017 rad, the
    // sunlit share of the sub-interval.
    EXPECT_NEAR(ek::ClearSkyBeam(0.5 * kPi, 1.0, 1.0, 0.0), 1193.5, 0.05);
    EXPECT_NEAR(ek::ClearSkyBeam(0.5 * kPi, 1.0, 2.0, 0.25), 1.5 * 1193.48, 0.1);
    EXPECT_EQ(ek::ClearSkyBeam(0.017, std::cos(0.5 * kPi - 0.017), 1.0, 0.0), 0.0);

    // The incidence of the terms is the incidence of the slope.
    for (const double aspect : {0.0, 1.0, 3.5, 5.9})
    {
        for (const double slope : {0.0, 0.3, 1.2})
        {
            const ek::SunDirection sun = ek::DirectionOfSun(2.7, 0.9);
            EXPECT_NEAR(ek::IncidenceCos(ek::TermsOfSlope(aspect, slope), sun),
                        solargeometry::GetIncidenceCos(aspect, slope, 2.7, 0.9), 1e-15);
        }
    }

    struct Case
    {
        const char* name;
        double incidence, cosZenith;
        bool overcast;
        double factor;
    };
    const Case cases[] = {
        {"behind the slope", -0.2, 0.5, false, 0.0},
        {"facing the sun", 0.8, 0.5, false, 0.8},
        {"overcast", 0.8, 0.5, true, 0.5},
        {"overcast behind the slope", -0.2, 0.5, true, 0.0},
        {"near the horizon", 0.9, 0.1, false, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ek::SlopeBeamFactor(c.incidence, c.cosZenith, c.overcast), c.factor);
    }

    EXPECT_DOUBLE_EQ(ek::TemperatureCorrection(0.6, 300.0, 100.0, 2.0), 0.6 * std::log(3.0) * 2.0);
    EXPECT_DOUBLE_EQ(ek::TemperatureCorrection(0.6, 10.0, 100.0, 2.0), -0.6 * 1.6094 * 2.0);
    EXPECT_DOUBLE_EQ(ek::TemperatureCorrection(0.6, 0.0, 0.0, 2.0), 0.0);
}

// A wall across the sun's path shades the cells behind it while the falling ray stays above the
// ground: k steps behind it while k x step length x tan(el) < H, about H / tan(el) along the ray.
TEST(ExpositionKernel, WallShadesAboutItsHeightOverTanElevationInEveryQuadrant)
{
    constexpr int kSize = 61;
    constexpr int kWall = 31;
    constexpr double kHeight = 400.0;  // m
    const double elevation = Radians(35.0);
    struct Case
    {
        const char* name;
        double azimuthDegrees;
        bool wallIsRow;  // else a column
        int rowStep;     // away from the sun, behind the wall
        int columnStep;
    };
    const Case cases[] = {
        {"north-east, along the rows", 20.0, true, 1, 0},
        {"south-east, along the columns", 110.0, false, 0, -1},
        {"south-west, along the rows", 200.0, true, -1, 0},
        {"north-west, along the columns", 290.0, false, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tarnutest::TestMatrix ground(kSize, kSize, 1, kSize, 0.0);
        tarnutest::TestMatrix zone(kSize, kSize, 1, kSize, 1.0);
        for (int i = 1; i <= kSize; ++i)
        {
            (c.wallIsRow ? ground.Rows()[kWall][i] : ground.Rows()[i][kWall]) = kHeight;
        }
        const double azimuth = Radians(c.azimuthDegrees);
        EXPECT_EQ(ek::RaysAlongRows(azimuth), c.wallIsRow);
        const auto shadow =
            CastOn(ground.Rows(), zone.Rows(), kSize, kSize, false, azimuth, elevation, -1.0);
        // The ground stored the other way gives the same shadows.
        EXPECT_EQ(shadow,
                  CastOn(ground.Rows(), zone.Rows(), kSize, kSize, true, azimuth, elevation, -1.0));

        const double step = kCellSize / std::max(std::fabs(std::cos(azimuth)),
                                                 std::fabs(std::sin(azimuth)));  // m
        const double length = kHeight / std::tan(elevation);                     // m
        int shaded = 0;
        while (shaded * step < length)
        {
            ++shaded;
        }
        --shaded;  // the last k with k step < length
        EXPECT_GE(shaded, 1);
        EXPECT_NEAR(shaded * step, length, step);
        // Cells near the middle of the wall, whose sun-ward rays all cross it.
        for (int across = kWall - 8; across <= kWall + 8; ++across)
        {
            for (int k = 1; k <= shaded + 2; ++k)
            {
                const int row = c.wallIsRow ? kWall + k * c.rowStep : across;
                const int column = c.wallIsRow ? across : kWall + k * c.columnStep;
                EXPECT_EQ(shadow[row][column], k <= shaded ? 1.0 : 0.0)
                    << "k " << k << ", row " << row << ", column " << column;
            }
            // The wall itself and the ground before it are in sun.
            const int row = c.wallIsRow ? kWall - c.rowStep : across;
            const int column = c.wallIsRow ? across : kWall - c.columnStep;
            EXPECT_EQ(shadow[row][column], 0.0);
            EXPECT_EQ(c.wallIsRow ? shadow[kWall][across] : shadow[across][kWall], 0.0);
        }
    }
}

// A plane is lit wherever the sun stands higher than the plane rises towards it, and in shadow
// where it stands lower, whichever way the plane falls across the rays (closed form: the rise
// towards the sun is -tan(slope) cos(azimuth - aspect)). Before the rays took the ground at their
// own place, a plane falling 20 degrees south lit by a sun 16.4 degrees high at azimuth 70, which
// it rises towards by 7.1 degrees, shadowed itself wherever a ray stepped a row south.
TEST(ExpositionKernel, PlaneIsLitExactlyWhereTheSunStandsAboveItsRiseTowardsTheSun)
{
    constexpr int kRows = 30;
    constexpr int kColumns = 40;
    struct Case
    {
        double azimuthDegrees;
        double aspectDegrees;  // the way the plane falls, clockwise from north
        double slopeDegrees;
        double elevationDegrees;
    };
    const Case cases[] = {
        {70.0, 180.0, 20.0, 16.4},   // rays along the columns, the plane falling across them
        {70.0, 180.0, 20.0, 5.0},    // the same sun below the plane's rise of 7.1 degrees
        {20.0, 270.0, 30.0, 12.0},   // along the rows, falling west
        {200.0, 90.0, 25.0, 10.0},   // south-south-west, falling east
        {250.0, 0.0, 20.0, 3.0},     // west-south-west, falling north: rises 7.1 degrees
        {300.0, 135.0, 15.0, 20.0},  // north-west, the plane falling away from the sun
    };
    for (const Case& c : cases)
    {
        const double azimuth = Radians(c.azimuthDegrees);
        const double aspect = Radians(c.aspectDegrees);
        const double rise = -std::tan(Radians(c.slopeDegrees)) * std::cos(azimuth - aspect);
        const bool lit = std::tan(Radians(c.elevationDegrees)) > rise;
        SCOPED_TRACE(testing::Message()
                     << "azimuth " << c.azimuthDegrees << ", aspect " << c.aspectDegrees << ", sun "
                     << c.elevationDegrees << ": rise " << std::atan(rise) * 180.0 / kPi);
        tarnutest::TestMatrix ground(kRows, kColumns, 1, kRows, 0.0);
        tarnutest::TestMatrix zone(kRows, kColumns, 1, kRows, 1.0);
        const double falls = std::tan(Radians(c.slopeDegrees)) * kCellSize;  // m per cell
        for (int r = 1; r <= kRows; ++r)
        {
            for (int col = 1; col <= kColumns; ++col)
            {
                // rows count southwards, columns eastwards
                ground.Rows()[r][col] =
                    1000.0 - falls * (col * std::sin(aspect) - r * std::cos(aspect));
            }
        }
        for (const bool byColumns : {false, true})
        {
            const auto shadow = CastOn(ground.Rows(), zone.Rows(), kRows, kColumns, byColumns,
                                       azimuth, Radians(c.elevationDegrees), -1.0);
            int wrong = 0;
            for (int r = 3; r <= kRows - 2; ++r)
            {
                for (int col = 3; col <= kColumns - 2; ++col)
                {
                    wrong += shadow[r][col] != (lit ? 0.0 : 1.0);
                }
            }
            EXPECT_EQ(wrong, 0) << (lit ? "lit" : "in shadow") << ", by columns " << byColumns;
        }
    }
}

// One row, sun in the east: the rays run west from every column, the one from the eastern edge
// last. Its starting cell is not tested, and a cell outside the basin neither lifts the ray nor
// takes a value.
TEST(ExpositionKernel, RaysPassOverCellsOutsideTheBasinAndLeaveTheirStart)
{
    constexpr int kColumns = 6;
    tarnutest::TestMatrix ground(1, kColumns, 1, 1, 0.0);
    tarnutest::TestMatrix zone(1, kColumns, 1, 1, 1.0);
    const double elevations[] = {0.0, 300.0, 150.0, 200.0, 0.0, 500.0, 100.0};
    for (int c = 1; c <= kColumns; ++c)
    {
        ground.Rows()[1][c] = elevations[c];
    }
    zone.Rows()[1][5] = kG;
    const double expected[] = {0.0, 0.0, 1.0, 0.0, 1.0, 7.0, 7.0};
    for (const bool byColumns : {false, true})
    {
        const auto shadow =
            CastOn(ground.Rows(), zone.Rows(), 1, kColumns, byColumns, 0.5 * kPi, 0.01, 7.0);
        for (int c = 1; c <= kColumns; ++c)
        {
            EXPECT_EQ(shadow[1][c], expected[c]) << "column " << c;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The correction

// Cells by column: flat; 30 degrees south; 60 degrees north; 30 degrees south under overcast sky;
// 20 degrees east. Sun due south 30 degrees high, one sub-interval of an hour.
TEST_F(ExpokorrTest, HandCheckedRatiosAndTemperatures)
{
    const double slopes[] = {0, 0, 30, 60, 30, 20};
    const double aspects[] = {0, 0, 180, 0, 180, 90};
    Terrain terrain;
    terrain.slope = [&](int, int c) { return slopes[c]; };
    terrain.aspect = [&](int, int c) { return aspects[c]; };
    terrain.sunshine = [](int, int c) { return c == 4 ? 0.05 : 0.6; };
    World world(FullBasin(2, 5), {1.0}, diag_, terrain);
    Section section;
    section.method = 4;
    int status = -1;
    auto model = world.Build(section, status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_TRUE(Logged("file expokorr, compiled at ")) << console_.str();
    model->Pin(kPi, Radians(30.0));
    model->Run(12, 21, 6, 2000);
    EXPECT_TRUE(Logged("(time of meteo data)")) << console_.str();

    // Temperature 10 degrees C, relative sunshine 0.6, k = 2.
    struct Case
    {
        const char* name;
        int column;
        double ratio, temperature;
    };
    const Case cases[] = {
        {"flat", 1, 1.0, 10.0},
        {"south slope", 2, 1.7321, 10.6592},
        {"steep north slope", 3, 0.0, 10.0 - 0.6 * 1.6094 * 2.0},
        {"overcast south slope", 4, 1.0, 10.0},
        {"east slope", 5, 0.93969, 9.92536},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int row = 1; row <= 2; ++row)
        {
            EXPECT_NEAR(world.Data("radiation_correction")[row][c.column], c.ratio, 5e-5);
            EXPECT_NEAR(world.Data("corr_temperature")[row][c.column], c.temperature, 5e-5);
            EXPECT_EQ(world.Data("Shadow")[row][c.column], 0.0);
        }
    }
    // The flat cell receives what the plane receives.
    EXPECT_EQ(world.Data("radiation_correction")[1][1], 1.0);
    const double elevation = Radians(30.0);
    EXPECT_NEAR(world.Data("Ieff_max")[1][1], Beam(elevation) * std::cos(0.5 * kPi - elevation),
                1e-9);
    model->ReleaseModule();
}

TEST_F(ExpokorrTest, SunInTheZenithAndBelowTheLowestElevation)
{
    struct Case
    {
        const char* name;
        double elevation;
        double beam, ratio;
    };
    const Case cases[] = {
        {"zenith", 0.5 * kPi, 1193.485, 1.0},
        {"just above the horizon", 0.01, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Terrain terrain;
        terrain.slope = [](int, int column) { return column == 2 ? 40.0 : 0.0; };
        terrain.sunshine = [](int, int) { return 0.8; };
        World world(FullBasin(1, 2), {1.0}, diag_, terrain);
        Section section;
        section.method = 2;
        int status = -1;
        auto model = world.Build(section, status);
        ASSERT_EQ(status, 0) << console_.str();
        model->Pin(kPi, c.elevation);
        model->Run(12, 21, 6, 2000);
        EXPECT_NEAR(world.Data("Ieff_max")[1][1], c.beam, 0.01);
        EXPECT_NEAR(world.Data("radiation_correction")[1][1], c.ratio, 1e-12);
        if (c.beam == 0.0)
        {
            // Nothing reached the horizontal plane: no ratio, no temperature correction.
            EXPECT_EQ(world.Data("radiation_correction")[1][2], 0.0);
            EXPECT_EQ(world.Data("corr_temperature")[1][2], 10.0);
        }
        model->ReleaseModule();
    }
}

// A daily step of 24 sub-intervals: the ratio is the beam on the slope over the beam on the plane,
// each summed over the sunlit parts of the sub-intervals, the sun taken at the middle of each.
TEST_F(ExpokorrTest, RatioOfTheDaySumsOverSubIntervals)
{
    Terrain terrain;
    terrain.slope = [](int, int c) { return c == 1 ? 20.0 : 60.0; };
    terrain.aspect = [](int, int c) { return c == 1 ? 90.0 : 0.0; };
    World world(FullBasin(1, 2), {1.0}, diag_, terrain);
    Section section;
    section.timeStep = 1440.0;
    section.splittings = 24;
    int status = -1;
    auto model = world.Build(section, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->Run(24, 21, 6, 2000);

    const solargeometry::SunOfDay day{solargeometry::GetDeclination(21, 6),
                                      solargeometry::GetTimeEquation(21, 6)};
    const solargeometry::Place place{kLatitude, kLongitude, kMeridian};
    const solargeometry::SunriseSunset sun = solargeometry::GetSunriseSunset(day, place);
    ASSERT_GT(sun.sunrise, 0.0);
    ASSERT_LT(sun.sunset, 24.0);
    std::vector<double> middles;
    double horizontal = 0.0;
    double onSlope[3] = {};
    for (int hour = 0; hour < 24; ++hour)
    {
        const double sunlitStart = std::max<double>(hour, sun.sunrise);
        const double sunlitEnd = std::min<double>(hour + 1, sun.sunset);
        const double sunlit = sunlitEnd - sunlitStart;  // h
        if (sunlit < 0.05)
        {
            continue;
        }
        const double middle = (sunlitStart + sunlitEnd) / 2.0;
        middles.push_back(middle);
        const solargeometry::SunPosition position =
            solargeometry::GetSunPosition(day, place, middle);
        const double zenith = 0.5 * kPi - position.elevation;
        const double beam = position.elevation > 0.017 ? Beam(position.elevation, sunlit) : 0.0;
        horizontal += beam * std::cos(zenith);
        for (int c = 1; c <= 2; ++c)
        {
            const double incidence = solargeometry::GetIncidenceCos(Radians(c == 1 ? 90.0 : 0.0),
                                                                    Radians(c == 1 ? 20.0 : 60.0),
                                                                    position.azimuth, zenith);
            onSlope[c] += beam * std::clamp(incidence, 0.0, 5.0 * std::cos(zenith));
        }
    }
    ASSERT_EQ(model->hours.size(), middles.size());
    for (std::size_t i = 0; i < middles.size(); ++i)
    {
        EXPECT_NEAR(model->hours[i], middles[i], 1e-12) << i;
    }
    for (int c = 1; c <= 2; ++c)
    {
        EXPECT_NEAR(world.Data("radiation_correction")[1][c], onSlope[c] / horizontal, 1e-12);
        EXPECT_NEAR(world.Data("Ieff_max")[1][c], onSlope[c], 1e-9 * onSlope[c]);
    }
    model->ReleaseModule();
}

// n sub-intervals of an hour's step, also when they are shorter than the 0.01 h margin with which
// a step's end could be overrun: the sun is asked at each midpoint and never after the step.
TEST_F(ExpokorrTest, RunsExactlyNSubIntervals)
{
    for (const int n : {1, 4, 60, 100})
    {
        SCOPED_TRACE(n);
        World world(FullBasin(1, 1), {1.0}, diag_, Terrain{});
        Section section;
        section.splittings = n;
        int status = -1;
        auto model = world.Build(section, status);
        ASSERT_EQ(status, 0) << console_.str();
        model->Run(13, 21, 6, 2000);
        ASSERT_EQ(model->hours.size(), static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
        {
            EXPECT_NEAR(model->hours[k], 12.0 + (k + 0.5) / n, 1e-12);
        }
        EXPECT_EQ(world.Data("radiation_correction")[1][1], 1.0);
        model->ReleaseModule();
    }
}

// N = 3: computed on calls 1, 4 and 7. In between the ratio stays; the corrected temperature
// follows the interpolated one with the correction last computed.
TEST_F(ExpokorrTest, ComputesEveryNthCallAndCarriesTheTemperatureCorrection)
{
    Terrain terrain;
    terrain.slope = [](int, int) { return 25.0; };
    terrain.aspect = [](int, int) { return 135.0; };
    terrain.sunshine = [](int, int) { return 0.7; };
    World world(FullBasin(1, 1), {1.0}, diag_, terrain);
    Section section;
    section.method = 4;
    section.interval = 3;
    int status = -1;
    auto model = world.Build(section, status);
    ASSERT_EQ(status, 0) << console_.str();
    const std::size_t computations[] = {1, 1, 1, 2, 2, 2, 3};
    double ratio = 0.0;
    double correction = 0.0;  // K
    for (int call = 1; call <= 7; ++call)
    {
        SCOPED_TRACE(call);
        const double temperature = 10.0 + call;
        world.Data("temperature")[1][1] = temperature;
        model->Run(8 + call, 21, 6, 2000);
        EXPECT_EQ(model->hours.size(), computations[call - 1]);
        const double now = world.Data("radiation_correction")[1][1];
        const double corrected = world.Data("corr_temperature")[1][1];
        if (call == 1 || call == 4 || call == 7)
        {
            EXPECT_NE(now, ratio);
            ratio = now;
            correction = corrected - temperature;
            EXPECT_NE(correction, 0.0);
        }
        EXPECT_EQ(now, ratio);
        EXPECT_NEAR(corrected, temperature + correction, 1e-12);
    }
    model->ReleaseModule();
}

// Slope grids changed between computations, the sun due south 30 degrees high: column 2 turns
// from flat to 30 degrees south (cos 30 / sin 30), to 30 degrees north by its aspect alone (the
// beam grazes it) and back to flat by its slope alone; column 3 keeps 30 degrees south.
TEST_F(ExpokorrTest, FollowsSlopeGridsChangedBetweenComputations)
{
    Terrain terrain;
    terrain.slope = [](int, int c) { return c == 3 ? 30.0 : 0.0; };
    terrain.aspect = [](int, int) { return 180.0; };
    terrain.sunshine = [](int, int) { return 0.6; };
    World world(FullBasin(1, 3), {1.0}, diag_, terrain);
    Section section;
    section.method = 4;
    int status = -1;
    auto model = world.Build(section, status);
    ASSERT_EQ(status, 0) << console_.str();
    model->Pin(kPi, Radians(30.0));
    struct Case
    {
        const char* name;
        double slope, aspect;  // degrees, of column 2
        double ratio;
    };
    const double south = std::cos(Radians(30.0)) / std::sin(Radians(30.0));  // 1.7321
    const Case cases[] = {
        {"flat", 0.0, 180.0, 1.0},
        {"south slope", 30.0, 180.0, south},
        {"north slope", 30.0, 0.0, 0.0},
        {"flat again", 0.0, 0.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world.Data("slope_angle")[1][2] = c.slope;
        world.Data("slope_aspect")[1][2] = c.aspect;
        model->Run(12, 21, 6, 2000);
        EXPECT_NEAR(world.Data("radiation_correction")[1][2], c.ratio, 1e-9);
        EXPECT_NEAR(world.Data("radiation_correction")[1][3], south, 1e-9);
        EXPECT_EQ(world.Data("radiation_correction")[1][1], 1.0);
    }
    model->ReleaseModule();
}

// A wall of 100 m in column 5 under a sun in the east 30 degrees high: the cell west of it lies
// in its shadow when the method casts shadows, outside response-unit mode.
TEST_F(ExpokorrTest, OnlyMethodsOneAndTwoCastShadowsAndNotForResponseUnits)
{
    struct Case
    {
        const char* name;
        int method;
        int spinUp;
        double shadow, ratio;  // at row 3, column 4
    };
    const Case cases[] = {
        {"method 1", 1, 0, 1.0, 0.0},      {"method 2", 2, 0, 1.0, 0.0},
        {"method 3", 3, 0, 0.0, 1.0},      {"method 4", 4, 0, 0.0, 1.0},
        {"method 5 as 2", 5, 0, 1.0, 0.0}, {"response units", 1, 1, 0.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Terrain terrain;
        terrain.elevation = [](int, int column) { return column == 5 ? 100.0 : 0.0; };
        World world(FullBasin(5, 9), {1.0}, diag_, terrain);
        // The units' master cells: all but the last column.
        world.AddGrid("MasterHydrologicResponseUnits",
                      [](int, int column) { return column == 9 ? kG : 1.0; });
        world.spinUp = c.spinUp;
        Section section;
        section.method = c.method;
        int status = -1;
        auto model = world.Build(section, status);
        ASSERT_EQ(status, 0) << console_.str();
        EXPECT_EQ(Logged("method 2 is used"), c.method == 5);
        model->Pin(0.5 * kPi, Radians(30.0));
        model->Run(12, 21, 6, 2000);
        EXPECT_EQ(world.Data("Shadow")[3][4], c.shadow);
        EXPECT_EQ(world.Data("radiation_correction")[3][4], c.ratio);
        // Two steps behind the wall the ray has fallen below the ground.
        EXPECT_EQ(world.Data("Shadow")[3][3], 0.0);
        EXPECT_EQ(world.Data("radiation_correction")[3][3], 1.0);
        // In response-unit mode only the master cells are computed.
        EXPECT_EQ(world.Data("radiation_correction")[3][9], c.spinUp != 0 ? 0.0 : 1.0);
        EXPECT_EQ(world.Entry("corr_temperature") != nullptr, c.method != 1 && c.method != 3);
        model->ReleaseModule();
    }
}

// Write code 2 over a step of two sub-intervals, a wall of 300 m in column 5: the morning sun
// shades the cells west of it, the afternoon sun those east of it. The file stamped with the
// step's hour holds the last sub-interval, as the grid does after the step; the first is numbered.
TEST_F(ExpokorrTest, ShadowFileOfTheStepsHourHoldsItsLastSubInterval)
{
    Terrain terrain;
    terrain.elevation = [](int, int column) { return column == 5 ? 300.0 : 0.0; };
    World world(FullBasin(3, 9), {1.0}, diag_, terrain);
    Section section;
    section.method = 1;
    section.timeStep = 720.0;  // 6 to 18 h: the sun at 9 h and at 15 h
    section.splittings = 2;
    section.shadowWriteCode = 2;
    if (tarnutest::Rank() == 0)
    {
        tarnutest::WriteTextFile("control.txt", section.Text());
    }
    SubModelArguments args = world.Arguments();
    args.writeAsciiGrids = true;
    int status = -1;
    auto model = std::make_unique<PinnedSun>(status, args, "radiation_correction");
    ASSERT_EQ(status, 0) << console_.str();
    model->Run(18, 21, 6, 2000);
    const auto morning = tarnutest::AsciiGridValues("shape_20000621.018_001");
    const auto afternoon = tarnutest::AsciiGridValues("shape_20000621.018");
    ASSERT_EQ(afternoon.size(), 4u);
    for (int row = 1; row <= 3; ++row)
    {
        EXPECT_EQ(morning[row][4], 1.0);
        EXPECT_EQ(morning[row][6], 0.0);
        EXPECT_EQ(afternoon[row][4], 0.0);
        EXPECT_EQ(afternoon[row][6], 1.0);
        for (int column = 1; column <= 9; ++column)
        {
            EXPECT_EQ(afternoon[row][column], world.Data("Shadow")[row][column]);
        }
    }
    EXPECT_FALSE(std::filesystem::exists("shape_20000621.018_002"));
    model->ReleaseModule();
}

// Polar day: the sub-interval across midnight is all day; polar night: no sun at all.
TEST_F(ExpokorrTest, PolarDayAndNight)
{
    World world(FullBasin(1, 1), {1.0}, diag_, Terrain{});
    world.latitude = 80.0;
    world.timeShift = 0.5;  // the hour from 23.5 h to 0.5 h
    Section section;
    int status = -1;
    auto model = world.Build(section, status);
    ASSERT_EQ(status, 0) << console_.str();

    model->Run(0, 21, 6, 2000);
    ASSERT_EQ(model->hours.size(), 1u);
    EXPECT_EQ(model->hours[0], 0.0);
    const solargeometry::SunPosition position = solargeometry::GetSunPosition(
        {solargeometry::GetDeclination(21, 6), solargeometry::GetTimeEquation(21, 6)},
        {80.0, kLongitude, kMeridian}, 0.0);
    ASSERT_GT(position.elevation, 0.017);
    EXPECT_NEAR(world.Data("Ieff_max")[1][1],
                Beam(position.elevation) * std::cos(0.5 * kPi - position.elevation), 1e-9);

    model->Run(12, 21, 12, 2000);
    EXPECT_EQ(model->hours.size(), 1u);
    EXPECT_EQ(world.Data("radiation_correction")[1][1], 0.0);
    model->ReleaseModule();
}

// The grids in the pool: which, in which entries, and what they hold before the first step.
TEST_F(ExpokorrTest, RegistersItsGridsAndTheNightTemperatureAlsoWhenOff)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool withTemperature;
        std::vector<std::string> grids;  // from the first free entry on
    };
    const auto text = [](int flag, double step, int method)
    {
        Section s;
        s.controlFlag = flag;
        s.timeStep = step;
        s.method = method;
        return s.Text();
    };
    const std::vector<std::string> all = {"radiation_correction", "Shadow", "Ieff_max",
                                          "corr_temperature", "temperature_night"};
    const std::vector<std::string> three = {"radiation_correction", "Shadow", "Ieff_max"};
    const Case cases[] = {
        {"on, method 2, daily", text(1, 1440, 2), true, all},
        {"on, method 5, daily", text(1, 1440, 5), true, all},
        {"on, method 1, hourly", text(1, 60, 1), true, three},
        {"on, method 4, without temperature", text(1, 1440, 4), false, three},
        {"off, daily", text(0, 1440, 1), true, {"temperature_night"}},
        {"off, 721 minutes", text(0, 721, 1), true, {"temperature_night"}},
        {"off, 720 minutes", text(0, 720, 1), true, {}},
        {"off, without temperature", text(0, 1440, 1), false, {}},
        {"no section", "[coordinates]\n47.5\n", true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Terrain terrain;
        if (!c.withTemperature)
        {
            terrain.temperature = nullptr;
        }
        World world(tarnutest::Basins()[0].basin, {1.0}, diag_, terrain);
        int status = -1;
        auto model = world.Build(c.text, status);
        ASSERT_EQ(status, 0) << console_.str();
        const GridPoolEntry* pool = world.Pool();
        const int first = world.FirstFreeEntry();
        for (std::size_t i = 0; i < c.grids.size(); ++i)
        {
            const GridPoolEntry& entry = pool[first + i];
            ASSERT_NE(entry.internalName, nullptr);
            EXPECT_STREQ(entry.internalName, c.grids[i].c_str());
            // The own rows; "Shadow" every row on the first instance when it casts shadows.
            const bool whole =
                c.grids[i] == "Shadow" && c.text.find("\n4 method") == std::string::npos;
            EXPECT_EQ(entry.firstRow, whole ? 1 : world.Decomposition().firstRow);
            EXPECT_EQ(entry.lastRow, whole ? world.Rows() : world.Decomposition().lastRow);
            for (int r = entry.firstRow; r <= entry.lastRow; ++r)
            {
                for (int col = 1; col <= world.Columns(); ++col)
                {
                    const bool basin = tarnutest::Valid(tarnutest::Basins()[0].basin, r, col);
                    ASSERT_EQ(entry.data[r][col], basin ? 0.0 : kG) << r << "," << col;
                }
            }
        }
        EXPECT_EQ(pool[first + c.grids.size()].fileName, nullptr);
        if (!c.grids.empty() && c.grids.back() == "temperature_night")
        {
            EXPECT_STREQ(world.Entry("temperature_night")->fileName, "$$temperature_night$$");
            // Taken at every call, whether the correction is on or not.
            for (const double value : {12.5, -3.0})
            {
                world.Data("temperature")[5][5] = value;
                model->Run(24, 1, 1, 2000);
                EXPECT_EQ(world.Data("temperature_night")[5][5], value);
                EXPECT_EQ(world.Data("temperature_night")[2][1], kG);
            }
        }
        model->Run(24, 2, 1, 2000);
        EXPECT_EQ(Logged("(time of meteo data)"), c.grids.size() > 1);
        EXPECT_EQ(model->GetCorrectionGrid(),
                  c.grids.size() > 1 ? world.Data("radiation_correction") : nullptr);
        model->ReleaseModule();
        EXPECT_EQ(pool[first].fileName, nullptr);
        EXPECT_EQ(pool[first].data, nullptr);
    }
}

TEST_F(ExpokorrTest, HandsTheCorrectionGridOnOnlyWithControlFlagOne)
{
    World world(FullBasin(2, 2), {1.0}, diag_, Terrain{});
    Section section;
    section.controlFlag = 2;
    int status = -1;
    auto model = world.Build(section, status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(model->GetCorrectionGrid(), nullptr);
    EXPECT_NE(world.Data("radiation_correction"), nullptr);
    EXPECT_TRUE(
        Logged("radiation_correction with control flag 2: the correction is computed, but "
               "evapotranspiration and snow do not take its grid"))
        << console_.str();
    model->Run(12, 21, 6, 2000);
    EXPECT_EQ(world.Data("radiation_correction")[1][1], 1.0);
    model->ReleaseModule();
}

// Every failure at construction: its code and message, the control file closed, no grid left in
// the pool.
TEST_F(ExpokorrTest, ConstructionFailures)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* leftOut;  // grid not in the pool
        int code;
        std::vector<std::string> messages;
    };
    const std::string start = "[radiation_correction]\n1\n60\n";
    const std::string lines = "tkorr.asc\n0\n2.0\nexkorr.asc\n0\nshape.asc\n0\n1\n";
    const Case cases[] = {
        {"unreadable method",
         start + "one\n" + lines + "1\n",
         "",
         17,
         {"Next line in Tarnu control file:",
          "error in control file, methode of correction for ; radiation_correctionnot found!"}},
        {"unreadable factor",
         start + "1\ntkorr.asc\n0\nwarm\n",
         "",
         17,
         {"error in control file, scaling factor for Tkorr for ; radiation_correctionnot found!"}},
        {"no sub-interval count",
         start + "1\n" + lines,
         "",
         17,
         {"error in control file, number of splittings for ; radiation_correctionnot found!"}},
        {"no sub-interval",
         start + "1\n" + lines + "0\n",
         "",
         17,
         {"error in control file, [radiation_correction]: number of splittings 0 lies outside its "
          "range 1 to 3600 sub-intervals per step"}},
        {"more sub-intervals than seconds",
         start + "1\n" + lines + "3601\n",
         "",
         17,
         {"[radiation_correction]: number of splittings 3601 lies outside its range 1 to 3600"}},
        {"a runaway count",
         start + "1\n" + lines + "100000000\n",
         "",
         17,
         {"[radiation_correction]: number of splittings 100000000 lies outside"}},
        {"negative sub-intervals",
         start + "1\n" + lines + "-3\n",
         "",
         17,
         {"[radiation_correction]: number of splittings -3 lies outside"}},
        {"no elevation model",
         start + "1\n" + lines + "4\n",
         "[elevation_model]",
         33,
         {"[elevation_model] not found in memory", "needed within radiation_correction"}},
        {"no aspect",
         start + "1\n" + lines + "4\n",
         "slope_aspect",
         33,
         {"slope_aspect not found in memory", "needed within radiation_correction"}},
        {"no slope",
         start + "3\n" + lines + "4\n",
         "slope_angle",
         33,
         {"slope_angle not found in memory", "needed within radiation_correction"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Terrain terrain;
        const std::string leftOut = c.leftOut;
        if (leftOut == "[elevation_model]")
        {
            terrain.elevation = nullptr;
        }
        else if (leftOut == "slope_aspect")
        {
            terrain.aspect = nullptr;
        }
        else if (leftOut == "slope_angle")
        {
            terrain.slope = nullptr;
        }
        World world(FullBasin(2, 3), {1.0}, diag_, terrain);
        int status = -1;
        auto model = world.Build(c.text, status);
        EXPECT_EQ(status, c.code);
        for (const std::string& message : c.messages)
        {
            EXPECT_TRUE(Logged(message)) << console_.str();
        }
        EXPECT_EQ(model->GetControlFlag(), 0);
        EXPECT_EQ(model->GetCorrectionGrid(), nullptr);
        EXPECT_EQ(world.Pool()[world.FirstFreeEntry()].fileName, nullptr);
        EXPECT_FALSE(ControlFileIsOpen());
    }
}

// With two free pool entries the third grid finds none: the first two are given back.
TEST_F(ExpokorrTest, NoFreePoolEntry)
{
    World world(FullBasin(2, 3), {1.0}, diag_, Terrain{});
    GridPoolEntry* pool = world.Pool();
    for (int i = world.FirstFreeEntry(); i <= kMaxGridIndex - 2; ++i)
    {
        pool[i].fileName = strdup("taken");
        pool[i].internalName = strdup("taken");
    }
    int status = -1;
    auto model = world.Build(Section{}, status);
    EXPECT_EQ(status, 12);
    EXPECT_TRUE(Logged("no free grid left1000")) << console_.str();
    EXPECT_EQ(pool[kMaxGridIndex - 1].fileName, nullptr);
    EXPECT_EQ(pool[kMaxGridIndex].fileName, nullptr);
    EXPECT_EQ(model->GetControlFlag(), 0);
}

}  // namespace
