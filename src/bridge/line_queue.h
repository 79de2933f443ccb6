#pragma once
// Output lines waiting for standard output, first in first out. The bridge's outbox: events
// are queued under the state lock, in the order the state changed, and taken under the output
// lock, which is never held together with the state lock; this queue's own lock is therefore
// the innermost one and is never held while anything else is locked or written.

#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"

namespace solvarine {

class lineQueue {
 public:
  void push(std::string line) ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Everything queued so far, oldest first; the queue is left empty.
  std::vector<std::string> takeAll() ABSL_LOCKS_EXCLUDED(mu_) {
    MutexLock lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  Mutex mu_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mu_);
};

}  // namespace solvarine
