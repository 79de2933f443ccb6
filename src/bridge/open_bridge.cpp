#include "bridge/bridge.h"

#include "core/log.h"
#include "market/catalog.h"
#include "prayer/cities.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

// A data file start-up could not use, and what it does about that. A missing file is normal.
void reportUnusable(const std::string& path, const Status& read, logLevel level,
                    std::string_view outcome) {
  if (read || read.error().notFound || !logOn(level)) return;
  logLine(level, "data", path + ": " + described(read.error()) + "; " + std::string(outcome));
}

}  // namespace

Result<std::unique_ptr<bridge>> openBridge(const std::string& dir, bool fixture,
                                           BridgeOptions options) {
  if (auto made = makeDirectories(dir); !made) return std::unexpected(made.error());

  auto catalog = std::make_shared<const std::vector<CatalogItem>>(offlineCatalog());
  auto b = std::make_unique<bridge>(dir, fixture, std::move(options));
  b->catalog = catalog;

  Settings settings;
  if (auto read = readJSON(dir + "/settings.json", settings, 65536); !read && !read.error().notFound) {
    reportUnusable(dir + "/settings.json", read, logLevel::error, "start-up stops");
    return std::unexpected(withPrefix("settings: ", read.error()));
  }
  // Cleaned in memory only: the file is rewritten by the next "settings" command.
  settings.normalize(catalogIDs(*catalog), prayerCityIDs());
  b->settings = std::make_shared<const Settings>(std::move(settings));

  // A lost ledger only risks announcing a prayer twice, so no failure here stops start-up;
  // whatever a partly well-typed file supplied is kept, and a null map decodes as empty.
  reportUnusable(dir + "/prayers.json", readJSON(dir + "/prayers.json", b->prayers, 4096), logLevel::warn,
                 "ignored: a prayer may be announced twice today");

  // Read straight into the client: a missing file means the device enrols on first use.
  const std::string identityPath = dir + "/identity.json";
  if (auto read = readJSON(identityPath, b->api.identity, 4096); !read && !read.error().notFound) {
    reportUnusable(identityPath, read, logLevel::error, "start-up stops");
    return std::unexpected(withPrefix("identity: ", read.error()));
  }
  b->api.persist = [identityPath](const deviceIdentity& id) { return privateJSON(identityPath, id); };

  // A damaged file stops start-up rather than starting empty: the next save would replace
  // the user's reminders with an empty list.
  auto reminders = loadReminders(dir + "/reminders.json");
  if (!reminders) {
    reportUnusable(dir + "/reminders.json", std::unexpected(reminders.error()), logLevel::error,
                   "start-up stops");
    return std::unexpected(reminders.error());
  }
  b->reminders = std::make_shared<const reminderFile>(std::move(*reminders));

  // A lost seen list only risks showing an announcement again, so no failure here matters.
  reportUnusable(dir + "/news.json", readJSON(dir + "/news.json", b->news, 65536), logLevel::warn,
                 "ignored: announcements may be shown again");

  if (fixture) {
    std::string observed = absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", b->clock(), absl::UTCTimeZone());
    auto quotes = std::make_shared<std::vector<Rate>>();
    for (size_t i = 0; i < b->settings->Assets.size(); ++i) {
      Rate r;
      r.ID = b->settings->Assets[i];
      r.Price = 100000.0 + 50000.0 * static_cast<double>(i);
      r.ObservedAt = observed;
      quotes->push_back(std::move(r));
    }
    b->rates = std::move(quotes);
  }
  return b;
}

}  // namespace solvarine
