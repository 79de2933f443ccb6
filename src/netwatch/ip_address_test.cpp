/*
 * Runs parseIPAddress over a table of texts and their expected text forms, then checks that
 * equality follows the address and not its spelling.
 */
#include "netwatch/ip_address.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

TEST(IPAddress, ReadsWhatLibcurlAndTheKernelPrint) {
  const struct {
    std::string_view in;
    std::string_view want;  // text form, "" when refused
  } cases[] = {
      {"10.1.0.2", "10.1.0.2"},
      {"2001:DB8:0:0::2", "2001:db8::2"},
      {"[2001:db8::2]", "2001:db8::2"},
      {"fe80::1%wlan0", "fe80::1"},
      {"::ffff:10.1.0.2", "10.1.0.2"},  // a dual-stack socket's view of an IPv4 peer
      {"::1", "::1"},
      {"", ""},
      {"localhost", ""},
      {"10.1.0", ""},
      {"10.1.0.2:443", ""},
      {"[10.1.0.2", ""},
  };
  for (auto [in, want] : cases) {
    auto got = parseIPAddress(in);
    EXPECT_EQ(want, got ? got->text() : "") << in;
  }
  EXPECT_EQ(parseIPAddress("2001:db8::2"), parseIPAddress("2001:0db8:0000::0002"));
  // Both hold 0a 01 00 02, but ::a01:2 lacks the ff ff of a mapped address, so it stays IPv6.
  EXPECT_NE(parseIPAddress("::a01:2"), parseIPAddress("10.1.0.2"));
}

}  // namespace
}  // namespace solvarine
