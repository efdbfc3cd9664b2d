/*
 * Turns station coordinates into the direction of a mesh, and finds mesh neighbours and the four
 * corners around a point by geometric search. The direction estimate lets each station's chosen
 * neighbour vote for a 10-degree class and averages the fullest one. The corner search starts from
 * the station nearest the point and walks from corner to corner through boxes one spacing away.
 * Nothing is kept between calls: the functions read the caller's arrays, whose element 0 is
 * unused. A MeshFrame needs its turned coordinates, spacings and tolerance set before any lookup.
 */
#include "meteo/stationmesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace stationmesh
{

namespace
{

// The model's own values of pi and pi/2, so that the classes of stored directions stay the same.
constexpr double kPi = 3.14159265359;
// Slightly above the double nearest pi/2, so a neighbour due north or due south stays at +90 or
// -90 degrees and is not folded.
constexpr double kHalfPi = 1.570796326795;
constexpr int kClasses = 18;  // of 10 degrees over half a turn
// A neighbour this much farther (squared distance) than one that already chose the station is
// passed over for that one.
constexpr double kFartherShare = 1.01;

}  // namespace

// The result depends on file order: stations choose in turn, and each choice affects the later
// ones. Coordinates are read from element 1, and n of 0 or less gives just the unused entry.
std::vector<int> NearestNeighbours(int n, const double* x, const double* y)
{
    std::vector<int> neighbour(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
    const double none = std::numeric_limits<double>::infinity();
    for (int i = 1; i <= n; ++i)
    {
        int candidate = 0;
        double candidateDistance = none;  // m²
        int fallback = 0;
        double fallbackDistance = none;  // m²
        for (int j = 1; j <= n; ++j)
        {
            if (j == i)
            {
                continue;
            }
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double d2 = dx * dx + dy * dy;
            // Entries of stations after i are still 0, so only an earlier station can match here.
            if (neighbour[j] == i)
            {
                // Kept in reserve: the last one while there is no candidate, later one nearer
                // than the candidate.
                if (d2 < candidateDistance)
                {
                    fallback = j;
                    fallbackDistance = d2;
                }
            }
            else if (d2 < candidateDistance)
            {
                candidate = j;
                candidateDistance = d2;
            }
        }
        // With a reserve at squared distance 100, a candidate at 102 loses to it (102 > 101) but
        // one at 100.5 stays. Without a candidate the reserve is not used and the entry stays 0.
        if (candidate != 0 && fallback != 0 && candidateDistance > kFartherShare * fallbackDistance)
        {
            candidate = fallback;
        }
        neighbour[i] = candidate;
    }
    return neighbour;
}

MeshDirection EstimateMeshDirection(int n, const double* x, const double* y)
{
    const std::vector<int> neighbour = NearestNeighbours(n, x, y);
    std::vector<double> degrees(neighbour.size(), 0.0);
    std::array<int, kClasses> histogram{};
    for (int i = 1; i <= n; ++i)
    {
        const int k = neighbour[i];
        if (k == 0)
        {
            continue;
        }
        // A line has no sense of direction, so the angle is folded into half a turn: 170 degrees
        // becomes -10.
        double theta = std::atan2(y[k] - y[i], x[k] - x[i]);
        if (theta > kHalfPi)
        {
            theta -= kPi;
        }
        else if (theta < -kHalfPi)
        {
            theta += kPi;
        }
        degrees[i] = theta * 180.0 / kPi;
        // Adding 365 centres class c on 10c degrees: 33 gives 38 and class 3, -33 gives 332 and 33
        // % 18 = 15, centred on 150. Both -90 and 90 fall in class 9.
        ++histogram[static_cast<std::size_t>(
            static_cast<int>(std::fmod(degrees[i] + 365.0, 360.0) / 10.0) % kClasses)];
    }
    int fullest = 0;
    for (int c = 1; c < kClasses; ++c)
    {
        // On a tie the lowest class wins.
        if (histogram[static_cast<std::size_t>(c)] > histogram[static_cast<std::size_t>(fullest)])
        {
            fullest = c;
        }
    }

    // The mean direction of the fullest class, its angles taken modulo 180 degrees.
    double sum = 0.0;  // degrees
    int count = 0;
    for (int i = 1; i <= n; ++i)
    {
        if (neighbour[i] == 0)
        {
            continue;
        }
        double phi = std::fmod(degrees[i] + 360.0, 180.0);
        // Class 0 straddles the wrap at 180 degrees: 177 becomes -3, so that it averages with 2 to
        // about 0 and not to 90.
        if (fullest == 0 && phi > 5.0)
        {
            phi -= 180.0;
        }
        if (phi >= fullest * 10.0 - 5.0 && phi <= fullest * 10.0 + 5.0)
        {
            sum += phi;
            ++count;
        }
    }
    MeshDirection direction;
    if (count == 0)
    {
        return direction;
    }
    double mean = sum / count;
    // The mesh's other axis lies a quarter turn away: the direction nearer the x axis is its own.
    if (mean > 45.0)
    {
        mean -= 90.0;
    }
    // Also absorbs the rounding left when a mean of about 90 has been reduced by 90.
    if (std::fabs(mean) <= 0.001)
    {
        return direction;
    }
    direction.slope = mean;
    direction.ratio = 0.995;
    return direction;
}

// The bounds are strict, so a station on an edge is outside, and a box whose lower bound is not
// below its upper one finds nothing.
int FindStationInBox(const MeshFrame& mesh, double xc, double yc, double dx1, double dx2,
                     double dy1, double dy2)
{
    for (int k = 1; k <= mesh.n; ++k)
    {
        if (mesh.x[k] > xc + dx1 && mesh.x[k] < xc + dx2 && mesh.y[k] > yc + dy1 &&
            mesh.y[k] < yc + dy2)
        {
            return k;
        }
    }
    return 0;
}

// With both spacings 1000 m and a tolerance of 0.25, the box reaches 250 m to either side and from
// 750 to 1250 m up. A spacing of -9999 swaps the bounds and leaves the box empty, so the result is
// 0; the other three lookups behave alike.
int Above(const MeshFrame& mesh, int s)
{
    if (s == 0)
    {
        return 0;
    }
    const double f = mesh.tolerance;
    const double h = mesh.horizontal;
    const double v = mesh.vertical;
    return FindStationInBox(mesh, mesh.x[s], mesh.y[s], -f * h, f * h, (1.0 - f) * v,
                            (1.0 + f) * v);
}

int Below(const MeshFrame& mesh, int s)
{
    if (s == 0)
    {
        return 0;
    }
    const double f = mesh.tolerance;
    const double h = mesh.horizontal;
    const double v = mesh.vertical;
    // The farther edge comes first because the offsets are negative and the box needs its smaller
    // bound first.
    return FindStationInBox(mesh, mesh.x[s], mesh.y[s], -f * h, f * h, -(1.0 + f) * v,
                            -(1.0 - f) * v);
}

int Right(const MeshFrame& mesh, int s)
{
    if (s == 0)
    {
        return 0;
    }
    const double f = mesh.tolerance;
    const double h = mesh.horizontal;
    const double v = mesh.vertical;
    return FindStationInBox(mesh, mesh.x[s], mesh.y[s], (1.0 - f) * h, (1.0 + f) * h, -f * v,
                            f * v);
}

int Left(const MeshFrame& mesh, int s)
{
    if (s == 0)
    {
        return 0;
    }
    const double f = mesh.tolerance;
    const double h = mesh.horizontal;
    const double v = mesh.vertical;
    return FindStationInBox(mesh, mesh.x[s], mesh.y[s], -(1.0 + f) * h, -(1.0 - f) * h, -f * v,
                            f * v);
}

// Corners are looked up in sequence, and a missing one passes its 0 on to those derived from it,
// so the result can be partly filled.
Corners ChooseCorners(const MeshFrame& mesh, double x, double y)
{
    int nearest = 0;
    double nearestDistance = std::numeric_limits<double>::infinity();  // m²
    for (int k = 1; k <= mesh.n; ++k)
    {
        const double dx = mesh.x[k] - x;
        const double dy = mesh.y[k] - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 < nearestDistance)
        {
            nearest = k;
            nearestDistance = d2;
        }
    }
    Corners c;
    if (nearest == 0)
    {
        return c;
    }
    // Zero counts as left and below, so a point exactly on a station has it as lower left corner.
    // For a point at (300, -200) and its nearest station at (0, 0), the station is the upper left
    // corner.
    const bool left = mesh.x[nearest] - x <= 0.0;
    const bool below = mesh.y[nearest] - y <= 0.0;
    if (left && below)
    {
        c.lowerLeft = nearest;
        c.upperLeft = Above(mesh, c.lowerLeft);
        c.upperRight = Right(mesh, c.upperLeft);
        c.lowerRight = Right(mesh, c.lowerLeft);
    }
    else if (left)
    {
        c.upperLeft = nearest;
        c.lowerLeft = Below(mesh, c.upperLeft);
        c.lowerRight = Right(mesh, c.lowerLeft);
        c.upperRight = Right(mesh, c.upperLeft);
    }
    else if (below)
    {
        c.lowerRight = nearest;
        c.lowerLeft = Left(mesh, c.lowerRight);
        c.upperLeft = Above(mesh, c.lowerLeft);
        c.upperRight = Above(mesh, c.lowerRight);
    }
    else
    {
        c.upperRight = nearest;
        c.upperLeft = Left(mesh, c.upperRight);
        c.lowerLeft = Below(mesh, c.upperLeft);
        c.lowerRight = Below(mesh, c.upperRight);
    }
    return c;
}

}  // namespace stationmesh
