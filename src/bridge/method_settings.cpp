// "settings": any subset of the settings keys on top of the current settings, saved, put in
// place, and the live feed started again for them.
#include "bridge/methods.h"
#include "market/catalog.h"
#include "prayer/cities.h"
#include "store/data_files.h"
#include "store/private_file.h"

namespace solvarine {

Result<Value> methodSettings(const methodContext& m, const command& c) {
  // An exact copy to decode on top of: a key sent replaces its field, the others stay.
  Settings next = *m.settings();
  std::shared_ptr<const std::vector<CatalogItem>> catalog = m.catalog();
  if (auto decoded = decodeParams(c, next); !decoded) return std::unexpected(decoded.error());
  next.normalize(catalogIDs(*catalog), prayerCityIDs());
  // The file first: if the disk refuses, memory keeps the settings the file still holds.
  if (auto saved = privateJSON(dataFilePath(m.dataDir(), dataFile::settings), next); !saved) {
    return std::unexpected(saved.error());
  }
  m.installSettings(std::move(next));
  // After every successful change, also when nothing changed.
  m.restartFeed();
  return m.snapshot();
}

}  // namespace solvarine
