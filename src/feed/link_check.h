#pragma once
// Whether the stream's TCP connection outlived a change of the machine's network, found out
// below the WebSocket layer (the service's contract: the client answers pings and never sends
// one). A connection from an address the machine no longer has, or to a peer it has no route
// to any more, is dead at once. Otherwise a
// few keep-alive probes, paired with a user time-out because probes wait while data is
// unacknowledged, settle it within seconds; a connection that answers them gets its socket's
// settings back. Through a proxy this sees only the path to the proxy.
//
// Runs on the stream's own thread, from its waits, while the connection is certainly open: the
// socket is libcurl's.

#include <chrono>
#include <optional>
#include <string>

namespace solvarine {

class networkAlarm;

class linkCheck {
 public:
  using Clock = std::chrono::steady_clock;

  // The connection on socket `fd`, made from `local` to `peer`; a check lasts `window`.
  linkCheck(networkAlarm& alarm, int fd, std::string peer, std::string local,
            std::chrono::milliseconds window);
  ~linkCheck();  // a check still running gives the socket its settings back
  linkCheck(const linkCheck&) = delete;
  linkCheck& operator=(const linkCheck&) = delete;

  // The stream's wait was woken: when the alarm was raised, starts (or restarts) a check.
  // False when the connection is dead already.
  bool nudged();
  // When the running check is over; nothing when none runs.
  std::optional<Clock::time_point> until() const { return until_; }
  // The check's window passed and the connection still stands.
  void passed();
  // Whether the connection failed while a check was running or was found dead: the network
  // change ended it.
  bool changedAway() const { return dead_ || until_.has_value(); }

 private:
  bool startProbes();
  void restore();

  networkAlarm& alarm_;
  const int fd_;
  const std::string peer_;
  const std::string local_;
  const std::chrono::milliseconds window_;
  std::optional<Clock::time_point> until_;
  bool dead_ = false;
  // The socket's settings before the probes, put back after them.
  struct options {
    int idle = 0, interval = 0, count = 0, userTimeout = 0;
  };
  std::optional<options> saved_;
};

}  // namespace solvarine
