// The fake-market program's scenarios, each seen through the real bridge as a front end sees it.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "live_bridge.h"

namespace solvarine::testing {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

class ScenarioTest : public ::testing::Test {
 protected:
  // The fake market with `args`, and the bridge against it once it is up.
  std::unique_ptr<Process> start(std::vector<std::string> args, const Env& extra = {}) {
    market = std::make_unique<MarketProcess>(std::move(args));
    EXPECT_NE("", market->host()) << market->process().readStderr(5s);
    auto p = startBridge(liveEnv(dataDir(), market->host(), market->caFile(), extra));
    EXPECT_TRUE(waitEvent(*p, "ready"));
    return p;
  }
  std::string dataDir() const { return tmp.path() + "/data"; }
  std::string write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dataDir());
    const std::string path = tmp.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  TempDir tmp;
  std::unique_ptr<MarketProcess> market;
};

TEST_F(ScenarioTest, FailPercentAnswers503WithRetryAfter) {
  auto p = start({"--fail-percent", "100", "--retry-after", "7"}, {{"SOLVARINE_LOG", "warn"}});
  p->send(R"({"id":1,"method":"history","params":{"asset":"usd-irt","days":7}})" "\n");
  auto r = waitResponse(*p, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ("server returned HTTP 503 (/api/v1/desktop/challenge)", (*r)["error"]);
  p->closeInput();
  p->readRest();
  const std::string err = p->readStderr();
  EXPECT_THAT(err, HasSubstr("HTTP 503, error \"service unavailable (simulated)\" after "));
  EXPECT_THAT(err, HasSubstr("; Retry-After 7 s;"));
}

// Every reply late, or only those of one operation: the history request waits either way.
TEST_F(ScenarioTest, DelayAndSlowHoldRepliesBack) {
  const std::vector<std::string> cases[] = {{"--delay-ms", "1500"}, {"--slow", "/history:1500"}};
  for (const auto& args : cases) {
    auto p = start(args);
    const auto sent = Clock::now();
    p->send(R"({"id":1,"method":"history","params":{"asset":"usd-irt","days":7}})" "\n");
    auto r = waitResponse(*p, 1);
    ASSERT_TRUE(r) << args[0];
    EXPECT_TRUE((*r).contains("data")) << args[0] << ": " << r->dump();
    EXPECT_GE(Clock::now() - sent, 1500ms) << args[0];
  }
}

TEST_F(ScenarioTest, DropEveryCutsTheStream) {
  auto p = start({"--drop-every", "1"});
  ASSERT_TRUE(waitEvent(*p, "connection", [](const Json& up) { return up == true; }));
  EXPECT_TRUE(waitEvent(*p, "connection", [](const Json& up) { return up == false; }, 10s));
}

TEST_F(ScenarioTest, AnnouncementsComeFromTheFile) {
  const std::string file = write("news.json", R"([
    {"id":"2000","title":"Gone","summary":"Expired a minute ago","expires_in":-60},
    {"id":"2001","title":"Maintenance","summary":"Tonight at 2","body":"Ten minutes of quiet."},
    {"id":"2002","title":"No article","summary":"Just this"}])");
  auto p = start({"--announcements", file});
  auto news = waitEvent(*p, "news");
  ASSERT_TRUE(news);
  EXPECT_EQ("2001", (*news)["id"]);
  EXPECT_EQ("Maintenance", (*news)["title"]);
  p->send(R"({"id":1,"method":"announcement","params":{"id":"2001"}})" "\n");
  auto article = waitResponse(*p, 1);
  ASSERT_TRUE(article);
  EXPECT_EQ("Ten minutes of quiet.", (*article)["data"]["body"]) << article->dump();
}

// The price only moves by the jump (the random walk's next step is an hour away), so the alert
// set in settings.json fires exactly when it comes.
TEST_F(ScenarioTest, JumpMovesAQuoteAcrossAnAlert) {
  write("data/settings.json", R"({"alerts":true,"thresholds":{"usd-irt":{"above":80000}}})");
  auto p = start({"--tick-ms", "3600000", "--jump", "usd-irt:50:6"});
  auto before = waitEvent(*p, "rates");
  ASSERT_TRUE(before);
  ASSERT_EQ(60000, (*before)["rates"][0]["price"]) << "the bridge started after the jump";
  auto alerted = waitEvent(*p, "rates", [](const Json& d) { return !d["alerts"].is_null(); });
  ASSERT_TRUE(alerted);
  EXPECT_EQ(R"([{"Asset":"usd-irt","Kind":"above","Price":90000,"Limit":80000,"Name":"دلار آمریکا"}])",
            (*alerted)["alerts"].dump());
}

// The first ticket is answered at once, the second late; the first upgrade late. Each hold is
// announced when its request arrives, before it is answered.
TEST_F(ScenarioTest, HoldsAnswerTheNthTicketOrUpgradeLateAndSaySo) {
  auto p = start({"--hold-upgrade", "1:1500", "--hold-ticket", "2:1500"});
  auto held = market->process().readLine(60s);
  ASSERT_TRUE(held);
  EXPECT_EQ("fake-market: holding request 1 of /market/ws for 1500 ms", *held);
  const auto announced = Clock::now();
  ASSERT_TRUE(waitEvent(*p, "connection", [](const Json& up) { return up == true; }));
  EXPECT_GE(Clock::now() - announced, 1000ms);  // a generous part of the hold
  // A stream that ends asks for the second ticket, which is held.
  p->send(R"({"id":1,"method":"settings","params":{"source":"talair"}})" "\n");
  ASSERT_TRUE(waitResponse(*p, 1));  // read on, so that the bridge's output never stalls it
  held = market->process().readLine(60s);
  ASSERT_TRUE(held);
  EXPECT_EQ("fake-market: holding request 2 of /api/v1/desktop/ws-ticket for 1500 ms", *held);
}

TEST(FakeMarketSwitches, HelpAndBadValues) {
  Process help({SOLVARINE_FAKE_MARKET_BINARY, "--help"}, {});
  const std::string text = help.readRest();
  EXPECT_EQ(0, help.wait());
  for (const char* flag : {"--fail-percent", "--retry-after", "--delay-ms", "--slow", "--drop-every",
                           "--announcements", "--jump", "--hold-ticket", "--hold-upgrade", "--port",
                           "--pki-dir"}) {
    EXPECT_THAT(text, HasSubstr(flag));
  }
  const std::vector<std::string> bad[] = {
      {"--jump", "usd-irt:50"}, {"--jump", "usd-irt:-100:5"}, {"--jump", "no-such-asset:5:5"},
      {"--fail-percent", "101"}, {"--drop-every", "0"},       {"--delay-ms", "x"},
      {"--slow", "prices:10"},   {"--slow", "/prices"},    {"--hold-ticket", "2"},
      {"--hold-upgrade", "0:100"}};
  for (const auto& args : bad) {
    TempDir dir;
    std::vector<std::string> argv = {SOLVARINE_FAKE_MARKET_BINARY, "--pki-dir", dir.path(), "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv, {});
    EXPECT_EQ("", p.readRest()) << args[0] << " " << args[1];
    EXPECT_THAT(p.readStderr(), HasSubstr("usage: fake-market")) << args[1];
    EXPECT_EQ(2, p.wait()) << args[1];
  }
}

}  // namespace
}  // namespace solvarine::testing
