#pragma once
// The connections requests to the service keep warm between them. libcurl keeps a connection in
// the cache of the multi handle its transfer ran in, and one cache must not serve transfers on
// several threads at once; so each request borrows a whole slot (an easy handle in its own multi
// handle) and gives it back when done. DNS answers and TLS sessions are shared by every slot, and
// by the stream's connection, through one share handle. Internal to service/.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/mutex.h"
#include "netwatch/net_watcher.h"

namespace solvarine {

// One request at a time: an easy handle, and the multi handle whose connection cache keeps its
// connection open after the request. A request slow on that connection gets a second attempt
// on a new one, in the same multi handle, through the spare easy handle.
struct transferSlot {
  transferSlot();
  ~transferSlot();  // closes the cached connections
  transferSlot(const transferSlot&) = delete;
  transferSlot& operator=(const transferSlot&) = delete;

  bool usable() const { return multi && easy; }
  // The spare easy handle, made on first use; null when libcurl cannot make one.
  CURL* spareEasy();
  // libcurl's CURLOPT_CLOSESOCKETFUNCTION for the slot's connections (`slot` is the slot).
  static int closeSocket(void* slot, curl_socket_t fd);

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  CURL* spare = nullptr;
  // The sockets of the connections the multi handle holds, as libcurl opened and closed them:
  // the kernel is asked about a kept connection through its socket.
  std::vector<int> sockets;
  uint64_t generation = 0;  // the pool's generation when the slot was handed out
  // The connection the slot keeps, as the network watcher follows it.
  std::string peer, local;
  netWatcher::Watch watch;
};

inline constexpr size_t kMaxIdleSlots = 4;

class connectionPool {
 public:
  connectionPool();
  ~connectionPool();
  connectionPool(const connectionPool&) = delete;
  connectionPool& operator=(const connectionPool&) = delete;

  // What every transfer shares DNS answers and TLS sessions through; null when libcurl could not
  // be set up, and then no transfer can run.
  CURLSH* share() const { return share_.handle; }

  // A slot for one transfer: the idle one returned last (its connection may still be open), else
  // a new one; null when libcurl cannot make one.
  std::unique_ptr<transferSlot> checkout();
  // Takes a slot back after its transfer and keeps it warm while fewer than kMaxIdleSlots are
  // idle; closes it otherwise, and when the network changed while it was out.
  void checkin(std::unique_ptr<transferSlot> slot);

  // The network may have changed: every kept connection may be dead with nothing to tell. Closes
  // the idle slots, marks those out on a transfer to be closed when they come back, and has the
  // next transfers resolve the service's name afresh. Returns how many connections it closed.
  size_t flush();
  // Whether a transfer set up now should skip the shared DNS answers: from a flush until a
  // transfer set up after it succeeds.
  bool bypassDNS() const { return bypassDNS_.load(); }
  // A transfer on `easy`, one of `slot`'s handles, succeeded: a fresh DNS answer, when one was
  // asked for, is in the cache now, and the watcher follows the connection the slot keeps.
  void succeeded(transferSlot& slot, CURL* easy);

  // Has `watcher` follow every kept connection from now on; it must outlive the pool. Set once,
  // before the first transfer.
  void watchWith(netWatcher* watcher) { watcher_.store(watcher); }

 private:
  // libcurl calls back for every access to shared data; one lock per kind of data. They are
  // taken and released in separate callbacks, which the lock annotations cannot follow.
  struct Share {
    Share();
    ~Share();
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  };

  // Declared before the slots, so every easy handle lets go of the share before it is cleaned up.
  Share share_;
  Mutex mu_;
  std::vector<std::unique_ptr<transferSlot>> idle_ ABSL_GUARDED_BY(mu_);
  uint64_t generation_ ABSL_GUARDED_BY(mu_) = 0;  // one more at every flush
  std::atomic<bool> bypassDNS_{false};
  std::atomic<netWatcher*> watcher_{nullptr};
};

}  // namespace solvarine
