/*
 * Listens for TLS clients on loopback and serves them from one background thread. Construction has
 * a fixed order: load the certificate, bind the port, tell the state about it, queue the first
 * accepts, start the thread. Accepted sockets share io_, so their handlers run on that thread too.
 * The MarketState is held by reference and must outlive the Server.
 */
#include "server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/error.hpp>
#include <cstdio>
#include <stdexcept>

#include "http_session.h"

namespace solvarine::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

}  // namespace

Server::Server(MarketState& state, const Options& options)
    : state_(state), pingInterval_(options.pingInterval), tls_(asio::ssl::context::tls_server) {
  try {
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    tls_.use_certificate_chain_file(options.pki.certFile);
    tls_.use_private_key_file(options.pki.keyFile, asio::ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("fake-market: cannot load " + options.pki.certFile + ": " + e.code().message());
  }
  port_ = listen(options.port);
  state_.setPort(port_);
  // The pending accepts hold references into acceptors_, so the vector must not change from here
  // on.
  for (auto& acceptor : acceptors_) accept(acceptor);
  thread_ = std::thread([this] {
    // A handler that throws loses its connection, not the server.
    for (;;) {
      try {
        // After an exception run() may be called again without restart(); a normal return means
        // the context was stopped or has no work left.
        io_.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "fake-market: %s\n", e.what());
      }
    }
  });
}

Server::~Server() {
  // stop() does not wait, so join() lets the handler in progress end before members are destroyed.
  // The I/O thread itself must not get here, as it would join itself.
  io_.stop();
  thread_.join();
}

uint16_t Server::listen(uint16_t wanted) {
  const auto v4 = asio::ip::make_address_v4("127.0.0.1");
  const auto v6 = asio::ip::address_v6::loopback();
  // Clients resolve "localhost" to both addresses; with a free port picked for 127.0.0.1, ::1 may
  // have that port taken by someone else, so try again with another one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    acceptors_.clear();
    tcp::acceptor first(io_);
    try {
      first.open(tcp::v4());
      first.set_option(asio::socket_base::reuse_address(true));
      first.bind(tcp::endpoint(v4, wanted));
      first.listen(asio::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error("fake-market: cannot listen on 127.0.0.1:" + std::to_string(wanted) + ": " +
                               e.code().message());
    }
    const uint16_t port = first.local_endpoint().port();
    acceptors_.push_back(std::move(first));

    // IPv6 is optional, so errors are collected here instead of thrown. Each step runs only if the
    // earlier ones worked, which leaves the first failure in ec.
    beast::error_code ec;
    tcp::acceptor second(io_);
    second.open(tcp::v6(), ec);
    if (!ec) second.set_option(asio::ip::v6_only(true), ec);
    if (!ec) second.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) second.bind(tcp::endpoint(v6, port), ec);
    if (!ec) second.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      acceptors_.push_back(std::move(second));
      return port;
    }
    if (ec != asio::error::address_in_use) return port;  // no IPv6 loopback on this machine
    if (wanted != 0) throw std::runtime_error("fake-market: [::1]:" + std::to_string(port) + " is in use");
  }
  throw std::runtime_error("fake-market: no port free on both loopback addresses");
}

void Server::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(io_, [this, &acceptor](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) startHttpSession(std::move(socket), tls_, state_, pingInterval_);
    accept(acceptor);
  });
}

}  // namespace solvarine::fake
