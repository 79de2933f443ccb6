/*
 * Hands out lines as views into one reused buffer. The bytes from start_ up to end_ have been read
 * but not delivered, and each call searches them before it reads more from the descriptor. Once
 * done_ is set, later calls return nullopt without reading.
 */
#include "bridge/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace solvarine {
namespace {

std::string_view dropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string_view> LineReader::next() {
  while (!done_) {
    if (void* nl = std::memchr(buf_.data() + start_, '\n', end_ - start_)) {
      size_t at = static_cast<size_t>(static_cast<char*>(nl) - buf_.data());
      std::string_view line(buf_.data() + start_, at - start_);
      start_ = at + 1;
      return dropCR(line);
    }
    // Moving the unfinished line to the front makes room for the next read, and overwrites the
    // bytes that the previous view pointed at.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    // The pending bytes now start at 0, so a full buffer is a single line still without its "\n".
    if (end_ == buf_.size()) {
      if (buf_.size() >= kMaxBuffer) {
        done_ = true;  // too long: treated as the end of the input
        overLong_ = true;
        return std::nullopt;
      }
      buf_.resize(buf_.size() * 2);
    }
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done_ = true;
      if (end_ > start_) return dropCR(std::string_view(buf_.data() + start_, end_ - start_));
      return std::nullopt;
    }
    end_ += static_cast<size_t>(n);
  }
  return std::nullopt;
}

}  // namespace solvarine
