// The RFC 3339 reader (observation times, "last_sent"). A time that reads writes back in its
// own offset as text that reads as the same instant and offset and writes the same again, and
// in any zone as text that reads as the same instant.
#include <cstddef>
#include <cstdint>

#include "absl/time/time.h"
#include "core/timestamp.h"
#include "fuzz_support.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = parseRFC3339(fuzz::text(data, size));
  if (!t) return 0;
  std::string own = formatRFC3339(*t);
  auto back = parseRFC3339(own);
  require(back && back->at == t->at, "a time reads back as the same instant");
  require(t->at == zeroTime() || back->offsetSeconds == t->offsetSeconds,
          "a time reads back with its own offset");
  require(formatRFC3339(*back) == own, "the written form is stable");
  auto utc = parseRFC3339(formatRFC3339(t->at, 0));
  require(utc && utc->at == t->at, "a time written in UTC reads back");
  for (const absl::TimeZone& zone : fuzz::oddZones()) {
    auto again = parseRFC3339(formatRFC3339(t->at, zone));
    require(again && again->at == t->at, "a time written in any zone reads back");
  }
  return 0;
}
