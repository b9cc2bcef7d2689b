#pragma once

#include <ctime>

#include "astro/CalendarDateCache.h"

// The Moon's apparent place and distance (ELP 2000-82B through libnova) and
// Greenwich mean sidereal time for one UTC moment. Unlike CSunPosition the
// angles are kept in degrees.
class CMoonPosition {
public:
    // month 1-12, full year. Recomputes only when any field differs from the
    // previous call; the lunar theory is the expensive part of a frame.
    void Update(int month, int day, int year, int hour, int minute, int second);
    // The same from a UTC broken-down time (tm_year since 1900, tm_mon 0-11).
    void Update(const std::tm& date);

    double RightAscension() const { return rightAscension; } // degrees
    double Declination() const { return declination; }       // degrees
    double SiderealTime() const { return siderealTime; }     // hours, [0, 24)
    double Distance() const { return distance; }             // km, centre to centre

    double HourAngle() const; // Greenwich, degrees, [-180, 180)

    // How many times the position was computed; lets tests see the cache.
    unsigned long Computations() const { return computations; }

private:
    CCalendarDateCache date;
    double rightAscension = 0.0;
    double declination = 0.0;
    double siderealTime = 0.0;
    double distance = 0.0;
    unsigned long computations = 0;
};
