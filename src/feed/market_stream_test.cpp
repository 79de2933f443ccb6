// One stream connection against the fake market service, in-process: set-up, refusals, what
// ends a connection, keep-alive, cancellation and proxies.
#include "feed/market_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "feed/stream_endpoint.h"
#include "testing/fake_service_env.h"
#include "testing/proxy_process.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kPatience = 20s;  // how long a test waits for something that should happen

// The error as a test compares it: the message, the kind of a lost or silent connection (what
// the feed worker's timing depends on), and for a refusal its status, path and wait.
std::string shown(const Error& e) {
  // A 429 that asks for a minute's wait comes out as "server returned HTTP 429 (/market/ws) | 429
  // /market/ws 60s", a lost connection as "stream connection lost [transport]". The detail is left
  // out, since it carries library wording and byte counts.
  std::string out = e.message;
  if (e.code == errorCode::transport) out += " [transport]";
  if (e.code == errorCode::timedOut) out += " [timed out]";
  if (!e.api) return out;
  // A refusal without a Retry-After ends in "0s".
  return out + " | " + std::to_string(e.api->status) + " " + e.api->path + " " +
         std::to_string(absl::ToInt64Seconds(e.api->retryAfter)) + "s";
}

// `stream` running on its own thread, with what it reported.
class StreamUnderTest {
 public:
  // The thread starts in the initializer list and keeps only a reference to `api`, which must
  // outlive this object. Settings and timings are taken by value, so a test has to change them
  // before it constructs this.
  StreamUnderTest(API& api, Settings settings, streamTimings timings,
                  messageCallback onMessage = nullptr)
      : onMessage_(std::move(onMessage)),
        thread_([this, &api, settings = std::move(settings), timings] {
          // No streamNetwork is passed, so no link check is made here and an ending is never
          // blamed on a network change.
          Error e = stream(
              ctx_, api, [this](bool up) { record([&] { connections_.push_back(up); }); },
              [this](const streamMessage& m) {
                // The message is recorded before the callback judges it, so a refused one still
                // shows in messages(). The callback runs after mu_ is released and may therefore
                // use the accessors.
                record([&] { messages_.push_back(m); });
                return onMessage_ ? onMessage_(m) : Status();
              },
              settings, timings);
          // By now stream() has returned, and with it any onConnection(false) has been recorded: a
          // test that saw waitEnd() succeed can read connections() as final.
          record([&] { result_ = e; });
        }) {}
  // Cancelling comes first, or join() would sit until the stream ended by itself, as late as its
  // silence deadline. The join must happen while the members the thread writes to still exist;
  // this also covers a test that leaves early through a failed ASSERT.
  ~StreamUnderTest() {
    ctx_.cancel();
    thread_.join();
  }

  void cancel() { ctx_.cancel(); }
  // Looking for any report is enough, because the first one is always true: false is sent only for
  // a connection already reported. The connection may have ended again by the time this returns.
  bool waitConnected() {
    return waitFor([&] { return !connections_.empty(); });
  }
  bool waitMessages(size_t n) {
    return waitFor([&] { return messages_.size() >= n; });
  }
  // Empty when the stream is still running after `patience`; with 0ms it is a plain look at the
  // present state. The wait's own result can be dropped because result_ tells the same.
  std::optional<Error> waitEnd(std::chrono::milliseconds patience = kPatience) {
    waitFor([&] { return result_.has_value(); }, patience);
    std::lock_guard lock(mu_);
    return result_;
  }
  // Returns a copy made under the lock, since the stream's thread may append at any moment.
  std::vector<bool> connections() {
    std::lock_guard lock(mu_);
    return connections_;
  }
  std::vector<streamMessage> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  template <class F>
  void record(F f) {
    {
      std::lock_guard lock(mu_);
      // `f` runs with mu_ held, and the mutex is not recursive: it must touch only the recorded
      // fields and not call a method that locks.
      f();
    }
    cv_.notify_all();
  }
  template <class P>
  bool waitFor(P ready, std::chrono::milliseconds patience = kPatience) {
    std::unique_lock lock(mu_);
    // The condition is tested under the lock before the first sleep and after every wake-up, so an
    // event that came earlier is not missed. It returns as soon as the condition holds; only a
    // failing test spends the whole patience.
    return cv_.wait_for(lock, patience, ready);
  }

  Context ctx_;
  messageCallback onMessage_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> connections_;        // [mu_]
  std::vector<streamMessage> messages_;  // [mu_]
  std::optional<Error> result_;          // [mu_]
  std::thread thread_;                   // last: starts once everything above exists
};

class MarketStreamTest : public ::testing::Test {
 protected:
  fake::Rate quote(std::string id, double price) {
    fake::Rate r;
    r.ID = std::move(id);
    r.Price = price;
    r.ObservedAt = fake::rfc3339(std::chrono::system_clock::now());
    return r;
  }
  // Runs a stream that is expected to end by itself, and returns how.
  std::string runToEnd(std::vector<bool>* connections = nullptr) {
    // A stream that outlasts kPatience yields "still running", and leaving the function then
    // cancels and joins it.
    StreamUnderTest s(api, settings, timings);
    auto ended = s.waitEnd();
    if (connections) *connections = s.connections();
    return ended ? shown(*ended) : "still running";
  }
  // A ticket reply naming `url`, instead of the service's own.
  void scriptTicket(const std::string& url, const std::string& ticket = std::string(43, 'k')) {
    svc.market.script("/ws-ticket", fake::Reply::data({{"ticket", ticket}, {"url", url}}));
  }
  std::string streamURL(const std::string& rest) const {
    return "wss://localhost:" + std::to_string(svc.market.port()) + rest;
  }
  std::string file(const std::string& name) const { return svc.dir.path() + "/" + name; }
  // Connected on both ends: the fake registers a stream for its controls only after the client
  // may already have reported it.
  bool established(StreamUnderTest& s) {
    return s.waitConnected() && svc.market.waitOpenStreams(1, kPatience);
  }

  // A stream over `proxied` delivers a message, and the proxy's log shows two tunnels to the
  // service (its line for a tunnel starts with `tunnelTo`): the ticket request and the stream.
  void streamsThrough(API& proxied, const std::string& logName, const std::string& tunnelTo) {
    // Waiting for a message first means both the ticket request and the stream have gone through
    // before the log is read.
    StreamUnderTest s(proxied, settings, timings);
    ASSERT_TRUE(s.waitMessages(1));
    EXPECT_EQ(1u, svc.market.openStreams());
    const std::string log = testsupport::slurp(file(logName));
    const std::string tunnel = tunnelTo + std::to_string(svc.market.port());
    size_t first = log.find(tunnel);
    ASSERT_NE(std::string::npos, first) << log;
    // The search resumes one character after the first match, so the same line cannot count as
    // both tunnels.
    EXPECT_NE(std::string::npos, log.find(tunnel, first + 1)) << log;
  }

  testsupport::FakeService svc;
  // Declared after `svc`, because its initializer asks the running fake for its host.
  API api{svc.market.host()};
  Settings settings;  // kovalic: usd-irt, aed-irt, gold-18k, coin-emami
  streamTimings timings;
};

TEST_F(MarketStreamTest, OpensWithTicketProofAndSubprotocolThenDeliversMessages) {
  // Set before the stream starts, so the first message is a snapshot; the quote set later, while
  // connected, arrives as an update holding that one rate.
  svc.market.setQuote("kovalic", quote("usd-irt", 100000));
  StreamUnderTest s(api, settings, timings);
  ASSERT_TRUE(s.waitMessages(1));
  EXPECT_THAT(s.connections(), ElementsAre(true));

  auto upgrades = svc.market.requests(kStreamPath);
  ASSERT_EQ(1u, upgrades.size());
  EXPECT_TRUE(upgrades[0].verified) << upgrades[0].failure;
  const std::string protocols = upgrades[0].headers["sec-websocket-protocol"];
  EXPECT_TRUE(protocols.starts_with("market.v1, ticket.")) << protocols;
  // The prefix is 18 characters and the ticket 43, so the header is exactly 61 long and nothing
  // else was offered after the ticket.
  EXPECT_EQ(std::string("market.v1, ticket.").size() + 43, protocols.size());
  EXPECT_EQ("/market/ws?assets=usd-irt%2Caed-irt%2Cgold-18k%2Ccoin-emami&source=kovalic",
            upgrades[0].target);
  auto tickets = svc.market.requests("/ws-ticket");
  ASSERT_EQ(1u, tickets.size());
  // Compared as text, so the order of the keys and of the assets counts too.
  EXPECT_EQ(R"({"assets":["usd-irt","aed-irt","gold-18k","coin-emami"],"source":"kovalic"})",
            tickets[0].body);

  svc.market.setQuote("kovalic", quote("aed-irt", 27000));
  ASSERT_TRUE(s.waitMessages(2));
  auto got = s.messages();
  EXPECT_EQ("snapshot", got[0].Type);
  EXPECT_EQ("update", got[1].Type);
  ASSERT_EQ(1u, got[1].Items.size());
  EXPECT_EQ("aed-irt", got[1].Items[0].ID);
  EXPECT_EQ(27000, got[1].Items[0].Price);
}

TEST_F(MarketStreamTest, AddressOutsideTheServiceOpensNoConnection) {
  const std::string port = std::to_string(svc.market.port());
  const struct {
    std::string url;
    size_t ticketBytes = 43;
  } cases[] = {
      {"ws://localhost:" + port + "/market/ws"},
      {"wss://127.0.0.1:" + port + "/market/ws"},
      {"wss://localhost:" + std::to_string(svc.market.port() + 1) + "/market/ws"},
      {"wss://localhost/market/ws"},
      {"wss://localhost:" + port + "/market/ws/"},
      {"wss://localhost:" + port + "/market/ws#frag"},
      {"wss://me:pw@localhost:" + port + "/market/ws"},
      {"wss://localhost:" + port + "/market/ws", 42},
  };
  for (const auto& c : cases) {
    scriptTicket(c.url, std::string(c.ticketBytes, 'k'));
    EXPECT_EQ("invalid stream endpoint", runToEnd()) << c.url;
  }
  // The address check comes before the connection is opened, so over all the cases the fake must
  // have seen no upgrade at all.
  EXPECT_THAT(svc.market.requests(kStreamPath), IsEmpty());
}

TEST_F(MarketStreamTest, QueryKeepsOtherParametersReplacesSourceAndSorts) {
  // The source in this address gives way to the one in the settings, b%20c is decoded and written
  // again as b+c, and the parameters come out ordered by name, which moves z=1 from first to last.
  scriptTicket(streamURL("/market/ws?z=1&source=tgju&assets=usd-irt&a=b%20c"));
  // The fake does not know this ticket and refuses it; the request it saw is what counts.
  EXPECT_EQ("server returned HTTP 401 (/market/ws) | 401 /market/ws 0s", runToEnd());
  auto upgrades = svc.market.requests(kStreamPath);
  ASSERT_EQ(1u, upgrades.size());
  EXPECT_EQ("/market/ws?a=b+c&assets=usd-irt&source=kovalic&z=1", upgrades[0].target);
}

TEST_F(MarketStreamTest, SetUpFailuresNeverReportAConnection) {
  const struct {
    std::string name;
    fake::StreamScript script;
    std::string want;
  } cases[] = {
      {"refused with a wait", fake::StreamScript::refuse(429, {{"Retry-After", "60"}}),
       "server returned HTTP 429 (/market/ws) | 429 /market/ws 60s"},
      {"refused without one", fake::StreamScript::refuse(503),
       "server returned HTTP 503 (/market/ws) | 503 /market/ws 0s"},
      {"no subprotocol", fake::StreamScript::selecting(""), "invalid stream protocol"},
      {"another subprotocol", fake::StreamScript::selecting("market.v2"), "invalid stream protocol"},
      {"hung up", [] {
         fake::StreamScript s;
         s.hangUp = true;
         return s;
       }(),
       "stream connection lost [transport]"},
      {"too slow", [] {
         fake::StreamScript s;
         // Longer than the one-second handshake limit set below, so the read deadline runs out
         // before the reply comes.
         s.delay = 3s;
         return s;
       }(),
       "stream timed out [timed out]"},
  };
  timings.handshake = 1s;
  for (const auto& c : cases) {
    svc.market.scriptStream(c.script);
    std::vector<bool> connections;
    EXPECT_EQ(c.want, runToEnd(&connections)) << c.name;
    // onConnection(true) is called only after the upgrade succeeded, and the guard that reports
    // false is created after that, so a failed set-up reports neither.
    EXPECT_THAT(connections, IsEmpty()) << c.name;
  }
}

TEST_F(MarketStreamTest, WhatEndsAnEstablishedConnection) {
  // {"items":{}} is well-formed JSON but does not decode as a stream message, hence the same error
  // as for "hello". The oversized case sends 131073 bytes, one over the limit.
  const struct {
    std::string name;
    std::function<void(fake::FakeMarket&)> act;
    std::string want;
  } cases[] = {
      {"binary message", [](auto& m) { m.sendBinary("{}"); }, "invalid stream frame"},
      {"not a stream message", [](auto& m) { m.sendText(R"({"items":{}})"); }, "invalid stream JSON"},
      {"not JSON", [](auto& m) { m.sendText("hello"); }, "invalid stream JSON"},
      {"over the read limit", [](auto& m) { m.sendOversized(kStreamReadLimit + 1); },
       "stream message too large"},
      {"close frame", [](auto& m) { m.closeStream(); }, "stream closed by the service"},
      {"dropped", [](auto& m) { m.dropStream(); }, "stream connection lost [transport]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(svc.market.waitOpenStreams(0, kPatience)) << c.name;  // the last case's is gone
    // Without a snapshot, the first thing the stream receives is what the case itself sends.
    svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
    StreamUnderTest s(api, settings, timings);
    ASSERT_TRUE(established(s)) << c.name;
    c.act(svc.market);
    auto ended = s.waitEnd();
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(c.want, shown(*ended)) << c.name;
    EXPECT_THAT(s.connections(), ElementsAre(true, false)) << c.name;
  }
}

TEST_F(MarketStreamTest, MessageAtTheReadLimitIsDelivered) {
  svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
  StreamUnderTest s(api, settings, timings);
  ASSERT_TRUE(established(s));
  // Exactly 131072 bytes still passes; with the case one byte larger above, this pins the limit
  // from both sides.
  svc.market.sendOversized(kStreamReadLimit);
  ASSERT_TRUE(s.waitMessages(1));
  EXPECT_EQ("update", s.messages()[0].Type);
}

TEST_F(MarketStreamTest, RefusedMessageEndsTheConnectionWithItsError) {
  // The snapshot is left on here, as the callback needs a message to refuse. Its error comes back
  // with the message unchanged; the stream only fills in an empty detail.
  StreamUnderTest s(api, settings, timings, [](const streamMessage&) { return Status(fail("duplicate rate")); });
  auto ended = s.waitEnd();
  ASSERT_TRUE(ended);
  EXPECT_EQ("duplicate rate", ended->message);
  EXPECT_THAT(s.connections(), ElementsAre(true, false));
}

TEST_F(MarketStreamTest, PingsKeepTheConnectionAliveAndSilenceEndsIt) {
  // Six times the gap between pings. If a ping did not renew the read deadline, the connection
  // would time out during the loop.
  timings.silence = 1500ms;
  // A message would renew the deadline as well, so none is sent and the pings alone keep the
  // stream up.
  svc.market.scriptStream(fake::StreamScript::withoutSnapshot());
  StreamUnderTest s(api, settings, timings);
  ASSERT_TRUE(established(s));
  for (int i = 0; i < 16; ++i) {  // four seconds, well past the read deadline
    svc.market.ping("p" + std::to_string(i));
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_FALSE(s.waitEnd(0ms)) << "ended while pinged";
  ASSERT_TRUE(svc.market.waitPongs(16, kPatience));
  EXPECT_EQ("p0", svc.market.pongs()[0]);
  EXPECT_EQ("p15", svc.market.pongs()[15]);

  // No more pings come, so the deadline set by the last one expires about 1.5 seconds after it.
  auto ended = s.waitEnd();
  ASSERT_TRUE(ended);
  EXPECT_EQ("stream timed out [timed out]", shown(*ended));
  EXPECT_THAT(s.connections(), ElementsAre(true, false));
}

TEST_F(MarketStreamTest, CancellingTheContextClosesTheConnectionAtOnce) {
  StreamUnderTest s(api, settings, timings);  // a read deadline of 65 seconds
  ASSERT_TRUE(established(s));
  s.cancel();
  // The 20 seconds waited here are well short of the 65-second read deadline, so an ending in time
  // can only come from the cancellation.
  auto ended = s.waitEnd();
  ASSERT_TRUE(ended);
  EXPECT_EQ("stream cancelled", ended->message);
  EXPECT_THAT(s.connections(), ElementsAre(true, false));
  EXPECT_TRUE(svc.market.waitOpenStreams(0, kPatience));
}

TEST_F(MarketStreamTest, ThroughTinyproxyWithConnect) {
  if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  const int port = testsupport::freePort();
  const std::string conf = testsupport::tinyproxyConfig(svc.dir.path(), port, svc.market.port());
  testsupport::ProxyProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", conf}, file("tinyproxy.out"), port);
  ASSERT_TRUE(proxy.ready()) << testsupport::slurp(file("tinyproxy.out"));
  testsupport::ScopedEnv env;
  env.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(port));
  // Built after the proxy variable is set, so the variable is in place whenever it is read; the
  // fixture's own `api` is not used here.
  API proxied(svc.market.host());

  streamsThrough(proxied, "tinyproxy.log", "CONNECT localhost:");
}

TEST_F(MarketStreamTest, ThroughAnHttpsProxy) {
  if (!testsupport::HttpsProxy::installed()) GTEST_SKIP() << "tinyproxy or socat is not installed";
  testsupport::HttpsProxy proxy(svc.dir.path(), svc.pki.certFile, svc.pki.keyFile, svc.market.port());
  ASSERT_TRUE(proxy.ready()) << testsupport::slurp(file("socat.log"));
  testsupport::ScopedEnv env;
  env.set("HTTPS_PROXY", proxy.url());
  API proxied(svc.market.host());

  // The tunnels are looked for in tinyproxy's log; socat's log serves only to explain a failed
  // start.
  streamsThrough(proxied, "tinyproxy.log", "CONNECT localhost:");
}

TEST_F(MarketStreamTest, ThroughMicrosocksWithSocks5h) {
  if (::access("/usr/bin/microsocks", X_OK) != 0) GTEST_SKIP() << "microsocks is not installed";
  const int port = testsupport::freePort();
  testsupport::ProxyProcess proxy({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)},
                                  file("microsocks.log"), port);
  ASSERT_TRUE(proxy.ready()) << testsupport::slurp(file("microsocks.log"));
  testsupport::ScopedEnv env;
  // With socks5h the proxy resolves the host name, so its log names localhost rather than an
  // address, which is what the check below looks for.
  env.set("ALL_PROXY", "socks5h://127.0.0.1:" + std::to_string(port));
  API proxied(svc.market.host());

  streamsThrough(proxied, "microsocks.log", "connected to localhost:");
}

}  // namespace
}  // namespace solvarine
