/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds validation, repair and trimming on
 * that decoder. A length of 0 means malformed: validation fails on it, repair substitutes a
 * character and trimming stops. Counting code points skips the decoder and looks only at the lead
 * bytes.
 */
#include "core/utf8.h"

#include <cstdint>

namespace solvarine {
namespace {

// Decodes the code point at s[i]; returns its length, or 0 when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t decode(std::string_view s, size_t i, char32_t& out) {
  // Unsigned, since a signed char would turn bytes from 0x80 up negative and break the
  // comparisons.
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  size_t left = s.size() - i;
  uint8_t c = b(0);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  // Checks the bounds before reading, so a sequence cut off by the end of s is malformed rather
  // than read past.
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    out = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    out = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // The lead byte alone can't rule these out: E0 80 80 decodes to 0, an overlong form. E2 82 AC
    // gives 0x20AC and passes.
    if (out < 0x800 || (out >= 0xD800 && out <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    out = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
          (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (out < 0x10000 || out > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Length of the last code point of s (which must not be empty), or 0 when malformed.
size_t decodeLast(std::string_view s, char32_t& out) {
  size_t start = s.size() - 1;
  // Steps back over at most three continuation bytes, as a sequence has no more than four bytes.
  while (start > 0 && s.size() - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t n = decode(s, start, out);
  // The sequence must end exactly at the end of s: in C3 A9 80 the decoder takes two bytes of
  // three, so the stray 80 makes the result 0.
  return start + n == s.size() ? n : 0;
}

}  // namespace

size_t utf8SequenceLength(std::string_view s, size_t i) {
  char32_t c;
  return decode(s, i, c);
}

std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on one byte only, so a valid sequence right after a bad byte is kept; a cut E2 82
      // becomes two U+FFFD.
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

bool validUTF8(std::string_view s) {
  char32_t c;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char ch : s) n += (static_cast<uint8_t>(ch) & 0xC0) != 0x80;
  return n;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view s) {
  char32_t c;
  while (!s.empty()) {
    size_t n = decode(s, 0, c);
    // Tests n first, because c holds no usable value after a failed decode.
    if (n == 0 || !isUnicodeSpace(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = decodeLast(s, c);
    if (n == 0 || !isUnicodeSpace(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool onlyUnicodeSpace(std::string_view s) { return trimUnicodeSpace(s).empty(); }

}  // namespace solvarine
