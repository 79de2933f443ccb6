// How quotes enter the bridge: accept (from the feed worker and "refresh"), the last-known
// quotes each accepted list becomes, the catalogue merge, the connection flag, and starting the
// feed worker (feed/feed_worker.h) that sends them.
#include <map>

#include "absl/strings/str_join.h"
#include "bridge/bridge.h"
#include "market/catalog.h"
#include "market/freshness.h"

namespace solvarine {
namespace {

// A worker's settings still describe the feed when the source and the asset list are the
// same; other fields (thresholds, theme) may change without making its quotes wrong.
bool sameFeed(const Settings& a, const Settings& b) {
  return a.Source == b.Source && absl::StrJoin(a.Assets, ",") == absl::StrJoin(b.Assets, ",");
}

// Quotes for `assets` in their order, taken from `held` (the last one when an id repeats);
// assets without a quote are left out.
std::shared_ptr<const std::vector<Rate>> reorderQuotes(const std::vector<Rate>& held,
                                                       const std::vector<std::string>& assets) {
  auto out = std::make_shared<std::vector<Rate>>();
  for (const std::string& id : assets) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if (it->ID == id) {
        out->push_back(*it);
        break;
      }
    }
  }
  return out;
}

}  // namespace

void bridge::start() {
  if (fixture_) return;
  // Never changed in place, so as good as a copy.
  std::shared_ptr<const Settings> s = currentSettings();
  streams_.start([this, s](const Context& ctx) {
    runFeed(ctx, *api_, *this, *s, feedTimes_, clock_, &changes_, watcher_.get());
  });
}

void bridge::stop() { streams_.stop(); }

Status bridge::accept(const streamMessage& batch, const Settings& s) {
  return acceptBatch(batch, s);
}

Status bridge::accept(const fetchedQuotes& batch, const Settings& s) {
  return acceptBatch(batch, s);
}

template <class Batch>
Status bridge::acceptBatch(const Batch& batch, const Settings& s) {
  const absl::Time now = clock_();
  {
    MutexLock lock(mu_);
    if (!sameFeed(*settings_, s)) return {};  // a superseded run's batch
    static const std::vector<Rate> kNone;
    const std::vector<Rate>& old = rates_ ? *rates_ : kNone;
    auto merged = streamRates(batch, old, s, now);
    if (!merged) return std::unexpected(merged.error());
    std::vector<AlertEvent> alerts = crossingAlerts(old, *merged, s, now);
    std::map<std::string, int64_t> movements = priceMovements(old, *merged, s.Source, now);
    rates_ = std::make_shared<const std::vector<Rate>>(std::move(*merged));
    rememberAccepted(s.Source, rates_, now);
    Object payload;
    payload.set("alerts", alerts.empty() ? Value(nullptr) : Value(std::move(alerts)))
        .set("movements", std::move(movements))
        .set("rates", rates_);
    // Queued with the install, so two batches' lines leave in the order they were installed
    // (the feed worker's and "refresh"'s may race).
    post(event("rates", std::move(payload)));
  }
  flush();
  return {};
}

void bridge::rememberAccepted(const std::string& source,
                              std::shared_ptr<const std::vector<Rate>> installed, absl::Time now) {
  if (fixture_) return;  // made-up quotes are nobody's last-known ones
  auto next = withAccepted(lastKnown_, source, std::move(installed), now);
  if (next == lastKnown_) return;
  lastKnown_ = next;
  // Handed over under the state lock, so versions reach the writer in the order they were
  // made; encoded and written on its thread, with no lock of ours held.
  if (lastKnownFile_) {
    lastKnownFile_->changed([next] { return encodeJSON(*next, /*indent=*/true); });
  }
}

void bridge::mergeReceivedCatalog(const std::optional<std::vector<CatalogItem>>& received) {
  MutexLock lock(mu_);
  mergeCatalogLocked(received);
}

void bridge::mergeCatalogLocked(const std::optional<std::vector<CatalogItem>>& received) {
  if (!received) return;
  catalog_ = std::make_shared<const std::vector<CatalogItem>>(mergeCatalog(*catalog_, *received));
}

void bridge::receiveCatalog(const std::optional<std::vector<CatalogItem>>& entries) {
  {
    MutexLock lock(mu_);
    mergeCatalogLocked(entries);
    // Everything the service sent, also entries the merge left out.
    post(event("catalog", entries));
  }
  flush();
}

void bridge::reportConnection(bool up) {
  {
    MutexLock lock(mu_);
    connected_ = up;
    post(event("connection", up));
  }
  flush();
}

void bridge::installSettings(std::shared_ptr<const Settings> next) {
  MutexLock lock(mu_);
  if (settings_->Source != next->Source) {
    rates_ = nullptr;
  } else if (rates_) {
    rates_ = reorderQuotes(*rates_, next->Assets);
  }
  settings_ = std::move(next);
}

}  // namespace solvarine
