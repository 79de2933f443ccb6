/*
 * Checks the Jalali conversion against known dates and the text forms built on it. The dates sit
 * where the arithmetic changes course: year ends of 29 and 30 days, the step from 31-day to 30-day
 * months, and a Gregorian leap day. The zone tests use one instant that falls on different days in
 * Tehran and in UTC.
 */
#include "calendar/jalali.h"

#include <gtest/gtest.h>

#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "calendar/tehran_zone.h"

namespace solvarine {
namespace {

TEST(JalaliDate, FromGregorian) {
  const struct {
    absl::CivilDay gregorian;
    JalaliDate want;
  } cases[] = {
      {absl::CivilDay(2024, 3, 20), {1403, 1, 1}},    // Nowruz
      {absl::CivilDay(2024, 3, 19), {1402, 12, 29}},  // last day of a common year
      {absl::CivilDay(2025, 3, 20), {1403, 12, 30}},  // a 30-day twelfth month
      {absl::CivilDay(2025, 3, 21), {1404, 1, 1}},
      {absl::CivilDay(2024, 9, 21), {1403, 6, 31}},   // last of the 31-day months
      {absl::CivilDay(2024, 9, 22), {1403, 7, 1}},
      {absl::CivilDay(1979, 2, 11), {1357, 11, 22}},
      {absl::CivilDay(2000, 1, 1), {1378, 10, 11}},
      {absl::CivilDay(2024, 2, 29), {1402, 12, 10}},  // a Gregorian leap day
      {absl::CivilDay(2024, 12, 31), {1403, 10, 11}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, jalaliDate(c.gregorian)) << c.gregorian;
  }
}

// 21:00 UTC is 00:30 the next day in Tehran, so the same instant opens 1403 there while 1402 still
// has its last day in UTC.
TEST(JalaliDate, FollowsTheZoneOfTheTime) {
  absl::Time t = absl::FromCivil(absl::CivilSecond(2024, 3, 19, 21, 0, 0), absl::UTCTimeZone());
  EXPECT_EQ((JalaliDate{1403, 1, 1}), jalaliDate(ZonedTime{t, reminderZone()}));
  EXPECT_EQ((JalaliDate{1402, 12, 29}), jalaliDate(ZonedTime{t, absl::UTCTimeZone()}));
}

TEST(FormatJalali, PadsEveryField) {
  EXPECT_EQ("1403/01/01", formatJalali({1403, 1, 1}));
  // A three-digit year shows the zero padding, which keeps the text ten characters long.
  EXPECT_EQ("0999/12/30", formatJalali({999, 12, 30}));
  EXPECT_EQ("2024-03-05", isoDate(absl::CivilDay(2024, 3, 5)));
}

TEST(FormatDate, ByCalendarAndLanguage) {
  // 00:30 on 2024-03-20 in Tehran, still 2024-03-19 in UTC.
  ZonedTime nowruz{absl::FromCivil(absl::CivilSecond(2024, 3, 19, 21, 0, 0), absl::UTCTimeZone()),
                   reminderZone()};
  const struct {
    std::string calendar, language, want;
  } cases[] = {
      {"both", "en", "1403/01/01  \u2022  2024-03-20"},
      {"both", "fa",
       "\u06f1\u06f4\u06f0\u06f3/\u06f0\u06f1/\u06f0\u06f1  \u2022  "
       "\u06f2\u06f0\u06f2\u06f4-\u06f0\u06f3-\u06f2\u06f0"},
      {"jalali", "en", "1403/01/01"},
      {"gregorian", "fa", "\u06f2\u06f0\u06f2\u06f4-\u06f0\u06f3-\u06f2\u06f0"},
      {"gregorian", "en", "2024-03-20"},
      {"Jalali", "en", "2024-03-20"},  // names are compared exactly
      {"jalali", "FA", "1403/01/01"},
  };
  // Unknown names do not fail: "Jalali" falls through to the Gregorian date, and "FA" leaves the
  // digits in ASCII.
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, formatDate(nowruz, c.calendar, c.language)) << c.calendar << " " << c.language;
  }
  // The size is in bytes: two dates of 10, two spaces on each side of the bullet, and 3 bytes for
  // the bullet in UTF-8.
  EXPECT_EQ(27u, formatDate(nowruz, "both", "en").size());
}

}  // namespace
}  // namespace solvarine
