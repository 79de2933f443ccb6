#include "bridge/bridge.h"

#include <unistd.h>

#include <cerrno>

#include "calendar/jalali.h"
#include "core/log.h"
#include "calendar/tehran_zone.h"
#include "prayer/cities.h"
#include "settings/themes.h"
#include "store/data_files.h"

namespace solvarine {
namespace {

// The last-known quotes reach the disk at most this often while batches flow.
constexpr auto kLastKnownSpacing = std::chrono::minutes(1);

void writeStdout(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the front end went away; the line is lost
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bridge::bridge(std::string dir, bool fixture, BridgeOptions options, std::unique_ptr<API> api,
               bridgeState state)
    : api_(std::move(api)),
      dir_(std::move(dir)),
      serviceHost_(options.serviceHost),
      settings_(std::move(state.settings)),
      rates_(std::move(state.rates)),
      catalog_(std::move(state.catalog)),
      reminders_(std::move(state.reminders)),
      news_(std::move(state.news)),
      prayers_(std::move(state.prayers)),
      lastKnown_(std::move(state.lastKnown)),
      fixture_(fixture),
      clock_(std::move(options.clock)),
      fetchPrices_(options.prices ? std::move(options.prices) : [this](const Context& ctx,
                                                                      const std::string& source,
                                                                      const std::vector<std::string>& ids)
                                                                   -> Result<std::vector<Rate>> {
        auto reply = api_->prices(ctx, source, ids);
        if (!reply) return std::unexpected(reply.error());
        return std::move(reply->Items);
      }),
      feedTimes_(std::move(options.feed)),
      sink_(options.sink ? std::move(options.sink) : LineSink(writeStdout)),
      resume_(options.resumeClocks ? std::move(options.resumeClocks) : readClocks) {
  if (fixture_) return;  // nothing goes over the network, and no quote is kept
  lastKnownFile_ =
      std::make_unique<throttledWriter>(dataFilePath(dir_, dataFile::lastRates), kLastKnownSpacing);
  auto startWatcher = options.startWatcher
                          ? std::move(options.startWatcher)
                          : [](netWatcher::Signal s) { return netWatcher::start(std::move(s)); };
  // Without a watcher a dead connection ends at its deadlines, but for a resume from suspend,
  // which the clock task still hears.
  if (auto started = startWatcher([this](const netChange& c) { networkChanged(c); })) {
    watcher_ = std::move(*started);
    api_->watchWith(watcher_.get());
  }
}

bridge::~bridge() {
  if (watcher_) watcher_->stop();
}

void bridge::networkChanged(const netChange& change) {
  // Closed first, so that a stream starting again at once finds no connection of the old path.
  const size_t closed = api_->networkChanged();
  const uint64_t epoch = changes_.post(change);
  // The change itself is already in the log: the watcher names it before it signals.
  logInfo("netwatch",
          "change %d: closed %d kept connection(s) to the service; the stream judges its own", epoch,
          closed);
}

void bridge::resumed(std::chrono::nanoseconds slept) {
  std::string reason = resumeReason(slept);
  // The watcher's one signal carries the resume with whatever the machine shows by then.
  if (watcher_ && watcher_->announce(reason)) return;
  logInfo("netwatch", "network may have changed: %s", reason);
  netChange change;
  change.reasons.push_back(std::move(reason));
  change.everyConnection = true;
  networkChanged(change);
}

void bridge::write(const Value& v) {
  MutexLock lock(output_);
  writeQueued();
  auto line = encodeJSON(v);
  if (!line) return;
  line->push_back('\n');
  sink_(*line);
}

void bridge::post(const Value& event) {
  auto line = encodeJSON(event);
  if (!line) return;
  line->push_back('\n');
  outbox_.push(std::move(*line));
}

void bridge::flush() {
  MutexLock lock(output_);
  writeQueued();
}

void bridge::writeQueued() {
  // Taken and written under one hold of the output lock, so no later line can pass these.
  for (const std::string& line : outbox_.takeAll()) sink_(line);
}

Object bridge::snapshot() {
  absl::Time now = clock_();
  MutexLock lock(mu_);
  // While no quote list is held, what there was before: as old as each quote says.
  std::optional<lastKnownView> last;
  if (!rates_ && lastKnown_) last = lastKnownFor(*lastKnown_, settings_->Source, settings_->Assets);
  Object o;
  o.set("version", std::string(kVersion))
      .set("settings", settings_)
      .set("catalog", catalog_)
      .set("rates", rates_)
      .set("last_rates", std::move(last))
      .set("connected", connected_)
      .set("date", formatDate(localTehranDate(now), settings_->Calendar, settings_->Language))
      .set("reminders", sharedItems(reminders_))
      .set("cities", std::cref(prayerCities()))
      .set("themes", themeIDs())
      .set("theme_names", themeNames(settings_->Language));
  return o;
}

std::shared_ptr<const Settings> bridge::currentSettings() {
  MutexLock lock(mu_);
  return settings_;
}

std::shared_ptr<const std::vector<CatalogItem>> bridge::currentCatalog() {
  MutexLock lock(mu_);
  return catalog_;
}

std::shared_ptr<const std::vector<Rate>> bridge::lastKnownRates(const std::string& source) {
  MutexLock lock(mu_);
  if (!lastKnown_) return nullptr;
  auto list = lastKnown_->Sources.find(source);
  return list == lastKnown_->Sources.end() ? nullptr : list->second.Rates;
}

bool bridge::saveLastKnown(std::chrono::milliseconds patience) {
  return !lastKnownFile_ || lastKnownFile_->flush(patience);
}

}  // namespace solvarine
