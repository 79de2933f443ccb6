/*
 * Forces a Settings object into accepted values, in place and without reporting what changed.
 * Choices outside their accepted set fall back to a default, colours that fail the check are
 * emptied, and the asset list is filtered against the catalog. Thresholds are then pruned against
 * that filtered list, so those two steps must keep their order.
 */
#include "market/settings.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>

#include "market/themes.h"
#include "prayer/cities.h"

namespace solvarine {
namespace {

bool oneOf(const std::string& v, std::initializer_list<std::string_view> accepted) {
  return std::find(accepted.begin(), accepted.end(), v) != accepted.end();
}

// The fallback is not checked, so it must itself be one of the accepted values.
void keepOr(std::string& v, std::initializer_list<std::string_view> accepted,
            std::string_view fallback) {
  if (!oneOf(v, accepted)) v = fallback;
}

// Empty is accepted as it stands, so afterwards a colour is either valid or empty.
void cleanColor(std::string& v) {
  if (!v.empty() && !validColor(v)) v.clear();
}

std::vector<std::string> normalizedAssets(const std::vector<std::string>& wanted,
                                          const std::set<std::string_view>& known,
                                          const std::vector<CatalogItem>& catalog) {
  constexpr size_t kMaxAssets = 6;
  std::vector<std::string> kept;
  for (const std::string& id : wanted) {
    // The cap counts kept ids, so unknown ones and repeats use up no place: {usd-irt, nope,
    // usd-irt, gold-18k} gives {usd-irt, gold-18k} when the catalog has just those two.
    if (kept.size() == kMaxAssets) break;
    if (known.contains(id) && std::find(kept.begin(), kept.end(), id) == kept.end()) {
      kept.push_back(id);
    }
  }
  if (kept.empty()) {
    for (std::string_view id : {"usd-irt", "aed-irt", "gold-18k", "coin-emami"}) {
      if (known.contains(id)) kept.emplace_back(id);
    }
  }
  // The result is empty only when the catalog is empty.
  if (kept.empty() && !catalog.empty()) kept.push_back(catalog.front().ID);
  return kept;
}

}  // namespace

void Settings::normalize(const std::vector<CatalogItem>& catalog) {
  if (Font != "arad") Font = "yekan";
  const auto& cities = prayerCities();
  if (std::none_of(cities.begin(), cities.end(), [&](const auto& c) { return c.ID == PrayerCity; })) {
    PrayerCity = cities.front().ID;
  }
  keepOr(PopupPosition, {"top-right", "bottom-right"}, "top-right");
  keepOr(DesktopPosition, {"top-right", "bottom-right"}, "top-right");
  if (MovementSeconds != 30 && MovementSeconds != 60 && MovementSeconds != 120) MovementSeconds = 30;
  keepOr(PopupTiming, {"normal", "long", "extended"}, "normal");
  std::set<std::string_view> known;
  for (const CatalogItem& item : catalog) known.insert(item.ID);
  keepOr(Source, {"talair", "tgju", "bonbast", "kovalic"}, "kovalic");
  if (!knownTheme(Theme)) Theme = "pearl";
  keepOr(Language, {"fa", "en"}, "fa");
  keepOr(Layout, {"standard", "compact"}, "standard");
  // DesktopDock wins when both flags are set.
  if (DesktopDock) Topmost = false;
  keepOr(Calendar, {"jalali", "gregorian", "both"}, "both");
  cleanColor(Background);
  cleanColor(Foreground);
  cleanColor(Accent);
  Assets = normalizedAssets(Assets, known, catalog);
  std::erase_if(Thresholds, [&](const auto& entry) {
    const auto& [id, t] = entry;
    bool selected = std::find(Assets.begin(), Assets.end(), id) != Assets.end();
    // Zero takes a side out of the comparison: above 0 with below 90 stays, above 100 with below
    // 90 stays, above 90 with below 90 goes.
    return !selected || t.Above < 0 || t.Below < 0 || (t.Above > 0 && t.Below > 0 && t.Above <= t.Below);
  });
}

}  // namespace solvarine
