// The "convert" method: fresh quotes of the source the front end names, exact conversion,
// display text in the user's language.

#include <map>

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
};

}  // namespace

template <>
struct JsonRecord<convertParams> {
  static constexpr auto fields = std::make_tuple(
      field("source", &convertParams::Source), field("amount", &convertParams::Amount),
      field("from", &convertParams::From), field("to", &convertParams::To));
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

}  // namespace

Result<Value> methodConvert(const methodContext& m, const command& c) {
  convertParams p;
  if (auto decoded = decodeParams(c, p); !decoded) return std::unexpected(decoded.error());
  // Both stay valid unlocked while the request waits for the service.
  std::shared_ptr<const Settings> settingsCopy = m.settings();
  std::shared_ptr<const std::vector<CatalogItem>> catalogCopy = m.catalog();
  std::string source = p.Source.empty() ? std::string(kDefaultPriceSource) : p.Source;
  if (!validConverterSource(source)) return fail("invalid converter source");

  auto quotes = fetchQuotes(m, source, conversionRequiredQuotes(p.From, p.To));
  if (!quotes) return std::unexpected(quotes.error());
  auto result = convertCurrency(p.Amount, p.From, p.To, source, *quotes, m.now(), *catalogCopy);
  if (!result) return std::unexpected(result.error());

  Object answer;
  answer.set("amount", conversionFormat(result->Value, settingsCopy->Language))
      .set("observed_at", formatRFC3339(result->ObservedAt))
      .set("stale", result->Stale);
  return Value(std::move(answer));
}

}  // namespace solvarine
