#include "astro/CalendarDateCache.h"

#include <libnova/julian_day.h>

double CCalendarDateCache::JulianDay() const
{
    ln_date scratch = cached; // libnova takes a non-const pointer
    return ln_get_julian_day(&scratch);
}
