#include "feed/curl_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <boost/asio/error.hpp>

namespace solvarine {
namespace {

namespace net = boost::asio;
using boost::beast::error_code;

int pollTimeoutMs(curlStream::Clock::time_point until) {
  using namespace std::chrono;
  auto left = until - curlStream::Clock::now();
  if (left <= curlStream::Clock::duration::zero()) return 0;
  // Rounded up, so a wait never ends just before its deadline and spins once more.
  auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

}  // namespace

streamWaker::streamWaker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

streamWaker::~streamWaker() {
  if (fd_ >= 0) ::close(fd_);
}

void streamWaker::abort() {
  aborted_.store(true);
  uint64_t one = 1;
  // The counter only grows, so a full counter (never reached) would still wake the poll.
  (void)!::write(fd_, &one, sizeof one);
}

void streamWaker::nudge() {
  uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void streamWaker::drain() {
  uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
}

bool curlStream::await(short events, Clock::time_point until, error_code& ec) {
  for (;;) {
    if (waker_->aborted()) {
      ec = net::error::operation_aborted;
      return false;
    }
    if (check_ && check_->until() && Clock::now() >= *check_->until()) check_->passed();
    if (Clock::now() >= until) {
      ec = boost::beast::error::timeout;
      return false;
    }
    // The check's end wakes the wait too; it never comes after the wait's own deadline.
    Clock::time_point wakeBy = until;
    if (check_ && check_->until()) wakeBy = std::min(wakeBy, *check_->until());
    pollfd fds[2] = {{conn_.socket(), events, 0}, {waker_->fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, pollTimeoutMs(wakeBy));
    if (n < 0 && errno != EINTR) {
      ec = net::error::connection_reset;
      return false;
    }
    if (n > 0 && fds[1].revents != 0 && !waker_->aborted()) {
      waker_->drain();
      if (check_ && !check_->judgeChanges()) {
        ec = net::error::network_down;
        return false;
      }
    }
    // An error or hang-up on the socket is left for the next send or receive to report.
    if (n > 0 && fds[0].revents != 0 && !waker_->aborted()) return true;
  }
}

size_t curlStream::readSome(char* data, size_t len, error_code& ec) {
  for (;;) {
    if (waker_->aborted()) {
      ec = net::error::operation_aborted;
      return 0;
    }
    size_t n = 0;
    // Receive before polling: TLS may hold decrypted bytes the socket no longer shows.
    switch (conn_.recv(data, len, n)) {
      case tlsConnection::io::done:
        ec = {};
        return n;
      case tlsConnection::io::closed:
        ec = net::error::eof;
        return 0;
      case tlsConnection::io::failed:
        ec = net::error::connection_reset;
        return 0;
      case tlsConnection::io::again:
        break;
    }
    if (!await(POLLIN, readBy_, ec)) return 0;
  }
}

size_t curlStream::writeSome(const char* data, size_t len, error_code& ec) {
  const Clock::time_point until = Clock::now() + writeWithin_;
  for (;;) {
    if (waker_->aborted()) {
      ec = net::error::operation_aborted;
      return 0;
    }
    size_t n = 0;
    // A retry after `again` passes the same bytes at the same place, as TLS requires.
    switch (conn_.send(data, len, n)) {
      case tlsConnection::io::done:
        ec = {};
        return n;
      case tlsConnection::io::closed:
      case tlsConnection::io::failed:
        ec = net::error::connection_reset;
        return 0;
      case tlsConnection::io::again:
        break;
    }
    if (!await(POLLOUT, until, ec)) return 0;
  }
}

void teardown(boost::beast::role_type, curlStream&, error_code& ec) { ec = {}; }

}  // namespace solvarine
