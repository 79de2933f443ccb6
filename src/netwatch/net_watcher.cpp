#include "netwatch/net_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "core/log.h"
#include "core/mutex.h"

namespace solvarine {

struct netWatcher::State {
  using Clock = std::chrono::steady_clock;

  State(std::unique_ptr<netKernel> k, Signal s, netWatchTiming t, int w)
      : kernel(std::move(k)), signal(std::move(s)), timing(t), wake(w) {}
  ~State() { ::close(wake); }

  // The thread's alone once it runs (before, start's): every round trip to the kernel happens
  // there, outside mu, so that watch and hasLocalAddress never wait behind one.
  const std::unique_ptr<netKernel> kernel;
  const Signal signal;
  const netWatchTiming timing;
  const int wake;  // eventfd: stop, an announcement waiting, or a route to read
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> wakeups{0}, bursts{0}, signals{0};

  mutable Mutex mu;
  netState held ABSL_GUARDED_BY(mu);                    // as read at the end of the last burst
  std::map<ipAddress, int> destinations ABSL_GUARDED_BY(mu);  // watched, with how many watches
  std::map<ipAddress, int> locals ABSL_GUARDED_BY(mu);
  // Destinations watched whose route the thread has not read yet: they have no baseline.
  std::set<ipAddress> unread ABSL_GUARDED_BY(mu);
  std::vector<std::string> announced ABSL_GUARDED_BY(mu);     // reasons waiting for the thread
  bool listening ABSL_GUARDED_BY(mu) = true;

  void run();
  void finishBurst(int messages, bool lost, std::vector<std::string> reasons) ABSL_LOCKS_EXCLUDED(mu);
  void readBaselines() ABSL_LOCKS_EXCLUDED(mu);
  // The machine now, with the routes to `to`: round trips to the kernel, so never under mu.
  Result<netState> read(const std::vector<ipAddress>& to) ABSL_LOCKS_EXCLUDED(mu);
  std::vector<ipAddress> watchedDestinations() const ABSL_LOCKS_EXCLUDED(mu);
  netChange compareWithHeld(Result<netState> now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void deaf(std::string_view why, std::vector<std::string> reasons) ABSL_LOCKS_EXCLUDED(mu);
  void deliver(netChange change);
  void poke() const {
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
};

// The thread's whole life: asleep in poll with no time-out until the kernel speaks, then a
// time-out only until the burst has settled.
void netWatcher::State::run() {
  pollfd fds[2] = {{kernel->announcements(), POLLIN, 0}, {wake, POLLIN, 0}};
  bool burst = false;  // announcements heard and not yet compared
  Clock::time_point first, last;
  int messages = 0;
  bool lost = false;
  auto end = [&] { return std::min(last + timing.quiet, first + timing.longest); };
  for (;;) {
    int timeout = -1;
    if (burst) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end() - Clock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(left, 0));
    }
    const int n = ::poll(fds, 2, timeout);
    if (stopping.load()) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return deaf("poll failed", {});
    ++wakeups;
    std::vector<std::string> reasons;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wake, &count, sizeof count);
      {
        MutexLock lock(mu);
        reasons.swap(announced);
      }
      readBaselines();
    }
    if (fds[0].revents != 0) {
      const netKernel::drained d = kernel->drain();
      if (d.broken) return deaf("the routing socket failed", std::move(reasons));
      if (d.messages > 0 || d.lost) {
        last = Clock::now();
        if (!burst) first = last;
        burst = true;
        messages += d.messages;
        lost = lost || d.lost;
      }
    }
    if (reasons.empty() && !(burst && Clock::now() >= end())) continue;
    finishBurst(messages, lost, std::move(reasons));
    burst = false;
    messages = 0;
    lost = false;
  }
}

void netWatcher::State::finishBurst(int messages, bool lost, std::vector<std::string> reasons) {
  Result<netState> now = read(watchedDestinations());
  netChange change;
  {
    MutexLock lock(mu);
    change = compareWithHeld(std::move(now));
  }
  // The state read now is whole whatever was lost; only the moment in between is unknown
  // (an address gone and back), so a lost announcement counts as a change.
  if (lost) reasons.push_back("announcements lost (queue overflow)");
  // An announced reason (a resume) says nothing of any one connection.
  change.everyConnection = change.everyConnection || !reasons.empty();
  change.reasons.insert(change.reasons.begin(), reasons.begin(), reasons.end());
  ++bursts;
  if (!change.relevant()) {
    logDebug("netwatch", "%d announcements, nothing watched touched", messages);
    return;
  }
  ++signals;
  logInfo("netwatch", "network may have changed: %s", change.description());
  deliver(std::move(change));
}

void netWatcher::State::deliver(netChange change) {
  if (signal && !stopping.load()) signal(change);
}

// A destination watched since the last burst gets its route read now, as the baseline the next
// burst compares with.
void netWatcher::State::readBaselines() {
  std::set<ipAddress> wanted;
  {
    MutexLock lock(mu);
    wanted.swap(unread);
  }
  std::map<ipAddress, netRoute> read;
  for (const ipAddress& to : wanted) {
    // A failure leaves the destination without one until the next burst reads it.
    if (auto route = kernel->route(to)) read.emplace(to, std::move(*route));
  }
  MutexLock lock(mu);
  for (auto& [to, route] : read) {
    if (destinations.contains(to)) held.routes.try_emplace(to, std::move(route));
  }
}

std::vector<ipAddress> netWatcher::State::watchedDestinations() const {
  std::vector<ipAddress> to;
  MutexLock lock(mu);
  for (const auto& [ip, count] : destinations) to.push_back(ip);
  return to;
}

Result<netState> netWatcher::State::read(const std::vector<ipAddress>& to) {
  netState s;
  auto addresses = kernel->addresses();
  if (!addresses) return fail(addresses.error());
  auto links = kernel->links();
  if (!links) return fail(links.error());
  s.addresses = std::move(*addresses);
  s.links = std::move(*links);
  for (const ipAddress& destination : to) {
    auto route = kernel->route(destination);
    if (!route) return fail(route.error());
    s.routes.emplace(destination, std::move(*route));
  }
  return s;
}

netChange netWatcher::State::compareWithHeld(Result<netState> now) {
  if (!now) {
    // Nothing to compare with: every connection is suspect, and the next burst compares
    // with the last state that could be read.
    netChange unknown;
    unknown.reasons.push_back("network state unreadable (" + now.error().message + ")");
    unknown.everyConnection = true;
    return unknown;
  }
  watchedSet watched;
  for (const auto& [ip, count] : destinations) watched.destinations.insert(ip);
  for (const auto& [ip, count] : locals) watched.locals.insert(ip);
  netChange change = compareNetStates(held, *now, watched);
  // Watched while the state was being read: the baseline held stays theirs. Unwatched
  // meanwhile: forgotten.
  for (auto& [to, route] : held.routes) {
    if (watched.destinations.contains(to)) now->routes.try_emplace(to, std::move(route));
  }
  std::erase_if(now->routes, [&](const auto& r) { return !watched.destinations.contains(r.first); });
  for (const auto& [to, route] : now->routes) unread.erase(to);
  held = std::move(*now);
  return change;
}

// The thread ends. A resume announced before (`reasons`, and those still waiting) still goes
// out, as a change of every connection; announce refuses the later ones.
void netWatcher::State::deaf(std::string_view why, std::vector<std::string> reasons) {
  logWarn("netwatch", "no longer listening for network changes: %s", why);
  netChange change;
  change.reasons = std::move(reasons);
  {
    MutexLock lock(mu);
    listening = false;
    change.reasons.insert(change.reasons.end(), announced.begin(), announced.end());
    announced.clear();
  }
  if (change.reasons.empty()) return;
  change.everyConnection = true;
  ++signals;
  deliver(std::move(change));
}

Result<std::unique_ptr<netWatcher>> netWatcher::start(Signal signal, netWatchTiming timing) {
  auto kernel = openRtnetlink();
  if (!kernel) {
    logWarn("netwatch", "not listening for network changes: %s", kernel.error().message);
    return fail(kernel.error());
  }
  return start(std::move(*kernel), std::move(signal), timing);
}

Result<std::unique_ptr<netWatcher>> netWatcher::start(std::unique_ptr<netKernel> kernel, Signal signal,
                                                      netWatchTiming timing) {
  auto refuse = [](const std::string& why) {
    logWarn("netwatch", "not listening for network changes: %s", why);
    return fail(why);
  };
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return refuse("no eventfd");
  auto s = std::make_shared<State>(std::move(kernel), std::move(signal), timing, wake);
  auto held = s->read({});  // nothing watched yet, and no thread to share the kernel with
  if (!held) return refuse(held.error().message);
  {
    MutexLock lock(s->mu);
    s->held = std::move(*held);
  }
  std::unique_ptr<netWatcher> w(new netWatcher(s));
  try {
    // The thread holds the state too, so that a stop from inside a signal (which cannot
    // wait for the thread it runs on) leaves nothing freed under it.
    w->thread_ = std::thread([s] { s->run(); });
  } catch (const std::system_error&) {
    return refuse("no thread");
  }
  (void)::pthread_setname_np(w->thread_.native_handle(), "netwatch");
  return w;
}

netWatcher::~netWatcher() { stop(); }

void netWatcher::stop() {
  if (!thread_.joinable()) return;
  s_->stopping.store(true);
  s_->poke();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // called from a signal: the thread ends when it returns
  } else {
    thread_.join();
  }
}

netWatcher::Watch netWatcher::watch(std::string_view destination, std::string_view local) {
  Watch w;
  w.destination_ = parseIPAddress(destination);
  w.local_ = parseIPAddress(local);
  if (!w.destination_ && !w.local_) return w;
  w.state_ = s_;
  bool unread = false;
  {
    MutexLock lock(s_->mu);
    if (w.destination_ && s_->destinations[*w.destination_]++ == 0 &&
        !s_->held.routes.contains(*w.destination_)) {
      unread = s_->unread.insert(*w.destination_).second;
    }
    if (w.local_) ++s_->locals[*w.local_];
  }
  // Without a baseline the next burst would only take one: the thread reads it now.
  if (unread) s_->poke();
  return w;
}

netWatcher::Watch& netWatcher::Watch::operator=(Watch&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    destination_ = std::exchange(o.destination_, std::nullopt);
    local_ = std::exchange(o.local_, std::nullopt);
  }
  return *this;
}

void netWatcher::Watch::reset() {
  std::shared_ptr<State> s = std::exchange(state_, {}).lock();
  auto destination = std::exchange(destination_, std::nullopt);
  auto local = std::exchange(local_, std::nullopt);
  if (!s) return;
  MutexLock lock(s->mu);
  if (destination) {
    auto it = s->destinations.find(*destination);
    if (it != s->destinations.end() && --it->second == 0) {
      s->destinations.erase(it);
      s->held.routes.erase(*destination);
      s->unread.erase(*destination);
    }
  }
  if (local) {
    auto it = s->locals.find(*local);
    if (it != s->locals.end() && --it->second == 0) s->locals.erase(it);
  }
}

bool netWatcher::hasLocalAddress(std::string_view ip) const {
  auto address = parseIPAddress(ip);
  if (!address) return true;
  MutexLock lock(s_->mu);
  return !s_->listening || s_->held.hasAddress(*address);
}

bool netWatcher::announce(std::string reason) {
  {
    MutexLock lock(s_->mu);
    if (!s_->listening) return false;
    s_->announced.push_back(std::move(reason));
  }
  s_->poke();
  return true;
}

netWatcher::Stats netWatcher::stats() const {
  return {.wakeups = s_->wakeups.load(), .bursts = s_->bursts.load(), .signals = s_->signals.load()};
}

}  // namespace solvarine
