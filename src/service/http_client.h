#pragma once
// HTTPS POSTs to the market-data service over libcurl, and the TLS connection the live stream
// rides on. One client serves every thread: each request borrows a slot of the connection pool
// (connection_pool.h), so a connection stays warm for the next request.

#include <chrono>
#include <cstddef>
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

class connectionPool;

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
  Result<httpResponse> post(const Context& ctx, const httpRequest& request);

  // Opens a TLS connection to https://`authority`/ (host or host:port), bounded by `timeout` and
  // by `ctx`, whose cancellation aborts it at once. Fails with "network request failed".
  Result<std::unique_ptr<tlsConnection>> connect(const Context& ctx, const std::string& authority,
                                                 std::chrono::milliseconds timeout);

 private:
  const trustStore trust_;
  std::unique_ptr<connectionPool> pool_;
};

}  // namespace solvarine
