#pragma once
// Diagnostics on standard error, written only when SOLVARINE_LOG asks for them. One line per
// event, the UTC time in front:
//   2025-03-21T05:34:50.123Z solvarine-bridge: warn: feed: stream down: ...
// Callers never wait for standard error: lines go through a bounded queue to a writer thread,
// and when the queue is full (standard error slow, or a pipe nobody reads) a line is dropped and
// counted, and the count is written once lines flow again. Messages must never carry a secret
// (keys, signatures, nonces, tickets, proxy passwords) or a request or reply body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"

namespace solvarine {

enum class logLevel { error, warn, info, debug };

// The level SOLVARINE_LOG's value asks for: nothing for "" (no diagnostics); nothing and
// `unknown` set for a value other than "error", "warn", "info" or "debug".
std::optional<logLevel> logLevelNamed(std::string_view value, bool& unknown);

// One writer of diagnostic lines on a file descriptor.
class logWriter {
 public:
  static constexpr size_t kQueueLines = 512;
  static constexpr size_t kMaxMessageBytes = 1024;

  // Lines up to `level` go to `fd`; the writer thread starts now.
  logWriter(int fd, logLevel level, size_t queueLines = kQueueLines);
  // Stops the thread; lines still queued are lost.
  ~logWriter();
  logWriter(const logWriter&) = delete;
  logWriter& operator=(const logWriter&) = delete;

  bool wants(logLevel level) const { return level <= level_; }
  // Queues one line; never blocks on the descriptor. Control characters in `area` and
  // `message` become blanks and an overlong message is cut, so every event stays one line.
  void add(logLevel level, std::string_view area, std::string_view message);
  // Waits until everything queued has been written, or `patience` has passed; true when done.
  bool flush(std::chrono::milliseconds patience);
  // Lines dropped so far because the queue was full.
  uint64_t dropped() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  const logLevel level_;
};

// Starts the process's diagnostics from SOLVARINE_LOG's value, writing to `fd`. An unknown
// value is reported in one warning line, and warn is used. Called once, before any other
// thread starts; with "" nothing at all is ever written.
void startLog(std::string_view setting, int fd);
// Whether the process writes lines of `level`; cheap, so call sites can skip building messages.
bool logOn(logLevel level);
void logLine(logLevel level, std::string_view area, std::string_view message);
// Gives queued lines up to `patience` to reach standard error; before the process exits.
void flushLog(std::chrono::milliseconds patience);

template <class... A>
void logError(std::string_view area, const absl::FormatSpec<A...>& format, const A&... args) {
  if (logOn(logLevel::error)) logLine(logLevel::error, area, absl::StrFormat(format, args...));
}
template <class... A>
void logWarn(std::string_view area, const absl::FormatSpec<A...>& format, const A&... args) {
  if (logOn(logLevel::warn)) logLine(logLevel::warn, area, absl::StrFormat(format, args...));
}
template <class... A>
void logInfo(std::string_view area, const absl::FormatSpec<A...>& format, const A&... args) {
  if (logOn(logLevel::info)) logLine(logLevel::info, area, absl::StrFormat(format, args...));
}
template <class... A>
void logDebug(std::string_view area, const absl::FormatSpec<A...>& format, const A&... args) {
  if (logOn(logLevel::debug)) logLine(logLevel::debug, area, absl::StrFormat(format, args...));
}

}  // namespace solvarine
