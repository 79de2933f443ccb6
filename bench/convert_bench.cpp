// One conversion as the "convert" method does it once the quotes have arrived: the amount
// parsed, three quotes checked and turned exact, the result formatted. No network.

#include <benchmark/benchmark.h>

#include <map>

#include "converter/amount.h"
#include "converter/conversion.h"
#include "converter/currencies.h"
#include "converter/format.h"
#include "core/timestamp.h"
#include "market/catalog.h"

namespace solvarine {
namespace {

const absl::Time kNow =
    absl::FromCivil(absl::CivilSecond(2025, 3, 21, 10, 0, 0), absl::UTCTimeZone());

Rate quote(std::string id, double price, std::optional<double> toman = std::nullopt) {
  Rate r;
  r.ID = std::move(id);
  r.Price = price;
  r.TomanPrice = toman;
  r.ObservedAt = "2025-03-21T13:29:50+03:30";
  return r;
}

// Tether to euro needs three quotes: tether's own, the dollar's and the euro's.
void BM_ConvertThreeQuotes(benchmark::State& state) {
  const std::vector<CatalogItem> catalog = offlineCatalog();
  const std::map<std::string, Rate> quotes = {{"tether", quote("tether", 1.0003, 60512.5)},
                                              {"usd-irt", quote("usd-irt", 60230.7)},
                                              {"eur-irt", quote("eur-irt", 65891.25)}};
  for (auto _ : state) {
    auto needed = conversionRequiredQuotes("tether", "eur-irt");
    auto r = convertCurrency("۱٬۲۵۰٫۷۵", "tether", "eur-irt", "kovalic", quotes, kNow, catalog);
    std::string shown = conversionFormat(r->Value, "fa");
    benchmark::DoNotOptimize(needed);
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(BM_ConvertThreeQuotes);

void BM_ParseAmount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(conversionParseAmount("۱٬۲۵۰٫۷۵"));
}
BENCHMARK(BM_ParseAmount);

void BM_Format(benchmark::State& state) {
  const cpp_rational value(cpp_int(123456789012345), cpp_int(7));
  for (auto _ : state) benchmark::DoNotOptimize(conversionFormat(value, "fa"));
}
BENCHMARK(BM_Format);

}  // namespace
}  // namespace solvarine
