#pragma once
// The converter's exact numbers: Boost.Multiprecision's arbitrary-precision integers and
// rationals (header-only). Quotes may be as large as the largest double, about 2^1024, and as
// small as its smallest subnormal, so no fixed width would do.
//
// Read decimal text with decimalRational (converter/decimal.h), never with cpp_int's string
// constructor: that one takes a leading 0 as an octal prefix ("010" is 8, "09" throws).

#include <boost/multiprecision/cpp_int.hpp>

namespace solvarine {

using boost::multiprecision::cpp_int;
using boost::multiprecision::cpp_rational;

}  // namespace solvarine
