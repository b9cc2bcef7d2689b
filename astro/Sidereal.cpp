#include "astro/Sidereal.h"

#include <cmath>

#include <libnova/julian_day.h>
#include <libnova/precession.h>
#include <libnova/sidereal_time.h>
#include <libnova/utility.h>

namespace {

constexpr double kSecondsPerDay = 86400.0;
// The sidereal day of 86164.1 s as single precision holds it; the star field
// has always turned at exactly this rate.
constexpr double kSiderealDaySeconds = 86164.1015625;

} // namespace

double GreenwichHourAngle(double siderealHours, double rightAscensionDegrees)
{
    const double x = 15.0 * siderealHours - rightAscensionDegrees;
    double shifted = std::fmod(x + 180.0, 360.0);
    if (shifted < 0.0)
        shifted += 360.0;
    // A tiny negative remainder plus 360 can round up to exactly 360.
    if (shifted >= 360.0)
        shifted -= 360.0;
    return shifted - 180.0;
}

double StarRotation(const std::tm& date)
{
    const double seconds =
        date.tm_sec + 60.0 * date.tm_min + 3600.0 * date.tm_hour + kSecondsPerDay * (date.tm_yday - 1);
    return seconds * 360.0 / kSiderealDaySeconds;
}

double StarRotationEpoch(const std::tm& date)
{
    ln_date epoch{};
    epoch.years = date.tm_year + 1900;
    epoch.months = 1;
    epoch.days = 2;
    return 15.0 * ln_get_mean_sidereal_time(ln_get_julian_day(&epoch));
}

ln_equ_posn EquinoxOfDate(const ln_equ_posn& j2000, double julianDay)
{
    ln_equ_posn mean = j2000; // libnova takes non-const pointers
    ln_equ_posn ofDate{};
    ln_get_equ_prec2(&mean, JD2000, julianDay, &ofDate);
    return ofDate;
}
