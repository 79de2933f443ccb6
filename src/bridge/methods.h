#pragma once
// The command handlers, one method_*.cpp each, and what they are given. handle.cpp holds the
// one table that routes method names to them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "bridge/protocol.h"
#include "core/context.h"
#include "core/error.h"
#include "feed/stream_message.h"
#include "json/object.h"
#include "market/records.h"
#include "reminders/reminder.h"
#include "service/api.h"
#include "settings/settings.h"

namespace solvarine {

class bridge;

// What a handler works with: the command's deadline and the few bridge operations methods
// use. A handler never sees the bridge's lock or fields; each accessor takes the state lock
// itself, and what it hands out stays valid after the lock is released.
class methodContext {
 public:
  methodContext(bridge& b, const Context& deadline) : b_(b), ctx_(deadline) {}

  // The command's 25-second deadline: every service request of the method is bound by it.
  const Context& ctx() const { return ctx_; }
  absl::Time now() const;  // the bridge's clock
  bool fixture() const;
  const std::string& dataDir() const;
  API& service() const;
  // Quotes of `ids` from the price source `source`, in one request bound by ctx().
  Result<std::vector<Rate>> prices(const std::string& source,
                                   const std::vector<std::string>& ids) const;

  // Copies of the state, taken under the state lock. The settings and the catalogue are
  // replaced whole, never changed in place, so a copy stays valid while a request waits.
  std::shared_ptr<const Settings> settings() const;
  std::shared_ptr<const std::vector<CatalogItem>> catalog() const;
  Object snapshot() const;
  // The last quote list accepted from `source`, in this run or an earlier one, for a method
  // that may answer without the service; null when there is none (always in fixture mode).
  std::shared_ptr<const std::vector<Rate>> lastKnownQuotes(const std::string& source) const;

  // Makes `next` the settings. With the same source the quotes are rebuilt in the order of its
  // assets (quotes of assets no longer selected are dropped); a new source clears them, so
  // "rates" is null until quotes of that source arrive.
  void installSettings(Settings next) const;
  // Starts the feed worker again for the current settings (nothing in fixture mode).
  void restartFeed() const;
  // Merges catalogue entries the service sent into the catalogue; no "catalog" event.
  void mergeCatalog(const std::optional<std::vector<CatalogItem>>& received) const;
  // The bridge's accept: the quotes merged and "rates" written before this returns.
  Status accept(const fetchedQuotes& batch, const Settings& settings) const;
  // Under the state lock: `edit` makes the new list from the current one, which is saved to
  // reminders.json and installed. The result is the whole new list, or the save's failure; a
  // delivery on the clock task cannot come between the read and the save.
  using reminderEdit = std::function<std::vector<Reminder>(const std::vector<Reminder>&)>;
  Result<Value> editReminders(const reminderEdit& edit) const;

 private:
  bridge& b_;
  const Context& ctx_;
};

using methodHandler = Result<Value> (*)(const methodContext& m, const command& c);

Result<Value> methodSnapshot(const methodContext& m, const command& c);
Result<Value> methodRefresh(const methodContext& m, const command& c);
Result<Value> methodSettings(const methodContext& m, const command& c);
Result<Value> methodSaveReminder(const methodContext& m, const command& c);
Result<Value> methodDeleteReminder(const methodContext& m, const command& c);
Result<Value> methodConvert(const methodContext& m, const command& c);
Result<Value> methodCalendar(const methodContext& m, const command& c);
Result<Value> methodHistory(const methodContext& m, const command& c);
Result<Value> methodAnnouncement(const methodContext& m, const command& c);

}  // namespace solvarine
