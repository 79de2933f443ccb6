// The fake service seen from outside: a real TLS client enrols, signs requests and opens the
// stream, so the checks the product's tests rely on are known to hold.
#include "fake_market.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace solvarine::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// EVP_EncodeBlock writes four characters for every started group of three bytes and then a
// terminating NUL, hence the extra byte in the buffer. It returns the length without the NUL,
// which the resize uses to trim it. For 32 bytes the buffer holds 45 and the result is 44
// characters; empty input gives an empty string.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 static_cast<int>(bytes.size()))));
  return out;
}

std::string nonce() {
  unsigned char raw[32];
  EXPECT_EQ(1, RAND_bytes(raw, sizeof raw));
  std::string text = base64(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // 32 bytes encode to 44 characters, the last of them a single "=". Cutting at 43 drops it and
  // leaves unpadded base64url.
  text.resize(43);
  return text;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  // The high four bits come first, so the byte 0x0a becomes "0a" and the digest always gives 64
  // digits.
  for (unsigned char b : md) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A device key pair, as the product keeps one.
struct TestKey {
  // Generated when the object is built, so two TestKey objects hold different keys; a case that
  // needs a wrong signer just declares a second one.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), &EVP_PKEY_free};

  std::string publicPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* data = nullptr;
    // The pointer leads into memory owned by the BIO and is not NUL-terminated, so the text is
    // copied by length before the BIO is freed on return.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
  }

  // Signs in two passes: the first call, with no output buffer, reports the largest possible size,
  // and the second writes the signature and sets the size really used. The result is base64 of the
  // DER form.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t len = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    std::string der(len, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // DER drops or adds leading bytes of the two integers, so the length varies from one signature
    // to the next. Leaving the spare bytes in place would put zeros after the signature.
    der.resize(len);
    return base64(der);
  }
};

struct HttpReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  Json data() const { return Json::parse(body).at("data"); }
};

// curl may deliver one body in several pieces, so each is appended. Returning anything other than
// the size received would make curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<HttpReply*>(out)->body.append(data, size * count);
  return size * count;
}

// curl calls this once per header line. The status line and the blank line at the end have no
// colon and are skipped. "Retry-After: 120\r\n" is stored as "retry-after" with the value "120";
// when a name repeats, the last value wins.
size_t recordHeader(char* data, size_t size, size_t count, void* out) {
  const std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    static_cast<HttpReply*>(out)->headers[name] = value;
  }
  return size * count;
}

HttpReply post(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
               const std::string& caFile) {
  // A function-local static is initialised once even when several threads arrive together, which
  // matters because one test posts from a second thread.
  static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  EXPECT_TRUE(curlReady);
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // curl keeps this pointer and does not copy the body, so the string must stay alive until
  // curl_easy_perform returns; the caller's reference ensures that.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Verification uses this CA file, which is how a test can show that a server certified by
  // another CA is turned down.
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Keeps proxy settings in the environment from diverting requests meant for the loopback port.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, recordHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  reply.code = curl_easy_perform(curl);
  // The status stays 0 when no response arrived, so callers look at `code` to tell a broken
  // connection from an HTTP error.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// Parts of a signed request a case may spoil.
struct Signing {
  explicit Signing(std::string device) : device(std::move(device)) {}
  std::string device;
  // Time and nonce are made anew for each Signing, so a case that changes one field leaves the
  // rest valid.
  std::string time = std::to_string(unixNow());
  // The full qualification is needed because the member's own name hides the function inside this
  // struct.
  std::string nonce = ::solvarine::fake::nonce();
  std::string signedBody;  // body the signature covers; the sent body when empty
};

// Gives each test its own directory, certificate and running service. The members are initialised
// in declaration order and depend on it: the directory must exist before makeTestPki is given it,
// and the service must exist before `market` is bound to it. The service is built in place because
// FakeMarket cannot be copied, and it sits in an optional so that a test can destroy it early.
class FakeMarketTest : public ::testing::Test {
 protected:
  FakeMarketTest() : dir(tempDir()), owner(std::in_place, makeTestPki(dir)), market(*owner) {}
  ~FakeMarketTest() override { std::filesystem::remove_all(dir); }

  static std::string tempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fake-market-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, so it needs writable memory. It
    // returns a pointer into that same buffer, and the returned string copies the name before
    // `pattern` goes away.
    return mkdtemp(pattern.data());
  }

  // Sends no signing headers unless the caller supplies them, which suits the two enrolment steps
  // and the tests of unsigned requests.
  HttpReply call(std::string_view op, const Json& body, const std::vector<std::string>& headers = {}) {
    return post(market.baseUrl() + std::string(op), body.dump(), headers, market.pki().caFile);
  }

  // Enrols in two steps: the public key is exchanged for a challenge, and a signature over that
  // challenge, behind a fixed first line, is exchanged for the device id. The status check is an
  // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  std::string enroll(const TestKey& key) {
    const HttpReply challenge = call("/challenge", {{"public_key", key.publicPem()}});
    const std::string text = challenge.data().at("challenge");
    const HttpReply enrolled =
        call("/enroll", {{"challenge", text}, {"signature", key.sign("widget-enroll:v2\n" + text)}});
    EXPECT_EQ(200, enrolled.status) << enrolled.body;
    return enrolled.data().at("device_id");
  }

  // Builds the signed text from six lines: a version tag, the method, the full path, the time, the
  // nonce and the body's hash. For "/prices" the path line is "/api/v1/desktop/prices", not the
  // short form passed in. The same time and nonce then go out as headers, so the service can
  // rebuild the text.
  HttpReply signedCall(const TestKey& key, std::string_view op, const Json& body, Signing s) {
    const std::string path = std::string(kApiPrefix) + std::string(op);
    // The body is serialised once, so the hash and the request cover the very same bytes.
    const std::string sent = body.dump();
    const std::string text = "widget-request:v2\nPOST\n" + path + "\n" + s.time + "\n" + s.nonce + "\n" +
                             sha256Hex(s.signedBody.empty() ? sent : s.signedBody);
    return post(market.baseUrl() + std::string(op), sent,
                {"X-Widget-Device: " + s.device, "X-Widget-Time: " + s.time, "X-Widget-Nonce: " + s.nonce,
                 "X-Widget-Signature: " + key.sign(text)},
                market.pki().caFile);
  }

  // TomanPrice is left unset on purpose of the quote test, which expects the field to be absent
  // from the JSON.
  static Rate usd() {
    Rate r;
    r.ID = "usd-irt";
    r.Name = "دلار آمریکا";
    r.NameEN = "US Dollar";
    r.Unit = "تومان برای هر دلار";
    r.UnitEN = "toman per USD";
    r.Price = 61250;
    r.ChangePercent = -0.4;
    r.ObservedAt = "2025-03-21T05:34:50Z";
    return r;
  }

  std::string dir;
  std::optional<FakeMarket> owner;
  FakeMarket& market;  // *owner, until a test destroys it
};

// Three assets are asked for but "gold-18k" has no quote, so two items come back. They follow the
// order of the request, tether first, although the quotes were set the other way round.
TEST_F(FakeMarketTest, EnrolledDeviceGetsQuotesInRequestOrder) {
  Rate tether;
  tether.ID = "tether";
  tether.Price = 1.0;
  tether.TomanPrice = 61500;
  market.setQuotes("kovalic", {usd(), tether});
  market.setCatalog({CatalogItem{"usd-irt", "دلار آمریکا", "US Dollar", "تومان برای هر دلار", "toman per USD",
                                 "currencies"}});
  TestKey key;
  const std::string device = enroll(key);
  EXPECT_EQ(43u, device.size());
  EXPECT_THAT(market.devices(), ElementsAre(device));

  const HttpReply reply =
      signedCall(key, "/prices", {{"assets", {"tether", "gold-18k", "usd-irt"}}, {"source", "kovalic"}},
                 Signing(device));
  // An ASSERT, because the lines after it index into the parsed body and would make no sense on an
  // error reply.
  ASSERT_EQ(200, reply.status) << reply.body;
  const Json data = reply.data();
  ASSERT_EQ(2u, data.at("items").size());
  EXPECT_EQ(61500, data["items"][0].at("toman_price"));
  EXPECT_EQ(toJson(usd()), data["items"][1]);
  EXPECT_FALSE(data["items"][1].contains("toman_price"));
  EXPECT_EQ("usd-irt", data.at("catalog").at(0).at("id"));

  const auto seen = market.requests("/prices");
  ASSERT_EQ(1u, seen.size());
  EXPECT_TRUE(seen[0].verified) << seen[0].failure;
  EXPECT_EQ(device, seen[0].headers.at("x-widget-device"));
}

// The signed operations answer 401 to a body that would not suit them either, so the signature
// check comes before the body check. The two enrolment operations need no signature and get as far
// as the body, hence 400. A name that is not an operation gives 404.
TEST_F(FakeMarketTest, EveryOperationIsRoutedWithItsSigningRule) {
  const struct {
    std::string_view op;
    int status;  // of a request without signing headers whose body suits no operation
  } cases[] = {{"/challenge", 400},     {"/enroll", 400},        {"/prices", 401},
               {"/history", 401},       {"/announcements", 401}, {"/announcement", 401},
               {"/ws-ticket", 401},     {"/tickets", 404}};
  for (const auto& c : cases) EXPECT_EQ(c.status, call(c.op, {{"x", 1}}).status) << c.op;
}

TEST_F(FakeMarketTest, ChallengeIsSingleUse) {
  TestKey key;
  const std::string text = call("/challenge", {{"public_key", key.publicPem()}}).data().at("challenge");
  const Json body{{"challenge", text}, {"signature", key.sign("widget-enroll:v2\n" + text)}};
  EXPECT_EQ(200, call("/enroll", body).status);
  // The identical body is sent again, so the used-up challenge is the one thing that can make this
  // fail.
  EXPECT_EQ(401, call("/enroll", body).status);
}

TEST_F(FakeMarketTest, SignedRequestChecks) {
  TestKey key, stranger;
  const std::string device = enroll(key);
  const std::string used = nonce();
  Signing first(device);
  first.nonce = used;
  // Spends the nonce on a request that succeeds. The replay case then uses it on "/prices", which
  // shows that nonces are remembered across operations.
  ASSERT_EQ(200, signedCall(key, "/announcements", Json::object(), first).status);

  const struct {
    std::string name;
    std::function<Signing(Signing)> spoil;
    const TestKey* signer;
    std::string failure;
  } cases[] = {
      {"replayed nonce",
       [&](Signing s) {
         s.nonce = used;
         return s;
       },
       &key, "replayed nonce"},
      {"other key", [](Signing s) { return s; }, &stranger, "bad signature"},
      {"other body",
       [](Signing s) {
         // The hash covers "{}" while the real body is sent, as if the body had been altered after
         // signing. It must be non-empty, since an empty signedBody means "sign what is sent".
         s.signedBody = "{}";
         return s;
       },
       &key, "bad signature"},
      {"time too old",
       [](Signing s) {
         s.time = std::to_string(unixNow() - 301);
         return s;
       },
       &key, "time out of window"},
      {"short nonce",
       [](Signing s) {
         // Leaves 42 characters where a nonce has 43.
         s.nonce.pop_back();
         return s;
       },
       &key, "bad nonce"},
      {"unknown device",
       [](Signing s) {
         // A random nonce has the same 43-character form as a device id, so the request fails for
         // being unknown and not for its shape.
         s.device = nonce();
         return s;
       },
       &key, "unknown device"},
  };
  for (const auto& c : cases) {
    // Clearing first leaves exactly one recorded request per case, so index 0 is the one just
    // sent. The recorded failure is compared because the status is 401 in all the cases and could
    // not show which check fired.
    market.clearRequests();
    const HttpReply reply = signedCall(*c.signer, "/prices", {{"assets", {"usd-irt"}}, {"source", "tgju"}},
                                       c.spoil(Signing(device)));
    EXPECT_EQ(401, reply.status) << c.name;
    ASSERT_EQ(1u, market.requests("/prices").size()) << c.name;
    EXPECT_EQ(c.failure, market.requests("/prices")[0].failure) << c.name;
  }

  // The count of 1 is used up by the next signed request, though it is valid; the one after it
  // passes, which shows that the device is still enrolled.
  market.rejectNextSigned(1, device);
  EXPECT_EQ(401, signedCall(key, "/announcements", Json::object(), Signing(device)).status);
  EXPECT_EQ(200, signedCall(key, "/announcements", Json::object(), Signing(device)).status);
  market.expireDevices();
  EXPECT_EQ(401, signedCall(key, "/announcements", Json::object(), Signing(device)).status);
}

TEST_F(FakeMarketTest, ScriptedRepliesGoFirstThenNormalService) {
  TestKey key;
  const std::string device = enroll(key);
  market.script("/announcements", Reply::error(503, "120"));
  // Uses the full path where the line before used the operation path. Both land in the same queue,
  // so the replies come out in the order they were scripted and the third request reaches the
  // normal service.
  market.script("/api/v1/desktop/announcements", Reply::raw(200, "{}"));

  const HttpReply refused = signedCall(key, "/announcements", Json::object(), Signing(device));
  EXPECT_EQ(503, refused.status);
  EXPECT_EQ("120", refused.headers.at("retry-after"));
  EXPECT_EQ("{}", signedCall(key, "/announcements", Json::object(), Signing(device)).body);
  // Compared as parsed JSON, so spacing does not matter. No announcements were set, hence the
  // empty list.
  EXPECT_EQ(Json::parse(R"({"data":{"items":[]}})"),
            Json::parse(signedCall(key, "/announcements", Json::object(), Signing(device)).body));
}

TEST_F(FakeMarketTest, ServerFromAnotherCaIsRefused) {
  const std::string otherDir = tempDir();
  const TestPki other = makeTestPki(otherDir);
  // The handshake fails at certificate verification, so no HTTP request is sent and the curl code
  // is what gets checked.
  const HttpReply reply = post(market.baseUrl() + "/challenge", "{}", {}, other.caFile);
  std::filesystem::remove_all(otherDir);
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, reply.code);
}

// A WebSocket client on its own I/O context; every operation runs to completion or to the
// stream's time-outs, so a broken server fails the test instead of hanging it.
class WsClient {
 public:
  explicit WsClient(const std::string& caFile) {
    tls_.load_verify_file(caFile);
    tls_.set_verify_mode(asio::ssl::verify_peer);
    tls_.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  }

  // Connects, does the TLS handshake and then asks for the upgrade, returning at the first error.
  // `reply` is filled in by the upgrade step, also when the service refuses, so callers can read
  // the status and headers of a refusal.
  beast::error_code open(uint16_t port, const std::string& target, const std::string& protocols,
                         const std::string& proof, websocket::response_type& reply) {
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.expires_after(10s);
    asio::ip::tcp::resolver resolver(io_);
    beast::error_code ec = run([&](auto done) {
      tcp.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), done);
    });
    // The server name is part of the first TLS message, so it has to be set before the handshake
    // starts.
    SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), "localhost");
    if (!ec)
      ec = run([&](auto done) { ws_.next_layer().async_handshake(asio::ssl::stream_base::client, done); });
    if (ec) return ec;
    // The TCP stream's 10 seconds cover connecting and TLS. From here the websocket stream runs
    // its own timer, and Beast expects the lower one to be off while it does.
    tcp.expires_never();
    // The values are the handshake limit, the idle limit and whether to send keep-alive pings.
    // With pings off, a read that hears nothing for 10 seconds ends in an error.
    ws_.set_option(websocket::stream_base::timeout{10s, 10s, false});
    // The decorator is stored in the stream and called later, while the upgrade request is built,
    // so it captures the strings by copy.
    ws_.set_option(websocket::stream_base::decorator([protocols, proof](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, protocols);
      req.set("X-Widget-Proof", proof);
    }));
    return run(
        [&](auto done) { ws_.async_handshake(reply, "localhost:" + std::to_string(port), target, done); });
  }

  // The next message's text, or the error that ended the read.
  std::pair<beast::error_code, std::string> read() {
    beast::flat_buffer buffer;
    const beast::error_code ec = run([&](auto done) { ws_.async_read(buffer, done); });
    return {ec, beast::buffers_to_string(buffer.data())};
  }

 private:
  template <class Start>
  beast::error_code run(Start start) {
    beast::error_code result;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // Not run(): the websocket stream keeps its own timer pending between operations.
    io_.restart();
    while (!done && io_.run_one() > 0) {
    }
    return result;
  }

  // The order matters: the stream is built from the context and the TLS settings and must be
  // destroyed before them.
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_{io_, tls_};
};

class FakeStreamTest : public FakeMarketTest {
 protected:
  // The base fixture has already started the service, and `key` is declared before `device`, so
  // enrolling here uses a finished key. The quote gives later snapshots one item.
  FakeStreamTest() : device(enroll(key)) { market.setQuote("kovalic", usd()); }

  struct Ticket {
    std::string ticket;
    std::string target;  // path and query of the stream URL
  };

  Ticket ticket() {
    const Json data = signedCall(key, "/ws-ticket",
                                 {{"assets", {"usd-irt", "eur-irt"}}, {"source", "kovalic"}}, Signing(device))
                          .data();
    const std::string url = data.at("url");
    const std::string prefix = "wss://" + market.host();
    EXPECT_EQ(prefix, url.substr(0, prefix.size()));
    return Ticket{data.at("ticket"), url.substr(prefix.size())};
  }

  std::string proof(const Ticket& t, const TestKey& signer) const {
    // The source in the signed text must be the one ticket() asked for. Passing the signer
    // separately lets a case sign a valid ticket with the wrong key.
    return signer.sign("widget-ws:v2\n" + t.ticket + "\nkovalic");
  }

  TestKey key;
  std::string device;
};

TEST_F(FakeStreamTest, HandshakeChecksTicketAndProof) {
  // The order of the cases matters: "good" spends this ticket, and "ticket used" presents it
  // again. The wrong-proof case has its own unspent ticket, so the proof is the one thing wrong
  // with it.
  const Ticket good = ticket();
  TestKey stranger;
  const Ticket badProof = ticket();
  const struct {
    std::string name;
    Ticket ticket;
    std::string proof;
    unsigned status;
  } cases[] = {
      {"good", good, proof(good, key), 101},
      {"ticket used", good, proof(good, key), 401},
      {"unknown ticket", Ticket{nonce(), good.target}, proof(good, key), 401},
      {"proof by another key", badProof, proof(badProof, stranger), 403},
  };
  for (const auto& c : cases) {
    WsClient client(market.pki().caFile);
    websocket::response_type reply;
    client.open(market.port(), c.ticket.target, "market.v1, ticket." + c.ticket.ticket, c.proof, reply);
    EXPECT_EQ(c.status, reply.result_int()) << c.name;
    // A refused upgrade leaves no stream to read from.
    if (c.status != 101) continue;
    EXPECT_EQ("market.v1", reply[beast::http::field::sec_websocket_protocol]) << c.name;
    const auto [ec, text] = client.read();
    ASSERT_FALSE(ec) << ec.message();
    const Json snapshot = Json::parse(text);
    EXPECT_EQ("snapshot", snapshot.at("type"));
    EXPECT_EQ("kovalic", snapshot.at("source"));
    // The ticket names two assets, but just one has a quote, so the snapshot holds one item.
    EXPECT_EQ(Json::array({toJson(usd())}), snapshot.at("items"));
  }
  // The three refused upgrades are not listed, while the accepted one still is, although its
  // client is gone by now.
  EXPECT_EQ(1u, market.streams().size());
}

TEST_F(FakeStreamTest, OpenStreamGetsUpdatesPingsAndClose) {
  const Ticket t = ticket();
  WsClient client(market.pki().caFile);
  websocket::response_type reply;
  ASSERT_FALSE(client.open(market.port(), t.target, "market.v1, ticket." + t.ticket, proof(t, key), reply));
  ASSERT_EQ("snapshot", Json::parse(client.read().second).at("type"));
  ASSERT_TRUE(market.waitOpenStreams(1, 10s));

  Rate eur = usd();
  eur.ID = "eur-irt";
  // Only the changed quote is expected in the update, not the dollar quote the stream was already
  // given.
  market.setQuotes("kovalic", {eur});
  market.setQuote("tgju", usd());  // another source: not for this stream
  market.ping("are you there");
  market.sendBinary("\x01\x02");
  const Json update = Json::parse(client.read().second);
  EXPECT_EQ("update", update.at("type"));
  EXPECT_EQ(Json::array({toJson(eur)}), update.at("items"));
  // Had the "tgju" quote been pushed to this stream, it would have arrived before these bytes,
  // since messages keep their order. Reading the binary message next shows that it was not.
  EXPECT_EQ(std::string("\x01\x02"), client.read().second);  // answers the ping on the way
  EXPECT_TRUE(market.waitPongs(1, 10s));
  EXPECT_THAT(market.pongs(), ElementsAre("are you there"));

  market.closeStream(4000);
  // The close frame ends the read with Beast's "closed" error, which stands for an orderly close
  // and not a broken connection.
  EXPECT_EQ(beast::error_code(websocket::error::closed), client.read().first);
  EXPECT_TRUE(market.waitOpenStreams(0, 10s));
}

TEST_F(FakeStreamTest, ScriptedUpgrades) {
  // The upgrades take the scripts in order: the first is refused, the second is accepted with no
  // subprotocol, and the third finds the queue empty and gets the default.
  market.scriptStream(StreamScript::refuse(429, {{"Retry-After", "60"}}));
  market.scriptStream(StreamScript::selecting(""));
  const struct {
    unsigned status;
    std::string retryAfter;
    std::string protocol;
  } want[] = {{429, "60", ""}, {101, "", ""}, {101, "", "market.v1"}};
  for (const auto& w : want) {
    // An accepted upgrade spends its ticket, so each round asks for a new one.
    const Ticket t = ticket();
    WsClient client(market.pki().caFile);
    websocket::response_type reply;
    client.open(market.port(), t.target, "market.v1, ticket." + t.ticket, proof(t, key), reply);
    EXPECT_EQ(w.status, reply.result_int());
    // Beast returns an empty string for a header that is absent, so "" here means that it was not
    // sent.
    EXPECT_EQ(w.retryAfter, reply["Retry-After"]);
    EXPECT_EQ(w.protocol, reply[beast::http::field::sec_websocket_protocol]);
  }
}

TEST_F(FakeStreamTest, DestroyingWithWorkInFlightReturns) {
  const Ticket t = ticket();
  WsClient client(market.pki().caFile);
  websocket::response_type reply;
  ASSERT_FALSE(client.open(market.port(), t.target, "market.v1, ticket." + t.ticket, proof(t, key), reply));
  // The snapshot is read now so that the last read of the test cannot succeed by picking it up.
  ASSERT_FALSE(client.read().first);  // the snapshot
  market.script("/announcements", Reply::delayed(60s));
  HttpReply pending;
  std::thread caller([&] { pending = signedCall(key, "/announcements", Json::object(), Signing(device)); });
  // Waiting until the request has arrived does two jobs: the reply is then truly pending, and the
  // other thread has finished reading from `market`, which the next line destroys.
  ASSERT_TRUE(market.waitRequests("/announcements", 1, 10s));
  owner.reset();
  // `pending` is written by the other thread, so it may be read only after the join.
  caller.join();
  EXPECT_NE(CURLE_OK, pending.code);
  EXPECT_TRUE(client.read().first);
}

}  // namespace
}  // namespace solvarine::fake
