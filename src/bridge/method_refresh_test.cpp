// "refresh" against the fake market: the quotes it merges, the event it writes before its
// response, and what it leaves alone when the service fails it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "absl/strings/str_cat.h"
#include "testing/live_bridge_fixture.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

constexpr std::string_view kRefresh = R"({"id":4,"method":"refresh"})";

class RefreshTest : public LiveBridgeTest {
 protected:
  // Quotes and catalogue are as the snapshot `before` showed them, and only the refresh that
  // produced it wrote "rates".
  void expectUnchangedSince(const Json& before) {
    Json after = call(R"({"id":5,"method":"snapshot"})");
    EXPECT_EQ(before["rates"], after["rates"]);
    EXPECT_EQ(before["catalog"], after["catalog"]);
    EXPECT_EQ(1u, eventsNamed("rates").size());
  }
  void writeSettings(const std::string& json) {
    std::filesystem::create_directories(svc.dir.path() + "/data");
    std::ofstream(svc.dir.path() + "/data/settings.json") << json;
  }
};

TEST_F(RefreshTest, MergesQuotesAndCatalogueAndWritesRatesBeforeItsResponse) {
  svc.market.setQuote("kovalic", quote("usd-irt", 100000));
  svc.market.setCatalog({{"xag-usd", "نقره", "Silver", "دلار", "USD", "metal"}});
  open();
  Json result = call(kRefresh);
  ASSERT_FALSE(result.contains("error")) << result;
  // The event was written while the command ran, so before the response the caller writes.
  EXPECT_EQ("rates", eventSequence());
  Json event = eventsNamed("rates")[0];
  EXPECT_EQ(nullptr, event["alerts"]);
  EXPECT_EQ(Json::object(), event["movements"]);
  EXPECT_EQ(result["rates"], event["rates"]);
  ASSERT_EQ(1u, result["rates"].size());
  EXPECT_EQ(100000, result["rates"][0]["price"]);
  EXPECT_EQ("xag-usd", result["catalog"].back()["id"]);
  EXPECT_THAT(svc.market.requests("/ws-ticket"), IsEmpty());  // no feed was started
}

TEST_F(RefreshTest, SecondRefreshReportsMovementsAndCrossedThresholds) {
  writeSettings(R"({"alerts":true,"language":"en","thresholds":{"usd-irt":{"above":100500}}})");
  fake::Rate first = quote("usd-irt", 100000, absl::Seconds(20));
  first.NameEN = "US Dollar";
  svc.market.setQuote("kovalic", first);
  open();
  ASSERT_FALSE(call(kRefresh).contains("error"));
  fake::Rate second = quote("usd-irt", 101000, absl::Seconds(10));
  second.NameEN = "US Dollar";
  svc.market.setQuote("kovalic", second);
  ASSERT_FALSE(call(kRefresh).contains("error"));

  Json event = eventsNamed("rates").back();
  EXPECT_EQ(Json::parse(R"({"usd-irt":1})"), event["movements"]);
  EXPECT_EQ(Json::parse(R"([{"Asset":"usd-irt","Kind":"above","Price":101000,"Limit":100500,)"
                        R"("Name":"US Dollar"}])"),
            event["alerts"]);
}

TEST_F(RefreshTest, RefusedRequestLeavesQuotesAndCatalogueAlone) {
  svc.market.setQuote("kovalic", quote("usd-irt", 100000));
  open();
  Json before = call(kRefresh);
  ASSERT_FALSE(before.contains("error")) << before;

  svc.market.script("/prices", fake::Reply::error(503));
  EXPECT_EQ("server returned HTTP 503 (/api/v1/desktop/prices)", call(kRefresh)["error"]);
  expectUnchangedSince(before);
}

TEST_F(RefreshTest, UnreachableServiceLeavesQuotesAndCatalogueAlone) {
  // A second service, stopped after the first refresh, so nothing listens on its port.
  auto gone = std::make_unique<fake::FakeMarket>(fake::Options(svc.pki));
  gone->setQuote("kovalic", quote("usd-irt", 100000));
  gone->setCatalog({{"xag-usd", "نقره", "Silver", "دلار", "USD", "metal"}});
  open(false, gone->host());
  Json before = call(kRefresh);
  ASSERT_FALSE(before.contains("error")) << before;
  gone.reset();

  EXPECT_EQ("network request failed", call(kRefresh)["error"]);
  expectUnchangedSince(before);
}

TEST_F(RefreshTest, RefusedQuotesFailTheCommandButTheCatalogueMergeStays) {
  Json item{{"id", "usd-irt"}, {"price", -1}, {"observed_at", quote("usd-irt", 1).ObservedAt}};
  Json entry{{"id", "xag-usd"}, {"name", "نقره"}, {"name_en", "Silver"}};
  svc.market.script("/prices", fake::Reply::data({{"items", Json::array({item})},
                                                  {"catalog", Json::array({entry})}}));
  open();
  EXPECT_EQ("invalid price", call(kRefresh)["error"]);
  Json after = call(R"({"id":5,"method":"snapshot"})");
  EXPECT_EQ(nullptr, after["rates"]);
  EXPECT_EQ("xag-usd", after["catalog"].back()["id"]);
  EXPECT_THAT(events(), IsEmpty());
}

// The feed worker and "refresh" both install quotes; each "rates" line must leave in the
// order its quotes were installed, or a front end that keeps the last list it read shows an
// older one until the next batch. A front end that reads slowly keeps the output lock busy,
// which is when two threads' lines could swap places.
TEST_F(RefreshTest, RacingStreamBatchesRatesLinesLeaveInTheOrderOfTheirInstalls) {
  slowSink = 50us;
  open();
  const Settings s;  // the bridge's own: the same source and assets
  // Later observations at higher prices only: usd-irt from the stream, aed-irt from the
  // refreshes. The quotes held can then only go up, in whatever order the two install them.
  const absl::Time start = clockNow() - absl::Hours(24 * 30);
  int streamed = 0;
  auto nextBatch = [&] {
    ++streamed;
    Rate r;
    r.ID = "usd-irt";
    r.Price = 100000.0 + streamed;
    r.ObservedAt = formatRFC3339(start + absl::Seconds(streamed), 0);
    streamMessage m;
    m.Type = "update";
    m.Source = s.Source;
    m.Items = {r};
    return m;
  };
  size_t scanned = 0;
  // Whether a line written since the last look holds `text`.
  auto written = [&](const std::string& text) {
    std::lock_guard lock(mu);
    bool found = false;
    for (; scanned < lines.size(); ++scanned) found = found || lines[scanned].contains(text);
    return found;
  };
  for (int round = 1; round <= 25; ++round) {
    const double fetchedPrice = 20000 + round;
    fake::Rate fetched = quote("aed-irt", fetchedPrice);
    fetched.ObservedAt = formatRFC3339(start + absl::Seconds(round), 0);
    svc.market.setQuote(s.Source, fetched);
    std::atomic<bool> refreshed{false};
    // Batches until a line shows the refresh's quote: the round then ends at most one batch
    // after the refresh's install, so a line that swapped places with it is the last one.
    std::thread feed([&] {
      const std::string needle = absl::StrCat("\"price\":", fetchedPrice, ",");
      do {
        if (auto accepted = b->accept(nextBatch(), s); !accepted) {
          ADD_FAILURE() << accepted.error().message;
          return;
        }
      } while (!written(needle) && !refreshed);
    });
    Json result = call(kRefresh);
    refreshed = true;
    feed.join();
    ASSERT_FALSE(result.contains("error")) << result;
    Json last;
    {
      std::lock_guard lock(mu);
      last = *parseJSON(lines.back());
    }
    EXPECT_EQ(call(R"({"id":5,"method":"snapshot"})")["rates"], last["data"]["rates"])
        << "round " << round;
  }
  // Not only the last line: none shows a quote older than the line before it did.
  std::map<std::string, double> held;
  size_t n = 0;
  for (const Json& rates : eventsNamed("rates")) {
    ++n;
    for (const Json& r : rates["rates"]) {
      const double price = r["price"].get<double>();
      ASSERT_GE(price, held[r["id"].get<std::string>()]) << "line " << n << ": " << r;
      held[r["id"].get<std::string>()] = price;
    }
  }
}

TEST_F(RefreshTest, FixtureModeReturnsTheSnapshotWithoutARequest) {
  open(true);
  Json result = call(kRefresh);
  ASSERT_EQ(4u, result["rates"].size());
  EXPECT_EQ(100000, result["rates"][0]["price"]);
  EXPECT_FALSE(svc.market.waitRequests("/challenge", 1, 200ms));
  EXPECT_THAT(svc.market.requests(), IsEmpty());
  EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace solvarine
