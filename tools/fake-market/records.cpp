/*
 * Turns market records into JSON and time points into text. The toJson overloads build ordered
 * objects, so the order in which members are set is the order on the wire, and dumpJson makes the
 * final text. catalogItemFromJson goes the other way and accepts incomplete input. The time
 * functions differ only in the format they pass to formatUtc.
 */
#include "records.h"

#include <chrono>
#include <ctime>

namespace solvarine::fake {
namespace {

// Keeps an absent value apart from a real zero: 0.0 is written as 0.0, an empty optional as null.
Json optionalNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

std::string formatUtc(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // strftime's %a and %b follow the C locale, which is what HTTP dates need.
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  // n is 0 when the text does not fit in buf, which gives an empty string; the longest format used
  // here, the HTTP date, needs 29 characters.
  return std::string(buf, n);
}

std::string stringMember(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json toJson(const Rate& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["name"] = r.Name;
  j["name_en"] = r.NameEN;
  j["unit"] = r.Unit;
  j["unit_en"] = r.UnitEN;
  j["price"] = optionalNumber(r.Price);
  if (r.TomanPrice) j["toman_price"] = *r.TomanPrice;
  j["change_percent"] = optionalNumber(r.ChangePercent);
  j["observed_at"] = r.ObservedAt;
  j["is_stale"] = r.Stale;
  j["stale_after_seconds"] = r.StaleAfterSeconds;
  return j;
}

Json toJson(const CatalogItem& c) {
  return Json{{"id", c.ID},     {"name", c.Name},      {"name_en", c.NameEN},
              {"unit", c.Unit}, {"unit_en", c.UnitEN}, {"category", c.Category}};
}

Json toJson(const HistoryDay& d) {
  return Json{{"date", d.Date}, {"price", optionalNumber(d.Price)}, {"observed_at", d.ObservedAt}};
}

Json toJson(const NewsItem& n) {
  Json j{{"id", n.ID}, {"title", n.Title}, {"summary", n.Summary}, {"has_body", n.HasBody}};
  // Left out when absent, not written as null the way a HistoryDay price is.
  if (n.ExpiresAt) j["expires_at"] = *n.ExpiresAt;
  return j;
}

Json toJson(const Article& a) {
  return Json{{"id", a.ID}, {"title", a.Title}, {"summary", a.Summary}, {"body", a.Body}};
}

// The false keeps non-ASCII text as plain UTF-8 without escapes; a stray byte such as 0xFF comes
// out as U+FFFD.
std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

CatalogItem catalogItemFromJson(const Json& j) {
  if (!j.is_object()) return {};
  return CatalogItem{stringMember(j, "id"),   stringMember(j, "name"),    stringMember(j, "name_en"),
                     stringMember(j, "unit"), stringMember(j, "unit_en"), stringMember(j, "category")};
}

std::string rfc3339(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y-%m-%dT%H:%M:%SZ"); }

std::string httpDate(std::chrono::system_clock::time_point t) {
  return formatUtc(t, "%a, %d %b %Y %H:%M:%S GMT");
}

std::string isoDate(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y-%m-%d"); }

}  // namespace solvarine::fake
