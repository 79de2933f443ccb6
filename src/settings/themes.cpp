/*
 * Holds the theme table in one constant array and answers each query by walking it. Ids and names
 * come out in the same order, so an index into one list fits the other: index 4 is "windows" and
 * "Windows blue". The returned views point at string literals and stay valid after the vectors are
 * gone.
 */
#include "settings/themes.h"

namespace solvarine {

const std::array<Theme, 10>& themes() {
  // Persian names use yeh U+06CC and keheh U+06A9; "midnight" holds a zero-width non-joiner.
  static constexpr std::array<Theme, 10> kThemes = {{
      {"midnight", "\u0646\u06cc\u0645\u0647\u200c\u0634\u0628", "Midnight"},
      {"pearl", "\u0645\u0631\u0648\u0627\u0631\u06cc\u062f", "Pearl"},
      {"emerald", "\u0632\u0645\u0631\u062f", "Emerald"},
      {"aurora", "\u0634\u0641\u0642", "Aurora"},
      {"windows", "\u0622\u0628\u06cc \u0648\u06cc\u0646\u062f\u0648\u0632", "Windows blue"},
      {"frost", "\u06cc\u062e\u06cc", "Frost"},
      {"graphite", "\u06af\u0631\u0627\u0641\u06cc\u062a", "Graphite"},
      {"rose", "\u0631\u0632", "Rose"},
      {"cobalt", "\u06a9\u0628\u0627\u0644\u062a", "Cobalt"},
      {"cloud", "\u0627\u0628\u0631", "Cloud"},
  }};
  return kThemes;
}

// Compared exactly, so "Rose" is unknown although "rose" is in the table.
bool knownTheme(std::string_view id) {
  for (const Theme& t : themes()) {
    if (t.id == id) return true;
  }
  return false;
}

std::vector<std::string_view> themeIDs() {
  std::vector<std::string_view> out;
  for (const Theme& t : themes()) out.push_back(t.id);
  return out;
}

std::vector<std::string_view> themeNames(std::string_view language) {
  std::vector<std::string_view> out;
  for (const Theme& t : themes()) out.push_back(language == "fa" ? t.nameFA : t.nameEN);
  return out;
}

}  // namespace solvarine
