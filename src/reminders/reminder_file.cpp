#include "reminders/reminder_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "store/private_file.h"

namespace solvarine {

Status validate(int64_t version, const std::vector<Reminder>& items) {
  if (version != 1 || items.size() > kMaxReminders) return fail("unsupported reminder file");
  std::unordered_set<std::string_view> seen;
  for (const Reminder& r : items) {
    if (auto valid = validate(r); !valid) return valid;
    if (!seen.insert(r.ID).second) return fail("duplicate reminder");
  }
  return {};
}

Result<reminderFile> loadReminders(const std::string& path) {
  reminderFile file;
  // Opened apart from the read so that a missing file means "no reminders yet" and any other
  // refusal keeps the platform's words, while every failure once the file is open (a directory
  // in its place, an I/O error, an oversized file) reads as one message.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a pipe must not block
  if (fd < 0) {
    if (errno == ENOENT) return file;
    return fail(systemError("open", path, errno));
  }
  ::close(fd);
  auto text = readLimited(path, kMaxReminderFileBytes);
  if (!text) return fail("could not read reminders", text.error().message);
  return decodeReminders(*text);
}

Result<reminderFile> decodeReminders(std::string_view text) {
  reminderFile file;
  if (auto decoded = decodeJSON(text, file); !decoded) return fail(decoded.error());
  if (auto valid = validate(file.Version, file.Items); !valid) return fail(valid.error());
  return file;
}

Status saveReminders(const std::string& path, int64_t version, const std::vector<Reminder>& items) {
  if (auto valid = validate(version, items); !valid) return valid;
  auto text = encodeJSON(reminderFile{version, items}, /*indent=*/true);
  if (!text) return std::unexpected(text.error());
  // Escapes and long ids can push a list of valid reminders past what the loader reads; such a
  // file would keep the program from starting, so it is never written.
  if (text->size() > kMaxReminderFileBytes) return fail("unsupported reminder file");
  return writePrivateFile(path, *text, ".reminders-");
}

}  // namespace solvarine
