#pragma once
// The address a stream ticket hands out, checked against the configured service host before
// anything is sent there: a ticket that points elsewhere must not receive the device's proof.

#include <string>
#include <string_view>

#include "core/error.h"

namespace solvarine {

inline constexpr std::string_view kStreamPath = "/market/ws";

// Where and how to open the stream once the address passed.
struct streamEndpoint {
  std::string authority;  // the service host as configured: where to connect, the Host header
  std::string target;     // kStreamPath, "?", the canonical query
};

// Checks `url` and `ticket` ("invalid stream endpoint" unless: the URL parses; its scheme is wss
// in any letter case; its host name is exactly the service host's host part and its port (443
// when absent) the host's port (443 when none); it has no user information, no fragment and
// the path kStreamPath exactly; the ticket is 43 bytes) and builds the handshake target.
Result<streamEndpoint> checkStreamEndpoint(std::string_view url, std::string_view ticket,
                                           std::string_view serviceHost, std::string_view source);

// `rawQuery` (as in the URL, without "?") with every "source" parameter replaced by one holding
// `source`, the parameters sorted by name (values of one name in their order) and form-encoded.
// Pairs that do not decode are dropped.
std::string canonicalQuery(std::string_view rawQuery, std::string_view source);

}  // namespace solvarine
