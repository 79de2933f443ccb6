#pragma once
// Every date and clock time the system shows or schedules by is read in Iran's zone, whatever
// zone the machine itself is set to.

#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace solvarine {

// An instant together with the zone its calendar fields are read in.
struct ZonedTime {
  absl::Time at;
  absl::TimeZone zone;

  absl::CivilSecond civil() const { return absl::ToCivilSecond(at, zone); }
  absl::CivilDay day() const { return absl::ToCivilDay(at, zone); }
};

// "Asia/Tehran" from the machine's zoneinfo; when the machine has none, the copy of that zone's
// rules compiled into the program; if even that fails, a fixed +03:30 zone.
absl::TimeZone reminderZone();

// `now` read in the Tehran zone. The instant itself is never shifted.
ZonedTime localTehranDate(absl::Time now);

}  // namespace solvarine
