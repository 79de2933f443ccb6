#pragma once
// RFC 3339 instants as the service and the data files write them.

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace solvarine {

// An instant together with the UTC offset it was written with.
struct OffsetTime {
  absl::Time at;
  int offsetSeconds = 0;
};

// 0001-01-01T00:00:00Z: "never" for delivery times, "no quote used" for conversions.
absl::Time zeroTime();

// Reads yyyy-mm-ddThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm); nothing else is accepted.
std::optional<OffsetTime> parseRFC3339(std::string_view text);

// Writes the instant with the given offset, fractional seconds only when not zero (trailing
// zeros dropped) and "Z" for offset zero. The zero time is always 0001-01-01T00:00:00Z.
// What is written always reads back as the same instant: when the offset has seconds in it or
// would carry the year outside 0000-9999, UTC is written instead (and within a day of those
// ends, the offset +23:59 or -23:59 that keeps the year in range).
std::string formatRFC3339(absl::Time t, int offsetSeconds);
std::string formatRFC3339(const OffsetTime& t);
// The same, in the offset `zone` has at that instant.
std::string formatRFC3339(absl::Time t, const absl::TimeZone& zone);

}  // namespace solvarine
