/*
 * Takes certificate paths from the environment and describes in words which trust store is in use.
 * An empty path means no override, and one override is enough for the description to leave out the
 * system's store. Unreadable paths are still listed, with a note, rather than dropped.
 */
#include "service/trust_store.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>

#include "absl/strings/str_format.h"
#include "service/curl_transfer.h"

namespace solvarine {

trustStore trustStoreFromEnvironment() {
  trustStore t;
  // getenv gives null for an unset variable, which must not be assigned to a string.
  if (const char* f = std::getenv("SSL_CERT_FILE")) t.caFile = f;
  if (const char* d = std::getenv("SSL_CERT_DIR")) t.caDir = d;
  return t;
}

std::string describeTrustStore(const trustStore& trust) {
  auto path = [](const char* name, const std::string& p) {
    return absl::StrFormat("%s=%s%s", name, p, ::access(p.c_str(), R_OK) == 0 ? "" : " (cannot be read)");
  };
  if (!trust.caFile.empty() || !trust.caDir.empty()) {
    std::string out;
    if (!trust.caFile.empty()) out = path("SSL_CERT_FILE", trust.caFile);
    // The comma appears only when a file was written before it.
    if (!trust.caDir.empty()) out += (out.empty() ? "" : ", ") + path("SSL_CERT_DIR", trust.caDir);
    return out;
  }
  std::string out = "the system's";
  // From here on a failure costs only the detail in brackets; the caller still gets "the
  // system's".
  if (!curlReady()) return out;
  CURL* easy = curl_easy_init();
  if (!easy) return out;
  char* file = nullptr;
  char* dir = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &file) != CURLE_OK) file = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &dir) != CURLE_OK) dir = nullptr;
  if (file && dir) out += absl::StrFormat(" (%s, %s)", file, dir);
  if (file && !dir) out += absl::StrFormat(" (%s)", file);
  if (!file && dir) out += absl::StrFormat(" (%s)", dir);
  // The two paths belong to libcurl, so the handle is freed only after they are copied into out.
  curl_easy_cleanup(easy);
  return out;
}

}  // namespace solvarine
