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
    int mainRowStep;  // away from the sun: rows count southwards, columns eastwards
    int mainColumnStep;
    int crossRowStep;
    int crossColumnStep;
    long mainDelta;  // of the ground index per step along the main direction
    long crossDelta;
    long counterStart;
    long increment;
    long modulus;
    double drop;  // m per step
    // Rays along columns stop falling at nodata, where a ray starting outside the elevation model
    // begins; for any ground above nodata this makes no difference.
    bool fallsOnlyAboveNodata;
};

// The ground where the ray passes the cell: a Bresenham cell lies up to half a cell across the
// ray, and on a slope that falls across the ray its own elevation would lift the ray above the
// ground of the next cell (a plane facing the sun at 16 degrees shadowed itself wherever the ray
// stepped across). So the ground is taken between the cell and its neighbour across, at the
// ray's own place; a neighbour outside the grid or the basin leaves the cell's elevation.
double GroundUnderRay(const Terrain& terrain, const RayGeometry& ray, int row, int column,
                      long index, long counter)
{
    const double own = terrain.ground[index];
    const double offset = static_cast<double>(counter - ray.counterStart) / ray.modulus;
    if (offset == 0.0 || std::isnan(own))
    {
        return own;
    }
    const int side = offset > 0.0 ? 1 : -1;
    const int otherRow = row + side * ray.crossRowStep;
    const int otherColumn = column + side * ray.crossColumnStep;
    if (otherRow < 1 || otherRow > terrain.nrows || otherColumn < 1 || otherColumn > terrain.ncols)
    {
        return own;
    }
    const double other = terrain.ground[index + side * ray.crossDelta];
    if (std::isnan(other))
    {
        return own;
    }
    return own + std::fabs(offset) * (other - own);
}

void CastRay(const Terrain& terrain, const RayGeometry& ray, int row, int column,
             unsigned char* marks)
{
    double height = terrain.elevation[row][column];
    long index = (row - 1) * terrain.rowStride + (column - 1) * terrain.columnStride;
    long counter = ray.counterStart;
    while (true)
    {
        row += ray.mainRowStep;
        column += ray.mainColumnStep;
        index += ray.mainDelta;
        counter += ray.increment;
        if (counter >= 0)
        {
            counter -= ray.modulus;
            row += ray.crossRowStep;
            column += ray.crossColumnStep;
            index += ray.crossDelta;
        }
        if (row < 1 || row > terrain.nrows || column < 1 || column > terrain.ncols)
        {
            return;
        }
        if (!ray.fallsOnlyAboveNodata || height > terrain.nodata)
        {
            height -= ray.drop;
        }
        const double ground = GroundUnderRay(terrain, ray, row, column, index, counter);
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
    // A sub-interval is a step of its own length that ends at its far edge.
    const solargeometry::DaylightShare share =
        solargeometry::ComputeDaylightShare(sun, midpoint + hours / 2.0, 0.0, hours * 60.0);
    return {share.nightBeforeSunrise, share.nightAfterSunset, share.nightShare};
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
    const int rowStep = -rowTowardsSun;
    const int columnStep = -columnTowardsSun;
    const long rowDelta = rowStep * terrain.rowStride;
    const long columnDelta = columnStep * terrain.columnStride;
    // Along rows the roles of rows and columns, and of the cosine and sine of the azimuth, swap.
    const bool alongRows = RaysAlongRows(azimuth);
    const int mainCount = alongRows ? terrain.nrows : terrain.ncols;  // cells along the main axis
    const double mainComponent = std::fabs(alongRows ? cosAzimuth : sinAzimuth);
    const double crossComponent = std::fabs(alongRows ? sinAzimuth : cosAzimuth);
    RayGeometry ray{};
    ray.mainRowStep = alongRows ? rowStep : 0;
    ray.mainColumnStep = alongRows ? 0 : columnStep;
    ray.crossRowStep = alongRows ? 0 : rowStep;
    ray.crossColumnStep = alongRows ? columnStep : 0;
    ray.mainDelta = alongRows ? rowDelta : columnDelta;
    ray.crossDelta = alongRows ? columnDelta : rowDelta;
    ray.counterStart = -(mainCount / 2);
    ray.increment = static_cast<long>(std::fabs(mainCount * crossComponent / mainComponent));
    ray.modulus = mainCount;
    ray.drop = tanElevation * std::fabs(terrain.cellsize / mainComponent);
    ray.fallsOnlyAboveNodata = !alongRows;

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
