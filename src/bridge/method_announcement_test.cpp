// "announcement" through the command dispatch, against the fake market service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/bridge_test_fixture.h"
#include "testing/fake_service_env.h"

namespace solvarine {
namespace {

using ::testing::IsEmpty;

// SetUp only chooses the host and the clock; each test calls open() itself, after preparing the
// fake service where it needs to.
class AnnouncementMethod : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    serviceHost = svc.market.host();
    now = absl::Now();  // requests are signed with the bridge's clock
  }
  // The response line the front end would read.
  std::string ask(const std::string& params) {
    // The id is fixed at 7, which is why every expected response carries it. Success and failure
    // are both turned into a full response, so one string comparison covers either outcome.
    command c;
    c.ID = 7;
    c.Method = "announcement";
    c.Params = Json::parse(params);
    auto result = b->handle(c);
    Object response = result ? successResponse(c.ID, std::move(*result))
                             : failureResponse(c.ID, result.error().message);
    return encodeJSON(response).value();
  }

  testsupport::FakeService svc;
};

// A missing id decodes to the empty string and gets the same message as a malformed one. The
// numeric id fails earlier, in the decoding of the parameters, so its text is the decoder's. The
// empty request list proves that each of them is refused before the service is asked.
TEST_F(AnnouncementMethod, BadIdsSendNothing) {
  open();
  const struct {
    std::string params;
    std::string want;
  } cases[] = {
      {R"({"id":"abc"})", R"({"error":"invalid announcement","id":7})"},
      {R"({"id":"0"})", R"({"error":"invalid announcement","id":7})"},
      {R"({"id":"012"})", R"({"error":"invalid announcement","id":7})"},
      {R"({})", R"({"error":"invalid announcement","id":7})"},
      {R"({"id":1042})", R"({"error":"invalid JSON value for \"id\": want string, got number","id":7})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ask(c.params)) << c.params;
  EXPECT_THAT(svc.market.requests(), IsEmpty());
}

// The same request runs with fixture mode off and then on; the two requests counted at the end
// show that fixture mode still asks the service for the article.
TEST_F(AnnouncementMethod, ReturnsTheArticleInFieldOrderAlsoInFixtureMode) {
  svc.market.setArticle({"1042", "Sources compared", "Four sources.", "Prices differ a little."});
  for (bool fixture : {false, true}) {
    fixtureMode = fixture;
    open();
    // Drops the lines collected before the request, so the check below covers only what the
    // request itself emits.
    lines.clear();
    EXPECT_EQ(R"({"data":{"id":"1042","title":"Sources compared","summary":"Four sources.",)"
              R"("body":"Prices differ a little."},"id":7})",
              ask(R"({"id":"1042"})"))
        << "fixture " << fixture;
    EXPECT_THAT(lines, IsEmpty());
    EXPECT_FALSE(exists("news.json"));  // reading an article is not seeing the announcement
  }
  EXPECT_EQ(2u, svc.market.requests("/announcement").size());
}

// The scripted reply is well formed but carries id 1043 where 1042 was asked for, so the article
// is refused instead of being passed on under the wrong id.
TEST_F(AnnouncementMethod, AnArticleForAnotherIdIsRefused) {
  svc.market.script("/announcement",
                    fake::Reply::data({{"id", "1043"}, {"title", "t"}, {"summary", "s"}, {"body", ""}}));
  open();
  EXPECT_EQ(R"({"error":"invalid announcement response","id":7})", ask(R"({"id":"1042"})"));
}

}  // namespace
}  // namespace solvarine
