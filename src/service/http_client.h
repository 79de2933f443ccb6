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

struct httpRequest {
  std::string url;   // https:// only
  std::string body;  // sent as is
  std::vector<std::pair<std::string, std::string>> headers;
  // Whether the service may see the request twice. One that may not always goes out on a
  // connection of its own: libcurl resends a request by itself when a reused connection fails
  // before any reply byte.
  bool repeatable = true;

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
// A kept connection that has not shown a byte of the reply this long after the request went
// out on it is taken for dead: the path may have died with nothing to say so (a middlebox that
// stopped forwarding, a NAT that forgot the mapping).
inline constexpr std::chrono::seconds kReusedReplyWait{4};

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
  // A repeatable request that gets nothing back on a kept connection within kReusedReplyWait
  // is sent once more on a new connection, within the same bounds; `prepare` readies each
  // attempt (the first included) when given.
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
  struct attemptResult {
    Result<httpResponse> reply;
    bool gaveUp = false;  // nothing came back on a kept connection in time
  };
  // One attempt of `request`, over by `end`; on a new connection when `fresh`.
  attemptResult attempt(const Context& ctx, const httpRequest& request,
                        const requestPreparer& prepare, Context::Clock::time_point end,
                        bool fresh);

  const trustStore trust_;
  std::unique_ptr<connectionPool> pool_;
};

}  // namespace solvarine
