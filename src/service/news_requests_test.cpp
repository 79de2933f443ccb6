// The news operations against the fake market service over real TLS on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/api.h"
#include "testing/fake_service_env.h"

namespace solvarine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string persian(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ب";
  return s;
}

// A reply's data exactly as the service would write it.
fake::Json wire(const newsArticle& a) {
  return fake::Json{{"id", a.ID}, {"title", a.Title}, {"summary", a.Summary}, {"body", a.Body}};
}

class NewsRequestsTest : public ::testing::Test {
 protected:
  testsupport::FakeService svc;
  API api{svc.market.host()};
  Context ctx;
};

TEST_F(NewsRequestsTest, AnnouncementListIsASignedRequestThatFailsAsAWhole) {
  const fake::Json valid = {{"id", "5"}, {"title", "t"}, {"summary", "s"}, {"has_body", true}};
  const fake::Json expired = {{"id", "6"}, {"title", "t"}, {"summary", "s"}, {"expires_at", 1}};
  svc.market.script("/announcements", fake::Reply::data({{"items", {expired, valid}}}));
  auto got = api.announcements(ctx);
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::string> ids;
  for (const newsItem& item : *got) ids.push_back(item.ID);
  EXPECT_THAT(ids, ElementsAre("6", "5")) << "in the service's order, judged by the caller";
  auto sent = svc.market.requests("/announcements");
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(sent[0].verified) << sent[0].failure;
  EXPECT_EQ("{}", sent[0].body);

  const fake::Json numericId = {{"id", 92}, {"title", "t"}, {"summary", "s"}};
  svc.market.script("/announcements", fake::Reply::data({{"items", {valid, numericId}}}));
  EXPECT_FALSE(api.announcements(ctx));
}

TEST_F(NewsRequestsTest, NonCanonicalArticleIdSendsNothing) {
  for (std::string id : {"abc", "0", "012", "", "-1", "18446744073709551616"}) {
    auto got = api.announcement(ctx, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ("invalid announcement", got.error().message) << id;
  }
  EXPECT_THAT(svc.market.requests(), IsEmpty());
}

// The rules themselves are newsArticle::valid's (news/news_article_test.cpp); here, that the
// request applies them to the article for the id it asked for.
TEST_F(NewsRequestsTest, ArticleRepliesAreChecked) {
  const newsArticle asked{"1042", "Sources compared", "Four sources quote four prices.", "Body"};
  auto with = [&](auto change) {
    newsArticle a = asked;
    change(a);
    return a;
  };
  const struct {
    const char* what;
    newsArticle article;
    bool valid;
  } cases[] = {
      {"as asked", asked, true},
      {"another id", with([](newsArticle& a) { a.ID = "1043"; }), false},
      {"empty title", with([](newsArticle& a) { a.Title = ""; }), false},
      {"241-character summary", with([](newsArticle& a) { a.Summary = persian(241); }), false},
      {"20,001-character body", with([](newsArticle& a) { a.Body = persian(20001); }), false},
      {"20,000-character body", with([](newsArticle& a) { a.Body = persian(20000); }), true},
      {"empty body", with([](newsArticle& a) { a.Body = ""; }), true},
  };
  for (const auto& c : cases) {
    svc.market.script("/announcement", fake::Reply::data(wire(c.article)));
    auto got = api.announcement(ctx, "1042");
    if (c.valid) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message;
      EXPECT_EQ(c.article.Body, got->Body) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ("invalid announcement response", got.error().message) << c.what;
    }
  }
}

TEST_F(NewsRequestsTest, ArticleIsASignedRequestForTheId) {
  svc.market.setArticle({"1041", "Welcome", "Quotes move in a random walk.", "Nothing here is real."});
  auto got = api.announcement(ctx, "1041");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(R"({"id":"1041","title":"Welcome","summary":"Quotes move in a random walk.","body":"Nothing here is real."})",
            encodeJSON(*got).value());

  auto sent = svc.market.requests("/announcement");
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(sent[0].verified) << sent[0].failure;
  EXPECT_EQ(R"({"id":"1041"})", sent[0].body);
}

TEST_F(NewsRequestsTest, ArticleServiceFailuresComeBackUnchanged) {
  auto missing = api.announcement(ctx, "1099");  // the fake has no such article: 404
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().api);
  EXPECT_EQ(404, missing.error().api->status);

  svc.market.script("/announcement", fake::Reply::data(fake::Json{{"id", 1042}}));
  auto undecodable = api.announcement(ctx, "1042");
  ASSERT_FALSE(undecodable);
  EXPECT_NE("invalid announcement response", undecodable.error().message);
}

}  // namespace
}  // namespace solvarine
