// One text message of the market stream, merged into held quotes as the feed does. A batch the
// merge accepts yields quotes of the selected assets only, once each, in the settings' order,
// which the "rates" event writes and the front end reads back unchanged; movements and alerts
// against the held quotes never fail.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "absl/time/time.h"
#include "feed/stream_message.h"
#include "fuzz_support.h"
#include "market/freshness.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Settings settings = [] {
    Settings s;
    s.Assets = {"usd-irt", "tether", "gold-18k", "xau-usd"};
    s.Alerts = true;
    s.Thresholds = {{"usd-irt", {.Above = 90000, .Below = 0}}, {"tether", {.Above = 0, .Below = 80000}}};
    return s;
  }();
  static const absl::Time now = absl::FromUnixSeconds(1742535000);
  static const std::vector<Rate> held = [] {
    std::vector<Rate> rates(2);
    rates[0].ID = "usd-irt";
    rates[0].Price = 85000.0;
    rates[0].ObservedAt = "2025-03-21T05:29:00Z";
    rates[1].ID = "tether";
    rates[1].Price = 1.0;
    rates[1].TomanPrice = 84000.0;
    rates[1].ObservedAt = "2025-03-21T09:00:00+03:30";
    return rates;
  }();

  streamMessage message;
  if (!decodeJSON(fuzz::text(data, size), message)) return 0;
  auto merged = streamRates(message, held, settings, now);
  if (!merged) return 0;
  std::set<std::string> ids;
  size_t next = 0;
  for (const Rate& r : *merged) {
    while (next < settings.Assets.size() && settings.Assets[next] != r.ID) ++next;
    require(next < settings.Assets.size(), "quotes follow the selected assets' order");
    require(ids.insert(r.ID).second, "one quote per asset");
  }
  (void)priceMovements(held, *merged, settings.Source, now);
  (void)crossingAlerts(held, *merged, settings, now);
  auto written = encodeJSON(*merged);
  require(written.has_value(), "merged quotes encode");
  std::vector<Rate> again;
  require(decodeJSON(std::string_view(*written), again).has_value(), "merged quotes decode");
  require(again == *merged, "merged quotes read back the same");
  return 0;
}
