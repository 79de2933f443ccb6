/*
 * Pins the rules that decide whether an announcement may be shown and how the queue hands
 * announcements out, all against one fixed clock. Validity comes first, through ids, text lengths,
 * expiry and the decoding of an expiry from JSON. The link and queue tests build on it, since
 * articleURL, ingest and next each ask valid() again. The queue tests follow the order of use:
 * ingest fills pending, next moves an id into Seen, and Seen alone goes through JSON.
 */
#include "news/news_item.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace solvarine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A whole second, so that adding 999 ms stays within the same Unix second. kNowSeconds must name
// the same instant, because the expiry cases are offsets from it.
const absl::Time kNow = absl::FromUnixSeconds(1'742'536'800);
const int64_t kNowSeconds = 1'742'536'800;

// Counts code points, not bytes: every character of these is two bytes long.
std::string persian(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ب";
  return s;
}

// Title and summary always pass, so only the id and the expiry decide whether valid() accepts the
// item.
newsItem item(std::string id, std::optional<int64_t> expiresAt = std::nullopt) {
  return newsItem{std::move(id), "title", "summary", false, expiresAt};
}

// newsItem defines no equality, so queues are compared by their ids, in order.
std::vector<std::string> ids(const std::vector<newsItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.ID);
  return out;
}

TEST(NewsItemValid, Ids) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"1", true},
      {"18446744073709551615", true},  // 2^64 - 1
      {"1042", true},
      {"0", false},
      {"007", false},
      {"-5", false},
      {"+5", false},
      {"12a", false},
      {" 12", false},
      {"12 ", false},
      {"", false},
      {"18446744073709551616", false},   // 2^64
      {"99999999999999999999", false},   // twenty digits, above 2^64
      {"100000000000000000000", false},  // twenty-one digits
  };
  for (const auto& c : cases) {
    // item() adds nothing else that could fail, so valid() has to agree with canonicalNewsID on
    // each id.
    EXPECT_EQ(c.valid, item(c.id).valid(kNow)) << '"' << c.id << '"';
    EXPECT_EQ(c.valid, canonicalNewsID(c.id)) << '"' << c.id << '"';
  }
}

// persian(100) is 200 bytes long and still passes, which a byte count would refuse; persian(101)
// is one code point too many. Empty text fails too, as at least one code point is needed.
TEST(NewsItemValid, TextLimitsCountCodePoints) {
  const struct {
    std::string title;
    std::string summary;
    bool valid;
  } cases[] = {
      {persian(100), "s", true},   {persian(101), "s", false}, {"", "s", false},
      {"t", persian(240), true},   {"t", persian(241), false}, {"t", "", false},
      {"t", std::string(240, 'a'), true},
  };
  for (const auto& c : cases) {
    newsItem n{"1", c.title, c.summary, false, std::nullopt};
    EXPECT_EQ(c.valid, n.valid(kNow)) << c.title.size() << " / " << c.summary.size();
  }
}

// valid() cuts `now` down to whole seconds before comparing. At kNow + 999 ms it still sees
// kNowSeconds, so an expiry of kNowSeconds + 1 lies ahead, while one of kNowSeconds has come.
TEST(NewsItemValid, ExpiryInWholeSeconds) {
  const struct {
    std::optional<int64_t> expiresAt;
    absl::Time now;
    bool valid;
  } cases[] = {
      {std::nullopt, kNow, true},
      {kNowSeconds, kNow, false},
      {kNowSeconds + 1, kNow, true},
      {kNowSeconds - 1, kNow, false},
      // Within the expiry second the announcement is already gone.
      {kNowSeconds, kNow + absl::Milliseconds(999), false},
      {kNowSeconds + 1, kNow + absl::Milliseconds(999), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.valid, item("1", c.expiresAt).valid(c.now))
        << c.expiresAt.value_or(-1) << " at " << absl::FormatTime(c.now);
  }
}

TEST(NewsItemJson, ExpiryNullOrAbsentMeansNever) {
  // Neither text has a title, yet both decode: a missing field is left for valid() to refuse.
  for (const char* text : {R"({"id":"1","expires_at":null})", R"({"id":"1"})"}) {
    newsItem n;
    ASSERT_TRUE(decodeJSON(std::string_view(text), n)) << text;
    EXPECT_EQ(std::nullopt, n.ExpiresAt) << text;
  }
  newsItem n;
  // An id given as a JSON number is an error; it is not turned into text.
  EXPECT_FALSE(decodeJSON(std::string_view(R"({"id":1042})"), n));
}

// Each refused item differs from withBody in one respect only, so the empty result can have no
// other cause.
TEST(ArticleURL, OnlyForValidItemsWithABody) {
  newsItem withBody{"1042", "t", "s", true, std::nullopt};
  newsItem withoutBody{"1042", "t", "s", false, std::nullopt};
  newsItem expired{"1042", "t", "s", true, kNowSeconds};
  newsItem badId{"01042", "t", "s", true, std::nullopt};
  EXPECT_EQ("https://localhost:47443/desktop/news/1042", articleURL(withBody, "localhost:47443", kNow));
  EXPECT_EQ("https://news.example/desktop/news/1042", articleURL(withBody, "news.example", kNow));
  EXPECT_EQ("", articleURL(withoutBody, "localhost:47443", kNow));
  EXPECT_EQ("", articleURL(expired, "localhost:47443", kNow));
  EXPECT_EQ("", articleURL(badId, "localhost:47443", kNow));
}

// ingest puts Seen and the ids it accepts into one set, so an id already shown and one repeated in
// the poll fail the same test. In the third case 007 is no canonical id and 3 has expired, which
// leaves 9 and 2.
TEST(NewsQueueIngest, ValidUnseenItemsOnceInServiceOrder) {
  const struct {
    std::vector<std::string> seen;
    std::vector<newsItem> polled;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {item("5"), item("6"), item("5")}, {"5", "6"}},
      {{"5"}, {item("5"), item("6")}, {"6"}},
      {{}, {item("9"), item("007"), item("3", kNowSeconds), item("2")}, {"9", "2"}},
      {{"1", "2"}, {item("1"), item("2")}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    newsQueue q;
    q.Seen = c.seen;
    q.ingest(c.polled, kNow);
    EXPECT_THAT(ids(q.pending), ElementsAreArray(c.want));
    EXPECT_EQ(c.seen, q.Seen);  // queuing is not showing
  }
}

TEST(NewsQueueIngest, EachPollReplacesTheQueue) {
  newsQueue q;
  q.ingest({item("1"), item("2"), item("3")}, kNow);
  ASSERT_EQ("1", q.next(kNow)->ID);
  // 2 left the service's list; 3 is still listed and not shown yet, so it is queued again.
  q.ingest({item("4"), item("3"), item("1")}, kNow);
  // next() has put 1 into Seen, so the second poll cannot queue it again.
  EXPECT_THAT(ids(q.pending), ElementsAre("4", "3"));
}

TEST(NewsQueueNext, SkipsWhatExpiredWhileQueued) {
  newsQueue q;
  q.ingest({item("1", kNowSeconds + 3), item("2"), item("3", kNowSeconds + 3)}, kNow);
  const absl::Time later = kNow + absl::Seconds(6);
  auto shown = q.next(later);
  ASSERT_TRUE(shown);
  EXPECT_EQ("2", shown->ID);
  // The first call dropped 1 and left 3 waiting; this one finds 3 expired and empties the queue.
  EXPECT_EQ(std::nullopt, q.next(later));
  EXPECT_THAT(q.Seen, ElementsAre("2"));
  EXPECT_THAT(q.pending, IsEmpty());
}

TEST(NewsQueueNext, KeepsTheNewest500Seen) {
  newsQueue q;
  std::vector<newsItem> polled;
  for (int i = 1; i <= 501; ++i) polled.push_back(item(std::to_string(i)));
  q.ingest(polled, kNow);
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(std::to_string(i), q.next(kNow)->ID);
  ASSERT_EQ(500u, q.Seen.size());
  EXPECT_EQ("1", q.Seen.front());

  // The 501st id takes Seen over its limit, so exactly one id, the oldest, is erased from the
  // front.
  EXPECT_EQ("501", q.next(kNow)->ID);
  ASSERT_EQ(500u, q.Seen.size());
  EXPECT_EQ("2", q.Seen.front());
  EXPECT_EQ("501", q.Seen.back());
  EXPECT_EQ(std::nullopt, q.next(kNow));
}

TEST(NewsQueueJson, OnlySeenIsStored) {
  newsQueue q;
  q.ingest({item("1041"), item("1042")}, kNow);
  // Moves 1041 into Seen and leaves 1042 pending, which the stored form must not mention.
  q.next(kNow);
  EXPECT_EQ(R"({"seen":["1041"]})", encodeJSON(q).value());

  newsQueue read;
  // Keys match whatever their case, and "pending" is no stored field, so it is skipped without an
  // error.
  ASSERT_TRUE(decodeJSON(std::string_view(R"({"SEEN":["5","6"],"pending":[{"id":"7"}]})"), read));
  EXPECT_THAT(read.Seen, ElementsAre("5", "6"));
  EXPECT_THAT(read.pending, IsEmpty());
}

}  // namespace
}  // namespace solvarine
