#include "framework/solargeometry.h"

#include <algorithm>
#include <cmath>

namespace solargeometry
{
namespace
{

constexpr double kDegreesToRadians = kPi / 180.0;

// Days per month, [1] to [12]; February always 28.
constexpr std::array<int, 13> kDaysPerMonth = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 1 January is 1, 31 December is 365.
int DayOfYear(int day, int month)
{
    int n = day;
    for (int m = 1; m < month; ++m)
    {
        n += kDaysPerMonth[m];
    }
    return n;
}

}  // namespace

double GetDeclination(int day, int month) noexcept
{
    // 58.09155423 = 365 / (2 pi): one cosine period per year, minimum at the winter solstice.
    return -23.4 * std::cos((DayOfYear(day, month) + 10) / 58.09155423);
}

double GetTimeEquation(int day, int month) noexcept
{
    const double daysInMonth = kDaysPerMonth[month];
    return (daysInMonth - day + 1) / daysInMonth * kTimeEquationTable[month] / 60.0 +
           (day - 1) / daysInMonth * kTimeEquationTable[month + 1] / 60.0;
}

double GetSunElevation(SunOfDay sun, Place place, double hour) noexcept
{
    const double solarHour =
        hour - (place.referenceMeridian - place.longitude) / 15.0 + sun.timeEquation;
    const double latitude = place.latitude * kDegreesToRadians;
    const double declination = sun.declination * kDegreesToRadians;
    double cosZenith = std::cos(latitude) * std::cos(declination) *
                           std::cos((12.0 - solarHour) * 15.0 / 180.0 * kPi) +
                       std::sin(latitude) * std::sin(declination);
    // Rounding can push the cosine just past 1 with the sun in the zenith; acos would give NaN.
    cosZenith = std::clamp(cosZenith, -1.0, 1.0);
    const double zenith = std::acos(cosZenith) * 180.0 / kPi;  // degrees
    return cosZenith >= 0.0 ? 90.0 - zenith : zenith - 90.0;
}

SunPosition GetSunPosition(SunOfDay sun, Place place, double hour) noexcept
{
    const double latitude = std::fmod(place.latitude, 360.0) * kDegreesToRadians;
    const double longitude = std::fmod(place.longitude, 360.0);  // degrees
    const double solarHour = std::fmod(
        hour - (place.referenceMeridian - longitude) / 15.0 + sun.timeEquation + 24.0, 24.0);
    const double declination = sun.declination * kDegreesToRadians;
    const double cosHourAngle = std::cos((12.0 - solarHour) / 12.0 * kPi);
    double sinElevation = std::cos(latitude) * std::cos(declination) * cosHourAngle +
                          std::sin(latitude) * std::sin(declination);
    // Rounding can push the sine just past 1 with the sun in the zenith; acos would give NaN.
    sinElevation = std::clamp(sinElevation, -1.0, 1.0);
    const double cosElevation = std::sqrt(1.0 - sinElevation * sinElevation);

    SunPosition position{};
    position.elevation = kPi / 2.0 - std::acos(sinElevation);

    // Azimuth from its cosine; undefined with the sun in the zenith, where south is taken.
    double azimuth = 3.14159265359;
    if (cosElevation > 0.0)
    {
        const double cosAzimuth = (std::cos(latitude) * std::sin(declination) -
                                   cosHourAngle * std::cos(declination) * std::sin(latitude)) /
                                  cosElevation;
        // At solar noon the cosine is +-1 up to rounding: +1 is the sun due north (south of the
        // tropics, or in the tropics when the sun stands north of the zenith), -1 due south.
        if (cosAzimuth >= 1.0)
        {
            azimuth = 0.0;
        }
        else if (cosAzimuth > -1.0)
        {
            azimuth = std::acos(cosAzimuth);
        }
    }
    if (solarHour > 12.0)
    {
        azimuth = 6.28318530718 - azimuth;
    }
    position.azimuth = azimuth;
    return position;
}

double GetIncidenceCos(double azimuth1, double zenith1, double azimuth2, double zenith2) noexcept
{
    return std::cos(azimuth2 - azimuth1) * std::sin(zenith1) * std::sin(zenith2) +
           std::cos(zenith1) * std::cos(zenith2);
}

SunriseSunset GetSunriseSunset(SunOfDay sun, Place place) noexcept
{
    const double latitude = std::fmod(place.latitude, 360.0) * kDegreesToRadians;
    const double longitude = std::fmod(place.longitude, 360.0);  // degrees
    const double declination = sun.declination * kDegreesToRadians;
    const double x =
        std::sin(latitude) / std::cos(latitude) * std::sin(declination) / std::cos(declination);

    // The sun never reaches the horizon. Both kinds keep sunrise 24 and sunset 0 for callers that
    // compare the two; the kind tells them apart.
    if (x > 1.0)
    {
        return {24.0, 0.0, DayKind::kPolarDay};
    }
    if (x < -1.0)
    {
        return {24.0, 0.0, DayKind::kPolarNight};
    }

    // 12 / pi * acos(x) is 12 minus the half-day length; exact 6 and 18 when x is 0, which the
    // short pi would miss.
    double sunrise = 6.0;
    double sunset = 18.0;
    if (x != 0.0)
    {
        sunrise = 12.0 / kPi * std::acos(x);
        sunset = 24.0 - sunrise;
    }
    const double toClock = (place.referenceMeridian - longitude) / 15.0 - sun.timeEquation;
    return {sunrise + toClock, sunset + toClock, DayKind::kSunRisesAndSets};
}

DaylightShare ComputeDaylightShare(SunriseSunset sun, double hour, double hourShift,
                                   double timeStep) noexcept
{
    DaylightShare share{};
    share.sunrise = std::fmod(sun.sunrise + 24.0, 24.0);
    share.sunset = std::fmod(sun.sunset + 24.0, 24.0);
    const double r = share.sunrise;
    const double s = share.sunset;

    const double stepHours = timeStep / 60.0;
    const double windowHours = timeStep <= 1440.0 ? stepHours : 24.0;
    const double end = hour + hourShift;
    const double begin = end - windowHours;

    double night = 0.0;  // share of the window
    switch (sun.kind)
    {
        case DayKind::kPolarDay:
            // Sunrise and sunset both fold to 0: the window rules below would count a step that
            // spans midnight as night.
            break;
        case DayKind::kPolarNight:
            share.nightAfterSunset = windowHours;
            night = 1.0;
            break;
        case DayKind::kSunRisesAndSets:
            if (begin <= r && r < end)
            {
                share.nightBeforeSunrise = r - begin;
            }
            if (s > r)
            {
                if (r < end && end < s)
                {
                    share.nightAfterSunset = 0.0;
                }
                else if (begin < s && s < end)
                {
                    share.nightAfterSunset = end - s;
                }
                else
                {
                    share.nightAfterSunset = stepHours;
                }
            }
            else
            {
                // The clock shift has moved sunset past midnight.
                if (end < s)
                {
                    share.nightAfterSunset = 0.0;
                }
                else if (begin < s)
                {
                    share.nightAfterSunset = end - s;
                }
                else if (end < r)
                {
                    share.nightAfterSunset = stepHours;
                }
                else
                {
                    share.nightAfterSunset = 0.0;
                }
            }
            night = (share.nightBeforeSunrise + share.nightAfterSunset) / windowHours;
            if (night > 1.0)
            {
                night -= 1.0;
            }
            break;
    }

    if (night > 0.95)
    {
        share.nightShare = 1.0;
        share.dayShare = 0.0;
        share.nightFlag = true;
    }
    else
    {
        share.nightShare = night;
        share.dayShare = 1.0 - night;
        share.nightFlag = share.dayShare < 0.05;
    }
    return share;
}

}  // namespace solargeometry
