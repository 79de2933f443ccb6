#pragma once
// A small cancellable context with an optional deadline, in the spirit of a request scope:
// the 25-second command deadline, the shared shutdown context and each feed run use one.
// Cancelling a context cancels every context derived from it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace solvarine {

class Context {
  struct State;

 public:
  using Clock = std::chrono::steady_clock;

  // Keeps a cancel callback registered; unregisters it when destroyed. When the callback is
  // already running on the cancelling thread, the destructor waits for it to return (unless the
  // callback itself is what destroys it), so the callback may use whatever lives as long as
  // its registration.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };

  // A root context that is never cancelled on its own.
  Context();

  // A child that is cancelled with this context, or on its own.
  Context withCancel() const;
  // A child that also counts as cancelled once `timeout` has passed.
  Context withTimeout(Clock::duration timeout) const;

  void cancel() const;
  // True once cancelled, or once the deadline has passed.
  bool cancelled() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits for `d` to pass. Returns false early when the context is cancelled or its deadline
  // comes first; true when the whole wait elapsed.
  bool sleepFor(Clock::duration d) const;

  // Runs `fn` once when the context is cancelled explicitly (directly or through a parent), on
  // the cancelling thread; at once if it already was. Deadlines do not trigger it.
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Context child(std::optional<Clock::time_point> deadline) const;
  std::shared_ptr<State> s_;
};

}  // namespace solvarine
