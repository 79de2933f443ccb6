#include "bridge/bridge.h"

#include "core/log.h"
#include "market/catalog.h"
#include "market/last_known.h"
#include "prayer/cities.h"
#include "store/data_files.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

// A data file start-up could not use (`e`; never a missing file): said in the diagnostics log,
// then the file's rule decides. The error to end start-up with, or none to go on without it.
std::optional<Error> unusable(dataFile f, const std::string& path, const Error& e) {
  const dataFileRule& rule = dataFileRuleOf(f);
  const bool stops = rule.onUnusable == kUnusableStops;
  // A cache costs the user nothing lasting; the user's own files are worth a warning.
  const logLevel level = stops ? logLevel::error
                         : rule.onUnusable == kUnusableCache ? logLevel::info
                                                             : logLevel::warn;
  if (logOn(level)) {
    const std::string outcome = stops ? "start-up stops" : "ignored: " + std::string(rule.cost);
    logLine(level, "data", path + ": " + described(e) + "; " + outcome);
  }
  if (!stops) return std::nullopt;
  return withPrefix(rule.prefix, e);
}

// Reads `f` on top of what `target` holds: a missing file keeps it as it is; a file that is
// unusable but ignored keeps whatever a partly well-typed file supplied.
template <class T>
Status load(const std::string& dir, dataFile f, T& target) {
  const std::string path = dataFilePath(dir, f);
  Status read = readJSON(path, target, dataFileRuleOf(f).limit);
  if (read || read.error().code == errorCode::notFound) return {};
  if (auto stop = unusable(f, path, read.error())) return std::unexpected(*stop);
  return {};
}

// Fixture mode's made-up quotes: 100000, 150000, 200000, ... for the selected assets, all
// observed now, every other field empty.
std::shared_ptr<const std::vector<Rate>> fixtureQuotes(const Settings& settings, absl::Time now) {
  std::string observed = absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", now, absl::UTCTimeZone());
  auto quotes = std::make_shared<std::vector<Rate>>();
  for (size_t i = 0; i < settings.Assets.size(); ++i) {
    Rate r;
    r.ID = settings.Assets[i];
    r.Price = 100000.0 + 50000.0 * static_cast<double>(i);
    r.ObservedAt = observed;
    quotes->push_back(std::move(r));
  }
  return quotes;
}

// The last quotes of each source, as last_rates.json kept them (null when there are none). A
// cache: whatever is wrong with it costs only what it held, and is said in one line.
std::shared_ptr<const lastKnownQuotes> loadLastKnown(const std::string& dir,
                                                     const std::vector<CatalogItem>& catalog) {
  const std::string path = dataFilePath(dir, dataFile::lastRates);
  lastKnownQuotes read;
  read.Version = 0;  // a file that names no version is no file of these
  Status loaded = readJSON(path, read, dataFileRuleOf(dataFile::lastRates).limit);
  if (!loaded) {
    if (loaded.error().code != errorCode::notFound) {
      unusable(dataFile::lastRates, path, loaded.error());
    }
    return nullptr;
  }
  std::string dropped;
  auto checked = checkLastKnown(std::move(read), catalogIDs(catalog), dropped);
  if (!checked) {
    unusable(dataFile::lastRates, path, checked.error());
    return nullptr;
  }
  if (!dropped.empty()) {
    logInfo("data", "%s: ignored %s%s", path, dropped,
            checked->Sources.empty() ? "" : "; the rest is kept");
  }
  if (checked->Sources.empty()) return nullptr;
  return std::make_shared<const lastKnownQuotes>(std::move(*checked));
}

}  // namespace

Result<std::unique_ptr<bridge>> openBridge(const std::string& dir, bool fixture,
                                           BridgeOptions options) {
  if (auto made = makeDirectories(dir); !made) return std::unexpected(made.error());

  auto api = std::make_unique<API>(options.serviceHost, options.clock);
  bridgeState state;
  state.catalog = std::make_shared<const std::vector<CatalogItem>>(offlineCatalog());

  Settings settings;
  if (auto read = load(dir, dataFile::settings, settings); !read) {
    return std::unexpected(read.error());
  }
  // Cleaned in memory only: the file is rewritten by the next "settings" command.
  settings.normalize(catalogIDs(*state.catalog), prayerCityIDs());
  state.settings = std::make_shared<const Settings>(std::move(settings));

  // Whatever a partly well-typed file supplied is kept; a null map decodes as empty.
  if (auto read = load(dir, dataFile::prayers, state.prayers); !read) {
    return std::unexpected(read.error());
  }

  // Handed to the client: a missing file means the device enrols on first use.
  deviceIdentity identity;
  if (auto read = load(dir, dataFile::identity, identity); !read) {
    return std::unexpected(read.error());
  }
  api->setIdentity(std::move(identity));
  api->setPersist([path = dataFilePath(dir, dataFile::identity)](const deviceIdentity& id) {
    return privateJSON(path, id);
  });

  const std::string remindersPath = dataFilePath(dir, dataFile::reminders);
  auto reminders = loadReminders(remindersPath);  // a missing file is an empty list
  if (!reminders) {
    if (auto stop = unusable(dataFile::reminders, remindersPath, reminders.error())) {
      return std::unexpected(*stop);
    }
    reminders = reminderFile{};
  }
  state.reminders = std::make_shared<const reminderFile>(std::move(*reminders));

  if (auto read = load(dir, dataFile::news, state.news); !read) {
    return std::unexpected(read.error());
  }

  if (fixture) {
    state.rates = fixtureQuotes(*state.settings, options.clock());
  } else {
    state.lastKnown = loadLastKnown(dir, *state.catalog);
  }
  return std::make_unique<bridge>(dir, fixture, std::move(options), std::move(api),
                                  std::move(state));
}

}  // namespace solvarine
