#include "feed/reconnect_policy.h"

#include <algorithm>

namespace solvarine {

streamEnd streamEnd::of(const Error& e) {
  streamEnd end;
  if (e.api) end.retryAfter = e.api->retryAfter;
  if (e.code == errorCode::networkChanged) end.why = cause::networkChanged;
  return end;
}

reconnectPolicy::reconnectPolicy(const reconnectTimings& timings)
    : timings_(timings), backoff_(timings.firstRetry) {}

bool reconnectPolicy::fetchDue(absl::Time now) const {
  return !lastFetch_ || now < *lastFetch_ ||
         now - *lastFetch_ >= absl::FromChrono(timings_.fetchSpacing);
}

void reconnectPolicy::fetched(absl::Time at) { lastFetch_ = at; }

void reconnectPolicy::delivered() { backoff_ = timings_.firstRetry; }

std::chrono::milliseconds reconnectPolicy::waitAfter(const streamEnd& end) {
  std::chrono::milliseconds wait = backoff_;
  switch (end.why) {
    case streamEnd::cause::failed:
      wait = std::max(wait, absl::ToChronoMilliseconds(end.retryAfter));
      break;
    case streamEnd::cause::networkChanged:
      // The old path is gone and a new one is likely there: try it now. The back-off stays
      // where it was, for the attempt after this one.
      return std::chrono::milliseconds(0);
  }
  backoff_ = std::min(backoff_ * 2, timings_.longestRetry);
  return wait;
}

}  // namespace solvarine
