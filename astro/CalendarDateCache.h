#pragma once

#include <libnova/ln_types.h>

// The date cache shared by CSunPosition and CMoonPosition: libnova's calendar
// record of the last moment computed, compared field by field.
class CCalendarDateCache {
public:
    // Takes the new date (month 1-12, full year, whole seconds); true when it
    // differs from the cached one in any field or nothing was cached yet.
    bool Replace(int month, int day, int year, int hour, int minute, int second)
    {
        ln_date date{};
        date.years = year;
        date.months = month;
        date.days = day;
        date.hours = hour;
        date.minutes = minute;
        date.seconds = static_cast<double>(second);
        if (valid && date.years == cached.years && date.months == cached.months && date.days == cached.days
            && date.hours == cached.hours && date.minutes == cached.minutes && date.seconds == cached.seconds)
            return false;
        cached = date;
        valid = true;
        return true;
    }

    // Julian day of the cached date (UTC, no Terrestrial Time correction).
    double JulianDay() const;

private:
    ln_date cached{};
    bool valid = false; // an empty cache matches no date
};
