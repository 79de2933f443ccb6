/*
 * Builds the asset list from the JSON compiled into the program and folds later entries into it by
 * id. An embedded text that does not parse to an array gives an empty list instead of an error.
 * Merging works on a copy, so a caller's list stays as it was and views into its ids stay usable.
 */
#include "market/catalog.h"

#include <array>
#include <string>
#include <unordered_map>

namespace solvarine {

namespace embedded {
extern const std::string_view kCatalogJson;
}

bool validPrice(const std::optional<double>& price) {
  // Infinity passes the test against 0, so isfinite has to refuse it; a missing price stops at the
  // first operand, before it is dereferenced.
  return price && std::isfinite(*price) && *price > 0;
}

std::vector<CatalogItem> offlineCatalog() {
  std::vector<CatalogItem> items;
  auto j = parseJSON(embedded::kCatalogJson);
  if (!j || !j->is_array()) return items;
  // A bad row keeps what decoded of it; the list still reaches the bridge.
  (void)decodeJSON(*j, items);
  return items;
}

std::vector<std::string_view> catalogIDs(const std::vector<CatalogItem>& catalog) {
  std::vector<std::string_view> ids;
  ids.reserve(catalog.size());
  for (const CatalogItem& item : catalog) ids.push_back(item.ID);
  return ids;
}

std::vector<CatalogItem> mergeCatalog(const std::vector<CatalogItem>& current,
                                      const std::vector<CatalogItem>& received) {
  std::vector<CatalogItem> out = current;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < out.size(); ++i) index.emplace(out[i].ID, i);
  for (const CatalogItem& item : received) {
    if (item.ID.empty() || item.Name.empty() || item.NameEN.empty()) continue;
    // For a known id emplace changes nothing and yields the old slot. For a new one out.size() is
    // the slot the push_back below fills: with 55 entries it is 55, and a repeat of that id later
    // in `received` overwrites out[55] instead of adding a second entry.
    auto [it, added] = index.emplace(item.ID, out.size());
    if (added) {
      out.push_back(item);
    } else {
      out[it->second] = item;
    }
  }
  return out;
}

bool dollarPriced(std::string_view id) {
  static constexpr std::array<std::string_view, 11> kDollarPriced = {
      "bitcoin", "ethereum",   "tether",       "solana", "binancecoin", "ripple",
      "dogecoin", "cardano", "gold-ounce", "silver-ounce", "brent"};
  for (auto d : kDollarPriced) {
    if (d == id) return true;
  }
  return false;
}

}  // namespace solvarine
