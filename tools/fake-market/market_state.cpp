/*
 * Keeps the fake service's state behind one mutex and lets test threads script it, change it and
 * wait on it while the server reports streams and pongs. Public methods take mu themselves, while
 * helpers such as clockNow, countRequests and sinks expect it held; as the mutex is not recursive,
 * a locked method must call only the helpers. Messages for streams are collected under the lock
 * and delivered after it is released. The wait methods sleep on changed and test their condition
 * again at each signal.
 */
#include "market_state.h"

#include <algorithm>

namespace solvarine::fake {

// Applying it twice does no harm, as a prefixed path comes back unchanged. An empty path would
// become the bare prefix, so callers that take empty as "all" test for it first.
std::string fullPath(std::string_view path) {
  if (path.starts_with(kApiPrefix) || path == kStreamPath) return std::string(path);
  return std::string(kApiPrefix) + std::string(path);
}

MarketState::MarketState(const Options& options) : options(options) {}

std::chrono::system_clock::time_point MarketState::clockNow() const {
  // Runs with mu held, so a supplied clock must not call back into this object, or it would
  // deadlock.
  return options.clock ? options.clock() : std::chrono::system_clock::now();
}

int64_t MarketState::unixNow() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clockNow().time_since_epoch()).count();
}

void MarketState::setPort(uint16_t port) {
  std::lock_guard lock(mu);
  port_ = port;
}

uint16_t MarketState::port() const {
  std::lock_guard lock(mu);
  return port_;
}

std::string MarketState::host() const {
  std::lock_guard lock(mu);
  return options.host + ":" + std::to_string(port_);
}

void MarketState::script(std::string_view path, Reply reply) {
  const std::string full = fullPath(path);
  if (full == kStreamPath) {
    // A plain reply on the stream path refuses the upgrade; a pass-through one accepts it late.
    StreamScript s;
    // A pass-through reply leaves refuseStatus at its default instead of copying the status.
    if (!reply.passThrough) s.refuseStatus = reply.status;
    s.headers = std::move(reply.headers);
    s.body = std::move(reply.body);
    s.delay = reply.delay;
    s.hangUp = reply.hangUp;
    // Takes mu itself, which is why this branch returns before the lock below.
    scriptStream(std::move(s));
    return;
  }
  std::lock_guard lock(mu);
  // Replies for one path queue up in the order they were scripted.
  scripts[full].push_back(std::move(reply));
}

void MarketState::scriptStream(StreamScript script) {
  std::lock_guard lock(mu);
  streamScripts.push_back(std::move(script));
}

void MarketState::clearScripts() {
  std::lock_guard lock(mu);
  scripts.clear();
  streamScripts.clear();
}

void MarketState::setFaults(Faults f) {
  std::map<std::string, std::chrono::milliseconds> slow;
  // Keys become full paths because lateness looks them up that way. Two spellings of one path
  // merge, and the later one visited wins.
  for (const auto& [path, late] : f.slow) slow[fullPath(path)] = late;
  f.slow = std::move(slow);
  std::lock_guard lock(mu);
  faults = std::move(f);
  // Starting the count again makes the pattern of failures the same after every call.
  faultCount = 0;
}

std::chrono::milliseconds MarketState::lateness(const std::string& path) const {
  auto it = faults.slow.find(path);
  // The two add up: a general delay of 100 ms and 250 ms for the path make 350 ms.
  return faults.delay + (it == faults.slow.end() ? std::chrono::milliseconds(0) : it->second);
}

// Request k fails when the running total k * p / 100, in whole numbers, goes up. With 30 percent,
// 3 * 30 / 100 is 0 and 4 * 30 / 100 is 1, so the fourth request fails, then the seventh and the
// tenth. At 0 none fails, at 100 every one.
bool MarketState::nextFails() {
  const uint64_t k = faultCount++;
  const uint64_t p = static_cast<uint64_t>(std::clamp(faults.failPercent, 0, 100));
  return (k + 1) * p / 100 > k * p / 100;
}

HttpAnswer MarketState::outage() const {
  // Only the general delay applies here, not the extra one for a slow path.
  HttpAnswer a{503, {}, dumpJson(Json{{"error", "service unavailable (simulated)"}}), faults.delay};
  if (!faults.retryAfter.empty()) a.headers.emplace_back("Retry-After", faults.retryAfter);
  return a;
}

void MarketState::setQuotes(std::string_view source, std::vector<Rate> rates) {
  // Shared pointers keep each sink alive from the release of the lock until its delivery.
  std::vector<std::pair<std::shared_ptr<StreamSink>, std::string>> updates;
  {
    std::lock_guard lock(mu);
    auto& held = quotes[std::string(source)];
    // Merges by id: an asset missing from rates keeps its earlier quote.
    for (const Rate& r : rates) held[r.ID] = r;
    const std::string publishedAt = rfc3339(clockNow());
    for (const Stream& s : streams_) {
      if (!s.info.open || s.info.source != source) continue;
      Json items = Json::array();
      for (const Rate& r : rates) {
        // An update carries just the changed rates this stream subscribed to, in the order given.
        if (std::ranges::find(s.info.assets, r.ID) != s.info.assets.end()) items.push_back(toJson(r));
      }
      auto sink = s.sink.lock();
      // A stream with nothing to hear gets no empty message, and one whose sink is gone is
      // skipped.
      if (items.empty() || !sink) continue;
      Json message{
          {"type", "update"}, {"source", source}, {"published_at", publishedAt}, {"items", std::move(items)}};
      updates.emplace_back(std::move(sink), dumpJson(message));
    }
  }
  // Delivered outside the lock: a sink may be destroyed, and so call back in, at any time.
  for (auto& [sink, text] : updates) sink->deliver(Outgoing{Outgoing::Kind::Text, std::move(text)});
}

void MarketState::clearQuotes() {
  std::lock_guard lock(mu);
  quotes.clear();
}

std::optional<Rate> MarketState::quote(std::string_view source, std::string_view id) const {
  std::lock_guard lock(mu);
  auto bySource = quotes.find(std::string(source));
  if (bySource == quotes.end()) return std::nullopt;
  auto it = bySource->second.find(std::string(id));
  if (it == bySource->second.end()) return std::nullopt;
  // A copy, so it stays valid after the lock is released and later quotes don't alter it.
  return it->second;
}

void MarketState::setCatalog(std::vector<CatalogItem> items) {
  std::lock_guard lock(mu);
  catalog = std::move(items);
}

void MarketState::setHistory(std::string_view asset, std::vector<HistoryDay> days) {
  std::lock_guard lock(mu);
  histories[std::string(asset)] = std::move(days);
}

void MarketState::setAnnouncements(std::vector<NewsItem> items) {
  std::lock_guard lock(mu);
  news = std::move(items);
}

void MarketState::setArticle(Article article) {
  std::lock_guard lock(mu);
  // std::move is only a cast, so the ID is still intact when it serves as the key; the contents
  // move in the assignment after that.
  articles[article.ID] = std::move(article);
}

void MarketState::setEnrollLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mu);
  options.enrollLifetime = lifetime;
}

void MarketState::setClock(Clock clock) {
  std::lock_guard lock(mu);
  options.clock = std::move(clock);
}

std::chrono::system_clock::time_point MarketState::now() const {
  std::lock_guard lock(mu);
  return clockNow();
}

std::vector<std::string> MarketState::devices() const {
  std::lock_guard lock(mu);
  std::vector<std::string> ids;
  for (const Device& d : devices_) ids.push_back(d.id);
  return ids;
}

void MarketState::rejectNextSigned(int count, std::string deviceId) {
  std::lock_guard lock(mu);
  // Replaces the count rather than adding to it: 2 and then 1 leaves 1.
  rejections[std::move(deviceId)] = count;
}

void MarketState::expireDevices() {
  std::lock_guard lock(mu);
  const int64_t now = unixNow();
  // One second back puts the expiry strictly in the past, and min leaves an earlier expiry alone.
  // With now at 1000, 4600 becomes 999 and 900 stays. The devices remain listed, unlike after
  // forgetDevices.
  for (Device& d : devices_) d.expiresAt = std::min(d.expiresAt, now - 1);
}

void MarketState::forgetDevices() {
  std::lock_guard lock(mu);
  devices_.clear();
}

// Expects a full path, since the log is compared literally; an empty one counts the whole log.
size_t MarketState::countRequests(const std::string& path) const {
  if (path.empty()) return log.size();
  return static_cast<size_t>(std::ranges::count(log, path, &Request::path));
}

std::vector<Request> MarketState::requests(std::string_view path) const {
  std::lock_guard lock(mu);
  if (path.empty()) return log;
  const std::string full = fullPath(path);
  std::vector<Request> out;
  std::ranges::copy_if(log, std::back_inserter(out), [&](const Request& r) { return r.path == full; });
  return out;
}

// Returns at once if enough requests are already logged, and false if the time runs out first.
// Requests from before the call count too, so clear the log to wait for new ones.
bool MarketState::waitRequests(std::string_view path, size_t count, std::chrono::milliseconds timeout) const {
  const std::string full = path.empty() ? std::string() : fullPath(path);
  std::unique_lock lock(mu);
  return changed.wait_for(lock, timeout, [&] { return countRequests(full) >= count; });
}

void MarketState::clearRequests() {
  std::lock_guard lock(mu);
  // No signal is needed: waiters want at least a given count, and this can only lower it.
  log.clear();
}

// The stream must already be in streams_, where id 1 sits at index 0; an id outside it makes at()
// throw. Opening and taking the snapshot share one lock, so a concurrent setQuotes either is in
// the snapshot already or finds the stream open and sends an update.
std::optional<std::string> MarketState::streamOpened(StreamId id, std::weak_ptr<StreamSink> sink,
                                                     bool snapshot) {
  std::lock_guard lock(mu);
  Stream& s = streams_.at(id - 1);
  s.sink = std::move(sink);
  s.info.open = true;
  s.opened = true;
  changed.notify_all();
  if (!snapshot) return std::nullopt;
  Json message{{"type", "snapshot"},
               {"source", s.info.source},
               {"published_at", rfc3339(clockNow())},
               {"items", rateList(s.info.source, s.info.assets)}};
  return dumpJson(message);
}

// The entry stays in the list, which keeps id - 1 a valid index for later streams and leaves the
// info and pongs readable. The opened flag stays set as well.
void MarketState::streamClosed(StreamId id) {
  std::lock_guard lock(mu);
  Stream& s = streams_.at(id - 1);
  s.info.open = false;
  s.sink.reset();
  changed.notify_all();
}

void MarketState::recordPong(StreamId id, std::string payload) {
  std::lock_guard lock(mu);
  streams_.at(id - 1).info.pongs.push_back(std::move(payload));
  changed.notify_all();
}

std::vector<StreamInfo> MarketState::streams() const {
  std::lock_guard lock(mu);
  std::vector<StreamInfo> out;
  for (const Stream& s : streams_) out.push_back(s.info);
  return out;
}

size_t MarketState::countOpen() const {
  return static_cast<size_t>(std::ranges::count_if(streams_, [](const Stream& s) { return s.info.open; }));
}

size_t MarketState::openStreams() const {
  std::lock_guard lock(mu);
  return countOpen();
}

bool MarketState::waitOpenStreams(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu);
  // Wants the exact number, so it can also wait for streams to close, down to 0.
  return changed.wait_for(lock, timeout, [&] { return countOpen() == count; });
}

bool MarketState::waitStreamsAccepted(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu);
  // Since opened is never cleared, this count only grows, and a stream that closes quickly is not
  // missed.
  return changed.wait_for(lock, timeout, [&] {
    // A stream counts once its handshake is done, whether or not it is still open.
    return static_cast<size_t>(std::ranges::count(streams_, true, &Stream::opened)) >= count;
  });
}

// Needs mu held. Closed streams and those whose sink is gone are left out, so an unknown id gives
// an empty list.
std::vector<std::shared_ptr<StreamSink>> MarketState::sinks(StreamId id) const {
  std::vector<std::shared_ptr<StreamSink>> out;
  for (const Stream& s : streams_) {
    if (id != kAllStreams && s.info.id != id) continue;
    if (auto sink = s.sink.lock(); sink && s.info.open) out.push_back(std::move(sink));
  }
  return out;
}

void MarketState::control(Outgoing op, StreamId id) {
  std::vector<std::shared_ptr<StreamSink>> targets;
  {
    std::lock_guard lock(mu);
    targets = sinks(id);
  }
  // Each sink gets its own copy of op, after the lock is gone, since a sink may close its stream
  // and come back through streamClosed.
  for (auto& sink : targets) sink->deliver(op);
}

// Grouped by stream in id order, not by time of arrival across streams.
std::vector<std::string> MarketState::pongs(StreamId id) const {
  std::lock_guard lock(mu);
  std::vector<std::string> out;
  for (const Stream& s : streams_) {
    if (id == kAllStreams || s.info.id == id) out.insert(out.end(), s.info.pongs.begin(), s.info.pongs.end());
  }
  return out;
}

bool MarketState::waitPongs(size_t count, std::chrono::milliseconds timeout, StreamId id) const {
  std::unique_lock lock(mu);
  // Sums over the chosen streams, closed ones included: two pongs on one and one on another
  // satisfy a count of 3.
  return changed.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const Stream& s : streams_) {
      if (id == kAllStreams || s.info.id == id) n += s.info.pongs.size();
    }
    return n >= count;
  });
}

}  // namespace solvarine::fake
