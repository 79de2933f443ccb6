#include "feed/stream_message.h"

#include <cmath>
#include <map>
#include <set>

#include "core/timestamp.h"
#include "settings/price_sources.h"

namespace solvarine {
namespace {

constexpr size_t kMaxItems = 6;

// An unreadable time of a held quote counts as the earliest possible one.
absl::Time heldTime(const Rate& r) {
  auto t = parseRFC3339(r.ObservedAt);
  return t ? t->at : absl::InfinitePast();
}

// Both kinds of batch: the same checks, the same merge. The two message types are treated
// alike: neither removes quotes the batch does not mention.
Result<std::vector<Rate>> mergeBatch(const std::string& source, const std::vector<Rate>& items,
                                     const std::vector<Rate>& current, const Settings& settings,
                                     absl::Time now) {
  if (source != settings.Source || items.size() > kMaxItems) return fail("invalid stream message");
  std::set<std::string> wanted(settings.Assets.begin(), settings.Assets.end());
  std::map<std::string, Rate> merged;
  for (const Rate& r : current) {
    if (wanted.contains(r.ID)) merged.insert_or_assign(r.ID, r);
  }
  std::set<std::string> seen;
  for (const Rate& item : items) {
    if (!seen.insert(item.ID).second) return fail("duplicate rate");
    if (!wanted.contains(item.ID)) continue;
    if (item.Price && (!std::isfinite(*item.Price) || *item.Price < 0)) return fail("invalid price");
    if (item.ChangePercent && !std::isfinite(*item.ChangePercent)) {
      return fail("invalid change percent");
    }
    if (!item.Price || *item.Price == 0 || item.ObservedAt.empty()) continue;
    auto observed = parseRFC3339(item.ObservedAt);
    if (!observed || observed->at > now + kFutureTolerance) return fail("invalid observation time");
    auto held = merged.find(item.ID);
    if (held != merged.end()) {
      absl::Time heldAt = heldTime(held->second);
      // Equal times with a different price keep the held quote: the first price reported for
      // a moment stands.
      bool differs = held->second.Price && *held->second.Price != *item.Price;
      if (observed->at < heldAt || (observed->at == heldAt && differs)) continue;
    }
    merged.insert_or_assign(item.ID, item);
  }
  std::vector<Rate> out;
  for (const std::string& id : settings.Assets) {
    if (auto it = merged.find(id); it != merged.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace

Result<std::vector<Rate>> streamRates(const streamMessage& batch, const std::vector<Rate>& current,
                                      const Settings& settings, absl::Time now) {
  if (batch.Type != "snapshot" && batch.Type != "update") return fail("invalid stream message");
  return mergeBatch(batch.Source, batch.Items, current, settings, now);
}

Result<std::vector<Rate>> streamRates(const fetchedQuotes& batch, const std::vector<Rate>& current,
                                      const Settings& settings, absl::Time now) {
  return mergeBatch(batch.Source, batch.Items, current, settings, now);
}

}  // namespace solvarine
