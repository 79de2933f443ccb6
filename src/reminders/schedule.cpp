/*
 * Works out when each reminder is next due, picks the one to deliver, and builds the changed
 * lists. dueIndex asks nextDue about the reminders that can still be delivered, and withDelivery
 * then records a delivery, which moves that reminder's next due time. The list functions change a
 * copy and leave the caller's list alone.
 */
#include "reminders/schedule.h"

#include <algorithm>
#include <iterator>

#include "calendar/tehran_zone.h"

namespace solvarine {
namespace {

bool sameSchedule(const Reminder& a, const Reminder& b) {
  return a.Date == b.Date && a.Hour == b.Hour && a.Minute == b.Minute && a.Repeat == b.Repeat &&
         a.IntervalMinutes == b.IntervalMinutes && a.Silent == b.Silent;
}

}  // namespace

absl::Time nextDue(const Reminder& r) {
  // With LastSent at 09:05:07 and an interval of 10, the next is due at 09:15:07; the date and
  // clock time no longer count.
  if (r.Sent > 0) return r.LastSent + absl::Minutes(r.IntervalMinutes);
  auto day = parseReminderDate(r.Date);
  // Stored reminders always have a valid date; anything else is simply never due.
  if (!day) return absl::InfiniteFuture();
  absl::CivilMinute at(day->year(), day->month(), day->day(), r.Hour, r.Minute);
  return absl::FromCivil(at, reminderZone());
}

int dueIndex(const std::vector<Reminder>& items, absl::Time now) {
  int best = -1;
  absl::Time bestDue;
  for (size_t i = 0; i < items.size(); ++i) {
    const Reminder& r = items[i];
    if (r.Silent || r.Sent >= r.Repeat) continue;
    absl::Time due = nextDue(r);
    if (now < due) continue;
    // bestDue means nothing until best is set, so that test comes first; the strict comparison
    // keeps the earlier item on a tie.
    if (best == -1 || due < bestDue) {
      best = static_cast<int>(i);
      bestDue = due;
    }
  }
  return best;
}

std::vector<Reminder> withDelivery(const std::vector<Reminder>& items, size_t i, absl::Time now) {
  std::vector<Reminder> out = items;
  // The access is unchecked, so i must be a valid index.
  out[i].Sent += 1;
  // Whole nanoseconds: the file's timestamps carry at most nine fractional digits, and a
  // LastSent that could not be written back exactly would not load again.
  out[i].LastSent = absl::UnixEpoch() + absl::Trunc(now - absl::UnixEpoch(), absl::Nanoseconds(1));
  return out;
}

std::vector<Reminder> withReminder(const std::vector<Reminder>& items, Reminder r) {
  std::vector<Reminder> out = items;
  auto stored = std::ranges::find(out, r.ID, &Reminder::ID);
  if (stored == out.end()) {
    out.push_back(std::move(r));
    return out;
  }
  // Progress has to be copied before the move below overwrites the stored item.
  if (sameSchedule(*stored, r)) {
    r.Sent = stored->Sent;
    r.LastSent = stored->LastSent;
  }
  *stored = std::move(r);
  return out;
}

std::vector<Reminder> withoutReminder(const std::vector<Reminder>& items, std::string_view id) {
  std::vector<Reminder> out;
  out.reserve(items.size());
  std::ranges::copy_if(items, std::back_inserter(out),
                       [&](const Reminder& r) { return r.ID != id; });
  return out;
}

}  // namespace solvarine
