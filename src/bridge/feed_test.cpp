// The live feed inside the bridge against the fake market: what the front end hears, in what
// order, how long the worker waits between attempts, and how a settings change replaces it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "testing/live_bridge_fixture.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Waits = std::vector<std::chrono::milliseconds>;

class FeedTest : public LiveBridgeTest {
 protected:
  // A new bridge process on the same data directory and fake service.
  void restart() {
    b.reset();
    std::lock_guard lock(mu);
    lines.clear();
    waits.clear();
  }
  static fake::Reply ticketRefused(std::string retryAfter = {}) {
    return fake::Reply::error(503, std::move(retryAfter));
  }
};

TEST_F(FeedTest, FirstRatesComeFromThePriceFetchBeforeAnyStreamMessage) {
  svc.market.setQuote("kovalic", quote("usd-irt", 100000));
  svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
  open();
  b->start();
  ASSERT_TRUE(waitEventsEnding("connection:true")) << eventSequence();
  EXPECT_EQ("catalog rates connection:true", eventSequence());
  Json rates = eventsNamed("rates")[0];
  EXPECT_EQ(nullptr, rates["alerts"]);
  EXPECT_EQ(Json::object(), rates["movements"]);
  ASSERT_EQ(1u, rates["rates"].size());
  EXPECT_EQ("usd-irt", rates["rates"][0]["id"]);
  EXPECT_EQ(100000, rates["rates"][0]["price"]);
  EXPECT_EQ(true, call(R"({"id":1,"method":"snapshot"})")["connected"]);
  EXPECT_EQ(1u, svc.market.requests("/prices").size());
}

TEST_F(FeedTest, CatalogEventCarriesEverythingTheServiceSent) {
  svc.market.setCatalog({{"xag-usd", "نقره", "Silver", "دلار", "USD", "metal"},
                         {"nameless", "", "", "", "", "metal"}});
  svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
  open();
  b->start();
  ASSERT_TRUE(waitEventsEnding("connection:true")) << eventSequence();
  Json sent = eventsNamed("catalog")[0];
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("nameless", sent[1]["id"]);
  Json catalog = call(R"({"id":1,"method":"snapshot"})")["catalog"];
  EXPECT_EQ("xag-usd", catalog.back()["id"]);  // the entry without names was not merged
}

TEST_F(FeedTest, ADroppedConnectionIsReportedTwiceAFailedAttemptOnce) {
  const struct {
    std::string name;
    bool connects;
    std::vector<bool> want;
  } cases[] = {
      {"set-up connection drops", true, {true, false, false}},
      {"attempt fails", false, {false}},
  };
  for (const auto& c : cases) {
    restart();
    if (c.connects) svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
    if (!c.connects) svc.market.script("/ws-ticket", ticketRefused());
    recordWaits(1);
    open();
    b->start();
    if (c.connects) {
      ASSERT_TRUE(waitEventsEnding("connection:true")) << c.name;
      ASSERT_TRUE(svc.market.waitOpenStreams(1, 20s)) << c.name;  // the fake's end, too
      svc.market.dropStream();
    }
    ASSERT_TRUE(waitWaits(1)) << c.name;
    EXPECT_EQ(c.want, connectionEvents()) << c.name;
    EXPECT_EQ(false, call(R"({"id":1,"method":"snapshot"})")["connected"]) << c.name;
  }
}

// The clock task's resume check, through the network watcher when there is one and without it
// where netlink is refused, to the feed worker's wait.
TEST_F(FeedTest, AResumeFromSuspendEndsTheWaitBeforeTheNextAttempt) {
  for (const bool netlink : {true, false}) {
    restart();
    SCOPED_TRACE(netlink ? "with the watcher" : "netlink refused");
    std::atomic<int64_t> asleep{0};  // seconds the boot clock is ahead of the monotonic one
    resumeClocks = [&] {
      const auto mono = std::chrono::steady_clock::now().time_since_epoch();
      return clockReading{mono + std::chrono::seconds(asleep.load()), mono};
    };
    startWatcher = {};
    if (!netlink) {
      startWatcher = [](netWatcher::Signal) -> Result<std::unique_ptr<netWatcher>> {
        return fail("netlink socket: permission denied");
      };
    }
    svc.market.clearRequests();
    svc.market.script("/ws-ticket", ticketRefused());
    svc.market.scriptStream(fake::StreamScript::withoutSnapshot());  // connection:true comes last
    timings.reconnect.firstRetry = 1h;  // only the resume can bring the next attempt
    open();
    b->start();
    ASSERT_TRUE(svc.market.waitRequests("/ws-ticket", 1, 20s));
    b->tick();  // the first reading
    asleep = 2700;
    b->tick();
    ASSERT_TRUE(svc.market.waitRequests("/ws-ticket", 2, 20s));
    EXPECT_TRUE(waitEventsEnding("connection:true")) << eventSequence();
  }
}

TEST_F(FeedTest, BackOffDoublesUpTo120SecondsAndFetchesEvery30AtMost) {
  for (int i = 0; i < 7; ++i) svc.market.script("/ws-ticket", ticketRefused());
  recordWaits(7);
  open();
  b->start();
  ASSERT_TRUE(waitWaits(7));
  EXPECT_EQ((Waits{5s, 10s, 20s, 40s, 80s, 120s, 120s}), recordedWaits());
  // Attempts at 0, 5, 15, 35, 75, 155 and 275 seconds; a fetch before those at 0, 35, 75, 155
  // and 275, none at 5 or 15, which come before the 30-second mark.
  EXPECT_EQ(5u, svc.market.requests("/prices").size());
  EXPECT_EQ(std::vector<bool>(7, false), connectionEvents());
}

TEST_F(FeedTest, DeliveredMessageResetsTheBackOff) {
  svc.market.setQuote("kovalic", quote("usd-irt", 100000));
  for (int i = 0; i < 3; ++i) svc.market.script("/ws-ticket", ticketRefused());
  recordWaits(5);
  open();
  b->start();
  // The fourth attempt connects and the service's first message arrives.
  ASSERT_TRUE(waitEventsEnding("connection:true rates")) << eventSequence();
  svc.market.script("/ws-ticket", ticketRefused());
  svc.market.dropStream();
  ASSERT_TRUE(waitWaits(5));
  EXPECT_EQ((Waits{5s, 10s, 20s, 5s, 10s}), recordedWaits());
}

TEST_F(FeedTest, RetryAfterLongerThanTheBackOffWins) {
  const struct {
    std::string name;
    std::function<void(fake::FakeMarket&)> script;
    Waits want;
  } cases[] = {
      {"handshake refused with Retry-After 90 while the back-off is 5 seconds",
       [](fake::FakeMarket& m) {
         m.scriptStream(fake::StreamScript::refuse(429, {{"Retry-After", "90"}}));
       },
       {90s}},
      {"ticket refused with Retry-After 30 while the back-off is 120 seconds",
       [](fake::FakeMarket& m) {
         for (int i = 0; i < 5; ++i) m.script("/ws-ticket", ticketRefused());
         m.script("/ws-ticket", ticketRefused("30"));
       },
       {5s, 10s, 20s, 40s, 80s, 120s}},
  };
  for (const auto& c : cases) {
    restart();
    c.script(svc.market);
    recordWaits(c.want.size());
    open();
    b->start();
    ASSERT_TRUE(waitWaits(c.want.size())) << c.name;
    EXPECT_EQ(c.want, recordedWaits()) << c.name;
  }
}

TEST_F(FeedTest, SettingsChangeReplacesTheWorkerAndDropsTheOldRunsBatches) {
  svc.market.setQuote("kovalic", quote("usd-irt", 100000));
  svc.market.setQuote("tgju", quote("usd-irt", 555));
  svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
  svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
  open();
  b->start();
  ASSERT_TRUE(waitEventsEnding("connection:true")) << eventSequence();
  Settings old;  // the settings the first worker runs with
  ASSERT_TRUE(decodeJSON(call(R"({"id":1,"method":"snapshot"})")["settings"], old));

  EXPECT_EQ(nullptr, call(R"({"id":2,"method":"settings","params":{"source":"tgju"}})")["rates"]);
  // The old connection reports its end, the old worker its attempt's end; only then does the
  // new worker fetch and connect.
  const std::string want =
      "catalog rates connection:true connection:false connection:false catalog rates connection:true";
  ASSERT_TRUE(waitEvents([&](const std::string& seq) { return seq == want; })) << eventSequence();
  EXPECT_TRUE(svc.market.waitOpenStreams(1, 20s));
  auto streams = svc.market.streams();
  ASSERT_EQ(2u, streams.size());
  EXPECT_FALSE(streams[0].open);
  EXPECT_EQ("tgju", streams[1].source);

  Rate late;
  late.ID = "usd-irt";
  late.Price = 777;
  late.ObservedAt = formatRFC3339(clockNow(), 0);
  EXPECT_TRUE(b->accept(streamMessage{"update", "kovalic", "", "", {late}}, old));
  EXPECT_EQ(want, eventSequence());  // no "rates" for it
  Json rates = call(R"({"id":3,"method":"snapshot"})")["rates"];
  ASSERT_EQ(1u, rates.size());
  EXPECT_EQ(555, rates[0]["price"]);
}

TEST_F(FeedTest, FixtureModeStartsNoFeed) {
  open(true);
  b->start();
  EXPECT_FALSE(svc.market.waitRequests("/challenge", 1, 500ms));
  EXPECT_THAT(svc.market.requests(), IsEmpty());
  EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace solvarine
