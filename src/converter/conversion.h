#pragma once
// Converting an amount between two currencies with quotes fetched for the purpose, in exact
// rationals; only the display text is ever rounded.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "converter/rational.h"
#include "core/error.h"
#include "core/timestamp.h"
#include "market/records.h"

namespace solvarine {

struct conversionResult {
  cpp_rational Value;                    // the converted amount
  cpp_rational Ratio;                    // units of "to" per unit of "from"
  bool Stale = false;                    // some quote used was not fresh
  OffsetTime ObservedAt{zeroTime(), 0};  // earliest observation used, with its own offset
  std::vector<Rate> Quotes;              // the quotes used, in conversionRequiredQuotes order
};

// The price sources a conversion may ask: those of kPriceSources, compared exactly.
bool validConverterSource(std::string_view source);

// Converts the typed `amount` from `from` into `to` with `quotes` (indexed by asset id) of
// `source`, judging freshness at `now`. Fails with "invalid conversion amount",
// "invalid currency pair", "quote unavailable: <id>", "quote unavailable: <id> local quote",
// "quote unavailable" or "conversion outside supported range".
Result<conversionResult> convertCurrency(std::string_view amount, std::string_view from,
                                         std::string_view to, std::string_view source,
                                         const std::map<std::string, Rate>& quotes, absl::Time now,
                                         const std::vector<CatalogItem>& catalog);

// True for each of the "quote unavailable" failures above, whatever id they name.
bool quoteUnavailable(const Error& e);

}  // namespace solvarine
