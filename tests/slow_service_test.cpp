// A slow service seen through the real bridge: a slow answer is waited for, not taken for a
// dead connection, and a slow enrolment holds no command past its own deadline.
#include <gmock/gmock.h>

#include "live_bridge.h"

namespace solvarine::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kConvert =
    R"("method":"convert","params":{"source":"kovalic","amount":"1","from":"usd-irt","to":"irt"}})";

std::string command(int id, const char* rest) { return "{\"id\":" + std::to_string(id) + "," + rest + "\n"; }

// The service answers every price request after D seconds. The timed convert meets the kept
// connection the first one left: its answer must be the one that comes after D seconds, not a
// second request's after the wait on the kept connection plus D (which, past the 18-s limit of
// a request, never comes), with at most one request more than needed.
TEST(SlowService, APriceAnswerAfterDSecondsIsWaitedForOnAKeptConnection) {
  for (auto late : {10s, 15s}) {
    InProcessMarket fake;
    auto p = startBridge(liveEnv(fake.dir.path() + "/data", fake.market.host(), fake.caFile(),
                                 {{"SOLVARINE_TEST_FIXTURE", "1"}}));
    ASSERT_TRUE(waitEvent(*p, "ready"));
    p->send(command(1, kConvert));  // enrols, and keeps a connection
    auto first = waitResponse(*p, 1);
    ASSERT_TRUE(first && first->contains("data")) << (first ? first->dump() : "no answer");
    fake.market.clearRequests();
    fake::Faults slow;
    slow.slow["/prices"] = late;
    fake.market.setFaults(slow);

    const auto sent = Clock::now();
    p->send(command(2, kConvert));
    auto timed = waitResponse(*p, 2);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(timed) << late.count();
    EXPECT_TRUE(timed->contains("data")) << late.count() << " s: " << timed->dump();
    // The answer itself takes `late`; the rest is room for a loaded machine, well under the
    // wait on the kept connection (4 s) that a second request's answer would add.
    EXPECT_LT(took, late + 3s) << late.count();
    EXPECT_LE(fake.market.requests("/prices").size(), 2u) << late.count();
  }
}

// The feed enrols first, and the service takes 15 s over each step of enrolment. A convert
// that needs the identity meanwhile fails at its own 25-s deadline with the words of a request
// that timed out, the command behind it is not held past that, and the one enrolment, once
// the service has answered, serves every request after it.
TEST(SlowEnrolment, ACommandWaitsForItOnlyUntilItsOwnDeadline) {
  InProcessMarket fake;
  fake.market.script("/challenge", fake::Reply::delayed(15s));
  fake.market.script("/enroll", fake::Reply::delayed(15s));
  auto p = startBridge(liveEnv(fake.dir.path() + "/data", fake.market.host(), fake.caFile()));
  ASSERT_TRUE(waitEvent(*p, "ready"));
  ASSERT_TRUE(fake.market.waitRequests("/challenge", 1, 20s)) << "the feed did not enrol";

  const auto sent = Clock::now();
  p->send(command(1, kConvert));
  p->send(command(2, R"("method":"calendar","params":{"date":"2024-03-20"}})"));
  auto converted = waitResponse(*p, 1, 60s);
  const auto convertTook = Clock::now() - sent;
  auto calendar = waitResponse(*p, 2, 60s);
  const auto calendarTook = Clock::now() - sent;
  ASSERT_TRUE(converted && calendar);
  EXPECT_EQ("network request failed", converted->value("error", "")) << converted->dump();
  // 25 s and room for a loaded machine; the enrolment itself takes 30 s.
  EXPECT_LT(convertTook, 28s);
  EXPECT_LT(calendarTook, 28s);
  EXPECT_TRUE(calendar->contains("data")) << calendar->dump();

  ASSERT_TRUE(waitEvent(*p, "connection", [](const Json& up) { return up == true; }, 60s))
      << "the enrolment did not complete";
  p->send(command(3, kConvert));
  auto after = waitResponse(*p, 3);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->contains("data")) << after->dump();
  EXPECT_EQ(1u, fake.market.requests("/challenge").size());
  EXPECT_EQ(1u, fake.market.requests("/enroll").size());
}

}  // namespace
}  // namespace solvarine::testing
