// identity.json as start-up reads it. An identity that loads writes back (as after an
// enrolment) to a file that loads as the same identity; a stored key either yields its public
// half or fails with a message.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "service/identity.h"
#include "store/data_files.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Over the start-up limit: never decoded.
  if (size > dataFileRuleOf(dataFile::identity).limit) return 0;
  deviceIdentity id;
  if (!decodeJSON(fuzz::text(data, size), id)) return 0;
  auto written = encodeJSON(id, /*indent=*/true);
  require(written.has_value(), "loaded identity encodes");
  deviceIdentity again;
  require(decodeJSON(std::string_view(*written), again).has_value(), "written identity loads");
  require(again == id, "written identity reads back the same");
  if (!id.Key.empty()) {
    auto pem = publicKey(id);
    require(!pem || pem->starts_with("-----BEGIN PUBLIC KEY-----\n"), "public key is PEM");
    require(pem || !pem.error().message.empty(), "a refused key says why");
  }
  return 0;
}
