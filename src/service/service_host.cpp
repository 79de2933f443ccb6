/*
 * Checks the text of a service host and cuts the name out of it, with no lookup. The first
 * character picks the shape: a bracketed address, whose own colons must not be taken for the
 * port's, or a name that ends at the first colon. serviceHostName makes the same cut but checks
 * nothing, so validServiceHost has to come first for text not yet known to be well formed.
 */
#include "service/service_host.h"

#include <algorithm>

namespace solvarine {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Leading zeros are refused so that the port compares as text with the one a stream URL gives.
bool validPort(std::string_view p) {
  // Five digits at most keep the sum below within an int (99999 at worst), and refusing a leading
  // zero also rules out port 0.
  if (p.empty() || p.size() > 5 || p[0] == '0' || !std::ranges::all_of(p, isDigit)) return false;
  int value = 0;
  for (char c : p) value = value * 10 + (c - '0');
  return value <= 65535;
}

bool validName(std::string_view n) {
  return !n.empty() && std::ranges::all_of(n, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-';
  });
}

}  // namespace

bool validServiceHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view address = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    bool addressOK = !address.empty() &&
                     std::ranges::all_of(address, [](char c) { return isHex(c) || c == ':' || c == '.'; });
    // After the bracket comes nothing or a colon and a port: "[::1]443" leaves "443", refused for
    // want of the colon.
    return addressOK && (rest.empty() || (rest[0] == ':' && validPort(rest.substr(1))));
  }
  size_t colon = host.find(':');
  if (colon == std::string_view::npos) return validName(host);
  // The cut is at the first colon, so "a:1:2" hands "1:2" to validPort, which refuses the second
  // colon.
  return validName(host.substr(0, colon)) && validPort(host.substr(colon + 1));
}

std::string_view serviceHostName(std::string_view host) {
  // With no closing bracket, npos + 1 wraps to 0 and the result is empty.
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

}  // namespace solvarine
