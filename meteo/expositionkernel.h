#pragma once

#include <cmath>

#include "framework/solargeometry.h"

// Kernels of the radiation and temperature correction by exposition: the darkness of a
// sub-interval at sunrise and sunset, the clear-sky direct beam, its incidence on a slope, the
// temperature correction and the shadow rays. Functions of plain values: no allocation, no
// diagnostics, no exceptions; the cell kernels are called from parallel loops.
namespace expositionkernel
{

// The dark part of one sub-interval of a time step.
struct Darkness
{
    double beforeSunrise;  // hours of the sub-interval before sunrise
    double afterSunset;    // hours of the sub-interval after sunset
    double share;          // dark share of the sub-interval
};

// Darkness of the sub-interval of `hours` around the clock hour `midpoint`. Sunrise and sunset
// are folded into [0, 24). A polar day has no dark part and a polar night no light one: their
// sunrise 24 and sunset 0 would otherwise darken a sub-interval that reaches past midnight.
Darkness SubIntervalDarkness(const solargeometry::SunriseSunset& sun, double midpoint,
                             double hours);

// More than 0.95 of the sub-interval dark: no sun is followed through it.
inline bool IsNight(const Darkness& darkness)
{
    return darkness.share > 0.95;
}

// The clock hour whose sun position stands for the sub-interval: the middle of its sunlit part.
inline double SunlitMiddle(const Darkness& darkness, double midpoint, double hours)
{
    return midpoint + darkness.beforeSunrise - darkness.share * hours / 2.0;
}

// Clear-sky direct radiation normal to the beam over the sunlit part of a sub-interval
// (W m-2 h): the solar constant 1367 W m-2 through a clear-sky transmissivity of 0.86 per
// 0.9 / cos z air masses. Nothing while the sun is less than 0.017 rad above the horizon.
double ClearSkyBeam(double sunElevation, double cosZenith, double hours, double darkShare);

// What the incidence on a slope needs of the slope, from its aspect (clockwise from north) and
// inclination, both in radians: cos(az - aspect) sin(slope) becomes a sum of two products, so
// that the sub-intervals need no trigonometry per cell.
struct SlopeTerms
{
    double northward = 0.0;  // sin(slope) cos(aspect)
    double eastward = 0.0;   // sin(slope) sin(aspect)
    double cosSlope = 1.0;
};
SlopeTerms TermsOfSlope(double aspect, double slope);

// Direction of the sun in one sub-interval.
struct SunDirection
{
    double cosAzimuth;
    double sinAzimuth;
    double sinZenith;
    double cosZenith;
};
SunDirection DirectionOfSun(double azimuth, double zenith);

// Cosine of the angle between the beam and the slope's normal; negative behind the slope.
inline double IncidenceCos(const SlopeTerms& slope, const SunDirection& sun)
{
    return (sun.cosAzimuth * slope.northward + sun.sinAzimuth * slope.eastward) * sun.sinZenith +
           slope.cosSlope * sun.cosZenith;
}

// The beam that a slope receives per unit of beam normal to it: nothing behind the slope, that of
// a horizontal plane under an overcast sky (relative sunshine below 0.1: no direct beam to be
// steered by the slope), and at most 5 times that of a horizontal plane near the horizon.
inline double SlopeBeamFactor(double incidenceCos, double cosZenith, bool overcast)
{
    if (incidenceCos <= 0.0)
    {
        return 0.0;
    }
    const double c = overcast ? cosZenith : incidenceCos;
    return c < 5.0 * cosZenith ? c : 5.0 * cosZenith;
}

// Temperature correction (K) of a cell whose slope received `accumulated` of the clear-sky beam
// while a horizontal plane received `horizontalSum`: relativeSunshine ln(ratio) factor, the
// ratio taken as at least 0.2; none when the horizontal plane received nothing.
double TemperatureCorrection(double relativeSunshine, double accumulated, double horizontalSum,
                             double factor);

// The terrain the shadow rays run over, cells (row, column) of rows 1..nrows and columns 1..ncols.
struct Terrain
{
    // m, cell (row, column) at (row - 1) rowStride + (column - 1) columnStride; NaN where rays pass
    // over the cell (outside the basin): such a cell neither stops a ray's fall nor takes a value.
    const double* ground;
    long rowStride;
    long columnStride;
    // m, rows 1..nrows: the heights the rays start at, also outside the basin.
    const double* const* elevation;
    int nrows;
    int ncols;
    double cellsize;  // m
    double nodata;
};

// Whether the rays of a sun at this azimuth step along the rows (one row per step): they run
// fastest over a ground stored column by column.
inline bool RaysAlongRows(double azimuth)
{
    return std::fabs(std::cos(azimuth)) > 0.707106781;
}

// The ground of Terrain from the elevation and zone grids (rows 1..nrows), stored row by row
// (rowStride ncols, columnStride 1) or column by column (rowStride 1, columnStride nrows).
void FillGround(const double* const* elevation, const double* const* zone, int nrows, int ncols,
                double nodata, bool byColumns, double* ground);

// What a ray leaves in a cell it reaches.
inline constexpr unsigned char kInSun = 2;
inline constexpr unsigned char kInShadow = 3;

// Marks every cell that a ray from the sun reaches, stored like the ground: kInShadow in the
// shadow of terrain nearer the sun, kInSun in sun; other cells keep their mark. Rays start at the
// grid edges on the sun's side and march away from the sun in Bresenham steps; a ray ends when it
// leaves the grid. The ray height starts at the starting cell's elevation and falls by
// tan(elevation) per step length. The ground under the ray lies between the cell it reaches and
// that cell's neighbour across the ray, by the ray's distance from the cell's centre; where it
// lies below the ray the cell is in shadow, else in sun, and it lifts the ray to its height. A cell
// reached by several rays keeps the result of the last one. azimuth clockwise from north,
// sunElevation in radians.
void CastShadows(const Terrain& terrain, double azimuth, double sunElevation, unsigned char* marks);

}  // namespace expositionkernel
