// The last-known quotes through the real binary: what one run accepted is what the next run shows
// while the service cannot be reached, and what a conversion may answer from when asked to.
#include <gmock/gmock.h>

#include <sstream>

#include "live_bridge.h"
#include "market_sim.h"

namespace solvarine::testing {
namespace {

std::string nowRFC3339() { return fake::rfc3339(std::chrono::system_clock::now()); }

// The fake service on a port of its own, which can go away and come back on that port.
class ComingAndGoingMarket {
 public:
  explicit ComingAndGoingMarket(const std::string& dir) : options_(fake::makeTestPki(dir + "/pki")) {
    up();
    options_.port = market_->port();
  }
  // Quotes of every source observed now, the built-in catalogue's names and units included.
  void up() {
    market_ = std::make_unique<fake::FakeMarket>(options_);
    fake::MarketSim(fake::builtinCatalog(), 1).install(*market_);
  }
  void down() { market_.reset(); }
  std::string host() const { return "localhost:" + std::to_string(options_.port); }
  std::string caFile() const { return options_.pki.caFile; }

 private:
  fake::Options options_;
  std::unique_ptr<fake::FakeMarket> market_;
};

// Every event named `name` among the lines of `text`, in order.
std::vector<Json> eventsIn(const std::string& text, const std::string& name) {
  std::vector<Json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == name) out.push_back(j["data"]);
  }
  return out;
}

TEST(LastKnownQuotes, OneRunsQuotesAreTheNextRunsWhileTheServiceIsOutOfReach) {
  TempDir tmp;
  ComingAndGoingMarket market(tmp.path());
  const Env env = liveEnv(tmp.path() + "/data", market.host(), market.caFile());

  // Run 1 receives quotes, then its input ends.
  const std::string started = nowRFC3339();
  auto first = startBridge(env);
  ASSERT_TRUE(waitEvent(*first, "ready"));
  auto fetched = waitEvent(*first, "rates");
  ASSERT_TRUE(fetched);
  first->closeInput();
  std::vector<Json> later = eventsIn(first->readRest(), "rates");
  ASSERT_EQ(0, first->wait());
  const std::string ended = nowRFC3339();
  const Json held = (later.empty() ? *fetched : later.back())["rates"];
  ASSERT_FALSE(held.empty());

  // Run 2 starts with nobody answering.
  market.down();
  auto second = startBridge(env);
  auto ready = waitEvent(*second, "ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(nullptr, (*ready)["rates"]);
  EXPECT_EQ(false, (*ready)["connected"]);
  const Json last = (*ready)["last_rates"];
  ASSERT_TRUE(last.is_object()) << last;
  EXPECT_EQ("kovalic", last["source"]);
  EXPECT_EQ(held, last["rates"]);  // the same prices, each with its own observation time
  const std::string savedAt = last["saved_at"];
  EXPECT_LE(started, savedAt);
  EXPECT_LE(savedAt, ended);

  second->send(R"({"id":1,"method":"convert","params":{"amount":"1","from":"usd-irt","to":"irt","allow_last_known":true}})"
               "\n");
  auto answered = waitResponse(*second, 1);
  ASSERT_TRUE(answered);
  const Json conversion = (*answered)["data"];
  EXPECT_EQ(true, conversion["last_known"]) << *answered;
  EXPECT_EQ(true, conversion["stale"]);
  ASSERT_EQ("usd-irt", held[0]["id"]);
  EXPECT_EQ(held[0]["observed_at"], conversion["observed_at"]);
  second->send(R"({"id":2,"method":"convert","params":{"amount":"1","from":"usd-irt","to":"irt"}})" "\n");
  auto refused = waitResponse(*second, 2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(R"({"error":"network request failed","id":2})", refused->dump());

  // The service comes back: its first batch is the quotes, and the old ones step aside.
  market.up();
  ASSERT_TRUE(waitEvent(*second, "rates", {}, 90s));
  second->send(R"({"id":3,"method":"snapshot"})" "\n");
  auto snapshot = waitResponse(*second, 3);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(held.size(), (*snapshot)["data"]["rates"].size());
  EXPECT_EQ(nullptr, (*snapshot)["data"]["last_rates"]);
  second->closeInput();
  second->readRest();
  EXPECT_EQ(0, second->wait());
}

}  // namespace
}  // namespace solvarine::testing
