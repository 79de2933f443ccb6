#include "feed/network_alarm.h"

#include <utility>

#include "feed/curl_stream.h"

namespace solvarine {

void networkAlarm::raise() {
  MutexLock lock(mu_);
  raised_ = true;
  if (waker_) waker_->nudge();
  cv_.notifyAll();
}

void networkAlarm::attach(std::shared_ptr<streamWaker> waker, std::string_view peer,
                          std::string_view local) {
  // Looked up before the lock is taken: the watcher reads the route, and its thread may be
  // raising this alarm meanwhile.
  netWatcher::Watch watch = watcher_ ? watcher_->watch(peer, local) : netWatcher::Watch();
  MutexLock lock(mu_);
  waker_ = std::move(waker);
  raised_ = false;
  std::swap(watch_, watch);  // the old watch ends after the lock is released
}

void networkAlarm::detach() {
  MutexLock lock(mu_);
  waker_.reset();
}

bool networkAlarm::take() {
  MutexLock lock(mu_);
  return std::exchange(raised_, false);
}

bool networkAlarm::hasLocalAddress(std::string_view ip) const {
  return !watcher_ || watcher_->hasLocalAddress(ip);
}

bool networkAlarm::reaches(std::string_view ip) const {
  return !watcher_ || watcher_->reaches(ip);
}

networkAlarm::waited networkAlarm::sleepFor(const Context& ctx, std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  // Capturing this is safe: unregistering (when this returns) waits for a callback the
  // cancelling thread is already running.
  Context::Registration wake = ctx.onCancel([this] {
    MutexLock lock(mu_);
    cv_.notifyAll();
  });
  MutexLock lock(mu_);
  for (;;) {
    if (ctx.cancelled()) return waited::cancelled;
    if (std::exchange(raised_, false)) return waited::raised;
    if (!cv_.waitUntil(mu_, until) && std::chrono::steady_clock::now() >= until) {
      return ctx.cancelled() ? waited::cancelled : waited::elapsed;
    }
  }
}

}  // namespace solvarine
