#pragma once
// reminders.json: the user's reminders with their own loader and writer. Every write goes
// through saveReminders, so the file on disk always satisfies every reminder rule and always
// loads again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/codec.h"
#include "reminders/reminder.h"
#include "store/data_files.h"

namespace solvarine {

inline constexpr size_t kMaxReminders = 1000;
inline constexpr size_t kMaxReminderFileBytes = dataFileRuleOf(dataFile::reminders).limit;

// The user's reminders as stored in reminders.json. Guarded by the bridge's state lock.
struct reminderFile {
  int64_t Version = 1;
  std::vector<Reminder> Items;
};

template <>
struct JsonRecord<reminderFile> {
  static constexpr auto fields = std::make_tuple(field("version", &reminderFile::Version),
                                                 field("items", &reminderFile::Items));
};

// "unsupported reminder file" for a version other than 1 or more than 1,000 items; otherwise
// the first item's rule failure, or "duplicate reminder" for an id already seen, in list order.
Status validate(int64_t version, const std::vector<Reminder>& items);

// The text of reminders.json decoded on top of the default file and checked: the decoder's
// message, or the first rule the file breaks.
Result<reminderFile> decodeReminders(std::string_view text);

// The file at `path`; a missing file is an empty list (and nothing is created). A file that
// cannot be read or is over 24 MiB fails with "could not read reminders"; text that does not
// decode or breaks a rule fails with the decoder's or the rule's message.
Result<reminderFile> loadReminders(const std::string& path);

// Validates, then replaces `path` atomically (mode 0600, ".reminders-" temporary name). On
// failure the previous file stays as it was.
Status saveReminders(const std::string& path, int64_t version, const std::vector<Reminder>& items);

// The items of a shared file, sharing its ownership: for results and the snapshot.
inline std::shared_ptr<const std::vector<Reminder>> sharedItems(
    const std::shared_ptr<const reminderFile>& file) {
  return {file, &file->Items};
}

}  // namespace solvarine
