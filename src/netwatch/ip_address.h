#pragma once
// An IPv4 or IPv6 address held as bytes, so that two spellings of one address ("2001:db8::2",
// "2001:DB8:0::2") compare equal, and the kernel's replies compare with what libcurl printed.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvarine {

struct ipAddress {
  int family = 0;                    // AF_INET or AF_INET6; 0 for no address
  std::array<uint8_t, 16> bytes{};   // IPv4 in the first four, the rest zero

  bool empty() const { return family == 0; }
  // The usual text form: "10.1.0.2", "2001:db8::2"; "" for no address.
  std::string text() const;
  auto operator<=>(const ipAddress&) const = default;
};

// Reads the forms libcurl and iproute2 print: "10.1.0.2", "2001:db8::2", "[2001:db8::2]" and
// "fe80::1%wlan0" (the zone is dropped). An IPv4-mapped IPv6 address ("::ffff:10.1.0.2") is the
// IPv4 address, as the machine's address list holds it. Anything else is nullopt.
std::optional<ipAddress> parseIPAddress(std::string_view text);

// The address in `size` bytes as the kernel gives them: 4 for AF_INET, 16 for AF_INET6.
std::optional<ipAddress> ipAddressFromBytes(int family, const void* data, size_t size);

}  // namespace solvarine
