#pragma once
// Whether the stream's TCP connection outlived a change of the machine's network. Every change
// posted since the stream recorded its epoch, before it opened the connection, is judged
// against the connection's addresses (judgeLink): a connection from an address the machine no
// longer has, or to a peer it has no route to any more, is dead at once. One the change may
// have touched is asked below the WebSocket layer (the service's contract: the client answers
// pings and never sends one): a few keep-alive probes, paired with a user time-out because
// probes wait while data is unacknowledged, settle it within seconds; a connection that
// answers them gets its socket's settings back. Through a proxy this sees only the path to
// the proxy.
//
// Runs on the stream's own thread, from its waits, while the connection is certainly open: the
// socket is libcurl's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace solvarine {

class networkChanges;

class linkCheck {
 public:
  using Clock = std::chrono::steady_clock;

  // The connection on socket `fd`, made from `local` to `peer`, judged against the changes in
  // `changes` after epoch `seen`; a check lasts `window`.
  linkCheck(const networkChanges& changes, uint64_t seen, int fd, std::string peer, std::string local,
            std::chrono::milliseconds window);
  ~linkCheck();  // a check still running gives the socket its settings back
  linkCheck(const linkCheck&) = delete;
  linkCheck& operator=(const linkCheck&) = delete;

  // Judges the changes posted since the last call: one that may have touched the connection
  // starts (or restarts) a check. False once one of them left the connection dead.
  bool judgeChanges();
  // When the running check is over; nothing when none runs.
  std::optional<Clock::time_point> until() const { return until_; }
  // The check's window passed and the connection still stands.
  void passed();
  // Whether the connection failing now is the network change's doing: a change left it dead,
  // or a check is running.
  bool changeExplainsLoss() const { return dead_ || until_.has_value(); }
  // The epoch of the last change judged.
  uint64_t judged() const { return seen_; }

 private:
  bool startProbes();
  void restore();

  const networkChanges& changes_;
  uint64_t seen_;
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
