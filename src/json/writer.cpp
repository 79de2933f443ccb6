/*
 * Builds JSON text by appending to one string as the calls arrive. Every key and value first
 * passes through beforeValue, which uses the stack of open levels and the afterKey_ flag to place
 * commas and line breaks; strings and doubles are then formatted by the two free functions.
 * Callers must balance begin and end calls and give a key before each object member, as nothing
 * here checks the order. A non-finite number does not stop the output but sets failed_ for good.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

namespace solvarine {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that may be copied unchanged; everything else goes through the slow path.
constexpr bool plain(unsigned char c) {
  // DEL (0x7F) counts as plain. Bytes from 0x80 up do not, because they must first be checked as
  // UTF-8.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendUnicodeEscape(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// Length of a well-formed UTF-8 sequence at s[i] (i points at a byte >= 0x80), or 0.
size_t utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  // 0xC0 and 0xC1 could only start overlong forms, and bytes from 0xF5 up would pass U+10FFFF, so
  // neither can lead a sequence.
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  // The second byte alone settles these cases: ED A0 80 would be U+D800, and A0 is above 9F.
  unsigned c1 = at(i + 1);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  return n;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // The run may be empty. Every branch after it moves i forward by at least one byte, which is
    // what ends the loop.
    size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendUnicodeEscape(out, c); break;  // controls and < > &
      }
      ++i;
      continue;
    }
    size_t n = utf8Length(s, i);
    if (n == 0) {
      // Only one byte is skipped, so a cut sequence such as E2 80 yields two replacements and any
      // sound text after it is kept.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some JavaScript parsers.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The last byte is A8 or A9, and its low bit selects 2028 or 2029.
      appendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) & 1));
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

void appendJsonNumber(std::string& out, double v) {
  // Always start from the shortest scientific digits: to_chars' fixed form would print every
  // binary digit of a large integer (123456789012345683968 rather than 123456789012345680000).
  char buf[64];
  // v must be finite, since the code below relies on finding an 'e'. The longest result, such as
  // -1.7976931348623157e+308, has 24 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // to_chars writes at least two exponent digits (1e-07); 1e-7 is the conventional form.
    // Positive exponents here are 21 or more and never have a leading zero.
    size_t e = sci.find('e');
    // Keeps the 'e' and its sign: 1.5e-08 becomes "1.5e-" and then "8".
    out.append(sci.substr(0, e + 2));
    std::string_view exp = sci.substr(e + 2);
    if (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out.append(exp);
    return;
  }
  // Taking the sign from the text rather than from v < 0 keeps it for negative zero, which prints
  // as -0.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  char digitBuf[32];
  size_t n = 0;
  // Drops the point, leaving at most 17 digits: 1.25e+01 gives "125" with exponent 1.
  for (char c : sci.substr(0, e)) {
    if (c != '.') digitBuf[n++] = c;
  }
  std::string_view digits(digitBuf, n);
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  if (exponent < 0) {
    // 1.25e-02 has exponent -2, so one zero follows the point: 0.0125.
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
    // 1e+05 has one digit and needs six places, so five zeros are added.
    out += digits;
    out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    // With digits "125" and exponent 1 the point goes after two digits: 12.5.
    out.append(digits.substr(0, static_cast<size_t>(exponent) + 1));
    out += '.';
    out.append(digits.substr(static_cast<size_t>(exponent) + 1));
  }
}

void JsonWriter::newline() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::beforeValue() {
  // The key has already written the comma and line break for this member, so its value adds
  // nothing.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  if (indent_) newline();
}

void JsonWriter::open(char c) {
  // Must precede the push, because the comma belongs to the enclosing level.
  beforeValue();
  out_ += c;
  levels_.push_back({});
}

void JsonWriter::close(char c) {
  // Needs an open level. It is popped before the line break so that the bracket lines up with the
  // parent's indent; an empty container closes at once, as {} or [].
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (indent_ && !empty) newline();
  out_ += c;
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view k) {
  beforeValue();
  appendJsonString(out_, k);
  out_ += indent_ ? ": " : ":";
  // Set only after beforeValue has run, which would otherwise take the key for a value and leave
  // out the comma.
  afterKey_ = true;
}

void JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
}

void JsonWriter::integer(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::unsignedInteger(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::number(double v) {
  beforeValue();
  if (!std::isfinite(v)) {
    // The 0 only keeps the text well formed; failed_ is what tells the caller to discard it.
    failed_ = true;
    out_ += '0';
    return;
  }
  appendJsonNumber(out_, v);
}

void JsonWriter::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

}  // namespace solvarine
