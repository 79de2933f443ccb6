// The command table: every method the front end may call, and its handler (bridge/methods.h).
#include <chrono>
#include <span>

#include "bridge/bridge.h"
#include "bridge/methods.h"

namespace solvarine {

struct bridge::method {
  std::string_view name;
  methodHandler fn;
};

std::span<const bridge::method> bridge::methods() {
  // Static, so the span returned below stays valid after the call.
  static const method kMethods[] = {
      {"snapshot", methodSnapshot},
      {"refresh", methodRefresh},
      {"settings", methodSettings},
      {"saveReminder", methodSaveReminder},
      {"deleteReminder", methodDeleteReminder},
      {"convert", methodConvert},
      {"calendar", methodCalendar},
      {"history", methodHistory},
      {"announcement", methodAnnouncement},
  };
  return kMethods;
}

// The views point at the table's string literals, so they outlive the call.
std::vector<std::string_view> bridge::methodNames() {
  std::vector<std::string_view> names;
  for (const method& m : methods()) names.push_back(m.name);
  return names;
}

namespace {

// Counted from the moment a command's handler is found. serve runs commands one at a time, so a
// slow one delays those behind it.
constexpr auto kCommandDeadline = std::chrono::seconds(25);

}  // namespace

Result<Value> bridge::handle(const command& c) {
  for (const method& m : methods()) {
    // The first match wins: a second entry with the same name would never run.
    if (m.name != c.Method) continue;
    Context ctx = Context().withTimeout(kCommandDeadline);
    auto result = m.fn(methodContext(*this, ctx), c);
    // Reached for failed results too; serve turns their error into a failure response.
    ctx.cancel();
    return result;
  }
  return fail("unknown method");
}

}  // namespace solvarine
