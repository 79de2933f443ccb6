#include "store/throttled_writer.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "store/private_file.h"

namespace solvarine {

void writeSchedule::changed(clock::time_point now) {
  if (!waitingSince_) waitingSince_ = now;
}

std::optional<writeSchedule::clock::time_point> writeSchedule::due() const {
  if (!waitingSince_) return std::nullopt;
  if (!lastWrite_) return *waitingSince_;
  return std::max(*waitingSince_, *lastWrite_ + spacing_);
}

void writeSchedule::wrote(clock::time_point now) {
  waitingSince_.reset();
  lastWrite_ = now;
}

throttledWriter::throttledWriter(std::string path, std::chrono::steady_clock::duration spacing)
    : path_(std::move(path)), schedule_(spacing) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread nothing is written in the background; flush still writes, on its
    // caller's thread.
    logWarn("data", "no thread to save %s with; it is saved only when input ends", path_);
  }
}

throttledWriter::~throttledWriter() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

void throttledWriter::changed(Content next) {
  bool wake = false;
  {
    MutexLock lock(mu_);
    // A version already waiting has its time set: the newest one takes its place unheard.
    wake = !waiting_;
    waiting_ = std::move(next);
    schedule_.changed(std::chrono::steady_clock::now());
  }
  if (wake) cv_.notifyAll();
}

void throttledWriter::run() {
  for (;;) {
    Content next;
    {
      MutexLock lock(mu_);
      for (;;) {
        if (stop_) return;
        const auto due = schedule_.due();
        if (due && (hurry_ || std::chrono::steady_clock::now() >= *due)) break;
        if (due) {
          cv_.waitUntil(mu_, *due);
        } else {
          cv_.wait(mu_);
        }
      }
      next = std::move(waiting_);
      waiting_ = nullptr;
      // Spacing counts from the start of a write: a slow disk does not make writes closer.
      schedule_.wrote(std::chrono::steady_clock::now());
      writing_ = true;
    }
    const bool written = write(next);
    {
      MutexLock lock(mu_);
      writing_ = false;
      writes_ += written;
      if (!waiting_) hurry_ = false;
    }
    cv_.notifyAll();
  }
}

bool throttledWriter::write(const Content& content) {
  Result<std::string> text = content();
  Status written = text ? replacePrivateFile(path_, *text, ".atomic-")
                        : Status(std::unexpected(text.error()));
  if (written) {
    if (failing_) logInfo("data", "saved %s again", path_);
    logDebug("data", "saved %s", path_);
    failing_ = false;
    return true;
  }
  // A full disk or a read-only folder fails every write alike: one line for the whole run.
  if (!failing_) {
    logWarn("data", "could not save %s: %s; said once until a save works", path_,
            written.error().message);
  }
  failing_ = true;
  return false;
}

bool throttledWriter::flush(std::chrono::milliseconds patience) {
  if (!thread_.joinable()) {
    Content next;
    {
      MutexLock lock(mu_);
      next = std::move(waiting_);
      waiting_ = nullptr;
    }
    if (!next) return true;
    const bool written = write(next);
    MutexLock lock(mu_);
    writes_ += written;
    return true;
  }
  const auto until = std::chrono::steady_clock::now() + patience;
  MutexLock lock(mu_);
  if (!waiting_ && !writing_) return true;
  hurry_ = true;
  cv_.notifyAll();
  while (waiting_ || writing_) {
    // Out of patience, the thread still writes what waits as soon as it can.
    if (!cv_.waitUntil(mu_, until) && std::chrono::steady_clock::now() >= until) {
      return !waiting_ && !writing_;
    }
  }
  hurry_ = false;
  return true;
}

uint64_t throttledWriter::writes() const {
  MutexLock lock(mu_);
  return writes_;
}

}  // namespace solvarine
