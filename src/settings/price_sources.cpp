/*
 * Looks a source id up by a linear scan of kPriceSources; both rule functions share that lookup
 * and substitute 300 s or false when no row matches.
 */
#include "settings/price_sources.h"

namespace solvarine {

const PriceSource* findPriceSource(std::string_view id) {
  for (const PriceSource& s : kPriceSources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

absl::Duration defaultStaleWindow(std::string_view source) {
  const PriceSource* s = findPriceSource(source);
  return s ? s->staleWindow : absl::Seconds(300);
}

bool floorsTomanPrices(std::string_view source) {
  const PriceSource* s = findPriceSource(source);
  return s && s->floorsTomanPrices;
}

}  // namespace solvarine
