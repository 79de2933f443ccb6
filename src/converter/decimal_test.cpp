#include "converter/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace solvarine {
namespace {

std::string pow10(int n, std::string_view lead = "1") {
  return std::string(lead) + std::string(n, '0');
}

TEST(ShortestDecimal, ExactValueOfTheShortForm) {
  const struct {
    double in;
    std::string want;  // numerator/denominator in lowest terms
  } cases[] = {
      {600, "600"},
      {600.9, "6009/10"},
      {0.1, "1/10"},
      {0.3, "3/10"},
      {58123.45, "1162469/20"},
      {1e-6, "1/" + pow10(6)},
      {1e-7, "1/" + pow10(7)},  // written 1e-7: the exponent form must read exactly too
      {2.5e-8, "1/" + pow10(7, "4")},
      {1e21, pow10(21)},                                                    // written 1e+21
      {1.2345678901234568e+20, "12345678901234568" + std::string(4, '0')},  // not ...683968
      {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 reads as 2^53
      {1.5e300, pow10(299, "15")},
      {5e-324, "1/" + pow10(323, "2")},  // the smallest subnormal, written 5e-324
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {-2.5, "-5/2"},
      {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, shortestDecimal(c.in).str()) << c.in;
}

TEST(DecimalRational, PlainText) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"123.5", "247/2"},
      {"0.000000000001", "1/1000000000000"},
      {"0001000", "1000"},  // leading zeros are decimal, never an octal prefix
      {"-08.1", "-81/10"},
      {"1.23e2", "123"},
      // More digits than 64 bits hold: leading zeros, and a run of zeros across 18 digits.
      {"001234567890123456789012345678.9", "12345678901234567890123456789/10"},
      {pow10(26) + "1", pow10(26) + "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, decimalRational(c.in).str()) << c.in;
}

}  // namespace
}  // namespace solvarine
