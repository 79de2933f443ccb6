#pragma once
// rateStreams: the holder of the one feed worker (feed_worker.h); it keeps no quotes and no
// connection itself, only the current run. Starting a run cancels the previous one, and the new
// run begins only once the previous run has finished, so runs never overlap; a run superseded
// before it began never runs.

#include <functional>
#include <memory>

#include "core/context.h"
#include "core/mutex.h"

namespace solvarine {

// One feed worker's run: its context, and a signal closed when it has finished or was skipped.
struct streamRun {
  Context ctx;
  Mutex mu;
  CondVar cv;
  bool done ABSL_GUARDED_BY(mu) = false;

  void cancel() { ctx.cancel(); }
  void finish() ABSL_LOCKS_EXCLUDED(mu);
  void waitDone() ABSL_LOCKS_EXCLUDED(mu);
};

class rateStreams {
 public:
  rateStreams() = default;
  rateStreams(const rateStreams&) = delete;
  rateStreams& operator=(const rateStreams&) = delete;
  // Cancels the current run and waits for it, so no worker outlives what it works on.
  ~rateStreams();

  // Replaces the running worker with one running `fn` with the new run's context.
  void start(std::function<void(const Context&)> fn) ABSL_LOCKS_EXCLUDED(mu_);
  // Cancels the running worker without waiting for it.
  void stop() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  Mutex mu_;  // held only while one run replaces another
  std::shared_ptr<streamRun> current_ ABSL_GUARDED_BY(mu_);
};

}  // namespace solvarine
