#pragma once
// The one state record of the process: settings, catalogue, quotes and the rest, shared by the
// command loop, the clock and news tasks and the feed worker.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "bridge/protocol.h"
#include "core/context.h"
#include "core/error.h"
#include "json/object.h"
#include "market/records.h"
#include "market/settings.h"
#include "service/api.h"

namespace solvarine {

// The bridge's only way to read the time, so tests can move it by hand.
using WallClock = std::function<absl::Time()>;
// Receives each whole output line, "\n" included.
using LineSink = std::function<void(std::string_view)>;

struct BridgeOptions {
  std::string serviceHost;  // host or host:port of the market-data service
  WallClock clock = [] { return absl::Now(); };
  LineSink sink;            // standard output when empty
};

struct bridge {
  bridge(std::string dir, bool fixture, BridgeOptions options);

  std::mutex mu;      // the state lock: guards everything marked [mu]
  std::mutex output;  // one line on standard output at a time; never held together with mu
  API api;            // the market-data service client; its own lock guards the device identity

  const std::string dir;
  std::shared_ptr<const Settings> settings;                 // [mu] replaced whole, normalised
  std::shared_ptr<const std::vector<Rate>> rates;           // [mu] null until quotes arrive
  std::shared_ptr<const std::vector<CatalogItem>> catalog;  // [mu] grows by merges only
  bool connected = false;                                   // [mu] a live stream is set up
  const bool fixture;
  const WallClock clock;

  // Encodes `v` whole, then writes it as one line. A value that cannot be encoded, or a failed
  // write, leaves no trace: nothing is written and nobody is told.
  void write(const Value& v);

  // The ten-key object the front end draws from, copied under the state lock.
  Object snapshot();

  // Runs one command under its own 25-second deadline.
  Result<Value> handle(const command& c);

  // Starts or restarts the live feed for the current settings (nothing in fixture mode).
  void start();

  // Called by the clock task once a second: at most one reminder delivery and one prayer
  // notice, each written as an event after the state lock is released.
  void tick();

 private:
  Result<Value> methodSnapshot(const Context& ctx, const command& c);
  Result<Value> methodRefresh(const Context& ctx, const command& c);
  Result<Value> methodSettings(const Context& ctx, const command& c);
  Result<Value> methodHistory(const Context& ctx, const command& c);

  LineSink sink_;
};

// Builds the bridge from the data directory and the embedded data. Fails with a message for
// standard error when a data file the bridge cannot do without is unusable.
Result<std::unique_ptr<bridge>> openBridge(const std::string& dir, bool fixture,
                                           BridgeOptions options = {});

}  // namespace solvarine
