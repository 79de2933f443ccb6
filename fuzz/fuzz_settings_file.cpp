// settings.json as start-up reads it: decoded on top of the defaults, then normalised. Settings
// that load write back (as the "settings" method saves them) to a file that loads as the same
// settings, and normalising them again changes nothing.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "market/catalog.h"
#include "prayer/cities.h"
#include "settings/settings.h"
#include "store/data_files.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Over the start-up limit: never decoded.
  if (size > dataFileRuleOf(dataFile::settings).limit) return 0;
  static const auto catalog = offlineCatalog();
  static const auto assets = catalogIDs(catalog);
  Settings s;
  if (!decodeJSON(fuzz::text(data, size), s)) return 0;
  s.normalize(assets, prayerCityIDs());
  auto written = encodeJSON(s, /*indent=*/true);
  require(written.has_value(), "loaded settings encode");
  Settings again;
  require(decodeJSON(std::string_view(*written), again).has_value(), "written settings load");
  require(again == s, "written settings read back the same");
  again.normalize(assets, prayerCityIDs());
  require(again == s, "normalised settings stay as they are");
  return 0;
}
