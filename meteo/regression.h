#pragma once

#include <array>

// Elevation profiles of the meteorological input: a value that depends on elevation through up
// to three straight segments, plus a horizontal trend plane. N is the section's nodata value (a
// value v is valid when v >= -N, -N-1 marks one that cannot be had), G the grid's nodata value.
namespace regressionkernel
{

// Three segments: a[k] + g[k] z below h1 (k = 1), between h1 and h2 (k = 2) and above h2
// (k = 3); elements 0 are unused. The trend c0 + cx x + cy y - a[1] is added where c0 is valid.
struct Profile
{
    std::array<double, 4> a{};  // value at elevation 0
    std::array<double, 4> g{};  // per m of elevation
    double h1 = 0.0;            // m
    double h2 = 0.0;            // m
    double c0 = 0.0;
    double cx = 0.0;  // per m of x
    double cy = 0.0;  // per m of y
};

// The profile of a regression record's coefficients c[1..11]: a1 g1 h1 a2 g2 h2 a3 g3 c0 cx cy.
inline Profile ProfileOfRecord(const double* c)
{
    Profile p;
    p.a = {0.0, c[1], c[4], c[7]};
    p.g = {0.0, c[2], c[5], c[8]};
    p.h1 = c[3];
    p.h2 = c[6];
    p.c0 = c[9];
    p.cx = c[10];
    p.cy = c[11];
    return p;
}

// The profile's value at elevation z (m) without the trend; a cell at exactly h1 or h2 takes the
// middle segment.
inline double SegmentValue(const Profile& p, double z)
{
    if (z > p.h2)
    {
        return p.a[3] + p.g[3] * z;
    }
    if (z < p.h1)
    {
        return p.a[1] + p.g[1] * z;
    }
    return p.a[2] + p.g[2] * z;
}

// The value at (x, y, z); -N-1 when a1 is not valid. The trend is left out where x or y is G.
inline double ProfileValue(const Profile& p, double nodataN, double gridNodata, double x, double y,
                           double z)
{
    if (p.a[1] < -nodataN)
    {
        return -nodataN - 1.0;
    }
    double value = SegmentValue(p, z);
    if (p.c0 >= -nodataN && x != gridNodata && y != gridNodata)
    {
        value += p.c0 + p.cx * x + p.cy * y - p.a[1];
    }
    return value;
}

// The settings of the methods that fit the profile to the stations of each record.
struct FitSettings
{
    double lowerInversion = 0.0;      // L, m
    double upperInversion = 0.0;      // U, m
    double tolerance = 0.0;           // T, m
    int overlap = 0;                  // > 0: the stations next to L count in both groups
    double clusterRange = 0.0;        // C, m
    double upperLapseRate = -9999.0;  // Λ above h2, per m; absent below -9998
    double nodata = 0.0;              // N
};

// Fits the profile to the stations 1..n (values, altitudes in m, plain coordinates in m): a lower
// line through the stations at or below L and an upper line through those above, joined into
// segments, and the trend plane of the residuals when at least four stations report. Without a
// valid station every coefficient is -N-1. Allocates nothing.
Profile FitProfile(const FitSettings& settings, int n, const double* values,
                   const double* altitudes, const double* x, const double* y);

// The value of the station nearest to (x, y) with a valid value, shifted from its altitude to z
// by the lapse rate (per m); with an inversion height H above -9998, by the upper lapse rate
// where station or cell lie above H. With pType, a station value of exactly 0 stays 0. The first
// station in file order wins a tie. -N-1 without a valid station.
struct LapseRateSettings
{
    double lapseRate = 0.0;            // per m
    double inversionHeight = -9999.0;  // m; none below -9998
    double upperLapseRate = -9999.0;   // per m
    bool pType = false;
    double nodata = 0.0;  // N
};
double NearestWithLapseRate(const LapseRateSettings& settings, int n, const double* values,
                            const double* altitudes, const double* stationX, const double* stationY,
                            double x, double y, double z);
// The value v of a station at altitude zs shifted to z, as NearestWithLapseRate shifts it.
double ShiftByLapseRate(const LapseRateSettings& settings, double v, double zs, double z);

// The most stations a ranking holds.
inline constexpr int kMaxRanked = 8;
// The stations 1..n nearest to (x, y), at most `count` (up to kMaxRanked) of them, nearest first
// and on equal distance in file order, into nearest[0..count - 1] (0 behind the last one found):
// the order in which NearestWithLapseRate prefers them, whatever their values. Stations 10^10 m
// away or more take no part, as there.
void RankNearestStations(int n, const double* stationX, const double* stationY, double x, double y,
                         int count, int* nearest);
// NearestWithLapseRate through the ranking of the cell (RankNearestStations): the first ranked
// station with a valid value is the one the full search finds. False when no ranked station
// reports: the full search must decide then.
bool RankedWithLapseRate(const LapseRateSettings& settings, const int* nearest, int count,
                         const double* values, const double* altitudes, double z, double& value);

// The straight line fitted by least squares to the samples (z[k], v[k]), k = 0..m-1; false when
// the elevations do not differ.
bool FitLine(int m, const double* z, const double* v, double& intercept, double& slope);

}  // namespace regressionkernel
