/*
 * Carries one TLS connection as a chain of asynchronous steps: handshake, header, body, a question
 * to MarketState, an optional wait, then the reply and the next request. Each pending step holds a
 * shared_ptr to the session, so the session lives as long as one step is outstanding and ends when
 * a handler returns without starting another. Steps follow one another strictly, which lets the
 * parser, buffer, timer and keep-alive flag be plain members without locks. MarketState decides
 * what to answer, how late, and whether to hang up; the code here only carries that out. An
 * accepted upgrade moves the TLS stream out to the WebSocket side, after which this session must
 * not touch it again.
 */
#include "http_session.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <memory>
#include <optional>

#include "ws_session.h"

namespace solvarine::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Set once per request before the header read, so the 120 seconds cover waiting for the next
// request as well as receiving its header and body.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// 8 MiB, that is 8,388,608 bytes. A larger body makes the read fail, and the connection is then
// closed without an HTTP answer.
constexpr size_t kMaxRequestBody = 8 << 20;

// Copies the request out of the parser into the plain form MarketState takes. Names are
// lower-cased because Beast keeps the client's spelling while the handlers look headers up by
// lower-case name. A repeated header is joined with ", ": two Sec-WebSocket-Protocol lines
// "market.v1" and "ticket.ab" become "market.v1, ticket.ab", which the upgrade code splits again.
IncomingRequest incoming(const HttpRequest& req) {
  IncomingRequest in{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
  for (const auto& field : req) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string& value = in.headers[name];
    value += (value.empty() ? "" : ", ") + std::string(field.value());
  }
  return in;
}

// One TLS connection carrying HTTP requests, until it closes or turns into a stream.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, asio::ssl::context& tls, MarketState& state, std::chrono::milliseconds ping)
      : stream_(std::move(socket), tls), timer_(stream_.get_executor()), state_(state), pingInterval_(ping) {}

  // Must be called on an object already owned by a shared_ptr, since shared_from_this() throws
  // otherwise. A failed handshake starts no further step, so the session is destroyed and its
  // socket closes with it.
  void run() {
    beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec) self->read();
                            });
  }

 private:
  void read() {
    // A Beast parser handles a single message, so each request gets a fresh one. This ends the
    // life of the previous request, so no reference into it may be kept across read(). The buffer
    // is kept on purpose: it may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) {
                                self->closeSocket();
                                return;
                              }
                              self->readBody();
                            });
  }

  // curl holds back a larger body until the server invites it with 100 Continue.
  void readBody() {
    // Holds the session and is copied into the write handler below, so the body read can start
    // either at once or after the invitation has gone out.
    auto next = [self = shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self](beast::error_code ec, size_t) { self->onRead(ec); });
    };
    if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      next();
      return;
    }
    // Shared with the completion handler because the message must stay alive until the
    // asynchronous write is done. The 11 means HTTP/1.1.
    auto invite = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(stream_, *invite, [invite, next](beast::error_code ec, size_t) {
      if (!ec) next();
    });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      closeSocket();
      return;
    }
    // Lifts the read deadline, because an answer may be held back longer than 120 seconds. A
    // stream that is handed over for WebSocket use must not carry this deadline either.
    beast::get_lowest_layer(stream_).expires_never();
    const HttpRequest& req = parser_->get();
    // Remembered now because reply() sees only the answer, not the request.
    keepAlive_ = req.keep_alive();
    if (websocket::is_upgrade(req)) {
      UpgradeAnswer answer = state_.handleUpgrade(incoming(req));
      // Read before the answer is moved into the lambda; inside one call expression the order of
      // the two would not be guaranteed.
      const auto delay = answer.http.delay;
      later(delay, [self = shared_from_this(), answer = std::move(answer)]() mutable {
        self->upgrade(std::move(answer));
      });
      return;
    }
    HttpAnswer answer = state_.handleHttp(incoming(req));
    const auto delay = answer.delay;
    later(delay, [self = shared_from_this(), answer = std::move(answer)] { self->reply(answer); });
  }

  template <class F>
  void later(std::chrono::milliseconds delay, F f) {
    // Without a delay f runs inside this call, so callers must do nothing with the session's state
    // afterwards. With one, the timer handler owns f, and through it the session. One timer is
    // enough because a connection has one answer pending at a time.
    if (delay.count() <= 0) {
      f();
      return;
    }
    timer_.expires_after(delay);
    timer_.async_wait([f = std::move(f)](beast::error_code ec) mutable {
      if (!ec) f();
    });
  }

  void upgrade(UpgradeAnswer answer) {
    if (answer.http.hangUp) {
      closeSocket();
      return;
    }
    if (!answer.accept) {
      // A refused upgrade is answered as ordinary HTTP, and the connection is closed afterwards
      // even if the client asked to keep it.
      keepAlive_ = false;
      reply(answer.http);
      return;
    }
    startStream(std::move(stream_), parser_->release(), state_, std::move(answer), pingInterval_);
  }

  void reply(const HttpAnswer& answer) {
    if (answer.hangUp) {
      closeSocket();
      return;
    }
    // The response owns copies of the headers and body, so `answer` need not outlive this call,
    // while the handler keeps the response alive until it is written.
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(answer.status));
    res->set(http::field::content_type, "application/json");
    // set() replaces a field of the same name, so an answer can override the default Content-Type,
    // and of two equal names the later one wins.
    for (const auto& [name, value] : answer.headers) res->set(name, value);
    // Beast refuses a body on statuses that cannot carry one.
    const int s = answer.status;
    if (!(s / 100 == 1 || s == 204 || s == 304)) res->body() = answer.body;
    res->keep_alive(keepAlive_);
    // Has to follow the body assignment, because it derives the Content-Length from it.
    res->prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) {
        self->closeSocket();
      } else if (self->keepAlive_) {
        self->read();
      } else {
        self->shutdown();
      }
    });
  }

  // Ends TLS in an orderly way, waiting at most five seconds for the client. The socket is closed
  // whatever the outcome.
  void shutdown() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->closeSocket(); });
  }

  // Closes the TCP socket without a TLS goodbye, so a hang-up looks to the client like a broken
  // connection. Errors are dropped because nothing is left to do with the socket.
  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  TlsStream stream_;
  asio::steady_timer timer_;
  // Held by reference and shared by the sessions, so it has to outlive them.
  MarketState& state_;
  const std::chrono::milliseconds pingInterval_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
};

}  // namespace

void startHttpSession(tcp::socket socket, asio::ssl::context& tls, MarketState& state,
                      std::chrono::milliseconds pingInterval) {
  // The temporary shared_ptr is gone after this statement; from then on the handshake handler
  // keeps the session alive.
  std::make_shared<HttpSession>(std::move(socket), tls, state, pingInterval)->run();
}

}  // namespace solvarine::fake
