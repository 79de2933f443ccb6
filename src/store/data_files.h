#pragma once
// The files of the data directory: the name of each, how many bytes of it are read, and what
// start-up does when one is there but unusable (too large, unreadable, not well-formed, a value
// of the wrong type). A missing file is never a failure: the defaults stand. The first five are
// the user's state; last_rates.json is a cache the bridge can always do without.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace solvarine {

enum class dataFile { settings, identity, reminders, news, prayers, lastRates };

struct dataFileRule {
  enum class unusable {
    stopsStartup,  // start-up ends with the file's message, after `prefix`
    ignored,       // start-up goes on with what the file supplied, if anything
    cache,         // start-up goes on without any of it, and the next write replaces it
  };
  dataFile file;
  std::string_view name;  // inside the data directory
  size_t limit;           // bytes read at most; a longer file is unusable
  unusable onUnusable;
  std::string_view prefix;  // before the message of a file that stops start-up
  std::string_view cost;    // what ignoring the file costs, for the diagnostics log
};

inline constexpr auto kUnusableStops = dataFileRule::unusable::stopsStartup;
inline constexpr auto kUnusableIgnored = dataFileRule::unusable::ignored;
inline constexpr auto kUnusableCache = dataFileRule::unusable::cache;

inline constexpr dataFileRule kDataFiles[] = {
    {dataFile::settings, "settings.json", 65536, kUnusableStops, "settings: ", ""},
    {dataFile::identity, "identity.json", 4096, kUnusableStops, "identity: ", ""},
    // Its loader reads and checks it (reminders/reminder_file.h), and its message stands alone.
    // A damaged file stops start-up rather than starting empty: the next save would replace
    // the user's reminders with an empty list.
    {dataFile::reminders, "reminders.json", size_t{24} << 20, kUnusableStops, "", ""},
    {dataFile::news, "news.json", 65536, kUnusableIgnored, "", "announcements may be shown again"},
    {dataFile::prayers, "prayers.json", 4096, kUnusableIgnored, "",
     "a prayer may be announced twice today"},
    // The last quotes of each source (market/last_known.h): never in fixture mode. Four lists of
    // at most six quotes take a few kilobytes; the limit leaves room for what a reply may hold.
    {dataFile::lastRates, "last_rates.json", size_t{1} << 20, kUnusableCache, "",
     "no last-known quotes until the service answers"},
};

// Rows in the order of dataFile, one for each.
static_assert([] {
  for (size_t i = 0; i < std::size(kDataFiles); ++i) {
    if (static_cast<size_t>(kDataFiles[i].file) != i) return false;
  }
  return std::size(kDataFiles) == static_cast<size_t>(dataFile::lastRates) + 1;
}());

constexpr const dataFileRule& dataFileRuleOf(dataFile f) {
  return kDataFiles[static_cast<size_t>(f)];
}

// The file's path in the data directory `dir`.
inline std::string dataFilePath(const std::string& dir, dataFile f) {
  return dir + "/" + std::string(dataFileRuleOf(f).name);
}

}  // namespace solvarine
