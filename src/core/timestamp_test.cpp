#include "core/timestamp.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ("0001-01-01T00:00:00Z", formatRFC3339(zeroTime(), absl::FixedTimeZone(12600)));
  EXPECT_EQ(zeroTime(), parseRFC3339("0001-01-01T00:00:00Z")->at);
}

}  // namespace
}  // namespace solvarine
