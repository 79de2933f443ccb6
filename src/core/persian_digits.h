#pragma once
// Numbers as Persian readers see them, for every module that shows one (dates, converted
// amounts).

#include <string>
#include <string_view>

namespace solvarine {

// Each ASCII digit replaced by its Persian digit (U+06F0..U+06F9); everything else unchanged.
std::string persianDigits(std::string_view s);

}  // namespace solvarine
