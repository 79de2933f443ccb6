#include "feed/rate_streams.h"

#include <system_error>
#include <thread>

namespace solvarine {

void streamRun::finish() {
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
}

void streamRun::waitDone() {
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

void rateStreams::start(std::function<void(const Context&)> fn) {
  auto run = std::make_shared<streamRun>();
  std::shared_ptr<streamRun> previous;
  {
    std::lock_guard lock(mu_);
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
    std::lock_guard lock(mu_);
    if (current_ == run) current_ = previous;
    run->cancel();
    run->finish();
  }
}

void rateStreams::stop() {
  std::lock_guard lock(mu_);
  if (current_) current_->cancel();
}

rateStreams::~rateStreams() {
  std::shared_ptr<streamRun> last;
  {
    std::lock_guard lock(mu_);
    last = current_;
  }
  if (!last) return;
  last->cancel();
  last->waitDone();
}

}  // namespace solvarine
