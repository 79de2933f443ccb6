// last_rates.json as start-up reads it. What the check keeps is only what the bridge could have
// accepted, it writes back (as the next save would) to a file that loads as the same quotes,
// and what the snapshot shows of it is the selected assets' quotes in their order.
#include <cstddef>
#include <cstdint>

#include "core/timestamp.h"
#include "fuzz_support.h"
#include "market/catalog.h"
#include "market/last_known.h"
#include "settings/price_sources.h"
#include "store/data_files.h"

using namespace solvarine;
using fuzz::require;

namespace {

// Decoded and checked as openBridge does; nothing when the file would be ignored whole.
std::optional<lastKnownQuotes> load(std::string_view text) {
  // The ids view the catalogue's strings, so the catalogue must live as long.
  static const std::vector<CatalogItem> catalog = offlineCatalog();
  static const std::vector<std::string_view> ids = catalogIDs(catalog);
  lastKnownQuotes read;
  read.Version = 0;
  if (!decodeJSON(text, read)) return std::nullopt;
  std::string dropped;
  auto checked = checkLastKnown(std::move(read), ids, dropped);
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Over the start-up limit: never decoded.
  if (size > dataFileRuleOf(dataFile::lastRates).limit) return 0;
  auto kept = load(fuzz::text(data, size));
  if (!kept) return 0;
  for (const auto& [source, list] : kept->Sources) {
    require(findPriceSource(source) != nullptr, "kept lists are of known sources");
    require(list.Rates && !list.Rates->empty(), "kept lists hold quotes");
    for (const Rate& r : *list.Rates) {
      require(validPrice(r.Price) && parseRFC3339(r.ObservedAt).has_value(), "kept quotes are usable");
    }
  }
  auto written = encodeJSON(*kept, /*indent=*/true);
  require(written.has_value(), "kept quotes encode");
  auto again = load(*written);
  require(again.has_value() && again->Sources.size() == kept->Sources.size(), "written file loads whole");
  for (const auto& [source, list] : kept->Sources) {
    const lastKnownList& back = again->Sources.at(source);
    require(back.SavedAt == list.SavedAt && *back.Rates == *list.Rates, "written file reads back the same");
  }
  static const std::vector<std::string> assets = {"usd-irt", "aed-irt", "gold-18k", "coin-emami"};
  if (auto view = lastKnownFor(*kept, "kovalic", assets)) {
    size_t next = 0;
    for (const Rate& r : view->Rates) {
      while (next < assets.size() && assets[next] != r.ID) ++next;
      require(next < assets.size(), "the view holds selected assets in their order");
      ++next;
    }
  }
  return 0;
}
