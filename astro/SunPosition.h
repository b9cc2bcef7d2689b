#pragma once

#include <ctime>

#include "astro/CalendarDateCache.h"

// The Sun's apparent place (VSOP87 with nutation and aberration, through
// libnova) and Greenwich mean sidereal time for one UTC moment. The Julian day
// of the UTC moment is used as it stands; the minute or so of Terrestrial Time
// difference moves the Sun by well under a pixel.
class CSunPosition {
public:
    // month 1-12, full year (e.g. 2014). Recomputes only when any field
    // differs from the previous call: frames of the same second cost nothing.
    void Update(int month, int day, int year, int hour, int minute, int second);
    // The same from a UTC broken-down time (tm_year since 1900, tm_mon 0-11).
    void Update(const std::tm& date);

    // Raw values as the surface shader takes them.
    double RightAscension() const { return rightAscension; } // radians
    double Declination() const { return declination; }       // radians
    double SiderealTime() const { return siderealTime; }     // hours, [0, 24)

    double DeclinationDegrees() const;
    double HourAngle() const; // Greenwich, degrees, [-180, 180)

    // How many times the position was computed; lets tests see the cache.
    unsigned long Computations() const { return computations; }

private:
    CCalendarDateCache date;
    double rightAscension = 0.0;
    double declination = 0.0;
    double siderealTime = 0.0;
    unsigned long computations = 0;
};
