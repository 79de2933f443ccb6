#pragma once
// A mutex whose lock discipline Clang checks at compile time (-Wthread-safety). libstdc++'s
// std::mutex and std::lock_guard carry no thread-safety attributes, so fields marked
// ABSL_GUARDED_BY(mu) could be touched without the lock and no compiler would say so; this thin
// wrapper adds the attributes and nothing else. Under g++ the attributes expand to nothing.
//
//   Mutex mu;
//   int count ABSL_GUARDED_BY(mu) = 0;
//   void bump() { MutexLock lock(mu); ++count; }
//
// A CondVar waits on a Mutex the caller holds, which keeps the waiting code checkable too.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "absl/base/thread_annotations.h"

namespace solvarine {

class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
  // Tells the analysis the caller holds the lock where it cannot see it (a callback run under
  // the lock). Checks nothing at run time.
  void assertHeld() const ABSL_ASSERT_EXCLUSIVE_LOCK() {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` for its own lifetime.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Waits are written as loops in the caller (`while (!ready) cv.wait(mu);`), so the analysis
// sees every read of guarded state under the lock; a predicate lambda would hide it.
class CondVar {
 public:
  // Releases `mu` while it sleeps and holds it again when it returns; may wake spuriously.
  void wait(Mutex& mu) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // As wait, but returns false once `until` has passed.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> until)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    const bool early = cv_.wait_until(lock, until) == std::cv_status::no_timeout;
    lock.release();
    return early;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace solvarine
