/*
 * Checks the displayed text against a table of exact values. They are written as fractions because
 * a tie such as 15/10^9 has no exact double, and the half-even rule could not be tested with one.
 */
#include "converter/format.h"

#include <gtest/gtest.h>

#include "converter/decimal.h"

namespace solvarine {
namespace {

// "n/d" or "n" as an exact rational.
cpp_rational q(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return decimalRational(text);
  // Both parts may carry a decimal point or sign; the denominator must not be zero.
  return decimalRational(text.substr(0, slash)) / decimalRational(text.substr(slash + 1));
}

TEST(ConversionFormat, RoundingGroupsAndDigits) {
  // For the carry, 199999999999/200000000000 is 99999999.9995 units, which rounds to 100000000 and
  // prints as 1. "FA" keeps ASCII digits because the language is matched exactly.
  const struct {
    std::optional<cpp_rational> value;
    std::string_view language;
    std::string_view want;
  } cases[] = {
      {q("1/3"), "en", "0.33333333"},
      {q("2/3"), "en", "0.66666667"},
      {q("5/2"), "en", "2.5"},
      {q("1500"), "en", "1,500"},
      {q("1000000000000000"), "en", "1,000,000,000,000,000"},
      {q("999"), "en", "999"},
      {q("123456789/10"), "en", "12,345,678.9"},
      {q("0"), "en", "0"},
      {q("5/1000000000"), "en", "0"},            // half-way, 0 is even
      {q("15/1000000000"), "en", "0.00000002"},  // half-way, 2 is even
      {q("25/1000000000"), "en", "0.00000002"},
      {q("35/1000000000"), "en", "0.00000004"},
      {q("51/10000000000"), "en", "0.00000001"},    // just above half-way
      {q("199999999999/200000000000"), "en", "1"},  // rounding carries into the integer part
      {q("99999999999/100000000000"), "en", "1"},
      {q("1/100000000"), "en", "0.00000001"},
      {q("-5/2"), "en", "-2.5"},
      {q("-1/1000000000"), "en", "0"},
      {q("1235"), "fa", "۱٬۲۳۵"},
      {q("1234567/2"), "fa", "۶۱۷٬۲۸۳٫۵"},
      {q("1/3"), "fa", "۰٫۳۳۳۳۳۳۳۳"},
      {q("1500"), "FA", "1,500"},
      {std::nullopt, "en", "—"},
      {std::nullopt, "fa", "—"},
  };
  for (const auto& c : cases) {
    // A failure prints the exact fraction, since the rounded text would hide which side of a tie
    // it was on.
    EXPECT_EQ(c.want, conversionFormat(c.value, c.language))
        << (c.value ? c.value->str() : "none") << " " << c.language;
  }
}

}  // namespace
}  // namespace solvarine
