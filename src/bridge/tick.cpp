#include "bridge/bridge.h"

#include "calendar/jalali.h"
#include "store/data_files.h"
#include "store/private_file.h"

namespace solvarine {

void bridge::tick() {
  // The machine slept: every connection may have died meanwhile, and the read deadline, on a
  // clock that stood still, has not noticed. Heard here whether or not netlink is.
  if (!fixture_) {
    if (auto slept = resume_.check()) resumed(*slept);
  }
  // One reading for the whole tick, so every step agrees on what "now" is.
  absl::Time now = clock_();
  {
    MutexLock lock(mu_);
    // A tick's reminder always before its prayer; both written once the lock is released.
    if (auto delivered = reminderStep(now)) post(event("reminder", *delivered));
    if (auto prayer = prayerStep(now)) post(event("prayer", prayerObject(*prayer)));
  }
  flush();
}

std::optional<prayerMoment> bridge::prayerStep(absl::Time now) {
  auto due = prayers_.due(now, *settings_);
  if (!due) return std::nullopt;
  prayers_.Played[due->Name] = isoDate(localTehranDate(now).day());
  // A lost write only risks a repeat after a restart within the minute; the entry in memory
  // still keeps this process from announcing the prayer twice.
  (void)privateJSON(dataFilePath(dir_, dataFile::prayers), prayers_);
  return due;
}

}  // namespace solvarine
