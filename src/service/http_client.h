#pragma once
// HTTPS POSTs to the market-data service over libcurl, and the TLS connection the live stream
// rides on. One client serves every thread: each request borrows a slot of the connection pool
// (connection_pool.h), so a connection stays warm for the next request.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "service/tls_connection.h"
#include "service/trust_store.h"

namespace solvarine {

// Whether the service may see a request twice. Every operation says which it is; there is no
// default, so that an operation that changes something on the service is never resent because
// nobody thought about it.
enum class repeatable {
  // Sent once, always on a connection of its own: libcurl resends a request by itself when a
  // kept connection fails before any reply byte. Never hedged.
  never,
  // Safe to send again (a read, or a request the service takes once whatever comes twice).
  // Hedged when a kept connection stays silent (httpClient::post).
  safe,
};

struct httpRequest {
  httpRequest(std::string url, std::string body, repeatable repeat)
      : url(std::move(url)), body(std::move(body)), repeat(repeat) {}

  std::string url;   // https:// only
  std::string body;  // sent as is
  repeatable repeat;
  std::vector<std::pair<std::string, std::string>> headers;

  // Replaces any earlier value of the header `name` (names compare without letter case).
  void setHeader(std::string name, std::string value);
};

struct httpResponse {
  int status = 0;
  std::string body;
  std::string retryAfter;  // the Retry-After header's raw value, empty when absent
};

inline constexpr size_t kMaxReplyBytes = 262144;
inline constexpr std::chrono::seconds kRequestTimeout{18};
// How long a request on a kept connection waits alone for a first byte of its reply. After it,
// the connection may be dead with nothing to say so (a middlebox that stopped forwarding, a NAT
// that forgot the mapping), or the service merely slow, which is ordinary on the networks the
// widget is used on: a second attempt starts on a new connection beside the first.
inline constexpr std::chrono::seconds kHedgeAfter{4};

// Readies one attempt of a request (signs it with a fresh nonce); a failure ends the request.
using requestPreparer = std::function<Status(httpRequest&)>;

class connectionPool;
class netWatcher;

class httpClient {
 public:
  explicit httpClient(trustStore trust);
  ~httpClient();
  httpClient(const httpClient&) = delete;
  httpClient& operator=(const httpClient&) = delete;

  // POSTs `request`, bounded by kRequestTimeout and by `ctx` (its deadline, and cancellation,
  // which aborts the transfer at once). Fails with "network request failed" when no complete
  // reply head arrived, and with "invalid response" when the body could not be read whole or
  // is longer than kMaxReplyBytes, whatever the status.
  //
  // A request safe to repeat that gets nothing back on a kept connection within kHedgeAfter is
  // hedged: a second attempt goes out on a new connection while the first stays open, the
  // first reply wins and the other attempt is cancelled, both within the same bounds. When the
  // kernel says the first attempt's bytes are not getting through (pathVerdict::dead), it is
  // dropped at once instead. `prepare` readies each attempt (the first included) when given.
  Result<httpResponse> post(const Context& ctx, const httpRequest& request,
                            const requestPreparer& prepare = {});

  // The network may have changed: drops the kept connections (see connectionPool::flush).
  // Returns how many it closed.
  size_t networkChanged();
  // Has `watcher` follow the kept connections; it must outlive the client.
  void watchWith(netWatcher* watcher);

  // Opens a TLS connection to https://`authority`/ (host or host:port), bounded by `timeout` and
  // by `ctx`, whose cancellation aborts it at once. Fails with "network request failed".
  Result<std::unique_ptr<tlsConnection>> connect(const Context& ctx, const std::string& authority,
                                                 std::chrono::milliseconds timeout);

 private:
  class race;  // the attempts of one request (http_client.cpp)

  const trustStore trust_;
  std::unique_ptr<connectionPool> pool_;
};

}  // namespace solvarine
