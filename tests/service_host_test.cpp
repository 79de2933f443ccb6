// SOLVARINE_SERVICE_HOST: the service host at run time, for development and demos.
#include <gmock/gmock.h>

#include "live_bridge.h"

namespace solvarine::testing {
namespace {

using ::testing::HasSubstr;

TEST(ServiceHostAtRunTime, InvalidValueStopsStartUp) {
  TempDir tmp;
  for (std::string value : {"user:secret@localhost", "localhost:0", "host/path", "a:b:c"}) {
    auto p = startBridge({{"SOLVARINE_DATA_DIR", tmp.path()}, {"SOLVARINE_TEST_FIXTURE", "1"},
                          {"SOLVARINE_SERVICE_HOST", value}});
    EXPECT_EQ("", p->readRest()) << value;
    EXPECT_EQ("invalid $SOLVARINE_SERVICE_HOST: want host or host:port\n", p->readStderr()) << value;
    EXPECT_EQ(1, p->wait()) << value;
  }
  // Empty is the same as unset: the build's host.
  auto p = startBridge({{"SOLVARINE_DATA_DIR", tmp.path()}, {"SOLVARINE_TEST_FIXTURE", "1"},
                        {"SOLVARINE_SERVICE_HOST", ""}});
  EXPECT_THAT(p->readLine().value_or(""), HasSubstr("\"event\":\"ready\""));
}

// Requests, the stream's address check and the articles' addresses all follow the host in force,
// and the certificate is still verified (against the authority SSL_CERT_FILE names).
TEST(ServiceHostAtRunTime, ServesTheWholeFeedFromThatHost) {
  InProcessMarket fake;
  auto p = startBridge(liveEnv(fake.dir.path() + "/data", fake.market.host(), fake.caFile()));
  ASSERT_TRUE(waitEvent(*p, "ready"));
  ASSERT_TRUE(waitEvent(*p, "connection", [](const Json& up) { return up == true; }));
  auto streamed = waitEvent(*p, "rates");
  ASSERT_TRUE(streamed);
  EXPECT_EQ("usd-irt", (*streamed)["rates"][0]["id"]);
  auto news = waitEvent(*p, "news");
  ASSERT_TRUE(news);
  EXPECT_EQ("https://" + fake.market.host() + "/desktop/news/1041", (*news)["url"]);
  EXPECT_EQ(1u, fake.market.streams().size());

  // The same service behind an authority the bridge does not trust: nothing gets through.
  TempDir other;
  auto untrusted = startBridge(liveEnv(other.path(), fake.market.host(),
                                       fake::makeTestPki(other.path() + "/pki").caFile));
  ASSERT_TRUE(waitEvent(*untrusted, "ready"));
  EXPECT_EQ(false, waitEvent(*untrusted, "connection"));
  EXPECT_EQ(1u, fake.market.streams().size());
}

}  // namespace
}  // namespace solvarine::testing
