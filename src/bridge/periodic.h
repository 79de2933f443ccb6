#pragma once
// The clock and news tasks: a call at the end of each period until the context is cancelled.
// Calls never overlap and missed periods are not queued: after a call that outlasts its
// period at most one further call follows at once.

#include <chrono>
#include <functional>

#include "core/context.h"

namespace solvarine {

void runPeriodic(const Context& ctx, std::chrono::steady_clock::duration firstDelay,
                 std::chrono::steady_clock::duration period, const std::function<void()>& fn);

}  // namespace solvarine
