#pragma once
// The one state record of the process: settings, catalogue, quotes and the rest, shared by the
// command loop, the clock and news tasks and the feed worker.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "bridge/protocol.h"
#include "core/context.h"
#include "core/error.h"
#include "feed/market_stream.h"
#include "feed/rate_streams.h"
#include "feed/stream_message.h"
#include "json/object.h"
#include "market/records.h"
#include "news/news_item.h"
#include "prayer/prayer_ledger.h"
#include "reminders/reminder_file.h"
#include "service/api.h"
#include "settings/settings.h"

namespace solvarine {

// The bridge's only way to read the time, so tests can move it by hand.
using WallClock = std::function<absl::Time()>;
// Receives each whole output line, "\n" included.
using LineSink = std::function<void(std::string_view)>;
// Quotes of `ids` from the price source `source`, in one request to the market-data service
// bound by `ctx`; the catalogue entries of the reply are not wanted by its callers.
using PriceFetcher = std::function<Result<std::vector<Rate>>(
    const Context& ctx, const std::string& source, const std::vector<std::string>& ids)>;

// How long the live feed waits between its steps. Production values by default; tests shorten
// the waits or record them instead of sleeping.
struct feedTimings {
  std::chrono::milliseconds firstRetry{5000};     // back-off after an attempt; doubles each time
  std::chrono::milliseconds longestRetry{120000};
  std::chrono::milliseconds fetchSpacing{30000};  // by the bridge's clock, between price fetches
  streamTimings stream;
  // Waits `d` unless `ctx` is cancelled first (then false). Context::sleepFor when empty.
  std::function<bool(const Context& ctx, std::chrono::milliseconds d)> wait;
};

struct BridgeOptions {
  std::string serviceHost;  // host or host:port of the market-data service
  WallClock clock = [] { return absl::Now(); };
  LineSink sink;            // standard output when empty
  PriceFetcher prices;      // replaces the service's prices request (tests)
  feedTimings feed;
};

struct bridge {
  bridge(std::string dir, bool fixture, BridgeOptions options);

  std::mutex mu;      // the state lock: guards everything marked [mu]
  std::mutex output;  // one line on standard output at a time; never held together with mu
  API api;            // the market-data service client; its own lock guards the device identity

  const std::string dir;
  const std::string serviceHost;  // for the addresses of announcement articles
  std::shared_ptr<const Settings> settings;                 // [mu] replaced whole, normalised
  std::shared_ptr<const std::vector<Rate>> rates;           // [mu] null until quotes arrive
  std::shared_ptr<const std::vector<CatalogItem>> catalog;  // [mu] grows by merges only
  // [mu] replaced whole, and only after reminders.json holds the new list.
  std::shared_ptr<const reminderFile> reminders = std::make_shared<const reminderFile>();
  newsQueue news;                                           // [mu] seen ids and the show queue
  prayerLedger prayers;                                     // [mu] prayer notices given
  bool connected = false;                                   // [mu] a live stream is set up
  const bool fixture;
  const WallClock clock;
  const PriceFetcher fetchPrices;
  const feedTimings feedTimes;

  // Encodes `v` whole, then writes it as one line. A value that cannot be encoded, or a failed
  // write, leaves no trace: nothing is written and nobody is told.
  void write(const Value& v);

  // The ten-key object the front end draws from, copied under the state lock.
  Object snapshot();

  // Runs one command under its own 25-second deadline.
  Result<Value> handle(const command& c);
  // The names of the methods handle dispatches, in its table's order.
  static std::vector<std::string_view> methodNames();

  // Starts or restarts the live feed for the current settings (nothing in fixture mode).
  void start();

  // Applies one batch of quotes fetched or streamed for `settings` (those of the calling feed
  // run, or of "refresh"): merged into the quotes and written as a "rates" event with its
  // movements and alerts. A batch for settings no longer in force is dropped without a word.
  Status accept(const streamMessage& batch, const Settings& settings);

  // Called by the clock task once a second: at most one reminder delivery and one prayer
  // notice, each written as an event after the state lock is released.
  void tick();

  // The news-poll task's call: fetches the service's announcements (bound by `ctx`) and
  // rebuilds the show queue from them. Silent on every failure; nothing in fixture mode.
  void pollNews(const Context& ctx);
  // The news-display task's call: shows the next queued announcement as a "news" event and
  // records it in news.json.
  void nextNews();

 private:
  struct method;  // one row of the command table: a name and its handler
  static std::span<const method> methods();

  Result<Value> methodSnapshot(const Context& ctx, const command& c);
  Result<Value> methodRefresh(const Context& ctx, const command& c);
  Result<Value> methodSettings(const Context& ctx, const command& c);
  Result<Value> methodCalendar(const Context& ctx, const command& c);
  Result<Value> methodSaveReminder(const Context& ctx, const command& c);
  Result<Value> methodDeleteReminder(const Context& ctx, const command& c);
  Result<Value> methodConvert(const Context& ctx, const command& c);
  Result<Value> methodHistory(const Context& ctx, const command& c);
  Result<Value> methodAnnouncement(const Context& ctx, const command& c);

  // The feed worker of one run: price fetches, the stream, reconnection with back-off.
  void runFeed(const Context& ctx, const Settings& s);
  // The worker's price fetch: catalogue merged, "catalog" written, the quotes accepted.
  void feedFetch(const Context& ctx, const Settings& s);
  // Sets `connected` and writes the "connection" event.
  void reportConnection(bool up);
  // The same for a stream that is now set up for `s`, said in the diagnostics log first.
  void reportStreamUp(const Settings& s);
  // Merges catalogue entries the service sent into the catalogue (nothing when none came).
  void mergeReceivedCatalog(const std::optional<std::vector<CatalogItem>>& received);

  // The reminder step of tick, with the state lock held: delivers at most one due reminder and
  // returns it for the "reminder" event.
  std::optional<Reminder> reminderStep(absl::Time now);
  // The prayer step of tick, with the state lock held: the prayer to announce at `now`, already
  // recorded in the ledger and in prayers.json.
  std::optional<prayerMoment> prayerStep(absl::Time now);
  // With the state lock held: saves `items` to reminders.json, then makes them the list.
  Result<Value> replaceReminders(std::vector<Reminder> items);

  LineSink sink_;

 public:
  // Holder of the feed worker. Declared last, so it is destroyed first: its destructor waits
  // for the worker, which uses everything above.
  rateStreams streams;
};

// Builds the bridge from the data directory and the embedded data. Fails with a message for
// standard error when a data file the bridge cannot do without is unusable.
Result<std::unique_ptr<bridge>> openBridge(const std::string& dir, bool fixture,
                                           BridgeOptions options = {});

}  // namespace solvarine
