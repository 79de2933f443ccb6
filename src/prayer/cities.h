#pragma once
// The fixed list of Iranian cities offered for prayer times, compiled into the program.

#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace solvarine {

struct PrayerCity {
  std::string ID;      // GeoNames id, decimal digits
  std::string Name;    // Persian script in most rows, a Latin name in some
  std::string NameEN;
  double Latitude = 0;   // degrees north
  double Longitude = 0;  // degrees east
};

template <>
struct JsonRecord<PrayerCity> {
  static constexpr auto fields = std::make_tuple(
      field("id", &PrayerCity::ID), field("name", &PrayerCity::Name),
      field("name_en", &PrayerCity::NameEN), field("latitude", &PrayerCity::Latitude),
      field("longitude", &PrayerCity::Longitude));
};

// Decodes the compiled-in list. The file is fixed and well-formed; a decoding failure is not
// reported and leaves whatever was decoded.
std::vector<PrayerCity> loadPrayerCities();

// The process-wide list, decoded once on first use and read-only afterwards. Tehran first.
const std::vector<PrayerCity>& prayerCities();

// The ids of prayerCities() in list order, as settings normalisation takes them.
const std::vector<std::string_view>& prayerCityIDs();

// The city with that id (compared byte for byte), else the first city of the list.
const PrayerCity& selectedPrayerCity(std::string_view id);

}  // namespace solvarine
