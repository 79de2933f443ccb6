/*
 * Lends out transfer slots and takes them back, so that a later request can reuse an open
 * connection. A slot goes from checkout through a transfer, reported to succeeded when it works,
 * to checkin, which either keeps or closes it. A generation number ties these steps together:
 * flush raises it, and a slot stamped with an older one is neither kept nor allowed to end the DNS
 * bypass.
 */
#include "service/connection_pool.h"

#include <unistd.h>

#include "service/curl_transfer.h"

namespace solvarine {
namespace {

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto* locks = static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user);
  // The range test must match the one in unlockShared, or a mutex would be locked and never
  // released, or released without being held.
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) (*locks)[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* user) {
  auto* locks = static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) (*locks)[data].unlock();
}

}  // namespace

connectionPool::Share::Share() {
  if (!curlReady()) return;
  handle = curl_share_init();
  if (!handle) return;
  // Connections are deliberately not shared: libcurl does not support one connection cache
  // used by transfers on several threads at once. Each slot keeps its own instead.
  bool ok = curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &lockShared) == CURLSHE_OK &&
            curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlockShared) == CURLSHE_OK &&
            curl_share_setopt(handle, CURLSHOPT_USERDATA, &locks) == CURLSHE_OK &&
            curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) {
    curl_share_cleanup(handle);
    handle = nullptr;
  }
}

connectionPool::Share::~Share() {
  if (handle) curl_share_cleanup(handle);
}

transferSlot::transferSlot() : multi(curl_multi_init()), easy(curl_easy_init()) {}

transferSlot::~transferSlot() {
  if (multi) curl_multi_cleanup(multi);  // closes the cached connections
  if (easy) curl_easy_cleanup(easy);
  if (spare) curl_easy_cleanup(spare);
}

CURL* transferSlot::spareEasy() {
  if (!spare) spare = curl_easy_init();
  return spare;
}

int transferSlot::closeSocket(void* slot, curl_socket_t fd) {
  // Forgotten before it is closed: once closed, the number can be given to an unrelated
  // descriptor, and the list must not name that one.
  std::erase(static_cast<transferSlot*>(slot)->sockets, fd);
  return close(fd);
}

connectionPool::connectionPool() = default;
connectionPool::~connectionPool() = default;

std::unique_ptr<transferSlot> connectionPool::checkout() {
  uint64_t generation = 0;
  {
    MutexLock lock(mu_);
    if (!idle_.empty()) {
      auto slot = std::move(idle_.back());
      idle_.pop_back();
      return slot;
    }
    // Read before the slot is built outside the lock. If a flush comes in between, the slot
    // carries the older number and is closed at checkin. Idle slots need no new stamp, since flush
    // empties the list whenever it raises the number.
    generation = generation_;
  }
  auto slot = std::make_unique<transferSlot>();
  if (!slot->usable()) return nullptr;
  slot->generation = generation;
  return slot;
}

void connectionPool::checkin(std::unique_ptr<transferSlot> slot) {
  std::unique_ptr<transferSlot> closing;  // closed after the lock is released
  MutexLock lock(mu_);
  if (slot->generation == generation_ && idle_.size() < kMaxIdleSlots) {
    idle_.push_back(std::move(slot));
  } else {
    closing = std::move(slot);
  }
}

size_t connectionPool::flush() {
  std::vector<std::unique_ptr<transferSlot>> closing;
  {
    MutexLock lock(mu_);
    ++generation_;
    closing.swap(idle_);
    // Set under the same lock as the new generation, so a success from before the flush cannot
    // clear the flag after it.
    bypassDNS_.store(true);
  }
  return closing.size();
}

void connectionPool::succeeded(transferSlot& slot, CURL* easy) {
  {
    MutexLock lock(mu_);
    if (slot.generation == generation_) bypassDNS_.store(false);
  }
  netWatcher* watcher = watcher_.load();
  if (!watcher) return;
  char* peer = nullptr;
  char* local = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer) != CURLE_OK || !peer) return;
  if (curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &local) != CURLE_OK || !local) return;
  // A reused connection keeps its watch; only a new one is looked up.
  if (slot.peer == peer && slot.local == local) return;
  // The addresses are copied because libcurl owns the strings it returned, and the next transfer
  // on the handle may replace them.
  slot.peer = peer;
  slot.local = local;
  slot.watch = watcher->watch(slot.peer, slot.local);
}

}  // namespace solvarine
