/*
 * Turns text or raw bytes into an ipAddress and back into text. Addresses are compared byte for
 * byte, so both readers leave the bytes an IPv4 address does not use at zero, and an IPv4-mapped
 * text is folded into plain IPv4.
 */
#include "netwatch/ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace solvarine {

std::string ipAddress::text() const {
  char out[INET6_ADDRSTRLEN] = {};
  if (family != AF_INET && family != AF_INET6) return "";
  if (::inet_ntop(family, bytes.data(), out, sizeof out) == nullptr) return "";
  return out;
}

std::optional<ipAddress> ipAddressFromBytes(int family, const void* data, size_t size) {
  ipAddress ip;
  if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16)) {
    ip.family = family;
    std::memcpy(ip.bytes.data(), data, size);
    return ip;
  }
  return std::nullopt;
}

std::optional<ipAddress> parseIPAddress(std::string_view text) {
  // Brackets go before the zone, so "[fe80::1%wlan0]" is read as fe80::1.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (size_t zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string z(text);  // inet_pton wants a terminated string
  ipAddress ip;
  if (::inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (::inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
    std::memset(ip.bytes.data() + 4, 0, 12);
    ip.family = AF_INET;
    return ip;
  }
  ip.family = AF_INET6;
  return ip;
}

}  // namespace solvarine
