#include "news/news_article.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_service_env.h"

namespace solvarine {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string persian(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ب";
  return s;
}

newsArticle article(std::string id = "1042") {
  return newsArticle{std::move(id), "Sources compared", "Four sources quote four prices.", "Body"};
}

// A reply's data exactly as the service would write it.
fake::Json wire(const newsArticle& a) {
  return fake::Json{{"id", a.ID}, {"title", a.Title}, {"summary", a.Summary}, {"body", a.Body}};
}

struct changed {
  std::string what;
  newsArticle article;
  bool valid;
};

std::vector<changed> replyCases() {
  auto with = [](auto change) {
    newsArticle a = article();
    change(a);
    return a;
  };
  return {
      {"as asked", article(), true},
      {"another id", article("1043"), false},
      {"id with a leading zero", article("01042"), false},
      {"empty title", with([](newsArticle& a) { a.Title = ""; }), false},
      {"101-character title", with([](newsArticle& a) { a.Title = persian(101); }), false},
      {"100-character title", with([](newsArticle& a) { a.Title = persian(100); }), true},
      {"empty summary", with([](newsArticle& a) { a.Summary = ""; }), false},
      {"241-character summary", with([](newsArticle& a) { a.Summary = persian(241); }), false},
      {"240-character summary", with([](newsArticle& a) { a.Summary = persian(240); }), true},
      {"20,001-character body", with([](newsArticle& a) { a.Body = persian(20001); }), false},
      {"20,000-character body", with([](newsArticle& a) { a.Body = persian(20000); }), true},
      {"empty body", with([](newsArticle& a) { a.Body = ""; }), true},
  };
}

TEST(NewsArticleValid, Rules) {
  for (const auto& c : replyCases()) EXPECT_EQ(c.valid, c.article.valid("1042")) << c.what;
}

class AnnouncementTest : public ::testing::Test {
 protected:
  testsupport::FakeService svc;
  API api{svc.market.host()};
  Context ctx;
};

TEST_F(AnnouncementTest, NonCanonicalIdSendsNothing) {
  for (std::string id : {"abc", "0", "012", "", "-1", "18446744073709551616"}) {
    auto got = announcement(ctx, api, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ("invalid announcement", got.error().message) << id;
  }
  EXPECT_THAT(svc.market.requests(), IsEmpty());
}

TEST_F(AnnouncementTest, ChecksTheReply) {
  for (const auto& c : replyCases()) {
    svc.market.script("/announcement", fake::Reply::data(wire(c.article)));
    auto got = announcement(ctx, api, "1042");
    if (c.valid) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message;
      EXPECT_EQ(c.article.Body, got->Body) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ("invalid announcement response", got.error().message) << c.what;
    }
  }
}

TEST_F(AnnouncementTest, SignedRequestForTheId) {
  svc.market.setArticle({"1041", "Welcome", "Quotes move in a random walk.", "Nothing here is real."});
  auto got = announcement(ctx, api, "1041");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(R"({"id":"1041","title":"Welcome","summary":"Quotes move in a random walk.","body":"Nothing here is real."})",
            encodeJSON(*got).value());

  auto sent = svc.market.requests("/announcement");
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(sent[0].verified) << sent[0].failure;
  EXPECT_EQ(R"({"id":"1041"})", sent[0].body);
}

TEST_F(AnnouncementTest, ServiceFailuresComeBackUnchanged) {
  auto missing = announcement(ctx, api, "1099");  // the fake has no such article: 404
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().api);
  EXPECT_EQ(404, missing.error().api->status);

  svc.market.script("/announcement", fake::Reply::data(fake::Json{{"id", 1042}}));
  auto undecodable = announcement(ctx, api, "1042");
  ASSERT_FALSE(undecodable);
  EXPECT_NE("invalid announcement response", undecodable.error().message);
}

}  // namespace
}  // namespace solvarine
