#pragma once
// The currencies the converter offers and the quotes a pair of them needs. The toman ("irt")
// is the common unit; the rial ("irr") is a tenth of it; "usd-irt" prices one US dollar in
// toman. A pair whose two sides are both priced in dollars is computed in dollars.

#include <string>
#include <string_view>
#include <vector>

#include "market/records.h"

namespace solvarine {

struct conversionCurrency {
  std::string ID;  // "irt", "irr" or a catalogue id
  std::string Name;
  std::string NameEN;
  std::string Code;

  bool operator==(const conversionCurrency&) const = default;
};

// Toman, rial, then one currency per catalogue entry in catalogue order (coins included).
std::vector<conversionCurrency> conversionCurrencies(const std::vector<CatalogItem>& catalog);

// True when `id` would be in conversionCurrencies(catalog), without building the list.
bool conversionCurrencyID(const std::vector<CatalogItem>& catalog, std::string_view id);

// "usd-irt" or one of the dollar-priced assets.
bool dollarSide(std::string_view id);
// Both ids on the dollar side: converted in US dollars, no "usd-irt" quote needed.
bool dollarPair(std::string_view from, std::string_view to);

// The asset ids whose quotes converting `from` into `to` needs, in the order they are used and
// without repeats; empty when none is. The ids are not validated here.
std::vector<std::string> conversionRequiredQuotes(std::string_view from, std::string_view to);

}  // namespace solvarine
