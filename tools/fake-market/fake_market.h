// An in-process fake of the remote market-data service: HTTPS and WSS on one loopback port,
// checking enrolment, request signatures and stream proofs as the real service does, recording
// what it saw, and answering from state and one-shot scripts that tests set.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"
#include "test_pki.h"

namespace solvarine::fake {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Headers = std::vector<std::pair<std::string, std::string>>;
using StreamId = uint64_t;

inline constexpr std::string_view kApiPrefix = "/api/v1/desktop";
inline constexpr std::string_view kStreamPath = "/market/ws";
// Stream controls given this id act on every open stream.
inline constexpr StreamId kAllStreams = 0;

struct Options {
  Options(TestPki pki = {}) : pki(std::move(pki)) {}  // implicit: a TestPki is all most tests set
  TestPki pki;                     // certificate and key the server presents (see makeTestPki)
  uint16_t port = 0;               // 0 picks a free port
  std::string host = "localhost";  // host name written into stream URLs
  std::chrono::seconds enrollLifetime = std::chrono::hours(24 * 30);
  std::chrono::milliseconds pingInterval{0};  // ping every open stream this often; 0 = never
  Clock clock;                                // the service's wall clock; system_clock::now when empty
};

// One scripted HTTP reply. Paths given to the FakeMarket API are either full request paths
// ("/api/v1/desktop/prices", "/market/ws") or operation paths ("/prices"), which are taken
// relative to kApiPrefix.
struct Reply {
  int status = 200;
  Headers headers;                     // added to the reply (Retry-After, Location, ...)
  std::string body;                    // sent as is
  std::chrono::milliseconds delay{0};  // wait before answering (or hanging up)
  bool hangUp = false;                 // close the connection without answering
  bool passThrough = false;            // answer as the fake normally would, after `delay`, adding `headers`

  // 200 with {"data": data}.
  static Reply data(const Json& data);
  // `status` with {"error":"scripted"}, and a Retry-After header when `retryAfter` is not empty.
  static Reply error(int status, std::string retryAfter = {});
  static Reply raw(int status, std::string body);
  static Reply hangUpAfter(std::chrono::milliseconds delay = {});
  // The normal answer, late.
  static Reply delayed(std::chrono::milliseconds delay);
};

// One scripted answer to a stream upgrade on /market/ws. Unless refused, the ticket and proof
// are checked as usual and a failing check still refuses the upgrade.
struct StreamScript {
  std::optional<int> refuseStatus;         // answer with this status instead of 101, without checks
  Headers headers;                         // added to the refusal or to the 101 reply
  std::string body;                        // body of the refusal
  std::optional<std::string> subprotocol;  // selected on acceptance; "" selects none;
                                           // unset selects "market.v1"
  bool skipSnapshot = false;               // accept without sending the initial snapshot
  std::chrono::milliseconds delay{0};      // wait before answering the upgrade
  bool hangUp = false;                     // close the connection instead of answering, without checks

  static StreamScript refuse(int status, Headers headers = {});
  static StreamScript selecting(std::string subprotocol);
  static StreamScript withoutSnapshot();
};

// Trouble the whole service shows, for trying a client's failure paths. Scripted replies and
// stream scripts take precedence over it.
struct Faults {
  int failPercent = 0;                 // this share of requests, stream upgrades included, gets 503
  std::string retryAfter;              // the Retry-After header of those 503s; none when empty
  std::chrono::milliseconds delay{0};  // every reply and upgrade answer comes this much later
  // Every answer to these operations ("/prices", or a full path) comes this much later still,
  // outages included: a service slow at one thing.
  std::map<std::string, std::chrono::milliseconds> slow;
};

// One request as the fake received it.
struct Request {
  std::string method;
  std::string path;    // full path without the query: "/api/v1/desktop/prices", "/market/ws"
  std::string target;  // as sent, query included
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool verified = false;  // signed operations and stream upgrades: every check passed
  std::string failure;    // which check failed ("unknown device", "replayed nonce", "bad proof", ...)
  std::string deviceId;   // the device the request named or its ticket belongs to
};

// One accepted stream connection.
struct StreamInfo {
  StreamId id = 0;
  std::string deviceId;
  std::string source;               // the URL's "source" parameter
  std::vector<std::string> assets;  // from the ticket
  std::string subprotocol;          // the one selected, "" when none
  bool open = false;                // handshake done and not yet closed
  std::vector<std::string> pongs;   // payloads of the pongs received, in order
};

class FakeMarket {
 public:
  // Starts serving on 127.0.0.1 and, when the machine has it, ::1. Throws std::runtime_error
  // when it cannot listen or load the certificate.
  explicit FakeMarket(Options options);
  // Stops serving and drops every connection, scripted delays included.
  ~FakeMarket();
  FakeMarket(const FakeMarket&) = delete;
  FakeMarket& operator=(const FakeMarket&) = delete;

  uint16_t port() const;
  std::string host() const;     // "localhost:<port>", the service host to configure
  std::string baseUrl() const;  // "https://localhost:<port>/api/v1/desktop"
  const TestPki& pki() const;

  // One-shot replies, first in first out per path; they take precedence over the normal answer.
  void script(std::string_view path, Reply reply);
  void scriptStream(StreamScript script);
  void clearScripts();
  void setFaults(Faults faults);

  // Market state. setQuote(s) add or replace quotes of one source and push an "update" with
  // the changed quotes to every open stream of that source that wants any of them.
  void setQuote(std::string_view source, Rate rate);
  void setQuotes(std::string_view source, std::vector<Rate> rates);
  void clearQuotes();
  std::optional<Rate> quote(std::string_view source, std::string_view id) const;
  void setCatalog(std::vector<CatalogItem> catalog);
  // Served for this asset whatever the source and period; without it, `days` days are made up.
  void setHistory(std::string_view asset, std::vector<HistoryDay> days);
  void setAnnouncements(std::vector<NewsItem> items);
  void setArticle(Article article);
  void setEnrollLifetime(std::chrono::seconds lifetime);
  void setClock(Clock clock);
  std::chrono::system_clock::time_point now() const;

  // Devices.
  std::vector<std::string> devices() const;  // enrolled ids, oldest first
  // The next `count` signed requests from `deviceId` (any device when empty) get 401 even when
  // they check out.
  void rejectNextSigned(int count, std::string deviceId = {});
  void expireDevices();
  void forgetDevices();

  // Requests seen, oldest first; all of them when `path` is empty.
  std::vector<Request> requests(std::string_view path = {}) const;
  // Waits until at least `count` requests for `path` have arrived; false on time-out.
  bool waitRequests(std::string_view path, size_t count, std::chrono::milliseconds timeout) const;
  void clearRequests();

  // Streams, oldest first.
  std::vector<StreamInfo> streams() const;
  size_t openStreams() const;
  // Waits until exactly `count` streams are open; false on time-out.
  bool waitOpenStreams(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` streams have been accepted since the start; false on time-out.
  bool waitStreamsAccepted(size_t count, std::chrono::milliseconds timeout) const;
  // Controls for open streams; messages go out in the order they were asked for.
  void sendText(std::string text, StreamId id = kAllStreams);
  void sendBinary(std::string bytes, StreamId id = kAllStreams);
  // One text message of `bytes` bytes (a JSON object padded with spaces).
  void sendOversized(size_t bytes = 131073, StreamId id = kAllStreams);
  void ping(std::string payload = {}, StreamId id = kAllStreams);
  void closeStream(uint16_t code = 1000, StreamId id = kAllStreams);  // sends a close frame
  void dropStream(StreamId id = kAllStreams);  // closes the TCP connection, no close frame
  // Pongs received on one stream, or on all of them.
  std::vector<std::string> pongs(StreamId id = kAllStreams) const;
  bool waitPongs(size_t count, std::chrono::milliseconds timeout, StreamId id = kAllStreams) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace solvarine::fake
