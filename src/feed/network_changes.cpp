#include "feed/network_changes.h"

#include <utility>

namespace solvarine {

networkChanges::Listener::Listener(Listener&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)), it_(o.it_), since_(o.since_) {}

networkChanges::Listener& networkChanges::Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (owner_) owner_->drop(*this);
    owner_ = std::exchange(o.owner_, nullptr);
    it_ = o.it_;
    since_ = o.since_;
  }
  return *this;
}

networkChanges::Listener::~Listener() {
  if (owner_) owner_->drop(*this);
}

uint64_t networkChanges::post(netChange change) {
  MutexLock calling(calls_);
  std::vector<std::shared_ptr<listener>> listening;
  {
    MutexLock lock(mu_);
    change.epoch = ++epoch_;
    kept_.push_back(change);
    if (kept_.size() > kKept) kept_.pop_front();
    listening.assign(listeners_.begin(), listeners_.end());
  }
  // Outside mu_: a listener may read the changes (since, epoch) from its own thread meanwhile.
  for (const auto& l : listening) l->fn(change);
  return change.epoch;
}

uint64_t networkChanges::epoch() const {
  MutexLock lock(mu_);
  return epoch_;
}

std::vector<netChange> networkChanges::since(uint64_t seen) const {
  std::vector<netChange> after;
  MutexLock lock(mu_);
  if (seen >= epoch_) return after;
  if (kept_.front().epoch > seen + 1) {
    // Some are gone: what they said is unknown, so every connection is suspect.
    netChange missed;
    missed.epoch = kept_.front().epoch - 1;
    missed.reasons.push_back("earlier network changes no longer at hand");
    missed.everyConnection = true;
    after.push_back(std::move(missed));
  }
  for (const netChange& c : kept_) {
    if (c.epoch > seen) after.push_back(c);
  }
  return after;
}

networkChanges::Listener networkChanges::listen(std::function<void(const netChange&)> fn) {
  Listener l;
  MutexLock lock(mu_);
  l.owner_ = this;
  l.it_ = listeners_.insert(listeners_.end(), std::make_shared<listener>(listener{std::move(fn)}));
  l.since_ = epoch_;
  return l;
}

void networkChanges::drop(Listener& l) {
  {
    MutexLock lock(mu_);
    listeners_.erase(l.it_);
    l.owner_ = nullptr;
  }
  // A post that took it before the erase may be calling it on its thread: wait for that call.
  MutexLock calling(calls_);
}

networkChanges::waited networkChanges::waitFor(const Context& ctx, std::chrono::milliseconds d,
                                               uint64_t seen) {
  // Rung by a change or by the cancellation. Both callbacks hold the wait's own state, never
  // this object, so a late one harms nothing.
  struct bell {
    Mutex mu;
    CondVar cv;
    void ring() {
      MutexLock lock(mu);
      cv.notifyAll();
    }
  };
  auto b = std::make_shared<bell>();
  const auto until = std::chrono::steady_clock::now() + d;
  Listener changed = listen([b](const netChange&) { b->ring(); });
  Context::Registration cancelled = ctx.onCancel([b] { b->ring(); });
  MutexLock lock(b->mu);
  for (;;) {
    if (ctx.cancelled()) return waited::cancelled;
    if (epoch() > seen) return waited::changed;
    if (!b->cv.waitUntil(b->mu, until) && std::chrono::steady_clock::now() >= until) {
      return ctx.cancelled() ? waited::cancelled : waited::elapsed;
    }
  }
}

}  // namespace solvarine
