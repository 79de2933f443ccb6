/*
 * Runs the digit conversion over a table, from the empty string to text mixing scripts.
 */
#include "core/persian_digits.h"

#include <gtest/gtest.h>

#include <string>

namespace solvarine {
namespace {

TEST(PersianDigits, ReplacesOnlyAsciiDigits) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"0123456789", "\u06f0\u06f1\u06f2\u06f3\u06f4\u06f5\u06f6\u06f7\u06f8\u06f9"},
      {"12.5%", "\u06f1\u06f2.\u06f5%"},
      {"abc", "abc"},
      {"\u06f1\u06f4 \u0645\u0647\u0631 3", "\u06f1\u06f4 \u0645\u0647\u0631 \u06f3"},
  };
  // In the last row only the ASCII 3 changes; bytes of multi-byte characters are never in '0' to
  // '9'.
  for (const auto& c : cases) EXPECT_EQ(c.want, persianDigits(c.in)) << c.in;
}

}  // namespace
}  // namespace solvarine
