// The feed worker's timing on its own: back-off, Retry-After and price-fetch spacing, with the
// time passed in by hand.
#include "feed/reconnect_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/time/civil_time.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using Waits = std::vector<std::chrono::milliseconds>;

// An arbitrary fixed instant: the policy only compares and subtracts the times it is given, so the
// tests work in offsets from it.
const absl::Time kStart =
    absl::FromCivil(absl::CivilSecond(2025, 3, 21, 10, 0, 0), absl::UTCTimeZone());

streamEnd failed(absl::Duration retryAfter = absl::ZeroDuration()) {
  return {streamEnd::cause::failed, retryAfter};
}

// Each call moves the policy's back-off on, so tests also call this just to bring a policy to a
// known state and ignore the waits returned.
Waits waitsAfterFailures(reconnectPolicy& p, int n) {
  Waits out;
  for (int i = 0; i < n; ++i) out.push_back(p.waitAfter(failed()));
  return out;
}

// A wait is read before the back-off doubles, so the first is the plain 5 s; after 80 s the
// doubled 160 s is cut to 120 s and stays there.
TEST(ReconnectPolicy, BackOffDoublesFrom5To120Seconds) {
  reconnectPolicy p;
  EXPECT_EQ((Waits{5s, 10s, 20s, 40s, 80s, 120s, 120s, 120s}), waitsAfterFailures(p, 8));
}

TEST(ReconnectPolicy, ADeliveredMessageStartsTheBackOffAgain) {
  reconnectPolicy p;
  EXPECT_EQ((Waits{5s, 10s, 20s}), waitsAfterFailures(p, 3));
  p.delivered();
  EXPECT_EQ((Waits{5s, 10s}), waitsAfterFailures(p, 2));
  // Ten failures are enough to reach the 120 s cap from any point, so the 5 s below shows that a
  // delivery resets a full back-off too, and that a second delivery changes nothing.
  waitsAfterFailures(p, 10);
  p.delivered();
  p.delivered();
  EXPECT_EQ((Waits{5s}), waitsAfterFailures(p, 1));
}

// Retry-After lengthens only the wait it came with and never feeds the back-off: after a 90 s wait
// the next plain failure waits 10 s, the doubled 5 s, not 180 s.
TEST(ReconnectPolicy, TheLongerOfBackOffAndRetryAfterWins) {
  const struct {
    std::string name;
    int failuresBefore;  // each doubles the back-off from 5 s
    absl::Duration retryAfter;
    std::chrono::milliseconds want;
    std::chrono::milliseconds next;  // the following plain failure's wait
  } cases[] = {
      {"Retry-After 90 while the back-off is 5", 0, absl::Seconds(90), 90s, 10s},
      {"Retry-After 30 while the back-off is 120", 5, absl::Seconds(30), 120s, 120s},
      {"Retry-After equal to the back-off", 2, absl::Seconds(20), 20s, 40s},
      {"Retry-After of a fraction past the back-off", 0, absl::Milliseconds(5500), 5500ms, 10s},
      {"no Retry-After", 1, absl::ZeroDuration(), 10s, 20s},
  };
  for (const auto& c : cases) {
    reconnectPolicy p;
    // Five earlier failures, for example, use up 5, 10, 20, 40 and 80 s and leave the back-off at
    // its 120 s cap, which then outweighs a Retry-After of 30 s.
    waitsAfterFailures(p, c.failuresBefore);
    EXPECT_EQ(c.want, p.waitAfter(failed(c.retryAfter))) << c.name;
    EXPECT_EQ(c.next, p.waitAfter(failed())) << c.name;
  }
}

TEST(ReconnectPolicy, AStreamTheNetworkChangeKilledIsTriedAgainAtOnce) {
  reconnectPolicy p;
  EXPECT_EQ((Waits{5s, 10s, 20s}), waitsAfterFailures(p, 3));
  const streamEnd changed =
      streamEnd::of(Error(std::string(streamEnd::kNetworkChanged), errorCode::networkChanged));
  EXPECT_EQ(streamEnd::cause::networkChanged, changed.why);
  // The code decides, never the words: the same text without it is an ordinary failure.
  EXPECT_EQ(streamEnd::cause::failed,
            streamEnd::of(Error(std::string(streamEnd::kNetworkChanged))).why);
  // Twice in a row, because a network change returns before the doubling step and so must leave no
  // trace however often it happens.
  EXPECT_EQ(0ms, p.waitAfter(changed));
  EXPECT_EQ(0ms, p.waitAfter(changed));
  // The back-off is where it was: a network that keeps failing is not hammered.
  EXPECT_EQ((Waits{40s, 80s}), waitsAfterFailures(p, 2));
}

TEST(ReconnectPolicy, EndOfAnErrorCarriesOnlyTheServicesWait) {
  EXPECT_EQ(absl::ZeroDuration(), streamEnd::of(Error("stream timed out")).retryAfter);
  // The status and path play no part in the result; only the wait is copied, and the cause stays
  // an ordinary failure.
  Error refused = Error::fromApi(apiError{429, "/market/ws", absl::Seconds(60)});
  EXPECT_EQ(absl::Seconds(60), streamEnd::of(refused).retryAfter);
  EXPECT_EQ(streamEnd::cause::failed, streamEnd::of(refused).why);
}

TEST(ReconnectPolicy, FetchesOnTheFirstPassThenOnceEvery30SecondsAtMost) {
  reconnectPolicy p;
  EXPECT_TRUE(p.fetchDue(kStart));
  p.fetched(kStart);
  const struct {
    absl::Duration after;
    bool due;
  } cases[] = {
      {absl::ZeroDuration(), false},       {absl::Seconds(5), false},
      {absl::Milliseconds(29999), false},  {absl::Seconds(30), true},
      {absl::Hours(5), true},              {-absl::Seconds(1), true},  // the clock was set back
  };
  // No fetch is recorded inside the loop, so each offset is measured from the one at kStart and
  // the order of the cases does not matter.
  for (const auto& c : cases) EXPECT_EQ(c.due, p.fetchDue(kStart + c.after)) << c.after;
}

// The worker's loop with an unreachable service, run on the policy alone: attempts at 0, 5, 15,
// 35, 75, 155 and 275 seconds, a fetch before those at 0, 35, 75, 155 and 275.
TEST(ReconnectPolicy, ScheduleWhileTheServiceIsUnreachable) {
  // The waits 5, 10, 20, 40, 80 and 120 s add up to the attempt times. At 5 and 15 s fewer than 30
  // s have passed since the fetch at 0, so the next fetch falls at 35 s; from there on the gaps
  // between attempts are all longer than the spacing.
  reconnectPolicy p;
  absl::Time now = kStart;
  std::vector<int64_t> attempts, fetches;
  for (int i = 0; i < 7; ++i) {
    int64_t second = absl::ToInt64Seconds(now - kStart);
    if (p.fetchDue(now)) {
      fetches.push_back(second);
      p.fetched(now);
    }
    attempts.push_back(second);
    now += absl::FromChrono(p.waitAfter(failed()));
  }
  EXPECT_EQ((std::vector<int64_t>{0, 5, 15, 35, 75, 155, 275}), attempts);
  EXPECT_EQ((std::vector<int64_t>{0, 35, 75, 155, 275}), fetches);
}

TEST(ReconnectPolicy, TimingsComeFromTheCaller) {
  reconnectPolicy p(
      reconnectTimings{.firstRetry = 100ms, .longestRetry = 300ms, .fetchSpacing = 1s});
  // Doubling 200 ms would give 400 ms, so the caller's 300 ms cap applies from the third wait on.
  EXPECT_EQ((Waits{100ms, 200ms, 300ms, 300ms}), waitsAfterFailures(p, 4));
  p.fetched(kStart);
  EXPECT_FALSE(p.fetchDue(kStart + absl::Milliseconds(999)));
  EXPECT_TRUE(p.fetchDue(kStart + absl::Seconds(1)));
}

}  // namespace
}  // namespace solvarine
