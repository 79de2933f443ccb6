#pragma once
// HTTPS POSTs to the market-data service over libcurl. One client serves every thread: each
// request borrows a transfer slot (an easy handle inside its own multi handle, whose connection
// cache keeps the connection warm for the next request on that slot); DNS answers and TLS
// sessions are shared between slots through a share handle.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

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

// Where certificates are trusted from; empty means libcurl's built-in system store.
struct trustStore {
  std::string caFile;  // a PEM bundle
  std::string caDir;   // hashed certificate directories, ":"-separated
};

// SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL itself would read them. libcurl passes its own
// compiled-in paths to OpenSSL, so without this the variables would be ignored.
trustStore trustStoreFromEnvironment();

// The trust store in a few words, for the diagnostics log: the paths the variables give (and
// whether they exist), else libcurl's built-in bundle and directory.
std::string describeTrustStore(const trustStore& trust);

// A TLS connection opened the way requests are opened (trust store, proxies, certificate
// checks), then handed to the caller to speak its own protocol over: the live stream rides on
// one. Used by one thread at a time; closed when destroyed.
class tlsConnection {
 public:
  enum class io { done, again, closed, failed };

  ~tlsConnection();
  tlsConnection(const tlsConnection&) = delete;
  tlsConnection& operator=(const tlsConnection&) = delete;

  // The socket underneath, to poll while send or recv answer `again`; -1 when unknown.
  int socket() const;
  // Non-blocking. `done` with `n` bytes moved; `again` when the socket must become ready first;
  // `closed` when the peer ended the connection (recv only).
  io send(const char* data, size_t len, size_t& n);
  io recv(char* data, size_t len, size_t& n);

 private:
  friend class httpClient;
  struct Handles;
  explicit tlsConnection(std::unique_ptr<Handles> h);
  std::unique_ptr<Handles> h_;
};

inline constexpr size_t kMaxReplyBytes = 262144;
inline constexpr std::chrono::seconds kRequestTimeout{18};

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
  struct Slot;
  struct Share;
  std::unique_ptr<Slot> checkout();
  void checkin(std::unique_ptr<Slot> slot);

  const trustStore trust_;
  std::unique_ptr<Share> share_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Slot>> idle_;  // [poolMu_]
};

}  // namespace solvarine
