#pragma once
// The ten themes the front end offers, in the order it lists them.

#include <array>
#include <string_view>
#include <vector>

namespace solvarine {

struct Theme {
  std::string_view id;
  std::string_view nameFA;
  std::string_view nameEN;
};

const std::array<Theme, 10>& themes();
bool knownTheme(std::string_view id);

// Theme ids in table order, and their names: Persian when `language` is exactly "fa".
std::vector<std::string_view> themeIDs();
std::vector<std::string_view> themeNames(std::string_view language);

}  // namespace solvarine
