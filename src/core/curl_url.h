#pragma once
// libcurl's URL parser, shared by the reminder link check, the proxy settings and the stream
// address check, so that each reads an address exactly as libcurl (and the transfer that uses
// it) will.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace solvarine {

struct curlURLFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using curlURL = std::unique_ptr<CURLU, curlURLFree>;

// One component of a parsed URL as written (nothing decoded); absent when the URL has none.
inline std::optional<std::string> urlPart(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace solvarine
