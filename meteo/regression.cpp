#include "meteo/regression.h"

#include <algorithm>

namespace regressionkernel
{

namespace
{

// Squared distance (m²) from which a station counts as too far for the nearest-station search.
constexpr double kFarthestSquared = 1e20;

// Sums of one group of stations (or of the points that stand for them).
struct Group
{
    int n = 0;
    double sumZ = 0.0;
    double sumV = 0.0;
    double sumZZ = 0.0;
    double sumVZ = 0.0;
    double minZ = 1e300;  // m
    double maxZ = -1e300;

    void Add(double z, double v)
    {
        ++n;
        sumZ += z;
        sumV += v;
        sumZZ += z * z;
        sumVZ += v * z;
        minZ = std::min(minZ, z);
        maxZ = std::max(maxZ, z);
    }
    // Only the point (z, v), counted once.
    void MakePoint(double z, double v)
    {
        n = 1;
        sumZ = z;
        sumV = v;
        sumZZ = z * z;
        sumVZ = v * z;
    }
    double MeanZ() const { return sumZ / n; }
    double MeanV() const { return sumV / n; }
};

// The least-squares line of a group of at least two points; -N-1 for both otherwise.
void GroupLine(const Group& group, double missing, double& a, double& g)
{
    a = missing;
    g = missing;
    if (group.n < 2)
    {
        return;
    }
    const double denominator = group.sumZZ - group.sumZ * group.sumZ / group.n;
    if (denominator == 0.0)
    {
        return;
    }
    g = (group.sumVZ - group.sumV * group.sumZ / group.n) / denominator;
    a = (group.sumV - g * group.sumZ) / group.n;
}

// The line through (z, v) that meets the line (a, g) at elevation at. A point at that elevation
// fixes no gradient: the line then keeps the gradient g through the point.
void LineThroughPointAndLine(double z, double v, double a, double g, double at, double& aOut,
                             double& gOut)
{
    if (at == z)
    {
        gOut = g;
        aOut = v - g * z;
        return;
    }
    gOut = (at * g + a - v) / (at - z);
    aOut = (g - gOut) * at + a;
}

}  // namespace

Profile FitProfile(const FitSettings& s, int n, const double* values, const double* altitudes,
                   const double* x, const double* y)
{
    const double missing = -s.nodata - 1.0;
    const double L = s.lowerInversion;
    const double U = s.upperInversion;
    const auto valid = [&](int k) { return values[k] > -s.nodata; };

    Group lower;
    Group upper;
    int validCount = 0;
    for (int k = 1; k <= n; ++k)
    {
        if (valid(k))
        {
            ++validCount;
            (altitudes[k] <= L ? lower : upper).Add(altitudes[k], values[k]);
        }
    }
    Profile p;
    if (validCount == 0)
    {
        p.a.fill(missing);
        p.g.fill(missing);
        p.h1 = p.h2 = p.c0 = p.cx = p.cy = missing;
        return p;
    }

    // The stations next to L on either side may join the other group, so that each group can
    // hold a line.
    double highestBelow = -1e8;  // m
    double lowestAbove = 1e9;    // m
    for (int k = 1; k <= n; ++k)
    {
        if (altitudes[k] < L)
        {
            highestBelow = std::max(highestBelow, altitudes[k]);
        }
        else if (altitudes[k] > L)
        {
            lowestAbove = std::min(lowestAbove, altitudes[k]);
        }
    }
    for (int k = 1; k <= n; ++k)
    {
        if (!valid(k))
        {
            continue;
        }
        if (altitudes[k] == highestBelow && (s.overlap > 0 || upper.n == 1))
        {
            upper.Add(altitudes[k], values[k]);
        }
        else if (altitudes[k] == lowestAbove && (s.overlap > 0 || lower.n == 1))
        {
            lower.Add(altitudes[k], values[k]);
        }
    }

    // Stations within the cluster range of each other stand for one point; so do stations at one
    // altitude whatever the range, since they fix no line.
    if (lower.n > 1 && (lower.maxZ - lower.minZ < s.clusterRange || lower.maxZ == lower.minZ))
    {
        const double z = lower.MeanZ();
        lower.MakePoint(z, lower.MeanV());
        lower.minZ = z;
    }
    if (upper.n > 1 && (upper.maxZ - upper.minZ < s.clusterRange || upper.maxZ == upper.minZ))
    {
        const double z = upper.MeanZ();
        upper.MakePoint(z, upper.MeanV());
        upper.maxZ = z;
    }
    if (lower.n == 1 && upper.n == 1)
    {
        const double zl = lower.sumZ;
        const double vl = lower.sumV;
        const double zu = upper.sumZ;
        const double vu = upper.sumV;
        if (zu - zl < s.clusterRange || zu == zl)
        {
            upper = Group{};
        }
        else
        {
            upper = Group{};
            upper.Add(zl, vl);
            upper.Add(zu, vu);
            lower = upper;
        }
    }

    double a1 = missing;
    double g1 = missing;
    double a2 = missing;
    double g2 = missing;
    GroupLine(lower, missing, a1, g1);
    GroupLine(upper, missing, a2, g2);
    const int nL = lower.n;
    const int nU = upper.n;
    if (nL == 0 && nU == 1)
    {
        a1 = a2 = upper.sumV;
        g1 = g2 = 0.0;
    }
    else if (nL == 0 && nU > 1)
    {
        a1 = a2;
        g1 = g2;
    }
    else if (nL == 1 && nU == 0)
    {
        a1 = a2 = lower.sumV;
        g1 = g2 = 0.0;
    }
    else if (nL == 1 && nU > 1)
    {
        LineThroughPointAndLine(lower.sumZ, lower.sumV, a2, g2, L, a1, g1);
    }
    else if (nL > 1 && nU == 0)
    {
        a2 = a1;
        g2 = g1;
    }
    else if (nL > 1 && nU == 1)
    {
        LineThroughPointAndLine(upper.sumZ, upper.sumV, a1, g1, L, a2, g2);
    }

    // The inversion: where the two lines cross.
    double h2 = L;
    if (!(a2 <= -s.nodata || g1 == g2))
    {
        h2 = (a2 - a1) / (g1 - g2);
    }
    double h1 = 0.0;
    double a3 = a2;
    double g3 = g2;
    const bool outsideBand = h2 < L - s.tolerance || h2 > U + s.tolerance;
    if (outsideBand)
    {
        h2 = U;
        h1 = L;
    }
    // A middle segment needs room between the inversions to join the lines.
    if (outsideBand && L > 0.0 && U > L)
    {
        g2 = (g3 * U + a3 - a1 - L * g1) / (U - L);
        a2 = (g1 - g2) * L + a1;
    }
    else
    {
        a2 = a1;
        g2 = g1;
        g1 = 0.0;
    }
    if (s.upperLapseRate > -9998.0)
    {
        a3 = g3 * h2 + a3 - h2 * s.upperLapseRate;
        g3 = s.upperLapseRate;
    }
    p.a = {0.0, a1, a2, a3};
    p.g = {0.0, g1, g2, g3};
    p.h1 = h1;
    p.h2 = h2;

    // Trend plane of the residuals, fitted about the stations' mean position: sums of raw
    // national-grid coordinates (10^6 m) would lose the residuals to rounding.
    p.c0 = p.cx = p.cy = missing;
    if (validCount < 4)
    {
        return p;
    }
    double meanX = 0.0;
    double meanY = 0.0;
    double meanR = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        if (valid(k))
        {
            meanX += x[k];
            meanY += y[k];
            meanR += values[k] - SegmentValue(p, altitudes[k]) + a1;
        }
    }
    meanX /= validCount;
    meanY /= validCount;
    meanR /= validCount;
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    double sxr = 0.0;
    double syr = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        if (!valid(k))
        {
            continue;
        }
        const double dx = x[k] - meanX;
        const double dy = y[k] - meanY;
        const double dr = values[k] - SegmentValue(p, altitudes[k]) + a1 - meanR;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
        sxr += dx * dr;
        syr += dy * dr;
    }
    const double determinant = sxx * syy - sxy * sxy;
    // Stations on one straight line (or one point) fix no plane: no trend then.
    if (!(determinant > 1e-10 * sxx * syy))
    {
        return p;
    }
    p.cx = (sxr * syy - syr * sxy) / determinant;
    p.cy = (syr * sxx - sxr * sxy) / determinant;
    p.c0 = meanR - p.cx * meanX - p.cy * meanY;
    return p;
}

double NearestWithLapseRate(const LapseRateSettings& s, int n, const double* values,
                            const double* altitudes, const double* stationX, const double* stationY,
                            double x, double y, double z)
{
    double nearest = kFarthestSquared;  // m²
    int station = 0;
    for (int k = 1; k <= n; ++k)
    {
        if (values[k] < -s.nodata)
        {
            continue;
        }
        const double dx = stationX[k] - x;
        const double dy = stationY[k] - y;
        const double squared = dx * dx + dy * dy;
        if (squared < nearest)
        {
            nearest = squared;
            station = k;
        }
    }
    if (station == 0)
    {
        return -s.nodata - 1.0;
    }
    return ShiftByLapseRate(s, values[station], altitudes[station], z);
}

double ShiftByLapseRate(const LapseRateSettings& s, double v, double zs, double z)
{
    if (s.pType && v == 0.0)
    {
        return 0.0;
    }
    if (s.inversionHeight <= -9998.0)
    {
        return v + (z - zs) * s.lapseRate;
    }
    const double H = s.inversionHeight;
    const bool stationBelow = zs <= H;
    const bool cellBelow = z <= H;
    if (stationBelow && cellBelow)
    {
        return v + (z - zs) * s.lapseRate;
    }
    if (!stationBelow && !cellBelow)
    {
        return v + (z - zs) * s.upperLapseRate;
    }
    if (stationBelow)
    {
        return v + (H - zs) * s.lapseRate + (z - H) * s.upperLapseRate;
    }
    return v + (H - zs) * s.upperLapseRate + (z - H) * s.lapseRate;
}

void RankNearestStations(int n, const double* stationX, const double* stationY, double x, double y,
                         int count, int* nearest)
{
    double squaredOf[kMaxRanked];  // m², of nearest[0..found - 1]
    const int capacity = std::min(count, kMaxRanked);
    int found = 0;
    for (int k = 1; k <= n; ++k)
    {
        const double dx = stationX[k] - x;
        const double dy = stationY[k] - y;
        const double squared = dx * dx + dy * dy;
        if (!(squared < kFarthestSquared))
        {
            continue;
        }
        // Insertion behind every station at the same distance: those come first in file order.
        int place = found;
        while (place > 0 && squared < squaredOf[place - 1])
        {
            --place;
        }
        if (place >= capacity)
        {
            continue;
        }
        const int last = std::min(found, capacity - 1);
        for (int i = last; i > place; --i)
        {
            squaredOf[i] = squaredOf[i - 1];
            nearest[i] = nearest[i - 1];
        }
        squaredOf[place] = squared;
        nearest[place] = k;
        found = std::min(found + 1, capacity);
    }
    for (int i = found; i < count; ++i)
    {
        nearest[i] = 0;
    }
}

bool RankedWithLapseRate(const LapseRateSettings& s, const int* nearest, int count,
                         const double* values, const double* altitudes, double z, double& value)
{
    for (int i = 0; i < count && nearest[i] != 0; ++i)
    {
        const int k = nearest[i];
        if (values[k] >= -s.nodata)
        {
            value = ShiftByLapseRate(s, values[k], altitudes[k], z);
            return true;
        }
    }
    return false;
}

bool FitLine(int m, const double* z, const double* v, double& intercept, double& slope)
{
    double sumZ = 0.0;
    double sumV = 0.0;
    double sumZZ = 0.0;
    double sumVZ = 0.0;
    for (int k = 0; k < m; ++k)
    {
        sumZ += z[k];
        sumV += v[k];
        sumZZ += z[k] * z[k];
        sumVZ += v[k] * z[k];
    }
    const double denominator = m * sumZZ - sumZ * sumZ;
    if (m < 2 || !(denominator > 0.0))
    {
        return false;
    }
    slope = (m * sumVZ - sumZ * sumV) / denominator;
    intercept = (sumV - slope * sumZ) / m;
    return true;
}

}  // namespace regressionkernel
