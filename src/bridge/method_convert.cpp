// The "convert" method: fresh quotes of the source the front end names, exact conversion,
// display text in the user's language; when the front end allows it and the service cannot be
// reached, the last quotes the bridge accepted from that source instead, marked as such.

#include <map>
#include <optional>

#include "bridge/methods.h"
#include "converter/conversion.h"
#include "converter/currencies.h"
#include "converter/format.h"
#include "settings/price_sources.h"

namespace solvarine {
namespace {

struct convertParams {
  std::string Source;  // empty means "kovalic"
  std::string Amount;  // as typed
  std::string From;
  std::string To;
  bool AllowLastKnown = false;  // answer from the last-known quotes when the service is out of reach
};

}  // namespace

template <>
struct JsonRecord<convertParams> {
  static constexpr auto fields = std::make_tuple(
      field("source", &convertParams::Source), field("amount", &convertParams::Amount),
      field("from", &convertParams::From), field("to", &convertParams::To),
      field("allow_last_known", &convertParams::AllowLastKnown));
};

namespace {

// The quotes a conversion needs, from one request; none is made when none is needed. Asked on
// every conversion, fixture mode included: the live feed's quotes may be of another source and
// of other assets.
Result<std::map<std::string, Rate>> fetchQuotes(const methodContext& m, const std::string& source,
                                                const std::vector<std::string>& ids) {
  std::map<std::string, Rate> quotes;
  if (ids.empty()) return quotes;
  auto fetched = m.prices(source, ids);
  if (!fetched) return std::unexpected(fetched.error());
  for (Rate& r : *fetched) quotes.insert_or_assign(r.ID, std::move(r));
  return quotes;
}

// The last-known quotes of `source` for `ids`, indexed by id; nothing unless every one is there.
std::optional<std::map<std::string, Rate>> lastKnownQuotes(const methodContext& m,
                                                           const std::string& source,
                                                           const std::vector<std::string>& ids) {
  auto held = m.lastKnownQuotes(source);
  if (!held) return std::nullopt;
  std::map<std::string, Rate> quotes;
  for (const Rate& r : *held) quotes.insert_or_assign(r.ID, r);
  for (const std::string& id : ids) {
    if (!quotes.contains(id)) return std::nullopt;
  }
  return quotes;
}

// The conversion with the last-known quotes, after `fetchFailed` said the service was out of
// reach. Whatever keeps them from serving (a quote missing or unusable) gives today's answer,
// the fetch's failure; a failure of the request itself (the amount, the pair) stands.
Result<conversionResult> convertLastKnown(const methodContext& m, const convertParams& p,
                                          const std::string& source,
                                          const std::vector<std::string>& ids,
                                          const std::vector<CatalogItem>& catalog,
                                          const Error& fetchFailed) {
  auto quotes = lastKnownQuotes(m, source, ids);
  if (!quotes) return std::unexpected(fetchFailed);
  auto result = convertCurrency(p.Amount, p.From, p.To, source, *quotes, m.now(), catalog);
  if (!result && quoteUnavailable(result.error())) return std::unexpected(fetchFailed);
  // Not fetched for this conversion: stale, however recent each quote is.
  if (result) result->Stale = true;
  return result;
}

}  // namespace

Result<Value> methodConvert(const methodContext& m, const command& c) {
  convertParams p;
  if (auto decoded = decodeParams(c, p); !decoded) return std::unexpected(decoded.error());
  // Both stay valid unlocked while the request waits for the service.
  std::shared_ptr<const Settings> settingsCopy = m.settings();
  std::shared_ptr<const std::vector<CatalogItem>> catalogCopy = m.catalog();
  std::string source = p.Source.empty() ? std::string(kDefaultPriceSource) : p.Source;
  if (!validConverterSource(source)) return fail("invalid converter source");

  const std::vector<std::string> ids = conversionRequiredQuotes(p.From, p.To);
  auto quotes = fetchQuotes(m, source, ids);
  // Only when the service could not be reached at all (no connection, a TLS failure, a
  // time-out), never for an answer from it (a refused signature, a 4xx).
  const bool lastKnown = !quotes && p.AllowLastKnown && quotes.error().unreachable();
  if (!quotes && !lastKnown) return std::unexpected(quotes.error());
  auto result = lastKnown
                    ? convertLastKnown(m, p, source, ids, *catalogCopy, quotes.error())
                    : convertCurrency(p.Amount, p.From, p.To, source, *quotes, m.now(), *catalogCopy);
  if (!result) return std::unexpected(result.error());

  Object answer;
  answer.set("amount", conversionFormat(result->Value, settingsCopy->Language))
      .set("observed_at", formatRFC3339(result->ObservedAt))
      .set("stale", result->Stale);
  if (lastKnown) answer.set("last_known", true);
  return Value(std::move(answer));
}

}  // namespace solvarine
