#include "feed/stream_endpoint.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

const std::string kTicket(43, 't');

std::string shown(const Result<streamEndpoint>& r) {
  if (!r) return "error: " + r.error().message;
  return r->authority + " " + r->target;
}

TEST(StreamEndpoint, AcceptsOnlyTheServiceHostsStreamAddress) {
  using namespace std::string_literals;
  const struct {
    std::string serviceHost, url;
    std::string ticket = kTicket;
    std::string want = "error: invalid stream endpoint";
  } cases[] = {
      {"localhost:47443", "wss://localhost:47443/market/ws?assets=usd-irt&source=tgju", kTicket,
       "localhost:47443 /market/ws?assets=usd-irt&source=kovalic"},
      {"localhost:47443", "WsS://localhost:47443/market/ws", kTicket,
       "localhost:47443 /market/ws?source=kovalic"},
      {"api.example.org", "wss://api.example.org/market/ws", kTicket,
       "api.example.org /market/ws?source=kovalic"},
      {"api.example.org", "wss://api.example.org:443/market/ws", kTicket,
       "api.example.org /market/ws?source=kovalic"},
      {"[::1]:8443", "wss://[::1]:8443/market/ws", kTicket, "[::1]:8443 /market/ws?source=kovalic"},
      {"localhost:47443", "ws://localhost:47443/market/ws"},
      {"localhost:47443", "https://localhost:47443/market/ws"},
      {"localhost:47443", "wss:/localhost:47443/market/ws"},
      {"localhost:47443", "wss://127.0.0.1:47443/market/ws"},
      {"localhost:47443", "wss://LOCALHOST:47443/market/ws"},
      {"localhost:47443", "wss://localhost.evil.example:47443/market/ws"},
      {"localhost:47443", "wss://localhost:47444/market/ws"},
      {"localhost:47443", "wss://localhost/market/ws"},
      {"localhost:47443", "wss://localhost:443/market/ws"},
      {"api.example.org", "wss://api.example.org:8443/market/ws"},
      {"localhost:47443", "wss://localhost:47443/market/ws/"},
      {"localhost:47443", "wss://localhost:47443/market/./ws"},
      {"localhost:47443", "wss://localhost:47443/Market/ws"},
      {"localhost:47443", "wss://localhost:47443/market/ws#top"},
      {"localhost:47443", "wss://user@localhost:47443/market/ws"},
      {"localhost:47443", "wss://user:secret@localhost:47443/market/ws"},
      {"localhost:47443", "wss://@localhost:47443/market/ws"},
      {"localhost:47443", "wss://localhost:47443/market/ws\0.evil"s},
      {"localhost:47443", "wss://local host:47443/market/ws"},
      {"localhost:47443", ""},
      {"localhost:47443", "wss://localhost:47443/market/ws", std::string(42, 't')},
      {"localhost:47443", "wss://localhost:47443/market/ws", std::string(44, 't')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, shown(checkStreamEndpoint(c.url, c.ticket, c.serviceHost, "kovalic"))) << c.url;
  }
}

TEST(StreamEndpoint, CanonicalQueryReplacesSourceAndSortsByName) {
  const struct {
    std::string raw, source, want;
  } cases[] = {
      {"", "kovalic", "source=kovalic"},
      {"source=tgju&source=bonbast", "kovalic", "source=kovalic"},
      {"z=1&source=tgju&a=b%20c", "kovalic", "a=b+c&source=kovalic&z=1"},
      {"assets=usd-irt,aed-irt&b=2&b=1", "tgju", "assets=usd-irt%2Caed-irt&b=2&b=1&source=tgju"},
      {"B=1&a=2", "tgju", "B=1&a=2&source=tgju"},  // byte order: capitals first
      {"flag&&x=+y+", "tgju", "flag=&source=tgju&x=+y+"},
      {"a=%zz&b=ok&c;d=1", "tgju", "b=ok&source=tgju"},  // undecodable pairs are dropped
      {"%73ource=x&q=%e2%82%ac", "a b&c", "q=%E2%82%AC&source=a+b%26c"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, canonicalQuery(c.raw, c.source)) << c.raw;
}

}  // namespace
}  // namespace solvarine
