#pragma once
// A blocking byte stream over a TLS connection libcurl opened, in the shape Boost.Beast's
// WebSocket layer expects of its next layer (synchronous read_some and write_some, an executor,
// a teardown). Every wait has a deadline and can be cut short from another thread, which is
// how a cancelled feed run closes its stream at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/system_error.hpp>

#include "feed/link_check.h"
#include "service/http_client.h"

namespace solvarine {

// Wakes a stream blocked in a read or write, from any thread: an eventfd polled beside the
// socket. Shared with whoever may wake it, so it stays valid for a late caller.
class streamWaker {
 public:
  streamWaker();
  ~streamWaker();
  streamWaker(const streamWaker&) = delete;
  streamWaker& operator=(const streamWaker&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Ends the stream: the wait in progress and every read or write from now on fail with
  // operation_aborted.
  void abort();
  bool aborted() const { return aborted_.load(); }
  // Wakes the wait without ending it: the stream has its link check judge the network's
  // changes (link_check.h).
  void nudge();
  // Empties the descriptor after a nudge, so the next poll sleeps again.
  void drain();

 private:
  int fd_;
  std::atomic<bool> aborted_{false};
};

class curlStream {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::io_context::executor_type;

  // `conn` and `waker` must outlive the stream; `ex` only gives Beast an executor to hold.
  curlStream(tlsConnection& conn, executor_type ex, std::shared_ptr<streamWaker> waker)
      : conn_(conn), ex_(ex), waker_(std::move(waker)) {}

  executor_type get_executor() noexcept { return ex_; }

  // Reads fail with beast::error::timeout once `t` has passed.
  void readBy(Clock::time_point t) { readBy_ = t; }
  // Each write fails with beast::error::timeout when it cannot finish within `d`.
  void writeWithin(Clock::duration d) { writeWithin_ = d; }
  // Has every wait answer a nudge by having `check` judge the changes, and end the check when
  // its window has passed; a read or write fails with network_down once `check` finds the
  // connection dead. `check` must outlive the stream's use.
  void checkWith(linkCheck* check) { check_ = check; }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::beast::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return readSome(static_cast<char*>(b.data()), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Small pieces (frame header and payload, HTTP header lines) go out gathered in one piece.
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
    char gathered[kGatherBytes];
    size_t n = boost::asio::buffer_copy(boost::asio::buffer(gathered), buffers);
    return writeSome(gathered, n, ec);
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    boost::beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  static constexpr size_t kGatherBytes = 16384;

  size_t readSome(char* data, size_t len, boost::beast::error_code& ec);
  size_t writeSome(const char* data, size_t len, boost::beast::error_code& ec);
  // Waits until the socket is ready for `events`; false with `ec` set on time-out or wake.
  bool await(short events, Clock::time_point until, boost::beast::error_code& ec);

  tlsConnection& conn_;
  executor_type ex_;
  std::shared_ptr<streamWaker> waker_;
  linkCheck* check_ = nullptr;
  Clock::time_point readBy_ = Clock::time_point::max();
  Clock::duration writeWithin_ = std::chrono::seconds(5);
};

// Beast tears the stream down after a close handshake; the connection itself is closed by its
// owner, so there is nothing to do here.
void teardown(boost::beast::role_type role, curlStream& stream, boost::beast::error_code& ec);

}  // namespace solvarine
