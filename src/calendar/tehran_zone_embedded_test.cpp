// Runs with TZDIR pointing at an empty folder (see CMakeLists.txt): the machine has no zone
// database, so Asia/Tehran can only come from the rules compiled into the program.
#include <gtest/gtest.h>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "calendar/jalali.h"
#include "calendar/tehran_zone.h"

namespace solvarine {
namespace {

absl::Time utc(int y, int m, int d, int hh, int mm) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, 0), absl::UTCTimeZone());
}

TEST(EmbeddedTehranZone, MachineHasNoZoneDatabase) {
  absl::TimeZone tz;
  EXPECT_FALSE(absl::LoadTimeZone("Europe/London", &tz));
}

TEST(EmbeddedTehranZone, CarriesTheHistoricalRules) {
  // A fixed +03:30 would give 15:30 in the summer of 2021, when Iran still kept daylight saving.
  const struct {
    absl::Time at;
    absl::CivilSecond want;
  } cases[] = {
      {utc(2021, 6, 21, 12, 0), absl::CivilSecond(2021, 6, 21, 16, 30, 0)},
      {utc(2021, 12, 21, 12, 0), absl::CivilSecond(2021, 12, 21, 15, 30, 0)},
      {utc(2024, 6, 21, 12, 0), absl::CivilSecond(2024, 6, 21, 15, 30, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, localTehranDate(c.at).civil()) << c.at;
  EXPECT_EQ("Asia/Tehran", reminderZone().name());
}

TEST(EmbeddedTehranZone, DatesFollowTehran) {
  EXPECT_EQ("1403/01/01", formatDate(localTehranDate(utc(2024, 3, 19, 21, 0)), "jalali", "en"));
}

}  // namespace
}  // namespace solvarine
