#include "converter/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace solvarine {
namespace {

constexpr size_t kBlockDigits = 18;  // 10^18 - 1 fits an unsigned 64-bit integer

cpp_int powerOfTen(unsigned exponent) { return pow(cpp_int(10), exponent); }

// The value of ASCII digits, leading zeros included, read in blocks of up to 18 digits.
// Not through cpp_int's string constructor, which reads "010" as octal 8 and fails on "09":
// amounts keep their leading zeros ("0.05" arrives as the digits "005").
cpp_int decimalDigits(std::string_view digits) {
  cpp_int value;
  while (!digits.empty()) {
    uint64_t block = 0, scale = 1;
    for (char c : digits.substr(0, kBlockDigits)) {
      block = block * 10 + static_cast<uint64_t>(c - '0');
      scale *= 10;
    }
    value *= scale;
    value += block;
    digits.remove_prefix(std::min(digits.size(), kBlockDigits));
  }
  return value;
}

}  // namespace

cpp_rational decimalRational(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  long exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view power = text.substr(e + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    exponent = std::stol(std::string(power));
    text = text.substr(0, e);
  }
  std::string digits(text);
  if (auto point = digits.find('.'); point != std::string::npos) {
    exponent -= static_cast<long>(digits.size() - point - 1);
    digits.erase(point, 1);
  }
  cpp_int whole = decimalDigits(digits);
  if (negative) whole = -whole;
  if (exponent >= 0) return cpp_rational(whole * powerOfTen(static_cast<unsigned>(exponent)));
  return cpp_rational(whole, powerOfTen(static_cast<unsigned>(-exponent)));
}

cpp_rational shortestDecimal(double v) {
  // Scientific form, because its digits are always the shortest that read back: the plain
  // form spells integers from 2^53 upwards with every digit of the binary value
  // (123456789012345683968 where 1.2345678901234568e+20 is meant).
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return decimalRational(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

}  // namespace solvarine
