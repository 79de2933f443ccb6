// Market records as the fake service writes them on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace solvarine::fake {

using Json = nlohmann::ordered_json;

// One quote. Absent optionals are written as null, except TomanPrice, which is left out.
struct Rate {
  std::string ID;
  std::string Name;
  std::string NameEN;
  std::string Unit;
  std::string UnitEN;
  std::optional<double> Price;
  std::optional<double> TomanPrice;
  std::optional<double> ChangePercent;
  std::string ObservedAt;
  bool Stale = false;
  int64_t StaleAfterSeconds = 0;
};

// One catalogue entry.
struct CatalogItem {
  std::string ID;
  std::string Name;
  std::string NameEN;
  std::string Unit;
  std::string UnitEN;
  std::string Category;
};

// One day of an asset's price history.
struct HistoryDay {
  std::string Date;
  std::optional<double> Price;
  std::string ObservedAt;
};

// One announcement as listed by /announcements; ExpiresAt in Unix seconds.
struct NewsItem {
  std::string ID;
  std::string Title;
  std::string Summary;
  bool HasBody = false;
  std::optional<int64_t> ExpiresAt;
};

// The full text of one announcement, served by /announcement.
struct Article {
  std::string ID;
  std::string Title;
  std::string Summary;
  std::string Body;
};

Json toJson(const Rate& r);
Json toJson(const CatalogItem& c);
Json toJson(const HistoryDay& d);
Json toJson(const NewsItem& n);
Json toJson(const Article& a);

// Compact JSON text. Invalid UTF-8 in a string a test set is replaced instead of thrown on.
std::string dumpJson(const Json& j);

// Reads a catalogue entry; missing or mistyped members stay empty.
CatalogItem catalogItemFromJson(const Json& j);

// RFC 3339 in UTC with a "Z" suffix, whole seconds: 2025-03-21T05:34:50Z.
std::string rfc3339(std::chrono::system_clock::time_point t);
// IMF-fixdate, as in a Retry-After header: Fri, 21 Mar 2025 05:34:50 GMT.
std::string httpDate(std::chrono::system_clock::time_point t);
// yyyy-mm-dd in UTC.
std::string isoDate(std::chrono::system_clock::time_point t);

}  // namespace solvarine::fake
