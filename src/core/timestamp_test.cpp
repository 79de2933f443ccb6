/*
 * Tests the RFC 3339 reader and writer, first with fixed tables and then with each other. The
 * tables pin down which texts are read and which exact form is written. A seeded random sweep then
 * writes instants in zones with awkward offsets and reads them back, expecting the same instant.
 * The last table fixes when the local form gives way to UTC or to a 23:59 offset, a choice the
 * sweep would not notice.
 */
#include "core/timestamp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"

namespace solvarine {
namespace {

TEST(Timestamp, ParsesOnlyRfc3339) {
  const struct {
    std::string_view text;
    bool ok;
    int offset;
  } cases[] = {
      {"2025-03-21T09:05:00Z", true, 0},
      {"2025-03-21T09:05:00.123456789+03:30", true, 12600},
      {"2025-03-21T09:05:00-05:00", true, -18000},
      {"2024-02-29T00:00:00Z", true, 0},
      {"2025-02-29T00:00:00Z", false, 0},
      {"2025-03-21T24:00:00Z", false, 0},
      {"2025-03-21 09:05:00Z", false, 0},
      {"2025-03-21T09:05:00", false, 0},
      {"2025-03-21T09:05:00.Z", false, 0},
      {"2025-03-21T09:05:00.1234567891Z", false, 0},
      {"2025-3-21T09:05:00Z", false, 0},
      {"2025-03-21T09:05:00Zx", false, 0},
      {"", false, 0},
  };
  for (auto [text, ok, offset] : cases) {
    auto t = parseRFC3339(text);
    EXPECT_EQ(ok, t.has_value()) << text;
    // Offsets are in seconds: +03:30 is 3 * 3600 + 30 * 60 = 12600. The 0 in a rejected row is a
    // filler that is not compared.
    if (t) {
      EXPECT_EQ(offset, t->offsetSeconds) << text;
    }
  }
}

TEST(Timestamp, OffsetsNameTheSameInstant) {
  EXPECT_EQ(parseRFC3339("2025-03-21T05:35:00Z")->at, parseRFC3339("2025-03-21T09:05:00+03:30")->at);
}

TEST(Timestamp, FormatsWithOwnOffsetAndMinimalFraction) {
  auto t = parseRFC3339("2025-03-21T09:05:00.5+03:30");
  EXPECT_EQ("2025-03-21T09:05:00.5+03:30", formatRFC3339(*t));
  EXPECT_EQ("2025-03-21T05:35:00.5Z", formatRFC3339(t->at, 0));
  EXPECT_EQ("2025-03-21T00:35:00.5-05:00", formatRFC3339(t->at, absl::FixedTimeZone(-18000)));
  // The zero time ignores the zone; otherwise this would read 0001-01-01T03:30:00+03:30.
  EXPECT_EQ("0001-01-01T00:00:00Z", formatRFC3339(zeroTime(), absl::FixedTimeZone(12600)));
  EXPECT_EQ(zeroTime(), parseRFC3339("0001-01-01T00:00:00Z")->at);
}

// Zones with the widest offsets, offsets of odd minutes, and local mean times with seconds.
const char* const kOddZones[] = {
    "UTC",           "Pacific/Kiritimati", "Etc/GMT+12",       "Etc/GMT-14",
    "Asia/Tehran",   "Asia/Kathmandu",     "America/St_Johns", "Africa/Monrovia",
    "Pacific/Chatham", "Europe/Amsterdam", "America/Sao_Paulo",
};

absl::TimeZone zoneNamed(const char* name) {
  absl::TimeZone z;
  // EXPECT, since ASSERT needs a function returning void. A zone that fails to load leaves UTC in
  // z, so the test runs on but is marked as failed.
  EXPECT_TRUE(absl::LoadTimeZone(name, &z)) << name;
  return z;
}

// Any text the reader accepts: every field across its whole range, offsets to +-23:59.
std::string randomTimestamp(std::mt19937_64& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  absl::CivilMonth month(pick(0, 9999), pick(1, 12));
  // Distance between the first days of two months, so leap years come out right: 29 for February
  // 2024. December 9999 works too, as civil years go past 9999.
  int days = static_cast<int>(absl::CivilDay(month + 1) - absl::CivilDay(month));
  absl::CivilDay day = absl::CivilDay(month) + pick(0, days - 1);
  std::string text = absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02d", day.year(), day.month(),
                                     day.day(), pick(0, 23), pick(0, 59), pick(0, 59));
  // Zero digits leaves the point out as well, because the reader refuses a bare one; nine is the
  // most it takes.
  if (int digits = pick(0, 9); digits > 0) {
    text += '.';
    for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + pick(0, 9));
  }
  int offset = pick(-(23 * 60 + 59), 23 * 60 + 59);
  // The offset is in minutes here. Zero comes out as "Z" or "+00:00", so both spellings get read.
  if (offset == 0 && pick(0, 1)) return text + "Z";
  // The sign is taken from the whole offset: -30 gives "-00:30", where the hour alone, 0, would
  // have lost it.
  return text + absl::StrFormat("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                                std::abs(offset) % 60);
}

TEST(Timestamp, WhatIsWrittenReadsBackInEveryZone) {
  // The first and fourth texts lie outside years 0000-9999 once in UTC: 0000-01-01T00:00:00+23:59
  // is a minute past midnight on the last day of the year before.
  std::vector<std::string> texts = {
      "0000-01-01T00:00:00+23:59", "0000-01-01T00:00:00-23:59", "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999-23:59", "9999-12-31T23:59:59.999999999+23:59",
      "9999-12-31T23:59:59Z", "1900-01-01T00:00:00Z", "1800-06-01T12:00:00.000000001+00:00"};
  // The fixed seed repeats the same texts on every run of a build, so a failure can be reproduced.
  std::mt19937_64 rng(20250321);
  for (int i = 0; i < 3000; ++i) texts.push_back(randomTimestamp(rng));
  for (const char* name : kOddZones) {
    absl::TimeZone zone = zoneNamed(name);
    for (const std::string& text : texts) {
      auto read = parseRFC3339(text);
      ASSERT_TRUE(read) << text;
      std::string written = formatRFC3339(read->at, zone);
      auto back = parseRFC3339(written);
      // ASSERT stops the test before an empty result is dereferenced below.
      ASSERT_TRUE(back) << text << " in " << name << " was written " << written;
      ASSERT_EQ(read->at, back->at) << text << " in " << name << " was written " << written;
    }
  }
}

TEST(Timestamp, FallsBackToUtcOnlyWhenTheLocalFormWouldNotReadBack) {
  const struct {
    const char* text;
    const char* zone;
    const char* want;
  } cases[] = {
      {"2025-03-21T05:35:00Z", "Asia/Tehran", "2025-03-21T09:05:00+03:30"},
      {"2025-03-21T05:35:00Z", "Asia/Kathmandu", "2025-03-21T11:20:00+05:45"},
      {"9999-12-31T23:59:59Z", "Pacific/Kiritimati", "9999-12-31T23:59:59Z"},
      {"9999-12-31T09:59:59Z", "Pacific/Kiritimati", "9999-12-31T23:59:59+14:00"},
      {"0000-01-01T00:00:00Z", "Etc/GMT+12", "0000-01-01T00:00:00Z"},
      // Local mean time before 1946 was 3:25:44 ahead: a whole-minute offset cannot say it.
      {"1900-01-01T00:00:00Z", "Asia/Tehran", "1900-01-01T00:00:00Z"},
      // Before year 0000 or after 9999 even in UTC: the widest offset brings it back.
      {"0000-01-01T05:00:00+06:00", "UTC", "0000-01-01T22:59:00+23:59"},
      {"9999-12-31T20:00:00-05:00", "Pacific/Kiritimati", "9999-12-31T01:01:00-23:59"},
  };
  // Kiritimati is 14 hours ahead, so 09:59:59Z on the last day just fits as 23:59:59+14:00, while
  // 23:59:59Z would fall in year 10000 and stays in UTC.
  for (auto [text, zone, want] : cases) {
    EXPECT_EQ(want, formatRFC3339(parseRFC3339(text)->at, zoneNamed(zone))) << text << " " << zone;
  }
}

}  // namespace
}  // namespace solvarine
