/*
 * Runs one WebSocket connection as a chain of asynchronous handlers, each holding a shared pointer
 * that keeps the session alive. After the accept, a read loop and a ping timer run side by side,
 * while outgoing frames pass through queue_ and are written one by one. The queue and the flags
 * need no lock because only the I/O thread touches them; other threads go through deliver(), which
 * posts. A failed read ends the session through finish().
 */
#include "ws_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>

namespace solvarine::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// One WebSocket stream after a successful upgrade. Runs on the I/O thread; deliver() may be
// called from anywhere and hops onto it.
class WsSession : public StreamSink, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(TlsStream stream, MarketState& state, UpgradeAnswer answer, std::chrono::milliseconds ping)
      : ws_(std::move(stream)),
        executor_(ws_.get_executor()),
        pingTimer_(executor_),
        state_(state),
        answer_(std::move(answer)),
        pingInterval_(ping) {}

  ~WsSession() override {
    // Reached with finished_ unset when the io_context is destroyed with handlers still pending.
    // The flag makes sure the state is told once per session.
    if (!finished_) state_.streamClosed(answer_.id);
  }

  void run(HttpRequest request) {
    request_ = std::move(request);
    // The websocket stream has its own timeouts, set below; the TCP stream's timer must be off or
    // it could cut the connection underneath them.
    beast::get_lowest_layer(ws_).expires_never();
    // No idle time-out: the client never pings, and a silent stream is a legitimate test case.
    ws_.set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [protocol = answer_.subprotocol, headers = answer_.http.headers](websocket::response_type& res) {
          if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
          for (const auto& [name, value] : headers) res.set(name, value);
        }));
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  void deliver(Outgoing op) override {
    // The caller must hold a shared pointer to the session, as shared_from_this() throws without
    // an owner.
    asio::post(executor_,
               [self = shared_from_this(), op = std::move(op)]() mutable { self->enqueue(std::move(op)); });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) {
      finish();
      return;
    }
    // A raw `this` is enough because ws_ stores the callback and is itself a member; a shared
    // pointer would make the session own itself. The callback fires only while a read is pending.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) state_.recordPong(answer_.id, std::string(payload));
    });
    // The snapshot goes out first: a deliver() made as soon as the state knows this session is
    // only posted, so it runs after this handler has queued the snapshot.
    if (auto snapshot = state_.streamOpened(answer_.id, weak_from_this(), answer_.snapshot)) {
      enqueue(Outgoing{Outgoing::Kind::Text, std::move(*snapshot)});
    }
    schedulePing();
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->finish();
        return;
      }
      // Client messages are discarded. Reading goes on because it is what processes pongs and
      // close frames and notices a lost connection.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void schedulePing() {
    if (pingInterval_.count() <= 0) return;
    pingTimer_.expires_after(pingInterval_);
    pingTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // cancel() cannot recall a wait that has already expired, so its handler may still arrive
      // without an error after finish(); finished_ catches that.
      if (ec || self->finished_) return;
      self->enqueue(Outgoing{Outgoing::Kind::Ping, {}});
      self->schedulePing();
    });
  }

  void enqueue(Outgoing op) {
    if (finished_) return;
    if (op.kind == Outgoing::Kind::Drop) {
      // Skips the queue and any closing handshake. The pending read then fails and calls finish().
      beast::get_lowest_layer(ws_).close();
      return;
    }
    queue_.push_back(std::move(op));
    if (!writing_) writeNext();
  }

  // One outgoing frame at a time: the websocket stream allows a single write in flight.
  void writeNext() {
    writing_ = true;
    // The write uses op.data in place, so the entry stays at the front until written() pops it.
    // Appending to a deque leaves references to its elements valid.
    const Outgoing& op = queue_.front();
    auto onWrite = [self = shared_from_this()](beast::error_code ec, size_t) { self->written(ec); };
    auto onControl = [self = shared_from_this()](beast::error_code ec) { self->written(ec); };
    switch (op.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary:
        ws_.text(op.kind == Outgoing::Kind::Text);
        ws_.async_write(asio::buffer(op.data), std::move(onWrite));
        break;
      case Outgoing::Kind::Ping: {
        websocket::ping_data payload;
        // A control frame carries at most 125 bytes, so a 200-byte payload is cut to its first
        // 125.
        payload.assign(op.data.data(), std::min(op.data.size(), payload.max_size()));
        ws_.async_ping(payload, std::move(onControl));
        break;
      }
      case Outgoing::Kind::Close:
        ws_.async_close(websocket::close_reason(op.code), std::move(onControl));
        break;
      case Outgoing::Kind::Drop:
        break;  // handled in enqueue
    }
  }

  void written(beast::error_code ec) {
    queue_.pop_front();
    writing_ = false;
    if (ec) {
      queue_.clear();  // the read side notices the broken connection and finishes
      return;
    }
    if (!queue_.empty()) writeNext();
  }

  // Safe to repeat: later calls return at once. Cancelling the timer also releases the reference
  // its handler holds, so the session can be destroyed.
  void finish() {
    if (finished_) return;
    finished_ = true;
    pingTimer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    state_.streamClosed(answer_.id);
  }

  websocket::stream<TlsStream> ws_;
  asio::any_io_executor executor_;
  asio::steady_timer pingTimer_;
  MarketState& state_;
  const UpgradeAnswer answer_;
  const std::chrono::milliseconds pingInterval_;
  HttpRequest request_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool finished_ = false;
};

}  // namespace

void startStream(TlsStream stream, HttpRequest request, MarketState& state, UpgradeAnswer answer,
                 std::chrono::milliseconds pingInterval) {
  // run() needs a shared owner to exist already. This temporary one ends with the statement, and
  // the pending accept handler keeps the session from then on.
  std::make_shared<WsSession>(std::move(stream), state, std::move(answer), pingInterval)->run(std::move(request));
}

}  // namespace solvarine::fake
