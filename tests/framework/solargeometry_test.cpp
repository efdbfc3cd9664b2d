#include "framework/solargeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sg = solargeometry;

namespace
{

constexpr double kTruePi = std::numbers::pi;
constexpr double kRad = kTruePi / 180.0;
constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

sg::SunOfDay SunOf(int day, int month)
{
    return {sg::GetDeclination(day, month), sg::GetTimeEquation(day, month)};
}

// Clock hour at which the solar hour is `solarHour`.
double ClockHour(double solarHour, const sg::SunOfDay& sun, const sg::Place& place)
{
    return solarHour + (place.referenceMeridian - place.longitude) / 15.0 - sun.timeEquation;
}

// Spencer (1971), Fourier series of the declination (degrees) and of the equation of time
// (minutes), day of year n from 1.
double SpencerDeclination(int n)
{
    const double g = 2.0 * kTruePi * (n - 1) / 365.0;
    return (0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) -
            0.006758 * std::cos(2 * g) + 0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) +
            0.00148 * std::sin(3 * g)) /
           kRad;
}

double SpencerTimeEquation(int n)
{
    const double g = 2.0 * kTruePi * (n - 1) / 365.0;
    return 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                     0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
}

// Difference of two angles in radians, folded into [-pi, pi].
double AngleDifference(double a, double b)
{
    return std::remainder(a - b, 2.0 * kTruePi);
}

}  // namespace

TEST(SolarGeometry, DeclinationAndTimeEquationFollowSpencerSeries)
{
    int n = 0;
    for (int month = 1; month <= 12; ++month)
    {
        for (int day = 1; day <= kDaysPerMonth[month]; ++day)
        {
            ++n;
            SCOPED_TRACE(testing::Message() << day << "." << month);
            EXPECT_NEAR(sg::GetDeclination(day, month), SpencerDeclination(n), 1.5);
            const double minutes = sg::GetTimeEquation(day, month) * 60.0;
            // The monthly table is exact on the first of each month; between two firsts a straight
            // line cuts the curve, up to 1.52 minutes off in mid-October.
            EXPECT_NEAR(minutes, SpencerTimeEquation(n), day == 1 ? 0.7 : 1.6);
        }
    }
}

TEST(SolarGeometry, DeclinationReachesTheObliquityAtTheSolstices)
{
    EXPECT_NEAR(sg::GetDeclination(21, 6), 23.44, 0.1);
    EXPECT_NEAR(sg::GetDeclination(21, 12), -23.44, 0.1);
}

// At solar noon the sun stands 90 - |latitude - declination| degrees high, due south of a place
// north of the sun's latitude and due north otherwise. At solar midnight its elevation is
// |latitude + declination| - 90 degrees.
TEST(SolarGeometry, CulminationElevationAndAzimuth)
{
    struct Case
    {
        const char* name;
        sg::Place place;
        int day;
        int month;
    };
    constexpr Case kCases[] = {
        {"central Europe, winter", {47.5, 8.5, 15.0}, 15, 1},
        {"central Europe, summer", {47.5, 8.5, 15.0}, 21, 6},
        {"west of the meridian, February", {52.0, -1.0, 15.0}, 11, 2},
        {"east of the meridian, October", {40.0, 29.0, 15.0}, 16, 10},
        {"tropics, sun north of the zenith", {10.0, -75.0, -75.0}, 21, 6},
        {"southern mid-latitudes", {-45.0, 170.0, 180.0}, 21, 12},
        {"southern winter", {-33.9, 18.4, 30.0}, 21, 6},
        {"equator", {0.0, 36.8, 45.0}, 21, 3},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const sg::SunOfDay sun = SunOf(c.day, c.month);
        const double noon = ClockHour(12.0, sun, c.place);
        const double expected = 90.0 - std::abs(c.place.latitude - sun.declination);
        EXPECT_NEAR(sg::GetSunElevation(sun, c.place, noon), expected, 1e-6);
        const sg::SunPosition position = sg::GetSunPosition(sun, c.place, noon);
        EXPECT_NEAR(position.elevation, expected * kRad, 1e-6);
        const double expectedAzimuth = c.place.latitude > sun.declination ? kTruePi : 0.0;
        EXPECT_NEAR(AngleDifference(position.azimuth, expectedAzimuth), 0.0, 1e-6);

        // Below the horizon the elevation in degrees is the depth, a positive angle.
        const double midnight = ClockHour(0.0, sun, c.place);
        const double lower = std::abs(c.place.latitude + sun.declination) - 90.0;
        EXPECT_NEAR(sg::GetSunElevation(sun, c.place, midnight), -lower, 1e-6);
        EXPECT_NEAR(sg::GetSunPosition(sun, c.place, midnight).elevation, lower * kRad, 1e-6);
    }
}

// Exactly at solar noon the cosine of the azimuth is +-1 up to rounding; either side of 1 must
// still put the sun due north.
TEST(SolarGeometry, SolarNoonAzimuthAtEveryLatitude)
{
    for (double declination : {-23.4, 0.0, 12.5, 23.4})
    {
        for (double latitude = -66.0; latitude <= 66.0; latitude += 0.5)
        {
            SCOPED_TRACE(testing::Message()
                         << "latitude " << latitude << ", declination " << declination);
            const sg::Place place{latitude, 15.0, 15.0};
            const sg::SunPosition position = sg::GetSunPosition({declination, 0.0}, place, 12.0);
            if (latitude != declination)
            {
                // acos near +-1 turns rounding of 1e-12 into 1e-6 rad.
                const double expectedAzimuth = latitude > declination ? kTruePi : 0.0;
                EXPECT_NEAR(AngleDifference(position.azimuth, expectedAzimuth), 0.0, 1e-5);
            }
        }
    }
}

// With the sun in the zenith the cosine of the zenith angle rounds to just above 1 for many
// latitudes; the elevation must still be 90 degrees and the azimuth a number.
TEST(SolarGeometry, SunInTheZenith)
{
    for (int i = -2340; i <= 2340; ++i)
    {
        const double latitude = i / 100.0;
        SCOPED_TRACE(testing::Message() << "latitude " << latitude);
        const sg::Place place{latitude, 15.0, 15.0};
        const sg::SunOfDay sun{latitude, 0.0};
        // One unit of rounding below 1 is 2e-8 rad = 1.2e-6 degrees after acos.
        EXPECT_NEAR(sg::GetSunElevation(sun, place, 12.0), 90.0, 1e-5);
        const sg::SunPosition position = sg::GetSunPosition(sun, place, 12.0);
        EXPECT_NEAR(position.elevation, 90.0 * kRad, 1e-6);
        EXPECT_FALSE(std::isnan(position.azimuth));
    }
}

// At an equinox the sun rises due east and sets due west everywhere, at 6 and 18 solar time.
TEST(SolarGeometry, EquinoxSunRisesEastAndSetsWest)
{
    struct Case
    {
        double latitude;
        double solarHour;
        double azimuth;  // degrees
    };
    constexpr Case kCases[] = {{50.0, 6.0, 90.0},    {50.0, 18.0, 270.0}, {-30.0, 6.0, 90.0},
                               {-30.0, 18.0, 270.0}, {0.0, 6.0, 90.0},    {0.0, 18.0, 270.0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.latitude << " at " << c.solarHour);
        const sg::Place place{c.latitude, 10.0, 15.0};
        const sg::SunOfDay sun{0.0, -0.1};
        const sg::SunPosition position =
            sg::GetSunPosition(sun, place, ClockHour(c.solarHour, sun, place));
        EXPECT_NEAR(position.elevation, 0.0, 1e-6);
        EXPECT_NEAR(AngleDifference(position.azimuth, c.azimuth * kRad), 0.0, 1e-6);
    }
    // Morning sun in the east half, afternoon sun in the west half.
    const sg::Place place{47.0, 15.0, 15.0};
    for (double hour = 6.5; hour < 12.0; hour += 0.5)
    {
        const double morning = sg::GetSunPosition({10.0, 0.0}, place, hour).azimuth;
        const double afternoon = sg::GetSunPosition({10.0, 0.0}, place, 24.0 - hour).azimuth;
        EXPECT_GT(morning, 0.0);
        EXPECT_LT(morning, kTruePi);
        EXPECT_GT(afternoon, kTruePi);
        EXPECT_LT(afternoon, 2.0 * kTruePi);
        EXPECT_NEAR(morning + afternoon, 2.0 * kTruePi, 1e-6);  // symmetric about noon
    }
}

TEST(SolarGeometry, EquinoxSunriseAndSunsetNearSixAndEighteenSolarTime)
{
    // 9 minutes: the cosine declination is up to 0.9 degrees off zero on the equinox dates.
    constexpr double kTolerance = 0.15;  // hours
    for (double latitude : {0.0, 30.0, 50.0, 60.0, -40.0})
    {
        for (int month : {3, 9})
        {
            SCOPED_TRACE(testing::Message() << "latitude " << latitude << ", month " << month);
            const int day = month == 3 ? 20 : 23;
            const sg::Place place{latitude, 11.0, 15.0};
            const sg::SunOfDay sun = SunOf(day, month);
            const sg::SunriseSunset times = sg::GetSunriseSunset(sun, place);
            EXPECT_EQ(times.kind, sg::DayKind::kSunRisesAndSets);
            const double toSolar =
                -(place.referenceMeridian - place.longitude) / 15.0 + sun.timeEquation;
            EXPECT_NEAR(times.sunrise + toSolar, 6.0, kTolerance);
            EXPECT_NEAR(times.sunset + toSolar, 18.0, kTolerance);
        }
    }
    // With the sun on the equator the day is exactly twelve hours.
    const sg::SunriseSunset equator = sg::GetSunriseSunset({0.0, 0.0}, {0.0, 15.0, 15.0});
    EXPECT_DOUBLE_EQ(equator.sunrise, 6.0);
    EXPECT_DOUBLE_EQ(equator.sunset, 18.0);
}

TEST(SolarGeometry, SolsticeDayLengthsMatchReference)
{
    // Geometric day length of the sun's centre (no refraction) for declination +-23.44 degrees.
    struct Case
    {
        double latitude;
        int month;
        double hours;
    };
    constexpr Case kCases[] = {{0.0, 6, 12.00},  {30.0, 6, 13.93},  {50.0, 6, 16.15},
                               {50.0, 12, 7.85}, {60.0, 6, 18.49},  {65.0, 6, 21.12},
                               {-40.0, 6, 9.16}, {-40.0, 12, 14.85}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "latitude " << c.latitude << ", month " << c.month);
        const sg::Place place{c.latitude, 7.0, 15.0};
        const sg::SunOfDay sun = SunOf(21, c.month);
        const sg::SunriseSunset times = sg::GetSunriseSunset(sun, place);
        EXPECT_NEAR(times.sunset - times.sunrise, c.hours, 0.05);
        // Sunrise and sunset lie symmetric about the clock hour of solar noon.
        EXPECT_NEAR((times.sunrise + times.sunset) / 2.0, ClockHour(12.0, sun, place), 1e-9);
        // A daily step ending at midnight is dark for the rest of the day.
        const sg::DaylightShare share = sg::ComputeDaylightShare(times, 24.0, 0.0, 1440.0);
        EXPECT_NEAR(share.nightShare, 1.0 - c.hours / 24.0, 0.05 / 24.0);
    }
}

TEST(SolarGeometry, PolarDayAndPolarNightAreToldApart)
{
    struct Case
    {
        double latitude;
        int month;
        sg::DayKind kind;
    };
    constexpr Case kCases[] = {
        {70.0, 6, sg::DayKind::kPolarDay},    {70.0, 12, sg::DayKind::kPolarNight},
        {-70.0, 6, sg::DayKind::kPolarNight}, {-70.0, 12, sg::DayKind::kPolarDay},
        {89.0, 6, sg::DayKind::kPolarDay},    {-89.0, 6, sg::DayKind::kPolarNight}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "latitude " << c.latitude << ", month " << c.month);
        const sg::SunriseSunset times =
            sg::GetSunriseSunset(SunOf(21, c.month), {c.latitude, 20.0, 15.0});
        EXPECT_EQ(times.kind, c.kind);
        EXPECT_EQ(times.sunrise, 24.0);
        EXPECT_EQ(times.sunset, 0.0);
    }
}

TEST(SolarGeometry, IncidenceCosOnSlopes)
{
    struct Case
    {
        const char* name;
        double aspect, slope, sunAzimuth, sunZenith;  // degrees
        double expected;
    };
    const Case kCases[] = {
        {"slope facing the sun at its zenith angle", 180.0, 35.0, 180.0, 35.0, 1.0},
        {"slope facing the sun, steep", 250.0, 70.0, 250.0, 70.0, 1.0},
        {"flat ground", 90.0, 0.0, 200.0, 60.0, 0.5},
        {"sun in the zenith", 45.0, 30.0, 0.0, 0.0, std::cos(30.0 * kRad)},
        {"sun grazing from behind", 0.0, 50.0, 180.0, 40.0, 0.0},
        {"sun behind the slope", 0.0, 60.0, 180.0, 60.0, -0.5},
        {"sun across the slope", 90.0, 30.0, 180.0, 60.0, std::cos(30.0 * kRad) * 0.5},
        {"wall facing the rising sun", 90.0, 90.0, 90.0, 90.0, 1.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(sg::GetIncidenceCos(c.aspect * kRad, c.slope * kRad, c.sunAzimuth * kRad,
                                        c.sunZenith * kRad),
                    c.expected, 1e-12);
    }
}

// Sunrise and sunset in clock hours as GetSunriseSunset gives them; the step ends at hour + shift.
TEST(SolarGeometry, DaylightShareOfSteps)
{
    struct Case
    {
        const char* name;
        double sunrise, sunset;                                         // clock hours
        double hour, hourShift, timeStep;                               // hours, hours, minutes
        double foldedSunrise, foldedSunset, before, after, nightShare;  // hours, share
        bool nightFlag;
    };
    // clang-format off
    constexpr Case kCases[] = {
        // name                                  rise  set    hour shift step  rise  set   before after night flag
        {"day stamped 24",                       6,    18,    24,  0,    1440, 6,    18,   6,     6,    0.5,  false},
        {"day stamped 0",                        6,    18,    0,   24,   1440, 6,    18,   6,     6,    0.5,  false},
        {"two days count the last 24 hours",     6,    18,    24,  0,    2880, 6,    18,   6,     6,    0.5,  false},
        {"clock hours folded into the day",      29,   41,    24,  0,    1440, 5,    17,   5,     7,    0.5,  false},
        {"hour at midday",                       6,    18,    12,  0,    60,   6,    18,   0,     0,    0,    false},
        {"hour with sunrise",                    6.25, 18,    7,   0,    60,   6.25, 18,   0.25,  0,    0.25, false},
        {"hour with sunset",                     6,    18.75, 19,  0,    60,   6,    18.75, 0,    0.25, 0.25, false},
        {"hour after sunset",                    6,    18,    21,  0,    60,   6,    18,   0,     1,    1,    true},
        {"hour before sunrise",                  6,    18,    3,   0,    60,   6,    18,   0,     1,    1,    true},
        {"hour stamped at its start",            6,    18,    20,  1,    60,   6,    18,   0,     1,    1,    true},
        {"six hours up to sunrise",              6,    18,    6,   0,    360,  6,    18,   0,     6,    1,    true},
        {"six hours from sunrise",               6,    18,    12,  0,    360,  6,    18,   0,     0,    0,    false},
        {"nearly dark counts as night",          6.97, 18,    7,   0,    60,   6.97, 18,   0.97,  0,    1,    true},
        {"dark for 0.9 of the hour",             6.9,  18,    7,   0,    60,   6.9,  18,   0.9,   0,    0.9,  false},
        {"sunset after midnight, hour with it",  7,    24.5,  1,   0,    60,   7,    0.5,  0,     0.5,  0.5,  false},
        {"sunset after midnight, hour before",   7,    24.5,  24,  0,    60,   7,    0.5,  0,     0,    0,    false},
        {"sunset after midnight, dark hour",     7,    24.5,  4,   0,    60,   7,    0.5,  0,     1,    1,    true},
    };
    // clang-format on
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const sg::DaylightShare share = sg::ComputeDaylightShare(
            {c.sunrise, c.sunset, sg::DayKind::kSunRisesAndSets}, c.hour, c.hourShift, c.timeStep);
        EXPECT_NEAR(share.sunrise, c.foldedSunrise, 1e-12);
        EXPECT_NEAR(share.sunset, c.foldedSunset, 1e-12);
        EXPECT_NEAR(share.nightBeforeSunrise, c.before, 1e-12);
        EXPECT_NEAR(share.nightAfterSunset, c.after, 1e-12);
        EXPECT_NEAR(share.nightShare, c.nightShare, 1e-12);
        EXPECT_NEAR(share.dayShare, 1.0 - c.nightShare, 1e-12);
        EXPECT_EQ(share.nightFlag, c.nightFlag);
    }
}

// Polar day and polar night share sunrise 24 and sunset 0; the shares must still tell them apart,
// whatever the step, including steps across midnight.
TEST(SolarGeometry, DaylightShareOfPolarDayAndPolarNight)
{
    struct Step
    {
        const char* name;
        double hour, hourShift, timeStep;  // hours, hours, minutes
    };
    constexpr Step kSteps[] = {
        {"day stamped 24", 24, 0, 1440},      {"day stamped 0", 0, 24, 1440},
        {"hour at noon", 12, 0, 60},          {"hour at midnight", 24, 0, 60},
        {"hour across midnight", 0, 0.5, 60}, {"two days", 24, 0, 2880}};
    struct Place
    {
        double latitude;
        int month;
        bool polarNight;
    };
    constexpr Place kPlaces[] = {
        {75.0, 6, false}, {75.0, 12, true}, {-75.0, 6, true}, {-75.0, 12, false}};
    for (const Place& p : kPlaces)
    {
        const sg::SunriseSunset sun =
            sg::GetSunriseSunset(SunOf(21, p.month), {p.latitude, 20.0, 15.0});
        for (const Step& s : kSteps)
        {
            SCOPED_TRACE(testing::Message()
                         << "latitude " << p.latitude << ", month " << p.month << ", " << s.name);
            const sg::DaylightShare share =
                sg::ComputeDaylightShare(sun, s.hour, s.hourShift, s.timeStep);
            EXPECT_EQ(share.nightShare, p.polarNight ? 1.0 : 0.0);
            EXPECT_EQ(share.dayShare, p.polarNight ? 0.0 : 1.0);
            EXPECT_EQ(share.nightFlag, p.polarNight);
        }
    }
}
