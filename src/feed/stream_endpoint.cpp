/*
 * Decides whether an address and ticket may be used to open a stream, and builds the host and
 * request target for it. The address must be wss, name the same host and port as the service, and
 * have the expected path with no user information or fragment. Its query is then decoded, sorted
 * and encoded again with the caller's source in place of any it carried. The first check that
 * fails ends the work with an error whose detail names it.
 */
#include "feed/stream_endpoint.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/curl_url.h"
#include "core/text.h"

namespace solvarine {
namespace {

constexpr size_t kTicketBytes = 43;
constexpr std::string_view kDefaultPort = "443";

// `why` names the check that failed, for the diagnostics log; never the ticket or the query.
std::unexpected<Error> invalidEndpoint(std::string why) {
  return fail("invalid stream endpoint", std::move(why));
}

struct hostAndPort {
  std::string host;
  std::string port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; the port is 443 when none is given.
hostAndPort splitServiceHost(std::string_view serviceHost) {
  // Until a port separator is found the whole text counts as the host.
  hostAndPort out{std::string(serviceHost), ""};
  size_t colon = std::string_view::npos;
  if (serviceHost.starts_with('[')) {
    size_t close = serviceHost.find(']');
    if (close != std::string_view::npos && close + 1 < serviceHost.size() &&
        serviceHost[close + 1] == ':') {
      // The brackets stay in the host, as libcurl reports them too: "[::1]:8443" splits into
      // "[::1]" and "8443".
      colon = close + 1;
    }
  } else if (serviceHost.find(':') == serviceHost.rfind(':')) {
    // The first and last colon coincide, so there is at most one. An unbracketed address with
    // several, such as "::1", is kept whole and gets the default port.
    colon = serviceHost.find(':');
  }
  if (colon != std::string_view::npos) {
    out.host = std::string(serviceHost.substr(0, colon));
    out.port = std::string(serviceHost.substr(colon + 1));
  }
  // Also covers a trailing colon with nothing after it, as in "host:".
  if (out.port.empty()) out.port = kDefaultPort;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a broken escape makes the text unusable.
std::optional<std::string> formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      // Both digits must lie inside the text, so "%4" at the end is a broken escape. For "%2F" the
      // byte is 2 * 16 + 15 = 47, a slash; the loop's own step then passes the last digit.
      out += s[i];
    } else if (i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string formEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that a byte above 127 gives a table index from 0 to 15 when shifted; a
  // negative char would index outside kHex.
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Two spellings of the same parameters give the same text: names are sorted, values of a repeated
// name keep their order, and escapes are made uniform. "b=2&source=x&a=%7E" with the source "app"
// becomes "a=~&b=2&source=app".
std::string canonicalQuery(std::string_view rawQuery, std::string_view source) {
  std::map<std::string, std::vector<std::string>> params;  // byte order of names
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // A ";" was once a second separator; such a pair is ambiguous, so it is left out.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto name = formDecode(pair.substr(0, eq));
    // A name without "=" gets an empty value, so "b" is written back as "b=".
    auto value = formDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A pair with a broken escape in either half is dropped and the rest of the query is kept.
    if (name && value) params[*name].push_back(std::move(*value));
  }
  // Assignment rather than push_back: it replaces every source value from the address, leaving
  // exactly one.
  params["source"] = {std::string(source)};
  std::string out;
  for (const auto& [name, values] : params) {
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out += formEncode(name) + "=" + formEncode(value);
    }
  }
  return out;
}

Result<streamEndpoint> checkStreamEndpoint(std::string_view url, std::string_view ticket,
                                           std::string_view serviceHost, std::string_view source) {
  // A NUL would cut the text libcurl sees; and libcurl would take "wss:/host" for "wss://host".
  if (url.find('\0') != std::string_view::npos || !equalsIgnoreCase(url.substr(0, 6), "wss://")) {
    return invalidEndpoint("not a wss:// address");
  }
  curlURL parsed(curl_url());
  // The scheme flag lets a libcurl built without wss support still parse the address. The path
  // flag stops libcurl from resolving dot segments, so "/x/../market/ws" does not turn into the
  // expected path before it is compared.
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return invalidEndpoint("the address does not parse");
  }
  const hostAndPort want = splitServiceHost(serviceHost);
  auto host = urlPart(parsed.get(), CURLUPART_HOST).value_or("");
  // Both sides fall back to 443, so an address without a port matches a service host that spells
  // out ":443", and the other way round.
  auto port = urlPart(parsed.get(), CURLUPART_PORT).value_or(std::string(kDefaultPort));
  bool userInfo = urlPart(parsed.get(), CURLUPART_USER) ||
                  urlPart(parsed.get(), CURLUPART_PASSWORD) ||
                  urlPart(parsed.get(), CURLUPART_OPTIONS);
  if (host != want.host) return invalidEndpoint("host " + host + " is not the service host " + want.host);
  if (port != want.port) return invalidEndpoint("port " + port + " is not the service port " + want.port);
  if (userInfo) return invalidEndpoint("the address carries user information");
  if (urlPart(parsed.get(), CURLUPART_PATH) != kStreamPath) return invalidEndpoint("the path is not /market/ws");
  if (urlPart(parsed.get(), CURLUPART_FRAGMENT)) return invalidEndpoint("the address has a fragment");
  // Only the length is tested and reported; the ticket's text goes into neither the error nor the
  // returned endpoint.
  if (ticket.size() != kTicketBytes) {
    return invalidEndpoint("a ticket of " + std::to_string(ticket.size()) + " bytes, not 43");
  }
  auto query = urlPart(parsed.get(), CURLUPART_QUERY);
  // The host is the caller's own text, port included, not the one parsed from the address. The "?"
  // is always followed by something, since canonicalQuery adds the source even to an empty query.
  return streamEndpoint{std::string(serviceHost),
                        std::string(kStreamPath) + "?" + canonicalQuery(query.value_or(""), source)};
}

}  // namespace solvarine
