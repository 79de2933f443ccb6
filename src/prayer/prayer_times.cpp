#include "prayer/prayer_times.h"

#include <cmath>

namespace solvarine {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180;

double sinDeg(double d) { return std::sin(d * kRad); }
double cosDeg(double d) { return std::cos(d * kRad); }

// Two of the three prayers need the sun's position at a given hour of the day.
struct SunAt {
  SolarPosition sun;
  // Local solar noon in hours of mean time at the city's longitude.
  double noon() const { return positiveMod(12 - sun.equationOfTime, 24); }
  // Hours of the moment the sun is `angle` degrees below the horizon, before (side -1) or
  // after (side +1) noon. Not a number when the sun never gets there.
  double angleTime(double latitude, double angle, int side) const {
    double x = (-sinDeg(angle) - sinDeg(latitude) * sinDeg(sun.declination)) /
               (cosDeg(latitude) * cosDeg(sun.declination));
    return noon() + side * std::acos(x) / kRad / 15;
  }
};

}  // namespace

double positiveMod(double a, double b) { return std::fmod(std::fmod(a, b) + b, b); }

SolarPosition solarPosition(const ZonedTime& date, double longitude, double hour) {
  double days = static_cast<double>(absl::ToUnixSeconds(date.at)) / 86400 - 10957.5 + hour / 24 -
                longitude / 360;
  double g = positiveMod(357.529 + 0.98560028 * days, 360);
  double q = positiveMod(280.459 + 0.98564736 * days, 360);
  double l = positiveMod(q + 1.915 * sinDeg(g) + 0.020 * sinDeg(2 * g), 360);
  double e = 23.439 - 0.00000036 * days;
  double ra = positiveMod(std::atan2(cosDeg(e) * sinDeg(l), cosDeg(l)) / kRad / 15, 24);
  double declination = std::asin(sinDeg(e) * sinDeg(l)) / kRad;
  return {declination, q / 15 - ra};
}

std::vector<prayerMoment> prayerTimes(const ZonedTime& t, const PrayerCity& city) {
  absl::TimeZone tehran = reminderZone();
  absl::CivilDay day = absl::ToCivilDay(t.at, tehran);
  ZonedTime base{absl::FromCivil(day, absl::UTCTimeZone()), absl::UTCTimeZone()};
  auto sunAt = [&](double hour) { return SunAt{solarPosition(base, city.Longitude, hour)}; };
  const struct {
    const char* name;
    double hours;
  } values[] = {
      {"fajr", sunAt(5).angleTime(city.Latitude, 17.7, -1)},
      {"dhuhr", sunAt(12).noon()},
      {"maghrib", sunAt(18).angleTime(city.Latitude, 4.5, +1)},
  };
  std::vector<prayerMoment> moments;
  moments.reserve(3);
  for (const auto& v : values) {
    if (!std::isfinite(v.hours)) continue;
    // From mean time at the city's longitude to UTC; std::round takes halves away from zero.
    // A summer fajr comes before 00:00 UTC, so it lands on the UTC day before `base` while
    // still belonging to the Tehran date.
    double minutes = std::round((v.hours - city.Longitude / 15) * 60);
    moments.push_back({v.name, {base.at + absl::Minutes(minutes), tehran}});
  }
  return moments;
}

Object prayerObject(const prayerMoment& m) {
  Object o;
  o.set("name", m.Name).set("time", absl::FormatTime("%H:%M", m.At.at, m.At.zone));
  return o;
}

}  // namespace solvarine
