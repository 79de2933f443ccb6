#pragma once
// The feed worker: one run of the live feed for one copy of the settings. It fetches prices
// when the reconnection policy says so, follows the market stream, and after every attempt
// waits as the policy says, until its context is cancelled. It keeps no quotes: everything it
// receives goes to a feedReceiver (the bridge), which holds the state and writes the events.

#include <functional>
#include <optional>
#include <vector>

#include "absl/time/time.h"
#include "core/context.h"
#include "core/error.h"
#include "feed/feed_timings.h"
#include "feed/stream_message.h"
#include "market/records.h"
#include "service/api.h"
#include "settings/settings.h"

namespace solvarine {

class networkChanges;
class netWatcher;

// What the feed worker needs from whoever holds the quotes, and nothing more.
class feedReceiver {
 public:
  // Merges a batch for `settings` (the run's own copy) into the quotes and writes "rates"; a
  // batch of a run whose settings are no longer in force is dropped without a word. An error
  // refuses the batch; a refused stream message ends its connection.
  virtual Status accept(const streamMessage& batch, const Settings& settings) = 0;
  virtual Status accept(const fetchedQuotes& batch, const Settings& settings) = 0;
  // The catalogue entries of a price fetch (none when the reply had none): merged into the
  // catalogue, then written as the "catalog" event exactly as received.
  virtual void receiveCatalog(const std::optional<std::vector<CatalogItem>>& entries) = 0;
  // Whether a stream is set up: recorded for the snapshot and written as "connection".
  virtual void reportConnection(bool up) = 0;

 protected:
  ~feedReceiver() = default;
};

// Runs the feed for `settings` until `ctx` is cancelled. `clock` is the wall clock the price
// fetches are spaced by. With `changes`, each stream judges the network changes against its
// connection (market_stream.h), and a change cuts short a wait between attempts; `watcher`,
// when there is one, follows the stream's connections.
void runFeed(const Context& ctx, API& api, feedReceiver& receiver, const Settings& settings,
             const feedTimings& timings, const std::function<absl::Time()>& clock,
             networkChanges* changes = nullptr, netWatcher* watcher = nullptr);

}  // namespace solvarine
