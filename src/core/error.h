#pragma once
// Failures travel as values. Every message is short, lower case and reaches the front end unchanged.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "absl/time/time.h"

namespace solvarine {

// A reply from the market-data service with a status other than 200 (or a refused stream
// handshake). The feed worker's reconnect policy reads retryAfter to lengthen its wait before
// the next stream attempt (feed/reconnect_policy.h).
struct apiError {
  int status = 0;
  std::string path;
  absl::Duration retryAfter = absl::ZeroDuration();

  std::string Error() const;
};

// The kinds of failure code tells apart. Code branches on these, never on the message, which
// is worded for the front end; a kind no caller treats apart stays `other`.
enum class errorCode {
  other,
  // The service could not be reached, or the connection broke before the reply was whole:
  // refused, reset, no route, TLS refused; a stream connection that was lost.
  transport,
  // Time ran out first: a request's time limit or its caller's deadline, a kept connection
  // that stayed silent, a stream that heard nothing before its read deadline.
  timedOut,
  apiStatus,       // the service answered with a status other than 200; `api` holds it
  notFound,        // a file that does not exist
  networkChanged,  // the machine's network changed under a set-up stream and killed it
};

struct Error {
  std::string message;  // reaches the front end unchanged
  errorCode code = errorCode::other;
  std::optional<apiError> api;  // set only for a non-200 reply (code apiStatus)
  // The cause in more words, for the diagnostics log only (curl's own reason, which check
  // refused a stream address); never shown to the front end and never holding a secret.
  std::string detail;

  Error() = default;
  explicit Error(std::string m, errorCode c = errorCode::other) : message(std::move(m)), code(c) {}
  static Error fromApi(apiError e);

  // The service could not be reached or did not answer in time (a transport failure or a
  // time-out), as opposed to an answer that refused, a cancellation or a local fault.
  bool unreachable() const { return code == errorCode::transport || code == errorCode::timedOut; }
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
