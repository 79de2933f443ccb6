// The changes between the network watcher and the feed worker: numbered in order, kept for a
// reader that looks later, a wait cut short by one it has not seen, and listeners that are
// never called once dropped.
#include "feed/network_changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

netChange changeNamed(std::string reason) {
  netChange c;
  c.reasons.push_back(std::move(reason));
  return c;
}

std::vector<std::string> describe(const std::vector<netChange>& changes) {
  std::vector<std::string> out;
  for (const netChange& c : changes) {
    out.push_back(std::to_string(c.epoch) + " " + c.description() + (c.everyConnection ? " (every)" : ""));
  }
  return out;
}

TEST(NetworkChanges, NumberedInOrderAndKeptForALaterLook) {
  networkChanges changes;
  EXPECT_EQ(0u, changes.epoch());
  EXPECT_THAT(changes.since(0), IsEmpty());
  EXPECT_EQ(1u, changes.post(changeNamed("address 10.0.0.2 removed from eth0")));
  EXPECT_EQ(2u, changes.post(changeNamed("no route to 10.0.0.1 any more")));
  EXPECT_THAT(describe(changes.since(0)),
              ElementsAre("1 address 10.0.0.2 removed from eth0", "2 no route to 10.0.0.1 any more"));
  EXPECT_THAT(describe(changes.since(1)), ElementsAre("2 no route to 10.0.0.1 any more"));
  EXPECT_THAT(changes.since(2), IsEmpty());

  // A reader further behind than what is kept cannot know what it missed: every connection
  // is suspect, then the kept ones follow.
  for (size_t i = 0; i < networkChanges::kKept; ++i) changes.post(changeNamed("burst"));
  const auto late = changes.since(0);
  ASSERT_EQ(networkChanges::kKept + 1, late.size());
  EXPECT_EQ("2 earlier network changes no longer at hand (every)", describe(late)[0]);
  EXPECT_EQ(3u, late[1].epoch);
  EXPECT_EQ(changes.epoch(), late.back().epoch);
}

TEST(NetworkChanges, AWaitEndsAtAChangeNotYetSeenOrAtCancellation) {
  networkChanges changes;
  Context ctx;
  EXPECT_EQ(networkChanges::waited::elapsed, changes.waitFor(ctx, 10ms, 0));

  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    changes.post(changeNamed("resumed from suspend after 5m asleep"));
  });
  EXPECT_EQ(networkChanges::waited::changed, changes.waitFor(ctx, 1h, 0));
  poster.join();
  // Posted before the wait began but after what the caller saw: no wait at all. Seen: the
  // wait runs its course.
  EXPECT_EQ(networkChanges::waited::changed, changes.waitFor(ctx, 1h, 0));
  EXPECT_EQ(networkChanges::waited::elapsed, changes.waitFor(ctx, 10ms, 1));

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  EXPECT_EQ(networkChanges::waited::cancelled, changes.waitFor(ctx, 1h, 1));
  canceller.join();
}

// A listener captures what it wakes (a stream's waker, a set-up's context); once its Listener
// is gone, so may they be, even while a post on another thread was about to call it.
TEST(NetworkChanges, AListenerHearsWhatComesAfterItAndNothingOnceDropped) {
  networkChanges changes;
  changes.post(changeNamed("before"));
  std::vector<uint64_t> heard;
  std::atomic<bool> inCall{false}, callDone{false};
  auto l = changes.listen([&](const netChange& c) {
    heard.push_back(c.epoch);
    if (c.epoch == 3) {
      inCall = true;
      std::this_thread::sleep_for(200ms);
      callDone = true;
    }
  });
  EXPECT_EQ(1u, l.since());
  changes.post(changeNamed("after"));
  EXPECT_THAT(heard, ElementsAre(2u));

  std::thread poster([&] { changes.post(changeNamed("slow to hear")); });
  while (!inCall) std::this_thread::sleep_for(1ms);
  l = {};  // waits for the call in progress
  EXPECT_TRUE(callDone);
  poster.join();
  changes.post(changeNamed("too late"));
  EXPECT_THAT(heard, ElementsAre(2u, 3u));
}

}  // namespace
}  // namespace solvarine
