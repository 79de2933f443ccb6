#include "market/freshness.h"

#include <optional>
#include <unordered_map>

#include "core/timestamp.h"
#include "settings/price_sources.h"

namespace solvarine {
namespace {

// The last quote of each id wins, as a batch that repeats an id means its later entry.
std::unordered_map<std::string, const Rate*> indexByID(const std::vector<Rate>& quotes) {
  std::unordered_map<std::string, const Rate*> index;
  for (const Rate& r : quotes) index[r.ID] = &r;
  return index;
}

std::optional<absl::Time> observedAt(const Rate& r) {
  auto t = parseRFC3339(r.ObservedAt);
  if (!t) return std::nullopt;
  return t->at;
}

// Both observation times readable and the incoming one strictly later: a quote that is not
// newer than what was shown must neither colour the price nor fire an alert again.
bool observedLater(const Rate& previous, const Rate& incoming) {
  auto before = observedAt(previous);
  auto after = observedAt(incoming);
  return before && after && *after > *before;
}

// Tether's dollar price barely moves; its local toman quote is what users watch.
const std::optional<double>& comparedPrice(const Rate& r) {
  return r.ID == "tether" ? r.TomanPrice : r.Price;
}

}  // namespace

bool rateFresh(std::string_view source, absl::Time now, const Rate& rate) {
  if (!validPrice(rate.Price) || rate.Stale) return false;
  absl::Duration window = rate.StaleAfterSeconds > 0 ? absl::Seconds(rate.StaleAfterSeconds)
                                                     : defaultStaleWindow(source);
  auto observed = observedAt(rate);
  if (!observed || *observed > now + kFutureTolerance) return false;
  return now - *observed <= window;
}

std::map<std::string, int64_t> priceMovements(const std::vector<Rate>& previous,
                                              const std::vector<Rate>& incoming,
                                              std::string_view source, absl::Time now) {
  std::map<std::string, int64_t> moves;
  auto before = indexByID(previous);
  for (const Rate& in : incoming) {
    auto it = before.find(in.ID);
    if (it == before.end()) continue;
    const Rate& prev = *it->second;
    const auto& was = comparedPrice(prev);
    const auto& is = comparedPrice(in);
    if (!validPrice(was) || !validPrice(is) || !rateFresh(source, now, in)) continue;
    if (*was == *is || !observedLater(prev, in)) continue;
    moves[in.ID] = *is < *was ? -1 : 1;
  }
  return moves;
}

std::vector<AlertEvent> crossingAlerts(const std::vector<Rate>& previous,
                                       const std::vector<Rate>& incoming, const Settings& settings,
                                       absl::Time now) {
  std::vector<AlertEvent> alerts;
  if (!settings.Alerts) return alerts;
  auto before = indexByID(previous);
  for (const Rate& in : incoming) {
    auto prevIt = before.find(in.ID);
    auto limitIt = settings.Thresholds.find(in.ID);
    if (prevIt == before.end() || limitIt == settings.Thresholds.end()) continue;
    const Rate& prev = *prevIt->second;
    if (!prev.Price || !in.Price || !rateFresh(settings.Source, now, in)) continue;
    if (!observedLater(prev, in)) continue;
    const Threshold& limit = limitIt->second;
    double was = *prev.Price;
    double price = *in.Price;
    const std::string& name = settings.Language == "en" ? in.NameEN : in.Name;
    // One needs a rise and the other a fall, so at most one fires.
    if (limit.Above > 0 && was < limit.Above && limit.Above <= price) {
      alerts.push_back({in.ID, "above", price, limit.Above, name});
    }
    if (limit.Below > 0 && was > limit.Below && price <= limit.Below) {
      alerts.push_back({in.ID, "below", price, limit.Below, name});
    }
  }
  return alerts;
}

}  // namespace solvarine
