#pragma once
// A data file that follows a value changing often (a cache of what the bridge last saw), written
// from a thread of its own at a bounded rate: the caller hands over each new version and never
// waits for the disk, and the disk sees at most one write per spacing however fast versions come.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/mutex.h"

namespace solvarine {

// When a waiting change may be written: at once when the last write is at least `spacing` ago
// (or there was none), else `spacing` after it. Pure; the writer's thread keeps one.
class writeSchedule {
 public:
  using clock = std::chrono::steady_clock;

  explicit writeSchedule(clock::duration spacing) : spacing_(spacing) {}

  // A new version waits to be written; a version already waiting is simply replaced.
  void changed(clock::time_point now);
  // When the waiting version may be written; nothing when none waits.
  std::optional<clock::time_point> due() const;
  // The waiting version went to be written at `now`; spacing counts from here.
  void wrote(clock::time_point now);

 private:
  clock::duration spacing_;
  std::optional<clock::time_point> waitingSince_;
  std::optional<clock::time_point> lastWrite_;
};

class throttledWriter {
 public:
  // The file's text, made on the writer's thread: whatever the caller locks is never held
  // while a version is encoded or written.
  using Content = std::function<Result<std::string>()>;

  // Starts the thread. The file is replaced atomically with mode 0600 (privateJSON's way).
  throttledWriter(std::string path, std::chrono::steady_clock::duration spacing);
  // Stops the thread after a write in progress; a version still waiting is not written.
  ~throttledWriter();
  throttledWriter(const throttledWriter&) = delete;
  throttledWriter& operator=(const throttledWriter&) = delete;

  // Hands over the newest version; the one waiting, if any, is dropped unwritten.
  void changed(Content next) ABSL_LOCKS_EXCLUDED(mu_);
  // Writes the waiting version now, whatever the spacing, and waits for it up to `patience`.
  // True when nothing is left to write (also when nothing was waiting).
  bool flush(std::chrono::milliseconds patience) ABSL_LOCKS_EXCLUDED(mu_);
  // Versions written to disk so far, failed writes not counted.
  uint64_t writes() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  void run() ABSL_LOCKS_EXCLUDED(mu_);
  // Encodes and writes one version, outside the lock; true when it reached the disk. A
  // failure is said once for a run of them.
  bool write(const Content& content);

  const std::string path_;
  mutable Mutex mu_;  // innermost: held only to hand a version over, never while writing
  CondVar cv_;
  writeSchedule schedule_ ABSL_GUARDED_BY(mu_);
  Content waiting_ ABSL_GUARDED_BY(mu_);
  bool writing_ ABSL_GUARDED_BY(mu_) = false;
  bool hurry_ ABSL_GUARDED_BY(mu_) = false;  // flush asked for: write without waiting
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  uint64_t writes_ ABSL_GUARDED_BY(mu_) = 0;
  // The last write failed. The writer's thread's alone (flush's caller's, when there is none).
  bool failing_ = false;
  std::thread thread_;    // not joinable when no thread could be started
};

}  // namespace solvarine
