#pragma once
// Which prayer notices were given, so that each prayer is announced once a day, also across
// restarts. Stored as prayers.json; guarded by the bridge's state lock.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "json/codec.h"
#include "prayer/prayer_times.h"

namespace solvarine {

struct Settings;

struct prayerLedger {
  // Prayer name -> the Tehran date (yyyy-mm-dd) it was last announced. Keys a hand-edited
  // file brought stay and are written back.
  std::map<std::string, std::string> Played;

  // The first prayer of today (Tehran) for the settings' city that came less than a minute
  // before `now` and was not announced today; nothing when "prayer_sound" is off. Reads only.
  std::optional<prayerMoment> due(absl::Time now, const Settings& settings) const;

  // The first of `moments`, in their order, not yet announced on now's Tehran date and less
  // than a minute old at `now`.
  std::optional<prayerMoment> firstDue(std::vector<prayerMoment> moments, absl::Time now) const;
};

template <>
struct JsonRecord<prayerLedger> {
  static constexpr auto fields = std::make_tuple(field("played", &prayerLedger::Played));
};

}  // namespace solvarine
