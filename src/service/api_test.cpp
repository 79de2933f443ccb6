// The service client against the fake market service over real TLS on loopback.
#include "service/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "absl/strings/str_format.h"
#include "json/object.h"
#include "testing/fake_service_env.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Gives each test its own fake service, scratch directory, fixed clock and client. The client
// starts without an identity, so the first signed request in a test also enrols unless the test
// stores an identity or enrols beforehand.
class ServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<API> newAPI() {
    // The clock reads the fixture's now, which stands still, so signing times and expiry limits
    // can be compared exactly. The client must not outlive the fixture whose member it reads.
    return std::make_unique<API>(svc.market.host(), [this] { return now; });
  }
  void persistToFile() {
    api->setPersist([this](const deviceIdentity& id) {
      // Runs as part of an enrolment, on the client's enrolment thread. The tests read the count
      // only after a call that waited for that enrolment has returned.
      ++persisted;
      return privateJSON(identityPath(), id);
    });
  }
  std::string identityPath() const { return svc.dir.path() + "/identity.json"; }
  size_t seen(std::string_view path) const { return svc.market.requests(path).size(); }
  deviceIdentity stored() { return api->currentIdentity(); }
  void store(const deviceIdentity& id) { api->setIdentity(id); }
  // Each call starts a new 25-second deadline, so a test with several requests does not use up one
  // shared allowance.
  static Context ctx() { return Context().withTimeout(25s); }

  testsupport::FakeService svc;
  // Whole seconds, so that expiry arithmetic in the cases is exact.
  absl::Time now = absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now()));
  int persisted = 0;
  // Declared last because newAPI needs the fake's host, and so destroyed first: ~API waits for the
  // enrolment thread while the fake, the clock value and the counter that thread may use still
  // exist.
  std::unique_ptr<API> api = newAPI();
};

// Puts a comma after each member name, so a single string comparison catches a missing member as
// well as an unexpected one.
std::string keysOf(const Json& j) {
  std::string out;
  for (const auto& [k, v] : j.items()) out += k + ",";
  return out;
}

TEST_F(ServiceTest, FirstSignedRequestEnrolsOnceAndSavesTheIdentity) {
  persistToFile();
  auto days = api->history(ctx(), "kovalic", "usd-irt", 7);
  ASSERT_TRUE(days.has_value()) << days.error().message;
  // The second request finds the stored identity still good, so the counts below stay at one
  // challenge, one enrolment and one save for two history requests.
  ASSERT_TRUE(api->history(ctx(), "kovalic", "usd-irt", 1).has_value());

  EXPECT_EQ(1u, seen("/challenge"));
  EXPECT_EQ(1u, seen("/enroll"));
  EXPECT_EQ(1, persisted);
  auto sent = svc.market.requests("/history");
  ASSERT_EQ(2u, sent.size());
  for (const auto& r : sent) EXPECT_TRUE(r.verified) << r.failure;
  EXPECT_EQ(R"({"asset":"usd-irt","days":7,"source":"kovalic"})", sent[0].body);
  EXPECT_EQ("application/json; charset=utf-8", sent[0].headers.at("content-type"));
  EXPECT_EQ("application/json", sent[0].headers.at("accept"));

  struct stat st {};
  ASSERT_EQ(0, ::stat(identityPath().c_str(), &st));
  // The saved file holds the device's key, so only its owner may read or write it.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  auto text = readLimited(identityPath(), 4096);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ("device_id,expires_at,key,", keysOf(*parseJSON(*text)));
  deviceIdentity saved;
  ASSERT_TRUE(decodeJSON(std::string_view(*text), saved).has_value());
  EXPECT_THAT(svc.market.devices(), ElementsAre(saved.DeviceID));
  // What was saved and what the client signs with must be the same identity, or a restart would
  // come back as a different device.
  EXPECT_EQ(stored(), saved);
  EXPECT_GT(saved.ExpiresAt, absl::ToUnixSeconds(now));
}

TEST_F(ServiceTest, PricesRequestCarriesTheFourSigningHeaders) {
  auto got = api->prices(ctx(), "tgju", {"usd-irt", "gold-18k"});
  ASSERT_TRUE(got.has_value()) << got.error().message;

  auto sent = svc.market.requests("/prices");
  ASSERT_EQ(1u, sent.size());
  // The fake checks the signature over the six-line text with its own code.
  EXPECT_TRUE(sent[0].verified) << sent[0].failure;
  EXPECT_EQ(R"({"assets":["usd-irt","gold-18k"],"source":"tgju"})", sent[0].body);
  EXPECT_EQ(stored().DeviceID, sent[0].headers.at("x-widget-device"));
  // An exact match is possible because the client signs with the fixture's fixed time.
  EXPECT_EQ(std::to_string(absl::ToUnixSeconds(now)), sent[0].headers.at("x-widget-time"));
  // The nonce uses the URL-safe base64 alphabet without padding, while the signature on the next
  // line uses the standard alphabet, where padding may follow.
  EXPECT_THAT(sent[0].headers.at("x-widget-nonce"), MatchesRegex("[A-Za-z0-9_-]{43}"));
  EXPECT_THAT(sent[0].headers.at("x-widget-signature"), MatchesRegex("[A-Za-z0-9+/]+=*"));
}

TEST_F(ServiceTest, IdentityIsRenewedWithinAnHourOfExpiryWithTheSameKey) {
  ASSERT_TRUE(api->ensureIdentity(ctx()).has_value());
  // Renewal starts at exactly one hour: 3601 seconds left keeps the identity, 3600 already
  // replaces it, and an expiry in the past is handled the same way.
  const struct {
    int64_t secondsLeft;
    bool renewed;
  } cases[] = {{3601, false}, {3600, true}, {1, true}, {-60, true}};
  for (const auto& c : cases) {
    deviceIdentity before = stored();
    // Only the expiry is changed, on the identity left by the case before, so a renewal can have
    // no other cause.
    before.ExpiresAt = absl::ToUnixSeconds(now) + c.secondsLeft;
    store(before);
    // Earlier cases have added challenges of their own, so each case measures the increase instead
    // of the total.
    size_t challenges = seen("/challenge");

    auto got = api->ensureIdentity(ctx());
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(challenges + (c.renewed ? 1 : 0), seen("/challenge")) << c.secondsLeft;
    EXPECT_EQ(before.Key, got->Key) << c.secondsLeft;
    if (c.renewed) {
      // The new identity must itself be outside the one-hour window, or the next call would enrol
      // yet again.
      EXPECT_GT(got->ExpiresAt, absl::ToUnixSeconds(now) + 3600) << c.secondsLeft;
    } else {
      EXPECT_EQ(before, *got) << c.secondsLeft;
    }
    EXPECT_EQ(*got, stored());
  }
}

TEST_F(ServiceTest, StoredKeyWithoutDeviceIdEnrolsWithThatKey) {
  // A fresh key that has no device id yet. ensureIdentity must enrol with this key instead of
  // making another one.
  auto key = newIdentity();
  ASSERT_TRUE(key.has_value());
  store(*key);
  persistToFile();

  ASSERT_TRUE(api->history(ctx(), "kovalic", "usd-irt", 30).has_value());
  auto challenge = svc.market.requests("/challenge");
  ASSERT_EQ(1u, challenge.size());
  // The challenge carries the public half of the stored key, which shows that the key was used
  // from the first step on and not just written back at the end.
  EXPECT_EQ(Json({{"public_key", *publicKey(*key)}}).dump(), challenge[0].body);
  deviceIdentity saved;
  ASSERT_TRUE(readJSON(identityPath(), saved, 4096).has_value());
  EXPECT_EQ(key->Key, saved.Key);
  EXPECT_EQ(43u, saved.DeviceID.size());
}

TEST_F(ServiceTest, UnauthorizedRequestEnrolsAgainAndRepeatsOnce) {
  ASSERT_TRUE(api->ensureIdentity(ctx()).has_value());
  const Bytes key = stored().Key;

  // One refusal: the first history request gets 401, the device enrols again, and the repeat
  // succeeds. With the enrolment above that makes two challenges and two history requests.
  svc.market.rejectNextSigned(1);
  auto first = api->history(ctx(), "kovalic", "usd-irt", 7);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(2u, seen("/challenge"));
  EXPECT_EQ(2u, seen("/enroll"));
  EXPECT_EQ(2u, seen("/history"));

  // Two refusals: the repeat is refused as well, and its 401 goes to the caller. One more
  // challenge makes three and two more history requests make four, so there is no second round of
  // enrolling.
  svc.market.rejectNextSigned(2);
  auto second = api->history(ctx(), "kovalic", "usd-irt", 7);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ("server returned HTTP 401 (/api/v1/desktop/history)", second.error().message);
  ASSERT_TRUE(second.error().api.has_value());
  EXPECT_EQ(401, second.error().api->status);
  EXPECT_EQ(3u, seen("/challenge"));
  EXPECT_EQ(4u, seen("/history"));
  // Enrolling again after a 401 renews the registration but keeps the device's key.
  EXPECT_EQ(key, stored().Key);
}

TEST_F(ServiceTest, ChallengeMustBe43Bytes) {
  // One byte short and one byte long, so a check for just a minimum or just a maximum would not
  // pass.
  for (size_t length : {42u, 44u}) {
    svc.market.script("/challenge", fake::Reply::data({{"challenge", std::string(length, 'c')}}));
    auto got = api->ensureIdentity(ctx());
    ASSERT_FALSE(got.has_value()) << length;
    EXPECT_EQ("invalid challenge", got.error().message) << length;
  }
  EXPECT_EQ(0u, seen("/enroll"));
  // A key made for an enrolment that failed must not stay behind in the client.
  EXPECT_EQ(deviceIdentity(), stored());
}

TEST_F(ServiceTest, EnrolmentNeedsA43ByteIdAndAFutureExpiry) {
  persistToFile();
  const int64_t t = absl::ToUnixSeconds(now);
  const struct {
    std::string deviceID;
    int64_t expiresAt;
  } cases[] = {{std::string(42, 'd'), t + 86400}, {std::string(44, 'd'), t + 86400}, {std::string(43, 'd'), t}};
  for (const auto& c : cases) {
    svc.market.script("/enroll",
                      fake::Reply::data({{"device_id", c.deviceID}, {"expires_at", c.expiresAt}}));
    auto got = api->ensureIdentity(ctx());
    ASSERT_FALSE(got.has_value()) << c.deviceID.size() << " " << c.expiresAt - t;
    EXPECT_EQ("invalid enrollment", got.error().message);
  }
  // The reply is checked before the identity is saved, so a bad one never reaches the file.
  EXPECT_EQ(0, persisted);
  EXPECT_EQ(deviceIdentity(), stored()) << "the key of a failed attempt is dropped";
}

TEST_F(ServiceTest, FailedSaveLeavesTheIdentityAndSendsNothing) {
  // Saving comes before the identity is installed. When it fails, the waiting request fails with
  // the same error, is not sent, and the client still has no identity.
  api->setPersist([](const deviceIdentity&) -> Status { return fail("disk full"); });
  auto got = api->history(ctx(), "kovalic", "usd-irt", 7);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ("disk full", got.error().message);
  EXPECT_EQ(0u, seen("/history"));
  EXPECT_EQ(deviceIdentity(), stored());
}

TEST_F(ServiceTest, ConcurrentFirstRequestsShareOneEnrolment) {
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 4; ++i) {
    // launch::async puts each call on a thread of its own, so they can overlap. A call that comes
    // after the enrolment has finished uses the stored identity, and the count of one challenge
    // holds either way.
    calls.push_back(std::async(std::launch::async, [this] {
      return api->history(ctx(), "kovalic", "usd-irt", 7).has_value();
    }));
  }
  // Every call has to finish before the requests are counted.
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(1u, seen("/challenge"));
  for (const auto& r : svc.market.requests("/history")) EXPECT_TRUE(r.verified) << r.failure;
}

// A reply body of exactly `size` bytes: {"data":{"items":[]}} padded with blanks inside.
std::string paddedBody(size_t size) {
  // The fixed parts take 21 bytes, so a size of 262144 gets 262123 blanks, which JSON ignores
  // between the two closing braces. A size below 21 would wrap round to a huge count.
  std::string head = R"({"data":{"items":[]})", tail = "}";
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

TEST_F(ServiceTest, RepliesAreJudgedInOrder) {
  const Json badItems = {{"items", "x"}};
  pricesReply decodedBad;
  // Taken from the decoder itself, so the case checks that its message comes through unchanged
  // without repeating the wording here.
  const std::string decoderMessage = decodeJSON(badItems, decodedBad).error().message;
  // The date lies 90 seconds after the client's fixed clock, so the wait worked out from it is
  // exactly 90 however long the test runs.
  const std::string in90s = absl::FormatTime("%a, %d %b %Y %H:%M:%S GMT", now + absl::Seconds(90),
                                             absl::UTCTimeZone());
  // A wantItems of 9 means the caller's record was not touched; null data succeeds that way too.
  // The 503 with too large a body reports "invalid response" and no status, because the size limit
  // is applied before the status is looked at.
  const struct {
    const char* name;
    fake::Reply reply;
    std::string wantError;  // empty: success
    int wantStatus;         // of the apiError, 0 for none
    int64_t wantRetrySeconds;
    size_t wantItems;
  } cases[] = {
      {"data", fake::Reply::data({{"items", Json::array({Json{{"id", "usd-irt"}}})}}), "", 0, 0, 1},
      {"body at the limit", fake::Reply::raw(200, paddedBody(262144)), "", 0, 0, 0},
      {"body over the limit", fake::Reply::raw(200, paddedBody(262145)), "invalid response", 0, 0, 9},
      {"error body over the limit", fake::Reply::raw(503, paddedBody(262145)), "invalid response", 0, 0, 9},
      {"null data", fake::Reply::raw(200, R"({"data":null})"), "", 0, 0, 9},
      {"no data", fake::Reply::raw(200, "{}"), "invalid response", 0, 0, 9},
      {"not an object", fake::Reply::raw(200, R"([{"data":{}}])"), "invalid response", 0, 0, 9},
      {"not JSON", fake::Reply::raw(200, "<html>"), "invalid response", 0, 0, 9},
      {"data of the wrong shape", fake::Reply::data(badItems), decoderMessage, 0, 0, 9},
      {"204", fake::Reply::raw(204, ""), "server returned HTTP 204 (/api/v1/desktop/prices)", 204, 0, 9},
      {"redirect", fake::Reply{302, {{"Location", "/api/v1/desktop/history"}}, ""},
       "server returned HTTP 302 (/api/v1/desktop/prices)", 302, 0, 9},
      {"503 with seconds", fake::Reply::error(503, "120"),
       "server returned HTTP 503 (/api/v1/desktop/prices)", 503, 120, 9},
      {"429 with a date", fake::Reply::error(429, in90s),
       "server returned HTTP 429 (/api/v1/desktop/prices)", 429, 90, 9},
      {"hang-up", fake::Reply::hangUpAfter(), "network request failed", 0, 0, 9},
  };
  for (const auto& c : cases) {
    svc.market.script("/prices", c.reply);
    pricesReply out;
    out.Items.resize(9);  // left alone unless "data" decodes into it
    // A new connection each time: libcurl resends a request once when a reused connection
    // closes before any reply, which would hide the hang-up.
    auto client = newAPI();
    // Without an identity to sign with, the request goes out unsigned and no enrolment mixes into
    // the scripted replies.
    auto got = client->sendJSON(ctx(), kPrices, Object(), out, nullptr);
    if (c.wantError.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(c.wantError, got.error().message) << c.name;
      // Stops the test on a mismatch, so the status checks below never read an absent api error.
      ASSERT_EQ(c.wantStatus != 0, got.error().api.has_value()) << c.name;
      // Only the hang-up is the service out of reach; the others are answers, good or bad.
      const errorCode want = c.wantStatus != 0                         ? errorCode::apiStatus
                             : c.wantError == "network request failed" ? errorCode::transport
                                                                       : errorCode::other;
      EXPECT_EQ(want, got.error().code) << c.name;
      if (c.wantStatus != 0) {
        EXPECT_EQ(c.wantStatus, got.error().api->status) << c.name;
        EXPECT_EQ("/api/v1/desktop/prices", got.error().api->path) << c.name;
        EXPECT_EQ(absl::Seconds(c.wantRetrySeconds), got.error().api->retryAfter) << c.name;
      }
    }
    EXPECT_EQ(c.wantItems, out.Items.size()) << c.name;
  }
  // The redirect case points at this path, so any request here would mean the client went after
  // the Location header.
  EXPECT_THAT(svc.market.requests("/history"), IsEmpty()) << "the redirect was followed";
}

TEST_F(ServiceTest, QuoteRepliesAreBounded) {
  auto items = [](size_t n) {
    Json list = Json::array();
    for (size_t i = 0; i < n; ++i) list.push_back({{"id", "a" + std::to_string(i)}});
    return list;
  };
  // Six items and 100 catalogue entries are accepted, and one more of either refuses the whole
  // reply instead of cutting the list short.
  const struct {
    const char* name;
    Json data;
    std::string wantError;
    size_t wantItems;
    std::optional<size_t> wantCatalog;
  } cases[] = {
      {"at the limits", {{"items", items(6)}, {"catalog", items(100)}}, "", 6, 100},
      {"7 items", {{"items", items(7)}}, "invalid response", 0, std::nullopt},
      {"101 catalogue entries", {{"catalog", items(101)}}, "invalid response", 0, std::nullopt},
      {"neither", Json::object(), "", 0, std::nullopt},
      {"empty catalogue", {{"catalog", Json::array()}}, "", 0, 0},
  };
  for (const auto& c : cases) {
    svc.market.script("/prices", fake::Reply::data(c.data));
    auto got = api->prices(ctx(), "kovalic", {"usd-irt"});
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(c.wantError, got.error().message) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(c.wantItems, got->Items.size()) << c.name;
    // Compared as optionals, so a reply without a catalogue stays distinct from one whose
    // catalogue is empty.
    EXPECT_EQ(c.wantCatalog, got->Catalog ? std::optional(got->Catalog->size()) : std::nullopt)
        << c.name;
  }
}

TEST_F(ServiceTest, HistoryReplies) {
  auto days = [](size_t n) {
    Json list = Json::array();
    for (size_t i = 0; i < n; ++i) list.push_back({{"date", "2025-03-01"}, {"price", 1.5}});
    return list;
  };
  // Thirty days is the most a reply may hold; the 31 scripted further down fail the call as a
  // whole.
  svc.market.script("/history", fake::Reply::data({{"days", days(30)}}));
  auto thirty = api->history(ctx(), "kovalic", "usd-irt", 30);
  ASSERT_TRUE(thirty.has_value()) << thirty.error().message;
  ASSERT_TRUE(thirty->has_value());
  EXPECT_EQ(30u, (*thirty)->size());

  svc.market.script("/history", fake::Reply::data({{"days", days(31)}}));
  auto more = api->history(ctx(), "kovalic", "usd-irt", 30);
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ("invalid response", more.error().message);

  svc.market.script("/history", fake::Reply::data(Json::object()));
  auto none = api->history(ctx(), "kovalic", "usd-irt", 30);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value()) << "no list in the reply stays null";

  // The Retry-After of 120 seconds must come through history's signed path unchanged, so that the
  // caller knows how long to hold off.
  svc.market.script("/history", fake::Reply::error(503, "120"));
  auto busy = api->history(ctx(), "kovalic", "usd-irt", 30);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ("server returned HTTP 503 (/api/v1/desktop/history)", busy.error().message);
  ASSERT_TRUE(busy.error().api.has_value());
  EXPECT_EQ(absl::Seconds(120), busy.error().api->retryAfter);
}

TEST_F(ServiceTest, HistoryPeriodIsCheckedBeforeAnyRequest) {
  // Only 1, 7 and 30 are accepted, so 2 and 31 fail although they lie inside or right beside that
  // range.
  for (int64_t days : {2, 0, -7, 31}) {
    auto got = api->history(ctx(), "kovalic", "usd-irt", days);
    ASSERT_FALSE(got.has_value()) << days;
    EXPECT_EQ("invalid period", got.error().message) << days;
  }
  // Not even a challenge was sent: the period is checked before the client looks for an identity.
  EXPECT_THAT(svc.market.requests(), IsEmpty());
}

// A directory of hashed CA certificates, as SSL_CERT_DIR expects.
std::string hashedCertDir(const std::string& caFile, const std::string& dir) {
  std::filesystem::create_directories(dir);
  FILE* f = std::fopen(caFile.c_str(), "r");
  X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  // OpenSSL finds a CA in such a directory by file name: the hash of its subject as eight hex
  // digits, then ".0" for the first certificate with that hash. If the CA could not be read the
  // hash is 0, and the directory case then fails to connect.
  std::string name = absl::StrFormat("%08lx.0", cert ? X509_subject_name_hash(cert) : 0ul);
  X509_free(cert);
  std::filesystem::copy_file(caFile, dir + "/" + name);
  return dir;
}

TEST_F(ServiceTest, ServerCertificateMustChainToTheTrustStore) {
  // A second CA that did not sign the fake's certificate: a store that loads properly but must not
  // lead to a connection.
  const std::string otherCA = fake::makeTestPki(svc.dir.path() + "/other").caFile;
  const std::string caDir = hashedCertDir(svc.pki.caFile, svc.dir.path() + "/certs");
  const struct {
    const char* name;
    std::optional<std::string> certFile, certDir;
    bool ok;
  } cases[] = {
      {"the fake's CA in SSL_CERT_FILE", svc.pki.caFile, std::nullopt, true},
      {"the fake's CA in SSL_CERT_DIR", std::nullopt, caDir, true},
      {"another CA", otherCA, std::nullopt, false},
      {"the system store", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    // The variable a case does not use is cleared, so a value from the surrounding environment
    // cannot decide the outcome.
    c.certFile ? env.set("SSL_CERT_FILE", *c.certFile) : env.unset("SSL_CERT_FILE");
    c.certDir ? env.set("SSL_CERT_DIR", *c.certDir) : env.unset("SSL_CERT_DIR");
    // Built after the variables are set, because the constructor reads the trust store. A client
    // made earlier would still hold the previous one.
    API client(svc.market.host());
    auto got = client.ensureIdentity(ctx());
    EXPECT_EQ(c.ok, got.has_value()) << c.name;
    if (!c.ok && !got) {
      EXPECT_EQ("network request failed", got.error().message) << c.name;
      EXPECT_EQ(errorCode::transport, got.error().code) << c.name;
    }
  }
}

// A request slow on a kept connection is hedged: a second attempt, signed afresh, goes out on a
// new connection while the first stays open, and whichever answers first is the answer. The
// first attempt is a service that is merely slow, or a path that died without a word (nothing
// ever comes back); each attempt's reply names itself.
TEST_F(ServiceTest, ASlowKeptConnectionIsHedgedAndTheFirstAnswerWins) {
  auto reply = [](const char* id, std::chrono::milliseconds late) {
    auto r = fake::Reply::data(Json{{"items", Json::array({{{"id", id}, {"price", 1}}})}});
    r.delay = late;
    return r;
  };
  // In the first case the second attempt starts after about kHedgeAfter but answers only 60
  // seconds later, so the first attempt wins about two seconds on. In the second case the first
  // attempt stays silent for 60 seconds and the second answers at once.
  const struct {
    const char* name;
    std::chrono::milliseconds firstLate, secondLate;
    const char* want;
  } cases[] = {
      {"slow service: the first attempt answers first", kHedgeAfter + 2s, 60s, "first"},
      {"silent path: the second attempt answers", 60s, 0ms, "second"},
  };
  for (const auto& c : cases) {
    auto client = newAPI();
    ASSERT_TRUE(client->prices(ctx(), "tgju", {"usd-irt"}).has_value());  // enrols; keeps a connection
    // Drops the warm-up request, so that the two counted below are the two attempts of the one
    // call under test.
    svc.market.clearRequests();
    // Scripted replies are handed out in the order they were added, so this one goes to the first
    // attempt and the next to the second.
    svc.market.script("/prices", reply("first", c.firstLate));
    svc.market.script("/prices", reply("second", c.secondLate));
    auto got = client->prices(ctx(), "tgju", {"usd-irt"});
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    ASSERT_EQ(1u, got->Items.size()) << c.name;
    EXPECT_EQ(c.want, got->Items[0].ID) << c.name;
    auto sent = svc.market.requests("/prices");
    ASSERT_EQ(2u, sent.size()) << c.name;
    EXPECT_TRUE(sent[0].verified && sent[1].verified) << c.name;
    // A repeated nonce would be refused as a replay.
    EXPECT_NE(sent[0].headers.at("x-widget-nonce"), sent[1].headers.at("x-widget-nonce")) << c.name;
  }
}

TEST_F(ServiceTest, EnrolmentStepsAreNeverSentTwice) {
  ASSERT_TRUE(api->prices(ctx(), "tgju", {"usd-irt"}).has_value());  // keeps a connection
  svc.market.clearRequests();
  // Slower than the wait that gives up a kept connection: a step sent on one would go twice.
  svc.market.script("/challenge", fake::Reply::delayed(kHedgeAfter + 1s));
  // The refusal makes the client enrol again while it has a kept connection, the situation in
  // which a repeatable request would be hedged.
  svc.market.rejectNextSigned(1);
  auto got = api->history(ctx(), "kovalic", "usd-irt", 7);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The earlier enrolment was cleared from the record, so these counts cover just the renewal.
  EXPECT_EQ(1u, seen("/challenge"));
  EXPECT_EQ(1u, seen("/enroll"));
}

TEST_F(ServiceTest, CallerContextEndsARequestInFlight) {
  const struct {
    const char* name;
    bool cancel;
    errorCode code;  // a cancelled request did not fail to reach the service
  } cases[] = {{"cancelled", true, errorCode::other}, {"deadline", false, errorCode::timedOut}};
  // Enrols beforehand, so that the request being interrupted is the history request and not a step
  // of the enrolment.
  ASSERT_TRUE(api->ensureIdentity(ctx()).has_value());
  for (const auto& c : cases) {
    svc.market.clearRequests();
    svc.market.script("/history", fake::Reply::delayed(60s));
    Context root;
    // From here on ctx is this case's context and hides the fixture's helper of the same name.
    Context ctx = c.cancel ? root.withCancel() : root.withTimeout(300ms);
    // The future is declared after the context its thread refers to. Its destructor waits for that
    // thread, so even a failed ASSERT cannot leave the call with a dangling context.
    auto pending =
        std::async(std::launch::async, [&] { return api->history(ctx, "kovalic", "usd-irt", 7); });
    // Waits until the service has the request, so that the cancel below hits a request in flight
    // and not one still to be sent.
    ASSERT_TRUE(svc.market.waitRequests("/history", 1, 10s)) << c.name;
    if (c.cancel) ctx.cancel();
    // A hang guard, not a speed check: without the context only the 18-second limit ends it.
    ASSERT_EQ(std::future_status::ready, pending.wait_for(10s)) << c.name;
    auto got = pending.get();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ("network request failed", got.error().message) << c.name;
    // The message is the same in both cases; only the code tells a caller that gave up from a
    // deadline that ran out.
    EXPECT_EQ(c.code, got.error().code) << c.name;
  }
}

// The caller that starts an enrolment may give up on it (a command's deadline, a feed run that
// was superseded) as on any request; the enrolment goes on, and the caller waiting beside it
// and the one after it get that same enrolment.
TEST_F(ServiceTest, AnEnrolmentOutlivesTheCallerThatStartedIt) {
  const struct {
    const char* name;
    bool cancel;
  } cases[] = {{"cancelled", true}, {"deadline", false}};
  for (const auto& c : cases) {
    // A new client has no identity, so each case goes through a first enrolment.
    auto client = newAPI();
    svc.market.clearRequests();
    // Three seconds is well past the starter's 300 ms deadline and leaves the second caller time
    // to join while the enrolment is still running.
    svc.market.script("/challenge", fake::Reply::delayed(3s));
    Context root;
    Context starter = c.cancel ? root.withCancel() : root.withTimeout(300ms);
    auto first = std::async(std::launch::async, [&] { return client->ensureIdentity(starter); });
    // The challenge is out before the second caller begins, which makes the first caller the one
    // that started the enrolment.
    ASSERT_TRUE(svc.market.waitRequests("/challenge", 1, 10s)) << c.name;
    auto beside = std::async(std::launch::async, [&] { return client->ensureIdentity(ctx()); });
    if (c.cancel) starter.cancel();
    auto gaveUp = first.get();
    ASSERT_FALSE(gaveUp.has_value()) << c.name;
    EXPECT_EQ("network request failed", gaveUp.error().message) << c.name;
    auto waited = beside.get();
    ASSERT_TRUE(waited.has_value()) << c.name << ": " << waited.error().message;
    // The enrolment is over by now, so this call gets the stored identity; the same device id
    // shows that no other enrolment replaced it.
    auto later = client->ensureIdentity(ctx());
    ASSERT_TRUE(later.has_value()) << c.name;
    EXPECT_EQ(waited->DeviceID, later->DeviceID) << c.name;
    // Three callers, one of which gave up, and still a single challenge: the enrolment was neither
    // abandoned nor started over.
    EXPECT_EQ(1u, seen("/challenge")) << c.name;
    EXPECT_EQ(1u, seen("/enroll")) << c.name;
  }
}

}  // namespace
}  // namespace solvarine
