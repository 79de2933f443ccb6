/*
 * Brings a settings record into its accepted values, field by field and in place. Most strings and
 * numbers are compared with a short list or a table and overwritten by a fallback when nothing
 * matches, while a malformed colour is emptied instead. Thresholds are filtered by the selected
 * assets, so Assets has to be settled before them.
 */
#include "settings/settings.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>

#include "settings/price_sources.h"
#include "settings/themes.h"

namespace solvarine {
namespace {

// Accepted is deduced apart from T, so string literals can be compared with a std::string field
// and plain ints with an int64_t.
template <class T, class Accepted>
void keepOr(T& v, std::initializer_list<Accepted> accepted, Accepted fallback) {
  if (std::find(accepted.begin(), accepted.end(), v) == accepted.end()) v = fallback;
}

void cleanColor(std::string& v) {
  if (!v.empty() && !validColor(v)) v.clear();
}

std::vector<std::string> normalizedAssets(const std::vector<std::string>& wanted,
                                          std::span<const std::string_view> catalog) {
  const std::set<std::string_view> known(catalog.begin(), catalog.end());
  constexpr size_t kMaxAssets = 6;
  std::vector<std::string> kept;
  for (const std::string& id : wanted) {
    if (kept.size() == kMaxAssets) break;
    if (known.contains(id) && std::find(kept.begin(), kept.end(), id) == kept.end()) {
      kept.push_back(id);
    }
  }
  if (kept.empty()) {
    // The catalogue may lack some of these defaults, so each is checked as well; its first entry
    // serves when none is there.
    for (std::string_view id : {"usd-irt", "aed-irt", "gold-18k", "coin-emami"}) {
      if (known.contains(id)) kept.emplace_back(id);
    }
  }
  if (kept.empty() && !catalog.empty()) kept.emplace_back(catalog.front());
  return kept;
}

}  // namespace

void Settings::normalize(std::span<const std::string_view> catalog,
                         std::span<const std::string_view> prayerCities) {
  if (Font != "arad") Font = "yekan";
  // An empty city list would leave no fallback: the city then stays as it is.
  if (!prayerCities.empty() &&
      std::find(prayerCities.begin(), prayerCities.end(), PrayerCity) == prayerCities.end()) {
    PrayerCity = prayerCities.front();
  }
  keepOr(PopupPosition, {"top-right", "bottom-right"}, "top-right");
  keepOr(DesktopPosition, {"top-right", "bottom-right"}, "top-right");
  keepOr(MovementSeconds, {30, 60, 120}, 30);
  keepOr(PopupTiming, {"normal", "long", "extended"}, "normal");
  if (!findPriceSource(Source)) Source = kDefaultPriceSource;
  if (!knownTheme(Theme)) Theme = "pearl";
  keepOr(Language, {"fa", "en"}, "fa");
  keepOr(Layout, {"standard", "compact"}, "standard");
  if (DesktopDock) Topmost = false;
  keepOr(Calendar, {"jalali", "gregorian", "both"}, "both");
  cleanColor(Background);
  cleanColor(Foreground);
  cleanColor(Accent);
  Assets = normalizedAssets(Assets, catalog);
  std::erase_if(Thresholds, [&](const auto& entry) {
    const auto& [id, t] = entry;
    bool selected = std::find(Assets.begin(), Assets.end(), id) != Assets.end();
    // Zero means no limit, so the two sides are compared only when both are set: above 100 with
    // below 90 stays, 100 with 100 goes.
    return !selected || t.Above < 0 || t.Below < 0 || (t.Above > 0 && t.Below > 0 && t.Above <= t.Below);
  });
}

}  // namespace solvarine
