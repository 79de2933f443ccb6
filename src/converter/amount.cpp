#include "converter/amount.h"

#include <algorithm>
#include <optional>
#include <string>

#include "converter/decimal.h"
#include "core/utf8.h"

namespace solvarine {
namespace {

constexpr size_t kMaxAmountBytes = 512;
constexpr size_t kMaxFractionDigits = 12;
// Digits, point and fraction together; enough for 10^15 with all twelve decimals.
constexpr size_t kMaxNumberChars = 30;

std::unexpected<Error> invalidAmount() { return fail("invalid conversion amount"); }

bool asciiDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Persian digits (U+06F0..U+06F9, UTF-8 DB B0..DB B9), Arabic-Indic digits (U+0660..U+0669,
// D9 A0..D9 A9) and the Arabic decimal and thousands separators (U+066B, U+066C) as ASCII.
// Every other byte is kept, to be refused by the syntax check.
std::string asciiNumerals(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto lead = static_cast<unsigned char>(s[i]);
    auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    char ascii = 0;
    if (lead == 0xDB && next >= 0xB0 && next <= 0xB9)
      ascii = static_cast<char>('0' + (next - 0xB0));
    if (lead == 0xD9 && next >= 0xA0 && next <= 0xA9)
      ascii = static_cast<char>('0' + (next - 0xA0));
    if (lead == 0xD9 && next == 0xAB) ascii = '.';
    if (lead == 0xD9 && next == 0xAC) ascii = ',';
    if (ascii != 0) {
      out += ascii;
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The integer part without its separators: one group, or a first group of one to three
// digits followed by groups of exactly three.
std::optional<std::string> joinedGroups(std::string_view whole) {
  std::string digits;
  size_t groups = 0;
  while (true) {
    size_t comma = whole.find(',');
    std::string_view group = whole.substr(0, comma);
    if (!asciiDigits(group)) return std::nullopt;
    bool last = comma == std::string_view::npos;
    if (groups == 0 && !last && group.size() > 3) return std::nullopt;
    if (groups > 0 && group.size() != 3) return std::nullopt;
    digits += group;
    ++groups;
    if (last) return digits;
    whole.remove_prefix(comma + 1);
  }
}

const cpp_rational& largestAmount() {
  static const cpp_rational kLargest(pow(cpp_int(10), 15));
  return kLargest;
}

}  // namespace

Result<cpp_rational> conversionParseAmount(std::string_view text) {
  if (text.size() > kMaxAmountBytes) return invalidAmount();
  std::string s = asciiNumerals(trimUnicodeSpace(text));

  std::string_view whole = s;
  std::optional<std::string_view> fraction;
  if (size_t point = s.find('.'); point != std::string::npos) {
    whole = std::string_view(s).substr(0, point);
    fraction = std::string_view(s).substr(point + 1);
    if (fraction->find('.') != std::string_view::npos) return invalidAmount();
  }

  auto number = joinedGroups(whole);
  if (!number) return invalidAmount();
  if (fraction) {
    if (fraction->size() > kMaxFractionDigits || !asciiDigits(*fraction)) return invalidAmount();
    *number += '.';
    *number += *fraction;
  }
  if (number->size() > kMaxNumberChars) return invalidAmount();

  cpp_rational value = decimalRational(*number);
  if (value > largestAmount()) return invalidAmount();
  return value;
}

}  // namespace solvarine
