#pragma once
// A laptop's network for tests: Wi-Fi with IPv4 and IPv6, talking to a service at one
// address of each family.

#include <gtest/gtest.h>

#include <string_view>

#include "netwatch/net_state.h"

namespace solvarine::testing {

inline ipAddress ip(std::string_view text) {
  auto parsed = parseIPAddress(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(ipAddress{});
}

inline netAddress address(std::string_view text, int ifindex) {
  netAddress a;
  a.ip = ip(text);
  a.ifindex = ifindex;
  return a;
}

inline netRoute via(int ifindex, std::string_view source, std::string_view gateway = "") {
  netRoute r;
  r.reachable = true;
  r.ifindex = ifindex;
  r.source = ip(source);
  if (!gateway.empty()) r.gateway = ip(gateway);
  return r;
}

inline constexpr std::string_view kService4 = "203.0.113.10";
inline constexpr std::string_view kService6 = "2001:db8:ff::10";
inline constexpr std::string_view kLocal4 = "192.168.1.20";
inline constexpr std::string_view kLocal6 = "2001:db8:1::20";

inline netState laptop() {
  netState s;
  s.links = {{.index = 1, .name = "lo", .up = true}, {.index = 2, .name = "wlan0", .up = true}};
  s.addresses = {address("127.0.0.1", 1), address("::1", 1), address(kLocal4, 2), address(kLocal6, 2),
                 address("fe80::20", 2)};
  s.routes[ip(kService4)] = via(2, kLocal4, "192.168.1.1");
  s.routes[ip(kService6)] = via(2, kLocal6, "fe80::1");
  return s;
}

// The laptop's connections to the service, one per family.
inline watchedSet laptopConnections() {
  return {.destinations = {ip(kService4), ip(kService6)}, .locals = {ip(kLocal4), ip(kLocal6)}};
}

}  // namespace solvarine::testing
