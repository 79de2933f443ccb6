// The accessors a method handler is given (bridge/methods.h).
#include "bridge/bridge.h"
#include "bridge/methods.h"
#include "store/data_files.h"

namespace solvarine {

// Asks the clock on each call, so a handler that needs a single moment throughout should keep the
// value.
absl::Time methodContext::now() const { return b_.clock_(); }

bool methodContext::fixture() const { return b_.fixture_; }

// Refers to the bridge's own string, so it must not be kept beyond the bridge's life.
const std::string& methodContext::dataDir() const { return b_.dir_; }

API& methodContext::service() const { return *b_.api_; }

// Passes on the command's context, and with it any deadline. No lock is taken here, so a slow
// service does not hold up other users of the bridge.
Result<std::vector<Rate>> methodContext::prices(const std::string& source,
                                                const std::vector<std::string>& ids) const {
  return b_.fetchPrices_(ctx_, source, ids);
}

std::shared_ptr<const Settings> methodContext::settings() const { return b_.currentSettings(); }

std::shared_ptr<const std::vector<CatalogItem>> methodContext::catalog() const {
  return b_.currentCatalog();
}

Object methodContext::snapshot() const { return b_.snapshot(); }

std::shared_ptr<const std::vector<Rate>> methodContext::lastKnownQuotes(
    const std::string& source) const {
  return b_.lastKnownRates(source);
}

// Installs a new const object instead of editing the current one.
void methodContext::installSettings(Settings next) const {
  b_.installSettings(std::make_shared<const Settings>(std::move(next)));
}

void methodContext::restartFeed() const { b_.start(); }

void methodContext::mergeCatalog(const std::optional<std::vector<CatalogItem>>& received) const {
  b_.mergeReceivedCatalog(received);
}

Status methodContext::accept(const fetchedQuotes& batch, const Settings& settings) const {
  return b_.accept(batch, settings);
}

// mu_ is held from reading the items until they are replaced, so no other change made under it can
// come between and be lost. The edit runs under the lock too, so whoever needs mu_ waits for it.
Result<Value> methodContext::editReminders(const reminderEdit& edit) const {
  MutexLock lock(b_.mu_);
  return b_.replaceReminders(edit(b_.reminders_->Items));
}

}  // namespace solvarine
