#include "core/context.h"

#include <algorithm>
#include <map>
#include <thread>

#include "core/mutex.h"

namespace solvarine {

struct Context::State {
  explicit State(std::optional<Clock::time_point> d) : deadline(d) {}

  Mutex mu;
  CondVar cv;  // cancelled, or a callback has finished running
  const std::optional<Clock::time_point> deadline;
  bool cancelled ABSL_GUARDED_BY(mu) = false;
  std::vector<std::weak_ptr<State>> children ABSL_GUARDED_BY(mu);
  std::map<uint64_t, std::function<void()>> callbacks ABSL_GUARDED_BY(mu);
  uint64_t nextID ABSL_GUARDED_BY(mu) = 1;
  // The callback the cancelling thread is running now (0: none), and that thread, so that its
  // Registration's destructor can wait for it, unless the callback itself is what destroys it.
  uint64_t running ABSL_GUARDED_BY(mu) = 0;
  std::thread::id runner ABSL_GUARDED_BY(mu);

  void cancel() ABSL_LOCKS_EXCLUDED(mu) {
    std::vector<std::weak_ptr<State>> kids;
    {
      MutexLock lock(mu);
      if (cancelled) return;
      cancelled = true;
      kids.swap(children);
      runner = std::this_thread::get_id();
    }
    cv.notifyAll();
    // One at a time, each taken out under the lock and marked running, so a Registration being
    // destroyed either removes its callback before it starts or waits until it has returned.
    for (;;) {
      std::function<void()> fn;
      {
        MutexLock lock(mu);
        running = 0;
        cv.notifyAll();
        if (callbacks.empty()) break;
        auto first = callbacks.begin();
        running = first->first;
        fn = std::move(first->second);
        callbacks.erase(first);
      }
      fn();
    }
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->cancel();
    }
  }

  // Unregisters callback `id`; returns once it is sure not to be running, as std::stop_callback
  // does. The callback may unregister itself without waiting for its own return.
  void unregister(uint64_t id) ABSL_LOCKS_EXCLUDED(mu) {
    MutexLock lock(mu);
    if (callbacks.erase(id) != 0) return;
    if (runner == std::this_thread::get_id()) return;
    while (running == id) cv.wait(mu);
  }
};

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration dying(std::move(*this));
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() {
  // A state no one holds any more cannot be running a callback: the canceller holds it.
  auto s = state_.lock();
  if (!s || id_ == 0) return;
  s->unregister(id_);
}

Context::Context() : s_(std::make_shared<State>(std::nullopt)) {}

Context Context::child(std::optional<Clock::time_point> deadline) const {
  // The earlier of the parent's deadline and the child's own.
  std::optional<Clock::time_point> d = s_->deadline;
  if (deadline && (!d || *deadline < *d)) d = deadline;
  auto kid = std::make_shared<State>(d);
  bool parentCancelled;
  {
    MutexLock lock(s_->mu);
    parentCancelled = s_->cancelled;
    if (!parentCancelled) {
      std::erase_if(s_->children, [](const auto& w) { return w.expired(); });
      s_->children.push_back(kid);
    }
  }
  if (parentCancelled) kid->cancel();
  return Context(kid);
}

Context Context::withCancel() const { return child(std::nullopt); }

Context Context::withTimeout(Clock::duration timeout) const {
  return child(Clock::now() + timeout);
}

void Context::cancel() const { s_->cancel(); }

bool Context::cancelled() const {
  MutexLock lock(s_->mu);
  return s_->cancelled || (s_->deadline && Clock::now() >= *s_->deadline);
}

std::optional<Context::Clock::time_point> Context::deadline() const { return s_->deadline; }

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  bool cut = s_->deadline && *s_->deadline < until;
  auto end = cut ? *s_->deadline : until;
  MutexLock lock(s_->mu);
  while (!s_->cancelled && s_->cv.waitUntil(s_->mu, end)) {
  }
  return !s_->cancelled && !cut;
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration r;
  {
    MutexLock lock(s_->mu);
    if (!s_->cancelled) {
      r.id_ = s_->nextID++;
      r.state_ = s_;
      s_->callbacks.emplace(r.id_, std::move(fn));
      return r;
    }
  }
  fn();
  return r;
}

}  // namespace solvarine
