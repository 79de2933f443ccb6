// The kernel's word on a late reply: the verdict from TCP_INFO's figures, and those figures read
// from a real connection.
#include "service/tcp_path.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace solvarine {
namespace {

TEST(TcpPath, Verdicts) {
  const struct {
    const char* name;
    tcpProgress progress;
    pathVerdict want;
  } cases[] = {
      {"all acknowledged", {.established = true, .unacked = 0, .retransmits = 0}, pathVerdict::delivered},
      {"in flight, no time-out yet", {.established = true, .unacked = 2, .retransmits = 0}, pathVerdict::unknown},
      {"unacknowledged and retransmitted", {.established = true, .unacked = 2, .retransmits = 3}, pathVerdict::dead},
      {"closing", {.established = false, .unacked = 2, .retransmits = 3}, pathVerdict::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, judgePath(c.progress)) << c.name;
}

long localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A peer that never reads still acknowledges through its kernel: the request was delivered.
TEST(TcpPath, ARequestThePeersKernelHoldsIsDelivered) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(listener, 1));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(7, send(client, "request", 7, 0));

  std::optional<tcpProgress> p;
  for (int i = 0; i < 500 && !(p && p->unacked == 0); ++i) {  // a hang guard: loopback acks at once
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    p = tcpProgressOf(client);
  }
  ASSERT_TRUE(p);
  EXPECT_EQ(pathVerdict::delivered, judgePath(*p));

  const int fds[] = {listener, client};
  EXPECT_EQ(client, socketWithLocalPort(fds, localPort(client)));
  EXPECT_EQ(-1, socketWithLocalPort(std::span(fds, 1), localPort(client)));
  EXPECT_FALSE(tcpProgressOf(-1));
  close(client);
  close(listener);
}

}  // namespace
}  // namespace solvarine
