#pragma once
// What every fuzz target shares: a property that must hold, and the input split into fields.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "absl/time/time.h"

namespace solvarine::fuzz {

// Stops the run when a property fails; libFuzzer then saves the input. The message says which.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each 0x1F (the unit separator), for targets that take several texts;
// missing fields are empty.
inline std::vector<std::string_view> fields(std::string_view in, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    size_t cut = in.find('\x1f');
    if (cut == std::string_view::npos) break;
    out.push_back(in.substr(0, cut));
    in.remove_prefix(cut + 1);
  }
  out.push_back(in);
  out.resize(count);
  return out;
}

// Zones with the widest offsets, odd minutes, and local mean times with seconds in them.
inline const std::vector<absl::TimeZone>& oddZones() {
  static const auto zones = [] {
    std::vector<absl::TimeZone> out;
    for (const char* name : {"Pacific/Kiritimati", "Etc/GMT+12", "Asia/Kathmandu", "Asia/Tehran",
                             "Africa/Monrovia", "Pacific/Chatham"}) {
      absl::TimeZone z;
      require(absl::LoadTimeZone(name, &z), "zone loads");
      out.push_back(z);
    }
    return out;
  }();
  return zones;
}

}  // namespace solvarine::fuzz
