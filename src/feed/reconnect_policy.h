#pragma once
// When the feed worker fetches prices and how long it waits before the next stream attempt.
// Pure: the worker passes the time in and does the waiting; nothing here blocks or reads a clock.

#include <chrono>
#include <optional>
#include <string_view>

#include "absl/time/time.h"
#include "core/error.h"
#include "feed/feed_timings.h"

namespace solvarine {

// How a stream attempt ended, in the terms the next attempt's timing depends on. A way of
// ending that calls for a timing of its own is one more `cause` and one more case in
// reconnectPolicy::waitAfter.
struct streamEnd {
  enum class cause {
    failed,  // anything: the ticket, the connection, the upgrade, a read, a refused message
    networkChanged,  // the machine's network changed under a set-up connection and killed it
  };
  // The message of the stream's report of the second cause, whose code is networkChanged.
  static constexpr std::string_view kNetworkChanged = "stream lost to a network change";
  cause why = cause::failed;
  absl::Duration retryAfter = absl::ZeroDuration();  // the service's Retry-After; zero when none

  // The end `e` reports (a refused request or upgrade carries its Retry-After wait).
  static streamEnd of(const Error& e);
};

class reconnectPolicy {
 public:
  explicit reconnectPolicy(const reconnectTimings& timings = {});

  // Whether a pass of the worker that begins at `now` (wall clock) fetches prices first: the
  // first pass always does, later ones once fetchSpacing has passed since the last fetch began.
  // A clock set back fetches at once rather than waiting for it to catch up.
  bool fetchDue(absl::Time now) const;
  // A fetch began at `at`; counted whether it succeeded or not, so a failing service is not
  // asked again before its turn.
  void fetched(absl::Time at);

  // A stream message was delivered: the link works, so a drop now is worth a quick retry.
  void delivered();

  // How long to wait after an attempt that ended as `end`: the back-off, or the service's
  // Retry-After when that is longer. The back-off then doubles, up to longestRetry.
  std::chrono::milliseconds waitAfter(const streamEnd& end);

 private:
  reconnectTimings timings_;
  std::chrono::milliseconds backoff_;
  std::optional<absl::Time> lastFetch_;
};

}  // namespace solvarine
