#include "converter/format.h"

#include "core/persian_digits.h"

namespace solvarine {
namespace {

constexpr size_t kDecimals = 8;

// |value| × 10^8 as an integer, the last step rounded half to even.
mpz_class scaledHalfEven(const mpq_class& value) {
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, kDecimals);
  mpz_class numerator = abs(value.get_num()) * scale;
  const mpz_class& denominator = value.get_den();
  mpz_class quotient, remainder;
  mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), numerator.get_mpz_t(),
              denominator.get_mpz_t());
  int half = cmp(remainder * 2, denominator);
  if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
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

std::string conversionFormat(const std::optional<mpq_class>& value, std::string_view language) {
  if (!value) return "—";
  mpz_class scaled = scaledHalfEven(*value);
  std::string digits = scaled.get_str();
  if (digits.size() <= kDecimals) digits.insert(0, kDecimals + 1 - digits.size(), '0');
  std::string fraction = digits.substr(digits.size() - kDecimals);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  // Conversions never produce a negative value; one passed in keeps its sign unless it
  // rounded to zero.
  std::string text = sgn(*value) < 0 && sgn(scaled) != 0 ? "-" : "";
  text += groupThousands(std::string_view(digits).substr(0, digits.size() - kDecimals));
  if (!fraction.empty()) text += "." + fraction;
  if (language == "fa") return persianSeparators(persianDigits(text));
  return text;
}

}  // namespace solvarine
