#pragma once

#include <array>

// The small solar model every sub-model shares: declination and equation of time by day of year,
// sun elevation and position, incidence on slopes, sunrise and sunset, and the day and night
// shares of a time step.
//
// Every function is a pure function of its arguments: no allocation, no logging, no exceptions,
// no shared state. They are called per cell from parallel loops.
//
// Conventions: latitudes in degrees north, longitudes and meridians in degrees east. Hours are
// local clock hours unless "solar" is said. The solar time t of clock hour h at longitude L is
// t = h - (referenceMeridian - L) / 15 + E, with E the equation of time in hours.
// Dates are (day 1..31, month 1..12) of a 365-day year: February always has 28 days. A month
// outside 1..12 is out of range of the monthly tables.
namespace solargeometry
{

// The model's value of pi. Every conversion of degrees or hours to radians uses it, so that results
// stay the same as in stored outputs; do not replace it by a longer value.
inline constexpr double kPi = 3.141592653;
inline constexpr double kDegreesPerRadian = 57.29577952383886;

// Equation of time, minutes, on the first day of each month: [0] December of the year before,
// [1] to [12] January to December, [13] January of the next year.
inline constexpr std::array<double, 14> kTimeEquationTable = {
    11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5, -3.5, -6.3, -0.3, 10, 16.4, 11.3, -3.2};

// Where the sun is seen from.
struct Place
{
    double latitude;           // degrees north
    double longitude;          // degrees east
    double referenceMeridian;  // degrees east, meridian of the local clock time
};

// What a position of the sun needs of the day. Passed in rather than derived from the date, so
// that a caller can supply its own declination or equation of time.
struct SunOfDay
{
    double declination;   // degrees
    double timeEquation;  // hours, apparent minus mean solar time
};

struct SunPosition
{
    double azimuth;    // radians from north through east: morning in (0, pi), afternoon (pi, 2 pi)
    double elevation;  // radians above the horizon, negative below
};

enum class DayKind
{
    kSunRisesAndSets,
    kPolarDay,    // the sun stays above the horizon all day
    kPolarNight,  // the sun stays below the horizon all day
};

struct SunriseSunset
{
    double sunrise;  // clock hours, may lie outside [0, 24) after the shift to clock time; 24 on
                     // polar days and nights
    double sunset;   // clock hours, likewise; 0 on polar days and nights
    DayKind kind;    // tells polar day from polar night, which share the values 24 and 0
};

// Day and night within one time step.
struct DaylightShare
{
    double sunrise;             // clock hours in [0, 24)
    double sunset;              // clock hours in [0, 24)
    double nightBeforeSunrise;  // hours of the step before sunrise (from the step start)
    double nightAfterSunset;    // hours of the step after sunset
    double nightShare;          // share of the step, 0..1
    double dayShare;            // share of the step, 1 - nightShare
    bool nightFlag;             // the step counts as night (day share below 0.05)
};

// Solar declination, degrees: -23.4 cos((n + 10) / (365 / 2 pi)), n the day of the year.
double GetDeclination(int day, int month) noexcept;

// Equation of time, hours: linear between the table values of the first of this month and of the
// next.
double GetTimeEquation(int day, int month) noexcept;

// Sun elevation, degrees, at clock hour `hour` (hours). Below the horizon the depth of the sun
// below the horizon is returned as a positive angle, so the sign does not tell day from night.
double GetSunElevation(SunOfDay sun, Place place, double hour) noexcept;

// Sun azimuth and elevation, radians, at clock hour `hour` (hours).
SunPosition GetSunPosition(SunOfDay sun, Place place, double hour) noexcept;

// Cosine of the angle between two directions given by azimuth and zenith angle, all radians; for
// a slope pass its aspect and inclination as direction 1 and the sun's azimuth and zenith angle as
// direction 2. Negative when the sun is behind the slope.
double GetIncidenceCos(double azimuth1, double zenith1, double azimuth2, double zenith2) noexcept;

// Sunrise and sunset of the day, clock hours.
SunriseSunset GetSunriseSunset(SunOfDay sun, Place place) noexcept;

// Day and night shares of the step that ends at clock hour `hour` + `hourShift` (both hours) and
// lasts `timeStep` minutes (> 0); steps longer than a day count their last 24 hours. `sun` is the
// day's GetSunriseSunset. A step is night when more than 0.95 of it is dark; a polar day is all
// day and a polar night all night, whatever the step. Sunrise and sunset are placed on the day the
// step ends: a step reaching back into the daylight of the day before (a daily step ending in the
// morning) counts that daylight as night.
DaylightShare ComputeDaylightShare(SunriseSunset sun, double hour, double hourShift,
                                   double timeStep) noexcept;

}  // namespace solargeometry
