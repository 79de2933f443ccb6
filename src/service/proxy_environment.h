#pragma once
// Which proxy a request to the service goes through, worked out from the environment the way
// libcurl chooses it, for the diagnostics log. Nothing here ever yields a proxy's user name or
// password.

#include <string>
#include <string_view>

namespace solvarine {

// The proxy libcurl takes for an https request to `host`: "http://proxy.example:3128 (from
// HTTPS_PROXY)", "none (NO_PROXY matches)" or "none". A scheme libcurl does not support is
// marked as such.
std::string proxyInUse(std::string_view host);

// Every proxy variable that is set, as NAME=scheme://host:port (NO_PROXY as it is), or "none".
std::string proxyEnvironment();

// `proxy` (a proxy variable's value; "http://" when it names no scheme) as scheme://host:port,
// with libcurl's default port when none is given; "(not a URL)" when it does not parse.
std::string proxyAddress(std::string_view proxy);

// `text` with the user information of every URL in it removed, also where a proxy variable's
// value appears without a scheme: libcurl's messages quote a proxy URL whole, password included.
std::string withoutCredentials(std::string_view text);

}  // namespace solvarine
