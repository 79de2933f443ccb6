#include "feed/rate_streams.h"

#include <system_error>
#include <thread>

namespace solvarine {

void streamRun::finish() {
  {
    MutexLock lock(mu);
    done = true;
  }
  cv.notifyAll();
}

void streamRun::waitDone() {
  MutexLock lock(mu);
  while (!done) cv.wait(mu);
}

void rateStreams::start(std::function<void(const Context&)> fn) {
  auto run = std::make_shared<streamRun>();
  std::shared_ptr<streamRun> previous;
  {
    MutexLock lock(mu_);
    previous = std::move(current_);
    if (previous) previous->cancel();
    current_ = run;
  }
  try {
    std::thread([run, previous, fn = std::move(fn)]() mutable {
      if (previous) previous->waitDone();
      if (!run->ctx.cancelled()) fn(run->ctx);
      fn = nullptr;  // whatever the worker holds goes before anyone learns it has finished
      run->cancel();
      run->finish();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: this run never runs, and the next one waits for the previous run
    // instead, so runs still never overlap.
    MutexLock lock(mu_);
    if (current_ == run) current_ = previous;
    run->cancel();
    run->finish();
  }
}

void rateStreams::stop() {
  MutexLock lock(mu_);
  if (current_) current_->cancel();
}

rateStreams::~rateStreams() {
  std::shared_ptr<streamRun> last;
  {
    MutexLock lock(mu_);
    last = current_;
  }
  if (!last) return;
  last->cancel();
  last->waitDone();
}

}  // namespace solvarine
