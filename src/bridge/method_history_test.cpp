// "history" end to end inside the process: the bridge, its data directory and the fake market.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bridge/bridge.h"
#include "testing/fake_service_env.h"

namespace solvarine {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Each test opens the bridge itself, so one test can start it twice on the same data directory or
// damage a file between starts. The market keeps its request log across those starts.
class BridgeHistoryTest : public ::testing::Test {
 protected:
  Result<std::unique_ptr<bridge>> open() {
    BridgeOptions options;
    options.serviceHost = svc.market.host();
    // What the bridge writes on its own is dropped; these tests look only at what handle returns.
    options.sink = [](std::string_view) {};
    return openBridge(dataDir(), false, std::move(options));
  }
  std::string dataDir() const { return svc.dir.path() + "/data"; }
  static command history(std::string params) {
    command c;
    c.ID = 7;
    c.Method = "history";
    c.Params = Json::parse(params);
    return c;
  }
  // The result as the front end would read it.
  static std::string shown(const Result<Value>& r) {
    if (!r) return "error: " + r.error().message;
    return encodeJSON(*r).value_or("unencodable");
  }

  testsupport::FakeService svc;
};

TEST_F(BridgeHistoryTest, EnrolsOnceAndTheNextStartReusesTheIdentity) {
  svc.market.setHistory("usd-irt", {{"2025-03-20", 1010.5, "2025-03-20T20:30:00Z"},
                                    {"2025-03-21", 1020.0, "2025-03-21T20:30:00Z"}});
  const std::string want =
      R"([{"date":"2025-03-20","price":1010.5,"observed_at":"2025-03-20T20:30:00Z"},)"
      R"({"date":"2025-03-21","price":1020,"observed_at":"2025-03-21T20:30:00Z"}])";
  {
    // The first bridge is destroyed at the end of this block, so the second start knows only what
    // the data directory holds.
    auto first = open();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(want, shown((*first)->handle(history(R"({"asset":"usd-irt","days":7})"))));
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat((dataDir() + "/identity.json").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  auto second = open();
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(want, shown((*second)->handle(history(R"({"asset":"usd-irt","days":7})"))));

  // Two starts and a single challenge: the second one found the identity on disk and did not enrol
  // again.
  EXPECT_EQ(1u, svc.market.requests("/challenge").size());
  auto sent = svc.market.requests("/history");
  ASSERT_EQ(2u, sent.size());
  for (const auto& r : sent) {
    EXPECT_TRUE(r.verified) << r.failure;
    // The front end sent only asset and days; the bridge added the source from its settings.
    EXPECT_EQ(R"({"asset":"usd-irt","days":7,"source":"kovalic"})", r.body);
  }
  EXPECT_EQ(sent[0].deviceId, sent[1].deviceId);
}

TEST_F(BridgeHistoryTest, PeriodOutsideOneSevenThirtyMakesNoRequest) {
  auto b = open();
  ASSERT_TRUE(b.has_value());
  // 2 is not an allowed period, a missing "days" stays 0, and null params leave asset and days at
  // their defaults.
  for (const char* params : {R"({"asset":"usd-irt","days":2})", R"({"asset":"usd-irt"})", "null"}) {
    EXPECT_EQ("error: invalid period", shown((*b)->handle(history(params)))) << params;
  }
  // Text where a number belongs fails in decodeParams, before the period is looked at.
  EXPECT_THAT(shown((*b)->handle(history(R"({"days":"7"})"))), StartsWith("error: "));
  EXPECT_THAT(svc.market.requests(), IsEmpty());
}

TEST_F(BridgeHistoryTest, UnusableIdentityFileStopsStartUp) {
  ASSERT_TRUE(open().has_value());  // makes the data directory
  const struct {
    std::string content;
    std::string want;
  } cases[] = {
      {std::string(4097, ' '), "identity: file exceeds size limit"},
      {"{", "identity: "},
      {R"({"key":"not base64!"})", "identity: "},
  };
  for (const auto& c : cases) {
    // Opening the stream truncates the file, so no case sees the content of the one before.
    std::ofstream(dataDir() + "/identity.json") << c.content;
    auto b = open();
    ASSERT_FALSE(b.has_value()) << c.content;
    EXPECT_THAT(b.error().message, StartsWith(c.want));
  }
}

}  // namespace
}  // namespace solvarine
