#pragma once
// "The network may have changed", carried from the network watcher's thread to the feed
// worker: it wakes the stream's wait so the stream can check its connection on its own thread
// (link_check.h), and cuts short a wait between stream attempts, since a network that came
// back is worth trying at once.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/mutex.h"
#include "netwatch/net_watcher.h"

namespace solvarine {

class streamWaker;

class networkAlarm {
 public:
  networkAlarm() = default;
  networkAlarm(const networkAlarm&) = delete;
  networkAlarm& operator=(const networkAlarm&) = delete;

  // Has `watcher` follow the stream's connections; it must outlive the alarm. Set once, before
  // the feed starts; without one the alarm is only ever raised by hand.
  void watchWith(netWatcher* watcher) { watcher_ = watcher; }

  // From any thread: the stream's connection may be dead.
  void raise() ABSL_LOCKS_EXCLUDED(mu_);

  // The feed worker's side. A stream set up over `waker`'s connection from `local` to `peer`:
  // a raise from now on nudges its wait. The connection stays watched after detach, so that a
  // route to the service coming back while no stream is up raises the alarm too.
  void attach(std::shared_ptr<streamWaker> waker, std::string_view peer, std::string_view local)
      ABSL_LOCKS_EXCLUDED(mu_);
  void detach() ABSL_LOCKS_EXCLUDED(mu_);
  // Whether the alarm was raised since the last take or attach.
  bool take() ABSL_LOCKS_EXCLUDED(mu_);
  // Whether `ip` is one of the machine's addresses, as far as the watcher knows (true when
  // there is no watcher to ask).
  bool hasLocalAddress(std::string_view ip) const;
  // Whether the machine has a route to `ip`, as far as the watcher knows (true when it cannot
  // tell).
  bool reaches(std::string_view ip) const;

  enum class waited { elapsed, raised, cancelled };
  // Waits `d`, unless `ctx` is cancelled or the alarm is raised first (taken, then).
  waited sleepFor(const Context& ctx, std::chrono::milliseconds d) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  netWatcher* watcher_ = nullptr;
  Mutex mu_;
  CondVar cv_;
  bool raised_ ABSL_GUARDED_BY(mu_) = false;
  std::shared_ptr<streamWaker> waker_ ABSL_GUARDED_BY(mu_);
  netWatcher::Watch watch_ ABSL_GUARDED_BY(mu_);
};

}  // namespace solvarine
