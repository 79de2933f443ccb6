#include <algorithm>

#include "absl/strings/ascii.h"
#include "settings/settings.h"

namespace solvarine {

// "#rrggbb" with ASCII hex digits in either case, and nothing around it. A plain scan rather
// than <regex>, which costs more to compile than the rest of the module.
bool validColor(const std::string& s) {
  auto hex = [](char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); };
  return s.size() == 7 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), hex);
}

}  // namespace solvarine
