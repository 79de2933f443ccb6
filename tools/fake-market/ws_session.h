// One WebSocket stream of the fake service, from the accepted upgrade until the connection ends.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>

#include "market_state.h"

namespace solvarine::fake {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The longest a TLS or WebSocket handshake may take.
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

// Completes the upgrade `request` asked for on `stream`, which `state` accepted with `answer`,
// then serves the stream on the I/O thread: the snapshot first, a ping every `pingInterval`
// (none when zero), and whatever the state delivers. The session keeps itself alive until the
// connection ends.
void startStream(TlsStream stream, HttpRequest request, MarketState& state, UpgradeAnswer answer,
                 std::chrono::milliseconds pingInterval);

}  // namespace solvarine::fake
