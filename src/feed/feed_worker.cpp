#include "feed/feed_worker.h"

#include "absl/strings/str_join.h"
#include "core/log.h"
#include "feed/market_stream.h"
#include "feed/network_changes.h"
#include "feed/reconnect_policy.h"

namespace solvarine {
namespace {

// Catalogue entries first, then the quotes. A failed fetch writes nothing: the stream is still
// tried, and the next fetch waits its turn.
void fetchPrices(const Context& ctx, API& api, feedReceiver& receiver, const Settings& s) {
  auto reply = api.prices(ctx, s.Source, s.Assets);
  if (!reply) return;
  receiver.receiveCatalog(reply->Catalog);
  // A refused batch changes nothing; the stream's own batches follow.
  (void)receiver.accept(fetchedQuotes{s.Source, std::move(reply->Items)}, s);
}

}  // namespace

void runFeed(const Context& ctx, API& api, feedReceiver& receiver, const Settings& s,
             const feedTimings& timings, const std::function<absl::Time()>& clock,
             networkChanges* changes, netWatcher* watcher) {
  std::optional<streamNetwork> network;
  if (changes) {
    network.emplace(streamNetwork{.changes = *changes, .watcher = watcher, .lastPath = {}, .judged = 0});
  }
  // A network change the last stream did not judge cuts a wait short: the network that failed
  // the last attempt may be back.
  const auto wait = timings.wait ? timings.wait
                                 : [&network](const Context& c, std::chrono::milliseconds d) {
                                     if (!network) return c.sleepFor(d);
                                     auto waited = network->changes.waitFor(c, d, network->judged);
                                     if (waited == networkChanges::waited::changed) {
                                       logInfo("feed", "the network changed: next attempt now");
                                     }
                                     return waited != networkChanges::waited::cancelled;
                                   };
  reconnectPolicy policy(timings.reconnect);
  while (!ctx.cancelled()) {
    const absl::Time t = clock();
    if (policy.fetchDue(t)) {
      fetchPrices(ctx, api, receiver, s);
      policy.fetched(t);
    }
    // A set-up stream that drops is reported "connection" false twice: first here, by the
    // connection's own end, then below by the end of the attempt, which every attempt reports,
    // set up or not.
    const auto onConnection = [&](bool up) {
      if (up) logInfo("feed", "stream up: %s quotes of %s", s.Source, absl::StrJoin(s.Assets, ","));
      receiver.reportConnection(up);
    };
    const auto onMessage = [&](const streamMessage& m) {
      policy.delivered();
      return receiver.accept(m, s);
    };
    const Error ended = stream(ctx, api, onConnection, onMessage, s, timings.stream,
                               network ? &*network : nullptr);
    const std::chrono::milliseconds delay = policy.waitAfter(streamEnd::of(ended));
    // Logged before the event, so that whoever reads the event finds the reason already there.
    if (ctx.cancelled()) {
      logDebug("feed", "stream closed: the feed was stopped");
    } else {
      logWarn("feed", "stream down: %s; next attempt in %s", described(ended),
              absl::FormatDuration(absl::FromChrono(delay)));
    }
    receiver.reportConnection(false);  // the end of the attempt
    if (ctx.cancelled() || !wait(ctx, delay)) return;
  }
}

}  // namespace solvarine
