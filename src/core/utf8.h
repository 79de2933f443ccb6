#pragma once
// The few Unicode facts the system needs: validity, code-point counts and white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace solvarine {

bool validUTF8(std::string_view s);

// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when the bytes there
// are not one: overlong forms, surrogates, values past U+10FFFF and cut sequences included.
size_t utf8SequenceLength(std::string_view s, size_t i);

// `s` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, as the JSON
// writer shows it: text kept from outside input then reads the same in memory and on disk.
std::string replaceInvalidUTF8(std::string_view s);

// Number of code points in valid UTF-8 (continuation bytes are not counted).
size_t codePoints(std::string_view s);

// Unicode's White_Space property (tab, line feed, no-break space, ideographic space, ...).
bool isUnicodeSpace(char32_t c);

// `s` without Unicode white space at either end. Bytes that are not valid UTF-8 count as text.
std::string_view trimUnicodeSpace(std::string_view s);

// True when `s` holds nothing but Unicode white space (or nothing at all).
bool onlyUnicodeSpace(std::string_view s);

}  // namespace solvarine
