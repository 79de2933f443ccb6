#include "server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cstdio>
#include <deque>

namespace solvarine::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using HttpRequest = http::request<http::string_body>;

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr size_t kMaxRequestBody = 8 << 20;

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
    if (!finished_) state_.streamClosed(answer_.id);
  }

  void run(HttpRequest request) {
    request_ = std::move(request);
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
    asio::post(executor_,
               [self = shared_from_this(), op = std::move(op)]() mutable { self->enqueue(std::move(op)); });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) {
      finish();
      return;
    }
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) state_.recordPong(answer_.id, std::string(payload));
    });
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
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void schedulePing() {
    if (pingInterval_.count() <= 0) return;
    pingTimer_.expires_after(pingInterval_);
    pingTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->finished_) return;
      self->enqueue(Outgoing{Outgoing::Kind::Ping, {}});
      self->schedulePing();
    });
  }

  void enqueue(Outgoing op) {
    if (finished_) return;
    if (op.kind == Outgoing::Kind::Drop) {
      beast::get_lowest_layer(ws_).close();
      return;
    }
    queue_.push_back(std::move(op));
    if (!writing_) writeNext();
  }

  // One outgoing frame at a time: the websocket stream allows a single write in flight.
  void writeNext() {
    writing_ = true;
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

// One TLS connection carrying HTTP requests, until it closes or turns into a stream.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, asio::ssl::context& tls, MarketState& state, std::chrono::milliseconds ping)
      : stream_(std::move(socket), tls), timer_(stream_.get_executor()), state_(state), pingInterval_(ping) {}

  void run() {
    beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec) self->read();
                            });
  }

 private:
  void read() {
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
    auto next = [self = shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self](beast::error_code ec, size_t) { self->onRead(ec); });
    };
    if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      next();
      return;
    }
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
    beast::get_lowest_layer(stream_).expires_never();
    const HttpRequest& req = parser_->get();
    keepAlive_ = req.keep_alive();
    if (websocket::is_upgrade(req)) {
      UpgradeAnswer answer = state_.handleUpgrade(incoming(req));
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
      keepAlive_ = false;
      reply(answer.http);
      return;
    }
    auto session = std::make_shared<WsSession>(std::move(stream_), state_, std::move(answer), pingInterval_);
    session->run(parser_->release());
  }

  void reply(const HttpAnswer& answer) {
    if (answer.hangUp) {
      closeSocket();
      return;
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(answer.status));
    res->set(http::field::content_type, "application/json");
    for (const auto& [name, value] : answer.headers) res->set(name, value);
    // Beast refuses a body on statuses that cannot carry one.
    const int s = answer.status;
    if (!(s / 100 == 1 || s == 204 || s == 304)) res->body() = answer.body;
    res->keep_alive(keepAlive_);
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

  void shutdown() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->closeSocket(); });
  }

  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  TlsStream stream_;
  asio::steady_timer timer_;
  MarketState& state_;
  const std::chrono::milliseconds pingInterval_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
};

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
  for (auto& acceptor : acceptors_) accept(acceptor);
  thread_ = std::thread([this] {
    // A handler that throws loses its connection, not the server.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "fake-market: %s\n", e.what());
      }
    }
  });
}

Server::~Server() {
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
    if (!ec) std::make_shared<HttpSession>(std::move(socket), tls_, state_, pingInterval_)->run();
    accept(acceptor);
  });
}

}  // namespace solvarine::fake
