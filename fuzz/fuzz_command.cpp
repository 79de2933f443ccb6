// One input line as the front end might send it. Decoding never crashes; a line the strict
// reader takes reads the same through the tolerant one, and what the tolerant one keeps writes
// out as sound JSON; a line holding a NUL or a byte-order mark is never a command; whatever
// decodes is answerable with one well-formed response line; and params that make a valid
// reminder save to a file that loads back as that reminder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/protocol.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "json/tolerant_parse.h"
#include "market/catalog.h"
#include "prayer/cities.h"
#include "reminders/reminder_file.h"
#include "settings/settings.h"

using namespace solvarine;
using fuzz::require;

namespace {

void answer(int64_t id, const Status& decoded, const auto& value) {
  auto response = decoded ? encodeJSON(successResponse(id, value))
                          : encodeJSON(failureResponse(id, decoded.error().message));
  require(response && parseJSON(*response), "every command gets a well-formed response");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line = fuzz::text(data, size);
  auto strict = parseJSON(line);
  auto tolerant = parseTolerantJSON(line);
  require(strict.has_value() <= tolerant.has_value(), "sound JSON reads either way");
  // Comparing and writing documents recurse, so only where the nesting cannot exhaust the stack.
  bool shallow = size <= 4096;
  require(!shallow || !strict || *tolerant == *strict, "sound JSON reads the same either way");
  // What the tolerant reader keeps writes out as sound JSON (damaged text as U+FFFD), unless it
  // kept a number past the double range, which nothing writes.
  if (shallow && tolerant) {
    if (auto written = encodeJSON(*tolerant)) {
      require(parseJSON(*written).has_value(), "kept values write out as sound JSON");
    }
  }
  auto c = decodeCommand(line);
  if (!c) {
    require(encodeJSON(failureResponse(0, c.error().message)).has_value(), "invalid command encodes");
    return 0;
  }
  require(!hasNulOrByteOrderMark(line), "a NUL or a byte-order mark is never a command");

  // The widest params record: the settings update, decoded on top of the defaults.
  static const auto catalog = offlineCatalog();
  static const auto assets = catalogIDs(catalog);
  Settings s;
  auto decoded = decodeParams(*c, s);
  s.normalize(assets, prayerCityIDs());
  answer(c->ID, decoded, s);

  Reminder r;
  bool decodedReminder = decodeParams(*c, r).has_value();
  r.ID = replaceInvalidUTF8(r.ID);  // as "saveReminder" keeps it
  if (decodedReminder && validate(r)) {
    auto written = encodeJSON(reminderFile{1, {r}}, /*indent=*/true);
    require(written.has_value(), "a valid reminder encodes");
    auto loaded = decodeReminders(*written);
    require(loaded && loaded->Items.size() == 1 && loaded->Items[0] == r,
            "a valid reminder from a command saves and loads back the same");
  }
  return 0;
}
