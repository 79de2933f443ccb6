// Everything the fake service knows and decides, apart from the network: quotes, devices,
// tickets, scripts, the request log and the registry of streams. Guarded by one mutex, so the
// server thread and test threads can both call in.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "crypto.h"
#include "fake_market.h"

namespace solvarine::fake {

// A request as the server hands it over.
struct IncomingRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// What the server should do with an HTTP request.
struct HttpAnswer {
  int status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool hangUp = false;
};

// What the server should do with a stream upgrade: refuse with `http`, or accept.
struct UpgradeAnswer {
  bool accept = false;
  HttpAnswer http;          // status and body when refused; headers and delay and hang-up either way
  std::string subprotocol;  // selected on acceptance; empty selects none
  bool snapshot = true;
  StreamId id = 0;
};

// One message or action for an open stream.
struct Outgoing {
  enum class Kind { Text, Binary, Ping, Close, Drop };
  Kind kind = Kind::Text;
  std::string data;
  uint16_t code = 1000;
};

// The server side of one open stream; deliver may be called from any thread.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void deliver(Outgoing op) = 0;
};

class MarketState {
 public:
  explicit MarketState(const Options& options);

  // Called by the server.
  HttpAnswer handleHttp(const IncomingRequest& request);
  UpgradeAnswer handleUpgrade(const IncomingRequest& request);
  // The handshake of stream `id` is done; returns the snapshot text to send first, if any.
  std::optional<std::string> streamOpened(StreamId id, std::weak_ptr<StreamSink> sink, bool snapshot);
  void streamClosed(StreamId id);
  void recordPong(StreamId id, std::string payload);
  void setPort(uint16_t port);

  // The FakeMarket API.
  uint16_t port() const;
  std::string host() const;
  void script(std::string_view path, Reply reply);
  void scriptStream(StreamScript script);
  void clearScripts();
  void setFaults(Faults faults);
  void setQuotes(std::string_view source, std::vector<Rate> rates);
  void clearQuotes();
  std::optional<Rate> quote(std::string_view source, std::string_view id) const;
  void setCatalog(std::vector<CatalogItem> catalog);
  void setHistory(std::string_view asset, std::vector<HistoryDay> days);
  void setAnnouncements(std::vector<NewsItem> items);
  void setArticle(Article article);
  void setEnrollLifetime(std::chrono::seconds lifetime);
  void setClock(Clock clock);
  std::chrono::system_clock::time_point now() const;
  std::vector<std::string> devices() const;
  void rejectNextSigned(int count, std::string deviceId);
  void expireDevices();
  void forgetDevices();
  std::vector<Request> requests(std::string_view path) const;
  bool waitRequests(std::string_view path, size_t count, std::chrono::milliseconds timeout) const;
  void clearRequests();
  std::vector<StreamInfo> streams() const;
  size_t openStreams() const;
  bool waitOpenStreams(size_t count, std::chrono::milliseconds timeout) const;
  bool waitStreamsAccepted(size_t count, std::chrono::milliseconds timeout) const;
  void control(Outgoing op, StreamId id);
  std::vector<std::string> pongs(StreamId id) const;
  bool waitPongs(size_t count, std::chrono::milliseconds timeout, StreamId id) const;

 private:
  struct Device {
    std::string id;
    PublicKey key;
    int64_t expiresAt = 0;
  };
  struct Ticket {
    std::string deviceId;
    PublicKey key;
    std::string source;
    std::vector<std::string> assets;
    bool used = false;
  };
  struct Stream {
    StreamInfo info;
    std::weak_ptr<StreamSink> sink;
    bool opened = false;  // the handshake completed at some time
  };
  struct Check {
    bool ok = false;
    std::string failure;
    std::string deviceId;
  };
  // One operation of the service (kRoutes in market_handlers.cpp lists them all). Its handler
  // runs with mu held and gets the request body, already an object, and the signing device
  // (empty for an unsigned operation).
  using Handler = HttpAnswer (MarketState::*)(const Json& body, const std::string& deviceId);
  struct Route {
    std::string_view op;  // the path after kApiPrefix
    bool isSigned;        // the four signing headers are checked before the handler runs
    Handler handler;
  };
  static const Route kRoutes[];
  // The route of a full request path; null when the service has no such operation.
  static const Route* routeFor(const std::string& path);

  // All below run with mu held.
  std::chrono::system_clock::time_point clockNow() const;
  int64_t unixNow() const;
  Check checkSigned(const IncomingRequest& request, const std::string& path, bool allowRejection);
  HttpAnswer answerDefault(const Route* route, const IncomingRequest& request, const Check& check);
  // The handlers of kRoutes.
  HttpAnswer challenge(const Json& body, const std::string& deviceId);
  HttpAnswer enroll(const Json& body, const std::string& deviceId);
  HttpAnswer prices(const Json& body, const std::string& deviceId);
  HttpAnswer history(const Json& body, const std::string& deviceId);
  HttpAnswer announcements(const Json& body, const std::string& deviceId);
  HttpAnswer announcement(const Json& body, const std::string& deviceId);
  HttpAnswer wsTicket(const Json& body, const std::string& deviceId);
  Json rateList(const std::string& source, const std::vector<std::string>& ids) const;
  // Whether the next request is one of the failPercent share; spread evenly, so that any run of
  // 100 requests holds exactly that many failures.
  bool nextFails();
  // The 503 those requests get.
  HttpAnswer outage() const;
  // How late the faults make an answer to a request for `path` (a full path).
  std::chrono::milliseconds lateness(const std::string& path) const;
  size_t countRequests(const std::string& path) const;
  size_t countOpen() const;
  std::vector<std::shared_ptr<StreamSink>> sinks(StreamId id) const;

  mutable std::mutex mu;
  mutable std::condition_variable changed;                    // signalled on every request, stream and pong
  Options options;                                            // [mu] clock and lifetime change
  uint16_t port_ = 0;                                         // [mu]
  std::map<std::string, std::deque<Reply>> scripts;           // [mu] by full path
  std::deque<StreamScript> streamScripts;                     // [mu]
  Faults faults;                                              // [mu]
  uint64_t faultCount = 0;                                    // [mu] requests the faults have seen
  std::map<std::string, std::map<std::string, Rate>> quotes;  // [mu] source -> id -> quote
  std::vector<CatalogItem> catalog;                           // [mu]
  std::map<std::string, std::vector<HistoryDay>> histories;   // [mu] by asset
  std::vector<NewsItem> news;                                 // [mu]
  std::map<std::string, Article> articles;                    // [mu] by id
  std::map<std::string, PublicKey> challenges;                // [mu] outstanding, single-use
  std::vector<Device> devices_;                               // [mu] oldest first
  std::set<std::string> nonces;                               // [mu] every accepted nonce
  std::map<std::string, int> rejections;                      // [mu] device id ("" = any) -> count
  std::map<std::string, Ticket> tickets;                      // [mu]
  std::vector<Request> log;                                   // [mu]
  std::vector<Stream> streams_;                               // [mu] by id - 1
};

// The full request path for a path given to the API: operation paths get kApiPrefix.
std::string fullPath(std::string_view path);

}  // namespace solvarine::fake
