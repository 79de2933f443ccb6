// The reminder's link and text checks on the texts the front end may send: link, title, notes,
// location and colour, cut at 0x1F. A link that passes is a plain absolute web address, and a
// reminder that passes every rule writes to reminders.json and loads back as the same reminder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "reminders/reminder_file.h"

using namespace solvarine;
using fuzz::require;

namespace {

bool plainWebAddress(std::string_view link) {
  std::string lower = asciiLowered(link.substr(0, 8));
  size_t rest = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  return rest > 0 && link.size() > rest && link[rest] != '/' && link.size() <= 2048 &&
         validUTF8(link) && link.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = fuzz::fields(fuzz::text(data, size), 5);
  bool linkOK = validReminderLink(f[0]);
  require(!linkOK || f[0].empty() || plainWebAddress(f[0]), "accepted links are web addresses");

  Reminder r;
  r.ID = "a1";
  r.Date = "2025-03-21";
  r.Link = f[0];
  r.Title = f[1];
  r.Notes = f[2];
  r.Location = f[3];
  r.Color = f[4];
  r.Hour = 9;
  r.Repeat = 1;
  r.IntervalMinutes = 10;
  auto valid = validate(r);
  if (!valid) return 0;
  require(linkOK, "a valid reminder has a valid link");
  auto written = encodeJSON(reminderFile{1, {r}}, /*indent=*/true);
  require(written.has_value(), "a valid reminder encodes");
  auto loaded = decodeReminders(*written);
  require(loaded.has_value(), "a saved reminder loads");
  require(loaded->Items.size() == 1 && loaded->Items[0] == r, "a saved reminder reads back the same");
  return 0;
}
