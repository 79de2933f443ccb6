/*
 * Finds a connection's socket by its local port, reads the kernel's figures for it and turns them
 * into a verdict. judgePath works from the figures alone, without a system call, so made-up ones
 * can test it.
 */
#include "service/tcp_path.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace solvarine {

pathVerdict judgePath(const tcpProgress& p) {
  // This has to precede the unacked test: a closing connection with nothing in flight would
  // otherwise count as delivered.
  if (!p.established) return pathVerdict::unknown;
  if (p.unacked == 0) return pathVerdict::delivered;
  // Unacknowledged segments are normal for one round trip; only a retransmission time-out
  // says that the acknowledgements stopped coming.
  return p.retransmits > 0 ? pathVerdict::dead : pathVerdict::unknown;
}

std::optional<tcpProgress> tcpProgressOf(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  // A negative fd, such as the -1 socketWithLocalPort gives for no match, ends here without asking
  // the kernel.
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  return tcpProgress{.established = info.tcpi_state == TCP_ESTABLISHED,
                     .unacked = info.tcpi_unacked,
                     .retransmits = info.tcpi_retransmits};
}

int socketWithLocalPort(std::span<const int> fds, long localPort) {
  for (int fd : fds) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
    long port = -1;
    // The kernel stores ports in network byte order; ntohs makes them comparable with localPort.
    if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    if (port == localPort) return fd;
  }
  return -1;
}

}  // namespace solvarine
