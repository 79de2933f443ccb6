#include "core/utf8.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

TEST(Utf8, ValidityAndCodePoints) {
  EXPECT_TRUE(validUTF8("abc \u06f1\U0001F600"));
  EXPECT_FALSE(validUTF8("\xc0\x80"));          // overlong NUL
  EXPECT_FALSE(validUTF8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(validUTF8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(validUTF8("\xe2\x82"));          // truncated
  EXPECT_EQ(3u, codePoints("a\u06f1\U0001F600"));
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ("x y", trimUnicodeSpace("\u00a0\u3000 x y\t\u2009\u00a0"));
  EXPECT_EQ("\u200bx", trimUnicodeSpace("\u200bx "));  // zero-width space is not white space
  EXPECT_TRUE(onlyUnicodeSpace("   "));
  EXPECT_FALSE(onlyUnicodeSpace(" \xff "));
}

}  // namespace
}  // namespace solvarine
