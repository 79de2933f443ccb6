#include "bridge/protocol.h"

#include "core/text.h"
#include "json/tolerant_parse.h"

namespace solvarine {

template <>
struct JsonRecord<command> {
  static constexpr auto fields =
      std::make_tuple(field("id", &command::ID), field("method", &command::Method));
};

Result<command> decodeCommand(std::string_view line) {
  // Tolerant: a value the reader cannot hold must not cost the command its id; the method's
  // own decoding refuses it with a message of its own.
  auto parsed = parseTolerantJSON(line);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return fail("invalid command");
  command c;
  if (!decodeJSON(*parsed, c)) return fail("invalid command");
  if (parsed->is_object()) {
    // Params are moved, not copied: a deeply nested value must not cost a deep copy. As for
    // every other field, keys match without regard to case and a later one wins.
    Json* params = nullptr;
    for (auto& [key, value] : parsed->items()) {
      if (equalsIgnoreCase(key, "params")) params = &value;
    }
    if (params && !params->is_null()) c.Params = std::move(*params);
  }
  return c;
}

Object successResponse(int64_t id, Value data) {
  Object o;
  o.set("data", std::move(data)).set("id", id);
  return o;
}

Object failureResponse(int64_t id, std::string message) {
  Object o;
  o.set("error", std::move(message)).set("id", id);
  return o;
}

Object event(EventName name, Value data) {
  Object o;
  o.set("data", std::move(data)).set("event", std::string(name.name()));
  return o;
}

}  // namespace solvarine
