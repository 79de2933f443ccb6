#pragma once
// The amount the user typed, read exactly.

#include <string_view>

#include "converter/rational.h"
#include "core/error.h"

namespace solvarine {

// Reads an amount such as "1,000", "2.5", "۱۲۳٫۵" or "١٬٠٠٠": Unicode white space around it,
// Persian or Arabic-Indic digits and separators, "," only between groups of three digits,
// 1 to 12 fraction digits, at most 10^15. Anything else fails with "invalid conversion amount".
Result<cpp_rational> conversionParseAmount(std::string_view text);

}  // namespace solvarine
