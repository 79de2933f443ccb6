#include "core/context.h"

#include <algorithm>
#include <map>

namespace solvarine {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextID = 1;

  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    std::map<uint64_t, std::function<void()>> fns;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      kids.swap(children);
      fns.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : fns) fn();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->cancel();
    }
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
  auto s = state_.lock();
  if (!s || id_ == 0) return;
  std::lock_guard lock(s->mu);
  s->callbacks.erase(id_);
}

Context::Context() : s_(std::make_shared<State>()) {}

Context Context::child(std::optional<Clock::time_point> deadline) const {
  auto kid = std::make_shared<State>();
  bool parentCancelled;
  {
    std::lock_guard lock(s_->mu);
    kid->deadline = s_->deadline;
    if (deadline && (!kid->deadline || *deadline < *kid->deadline)) kid->deadline = deadline;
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
  std::lock_guard lock(s_->mu);
  return s_->cancelled || (s_->deadline && Clock::now() >= *s_->deadline);
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(s_->mu);
  bool cut = s_->deadline && *s_->deadline < until;
  auto end = cut ? *s_->deadline : until;
  bool cancelled = s_->cv.wait_until(lock, end, [&] { return s_->cancelled; });
  return !cancelled && !cut;
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration r;
  {
    std::lock_guard lock(s_->mu);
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
