// The HTTP side of one connection to the fake service: requests and their answers, until the
// connection closes or turns into a stream.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>

#include "market_state.h"

namespace solvarine::fake {

// Serves a newly accepted connection on the I/O thread: the TLS handshake, then each request as
// `state` answers it; an accepted upgrade hands the connection to a stream (ws_session.h). The
// session keeps itself alive until the connection ends.
void startHttpSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, MarketState& state,
                      std::chrono::milliseconds pingInterval);

}  // namespace solvarine::fake
