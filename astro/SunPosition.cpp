#include "astro/SunPosition.h"

#include <libnova/sidereal_time.h>
#include <libnova/solar.h>

#include "astro/Sidereal.h"

namespace {
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
}

void CSunPosition::Update(int month, int day, int year, int hour, int minute, int second)
{
    if (!date.Replace(month, day, year, hour, minute, second))
        return;
    const double julianDay = date.JulianDay();
    ln_equ_posn position{};
    ln_get_solar_equ_coords(julianDay, &position); // degrees, J2000 equinox
    position = EquinoxOfDate(position, julianDay);
    rightAscension = position.ra * kRadiansPerDegree;
    declination = position.dec * kRadiansPerDegree;
    siderealTime = ln_get_mean_sidereal_time(julianDay);
    ++computations;
}

void CSunPosition::Update(const std::tm& tm)
{
    Update(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

double CSunPosition::DeclinationDegrees() const { return declination / kRadiansPerDegree; }

double CSunPosition::HourAngle() const { return GreenwichHourAngle(siderealTime, rightAscension / kRadiansPerDegree); }
