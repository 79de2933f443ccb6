#pragma once
// Reads command lines from a file descriptor. The buffer starts at 4 KiB and doubles up to
// 64 KiB; a line must fit in it together with its "\n".

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace solvarine {

class LineReader {
 public:
  static constexpr size_t kInitialBuffer = 4096;
  static constexpr size_t kMaxBuffer = 65536;

  explicit LineReader(int fd) : fd_(fd), buf_(kInitialBuffer) {}

  // The next line without its "\n" (and a "\r" just before it); the view stays valid until the
  // next call. nullopt when the input ends: end of file, a read error, or a line too long for
  // the buffer. A last line without "\n" is still delivered.
  std::optional<std::string_view> next();
  // Whether the input ended at a line too long for the buffer.
  bool overLong() const { return overLong_; }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool done_ = false;
  bool overLong_ = false;
};

}  // namespace solvarine
