#pragma once
// The price sources the market-data service quotes, and every rule that differs between them.
// The settings accept exactly these ids, a conversion may ask only these, and freshness takes
// their windows from here.

#include <array>
#include <string_view>

#include "absl/time/time.h"

namespace solvarine {

struct PriceSource {
  std::string_view id;
  absl::Duration staleWindow;  // age at which a quote without a window of its own goes stale
  bool floorsTomanPrices;      // conversions take its toman-priced quotes in whole toman
};

inline constexpr std::array<PriceSource, 4> kPriceSources = {{
    {"kovalic", absl::Seconds(420), false},
    {"tgju", absl::Seconds(420), false},
    {"bonbast", absl::Seconds(420), false},
    {"talair", absl::Seconds(300), true},
}};

// The source of fresh settings, and the one an empty converter source stands for.
inline constexpr std::string_view kDefaultPriceSource = "kovalic";

// How far an observation may lie after the current time and still count, whatever the source:
// a quote observed later is never fresh, and a streamed batch holding one is refused.
inline constexpr absl::Duration kFutureTolerance = absl::Seconds(60);

// The row of `id` (compared exactly), or nullptr for an id outside the table.
const PriceSource* findPriceSource(std::string_view id);

// The window of `source` for quotes that carry none of their own; 300 s for an id outside the
// table.
absl::Duration defaultStaleWindow(std::string_view source);

// True when conversions with `source` floor its toman-priced quotes; false for an unknown id.
bool floorsTomanPrices(std::string_view source);

}  // namespace solvarine
