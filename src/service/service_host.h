#pragma once
// The service host, as the build setting or SOLVARINE_SERVICE_HOST names it.

#include <string_view>

namespace solvarine {

// "host" or "host:port": a name or IPv4 address (letters, digits, "." and "-") or a bracketed
// IPv6 address, and a port from 1 to 65535 without leading zeros. Anything else ("user@host",
// a path, a second colon) would change what the service URLs mean.
bool validServiceHost(std::string_view host);

// The host part of "host:port" (an IPv6 address keeps its brackets).
std::string_view serviceHostName(std::string_view host);

}  // namespace solvarine
