#include <regex>

#include "settings/settings.h"

namespace solvarine {
namespace {

// Compiled once, when the program starts.
const std::regex kColor("^#[0-9a-fA-F]{6}$");

}  // namespace

bool validColor(const std::string& s) { return std::regex_match(s, kColor); }

}  // namespace solvarine
