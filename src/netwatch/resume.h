#pragma once
// A resume from suspend, seen from two clocks: CLOCK_BOOTTIME runs on while the machine sleeps
// and CLOCK_MONOTONIC stands still, so the gap between them grows by the time asleep and by
// nothing else. The bridge's one-second clock task asks; no timer of its own.
//
// faketime leaves the gap alone: with --exclude-monotonic neither clock is faked, without it
// both are moved alike.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace solvarine {

struct clockReading {
  std::chrono::nanoseconds boot{0};       // CLOCK_BOOTTIME
  std::chrono::nanoseconds monotonic{0};  // CLOCK_MONOTONIC
};

// Both clocks of this machine, read one after the other.
clockReading readClocks();

// Not thread-safe: one caller (the clock task).
class resumeDetector {
 public:
  // Shorter sleeps pass unnoticed: a connection outlives them.
  static constexpr std::chrono::seconds kThreshold{2};

  explicit resumeDetector(std::function<clockReading()> clocks = readClocks,
                          std::chrono::nanoseconds threshold = kThreshold);

  // Reads the clocks: how long the machine slept since the previous call, when that was at
  // least the threshold; nullopt otherwise, and on the first call.
  std::optional<std::chrono::nanoseconds> check();
  // The same for a reading given by the caller.
  std::optional<std::chrono::nanoseconds> observe(clockReading now);

 private:
  std::function<clockReading()> clocks_;
  std::chrono::nanoseconds threshold_;
  std::optional<std::chrono::nanoseconds> gap_;  // boot minus monotonic at the previous reading
};

// The resume as a reason for netWatcher::announce and the log: "resumed from suspend after
// 42m17s asleep".
std::string resumeReason(std::chrono::nanoseconds slept);

}  // namespace solvarine
