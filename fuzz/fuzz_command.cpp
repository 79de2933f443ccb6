// One input line as the front end might send it: decoding must never crash, and whatever
// decodes must be answerable with one well-formed response line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/protocol.h"
#include "market/catalog.h"
#include "market/settings.h"

using namespace solvarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto c = decodeCommand(line);
  if (!c) {
    if (encodeJSON(failureResponse(0, c.error().message))->empty()) __builtin_trap();
    return 0;
  }
  // The widest params record: the settings update, decoded on top of the defaults.
  static const auto catalog = offlineCatalog();
  Settings s;
  auto decoded = decodeParams(*c, s);
  s.normalize(catalog);
  auto response = decoded ? encodeJSON(successResponse(c->ID, s))
                          : encodeJSON(failureResponse(c->ID, decoded.error().message));
  if (!response || !parseJSON(*response)) __builtin_trap();
  return 0;
}
