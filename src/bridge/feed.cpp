// The live feed: one worker at a time fetches quotes and follows the market stream for the
// settings it was started with; every batch, fetched or streamed, enters the quotes in accept.
#include <algorithm>

#include "bridge/bridge.h"
#include "core/log.h"
#include "market/catalog.h"
#include "market/freshness.h"

namespace solvarine {
namespace {

std::string joinedIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

// A worker's settings still describe the feed when the source and the asset list are the
// same; other fields (thresholds, theme) may change without making its quotes wrong.
bool sameFeed(const Settings& a, const Settings& b) {
  return a.Source == b.Source && joinedIDs(a.Assets) == joinedIDs(b.Assets);
}

// The first pass always fetches; so does one after the wall clock was set back, rather than
// waiting for it to catch up with the last fetch.
bool fetchDue(const std::optional<absl::Time>& last, absl::Time now, absl::Duration spacing) {
  return !last || now < *last || now - *last >= spacing;
}

}  // namespace

void bridge::start() {
  if (fixture) return;
  std::shared_ptr<const Settings> s;  // never changed in place, so as good as a copy
  {
    std::lock_guard lock(mu);
    s = settings;
  }
  streams.start([this, s](const Context& ctx) { runFeed(ctx, *s); });
}

Status bridge::accept(const streamMessage& batch, const Settings& s) {
  const absl::Time now = clock();
  std::shared_ptr<const std::vector<Rate>> installed;
  std::vector<AlertEvent> alerts;
  std::map<std::string, int64_t> movements;
  {
    std::lock_guard lock(mu);
    if (!sameFeed(*settings, s)) return {};  // a superseded run's batch
    static const std::vector<Rate> kNone;
    const std::vector<Rate>& old = rates ? *rates : kNone;
    auto merged = streamRates(batch, old, s, now);
    if (!merged) return std::unexpected(merged.error());
    alerts = crossingAlerts(old, *merged, s, now);
    movements = priceMovements(old, *merged, s.Source, now);
    installed = std::make_shared<const std::vector<Rate>>(std::move(*merged));
    rates = installed;
  }
  Object payload;
  payload.set("alerts", alerts.empty() ? Value(nullptr) : Value(std::move(alerts)))
      .set("movements", std::move(movements))
      .set("rates", installed);
  write(event("rates", std::move(payload)));
  return {};
}

void bridge::mergeReceivedCatalog(const std::optional<std::vector<CatalogItem>>& received) {
  if (!received) return;
  std::lock_guard lock(mu);
  catalog = std::make_shared<const std::vector<CatalogItem>>(mergeCatalog(*catalog, *received));
}

void bridge::reportConnection(bool up) {
  {
    std::lock_guard lock(mu);
    connected = up;
  }
  write(event("connection", up));
}

void bridge::reportStreamUp(const Settings& s) {
  logInfo("feed", "stream up: %s quotes of %s", s.Source, joinedIDs(s.Assets));
  reportConnection(true);
}

void bridge::feedFetch(const Context& ctx, const Settings& s) {
  auto reply = api.prices(ctx, s.Source, s.Assets);
  if (!reply) return;  // no event; the stream is still tried, the next fetch waits its turn
  mergeReceivedCatalog(reply->Catalog);
  // Everything the service sent, also entries the merge left out.
  write(event("catalog", reply->Catalog));
  (void)accept(streamMessage{"snapshot", s.Source, "", "", std::move(reply->Items)}, s);
}

void bridge::runFeed(const Context& ctx, const Settings& s) {
  const auto wait = feedTimes.wait ? feedTimes.wait
                                   : [](const Context& c, std::chrono::milliseconds d) {
                                       return c.sleepFor(d);
                                     };
  std::chrono::milliseconds backoff = feedTimes.firstRetry;
  std::optional<absl::Time> lastFetch;
  while (!ctx.cancelled()) {
    const absl::Time t = clock();
    if (fetchDue(lastFetch, t, absl::FromChrono(feedTimes.fetchSpacing))) {
      feedFetch(ctx, s);
      lastFetch = t;  // also after a failed fetch: the service is not asked again at once
    }
    Error ended = stream(
        ctx, api, [&](bool up) { up ? reportStreamUp(s) : reportConnection(false); },
        [&](const streamMessage& m) {
          backoff = feedTimes.firstRetry;  // the link works: a drop now is worth a quick retry
          return accept(m, s);
        },
        s, feedTimes.stream);
    std::chrono::milliseconds delay = backoff;
    if (ended.api) delay = std::max(delay, absl::ToChronoMilliseconds(ended.api->retryAfter));
    // Logged before the event, so that whoever reads the event finds the reason already there.
    if (ctx.cancelled()) {
      logDebug("feed", "stream closed: the feed was stopped");
    } else {
      logWarn("feed", "stream down: %s; next attempt in %s", described(ended),
              absl::FormatDuration(absl::FromChrono(delay)));
    }
    reportConnection(false);
    if (ctx.cancelled() || !wait(ctx, delay)) return;
    backoff = std::min(backoff * 2, feedTimes.longestRetry);
  }
}

}  // namespace solvarine
