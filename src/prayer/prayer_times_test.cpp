#include "prayer/prayer_times.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "json/object.h"
#include "prayer/cities.h"

namespace solvarine {
namespace {

ZonedTime tehran(int y, int m, int d, int hh = 12, int mm = 0) {
  return localTehranDate(absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, 0), reminderZone()));
}

// "fajr 04:44" for each moment, read in the moment's own zone.
std::vector<std::string> shown(const std::vector<prayerMoment>& moments) {
  std::vector<std::string> out;
  for (const prayerMoment& m : moments) {
    out.push_back(m.Name + " " + absl::FormatTime("%H:%M", m.At.at, m.At.zone));
  }
  return out;
}

TEST(PositiveMod, StaysInRange) {
  const struct {
    double a, b, want;
  } cases[] = {{-30, 360, 330}, {725, 360, 5}, {24, 24, 0}, {0, 24, 0}, {-0.5, 24, 23.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.want, positiveMod(c.a, c.b)) << c.a << " " << c.b;
}

TEST(PrayerTimes, KnownDays) {
  const struct {
    const char* city;
    ZonedTime day;
    std::vector<std::string> want;
  } cases[] = {
      {"112931", tehran(2024, 3, 20), {"fajr 04:44", "dhuhr 12:12", "maghrib 18:34"}},
      {"112931", tehran(2025, 12, 21), {"fajr 05:40", "dhuhr 12:02", "maghrib 17:15"}},
      {"112931", tehran(2025, 6, 21), {"fajr 03:02", "dhuhr 12:06", "maghrib 19:45"}},
      {"1159713", tehran(2025, 6, 21), {"fajr 02:56", "dhuhr 11:23", "maghrib 18:37"}},
      // Every instant of the Tehran date gives that date's times, also when UTC is a day behind.
      {"112931", tehran(2024, 3, 20, 0, 30), {"fajr 04:44", "dhuhr 12:12", "maghrib 18:34"}},
      {"112931", tehran(2024, 3, 20, 23, 59), {"fajr 04:44", "dhuhr 12:12", "maghrib 18:34"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(shown(prayerTimes(c.day, selectedPrayerCity(c.city))), testing::ElementsAreArray(c.want))
        << c.city << " " << c.day.civil();
  }
}

TEST(PrayerTimes, EveryCityGetsAllThreeOnItsTehranDate) {
  // At the solstices a city misplaced far north would lose fajr, and one misplaced east or west
  // would see its times slide towards another Tehran day.
  for (ZonedTime day : {tehran(2025, 6, 21), tehran(2025, 12, 21)}) {
    for (const PrayerCity& city : prayerCities()) {
      auto moments = prayerTimes(day, city);
      ASSERT_EQ(3u, moments.size()) << city.ID << " " << day.civil();
      for (const prayerMoment& m : moments) EXPECT_EQ(day.day(), m.At.day()) << city.ID << " " << m.Name;
      EXPECT_LT(moments[0].At.at, moments[1].At.at) << city.ID;
      EXPECT_LT(moments[1].At.at, moments[2].At.at) << city.ID;
    }
  }
}

TEST(PrayerTimes, TrueInstantsInTehran) {
  absl::Time t = absl::FromCivil(absl::CivilSecond(2024, 3, 19, 21, 0, 0), absl::UTCTimeZone());
  // Read in another zone, the time still means its Tehran date.
  auto moments = prayerTimes({t, absl::UTCTimeZone()}, selectedPrayerCity("112931"));
  ASSERT_EQ(3u, moments.size());
  EXPECT_EQ(absl::FromCivil(absl::CivilSecond(2024, 3, 20, 1, 14, 0), absl::UTCTimeZone()), moments[0].At.at);
  for (const prayerMoment& m : moments) EXPECT_EQ("Asia/Tehran", m.At.zone.name());
}

TEST(PrayerTimes, SummerFajrFallsOnTheUtcDayBefore) {
  auto moments = prayerTimes(tehran(2025, 6, 21), selectedPrayerCity("112931"));
  ASSERT_EQ("fajr", moments.at(0).Name);
  EXPECT_EQ(absl::FromCivil(absl::CivilSecond(2025, 6, 20, 23, 32, 0), absl::UTCTimeZone()), moments[0].At.at);
  EXPECT_EQ(absl::CivilDay(2025, 6, 21), moments[0].At.day());
}

TEST(PrayerTimes, LeavesOutAnAngleTheSunNeverReaches) {
  // Far north at midsummer the sun never sinks 17.7 degrees, and near the pole never 4.5.
  const struct {
    double latitude;
    std::vector<std::string> want;
  } cases[] = {
      {60, {"dhuhr", "maghrib"}},
      {75, {"dhuhr"}},
  };
  for (const auto& c : cases) {
    PrayerCity north{"1", "north", "North", c.latitude, 25};
    std::vector<std::string> names;
    for (const prayerMoment& m : prayerTimes(tehran(2025, 6, 21), north)) names.push_back(m.Name);
    EXPECT_EQ(c.want, names) << c.latitude;
  }
}

TEST(PrayerObject, NameAndTehranClockTime) {
  auto moments = prayerTimes(tehran(2024, 3, 20), selectedPrayerCity("112931"));
  EXPECT_EQ(R"({"name":"fajr","time":"04:44"})", encodeJSON(prayerObject(moments.at(0))).value());
}

}  // namespace
}  // namespace solvarine
