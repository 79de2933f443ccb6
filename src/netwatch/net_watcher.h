#pragma once
// Hears the machine's network change. A thread sleeps in poll() on the kernel's routing
// announcements and a wake-up descriptor, with no time-out while nothing happens, so an idle
// watcher never wakes the process. A burst of announcements (an address moved, a tunnel came
// up) is let settle, then the watcher reads again what the watched connections depend on and
// compares it with what it held: only a change that touches one of them raises the signal.
// Every round trip to the kernel is the thread's, made without the watcher's lock, so callers
// of watch and hasLocalAddress never wait for one.
//
//   auto watcher = netWatcher::start([&](const netChange& c) { pool.dropIdle(); ... });
//   netWatcher::Watch w = (*watcher)->watch(primaryIP, localIP);  // per open connection
//
// Linux only: rtnetlink in the process's own network namespace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"
#include "netwatch/ip_address.h"
#include "netwatch/net_kernel.h"
#include "netwatch/net_state.h"

namespace solvarine {

struct netWatchTiming {
  // A burst ends once this long has passed without an announcement...
  std::chrono::milliseconds quiet{200};
  // ...or this long after its first one, however busy the kernel still is.
  std::chrono::milliseconds longest{500};
};

class netWatcher {
  struct State;

 public:
  // Runs on the watcher's thread, one call at a time, for each relevant change. It should be
  // quick (close idle connections, hand the change to the feed) and may call anything here;
  // stop, or the destructor, from it returns at once, and the thread ends when it returns.
  using Signal = std::function<void(const netChange&)>;

  // One connection (or the stream's peer) being watched; unwatched when destroyed or reset.
  // Harmless after the watcher is gone.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& o) noexcept = default;
    Watch& operator=(Watch&& o) noexcept;
    ~Watch() { reset(); }
    void reset();

   private:
    friend class netWatcher;
    std::weak_ptr<State> state_;
    std::optional<ipAddress> destination_;
    std::optional<ipAddress> local_;
  };

  struct Stats {
    uint64_t wakeups = 0;  // times the thread woke from poll
    uint64_t bursts = 0;   // bursts read and compared
    uint64_t signals = 0;  // relevant changes signalled
  };

  // Opens rtnetlink, reads the machine's addresses and starts the thread. On failure (no
  // netlink here, no thread) the error is logged at warn and returned; the bridge then runs
  // without the watcher.
  static Result<std::unique_ptr<netWatcher>> start(Signal signal, netWatchTiming timing = {});
  // The same over any kernel; tests pass a fake.
  static Result<std::unique_ptr<netWatcher>> start(std::unique_ptr<netKernel> kernel, Signal signal,
                                                   netWatchTiming timing = {});

  ~netWatcher();
  netWatcher(const netWatcher&) = delete;
  netWatcher& operator=(const netWatcher&) = delete;

  // Wakes the thread and waits for it to end (a signal being delivered is finished first). No
  // signal runs after it returns. Idempotent.
  void stop();

  // Watches a connection to `destination` (the peer's address: the service's, or the
  // proxy's; libcurl's CURLINFO_PRIMARY_IP) made from `local` (CURLINFO_LOCAL_IP). Either may
  // be empty or unreadable, and is then not watched. The thread reads the route to a
  // destination not yet watched at once, as the baseline later changes are measured against.
  [[nodiscard]] Watch watch(std::string_view destination, std::string_view local);

  // Whether `ip` was on the machine at the end of the last burst. True also when it cannot
  // tell (the text is no address, or the watcher stopped listening).
  bool hasLocalAddress(std::string_view ip) const;

  // Raises the signal for a change found elsewhere (a resume from suspend: resumeReason's
  // "resumed from suspend after 42m17s asleep"), after reading the machine again, on the
  // watcher's thread and in turn with the other signals; the change then concerns every
  // connection. Ends a burst in progress at once: one signal carries both. False when the
  // watcher no longer listens (its routing socket failed): the caller must deliver the change
  // itself.
  bool announce(std::string reason);

  Stats stats() const;

 private:
  explicit netWatcher(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
  std::thread thread_;  // the owner's alone: started by start, ended by stop
};

}  // namespace solvarine
