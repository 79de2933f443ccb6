// The stream ticket's address check: URL, ticket and price source, cut at 0x1F, against the
// service host. An address that passes yields a request target of plain characters (nothing
// that could end or split the handshake's request line) on the stream path, whose query is
// already canonical; and the query canonicalisation is stable on any input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "feed/stream_endpoint.h"
#include "fuzz_support.h"

using namespace solvarine;
using fuzz::require;

namespace {

bool plainTarget(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-_.~%+=&/?").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  std::string query = canonicalQuery(f[0], f[2]);
  require(canonicalQuery(query, f[2]) == query, "a canonical query stays as it is");
  for (std::string_view host : {"localhost:47443", "api.solvarine.app"}) {
    auto endpoint = checkStreamEndpoint(f[0], f[1], host, f[2]);
    if (!endpoint) continue;
    require(endpoint->authority == host, "the stream goes to the service host");
    require(plainTarget(endpoint->target), "the request target is plain");
    std::string prefix = std::string(kStreamPath) + "?";
    require(endpoint->target.starts_with(prefix), "the target is the stream path");
    std::string q = endpoint->target.substr(prefix.size());
    require(canonicalQuery(q, f[2]) == q, "the target's query is canonical");
  }
  return 0;
}
