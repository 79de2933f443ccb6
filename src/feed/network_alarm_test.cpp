// The alarm between the network watcher and the feed worker: a raise cuts a wait short once,
// cancellation ends it, and a raise reaches the stream's wait as a nudge.
#include "feed/network_alarm.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "feed/curl_stream.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;

TEST(NetworkAlarm, ARaiseCutsOneWaitShortAndCancellationEndsIt) {
  networkAlarm alarm;
  Context ctx;
  EXPECT_EQ(networkAlarm::waited::elapsed, alarm.sleepFor(ctx, 10ms));

  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    alarm.raise();
  });
  EXPECT_EQ(networkAlarm::waited::raised, alarm.sleepFor(ctx, 1h));
  raiser.join();
  // Taken by that wait: the next one runs its course.
  EXPECT_EQ(networkAlarm::waited::elapsed, alarm.sleepFor(ctx, 10ms));

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  EXPECT_EQ(networkAlarm::waited::cancelled, alarm.sleepFor(ctx, 1h));
  canceller.join();
}

TEST(NetworkAlarm, ARaiseNudgesTheAttachedStreamAndAttachingForgetsAnOlderOne) {
  networkAlarm alarm;
  alarm.raise();  // before any stream: not this stream's business
  auto waker = std::make_shared<streamWaker>();
  ASSERT_TRUE(waker->valid());
  alarm.attach(waker, "", "");
  EXPECT_FALSE(alarm.take());

  alarm.raise();
  pollfd fd{waker->fd(), POLLIN, 0};
  EXPECT_EQ(1, ::poll(&fd, 1, 0));
  EXPECT_FALSE(waker->woken());  // a nudge, not the end of the stream
  EXPECT_TRUE(alarm.take());
  EXPECT_FALSE(alarm.take());
  waker->drain();
  EXPECT_EQ(0, ::poll(&fd, 1, 0));

  alarm.detach();
  alarm.raise();
  EXPECT_EQ(0, ::poll(&fd, 1, 0));
  // With no watcher to ask, every address counts as present and reachable.
  EXPECT_TRUE(alarm.hasLocalAddress("10.0.0.1"));
  EXPECT_TRUE(alarm.reaches("10.0.0.2"));
}

}  // namespace
}  // namespace solvarine
