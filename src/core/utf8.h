#pragma once
// The few Unicode facts the system needs: validity, code-point counts and white space.

#include <cstddef>
#include <string_view>

namespace solvarine {

bool validUTF8(std::string_view s);

// Number of code points in valid UTF-8 (continuation bytes are not counted).
size_t codePoints(std::string_view s);

// Unicode's White_Space property (tab, line feed, no-break space, ideographic space, ...).
bool isUnicodeSpace(char32_t c);

// `s` without Unicode white space at either end. Bytes that are not valid UTF-8 count as text.
std::string_view trimUnicodeSpace(std::string_view s);

// True when `s` holds nothing but Unicode white space (or nothing at all).
bool onlyUnicodeSpace(std::string_view s);

}  // namespace solvarine
