#include "converter/decimal.h"

#include <charconv>
#include <string>

namespace solvarine {
namespace {

mpz_class powerOfTen(unsigned long exponent) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, exponent);
  return p;
}

}  // namespace

mpq_class decimalRational(std::string_view text) {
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
  mpq_class value(mpz_class(digits, 10));
  if (exponent > 0) value *= powerOfTen(static_cast<unsigned long>(exponent));
  if (exponent < 0) value /= powerOfTen(static_cast<unsigned long>(-exponent));
  value.canonicalize();
  return negative ? mpq_class(-value) : value;
}

mpq_class shortestDecimal(double v) {
  // Scientific form, because its digits are always the shortest that read back: the plain
  // form spells integers from 2^53 upwards with every digit of the binary value
  // (123456789012345683968 where 1.2345678901234568e+20 is meant).
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return decimalRational(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

}  // namespace solvarine
