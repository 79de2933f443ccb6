#include "core/persian_digits.h"

namespace solvarine {

std::string persianDigits(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      // U+06F0 + n is 0xDB 0xB0+n in UTF-8.
      out += '\xDB';
      out += static_cast<char>(0xB0 + (c - '0'));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace solvarine
