#pragma once
// What the kernel knows about a connection whose reply is late: whether the request reached
// the other end's kernel, or the path is dead. Read from TCP_INFO. Internal to service/.

#include <cstdint>
#include <optional>
#include <span>

namespace solvarine {

// The TCP_INFO figures a verdict is made from.
struct tcpProgress {
  bool established = false;  // in the ESTABLISHED state
  uint32_t unacked = 0;      // segments sent and not yet acknowledged
  uint32_t retransmits = 0;  // retransmission time-outs since the last acknowledgement
};

enum class pathVerdict {
  // Nothing to go by: segments in flight with no time-out yet, a connection closing, a socket
  // that is not TCP, or a kernel that would not say.
  unknown,
  // Everything sent has been acknowledged: the peer's kernel (or a proxy's, or a relay's) has
  // the request, so the answer may still come. Only a bound on the wait can tell more.
  delivered,
  // Bytes unacknowledged and the kernel retransmitting them: nothing is getting through.
  dead,
};

pathVerdict judgePath(const tcpProgress& p);

// TCP_INFO of socket `fd`; nothing when it is not a TCP socket or the kernel refuses.
std::optional<tcpProgress> tcpProgressOf(int fd);

// The socket among `fds` whose local port is `localPort`, or -1. A kept connection is found
// this way: libcurl names the port of a connection it reuses, not its socket.
int socketWithLocalPort(std::span<const int> fds, long localPort);

}  // namespace solvarine
