// SOLVARINE_LOG: diagnostics on standard error, only when asked for. Each fault a user meets
// behind filters and proxies gets a line that names its cause; without the variable, standard
// error stays empty; no secret is ever written.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "live_bridge.h"
#include "testing/proxy_process.h"

namespace solvarine::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Everything on standard error once the bridge has ended (its queued lines are flushed on exit).
std::string stderrAfterExit(Process& p) {
  // The bridge runs until its input ends, so this comes first: readRest() reads to the end of
  // standard output, which comes only when the bridge exits. Draining that output before wait()
  // also keeps a bridge with much left to print from stalling on a full pipe. The status check
  // makes a clean exit part of each test that calls this.
  p.closeInput();
  p.readRest();
  EXPECT_EQ(0, p.wait());
  return p.readStderr();
}

// Only the JSON boolean false matches; null or 0 does not.
bool isFalse(const Json& v) { return v == false; }

// Each test gets a market and a directory of its own, but all bridges started within one test
// share them. A fault set once holds for the later starts, and files saved by one bridge are found
// by the next.
class DiagnosticsTest : public ::testing::Test {
 protected:
  // The authority cases below need an SSL_CERT_FILE given in `extra` to win over the fake market's
  // own authority.
  std::unique_ptr<Process> start(const Env& extra) {
    return startBridge(liveEnv(tmp.path() + "/data", fake.market.host(), fake.caFile(), extra));
  }

  InProcessMarket fake;
  TempDir tmp;
};

TEST_F(DiagnosticsTest, EachFaultNamesItsCause) {
  // Nothing listens on this port, so a connection to it is refused at once.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(testsupport::freePort());
  // A second, well-formed authority that did not sign the market's certificate: the file loads,
  // and it is the verification that fails.
  TempDir otherCA;
  const std::string untrusted = fake::makeTestPki(otherCA.path()).caFile;
  struct Case {
    const char* name;
    Env env;
    // Substrings that must all appear at the debug level; their order is not checked.
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"untrusted authority", {{"SSL_CERT_FILE", untrusted}},
       {"service: POST /api/v1/desktop/challenge failed after ", "network request failed (curl error 60: ",
        "SSL certificate problem", "; certificate check: unable to get local issuer certificate; proxy: none"}},
      {"missing authority file", {{"SSL_CERT_FILE", "/nonexistent/ca.pem"}},
       {"curl error 77: error setting certificate file: /nonexistent/ca.pem",
        "start: trust store: SSL_CERT_FILE=/nonexistent/ca.pem (cannot be read)"}},
      {"refused proxy", {{"HTTPS_PROXY", "http://alice:s3cret@" + deadProxy}},
       {"curl error 7: Failed to connect to 127.0.0.1 port", "Connection refused",
        "proxy: http://" + deadProxy + " (from HTTPS_PROXY)",
        "start: proxy variables: HTTPS_PROXY=http://" + deadProxy}},
      {"proxy of an unsupported scheme", {{"HTTPS_PROXY", "ftp://alice:s3cret@" + deadProxy}},
       {"curl error 7: Unsupported proxy scheme for 'ftp://" + deadProxy + "'",
        "proxy: ftp://" + deadProxy + " (unsupported scheme) (from HTTPS_PROXY)"}},
  };
  for (const Case& c : cases) {
    // An empty value must be as silent as no variable, even while the same fault occurs.
    for (const char* level : {"", "debug"}) {
      Env env = c.env;
      env["SOLVARINE_LOG"] = level;
      auto p = start(env);
      // Ending the input earlier could stop the bridge before its first attempt has failed,
      // leaving nothing to compare.
      ASSERT_TRUE(waitEvent(*p, "connection", isFalse)) << c.name;
      const std::string err = stderrAfterExit(*p);
      if (*level == '\0') {
        EXPECT_EQ("", err) << c.name;
        continue;
      }
      for (const std::string& w : c.want) EXPECT_THAT(err, HasSubstr(w)) << c.name;
      EXPECT_THAT(err, Not(HasSubstr("s3cret"))) << c.name;
      EXPECT_THAT(err, Not(HasSubstr("alice"))) << c.name;
    }
  }
}

TEST_F(DiagnosticsTest, RefusalByTheServiceWithItsReason) {
  // The 7 is the Retry-After value, and it is expected twice below: in the service line, and as
  // the feed's wait before its next attempt.
  fake.market.setFaults({100, "7", {}, {}});
  for (const char* level : {"", "warn"}) {
    auto p = start({{"SOLVARINE_LOG", level}});
    ASSERT_TRUE(waitEvent(*p, "connection", isFalse));
    const std::string err = stderrAfterExit(*p);
    if (*level == '\0') {
      EXPECT_EQ("", err);
      continue;
    }
    // The elapsed time varies, so the match stops before the number and the next one resumes at
    // "ms;".
    EXPECT_THAT(err, HasSubstr("solvarine-bridge: warn: service: POST /api/v1/desktop/challenge: HTTP 503, "
                               "error \"service unavailable (simulated)\" after "));
    EXPECT_THAT(err, HasSubstr("ms; Retry-After 7 s; proxy: none\n"));
    EXPECT_THAT(err, HasSubstr("feed: stream down: server returned HTTP 503 (/api/v1/desktop/challenge); "
                               "next attempt in 7s\n"));
  }
}

// Root writes anywhere a mode allows nothing, so the refusal comes from a file system that takes
// no new files at all.
TEST_F(DiagnosticsTest, DataFileThatCannotBeWritten) {
  // A failed save is logged at the error level, so even the quietest named level has to show it.
  for (const char* level : {"", "error"}) {
    auto p = startBridge(liveEnv("/proc/self", fake.market.host(), fake.caFile(), {{"SOLVARINE_LOG", level}}));
    ASSERT_TRUE(waitEvent(*p, "ready"));
    // Changing a setting forces a save. The reply must carry the error at both levels, so the
    // front end learns of it with logging off.
    p->send(R"({"id":1,"method":"settings","params":{"theme":"pearl"}})" "\n");
    auto r = waitResponse(*p, 1);
    ASSERT_TRUE(r);
    EXPECT_THAT((*r)["error"].get<std::string>(), HasSubstr("open /proc/self/.atomic-"));
    const std::string err = stderrAfterExit(*p);
    if (*level == '\0') {
      EXPECT_EQ("", err);
    } else {
      EXPECT_THAT(err, HasSubstr("solvarine-bridge: error: data: could not save /proc/self/settings.json: "
                                 "open /proc/self/.atomic-"));
    }
  }
}

TEST_F(DiagnosticsTest, UnreadableDataFileIgnoredAtStartUp) {
  // A directory under the file's name makes the read fail whatever the user's rights, root
  // included.
  std::filesystem::create_directories(tmp.path() + "/data/news.json");
  auto p = start({{"SOLVARINE_LOG", "warn"}, {"SOLVARINE_TEST_FIXTURE", "1"}});
  ASSERT_TRUE(waitEvent(*p, "ready"));
  EXPECT_THAT(stderrAfterExit(*p), HasSubstr("warn: data: " + tmp.path() + "/data/news.json: read " + tmp.path() +
                                             "/data/news.json: is a directory; ignored: announcements may be "
                                             "shown again\n"));
}

// A whole session at the most talkative level, a dropped stream included: every step has its
// line, and none of the device's secrets shows.
TEST_F(DiagnosticsTest, DebugSessionNamesEachStepAndNoSecret) {
  // The empty optional is the run without the variable.
  for (std::optional<std::string> level : {std::optional<std::string>(), std::optional<std::string>("debug")}) {
    // Without this the second run would find the first one's identity.json and not enrol, and the
    // enrolling lines wanted below would be missing.
    std::filesystem::remove_all(tmp.path() + "/data");
    auto p = start({{"SOLVARINE_LOG", level}});
    ASSERT_TRUE(waitEvent(*p, "connection", [](const Json& up) { return up == true; }));
    ASSERT_TRUE(waitEvent(*p, "rates"));
    fake.market.dropStream();
    // Once for the connection, once for the attempt; the reason is logged before the second.
    ASSERT_TRUE(waitEvent(*p, "connection", isFalse));
    ASSERT_TRUE(waitEvent(*p, "connection", isFalse));
    const std::string err = stderrAfterExit(*p);
    if (!level) {
      EXPECT_EQ("", err);
      continue;
    }
    for (const char* step :
         {"info: start: solvarine-bridge 1.4.1; data directory ", "info: start: service host localhost:",
          " (from SOLVARINE_SERVICE_HOST)", "info: identity: enrolling the device with a new key\n",
          "info: identity: enrolled until ", "debug: service: POST /api/v1/desktop/prices: HTTP 200 in ",
          "info: feed: stream up: kovalic quotes of usd-irt,aed-irt,gold-18k,coin-emami\n",
          "debug: feed: message \"snapshot\": ", "warn: feed: stream down: stream connection lost (",
          "); next attempt in 5s\n"}) {
      EXPECT_THAT(err, HasSubstr(step));
    }

    std::ifstream file(tmp.path() + "/data/identity.json");
    const Json identity = Json::parse(file, nullptr, false);
    std::vector<std::string> secrets = {identity.value("key", "no key"), identity.value("device_id", "no id")};
    // The secrets are taken from what the market really received, so the search uses the exact
    // values sent.
    for (const fake::Request& r : fake.market.requests()) {
      for (const char* h : {"x-widget-signature", "x-widget-nonce", "x-widget-proof", "sec-websocket-protocol"}) {
        if (auto it = r.headers.find(h); it != r.headers.end()) secrets.push_back(it->second);
      }
    }
    // Two entries come from identity.json, so at least seven must come from request headers;
    // otherwise the search below would prove little.
    ASSERT_GT(secrets.size(), 8u);
    // For example, "market.v1, ticket.abc" is cut to "abc", "ticket." being 7 characters long.
    // Searching for the whole header would miss a ticket logged by itself.
    for (const std::string& secret : secrets) {
      // The ticket rides in the subprotocol header, after "market.v1, ticket.".
      const std::string s = secret.starts_with("market.v1, ") ? secret.substr(secret.find("ticket.") + 7) : secret;
      EXPECT_THAT(err, Not(HasSubstr(s))) << s;
    }
  }
}

TEST(Diagnostics, UnknownLevelIsNamedAndWarnIsUsed) {
  TempDir tmp;
  Process p({SOLVARINE_BRIDGE_BINARY},
            {{"SOLVARINE_DATA_DIR", tmp.path()}, {"SOLVARINE_TEST_FIXTURE", "1"}, {"SOLVARINE_LOG", "verbose"}});
  ASSERT_TRUE(p.readLine());
  const std::string err = stderrAfterExit(p);
  // The pattern has to match all of standard error, so a second line would fail the test too.
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       "[0-9T:.Z-]+ solvarine-bridge: warn: log: SOLVARINE_LOG=\"verbose\" is not one of error, "
                       "warn, info, debug; using warn\n"));
}

TEST(Diagnostics, CommandLineTooLongIsNamedBeforeTheEnd) {
  TempDir tmp;
  Process p({SOLVARINE_BRIDGE_BINARY},
            {{"SOLVARINE_DATA_DIR", tmp.path()}, {"SOLVARINE_TEST_FIXTURE", "1"}, {"SOLVARINE_LOG", "error"}});
  ASSERT_TRUE(p.readLine());
  // One byte over the limit of 65535, not counting the newline.
  p.send(std::string(65536, ' ') + "\n");
  // The input is deliberately still open: readRest() returns only because the bridge ends by
  // itself, and the empty result shows that the long line got no reply.
  EXPECT_EQ("", p.readRest());
  EXPECT_THAT(p.readStderr(), ::testing::MatchesRegex("[0-9T:.Z-]+ solvarine-bridge: error: input: a command line "
                                                      "longer than 65535 bytes: input ends here, and the bridge "
                                                      "with it\n"));
  EXPECT_EQ(0, p.wait());
}

}  // namespace
}  // namespace solvarine::testing
