/*
 * Each reading is reduced to boot minus monotonic and compared with the gap kept from the one
 * before, so the detector's only state is that last gap.
 */
#include "netwatch/resume.h"

#include <time.h>

#include "absl/time/time.h"

namespace solvarine {
namespace {

std::chrono::nanoseconds read(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

clockReading readClocks() { return {.boot = read(CLOCK_BOOTTIME), .monotonic = read(CLOCK_MONOTONIC)}; }

resumeDetector::resumeDetector(std::function<clockReading()> clocks, std::chrono::nanoseconds threshold)
    : clocks_(std::move(clocks)), threshold_(threshold) {}

std::optional<std::chrono::nanoseconds> resumeDetector::check() { return observe(clocks_()); }

std::string resumeReason(std::chrono::nanoseconds slept) {
  const absl::Duration d = absl::Trunc(absl::FromChrono(slept), absl::Seconds(1));
  return "resumed from suspend after " + absl::FormatDuration(d) + " asleep";
}

std::optional<std::chrono::nanoseconds> resumeDetector::observe(clockReading now) {
  const auto gap = now.boot - now.monotonic;
  // The new gap is stored before the threshold test, so short sleeps don't add up: at 2s, gaps of
  // 10s, 11s and 13s give nothing, nothing, then 2s.
  const auto previous = std::exchange(gap_, gap);
  if (!previous || gap - *previous < threshold_) return std::nullopt;
  return gap - *previous;
}

}  // namespace solvarine
