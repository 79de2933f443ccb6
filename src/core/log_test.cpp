/*
 * Checks the level-name parser from a table, then drives logWriter through a real pipe. Lines are
 * queued on the test thread and written by the writer thread, so a test flushes or reads until a
 * known text appears before it judges the output. The read end sets the case: read after a flush,
 * left to fill up, or closed before the first line.
 */
#include "core/log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A pipe standing in for standard error; the test reads (or does not read) its other end.
struct Pipe {
  // Writing to a pipe whose reader is closed raises SIGPIPE, which would end the test process;
  // with it ignored, write fails with EPIPE instead.
  Pipe() {
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(0, ::pipe2(fds, O_CLOEXEC));
  }
  ~Pipe() {
    closeReader();
    ::close(fds[1]);
  }
  int writer() const { return fds[1]; }
  void closeReader() {
    if (fds[0] >= 0) ::close(fds[0]);
    // Keeps the destructor from closing the same descriptor twice.
    fds[0] = -1;
  }
  // Everything readable within `patience`, stopping early once `until` has been seen.
  std::string read(std::chrono::milliseconds patience, std::string_view until = {}) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end && (until.empty() || out.find(until) == std::string::npos)) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        // A quiet 50 ms ends the read only when no text is awaited; otherwise polling goes on
        // until patience runs out.
        if (!until.empty()) continue;
        break;
      }
      char buf[65536];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(Log, LevelNames) {
  const struct {
    const char* value;
    std::optional<logLevel> level;
    bool unknown;
  } cases[] = {{"", std::nullopt, false},          {"error", logLevel::error, false},
               {"warn", logLevel::warn, false},     {"info", logLevel::info, false},
               {"debug", logLevel::debug, false},   {"Debug", std::nullopt, true},
               {"warning", std::nullopt, true},     {"debug ", std::nullopt, true}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that never sets it fails.
    bool unknown = !c.unknown;
    EXPECT_EQ(c.level, logLevelNamed(c.value, unknown)) << c.value;
    EXPECT_EQ(c.unknown, unknown) << c.value;
  }
}

TEST(Log, OneCleanLinePerEventUpToTheLevel) {
  Pipe pipe;
  logWriter log(pipe.writer(), logLevel::info);
  log.add(logLevel::debug, "service", "not wanted");
  // The line break and the escape byte each come out as one blank, leaving "down: fake line [2J".
  log.add(logLevel::warn, "feed", "stream down:\nfake line\x1b[2J");
  log.add(logLevel::info, "start", std::string(2000, 'x'));
  ASSERT_TRUE(log.flush(20s));
  const std::string out = pipe.read(1s);
  EXPECT_THAT(out, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                                "solvarine-bridge: warn: feed: stream down: fake line \\[2J\n"
                                "[^ ]+ solvarine-bridge: info: start: x{1024}\\.\\.\\.\n"));
}

// Standard error that nobody reads fills up; callers go on, and the lines that did not fit are
// reported as soon as it drains.
TEST(Log, DropsAndCountsRatherThanWaitForAStuckReader) {
  Pipe pipe;
  logWriter log(pipe.writer(), logLevel::debug, 16);
  const std::string message(1000, 'm');
  // About 2 MB in all, far more than a default Linux pipe (64 KiB) and 16 queued lines hold, so
  // the writer thread blocks and later lines are dropped.
  for (int i = 0; i < 2000; ++i) log.add(logLevel::warn, "feed", message);
  EXPECT_GT(log.dropped(), 0u);
  const std::string out = pipe.read(20s, "lines dropped");
  EXPECT_THAT(out, HasSubstr("solvarine-bridge: warn: log: "));
  EXPECT_THAT(out, HasSubstr(" lines dropped: standard error was not keeping up\n"));
}

TEST(Log, ClosedStandardErrorIsNoTrouble) {
  Pipe pipe;
  pipe.closeReader();
  logWriter log(pipe.writer(), logLevel::debug);
  for (int i = 0; i < 100; ++i) log.add(logLevel::error, "store", "could not write");
  // A failed write gives up that line, so the queue still empties and flush succeeds.
  EXPECT_TRUE(log.flush(20s));
}

}  // namespace
}  // namespace solvarine
