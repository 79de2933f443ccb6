#include "service/proxy_environment.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "absl/strings/str_format.h"
#include "core/curl_url.h"
#include "core/text.h"

namespace solvarine {
namespace {

constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
constexpr std::string_view kSupportedSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool ipv4(std::string_view text, uint32_t& out) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

// One NO_PROXY entry against the host, as libcurl compares them: a name matches itself and its
// subdomains (a leading dot ignored); an IPv4 address matches itself or a /bits range; other
// addresses only themselves.
bool entryMatches(std::string_view entry, std::string_view host) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  uint32_t address = 0;
  if (ipv4(host, address)) {
    size_t slash = entry.find('/');
    uint32_t network = 0;
    if (!ipv4(entry.substr(0, slash), network)) return false;
    int bits = slash == std::string_view::npos ? 32 : std::atoi(std::string(entry.substr(slash + 1)).c_str());
    if (bits <= 0 || bits > 32) return bits == 0 && slash != std::string_view::npos;
    uint32_t mask = bits == 32 ? ~0u : ~(~0u >> bits);
    return (address & mask) == (network & mask);
  }
  if (equalsIgnoreCase(entry, host)) return true;
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         equalsIgnoreCase(host.substr(host.size() - entry.size()), entry);
}

bool noProxyMatches(std::string_view host, std::string_view list) {
  if (list == "*") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.remove_suffix(1);
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    size_t end = i;
    while (end < list.size() && list[end] != ',' && list[end] != ' ' && list[end] != '\t') ++end;
    if (entryMatches(list.substr(i, end - i), host)) return true;
    i = end;
  }
  return false;
}

// Like curl_getenv: the lower-case name first, and an empty value still counts as set.
std::optional<std::string> firstOf(const char* lower, const char* upper, const char** used) {
  for (const char* name : {lower, upper}) {
    if (auto v = variable(name)) {
      *used = name;
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string proxyAddress(std::string_view proxy) {
  std::string text(proxy);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  curlURL url(curl_url());
  if (!url || text.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "(not a URL)";
  }
  std::string scheme = asciiLowered(urlPart(url.get(), CURLUPART_SCHEME).value_or("http"));
  std::string host = urlPart(url.get(), CURLUPART_HOST).value_or("");
  std::string port = urlPart(url.get(), CURLUPART_PORT).value_or(scheme == "https" ? "443" : "1080");
  std::string out = scheme + "://" + host + ":" + port;
  bool supported = false;
  for (std::string_view s : kSupportedSchemes) supported = supported || s == scheme;
  if (!supported) out += " (unsupported scheme)";
  return out;
}

std::string proxyInUse(std::string_view host) {
  const char* used = nullptr;
  if (auto list = firstOf("no_proxy", "NO_PROXY", &used); list && noProxyMatches(host, *list)) {
    return absl::StrFormat("none (%s matches)", used);
  }
  auto proxy = firstOf("https_proxy", "HTTPS_PROXY", &used);
  if (!proxy) proxy = firstOf("all_proxy", "ALL_PROXY", &used);
  if (!proxy || proxy->empty()) return "none";
  return absl::StrFormat("%s (from %s)", proxyAddress(*proxy), used);
}

std::string proxyEnvironment() {
  std::string out;
  auto add = [&](const char* name, const std::string& value) {
    out += absl::StrFormat("%s%s=%s", out.empty() ? "" : ", ", name, value);
  };
  for (const char* name : kProxyVariables) {
    if (auto v = variable(name)) add(name, proxyAddress(*v));
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (auto v = variable(name)) add(name, *v);
  }
  return out.empty() ? "none" : out;
}

std::string withoutCredentials(std::string_view text) {
  std::string out(text);
  for (const char* name : kProxyVariables) {
    auto v = variable(name);
    size_t userEnd = v ? v->rfind('@') : std::string::npos;
    if (userEnd == std::string::npos) continue;
    // The value without what comes before its last "@" (a scheme in front is kept).
    size_t schemeEnd = v->find("://");
    std::string safe = schemeEnd == std::string::npos || schemeEnd > userEnd ? std::string()
                                                                             : v->substr(0, schemeEnd + 3);
    safe += v->substr(userEnd + 1);
    for (size_t at = out.find(*v); at != std::string::npos; at = out.find(*v, at + safe.size())) {
      out.replace(at, v->size(), safe);
    }
  }
  for (size_t at = out.find("://"); at != std::string::npos; at = out.find("://", at + 3)) {
    size_t start = at + 3;
    size_t end = out.find_first_of("/ '\"?#", start);
    if (end == std::string::npos) end = out.size();
    size_t userEnd = out.rfind('@', end == 0 ? 0 : end - 1);
    if (userEnd != std::string::npos && userEnd >= start) out.erase(start, userEnd + 1 - start);
  }
  return out;
}

}  // namespace solvarine
