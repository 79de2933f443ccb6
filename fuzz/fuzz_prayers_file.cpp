// prayers.json as start-up reads it. A ledger that loads writes back (as after a notice) to a
// file that loads as the same ledger, and asking it what is due never fails.
#include <cstddef>
#include <cstdint>

#include "absl/time/time.h"
#include "fuzz_support.h"
#include "prayer/prayer_ledger.h"
#include "settings/settings.h"
#include "store/data_files.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Over the start-up limit: never decoded.
  if (size > dataFileRuleOf(dataFile::prayers).limit) return 0;
  prayerLedger ledger;
  if (!decodeJSON(fuzz::text(data, size), ledger)) return 0;
  static const Settings settings;
  // Dhuhr in Tehran on 2025-03-21 is at about 12:09.
  (void)ledger.due(absl::FromUnixSeconds(1742546400), settings);
  auto written = encodeJSON(ledger, /*indent=*/true);
  require(written.has_value(), "ledger encodes");
  prayerLedger again;
  require(decodeJSON(std::string_view(*written), again).has_value(), "written ledger loads");
  require(again.Played == ledger.Played, "written ledger reads back the same");
  return 0;
}
