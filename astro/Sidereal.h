#pragma once

#include <ctime>

#include <libnova/ln_types.h>

// Greenwich hour angle in degrees, wrapped into [-180, 180), of a body at
// right ascension `rightAscensionDegrees` when Greenwich mean sidereal time is
// `siderealHours`. The body stands overhead at east longitude -H.
double GreenwichHourAngle(double siderealHours, double rightAscensionDegrees);

// Rotation of the star field in degrees for the moment `date` (UTC, struct tm
// fields; only seconds, minutes, hours and the 0-based day of the year count):
// the seconds since 2 January 00:00:00 of its year, in sidereal days, times
// 360. Not reduced modulo 360: about -361 on 1 January, over 130,000 by
// December.
double StarRotation(const std::tm& date);

// Greenwich mean sidereal time, in degrees, at 2 January 00:00:00 UTC of the
// year of `date`: the moment StarRotation counts from. StarRotation alone
// leaves the sky about 101 degrees of right ascension off (the sidereal time
// at that moment, different every year); the sum of the two turns a star table
// in true equatorial axes (RA 0h along +z, 6h along +x) to its place against
// the globe.
double StarRotationEpoch(const std::tm& date);

// libnova 0.16 returns the Sun's and the Moon's places referred to the J2000
// equinox, while mean sidereal time counts from the equinox of date. Left as
// they are, the hour angles are off by the precession accumulated since 2000
// (0.1 deg in 1992, over 0.3 deg by 2025, growing). This moves a place to the
// equinox of `julianDay`.
struct ln_equ_posn EquinoxOfDate(const struct ln_equ_posn& j2000, double julianDay);
