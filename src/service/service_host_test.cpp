/*
 * Holds validServiceHost to a table of accepted and refused hosts, then checks what
 * serviceHostName cuts from three well-formed ones.
 */
#include "service/service_host.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

TEST(ServiceHost, HostOrHostAndPort) {
  // Ports are tried on both sides of each limit: 1 and 65535 pass, 0 and 65536 do not, and 0443
  // fails for its leading zero although 443 is in range.
  const struct {
    const char* host;
    bool valid;
  } cases[] = {
      {"api.solvarine.app", true}, {"localhost:47443", true}, {"127.0.0.1:1", true},
      {"[::1]", true},             {"[::1]:65535", true},     {"Example-Host.org:443", true},
      {"", false},                 {"localhost:", false},     {":443", false},
      {"localhost:0", false},      {"localhost:65536", false}, {"localhost:0443", false},
      {"localhost:44a", false},    {"a:1:2", false},          {"user@host", false},
      {"user:pw@host:1", false},   {"host/path", false},      {"host name", false},
      {"[::1", false},             {"[]:443", false},         {"[::1]443", false},
      {"[::1]:", false},           {"[x::1]", false},         {"host\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, validServiceHost(c.host)) << c.host;
  EXPECT_EQ("localhost", serviceHostName("localhost:47443"));
  EXPECT_EQ("api.solvarine.app", serviceHostName("api.solvarine.app"));
  // A cut at the first colon would leave just "[" here.
  EXPECT_EQ("[::1]", serviceHostName("[::1]:443"));
}

}  // namespace
}  // namespace solvarine
