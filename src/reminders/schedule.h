#pragma once
// When reminders are due, and the lists that deliveries and the front end's edits produce.
// Pure functions: the bridge holds the list, the lock and the clock.

#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "reminders/reminder.h"

namespace solvarine {

// The first delivery at the reminder's date and clock time in Tehran; each later one
// IntervalMinutes after the actual previous delivery.
absl::Time nextDue(const Reminder& r);

// Index of the reminder to deliver at `now`, or -1. Silent and finished reminders are skipped;
// the earliest due wins and list order breaks ties.
int dueIndex(const std::vector<Reminder>& items, absl::Time now);

// A copy of `items` in which item `i` has been delivered once more at `now`.
std::vector<Reminder> withDelivery(const std::vector<Reminder>& items, size_t i, absl::Time now);

// A copy of `items` with `r` in place of the item with its id, or appended when none has it.
// The stored delivery progress carries over when the schedule (date, time, repeat, interval,
// silence) is unchanged; otherwise `r` keeps the cleared progress it came with.
std::vector<Reminder> withReminder(const std::vector<Reminder>& items, Reminder r);

// A copy of `items` without any item whose id is `id`.
std::vector<Reminder> withoutReminder(const std::vector<Reminder>& items, std::string_view id);

}  // namespace solvarine
