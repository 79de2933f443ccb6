/*
 * Checks when a prayer counts as due: within its first minute, once per Tehran date, and as the
 * settings' city and sound switch say. The cases that call due() work with computed prayer times
 * and so are tied to known times of given days, while one test hands made-up moments to
 * firstDue(). Both lookups are const and record nothing, so the tests write Played themselves. The
 * last test covers the JSON form.
 */
#include "prayer/prayer_ledger.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "settings/settings.h"

namespace solvarine {
namespace {

absl::Time tehranAt(int y, int m, int d, int hh, int mm, int ss = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, ss), reminderZone());
}

// Tehran's fajr on 2024-03-20 is 04:44.
const absl::Time kFajr = tehranAt(2024, 3, 20, 4, 44);

// An empty string stands for nothing due. Calls without settings rely on the defaults having the
// sound on and leading to Tehran's times.
std::string dueName(const prayerLedger& ledger, absl::Time now, const Settings& settings = {}) {
  auto m = ledger.due(now, settings);
  return m ? m->Name : "";
}

// The window includes its start and excludes its end: an age of 0 to 59 seconds is due, 60 is not.
TEST(PrayerLedgerDue, WithinTheFirstMinuteOnly) {
  const struct {
    absl::Duration after;
    const char* want;
  } cases[] = {
      {absl::Seconds(-1), ""},
      {absl::ZeroDuration(), "fajr"},
      {absl::Seconds(30), "fajr"},
      {absl::Seconds(59), "fajr"},
      {absl::Seconds(60), ""},
      {absl::Seconds(61), ""},
      {absl::Hours(3), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, dueName(prayerLedger{}, kFajr + c.after)) << c.after;
}

TEST(PrayerLedgerDue, OncePerTehranDay) {
  const struct {
    const char* played;
    const char* want;
  } cases[] = {
      {"2024-03-20", ""},      // announced today
      {"2024-03-19", "fajr"},  // yesterday's entry does not block today
      {"2024-3-20", "fajr"},   // only the exact ISO date counts
  };
  for (const auto& c : cases) {
    prayerLedger ledger{{{"fajr", c.played}}};
    EXPECT_EQ(c.want, dueName(ledger, kFajr)) << c.played;
  }
  // Entries block by prayer name, so today's dhuhr and isha leave fajr due.
  prayerLedger other{{{"dhuhr", "2024-03-20"}, {"isha", "2024-03-20"}}};
  EXPECT_EQ("fajr", dueName(other, kFajr));
}

TEST(PrayerLedgerDue, FollowsTheSettings) {
  Settings quiet;
  quiet.PrayerSound = false;
  EXPECT_EQ("", dueName(prayerLedger{}, kFajr, quiet));

  // Saravan's dhuhr comes 43 minutes before Tehran's; an unknown city means Tehran.
  Settings saravan;
  saravan.PrayerCity = "1159713";
  Settings unknown;
  unknown.PrayerCity = "999";
  absl::Time saravanDhuhr = tehranAt(2025, 6, 21, 11, 23);
  EXPECT_EQ("dhuhr", dueName(prayerLedger{}, saravanDhuhr, saravan));
  EXPECT_EQ("", dueName(prayerLedger{}, saravanDhuhr));
  // Ten seconds after Tehran's dhuhr of 12:06, which shows that the unknown id fell back to
  // Tehran.
  EXPECT_EQ("dhuhr", dueName(prayerLedger{}, tehranAt(2025, 6, 21, 12, 6, 10), unknown));
}

TEST(PrayerLedgerDue, SummerFajrCountsForTheTehranDate) {
  // 03:02 Tehran is 23:32 UTC the day before; the ledger records the Tehran date.
  EXPECT_EQ("fajr", dueName(prayerLedger{}, tehranAt(2025, 6, 21, 3, 2, 5)));
  // Only the Tehran date blocks; 2025-06-20, the UTC date at this instant, does not.
  EXPECT_EQ("", dueName(prayerLedger{{{"fajr", "2025-06-21"}}}, tehranAt(2025, 6, 21, 3, 2, 5)));
  EXPECT_EQ("fajr", dueName(prayerLedger{{{"fajr", "2025-06-20"}}}, tehranAt(2025, 6, 21, 3, 2, 5)));
}

TEST(PrayerLedgerFirstDue, TwoAtOnceGoOneAfterTheOther) {
  absl::Time now = kFajr + absl::Seconds(20);
  ZonedTime justNow{now - absl::Seconds(10), reminderZone()};
  std::vector<prayerMoment> both = {{"fajr", justNow}, {"dhuhr", justNow}};
  prayerLedger ledger;
  // firstDue takes its list by value, so moving a moment out of it leaves `both` whole for the
  // next calls.
  ASSERT_EQ("fajr", ledger.firstDue(both, now).value().Name);
  ledger.Played["fajr"] = "2024-03-20";
  ASSERT_EQ("dhuhr", ledger.firstDue(both, now).value().Name);
  ledger.Played["dhuhr"] = "2024-03-20";
  EXPECT_FALSE(ledger.firstDue(both, now).has_value());
  // Once the minute is over the second one is lost, not delayed.
  prayerLedger fajrOnly{{{"fajr", "2024-03-20"}}};
  // Both moments are now 10 + 50 = 60 seconds old, just outside the window.
  EXPECT_FALSE(fajrOnly.firstDue(both, now + absl::Seconds(50)).has_value());
}

TEST(PrayerLedgerFile, KeepsUnknownKeysAndClearsOnNull) {
  prayerLedger ledger;
  // "Played" matches the field despite its capital, and "x" is kept although it is no date.
  ASSERT_TRUE(decodeJSON(std::string_view(R"({"Played":{"fajr":"2025-06-21","isha":"x"}})"), ledger));
  EXPECT_EQ("{\n  \"played\": {\n    \"fajr\": \"2025-06-21\",\n    \"isha\": \"x\"\n  }\n}",
            encodeJSON(ledger, true).value());
  // null empties the map that the first decode filled.
  ASSERT_TRUE(decodeJSON(std::string_view(R"({"played":null})"), ledger));
  EXPECT_TRUE(ledger.Played.empty());
}

}  // namespace
}  // namespace solvarine
