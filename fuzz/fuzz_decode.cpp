// The typed decoder on arbitrary documents: never crashes, what it fills always encodes, and
// from the second round on, decoding and encoding again changes nothing. (The first round may
// differ: -0.0 is written "-0", which reads back as the integer 0.)
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "market/records.h"
#include "settings/settings.h"

using namespace solvarine;

namespace {

template <class T>
std::string reencode(std::string_view text, bool mustDecode) {
  T value{};
  if (!decodeJSON(text, value) && mustDecode) __builtin_trap();
  auto out = encodeJSON(value, /*indent=*/true);
  if (!out) __builtin_trap();  // decoded values are always finite
  return *out;
}

template <class T>
void roundTrip(std::string_view text) {
  std::string once = reencode<T>(text, false);
  std::string twice = reencode<T>(once, true);
  if (reencode<T>(twice, true) != twice) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<Settings>(text);
  roundTrip<std::vector<Rate>>(text);
  roundTrip<std::vector<CatalogItem>>(text);
  return 0;
}
