// The news-poll and news-display calls inside the process, against the fake market service,
// with the bridge's clock moved by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/bridge_test_fixture.h"
#include "testing/fake_service_env.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A test lists announcements, opens the bridge and then makes the poll and display calls itself,
// so their order is fixed except where the test starts threads.
class NewsFeedTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    serviceHost = svc.market.host();
    // Requests are signed with the bridge's clock, and the service allows only a few minutes
    // of skew, so the hand-moved clock starts at the real time.
    now = absl::FromUnixSeconds(unixNow());
  }

  // Real seconds, not the hand-moved `now`; expiry times are built from it, and the two agree at
  // the start of a test.
  int64_t unixNow() const { return absl::ToUnixSeconds(absl::Now()); }

  void poll() {
    Context ctx;
    b->pollNews(ctx);
  }
  // The lines one display call wrote.
  std::vector<std::string> show() {
    // Drops what earlier calls wrote, so the result belongs to this call alone.
    lines.clear();
    b->nextNews();
    return lines;
  }
  // The id of the one announcement a display call showed, "" when it showed none.
  std::string showId() {
    auto shown = show();
    if (shown.empty()) return "";
    EXPECT_EQ(1u, shown.size());
    auto j = Json::parse(shown.front());
    EXPECT_EQ("news", j["event"]);
    return j["data"]["id"];
  }
  // Decoded into the type nextNews saves, so the ids come back in stored order, oldest first.
  std::vector<std::string> seenInFile() {
    newsQueue stored;
    EXPECT_TRUE(decodeJSON(std::string_view(readFile("news.json")), stored));
    return stored.Seen;
  }
  // The `false` gives an item without an article, whose event carries an empty "url"; `expiresAt`
  // is in Unix seconds.
  static fake::NewsItem listed(std::string id, std::optional<int64_t> expiresAt = std::nullopt) {
    return {std::move(id), "Title " + id, "Summary " + id, false, expiresAt};
  }

  testsupport::FakeService svc;
};

TEST_F(NewsFeedTest, ShowsOnePerCallInTheServiceOrder) {
  svc.market.setAnnouncements({
      {"1041", "Welcome <all>", "Quotes move & wait.", true, std::nullopt},
      {"1042", "Sources compared", "Four sources.", false, unixNow() + 600},
      {"1041", "Welcome again", "Listed twice, shown once.", true, std::nullopt},
  });
  open();
  poll();

  EXPECT_THAT(show(), ElementsAre(R"({"data":{"id":"1041","summary":"Quotes move \u0026 wait.",)"
                                  R"("title":"Welcome \u003call\u003e","url":"https://)" +
                                  serviceHost + R"(/desktop/news/1041"},"event":"news"}
)"));
  EXPECT_THAT(show(), ElementsAre(R"({"data":{"id":"1042","summary":"Four sources.",)"
                                  R"("title":"Sources compared","url":""},"event":"news"})"
                                  "\n"));
  // The second 1041 was dropped although its title differs: the id alone decides.
  EXPECT_THAT(show(), IsEmpty());
  EXPECT_EQ("{\n  \"seen\": [\n    \"1041\",\n    \"1042\"\n  ]\n}", readFile("news.json"));

  // Three display calls added no request of their own; they draw only on the queue the poll
  // filled.
  auto sent = svc.market.requests("/announcements");
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(sent[0].verified) << sent[0].failure;
  EXPECT_EQ("{}", sent[0].body);
}

TEST_F(NewsFeedTest, SeenIdsAreNotShownAgainAlsoAfterARestart) {
  writeFile("news.json", R"({"seen":["5"]})");
  svc.market.setAnnouncements({listed("5"), listed("6")});
  open();
  poll();
  EXPECT_EQ("6", showId());
  EXPECT_EQ("", showId());

  // Only news.json carries the seen ids across, so this checks that showing 6 saved it.
  open();  // a new process on the same data directory
  poll();
  EXPECT_EQ("", showId());
  svc.market.setAnnouncements({listed("5"), listed("6"), listed("7")});
  poll();
  EXPECT_EQ("7", showId());
  EXPECT_THAT(seenInFile(), ElementsAre("5", "6", "7"));
}

// The file starts full with 1 to 500; showing 501 pushes out the oldest, so 2 to 501 remain. 500
// is listed too, to check that the newest stored id still counts as seen.
TEST_F(NewsFeedTest, NewsJsonKeepsTheNewest500) {
  std::string seen;
  std::vector<std::string> want;
  for (int i = 1; i <= 500; ++i) {
    seen += (i > 1 ? ",\"" : "\"") + std::to_string(i) + "\"";
    if (i > 1) want.push_back(std::to_string(i));
  }
  want.push_back("501");
  writeFile("news.json", "{\"seen\":[" + seen + "]}");
  svc.market.setAnnouncements({listed("500"), listed("501")});
  open();
  poll();
  EXPECT_EQ("501", showId());
  EXPECT_THAT(seenInFile(), ElementsAreArray(want));
}

TEST_F(NewsFeedTest, AnItemThatExpiresWhileQueuedGivesWayToTheNext) {
  svc.market.setAnnouncements({listed("7", unixNow() + 3), listed("8")});
  open();
  poll();
  // Both items were valid when polled; six seconds on, 7 is past its three-second expiry and is
  // skipped at display time. It is not recorded as seen, since it was never shown.
  now += absl::Seconds(6);
  EXPECT_EQ("8", showId());
  EXPECT_EQ("", showId());
  EXPECT_THAT(seenInFile(), ElementsAre("8"));
}

TEST_F(NewsFeedTest, AFailedPollLeavesTheEarlierQueueShowing) {
  // A valid item placed before the bad one: if a reply were taken in part, 91 would show up
  // instead of the kept id.
  const fake::Json second = {{"id", "91"}, {"title", "t"}, {"summary", "s"}, {"has_body", false}};
  const fake::Json numericId = {{"id", 92}, {"title", "t"}, {"summary", "s"}, {"has_body", false}};
  const struct {
    std::string what;
    fake::Reply reply;
  } cases[] = {
      {"status 500", fake::Reply::error(500)},
      {"one item with a numeric id", fake::Reply::data({{"items", {second, numericId}}})},
      {"items not a list", fake::Reply::data({{"items", "none"}})},
      {"not JSON", fake::Reply::raw(200, "{\"data\":")},
      {"connection dropped", fake::Reply::hangUpAfter()},
  };
  open();
  int next = 1;
  for (const auto& c : cases) {
    // Fresh ids each round (1 and 2, then 3 and 4), because the one bridge remembers what earlier
    // rounds showed.
    const std::string first = std::to_string(next++), kept = std::to_string(next++);
    svc.market.setAnnouncements({listed(first), listed(kept)});
    poll();
    ASSERT_EQ(first, showId()) << c.what;
    svc.market.script("/announcements", c.reply);
    poll();
    EXPECT_EQ(kept, showId()) << c.what;
    EXPECT_EQ("", showId()) << c.what;
  }
}

TEST_F(NewsFeedTest, FixtureModeNeverPollsNorShows) {
  svc.market.setAnnouncements({listed("1")});
  // Has to be set before open(), which builds the bridge with it.
  fixtureMode = true;
  open();
  poll();
  EXPECT_THAT(show(), IsEmpty());
  EXPECT_THAT(svc.market.requests(), IsEmpty());
  EXPECT_FALSE(exists("news.json"));
}

TEST_F(NewsFeedTest, AnUnusableNewsJsonOnlyForgetsWhatWasShown) {
  const std::string seenFive = R"({"seen":["5"]})";
  const struct {
    std::string content;
    std::string shown;
  } cases[] = {
      {seenFive + std::string(65536 - seenFive.size(), ' '), "6"},  // at the limit: read
      {seenFive + std::string(65537 - seenFive.size(), ' '), "5"},  // over it: ignored
      {"{\"seen\":[\"5\"", "5"},
      {R"({"seen":"5"})", "5"},
      {"null", "5"},
  };
  svc.market.setAnnouncements({listed("5"), listed("6")});
  for (const auto& c : cases) {
    // Overwrites what the previous round's display saved, so each case starts from its own
    // content.
    writeFile("news.json", c.content);
    open();
    poll();
    EXPECT_EQ(c.shown, showId()) << c.content.substr(0, 20);
  }
}

TEST_F(NewsFeedTest, APollInFlightHoldsNoLockAndEndsWithTheShutdown) {
  svc.market.setAnnouncements({listed("1"), listed("2")});
  open();
  poll();
  // Forgets the first poll's request, so the wait below can only be met by the second.
  svc.market.clearRequests();
  svc.market.script("/announcements", fake::Reply::delayed(60s));

  Context shutdown;
  std::thread poller([&] { b->pollNews(shutdown); });
  // Without this wait the display call could run before the poll had reached the service, and
  // would prove nothing about the lock.
  ASSERT_TRUE(svc.market.waitRequests("/announcements", 1, 10s));
  EXPECT_EQ("1", showId());  // the display call does not wait for the service
  // Cancelled before the join, which would otherwise sit out the 60-second reply.
  shutdown.cancel();
  poller.join();
  EXPECT_EQ("2", showId());  // the aborted poll replaced nothing
}

TEST_F(NewsFeedTest, PollAndDisplayOnTheirOwnThreadsShowEachIdOnceInOrder) {
  std::vector<fake::NewsItem> items;
  for (int i = 1; i <= 20; ++i) items.push_back(listed(std::to_string(i)));
  svc.market.setAnnouncements(items);
  open();

  Context ctx;
  // Every poll lists all 20 ids again, including those already shown, while the display thread
  // takes items off the queue.
  std::thread poller([&] {
    for (int i = 0; i < 4; ++i) b->pollNews(ctx);
  });
  std::thread display([&] {
    for (int i = 0; i < 30; ++i) b->nextNews();
  });
  poller.join();
  display.join();
  // The last poll queued whatever was still unseen; show the rest.
  for (int i = 0; i < 20; ++i) b->nextNews();

  std::vector<int> shown;
  for (const auto& line : lines) {
    shown.push_back(std::stoi(Json::parse(line)["data"]["id"].get<std::string>()));
  }
  ASSERT_EQ(20u, shown.size());
  // Strictly rising numbers rule out a repeated id as well as a swapped pair.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]);
  EXPECT_EQ(20u, seenInFile().size());
}

}  // namespace
}  // namespace solvarine
