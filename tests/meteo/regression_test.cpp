#include "meteo/regression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using regressionkernel::FitProfile;
using regressionkernel::FitSettings;
using regressionkernel::Profile;

constexpr double kN = 9999.0;
constexpr double kMissing = -kN - 1.0;

// The least-squares line through the points, written out as the normal equations.
struct Line
{
    double a = 0.0;
    double g = 0.0;
    double At(double z) const { return a + g * z; }
};
Line LeastSquares(const std::vector<double>& z, const std::vector<double>& v)
{
    const double n = static_cast<double>(z.size());
    double sz = 0, sv = 0, szz = 0, szv = 0;
    for (std::size_t k = 0; k < z.size(); ++k)
    {
        sz += z[k];
        sv += v[k];
        szz += z[k] * z[k];
        szv += z[k] * v[k];
    }
    Line line;
    line.g = (n * szv - sz * sv) / (n * szz - sz * sz);
    line.a = (sv - line.g * sz) / n;
    return line;
}

struct Stations
{
    Stations() = default;
    // Stations at x = y = 0: (altitude, value) pairs.
    explicit Stations(const std::vector<std::pair<double, double>>& stations)
    {
        for (const auto& [altitude, value] : stations)
        {
            Add(altitude, value);
        }
    }
    std::vector<double> z{0.0};  // element 0 unused
    std::vector<double> v{0.0};
    std::vector<double> x{0.0};
    std::vector<double> y{0.0};
    void Add(double altitude, double value, double east = 0.0, double north = 0.0)
    {
        z.push_back(altitude);
        v.push_back(value);
        x.push_back(east);
        y.push_back(north);
    }
    int Count() const { return static_cast<int>(z.size()) - 1; }
    Profile Fit(const FitSettings& s) const
    {
        return FitProfile(s, Count(), v.data(), z.data(), x.data(), y.data());
    }
};

FitSettings Settings(double lower, double upper, double tolerance, int overlap, double cluster)
{
    FitSettings s;
    s.lowerInversion = lower;
    s.upperInversion = upper;
    s.tolerance = tolerance;
    s.overlap = overlap;
    s.clusterRange = cluster;
    s.nodata = kN;
    return s;
}

// The profile at elevation z without trend, for every elevation given.
void ExpectProfile(const Profile& p, const std::vector<std::pair<double, double>>& expected)
{
    for (const auto& [z, value] : expected)
    {
        EXPECT_NEAR(regressionkernel::ProfileValue(p, kN, -9999.0, -9999.0, -9999.0, z), value,
                    1e-9)
            << "at " << z << " m";
    }
}

TEST(ElevationProfileFit, BranchesAgainstTheLeastSquaresLines)
{
    // Stations that lie on no line, so that each fit is the least-squares line of its group.
    struct Case
    {
        const char* name;
        FitSettings settings;
        std::vector<std::pair<double, double>> stations;  // altitude (m), value
        // The expected lines below and above the inversion, from the stations named by altitude.
        std::vector<double> lowerGroup, upperGroup;
    };
    // An inversion: warmer upwards to about 900 m, colder above.
    const std::vector<std::pair<double, double>> spread = {{300, 2.0},  {500, 3.1},  {700, 3.6},
                                                           {1100, 2.5}, {1500, 0.2}, {2000, -3.4}};
    const auto valueAt = [&](double z)
    {
        for (const auto& s : spread)
        {
            if (s.first == z)
            {
                return s.second;
            }
        }
        return 0.0;
    };
    const Case cases[] = {
        // Lines crossing within the band: the lower line below h2, the upper above it.
        {"two groups crossing in the band",
         Settings(800, 1400, 500, 0, 50),
         spread,
         {300, 500, 700},
         {1100, 1500, 2000}},
        // With overlap the stations next to L join the other group as well.
        {"overlap",
         Settings(800, 1400, 500, 1, 50),
         spread,
         {300, 500, 700, 1100},
         {700, 1100, 1500, 2000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Stations s(c.stations);
        const Profile p = s.Fit(c.settings);
        std::vector<double> lz, lv, uz, uv;
        for (double z : c.lowerGroup)
        {
            lz.push_back(z);
            lv.push_back(valueAt(z));
        }
        for (double z : c.upperGroup)
        {
            uz.push_back(z);
            uv.push_back(valueAt(z));
        }
        const Line lower = LeastSquares(lz, lv);
        const Line upper = LeastSquares(uz, uv);
        const double cross = (upper.a - lower.a) / (lower.g - upper.g);
        ASSERT_GT(cross, 300.0);
        EXPECT_NEAR(p.h2, cross, 1e-9);
        EXPECT_EQ(p.h1, 0.0);
        ExpectProfile(p, {{cross - 100, lower.At(cross - 100)},
                          {cross + 100, upper.At(cross + 100)},
                          {0.0, lower.At(0.0)}});
        // Six stations, all at x = y = 0: they fix no trend plane.
        EXPECT_EQ(p.c0, kMissing);
    }
}

TEST(ElevationProfileFit, CompletionsClustersAndSegments)
{
    struct Case
    {
        const char* name;
        FitSettings settings;
        std::vector<std::pair<double, double>> stations;
        std::vector<std::pair<double, double>> expected;  // elevation, profile value
    };
    FitSettings lapse = Settings(0, 1000, 100, 0, 10);
    lapse.upperLapseRate = -0.01;
    const Case cases[] = {
        // Three stations within C of each other below L: one point, a constant profile.
        {"one cluster",
         Settings(1000, 2000, 100, 0, 50),
         {{400, 5}, {420, 6}, {440, 7}},
         {{0, 6}, {1500, 6}, {3000, 6}}},
        // Only stations above L: the lower line is the upper line.
        {"upper group only",
         Settings(0, 1000, 100, 0, 10),
         {{500, 10}, {1500, 4}},
         {{0, 13}, {1000, 7}, {2000, 1}}},
        // The station next to L joins a group of one: 1500 m joins the lower group.
        {"edge station joins",
         Settings(1000, 3000, 5000, 0, 10),
         {{500, 12}, {1500, 6}, {2500, 2}},
         {{500, 12}, {1000, 9}, {1500, 6}}},
        // One station below, several above (the one next to L reports nothing): the lower line
        // runs through the station and the upper line's value at L (8 at 1000 m).
        {"single lower point",
         Settings(1000, 3000, 5000, 0, 10),
         {{500, 12}, {1500, kMissing}, {2000, 4}, {2500, 2}},
         {{500, 12}, {1000, 8}, {2000, 4}}},
        // One station at exactly L fixes no gradient: the upper line's gradient through it.
        {"single lower point at L",
         Settings(1000, 3000, 5000, 0, 10),
         {{1000, 12}, {1500, kMissing}, {2000, 4}, {2500, 2}},
         {{1000, 12}, {2000, 4}}},
        // Several below, one above: the upper line runs from the lower line's value at L
        // (10 - 0.004 * 1000 = 6) through the station.
        {"single upper point",
         Settings(1000, 3000, 5000, 0, 10),
         {{200, 9.2}, {600, 7.6}, {800, kMissing}, {2000, 2}},
         {{600, 7.6}, {1000, 6}, {2000, 2}}},
        // Two single points further apart than C: both groups take the line through them.
        {"two points",
         Settings(1000, 3000, 5000, 0, 10),
         {{500, 10}, {1500, 5}},
         {{0, 12.5}, {2500, 0}}},
        // Lines crossing far outside the band: h1 = L, h2 = U and a middle segment from the
        // lower line's value at L (8) to the upper line's at U (3).
        {"three segments",
         Settings(500, 1500, 10, 0, 10),
         {{100, 9.6}, {300, 8.8}, {2000, 1}, {3000, -3}},
         {{300, 8.8}, {500, 8}, {1000, 5.5}, {1500, 3}, {3000, -3}}},
        // Stations at one altitude with no cluster range still stand for one point: the lower
        // pair gives a constant profile; the upper pair a line from the lower line's value at L.
        {"lower pair at one altitude",
         Settings(1000, 2000, 100, 0, 0),
         {{400, 5}, {400, 7}},
         {{0, 6}, {1500, 6}, {3000, 6}}},
        {"upper pair at one altitude",
         Settings(1000, 3000, 5000, 0, 0),
         {{200, 11}, {600, 9}, {1500, 4}, {1500, 6}},
         {{0, 12}, {1000, 7}, {1500, 5}, {2500, 1}}},
        // Above h2 the fixed lapse rate, from the profile's value at h2.
        {"upper lapse rate", lapse, {{500, 10}, {1500, 4}}, {{0, 13}, {2000, -7}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Stations s(c.stations);
        const Profile p = s.Fit(c.settings);
        for (double coefficient : {p.a[1], p.a[2], p.a[3], p.g[1], p.g[2], p.g[3], p.h1, p.h2})
        {
            EXPECT_TRUE(std::isfinite(coefficient));
        }
        ExpectProfile(p, c.expected);
        EXPECT_EQ(p.c0, kMissing);  // three stations or fewer, or all on one point
    }
}

TEST(ElevationProfileFit, NoValidStationLeavesEveryCoefficientMissing)
{
    Stations s;
    s.Add(500, kMissing);
    s.Add(900, -20000.0);
    const Profile p = s.Fit(Settings(800, 1400, 100, 0, 50));
    for (double coefficient : {p.a[1], p.g[1], p.a[2], p.g[2], p.h1, p.h2, p.c0})
    {
        EXPECT_EQ(coefficient, kMissing);
    }
    EXPECT_EQ(regressionkernel::ProfileValue(p, kN, -9999.0, 0, 0, 500), kMissing);
}

TEST(ElevationProfileFit, ProfileAndTrendPlaneRecoveredOnNationalGridCoordinates)
{
    // v = 14 - 0.0065 z + 2e-5 (x - x0) - 3e-5 (y - y0) at stations whose heights are unrelated
    // to their position (no correlation of z with x or y), some 2.7e6 m east and 1.2e6 m north
    // of the origin.
    const double x0 = 2748000.0;
    const double y0 = 1238000.0;
    const auto truth = [&](double x, double y, double z)
    { return 14.0 - 0.0065 * z + 2e-5 * (x - x0) - 3e-5 * (y - y0); };
    Stations s;
    const double at[][3] = {{2743000, 1233000, 1000}, {2753000, 1243000, 1000},
                            {2753000, 1233000, 2000}, {2743000, 1243000, 2000},
                            {2748000, 1238000, 1200}, {2748000, 1238000, 1800}};
    for (const auto& p : at)
    {
        s.Add(p[2], truth(p[0], p[1], p[2]), p[0], p[1]);
    }
    const Profile p = s.Fit(Settings(0, 3000, 100, 0, 10));
    ASSERT_NE(p.c0, kMissing);
    const double points[][3] = {
        {2744000, 1235000, 800}, {2758000, 1246000, 2400}, {2737000, 1230000, 300}};
    for (const auto& q : points)
    {
        EXPECT_NEAR(regressionkernel::ProfileValue(p, kN, -9999.0, q[0], q[1], q[2]),
                    truth(q[0], q[1], q[2]), 1e-9);
    }
}

TEST(ElevationProfileFit, StationsOnALineFixNoTrend)
{
    // Four stations on one straight line: the plane's normal equations are singular.
    Stations s;
    for (int k = 0; k < 4; ++k)
    {
        s.Add(500.0 + 300.0 * k, 10.0 - 0.003 * k * k, 2.7e6 + 1000.0 * k, 1.2e6 + 500.0 * k);
    }
    const Profile p = s.Fit(Settings(0, 3000, 100, 0, 10));
    EXPECT_EQ(p.c0, kMissing);
    EXPECT_TRUE(std::isfinite(regressionkernel::ProfileValue(p, kN, -9999.0, 2.7e6, 1.2e6, 900)));
}

TEST(ElevationProfile, SegmentsAndTrend)
{
    Profile p;
    p.a = {0, 1, 2, 3};
    p.g = {0, 0.1, 0.2, 0.3};
    p.h1 = 100;
    p.h2 = 200;
    p.c0 = 5;
    p.cx = 0.01;
    p.cy = 0.02;
    struct Case
    {
        double x, y, z, expected;
    };
    const Case cases[] = {
        {-9999, -9999, 50, 1 + 5},          // below h1
        {-9999, -9999, 100, 2 + 20},        // at h1: the middle segment
        {-9999, -9999, 200, 2 + 40},        // at h2: the middle segment
        {-9999, -9999, 300, 3 + 90},        // above h2
        {100, 200, 50, 6 + 5 + 1 + 4 - 1},  // with the trend c0 + cx x + cy y - a1
        {100, -9999, 50, 6},                // no trend at a nodata coordinate
    };
    for (const Case& c : cases)
    {
        EXPECT_DOUBLE_EQ(regressionkernel::ProfileValue(p, kN, -9999.0, c.x, c.y, c.z), c.expected)
            << c.z;
    }
    p.a[1] = kMissing;
    EXPECT_EQ(regressionkernel::ProfileValue(p, kN, -9999.0, 0, 0, 50), kMissing);
}

TEST(NearestWithLapseRate, LapseRatesInversionAndPType)
{
    // Two stations 1000 m apart: A (x 0) at 500 m, B (x 1000) at 1500 m.
    const double values[] = {0, 10, 4};
    const double altitudes[] = {0, 500, 1500};
    const double x[] = {0, 0, 1000};
    const double y[] = {0, 0, 0};
    struct Case
    {
        const char* name;
        double h, upper;
        bool pType;
        double cellX, cellZ, expected;
    };
    const Case cases[] = {
        {"no inversion: 10 - 0.01 x 1000", -9999, -9999, false, 100, 1500, 0.0},
        {"tie: the first station wins", -9999, -9999, false, 500, 500, 10.0},
        {"both below H", 2000, 0.005, false, 0, 1000, 5.0},
        {"both above H", 400, 0.005, false, 0, 1000, 12.5},
        {"station below, cell above", 800, 0.005, false, 0, 1000, 10 - 3 + 1},
        {"station above, cell below", 1200, 0.005, false, 1000, 1000, 4 - 1.5 + 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        regressionkernel::LapseRateSettings s;
        s.lapseRate = -0.01;
        s.inversionHeight = c.h;
        s.upperLapseRate = c.upper;
        s.pType = c.pType;
        s.nodata = kN;
        EXPECT_DOUBLE_EQ(regressionkernel::NearestWithLapseRate(s, 2, values, altitudes, x, y,
                                                                c.cellX, 0, c.cellZ),
                         c.expected);
    }
    regressionkernel::LapseRateSettings s;
    s.lapseRate = -0.01;
    s.pType = true;
    s.nodata = kN;
    const double dry[] = {0, 0.0, kMissing};
    EXPECT_EQ(regressionkernel::NearestWithLapseRate(s, 2, dry, altitudes, x, y, 0, 0, 3000), 0.0);
    EXPECT_EQ(regressionkernel::NearestWithLapseRate(s, 2, dry, altitudes, x, y, 1000, 0, 3000),
              0.0);
    const double none[] = {0, kMissing, kMissing};
    EXPECT_EQ(regressionkernel::NearestWithLapseRate(s, 2, none, altitudes, x, y, 0, 0, 0),
              kMissing);
}

TEST(NearestWithLapseRate, RankedStationsGiveTheFullSearchValue)
{
    // Stations on a 3 x 3 lattice of 500 m and one far beyond 10^10 m, so that many cells lie at
    // equal distance from several of them; the record leaves the nearest ones out in turn.
    std::vector<double> x = {0};
    std::vector<double> y = {0};
    std::vector<double> altitudes = {0};
    for (int k = 0; k < 9; ++k)
    {
        x.push_back(500.0 * (k % 3));
        y.push_back(500.0 * (k / 3));
        altitudes.push_back(300.0 + 170.0 * k);
    }
    x.push_back(2e10);
    y.push_back(0.0);
    altitudes.push_back(100.0);
    const int n = static_cast<int>(x.size()) - 1;
    regressionkernel::LapseRateSettings s;
    s.lapseRate = -0.0065;
    s.inversionHeight = 900.0;
    s.upperLapseRate = 0.002;
    s.nodata = kN;
    const std::vector<std::vector<int>> missingSets = {
        {}, {5}, {2, 4, 5, 6, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    for (int count : {1, 2, 4, regressionkernel::kMaxRanked})
    {
        for (const std::vector<int>& missing : missingSets)
        {
            std::vector<double> values(static_cast<std::size_t>(n) + 1);
            for (int k = 1; k <= n; ++k)
            {
                values[static_cast<std::size_t>(k)] = 0.37 * k - 1.0;
            }
            for (int k : missing)
            {
                values[static_cast<std::size_t>(k)] = kMissing;
            }
            int ranked = 0;
            long fallBack = 0;
            for (double cx = -250.0; cx <= 1250.0; cx += 125.0)
            {
                for (double cy = -250.0; cy <= 1250.0; cy += 125.0)
                {
                    SCOPED_TRACE(::testing::Message() << count << " ranked, " << missing.size()
                                                      << " missing, at " << cx << "," << cy);
                    int nearest[regressionkernel::kMaxRanked];
                    regressionkernel::RankNearestStations(n, x.data(), y.data(), cx, cy, count,
                                                          nearest);
                    const double full = regressionkernel::NearestWithLapseRate(
                        s, n, values.data(), altitudes.data(), x.data(), y.data(), cx, cy, 1200.0);
                    double value = 0.0;
                    if (regressionkernel::RankedWithLapseRate(s, nearest, count, values.data(),
                                                              altitudes.data(), 1200.0, value))
                    {
                        EXPECT_EQ(value, full);
                        ++ranked;
                    }
                    else
                    {
                        ++fallBack;
                    }
                }
            }
            // Without any station, and with the far one alone, the ranking never answers.
            if (missing.size() == 9)
            {
                EXPECT_EQ(ranked, 0);
            }
            if (missing.empty())
            {
                EXPECT_EQ(fallBack, 0);
            }
        }
    }
}

}  // namespace
