#include "feed/market_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "absl/strings/str_format.h"
#include "core/log.h"
#include "feed/curl_stream.h"
#include "feed/link_check.h"
#include "feed/network_changes.h"
#include "feed/reconnect_policy.h"
#include "feed/stream_endpoint.h"
#include "service/retry_after.h"

namespace solvarine {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
// Compression is never offered, so its code is left out.
using wsStream = websocket::stream<curlStream, false>;

constexpr std::string_view kSubprotocol = "market.v1";

std::string_view text(beast::string_view s) { return {s.data(), s.size()}; }

// Why a connection or its upgrade failed, in a few words; the library's own words go to the
// detail, for the diagnostics log.
Error connectionFailure(const beast::error_code& ec) {
  Error e("stream connection lost", errorCode::transport);
  if (ec == beast::error::timeout) e = Error("stream timed out", errorCode::timedOut);
  if (ec == net::error::operation_aborted) e = Error("stream cancelled");
  if (ec == websocket::error::closed) e = Error("stream closed by the service");
  if (ec == websocket::error::message_too_big) e = Error("stream message too large");
  e.detail = ec.message();
  return e;
}

Error withDetail(Error e, std::string detail) {
  if (e.detail.empty()) e.detail = std::move(detail);
  return e;
}

// The WebSocket upgrade. A refusal (any status but 101) is an apiError with the status and the
// wait its Retry-After asks for; the service must select our subprotocol.
Status upgrade(wsStream& ws, API& api, const streamEndpoint& endpoint, const std::string& ticket,
               const std::string& proof) {
  ws.set_option(websocket::stream_base::decorator(
      [offered = std::string(kSubprotocol) + ", ticket." + ticket, proof](websocket::request_type& req) {
        req.set(http::field::sec_websocket_protocol, offered);
        req.set("X-Widget-Proof", proof);
      }));
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, endpoint.authority, endpoint.target, ec);
  if (ec == websocket::error::upgrade_declined) {
    std::string wait(text(res[http::field::retry_after]));
    return std::unexpected(Error::fromApi(apiError{static_cast<int>(res.result_int()),
                                                   std::string(kStreamPath),
                                                   retryAfter(wait, api.now())}));
  }
  if (ec) return std::unexpected(connectionFailure(ec));
  if (auto selected = text(res[http::field::sec_websocket_protocol]); selected != kSubprotocol) {
    return fail("invalid stream protocol", "the service selected \"" + std::string(selected) + "\"");
  }
  return {};
}

// Reads whole messages until one fails to arrive, to be a text message or to decode, or the
// caller refuses one.
Error readMessages(wsStream& ws, const messageCallback& onMessage, const streamTimings& timings) {
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec == websocket::error::closed) {
      Error closed = connectionFailure(ec);
      closed.detail = "close code " + std::to_string(ws.reason().code);
      return closed;
    }
    if (ec) return connectionFailure(ec);
    const size_t size = buffer.size();
    if (!ws.got_text()) {
      return withDetail(Error("invalid stream frame"), absl::StrFormat("binary message of %d bytes", size));
    }
    auto data = buffer.data();
    streamMessage message;
    if (!decodeJSON(std::string_view(static_cast<const char*>(data.data()), data.size()), message)) {
      return withDetail(Error("invalid stream JSON"), absl::StrFormat("a message of %d bytes", size));
    }
    logDebug("feed", "message \"%s\": %d bytes, %d quotes", message.Type, size, message.Items.size());
    ws.next_layer().readBy(Clock::now() + timings.silence);
    if (auto handled = onMessage(message); !handled) {
      return withDetail(handled.error(),
                        absl::StrFormat("refused a \"%s\" message of %d bytes", message.Type, size));
    }
  }
}

// onConnection(false) on every way out of an established connection, before it is closed.
struct reportEnd {
  const connectionCallback& onConnection;
  ~reportEnd() {
    try {
      onConnection(false);
    } catch (...) {  // a destructor must not throw; the event is lost at worst
    }
  }
};

// What the network change did to an attempt: a connection that failed while a check was
// running, or that a change left dead, was lost to it, and the next attempt goes at once.
Error blameChange(Error ended, const linkCheck& check, const Context& ctx) {
  // Only the connection failing counts: a message refused meanwhile ends it as ever.
  const bool lost = ended.unreachable();
  if (!check.changeExplainsLoss() || !lost || ctx.cancelled()) return ended;
  Error changed{std::string(streamEnd::kNetworkChanged), errorCode::networkChanged};
  changed.detail = described(ended);
  return changed;
}

// The upgrade and the read loop on an open connection. With a `network`, every change since
// epoch `seen` is judged against the connection, first those that came while it was opened.
Error session(const Context& ctx, API& api, const connectionCallback& onConnection,
              const messageCallback& onMessage, const streamEndpoint& endpoint,
              const std::string& ticket, const std::string& proof, tlsConnection& conn,
              Clock::time_point handshakeBy, const streamTimings& timings, streamNetwork* network,
              uint64_t seen) {
  auto waker = std::make_shared<streamWaker>();
  if (!waker->valid()) return Error("stream connection lost", errorCode::transport);
  // Wakes whatever wait the connection is in, so a cancelled run closes it at once; unregistered
  // when this returns. The waker is shared, so a cancellation racing the return is harmless.
  Context::Registration closeOnCancel = ctx.onCancel([waker] { waker->abort(); });
  net::io_context io(1);  // never run: Beast's stream only wants an executor to hold
  // Dropping it closes the connection without a closing handshake.
  wsStream ws(conn, io.get_executor(), waker);
  std::optional<linkCheck> check;
  networkChanges::Listener nudges;
  if (network) {
    const std::string peer = conn.peerAddress();
    const std::string local = conn.localAddress();
    if (network->watcher) network->lastPath = network->watcher->watch(peer, local);
    // Listening before the first look, so that no change falls between the two.
    nudges = network->changes.listen([waker](const netChange&) { waker->nudge(); });
    check.emplace(network->changes, seen, conn.socket(), peer, local, timings.linkCheck);
    ws.next_layer().checkWith(&*check);
  }
  struct noteJudged {
    streamNetwork* network;
    const std::optional<linkCheck>& check;
    ~noteJudged() {
      if (network && check) network->judged = check->judged();
    }
  } note{network, check};
  if (check && !check->judgeChanges()) {
    return blameChange(Error("stream connection lost", errorCode::transport), *check, ctx);
  }

  ws.next_layer().readBy(handshakeBy);
  ws.next_layer().writeWithin(
      std::chrono::duration_cast<std::chrono::milliseconds>(handshakeBy - Clock::now()));
  if (auto up = upgrade(ws, api, endpoint, ticket, proof); !up) {
    return check ? blameChange(up.error(), *check, ctx) : up.error();
  }

  ws.read_message_max(kStreamReadLimit);
  // Beast answers each ping with a pong during the read; a ping also shows the link is alive.
  ws.control_callback([&next = ws.next_layer(), silence = timings.silence](
                          websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) next.readBy(Clock::now() + silence);
  });
  ws.next_layer().readBy(Clock::now() + timings.silence);
  ws.next_layer().writeWithin(timings.pongWrite);
  onConnection(true);
  reportEnd ending{onConnection};
  Error ended = readMessages(ws, onMessage, timings);
  return check ? blameChange(std::move(ended), *check, ctx) : ended;
}

// Until its connection is open, an attempt cannot tell which path it is on: a change that may
// touch it (judged without addresses) cancels `setup`, and the request or handshake in flight
// ends at once instead of waiting out its deadline on a path that may be gone.
Error setupEnded(Error e, const Context& setup, const Context& ctx) {
  if (!setup.cancelled() || ctx.cancelled()) return e;
  Error changed{std::string(streamEnd::kNetworkChanged), errorCode::networkChanged};
  changed.detail = "a network change during the set-up: " + described(e);
  return changed;
}

}  // namespace

Error stream(const Context& ctx, API& api, const connectionCallback& onConnection,
             const messageCallback& onMessage, const Settings& settings,
             const streamTimings& timings, streamNetwork* network) {
  try {
    const Context setup = ctx.withCancel();
    networkChanges::Listener early;
    if (network) {
      early = network->changes.listen([setup](const netChange& c) {
        if (judgeLink(c, "", "") == linkFate::untouched) return;
        logInfo("feed", "network change %d while the stream is set up: starting it again", c.epoch);
        setup.cancel();
      });
      network->judged = early.since();
    }
    auto ticket = api.streamTicket(setup, settings.Source, settings.Assets);
    if (!ticket) return setupEnded(ticket.error(), setup, ctx);
    auto endpoint = checkStreamEndpoint(ticket->URL, ticket->Ticket, api.serviceHost(), settings.Source);
    if (!endpoint) return endpoint.error();
    auto proof = api.ticketProof(ticket->Ticket, settings.Source);
    if (!proof) return proof.error();
    const Clock::time_point handshakeBy = Clock::now() + timings.handshake;
    auto conn = api.openConnection(setup, timings.handshake);
    if (!conn) return setupEnded(conn.error(), setup, ctx);
    // From here on the connection's own addresses judge each change.
    const uint64_t seen = early.since();
    early = {};
    return session(ctx, api, onConnection, onMessage, *endpoint, ticket->Ticket, *proof, **conn,
                   handshakeBy, timings, network, seen);
  } catch (const std::exception& e) {
    // Beast and the allocator may throw; the feed worker only needs to know the connection ended.
    return withDetail(Error("stream connection lost", errorCode::transport), e.what());
  } catch (...) {
    return Error("stream connection lost", errorCode::transport);
  }
}

}  // namespace solvarine
