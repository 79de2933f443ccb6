#pragma once
// A TLS connection opened the way requests are opened (trust store, proxies, certificate
// checks), then handed to the caller to speak its own protocol over: the live stream rides on
// one. Opened by httpClient::connect.

#include <cstddef>
#include <memory>
#include <string>

namespace solvarine {

// Used by one thread at a time; closed when destroyed.
class tlsConnection {
 public:
  enum class io { done, again, closed, failed };

  ~tlsConnection();
  tlsConnection(const tlsConnection&) = delete;
  tlsConnection& operator=(const tlsConnection&) = delete;

  // The socket underneath, to poll while send or recv answer `again`; -1 when unknown.
  int socket() const;
  // The two ends as IP addresses in text: the peer is the proxy when the connection goes
  // through one. Empty when unknown.
  std::string peerAddress() const;
  std::string localAddress() const;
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

}  // namespace solvarine
