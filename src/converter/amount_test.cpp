/*
 * Runs conversionParseAmount over one table of inputs and compares either the exact rational or
 * the error text. Both outcomes pass through show() as strings, so accepted and refused inputs
 * share one column. For the limits on fraction digits, value, number length and raw input bytes,
 * the table has a row just inside and a row just outside.
 */
#include "converter/amount.h"

#include <gtest/gtest.h>

#include <string>

namespace solvarine {
namespace {

// The rational prints in lowest terms, without a denominator when it is whole: "2.5" gives 5/2 and
// "0.0" gives 0. Comparing this text catches a rounding error that a comparison of doubles could
// miss.
std::string show(const Result<cpp_rational>& r) { return r ? r->str() : r.error().message; }

constexpr std::string_view kInvalid = "invalid conversion amount";

TEST(ConversionAmount, Syntax) {
  // Eleven zeros and a 1 make twelve fraction digits, the most the parser takes, with the value
  // 1/10^12. One more zero makes thirteen, which is refused rather than rounded.
  const std::string twelve = "0." + std::string(11, '0') + "1";
  const std::string thirteen = "0." + std::string(12, '0') + "1";
  const struct {
    std::string in;
    std::string_view want;
  } cases[] = {
      {"1,000", "1000"},
      {"1000", "1000"},
      {"0", "0"},
      {"0.0", "0"},
      {"007", "7"},
      // Leading zeros are decimal, never an octal prefix.
      {"010", "10"},
      {"09", "9"},
      {"0,010", "10"},
      {"0.010", "1/100"},
      {"0.09", "9/100"},
      {"۰۱۰", "10"},
      {"٠٫٠٨", "2/25"},
      {"2.5", "5/2"},
      {"12,345,678.9", "123456789/10"},
      {"۱۲۳٫۵", "247/2"},      // Persian digits and decimal separator
      {"١٬٠٠٠٫٢٥", "4001/4"},  // Arabic-Indic digits and thousands separator
      {"۱,٠٠٠.5", "2001/2"},   // scripts and separators mixed
      {" \t1,000\n", "1000"},
      {"\u00a0\u20031000\u3000", "1000"},  // no-break, em and ideographic spaces
      {twelve, "1/1000000000000"},
      {thirteen, kInvalid},
      {"1,000,000,000,000,000", "1000000000000000"},
      {"1000000000000000.000000000000", "1000000000000000"},
      {"1000000000000000.000000000001", kInvalid},
      {"1000000000000001", kInvalid},
      {"1,0000", kInvalid},
      {"10,00", kInvalid},
      {"1234,567", kInvalid},
      {",100", kInvalid},
      {"1,,000", kInvalid},
      {"1,000,", kInvalid},
      {"12.", kInvalid},
      {".5", kInvalid},
      {"1.2.3", kInvalid},
      {"1.2,5", kInvalid},
      {"+1", kInvalid},
      {"-1", kInvalid},
      {"1e3", kInvalid},
      {"1 000", kInvalid},
      {"1\u00a0000", kInvalid},
      {"", kInvalid},
      {" \u00a0 ", kInvalid},
      {"abc", kInvalid},
      {"１２", kInvalid},  // full-width digits are not accepted
      {"0x10", kInvalid},
      {std::string(31, '0'), kInvalid},  // 31 characters although tiny
      {std::string(30, '0'), "0"},
      {std::string(16, '0') + "1." + std::string(12, '0'), "1"},  // 30 characters
      {std::string(17, '0') + "1." + std::string(12, '0'), kInvalid},
      {std::string(500, ' ') + "1" + std::string(11, ' '), "1"},  // 512 bytes
      {std::string(500, ' ') + "1" + std::string(12, ' '), kInvalid},
  };
  // The 512-byte limit applies before trimming, so surrounding spaces count towards it. The
  // 30-character limit applies after trimming and after the commas are dropped, but leading zeros
  // and the point still count.
  for (const auto& c : cases) EXPECT_EQ(c.want, show(conversionParseAmount(c.in))) << c.in;
}

}  // namespace
}  // namespace solvarine
