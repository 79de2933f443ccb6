// The reminder methods and the reminder step of tick. Each one reads, changes and saves the
// list under the state lock in one go, so a delivery and an edit never interleave and no
// save can drop a delivery made a moment before.

#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/methods.h"
#include "core/utf8.h"
#include "reminders/schedule.h"
#include "store/data_files.h"

namespace solvarine {
namespace {

struct deleteParams {
  std::string ID;
};

}  // namespace

template <>
struct JsonRecord<deleteParams> {
  static constexpr auto fields = std::make_tuple(field("id", &deleteParams::ID));
};

Result<Value> bridge::replaceReminders(std::vector<Reminder> items) {
  if (auto saved = saveReminders(dataFilePath(dir_, dataFile::reminders), 1, items); !saved)
    return fail(saved.error());
  reminders_ = std::make_shared<const reminderFile>(reminderFile{1, std::move(items)});
  return sharedItems(reminders_);
}

std::optional<Reminder> bridge::reminderStep(absl::Time now) {
  int i = dueIndex(reminders_->Items, now);
  if (i < 0) return std::nullopt;
  // Save before installing: if the disk refuses, the same reminder stays due and the next tick
  // tries again, so a delivery is never announced without being recorded.
  if (!replaceReminders(withDelivery(reminders_->Items, static_cast<size_t>(i), now))) {
    return std::nullopt;
  }
  return reminders_->Items[static_cast<size_t>(i)];
}

Result<Value> methodSaveReminder(const methodContext& m, const command& c) {
  Reminder r;
  if (auto decoded = decodeParams(c, r); !decoded) return fail(decoded.error());
  // The id is the one text kept without a UTF-8 rule: damaged text in it is stored as U+FFFD,
  // as it would be written anyway, so the list in memory and the file agree.
  r.ID = replaceInvalidUTF8(r.ID);
  if (r.ID.empty()) {
    auto id = reminderID();
    if (!id) return fail(id.error());
    r.ID = std::move(*id);
  }
  // Delivery progress belongs to the bridge; the front end cannot set it.
  r.Sent = 0;
  r.LastSent = zeroTime();
  return m.editReminders([&](const std::vector<Reminder>& items) {
    return withReminder(items, std::move(r));
  });
}

Result<Value> methodDeleteReminder(const methodContext& m, const command& c) {
  deleteParams params;
  if (auto decoded = decodeParams(c, params); !decoded) return fail(decoded.error());
  params.ID = replaceInvalidUTF8(params.ID);  // as "saveReminder" stored it
  // Written even when nothing matched: the front end gets the list the file holds.
  return m.editReminders([&](const std::vector<Reminder>& items) {
    return withoutReminder(items, params.ID);
  });
}

}  // namespace solvarine
