#pragma once
// The machine's network changes as the feed hears them: the watcher's signals, and a resume
// from suspend the clock task found without one. Each change is numbered (its epoch) as it is
// posted and kept for a while, so that a stream that recorded the epoch before it opened its
// connection can judge every change after it against that connection, whatever it was doing
// when the change came (a ticket request, the TLS handshake, the upgrade, reading).
//
//   uint64_t seen = changes.epoch();
//   ... later, on the stream's own thread:
//   for (const netChange& c : changes.since(seen)) { seen = c.epoch; judgeLink(c, peer, local); }
//
// Nothing here knows what a stream is: listeners are plain callbacks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "core/context.h"
#include "core/mutex.h"
#include "netwatch/net_state.h"

namespace solvarine {

class networkChanges {
  struct listener;

 public:
  // How many changes are kept for a reader that fell behind; one that falls further is handed
  // a stand-in that makes every connection suspect.
  static constexpr size_t kKept = 16;

  // A callback registered with listen. Its destructor unregisters it and waits for a call in
  // progress on another thread, so nothing it captured is used after it.
  class Listener {
   public:
    Listener() = default;
    Listener(Listener&& o) noexcept;
    Listener& operator=(Listener&& o) noexcept;
    ~Listener();
    // The epoch when it was registered: it hears every change after that one.
    uint64_t since() const { return since_; }

   private:
    friend class networkChanges;
    networkChanges* owner_ = nullptr;
    std::list<std::shared_ptr<listener>>::iterator it_;
    uint64_t since_ = 0;
  };

  networkChanges() = default;
  networkChanges(const networkChanges&) = delete;
  networkChanges& operator=(const networkChanges&) = delete;

  // From the watcher's thread, or the clock task's: numbers `change` with the next epoch, keeps
  // it, then calls every listener with it, in epoch order across posters. Returns the epoch.
  uint64_t post(netChange change) ABSL_LOCKS_EXCLUDED(calls_, mu_);

  // The epoch of the last change posted; 0 before any.
  uint64_t epoch() const ABSL_LOCKS_EXCLUDED(mu_);
  // The changes posted after epoch `seen`, oldest first.
  std::vector<netChange> since(uint64_t seen) const ABSL_LOCKS_EXCLUDED(mu_);

  // Calls `fn` on the posting thread with every change posted from now on. `fn` must be quick
  // and must not post, listen or drop a Listener.
  [[nodiscard]] Listener listen(std::function<void(const netChange&)> fn) ABSL_LOCKS_EXCLUDED(mu_);

  enum class waited { elapsed, changed, cancelled };
  // Waits `d`, unless `ctx` is cancelled or a change after epoch `seen` is (or was) posted first.
  waited waitFor(const Context& ctx, std::chrono::milliseconds d, uint64_t seen)
      ABSL_LOCKS_EXCLUDED(mu_);

 private:
  struct listener {
    std::function<void(const netChange&)> fn;
  };
  void drop(Listener& l) ABSL_LOCKS_EXCLUDED(calls_, mu_);

  // Held while a post calls the listeners: posts take turns, and a Listener going away waits
  // for the call in progress. Taken before mu_.
  Mutex calls_;
  mutable Mutex mu_;
  uint64_t epoch_ ABSL_GUARDED_BY(mu_) = 0;
  std::deque<netChange> kept_ ABSL_GUARDED_BY(mu_);  // the last kKept, oldest first
  std::list<std::shared_ptr<listener>> listeners_ ABSL_GUARDED_BY(mu_);
};

}  // namespace solvarine
