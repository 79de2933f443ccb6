#include <chrono>

#include "bridge/bridge.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

using MethodFn = Result<Value> (bridge::*)(const Context&, const command&);

struct Method {
  std::string_view name;
  MethodFn fn;
};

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
  static const Method kMethods[] = {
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
  for (const Method& m : kMethods) {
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
  next.normalize(*catalogCopy);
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
