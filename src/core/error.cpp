/*
 * Builds and words Error values: a refused reply becomes one that keeps the reply, and the other
 * helpers add context before or after the message.
 */
#include "core/error.h"

#include "absl/strings/str_format.h"

namespace solvarine {

std::string apiError::Error() const {
  return absl::StrFormat("server returned HTTP %d (%s)", status, path);
}

Error Error::fromApi(apiError e) {
  // The text is taken before e is moved from.
  Error out(e.Error(), errorCode::apiStatus);
  out.api = std::move(e);
  return out;
}

Error withPrefix(std::string_view prefix, Error e) {
  e.message = std::string(prefix) + e.message;
  return e;
}

std::string described(const Error& e) {
  return e.detail.empty() ? e.message : e.message + " (" + e.detail + ")";
}

}  // namespace solvarine
