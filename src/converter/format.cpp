/*
 * Turns an exact rational into display text with integer arithmetic, so no binary fraction can
 * disturb the rounding. The value is first scaled to a whole number of 10^-8 units, and its digit
 * string is then cut into integer and fraction parts.
 */
#include "converter/format.h"

#include "core/persian_digits.h"

namespace solvarine {
namespace {

constexpr size_t kDecimals = 8;

// |value| × 10^8 as an integer, the last step rounded half to even.
cpp_int scaledHalfEven(const cpp_rational& value) {
  static const cpp_int kScale = pow(cpp_int(10), kDecimals);
  const cpp_int numerator = abs(boost::multiprecision::numerator(value)) * kScale;
  const cpp_int denominator = boost::multiprecision::denominator(value);
  cpp_int quotient, remainder;
  divide_qr(numerator, denominator, quotient, remainder);
  // Doubling the remainder finds a tie exactly, with no division. 15/10^9 is 1.5 units: a tie on
  // odd 1, so it goes to 2; 5/10^9 is 0.5 and stays at 0.
  int half = cpp_int(remainder * 2).compare(denominator);
  if (half > 0 || (half == 0 && bit_test(quotient, 0))) ++quotient;
  return quotient;
}

std::string groupThousands(std::string_view digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string persianSeparators(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ',') {
      out += "٬";
    } else if (c == '.') {
      out += "٫";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string conversionFormat(const std::optional<cpp_rational>& value, std::string_view language) {
  if (!value) return "—";
  cpp_int scaled = scaledHalfEven(*value);
  std::string digits = scaled.str();
  // Pads to nine digits so one is left for the integer part: 33333333 becomes 033333333, shown as
  // 0.33333333.
  if (digits.size() <= kDecimals) digits.insert(0, kDecimals + 1 - digits.size(), '0');
  std::string fraction = digits.substr(digits.size() - kDecimals);
  // If all eight are zeros, npos + 1 wraps to 0 and the whole fraction goes.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  // Conversions never produce a negative value; one passed in keeps its sign unless it
  // rounded to zero.
  std::string text = value->sign() < 0 && !scaled.is_zero() ? "-" : "";
  text += groupThousands(std::string_view(digits).substr(0, digits.size() - kDecimals));
  if (!fraction.empty()) text += "." + fraction;
  if (language == "fa") return persianSeparators(persianDigits(text));
  return text;
}

}  // namespace solvarine
