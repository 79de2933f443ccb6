#pragma once
// Failures travel as values. Every message is short, lower case and reaches the front end unchanged.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "absl/time/time.h"

namespace solvarine {

// A reply from the market-data service with a status other than 200 (or a refused stream
// handshake). The feed supervisor reads retryAfter to lengthen its back-off.
struct apiError {
  int status = 0;
  std::string path;
  absl::Duration retryAfter = absl::ZeroDuration();

  std::string Error() const;
};

struct Error {
  std::string message;
  std::optional<apiError> api;  // set only for a non-200 reply
  bool notFound = false;        // a file that does not exist; callers treat it apart
  // The cause in more words, for the diagnostics log only (curl's own reason, which check
  // refused a stream address); never shown to the front end and never holding a secret.
  std::string detail;

  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  static Error fromApi(apiError e);
  static Error missingFile(std::string m);
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
// `detail` says more about the cause, for the diagnostics log only.
inline std::unexpected<Error> fail(std::string message, std::string detail) {
  Error e(std::move(message));
  e.detail = std::move(detail);
  return std::unexpected(std::move(e));
}

// The caller's context in front of a cause: "settings: " + cause.
Error withPrefix(std::string_view prefix, Error e);

// The message and, when there is one, its detail: "network request failed (curl error 7: ...)".
// For the diagnostics log only.
std::string described(const Error& e);

}  // namespace solvarine
