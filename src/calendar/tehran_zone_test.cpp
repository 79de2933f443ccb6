// Runs with the machine zone set to America/New_York (see CMakeLists.txt): nothing below may
// depend on it.
#include "calendar/tehran_zone.h"

#include <gtest/gtest.h>

#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "calendar/jalali.h"

namespace solvarine {
namespace {

// Reads the fields in UTC, so the same numbers give the same instant whatever zone the machine is
// set to.
absl::Time utc(int y, int m, int d, int hh, int mm) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, 0), absl::UTCTimeZone());
}

// The load is checked with EXPECT because ASSERT macros cannot be used in a function that returns
// a value. After a failed load the caller still receives a zone, and the test is already marked as
// failed.
absl::TimeZone zone(const char* name) {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone(name, &tz)) << name;
  return tz;
}

TEST(TehranZone, IsTehranWhateverTheMachineZone) {
  // Stops the test if the machine zone is not the expected one, since on a machine already set to
  // Tehran the checks below would pass without proving anything.
  ASSERT_EQ("America/New_York", absl::LocalTimeZone().name()) << "run through ctest";
  EXPECT_EQ("Asia/Tehran", reminderZone().name());
  EXPECT_EQ("Asia/Tehran", localTehranDate(absl::Now()).zone.name());
}

TEST(TehranZone, KeepsTheInstantAndReadsItInTehran) {
  // 21:00 UTC plus 3:30 is 00:30 on 20 March, so the reading crosses midnight while the instant
  // must stay equal.
  absl::Time t = utc(2024, 3, 19, 21, 0);
  ZonedTime tehran = localTehranDate(t);
  EXPECT_EQ(t, tehran.at);
  EXPECT_EQ(absl::CivilSecond(2024, 3, 20, 0, 30, 0), tehran.civil());
  EXPECT_EQ(absl::CivilDay(2024, 3, 20), tehran.day());
}

TEST(TehranZone, DateDependsOnTheZoneOfTheReading) {
  // The same instant on three zones' calendars: only Tehran has reached Nowruz.
  absl::Time t = utc(2024, 3, 19, 21, 0);
  // In New York this instant is 17:00 on 19 March, and the last row repeats that result through
  // the machine's own zone.
  const struct {
    absl::TimeZone zone;
    const char* want;
  } cases[] = {
      {reminderZone(), "1403/01/01"},
      {absl::UTCTimeZone(), "1402/12/29"},
      {zone("America/New_York"), "1402/12/29"},
      {absl::LocalTimeZone(), "1402/12/29"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, formatJalali(jalaliDate(ZonedTime{t, c.zone}))) << c.zone.name();
  }
}

TEST(TehranZone, DateLineFollowsTehranOnAnotherMachineZone) {
  // 22:00 UTC is 01:30 on 20 March in Tehran but still 18:00 on 19 March in New York, so using the
  // machine zone would give 1402/12/29.
  EXPECT_EQ("1403/01/01", formatDate(localTehranDate(utc(2024, 3, 19, 22, 0)), "jalali", "en"));
}

TEST(TehranZone, UsesTheRealRulesNotAFixedOffset) {
  // Iran kept daylight saving until 2022.
  EXPECT_EQ(absl::CivilSecond(2021, 6, 21, 16, 30, 0), localTehranDate(utc(2021, 6, 21, 12, 0)).civil());
  // The same UTC hour reads one hour earlier than in 2021, so no single fixed offset can satisfy
  // both checks.
  EXPECT_EQ(absl::CivilSecond(2023, 6, 21, 15, 30, 0), localTehranDate(utc(2023, 6, 21, 12, 0)).civil());
}

}  // namespace
}  // namespace solvarine
