#include "bridge/periodic.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call that outlasts three periods is followed by one call at once, and then the period
// resumes: missed periods are not made up in a burst. (Only lower bounds on gaps are checked,
// which a loaded machine cannot break.)
TEST(Periodic, MissedPeriodsAreNotQueued) {
  Context ctx;
  std::vector<Clock::time_point> calls;
  runPeriodic(ctx, 0ms, 20ms, [&] {
    calls.push_back(Clock::now());
    if (calls.size() == 1) std::this_thread::sleep_for(70ms);
    if (calls.size() == 4) ctx.cancel();
  });
  ASSERT_EQ(4u, calls.size());
  // The schedule restarts from the late call: queued periods would fire calls 2 to 4 together
  // right after the slow one, about 70 ms in. A late call itself may shorten the gap after it,
  // so only the distance from the first call is checked.
  EXPECT_GE(calls[2] - calls[0], 85ms);
  EXPECT_GE(calls[3] - calls[0], 105ms);
}

TEST(Periodic, CancelledBeforeTheFirstPeriodNeverCalls) {
  Context ctx;
  ctx.cancel();
  int calls = 0;
  runPeriodic(ctx, 1h, 1h, [&] { ++calls; });
  EXPECT_EQ(0, calls);
}

}  // namespace
}  // namespace solvarine
