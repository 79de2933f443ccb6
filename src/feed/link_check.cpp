#include "feed/link_check.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

#include "core/log.h"
#include "feed/network_changes.h"

namespace solvarine {
namespace {

// A probe a second after the last packet, then one a second, three in all; an unanswered probe
// or unacknowledged data ends the connection after the user time-out. A live path answers
// within a round trip, so the check's window only has to outlast these.
constexpr int kProbeIdleSeconds = 1;
constexpr int kProbeIntervalSeconds = 1;
constexpr int kProbeCount = 3;
constexpr int kUserTimeoutMs = 3000;

bool getInt(int fd, int level, int name, int& out) {
  socklen_t len = sizeof out;
  return ::getsockopt(fd, level, name, &out, &len) == 0;
}

bool setInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

linkCheck::linkCheck(const networkChanges& changes, uint64_t seen, int fd, std::string peer,
                     std::string local, std::chrono::milliseconds window)
    : changes_(changes),
      seen_(seen),
      fd_(fd),
      peer_(std::move(peer)),
      local_(std::move(local)),
      window_(window) {}

linkCheck::~linkCheck() { restore(); }

bool linkCheck::judgeChanges() {
  bool suspect = false;
  for (const netChange& c : changes_.since(seen_)) {
    seen_ = c.epoch;
    if (dead_) continue;  // the later ones only move the epoch on
    switch (judgeLink(c, peer_, local_)) {
      case linkFate::dead:
        logInfo("feed", "network change %d: the stream's connection from %s to %s is dead", c.epoch,
                local_, peer_);
        dead_ = true;
        break;
      case linkFate::suspect:
        suspect = true;
        break;
      case linkFate::untouched:
        break;
    }
  }
  if (dead_) return false;
  if (!suspect) return true;
  if (!until_ && !startProbes()) {
    // Without probes there is no telling; the read deadline still ends a dead connection.
    logInfo("feed", "the stream's connection cannot be probed; left as it is");
    return true;
  }
  logInfo("feed", "probing the stream's connection after the network change");
  until_ = Clock::now() + window_;
  return true;
}

void linkCheck::passed() {
  restore();
  until_.reset();
  logInfo("feed", "the stream survived the network change");
}

bool linkCheck::startProbes() {
  options before;
  int keepalive = 0;
  if (!getInt(fd_, SOL_SOCKET, SO_KEEPALIVE, keepalive) ||
      !getInt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, before.idle) ||
      !getInt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, before.interval) ||
      !getInt(fd_, IPPROTO_TCP, TCP_KEEPCNT, before.count) ||
      !getInt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, before.userTimeout)) {
    return false;
  }
  saved_ = before;
  // Keep-alive itself is on for every connection to the service; it stays on.
  bool ok = (keepalive || setInt(fd_, SOL_SOCKET, SO_KEEPALIVE, 1)) &&
            setInt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs) &&
            setInt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, kProbeIntervalSeconds) &&
            setInt(fd_, IPPROTO_TCP, TCP_KEEPCNT, kProbeCount) &&
            // Last: the first probe is timed from this one.
            setInt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, kProbeIdleSeconds);
  if (!ok) restore();
  return ok;
}

void linkCheck::restore() {
  if (!saved_) return;
  const options o = *std::exchange(saved_, std::nullopt);
  // Best effort: a socket that refuses has already failed, and is about to be closed.
  (void)setInt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, o.idle);
  (void)setInt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, o.interval);
  (void)setInt(fd_, IPPROTO_TCP, TCP_KEEPCNT, o.count);
  (void)setInt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, o.userTimeout);
}

}  // namespace solvarine
