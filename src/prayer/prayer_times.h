#pragma once
// The day's prayer times for a city: a low-precision solar position and the hour angle at
// which the sun stands a given angle below the horizon. Fajr, dhuhr and maghrib only.

#include <string>
#include <vector>

#include "absl/time/time.h"
#include "calendar/tehran_zone.h"
#include "json/object.h"
#include "prayer/cities.h"

namespace solvarine {

struct prayerMoment {
  std::string Name;  // "fajr", "dhuhr" or "maghrib"
  ZonedTime At;      // to the whole minute, read in the Tehran zone
};

struct SolarPosition {
  double declination;     // degrees
  double equationOfTime;  // hours
};

// a modulo b, in [0, b) for positive b.
double positiveMod(double a, double b);

// The sun at `hour` hours of mean time at `longitude` on the UTC day starting at `date`.
SolarPosition solarPosition(const ZonedTime& date, double longitude, double hour);

// Fajr, dhuhr and maghrib of t's civil date in the Tehran zone, in that order; a time the sun
// never reaches that day is left out.
std::vector<prayerMoment> prayerTimes(const ZonedTime& t, const PrayerCity& city);

// {"name": "fajr", "time": "04:44"}: the prayer's own clock time in its zone.
Object prayerObject(const prayerMoment& m);

}  // namespace solvarine
