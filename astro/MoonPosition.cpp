#include "astro/MoonPosition.h"

#include <libnova/lunar.h>
#include <libnova/sidereal_time.h>

#include "astro/Sidereal.h"

void CMoonPosition::Update(int month, int day, int year, int hour, int minute, int second)
{
    if (!date.Replace(month, day, year, hour, minute, second))
        return;
    const double julianDay = date.JulianDay();
    ln_equ_posn position{};
    ln_get_lunar_equ_coords(julianDay, &position); // degrees, J2000 equinox
    position = EquinoxOfDate(position, julianDay);
    rightAscension = position.ra;
    declination = position.dec;
    distance = ln_get_lunar_earth_dist(julianDay);
    siderealTime = ln_get_mean_sidereal_time(julianDay);
    ++computations;
}

void CMoonPosition::Update(const std::tm& tm)
{
    Update(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

double CMoonPosition::HourAngle() const { return GreenwichHourAngle(siderealTime, rightAscension); }
