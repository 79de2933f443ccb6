// reminders.json as start-up loads it. A file that loads writes back (as saveReminders writes
// it, in the machine's zone) to text that loads as the same reminders, and every delivery time
// also reads back when written in any of a few awkward zones. The machine's zone is
// Pacific/Kiritimati (+14:00) unless TZ says otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/timestamp.h"
#include "fuzz_support.h"
#include "reminders/reminder_file.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "Pacific/Kiritimati", /*overwrite=*/0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = decodeReminders(fuzz::text(data, size));
  if (!file) return 0;
  auto written = encodeJSON(*file, /*indent=*/true);
  require(written.has_value(), "loaded reminders encode");
  auto again = decodeReminders(*written);
  require(again.has_value(), "written reminders load");
  require(again->Version == file->Version && again->Items == file->Items,
          "written reminders read back the same");
  for (const Reminder& r : file->Items) {
    for (const absl::TimeZone& zone : fuzz::oddZones()) {
      auto back = parseRFC3339(formatRFC3339(r.LastSent, zone));
      require(back && back->at == r.LastSent, "last_sent reads back in every zone");
    }
  }
  return 0;
}
