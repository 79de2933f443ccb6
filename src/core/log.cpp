#include "core/log.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "core/mutex.h"

namespace solvarine {
namespace {

constexpr std::string_view kLevelNames[] = {"error", "warn", "info", "debug"};

std::string_view levelName(logLevel level) { return kLevelNames[static_cast<int>(level)]; }

// Control characters (a line break from a server's message above all) would split the event
// or play tricks on a terminal; they become blanks. A cut never splits a UTF-8 sequence.
void appendClean(std::string& out, std::string_view text, size_t limit) {
  const bool tooLong = text.size() > limit;
  if (tooLong) {
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7f ? ' ' : c;
  }
  if (tooLong) out += "...";
}

std::string formatLine(logLevel level, std::string_view area, std::string_view message) {
  std::string line = absl::FormatTime("%Y-%m-%dT%H:%M:%E3SZ", absl::Now(), absl::UTCTimeZone());
  line += " solvarine-bridge: ";
  line += levelName(level);
  line += ": ";
  appendClean(line, area, 40);
  line += ": ";
  appendClean(line, message, logWriter::kMaxMessageBytes);
  line += '\n';
  return line;
}

// Writes `text` whole unless the descriptor fails for good. Only the writer thread comes here,
// so a descriptor that blocks (a full pipe) holds up nobody but it.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // Someone made the descriptor non-blocking: wait for room without spinning.
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
    } else {
      return;  // closed or broken: the line is lost, as any later one will be
    }
  }
}

}  // namespace

std::optional<logLevel> logLevelNamed(std::string_view value, bool& unknown) {
  unknown = false;
  if (value.empty()) return std::nullopt;
  for (size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (value == kLevelNames[i]) return static_cast<logLevel>(i);
  }
  unknown = true;
  return std::nullopt;
}

// Shared with the writer thread, which may outlive a writer that is destroyed while it is stuck
// in a write; it then finds `stopping` set once the write returns.
struct logWriter::State {
  int fd = -1;
  size_t capacity = 0;
  Mutex mu;
  CondVar wake;     // lines queued, or stopping
  CondVar written;  // the queue was emptied and written
  std::deque<std::string> queue ABSL_GUARDED_BY(mu);
  uint64_t droppedSinceReport ABSL_GUARDED_BY(mu) = 0;
  bool busy ABSL_GUARDED_BY(mu) = false;  // the thread is writing what it took
  bool stopping ABSL_GUARDED_BY(mu) = false;
  std::atomic<uint64_t> droppedTotal{0};

  void run() ABSL_LOCKS_EXCLUDED(mu) {
    mu.lock();  // released while the lines are written
    for (;;) {
      while (!stopping && queue.empty()) wake.wait(mu);
      if (stopping) break;
      std::deque<std::string> lines;
      lines.swap(queue);
      uint64_t lost = std::exchange(droppedSinceReport, 0);
      busy = true;
      mu.unlock();
      for (const std::string& line : lines) writeAll(fd, line);
      // The lost lines came after those just written: the queue was full when they arrived.
      if (lost > 0) {
        std::string note = absl::StrFormat("%d lines dropped: standard error was not keeping up", lost);
        writeAll(fd, formatLine(logLevel::warn, "log", note));
      }
      mu.lock();
      busy = false;
      if (queue.empty()) written.notifyAll();
    }
    mu.unlock();
  }
};

logWriter::logWriter(int fd, logLevel level, size_t queueLines)
    : s_(std::make_shared<State>()), level_(level) {
  s_->fd = fd;
  s_->capacity = queueLines;
  std::thread([s = s_] { s->run(); }).detach();
}

logWriter::~logWriter() {
  {
    MutexLock lock(s_->mu);
    s_->stopping = true;
  }
  s_->wake.notifyAll();
}

void logWriter::add(logLevel level, std::string_view area, std::string_view message) {
  if (!wants(level)) return;
  std::string line = formatLine(level, area, message);
  {
    MutexLock lock(s_->mu);
    if (s_->queue.size() >= s_->capacity) {
      ++s_->droppedSinceReport;
      ++s_->droppedTotal;
      return;
    }
    s_->queue.push_back(std::move(line));
  }
  s_->wake.notifyOne();
}

bool logWriter::flush(std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  MutexLock lock(s_->mu);
  while (!s_->queue.empty() || s_->busy) {
    if (!s_->written.waitUntil(s_->mu, until)) return s_->queue.empty() && !s_->busy;
  }
  return true;
}

uint64_t logWriter::dropped() const { return s_->droppedTotal.load(); }

namespace {

// The process's writer: set once at start-up, before other threads exist, and never freed (the
// process ends with threads still running).
logWriter* processLog = nullptr;

}  // namespace

void startLog(std::string_view setting, int fd) {
  bool unknown = false;
  std::optional<logLevel> level = logLevelNamed(setting, unknown);
  if (!level && !unknown) return;
  processLog = new logWriter(fd, level.value_or(logLevel::warn));
  if (unknown) {
    processLog->add(logLevel::warn, "log",
                    absl::StrFormat("SOLVARINE_LOG=\"%s\" is not one of error, warn, info, debug; using warn",
                                    setting));
  }
}

bool logOn(logLevel level) { return processLog && processLog->wants(level); }

void logLine(logLevel level, std::string_view area, std::string_view message) {
  if (processLog) processLog->add(level, area, message);
}

void flushLog(std::chrono::milliseconds patience) {
  if (processLog) processLog->flush(patience);
}

}  // namespace solvarine
