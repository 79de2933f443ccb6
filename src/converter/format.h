#pragma once
// The converted amount as the user reads it.

#include <optional>
#include <string>
#include <string_view>

#include "converter/rational.h"

namespace solvarine {

// At most 8 decimals, rounded half to even, trailing zeros dropped, "," between groups of three
// integer digits: 1/3 -> "0.33333333", 1500 -> "1,500". For "fa" the digits are Persian and
// the separators "٬" and "٫". No value gives "—".
std::string conversionFormat(const std::optional<cpp_rational>& value, std::string_view language);

}  // namespace solvarine
