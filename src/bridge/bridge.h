#pragma once
// The one state record of the process: settings, catalogue, quotes, reminders, news queue and
// prayer ledger under one state lock, with the output writer, the service client and the holder
// of the feed worker. The command loop, the clock and news tasks and the feed worker share it;
// openBridge builds it whole from the data directory.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "bridge/line_queue.h"
#include "bridge/protocol.h"
#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "feed/feed_timings.h"
#include "feed/feed_worker.h"
#include "feed/network_changes.h"
#include "feed/rate_streams.h"
#include "feed/stream_message.h"
#include "json/object.h"
#include "market/last_known.h"
#include "market/records.h"
#include "netwatch/net_watcher.h"
#include "netwatch/resume.h"
#include "news/news_item.h"
#include "prayer/prayer_ledger.h"
#include "reminders/reminder_file.h"
#include "service/api.h"
#include "settings/settings.h"
#include "store/throttled_writer.h"

namespace solvarine {

// The bridge's only way to read the time, so tests can move it by hand.
using WallClock = std::function<absl::Time()>;
// Receives each whole output line, "\n" included.
using LineSink = std::function<void(std::string_view)>;
// Quotes of `ids` from the price source `source`, in one request to the market-data service
// bound by `ctx`; the catalogue entries of the reply are not wanted by its callers.
using PriceFetcher = std::function<Result<std::vector<Rate>>(
    const Context& ctx, const std::string& source, const std::vector<std::string>& ids)>;

struct BridgeOptions {
  std::string serviceHost;  // host or host:port of the market-data service
  WallClock clock = [] { return absl::Now(); };
  LineSink sink;            // standard output when empty
  PriceFetcher prices;      // replaces the service's prices request (tests)
  feedTimings feed;
  // The two clocks a resume from suspend is read from; the machine's when empty (tests).
  std::function<clockReading()> resumeClocks;
  // Starts the network watcher; netWatcher::start when empty. Tests pass one that fails, as
  // where netlink is refused.
  std::function<Result<std::unique_ptr<netWatcher>>(netWatcher::Signal)> startWatcher;
};

// The state the bridge starts with: what openBridge read from the data directory and the
// embedded data, handed over whole.
struct bridgeState {
  std::shared_ptr<const Settings> settings;                 // normalised
  std::shared_ptr<const std::vector<CatalogItem>> catalog;  // the embedded catalogue
  std::shared_ptr<const std::vector<Rate>> rates;           // null, but in fixture mode
  std::shared_ptr<const lastKnownQuotes> lastKnown;         // last_rates.json's; null for none
  std::shared_ptr<const reminderFile> reminders;
  newsQueue news;
  prayerLedger prayers;
};

class bridge : private feedReceiver {
 public:
  // `api` comes with the device identity loaded and its persist callback set.
  bridge(std::string dir, bool fixture, BridgeOptions options, std::unique_ptr<API> api,
         bridgeState state);
  // Stops listening for network changes before anything their handling uses goes.
  ~bridge();
  bridge(const bridge&) = delete;
  bridge& operator=(const bridge&) = delete;

  // Encodes `v` whole, then writes it as one line, after every event already queued (so a
  // response never shows a state whose event is still to come). A value that cannot be encoded,
  // or a failed write, leaves no trace: nothing is written and nobody is told.
  void write(const Value& v) ABSL_LOCKS_EXCLUDED(mu_, output_);

  // The object the front end draws from, copied under the state lock.
  Object snapshot() ABSL_LOCKS_EXCLUDED(mu_);

  // Runs one command under its own 25-second deadline.
  Result<Value> handle(const command& c) ABSL_LOCKS_EXCLUDED(mu_);
  // The names of the methods handle dispatches, in its table's order.
  static std::vector<std::string_view> methodNames();

  // Starts or restarts the live feed for the current settings (nothing in fixture mode).
  void start() ABSL_LOCKS_EXCLUDED(mu_);
  // Cancels the feed worker without waiting for it: the process is about to end.
  void stop();
  // Writes the last-known quotes now if they changed since their last write, waiting up to
  // `patience` for the disk; at the end of input. True when nothing is left unwritten.
  bool saveLastKnown(std::chrono::milliseconds patience);

  // Applies one batch of quotes streamed or fetched for `settings` (those of the calling feed
  // run, or of "refresh"): merged into the quotes and written as a "rates" event with its
  // movements and alerts. A batch for settings no longer in force is dropped without a word.
  Status accept(const streamMessage& batch, const Settings& settings) override
      ABSL_LOCKS_EXCLUDED(mu_);
  Status accept(const fetchedQuotes& batch, const Settings& settings) override
      ABSL_LOCKS_EXCLUDED(mu_);

  // Called by the clock task once a second: at most one reminder delivery and one prayer
  // notice, each written as an event after the state lock is released; and, outside fixture
  // mode, the check for a resume from suspend, which counts as a network change.
  void tick() ABSL_LOCKS_EXCLUDED(mu_);

  // The news-poll task's call: fetches the service's announcements (bound by `ctx`) and
  // rebuilds the show queue from them. Silent on every failure; nothing in fixture mode.
  void pollNews(const Context& ctx) ABSL_LOCKS_EXCLUDED(mu_);
  // The news-display task's call: shows the next queued announcement as a "news" event and
  // records it in news.json.
  void nextNews() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  friend class methodContext;  // the methods' accessors (bridge/methods.h)
  struct method;               // one row of the command table: a name and its handler
  static std::span<const method> methods();

  // The feed worker's side (feedReceiver); accept above is the rest of it.
  void receiveCatalog(const std::optional<std::vector<CatalogItem>>& entries) override
      ABSL_LOCKS_EXCLUDED(mu_);
  void reportConnection(bool up) override ABSL_LOCKS_EXCLUDED(mu_);

  // A change of the machine's network, on the watcher's thread (or the clock task's, for a
  // resume heard without one): the kept connections are closed and the change goes to the feed,
  // whose stream judges its own connection.
  void networkChanged(const netChange& change);
  // The clock task found the machine asleep for `slept`: a change of every connection.
  void resumed(std::chrono::nanoseconds slept);

  // Events leave in the order the state changed, and nobody waits on standard output holding
  // the state lock: an event is encoded and queued by `post` together with the change it
  // reports, under the state lock; whoever posted then calls `flush` once the lock is released,
  // which writes every queued line in queue order under the output lock. A value that cannot be
  // encoded is not queued.
  void post(const Value& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void flush() ABSL_LOCKS_EXCLUDED(mu_, output_);
  void writeQueued() ABSL_EXCLUSIVE_LOCKS_REQUIRED(output_);

  // Copies taken under the state lock; both are replaced whole, never changed in place.
  std::shared_ptr<const Settings> currentSettings() ABSL_LOCKS_EXCLUDED(mu_);
  std::shared_ptr<const std::vector<CatalogItem>> currentCatalog() ABSL_LOCKS_EXCLUDED(mu_);
  // The last quote list accepted from `source`, in this run or an earlier one; null for none.
  std::shared_ptr<const std::vector<Rate>> lastKnownRates(const std::string& source)
      ABSL_LOCKS_EXCLUDED(mu_);
  // Merges catalogue entries the service sent into the catalogue (nothing when none came).
  void mergeReceivedCatalog(const std::optional<std::vector<CatalogItem>>& received)
      ABSL_LOCKS_EXCLUDED(mu_);
  void mergeCatalogLocked(const std::optional<std::vector<CatalogItem>>& received)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Both accepts: `batch` merged by the streamRates for its kind, then "rates" posted.
  template <class Batch>
  Status acceptBatch(const Batch& batch, const Settings& settings) ABSL_LOCKS_EXCLUDED(mu_);
  // Keeps `installed`, just accepted from `source` at `now`, as that source's last-known list,
  // and hands the new version to last_rates.json's writer.
  void rememberAccepted(const std::string& source, std::shared_ptr<const std::vector<Rate>> installed,
                        absl::Time now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Makes `next` the settings; the quotes follow them (see the "settings" method).
  void installSettings(std::shared_ptr<const Settings> next) ABSL_LOCKS_EXCLUDED(mu_);

  // The reminder step of tick: delivers at most one due reminder and returns it for the
  // "reminder" event.
  std::optional<Reminder> reminderStep(absl::Time now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The prayer step of tick: the prayer to announce at `now`, already recorded in the ledger
  // and in prayers.json.
  std::optional<prayerMoment> prayerStep(absl::Time now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Saves `items` to reminders.json, then makes them the list; the list, for a method's result.
  Result<Value> replaceReminders(std::vector<Reminder> items) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Hears the machine's network change; null in fixture mode, or where it could not start.
  // Declared first, so it goes last: the service client and the feed watch through it.
  std::unique_ptr<netWatcher> watcher_;
  Mutex mu_;      // the state lock; never held across a network request or with output_
  Mutex output_;  // one line on standard output at a time; only outbox_'s lock is taken under it
  // Encoded events between the state change and standard output (see post). Its own lock is
  // the innermost: taken under mu_ to queue and under output_ to take the queue.
  lineQueue outbox_;
  const std::unique_ptr<API> api_;  // the market-data service; its own lock guards the identity
  const std::string dir_;           // the data directory
  const std::string serviceHost_;   // for the addresses of announcement articles
  std::shared_ptr<const Settings> settings_ ABSL_GUARDED_BY(mu_);  // replaced whole, normalised
  std::shared_ptr<const std::vector<Rate>> rates_ ABSL_GUARDED_BY(mu_);  // null until quotes arrive
  std::shared_ptr<const std::vector<CatalogItem>> catalog_ ABSL_GUARDED_BY(mu_);  // grows by merges
  // Replaced whole, and only after reminders.json holds the new list.
  std::shared_ptr<const reminderFile> reminders_ ABSL_GUARDED_BY(mu_);
  newsQueue news_ ABSL_GUARDED_BY(mu_);         // seen ids and the show queue
  prayerLedger prayers_ ABSL_GUARDED_BY(mu_);   // prayer notices given
  bool connected_ ABSL_GUARDED_BY(mu_) = false;  // a live stream is set up
  // Each source's last accepted list, replaced whole; what last_rates.json holds, or will.
  std::shared_ptr<const lastKnownQuotes> lastKnown_ ABSL_GUARDED_BY(mu_);
  const bool fixture_;
  const WallClock clock_;
  const PriceFetcher fetchPrices_;
  const feedTimings feedTimes_;
  const LineSink sink_ ABSL_GUARDED_BY(output_);
  networkChanges changes_;  // from the watcher's signal (or a resume) to the feed worker's stream
  resumeDetector resume_;   // the clock task's alone
  // Writes lastKnown_'s versions to last_rates.json from a thread of its own, at most once a
  // minute; null in fixture mode. Handed each version under mu_, so versions arrive in order;
  // its own lock is innermost.
  std::unique_ptr<throttledWriter> lastKnownFile_;
  // Holder of the feed worker. Declared last, so it is destroyed first: its destructor waits
  // for the worker, which uses everything above.
  rateStreams streams_;
};

// Builds the bridge from the data directory and the embedded data. Fails with a message for
// standard error when a data file the bridge cannot do without is unusable.
Result<std::unique_ptr<bridge>> openBridge(const std::string& dir, bool fixture,
                                           BridgeOptions options = {});

}  // namespace solvarine
