#include "converter/conversion.h"

#include <cmath>
#include <optional>

#include "converter/amount.h"
#include "converter/currencies.h"
#include "converter/decimal.h"
#include "market/catalog.h"
#include "market/freshness.h"
#include "settings/price_sources.h"

namespace solvarine {
namespace {

constexpr std::string_view kQuoteUnavailable = "quote unavailable";

std::unexpected<Error> unavailable(std::string_view id, std::string_view detail = "") {
  return fail(std::string(kQuoteUnavailable) + ": " + std::string(id) + std::string(detail));
}

cpp_rational powerOfTwo(int exponent) {
  cpp_int p = cpp_int(1) << std::abs(exponent);
  return exponent >= 0 ? cpp_rational(p) : cpp_rational(cpp_int(1), p);
}

// Whether the nearest 64-bit float to a non-negative value is finite and, for a positive value,
// not zero. Decided on the rational itself against exact edges, so that no library's own
// conversion to double, and the way it rounds, plays a part. Ties go to even: the half-way
// point above the largest double rounds to infinity, the one below the smallest subnormal
// rounds to zero.
bool fitsDouble(const cpp_rational& v) {
  static const cpp_rational kInfinityFrom = powerOfTwo(1024) - powerOfTwo(970);
  static const cpp_rational kZeroUpTo = powerOfTwo(-1075);
  if (v >= kInfinityFrom) return false;
  return v.is_zero() || v > kZeroUpTo;
}

// The quote's observation time when the quote may be used for `id` at `now`.
std::optional<OffsetTime> usableObservation(const Rate& q, std::string_view id, absl::Time now) {
  if (q.ID != id || !validPrice(q.Price)) return std::nullopt;
  auto observed = parseRFC3339(q.ObservedAt);
  if (!observed || observed->at > now + kFutureTolerance) return std::nullopt;
  return observed;
}

struct quoteValues {
  std::map<std::string, cpp_rational, std::less<>> value;  // the exact price of each quote used
  conversionResult result;
};

Status takeQuote(const std::string& id, std::string_view source,
                 const std::map<std::string, Rate>& quotes, absl::Time now, quoteValues& out) {
  auto it = quotes.find(id);
  if (it == quotes.end()) return unavailable(id);
  const Rate& q = it->second;
  auto observed = usableObservation(q, id, now);
  if (!observed) return unavailable(id);
  if (q.TomanPrice && !validPrice(q.TomanPrice)) return unavailable(id, " local quote");

  double price = *q.Price;
  // Some sources' toman prices are taken in whole toman; dollar prices keep their cents.
  if (floorsTomanPrices(source) && !dollarPriced(id)) price = std::floor(price);
  cpp_rational value = shortestDecimal(price);
  if (value.sign() <= 0) return fail(std::string(kQuoteUnavailable));

  out.value.insert_or_assign(id, value);
  conversionResult& r = out.result;
  r.Quotes.push_back(q);
  if (!r.Stale && !rateFresh(source, now, q)) r.Stale = true;
  if (r.ObservedAt.at == zeroTime() || observed->at < r.ObservedAt.at) r.ObservedAt = *observed;
  return {};
}

// What one unit of `id` is worth: in toman, or in US dollars within a dollar pair. Every value
// looked up here was stored by takeQuote, as conversionRequiredQuotes lists each of them.
cpp_rational unitValue(std::string_view id, std::string_view from, std::string_view to,
                       const quoteValues& q) {
  bool inDollars = dollarPair(from, to);
  if (from == to || id == "irt") return 1;
  if (id == "usd-irt" && inDollars) return 1;
  if (id == "irr") return cpp_rational(1, 10);
  const cpp_rational& quoted = q.value.find(id)->second;
  if (!dollarPriced(id) || inDollars) return quoted;
  // The asset's own toman quote, when the source has one, beats dollar price × dollar rate.
  for (const Rate& r : q.result.Quotes) {
    if (r.ID == id && r.TomanPrice) return shortestDecimal(*r.TomanPrice);
  }
  return quoted * q.value.find("usd-irt")->second;
}

}  // namespace

bool validConverterSource(std::string_view source) { return findPriceSource(source) != nullptr; }

Result<conversionResult> convertCurrency(std::string_view amount, std::string_view from,
                                         std::string_view to, std::string_view source,
                                         const std::map<std::string, Rate>& quotes, absl::Time now,
                                         const std::vector<CatalogItem>& catalog) {
  auto parsed = conversionParseAmount(amount);
  if (!parsed) return std::unexpected(parsed.error());
  if (!conversionCurrencyID(catalog, from) || !conversionCurrencyID(catalog, to)) {
    return fail("invalid currency pair");
  }
  quoteValues q;
  for (const std::string& id : conversionRequiredQuotes(from, to)) {
    if (auto taken = takeQuote(id, source, quotes, now, q); !taken) {
      return std::unexpected(taken.error());
    }
  }
  conversionResult& r = q.result;
  r.Ratio = unitValue(from, from, to, q) / unitValue(to, from, to, q);
  r.Value = *parsed * r.Ratio;
  if (!fitsDouble(r.Value)) return fail("conversion outside supported range");
  return std::move(r);
}

bool quoteUnavailable(const Error& e) {
  std::string_view m = e.message;
  return m == kQuoteUnavailable || m.starts_with(std::string(kQuoteUnavailable) + ": ");
}

}  // namespace solvarine
