#include "prayer/prayer_ledger.h"

#include "calendar/jalali.h"
#include "settings/settings.h"

namespace solvarine {

namespace {
// A moment is announced only within its first minute: no catch-up after a sleep or a restart.
constexpr absl::Duration kWindow = absl::Seconds(60);
}  // namespace

std::optional<prayerMoment> prayerLedger::due(absl::Time now, const Settings& settings) const {
  if (!settings.PrayerSound) return std::nullopt;
  return firstDue(prayerTimes(localTehranDate(now), selectedPrayerCity(settings.PrayerCity)), now);
}

std::optional<prayerMoment> prayerLedger::firstDue(std::vector<prayerMoment> moments,
                                                   absl::Time now) const {
  std::string today = isoDate(localTehranDate(now).day());
  for (prayerMoment& m : moments) {
    auto played = Played.find(m.Name);
    if (played != Played.end() && played->second == today) continue;
    absl::Duration age = now - m.At.at;
    if (age >= absl::ZeroDuration() && age < kWindow) return std::move(m);
  }
  return std::nullopt;
}

}  // namespace solvarine
