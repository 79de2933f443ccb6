#include "settings/price_sources.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

// Ids match exactly; anything else is no source, with the 300-s window and prices untouched.
TEST(PriceSources, RulesOfEachSource) {
  const struct {
    std::string_view id;
    bool known;
    int64_t windowSeconds;
    bool floors;
  } cases[] = {
      {"kovalic", true, 420, false}, {"tgju", true, 420, false},  {"bonbast", true, 420, false},
      {"talair", true, 300, true},   {"TGJU", false, 300, false}, {"", false, 300, false},
      {"xe", false, 300, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.known, findPriceSource(c.id) != nullptr) << c.id;
    EXPECT_EQ(absl::Seconds(c.windowSeconds), defaultStaleWindow(c.id)) << c.id;
    EXPECT_EQ(c.floors, floorsTomanPrices(c.id)) << c.id;
  }
  EXPECT_EQ(4u, kPriceSources.size());
  EXPECT_TRUE(findPriceSource(kDefaultPriceSource));
}

}  // namespace
}  // namespace solvarine
