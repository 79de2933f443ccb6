#pragma once
// Holder of the one feed worker. Starting a run cancels the previous one, and the new run
// begins only once the previous run has finished, so runs never overlap; a run superseded
// before it began never runs.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/context.h"

namespace solvarine {

// One feed worker's run: its context, and a signal closed when it has finished or was skipped.
struct streamRun {
  Context ctx;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void cancel() { ctx.cancel(); }
  void finish();
  void waitDone();
};

class rateStreams {
 public:
  rateStreams() = default;
  rateStreams(const rateStreams&) = delete;
  rateStreams& operator=(const rateStreams&) = delete;
  // Cancels the current run and waits for it, so no worker outlives what it works on.
  ~rateStreams();

  // Replaces the running worker with one running `fn` with the new run's context.
  void start(std::function<void(const Context&)> fn);
  // Cancels the running worker without waiting for it.
  void stop();

 private:
  std::mutex mu_;
  std::shared_ptr<streamRun> current_;  // [mu_]
};

}  // namespace solvarine
