// Positions are checked against the worked examples of Jean Meeus,
// "Astronomical Algorithms" (2nd ed.), not against libnova's own output.
// The Meeus instants are in Terrestrial Time; they are fed as the moment
// itself, since the Julian day goes to libnova without a correction.

#include <cmath>
#include <ctime>

#include <gtest/gtest.h>

#include "astro/MoonPosition.h"
#include "astro/Sidereal.h"
#include "astro/SunPosition.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
constexpr double kTolerance = 0.01; // degrees

double Hms(double h, double m, double s) { return h + m / 60.0 + s / 3600.0; }

std::tm Moment(int year, int month, int day, int hour, int minute, int second, int yday = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_yday = yday;
    return tm;
}

} // namespace

TEST(SunPosition, MatchesMeeusExample25)
{
    CSunPosition sun;
    sun.Update(10, 13, 1992, 0, 0, 0);
    // Apparent RA 13h13m31.4s, Dec -7 deg 47' 06", stored in radians.
    EXPECT_NEAR(sun.RightAscension() * kDegreesPerRadian, 15.0 * Hms(13, 13, 31.4), kTolerance);
    EXPECT_NEAR(sun.Declination() * kDegreesPerRadian, -Hms(7, 47, 6), kTolerance);
    EXPECT_NEAR(sun.DeclinationDegrees(), -Hms(7, 47, 6), kTolerance);
}

TEST(SunPosition, StandsAtTheEquinoxAtTheMarchEquinox)
{
    // The March equinox of 2024 fell at 03:06 UTC (US Naval Observatory):
    // the Sun's apparent place is then RA 0, Dec 0, referred to the equinox
    // of that date (a J2000 place would be a third of a degree off).
    CSunPosition sun;
    sun.Update(3, 20, 2024, 3, 6, 0);
    const double ra = sun.RightAscension() * kDegreesPerRadian;
    EXPECT_NEAR(ra > 180.0 ? ra - 360.0 : ra, 0.0, kTolerance);
    EXPECT_NEAR(sun.DeclinationDegrees(), 0.0, kTolerance);
}

TEST(SunPosition, HourAngleFollowsTheEquationOfTime)
{
    // Meeus example 28.a: on 1992-10-13 the equation of time is +13m42.6s, so
    // at 0h UT the Sun stands over 176.57 deg E (apparent noon there), i.e.
    // its Greenwich hour angle is -176.57 deg. The hour angle is taken from
    // mean sidereal time, which lags apparent by the equation of the
    // equinoxes (0.004 deg that day), hence the slightly wider margin.
    CSunPosition sun;
    sun.Update(Moment(1992, 10, 13, 0, 0, 0));
    EXPECT_NEAR(sun.HourAngle(), -15.0 * Hms(11, 46, 17.4), kTolerance + 0.005);
}

TEST(MoonPosition, MatchesMeeusExample47)
{
    CMoonPosition moon;
    moon.Update(4, 12, 1992, 0, 0, 0);
    EXPECT_NEAR(moon.RightAscension(), 134.688470, kTolerance); // degrees, not radians
    EXPECT_NEAR(moon.Declination(), 13.768368, kTolerance);
    EXPECT_NEAR(moon.Distance(), 368409.7, 5.0); // km
}

TEST(SiderealTime, MatchesMeeusExample12)
{
    // Mean sidereal time at Greenwich, 1987-04-10: 13h10m46.3668s at 0h UT
    // (12.a) and 8h34m57.0896s at 19h21m00s UT (12.b). Both records carry it.
    const double secondInHours = 1.0 / 3600.0;
    CSunPosition sun;
    CMoonPosition moon;
    sun.Update(4, 10, 1987, 0, 0, 0);
    moon.Update(4, 10, 1987, 0, 0, 0);
    EXPECT_NEAR(sun.SiderealTime(), Hms(13, 10, 46.3668), 0.01 * secondInHours);
    EXPECT_NEAR(moon.SiderealTime(), Hms(13, 10, 46.3668), 0.01 * secondInHours);
    sun.Update(Moment(1987, 4, 10, 19, 21, 0));
    EXPECT_NEAR(sun.SiderealTime(), Hms(8, 34, 57.0896), 0.01 * secondInHours);
}

TEST(HourAngle, WrapsIntoHalfOpenRange)
{
    struct Case {
        double siderealHours;
        double rightAscension; // degrees
        double expected;       // degrees
    };
    const Case cases[] = {
        {0.667, 200.0, 170.005},                      // x = -189.995 wraps to the east side
        {0.0, 0.0, 0.0},         {12.0, 0.0, -180.0}, // +180 is outside the range: -180
        {0.0, 180.0, -180.0},    {23.999, 0.0, -0.015}, {0.0, 359.0, 1.0}, {10.0, 30.0, 120.0},
    };
    for (const Case& c : cases) {
        const double h = GreenwichHourAngle(c.siderealHours, c.rightAscension);
        EXPECT_NEAR(h, c.expected, 1e-9) << c.siderealHours << " h, RA " << c.rightAscension;
        EXPECT_GE(h, -180.0);
        EXPECT_LT(h, 180.0);
    }
}

TEST(StarRotation, CountsSiderealDaysFromSecondOfJanuary)
{
    const double siderealDay = 86164.1015625;
    EXPECT_NEAR(StarRotation(Moment(2014, 1, 1, 0, 0, 0, 0)), -86400.0 * 360.0 / siderealDay, 1e-9);
    EXPECT_NEAR(StarRotation(Moment(2014, 1, 1, 0, 0, 0, 0)), -360.986, 0.001);
    EXPECT_DOUBLE_EQ(StarRotation(Moment(2014, 1, 2, 0, 0, 0, 1)), 0.0);
    // Not reduced: one sidereal day after 2 January, exactly 360.
    EXPECT_NEAR(StarRotation(Moment(2014, 1, 2, 23, 56, 4, 1)), 360.0 - 0.1015625 * 360.0 / siderealDay, 1e-9);
    // Only the day of the year counts, not the month and day fields.
    EXPECT_NEAR(StarRotation(Moment(2014, 12, 31, 12, 0, 0, 364)), (363 * 86400.0 + 43200.0) * 360.0 / siderealDay,
                1e-6);
}

TEST(StarRotation, WithItsEpochFollowsSiderealTime)
{
    // The star table is in true equatorial axes, so the sky is in place only
    // when the turn equals Greenwich sidereal time (modulo whole turns).
    struct Case {
        std::tm moment;
        double siderealHours; // mean sidereal time at that moment, libnova-independent
    };
    // Meeus example 12.a: 1987-04-10 0h UT, 13h10m46.3668s; 12.b: 19h21m00s UT, 8h34m57.0896s.
    const Case cases[] = {
        {Moment(1987, 4, 10, 0, 0, 0, 99), 13.0 + 10.0 / 60.0 + 46.3668 / 3600.0},
        {Moment(1987, 4, 10, 19, 21, 0, 99), 8.0 + 34.0 / 60.0 + 57.0896 / 3600.0},
    };
    for (const Case& c : cases) {
        const double turn = StarRotation(c.moment) + StarRotationEpoch(c.moment);
        double difference = std::fmod(turn - 15.0 * c.siderealHours, 360.0);
        if (difference > 180.0)
            difference -= 360.0;
        if (difference < -180.0)
            difference += 360.0;
        // The table turns at 86164.1015625 s per sidereal day, 0.011 s slower
        // than the sky: about 0.005 degrees by April.
        EXPECT_NEAR(difference, 0.0, 0.01) << c.moment.tm_hour;
    }
}

TEST(PositionCache, RecomputesOnlyWhenAFieldChanges)
{
    CSunPosition sun;
    CMoonPosition moon;
    sun.Update(6, 21, 2014, 10, 30, 15);
    moon.Update(6, 21, 2014, 10, 30, 15);
    const double moonRa = moon.RightAscension();
    sun.Update(Moment(2014, 6, 21, 10, 30, 15));
    moon.Update(Moment(2014, 6, 21, 10, 30, 15));
    EXPECT_EQ(sun.Computations(), 1u);
    EXPECT_EQ(moon.Computations(), 1u);

    // Each field alone, seconds included, makes a new moment.
    const int changed[][6] = {
        {6, 21, 2014, 10, 30, 16}, {6, 21, 2014, 10, 31, 16}, {6, 21, 2014, 11, 31, 16},
        {6, 22, 2014, 11, 31, 16}, {7, 22, 2014, 11, 31, 16}, {7, 22, 2015, 11, 31, 16},
    };
    unsigned long expected = 1;
    for (const auto& d : changed) {
        sun.Update(d[0], d[1], d[2], d[3], d[4], d[5]);
        moon.Update(d[0], d[1], d[2], d[3], d[4], d[5]);
        ++expected;
        EXPECT_EQ(sun.Computations(), expected);
        EXPECT_EQ(moon.Computations(), expected);
    }
    // Back to the first moment: recomputed, and the same answer as before.
    moon.Update(6, 21, 2014, 10, 30, 15);
    EXPECT_EQ(moon.Computations(), expected + 1);
    EXPECT_DOUBLE_EQ(moon.RightAscension(), moonRa);
}

TEST(PositionCache, EmptyCacheMatchesNoDate)
{
    // Even the all-zero date, which equals a zero-initialised record, computes.
    CSunPosition sun;
    sun.Update(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(sun.Computations(), 1u);
}
