/*
 * Decodes the embedded city list into one shared static copy on first use, from which the ids and
 * single cities are then taken.
 */
#include "prayer/cities.h"

namespace solvarine {

namespace embedded {
extern const std::string_view kPrayerCitiesJson;
}

std::vector<PrayerCity> loadPrayerCities() {
  std::vector<PrayerCity> cities;
  (void)decodeJSON(embedded::kPrayerCitiesJson, cities);
  return cities;
}

const std::vector<PrayerCity>& prayerCities() {
  static const std::vector<PrayerCity> kCities = [] {
    auto cities = loadPrayerCities();
    // Every caller may take the first city as the fallback, so the list is never empty.
    if (cities.empty()) cities.push_back({"112931", "\u062a\u0647\u0631\u0627\u0646", "Tehran", 35.69439, 51.42151});
    return cities;
  }();
  return kCities;
}

const std::vector<std::string_view>& prayerCityIDs() {
  static const std::vector<std::string_view> kIDs = [] {
    std::vector<std::string_view> ids;
    // These views point into the strings of the static list, which nothing changes afterwards, so
    // they stay valid.
    for (const PrayerCity& c : prayerCities()) ids.push_back(c.ID);
    return ids;
  }();
  return kIDs;
}

const PrayerCity& selectedPrayerCity(std::string_view id) {
  const auto& cities = prayerCities();
  for (const PrayerCity& c : cities) {
    if (c.ID == id) return c;
  }
  // front() needs a non-empty list, which prayerCities() ensures.
  return cities.front();
}

}  // namespace solvarine
