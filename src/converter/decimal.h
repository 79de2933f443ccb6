#pragma once
// Exact rationals from decimal text. Quotes arrive as 64-bit floats; the converter reads each
// one as the short decimal a person would write for it (600.9, not the binary fraction
// nearest to it), so that typed amounts and quoted prices meet without binary noise.

#include <string_view>

#include "converter/rational.h"

namespace solvarine {

// The value of ASCII decimal text: digits, an optional "." with digits, an optional exponent
// ("e", a sign or none, digits), an optional leading "-". The caller has checked the syntax.
cpp_rational decimalRational(std::string_view text);

// The value of the shortest decimal that reads back to `v`: 600.9 for 600.9, 1/10^7 for 1e-7,
// 123456789012345680000 for 1.2345678901234568e+20. `v` must be finite.
cpp_rational shortestDecimal(double v);

}  // namespace solvarine
