#include "meteo/expositionkernel.h"

#include <cmath>

namespace expositionkernel
{
namespace
{

constexpr double kSolarConstant = 1367.0;      // W m-2
constexpr double kTransmissivity = 0.86;       // clear sky, per air mass
constexpr double kAirMassFactor = 0.9;         // air masses per 1 / cos z
constexpr double kLowestSunElevation = 0.017;  // rad: below it the beam counts as nothing
constexpr double kLowestRatio = 0.2;           // the correction keeps ln(0.2) below it
constexpr double kLnLowestRatio = 1.6094;      // -ln(0.2)

// How a ray steps: one cell along its main direction each step, and one cell across it whenever
// the Bresenham counter reaches 0.
struct RayGeometry
{
    bool alongRows;  // the main direction: rows (else columns)
    int rowStep;     // +1 south or -1 north: away from the sun
    int columnStep;  // +1 east or -1 west: away from the sun
    long rowDelta;   // of the ground index per row step
    long columnDelta;
    long counterStart;
    long increment;
    long modulus;
    double drop;  // m per step
};

void CastRay(const Terrain& terrain, const RayGeometry& ray, int row, int column,
             unsigned char* marks)
{
    double height = terrain.elevation[row][column];
    long index = (row - 1) * terrain.rowStride + (column - 1) * terrain.columnStride;
    long counter = ray.counterStart;
    while (true)
    {
        if (ray.alongRows)
        {
            row += ray.rowStep;
            index += ray.rowDelta;
            counter += ray.increment;
            if (counter >= 0)
            {
                counter -= ray.modulus;
                column += ray.columnStep;
                index += ray.columnDelta;
            }
            if (row < 1 || row > terrain.nrows || column < 1 || column > terrain.ncols)
            {
                return;
            }
            height -= ray.drop;
        }
        else
        {
            column += ray.columnStep;
            index += ray.columnDelta;
            counter += ray.increment;
            if (counter >= 0)
            {
                counter -= ray.modulus;
                row += ray.rowStep;
                index += ray.rowDelta;
            }
            if (row < 1 || row > terrain.nrows || column < 1 || column > terrain.ncols)
            {
                return;
            }
            if (height > terrain.nodata)
            {
                height -= ray.drop;
            }
        }
        const double ground = terrain.ground[index];
        if (std::isnan(ground))
        {
            continue;
        }
        if (ground < height)
        {
            marks[index] = kInShadow;
        }
        else
        {
            marks[index] = kInSun;
            height = ground;
        }
    }
}

}  // namespace

Darkness SubIntervalDarkness(const solargeometry::SunriseSunset& sun, double midpoint, double hours)
{
    switch (sun.kind)
    {
        case solargeometry::DayKind::kPolarDay:
            return {0.0, 0.0, 0.0};
        case solargeometry::DayKind::kPolarNight:
            return {0.0, hours, 1.0};
        case solargeometry::DayKind::kSunRisesAndSets:
            break;
    }
    const double r = std::fmod(24.0 + sun.sunrise, 24.0);
    const double s = std::fmod(24.0 + sun.sunset, 24.0);
    const double o = midpoint - hours / 2.0;
    const double t = midpoint + hours / 2.0;
    Darkness darkness{0.0, 0.0, 0.0};
    if (o <= r && r < t)
    {
        darkness.beforeSunrise = r - o;
    }
    if (s > r)
    {
        if (r < t && t < s)
        {
            darkness.afterSunset = 0.0;
        }
        else if (o < s && s < t)
        {
            darkness.afterSunset = t - s;
        }
        else
        {
            darkness.afterSunset = hours;
        }
    }
    else
    {
        // The clock shift has moved sunset past midnight.
        if (t < s)
        {
            darkness.afterSunset = 0.0;
        }
        else if (o < s)
        {
            darkness.afterSunset = t - s;
        }
        else if (t < r)
        {
            darkness.afterSunset = hours;
        }
        else
        {
            darkness.afterSunset = 0.0;
        }
    }
    darkness.share = (darkness.beforeSunrise + darkness.afterSunset) / hours;
    if (darkness.share > 1.0)
    {
        darkness.share -= 1.0;
    }
    return darkness;
}

double ClearSkyBeam(double sunElevation, double cosZenith, double hours, double darkShare)
{
    if (!(sunElevation > kLowestSunElevation))
    {
        return 0.0;
    }
    return kSolarConstant * std::pow(kTransmissivity, kAirMassFactor / cosZenith) * hours *
           (1.0 - darkShare);
}

SlopeTerms TermsOfSlope(double aspect, double slope)
{
    const double sinSlope = std::sin(slope);
    return {sinSlope * std::cos(aspect), sinSlope * std::sin(aspect), std::cos(slope)};
}

SunDirection DirectionOfSun(double azimuth, double zenith)
{
    return {std::cos(azimuth), std::sin(azimuth), std::sin(zenith), std::cos(zenith)};
}

double TemperatureCorrection(double relativeSunshine, double accumulated, double horizontalSum,
                             double factor)
{
    if (!(horizontalSum > 0.0))
    {
        return 0.0;
    }
    const double ratio = accumulated / horizontalSum;
    if (ratio > kLowestRatio)
    {
        return relativeSunshine * std::log(ratio) * factor;
    }
    return -(relativeSunshine * kLnLowestRatio * factor);
}

void FillGround(const double* const* elevation, const double* const* zone, int nrows, int ncols,
                double nodata, bool byColumns, double* ground)
{
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const long index = byColumns ? static_cast<long>(c - 1) * nrows + (r - 1)
                                         : static_cast<long>(r - 1) * ncols + (c - 1);
            ground[index] = zone[r][c] == nodata ? std::nan("") : elevation[r][c];
        }
    }
}

void CastShadows(const Terrain& terrain, double azimuth, double sunElevation, unsigned char* marks)
{
    // The sun's quadrant gives the edges the rays start from: row 1 is the northern edge, column
    // 1 the western.
    int rowTowardsSun = 0;     // -1: the sun is north (rays go south), +1: south
    int columnTowardsSun = 0;  // +1: the sun is east (rays go west), -1: west
    if (azimuth <= 1.570796326795)
    {
        rowTowardsSun = -1;
        columnTowardsSun = 1;
    }
    else if (azimuth <= 3.14159265359)
    {
        rowTowardsSun = 1;
        columnTowardsSun = 1;
    }
    else if (azimuth <= 4.7123889803850005)
    {
        rowTowardsSun = 1;
        columnTowardsSun = -1;
    }
    else
    {
        rowTowardsSun = -1;
        columnTowardsSun = -1;
    }

    const double cosAzimuth = std::cos(azimuth);
    const double sinAzimuth = std::sin(azimuth);
    const double tanElevation = std::tan(sunElevation);
    RayGeometry ray{};
    ray.rowStep = -rowTowardsSun;
    ray.columnStep = -columnTowardsSun;
    ray.rowDelta = ray.rowStep * terrain.rowStride;
    ray.columnDelta = ray.columnStep * terrain.columnStride;
    ray.alongRows = RaysAlongRows(azimuth);
    if (ray.alongRows)
    {
        ray.counterStart = -(terrain.nrows / 2);
        ray.increment = static_cast<long>(std::fabs(terrain.nrows * sinAzimuth / cosAzimuth));
        ray.modulus = terrain.nrows;
        ray.drop = tanElevation * std::fabs(terrain.cellsize / cosAzimuth);
    }
    else
    {
        ray.counterStart = -(terrain.ncols / 2);
        ray.increment = static_cast<long>(std::fabs(terrain.ncols * cosAzimuth / sinAzimuth));
        ray.modulus = terrain.ncols;
        ray.drop = tanElevation * std::fabs(terrain.cellsize / sinAzimuth);
    }

    const int sunRow = rowTowardsSun < 0 ? 1 : terrain.nrows;
    const int farRow = rowTowardsSun < 0 ? terrain.nrows : 1;
    const int sunColumn = columnTowardsSun > 0 ? terrain.ncols : 1;
    const int farColumn = columnTowardsSun > 0 ? 1 : terrain.ncols;
    // Starting rows from the far edge towards the sun, then every column of the sun-side row: the
    // order decides what a cell reached by two rays keeps.
    for (int row = farRow; row != sunRow; row += rowTowardsSun)
    {
        CastRay(terrain, ray, row, sunColumn, marks);
    }
    for (int column = farColumn;; column += columnTowardsSun)
    {
        CastRay(terrain, ray, sunRow, column, marks);
        if (column == sunColumn)
        {
            break;
        }
    }
}

}  // namespace expositionkernel
