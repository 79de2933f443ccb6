#pragma once
// The line protocol with the front end: one JSON document per line on standard input
// (commands) and standard output (responses and events).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/object.h"

namespace solvarine {

inline constexpr std::string_view kVersion = "1.4.1";

struct command {
  int64_t ID = 0;
  std::string Method;
  std::optional<Json> Params;  // undecoded until the method decodes it; absent means none
};

// Decodes one input line. Anything but a JSON object of this shape (or a bare null, which is
// an empty command) fails with "invalid command": the whole line is the document, so a NUL,
// a byte-order mark or any text after the object makes it invalid. Numbers beyond the double
// range and damaged text inside strings do not (see parseTolerantJSON); the method that
// decodes them refuses them.
Result<command> decodeCommand(std::string_view line);

// Decodes a command's params on top of `target`; absent params count as {}.
template <class T>
Status decodeParams(const command& c, T& target) {
  if (!c.Params) return {};
  return decodeJSON(*c.Params, target);
}

// Every event the bridge writes. event() takes no other name, so a new event has to be listed
// here, and the protocol schema test then asks for its entry in docs/protocol.schema.json.
inline constexpr std::array<std::string_view, 7> kEventNames = {
    "ready", "rates", "catalog", "connection", "reminder", "prayer", "news"};

// An event name checked against kEventNames while compiling.
class EventName {
 public:
  consteval EventName(const char* name)  // NOLINT(google-explicit-constructor): event("rates", ...)
      : name_(name) {
    // Throwing while the compiler evaluates this is a compile error naming this line.
    if (std::find(kEventNames.begin(), kEventNames.end(), name_) == kEventNames.end()) {
      throw "not an event name of kEventNames";
    }
  }
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

Object successResponse(int64_t id, Value data);
Object failureResponse(int64_t id, std::string message);
Object event(EventName name, Value data);

}  // namespace solvarine
