#pragma once
// The wait a Retry-After header asks for, bounded so a confused or hostile server cannot
// park the feed for longer than five minutes.

#include <string_view>

#include "absl/time/time.h"

namespace solvarine {

// `value` is the raw header text (empty when absent): whole seconds that fit 32 bits, or an
// HTTP date (IMF-fixdate, RFC 850, asctime; always GMT) measured from `now`. The result is
// clamped to 0..300 seconds; anything unreadable is 0.
absl::Duration retryAfter(std::string_view value, absl::Time now);

}  // namespace solvarine
