/*
 * Runs a function repeatedly on the calling thread, timed by the steady clock, until the context
 * is cancelled.
 */
#include "bridge/periodic.h"

namespace solvarine {

void runPeriodic(const Context& ctx, std::chrono::steady_clock::duration firstDelay,
                 std::chrono::steady_clock::duration period, const std::function<void()>& fn) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + firstDelay;
  while (true) {
    auto wait = next - Clock::now();
    if (wait > Clock::duration::zero() && !ctx.sleepFor(wait)) return;
    if (ctx.cancelled()) return;
    fn();
    next += period;
    auto now = Clock::now();
    // Period 20 ms, call lasting 70: next would be 20, so it becomes 70 and the backlog is
    // dropped.
    if (next < now) next = now;
  }
}

}  // namespace solvarine
