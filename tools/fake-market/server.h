// The network side of the fake service: TLS on loopback, HTTP requests and WebSocket streams,
// all on one I/O thread. Decisions are left to MarketState.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <thread>
#include <vector>

#include "market_state.h"

namespace solvarine::fake {

class Server {
 public:
  // Listens on 127.0.0.1 and ::1 (when present) and starts the I/O thread. Throws
  // std::runtime_error when the certificate does not load or the port cannot be had.
  Server(MarketState& state, const Options& options);
  // Stops the I/O thread and drops every connection.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }

 private:
  uint16_t listen(uint16_t wanted);
  void accept(boost::asio::ip::tcp::acceptor& acceptor);

  MarketState& state_;
  const std::chrono::milliseconds pingInterval_;
  boost::asio::ssl::context tls_;
  boost::asio::io_context io_;  // after tls_ and before the acceptors: sessions die with it
  std::vector<boost::asio::ip::tcp::acceptor> acceptors_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace solvarine::fake
