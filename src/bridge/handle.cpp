#include <chrono>
#include <span>

#include "bridge/bridge.h"
#include "market/catalog.h"
#include "prayer/cities.h"
#include "store/private_file.h"

namespace solvarine {

struct bridge::method {
  std::string_view name;
  Result<Value> (bridge::*fn)(const Context&, const command&);
};

std::span<const bridge::method> bridge::methods() {
  static const method kMethods[] = {
      {"snapshot", &bridge::methodSnapshot},
      {"refresh", &bridge::methodRefresh},
      {"settings", &bridge::methodSettings},
      {"saveReminder", &bridge::methodSaveReminder},
      {"deleteReminder", &bridge::methodDeleteReminder},
      {"convert", &bridge::methodConvert},
      {"calendar", &bridge::methodCalendar},
      {"history", &bridge::methodHistory},
      {"announcement", &bridge::methodAnnouncement},
  };
  return kMethods;
}

std::vector<std::string_view> bridge::methodNames() {
  std::vector<std::string_view> names;
  for (const method& m : methods()) names.push_back(m.name);
  return names;
}

namespace {

constexpr auto kCommandDeadline = std::chrono::seconds(25);

// Quotes for `assets` in their order, taken from `held` (the last one when an id repeats);
// assets without a quote are left out.
std::shared_ptr<const std::vector<Rate>> reorderQuotes(const std::vector<Rate>& held,
                                                       const std::vector<std::string>& assets) {
  auto out = std::make_shared<std::vector<Rate>>();
  for (const std::string& id : assets) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if (it->ID == id) {
        out->push_back(*it);
        break;
      }
    }
  }
  return out;
}

}  // namespace

Result<Value> bridge::handle(const command& c) {
  for (const method& m : methods()) {
    if (m.name != c.Method) continue;
    Context ctx = Context().withTimeout(kCommandDeadline);
    auto result = (this->*m.fn)(ctx, c);
    ctx.cancel();
    return result;
  }
  return fail("unknown method");
}

Result<Value> bridge::methodSnapshot(const Context&, const command&) { return snapshot(); }

Result<Value> bridge::methodSettings(const Context&, const command& c) {
  Settings next;
  std::shared_ptr<const std::vector<CatalogItem>> catalogCopy;
  {
    std::lock_guard lock(mu);
    next = *settings;
    catalogCopy = catalog;
  }
  if (auto decoded = decodeParams(c, next); !decoded) return std::unexpected(decoded.error());
  next.normalize(catalogIDs(*catalogCopy), prayerCityIDs());
  // The file first: if the disk refuses, memory keeps the settings the file still holds.
  if (auto saved = privateJSON(dir + "/settings.json", next); !saved) {
    return std::unexpected(saved.error());
  }
  {
    std::lock_guard lock(mu);
    bool sameSource = settings->Source == next.Source;
    auto installed = std::make_shared<const Settings>(std::move(next));
    if (!sameSource) {
      rates = nullptr;
    } else if (rates) {
      rates = reorderQuotes(*rates, installed->Assets);
    }
    settings = std::move(installed);
  }
  start();
  return snapshot();
}

}  // namespace solvarine
