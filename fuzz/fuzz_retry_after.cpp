// The Retry-After header of a refused service request. Whatever the service sends, the wait is
// between 0 and 300 seconds, and a plain number of seconds within that is taken as it is.
#include <cstddef>
#include <cstdint>

#include "absl/time/time.h"
#include "fuzz_support.h"
#include "service/retry_after.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value = fuzz::text(data, size);
  absl::Duration wait = retryAfter(value, absl::FromUnixSeconds(1742535000));
  require(wait >= absl::ZeroDuration() && wait <= absl::Seconds(300), "the wait is 0 to 300 s");
  if (!value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string_view::npos &&
      std::stoi(std::string(value)) <= 300) {
    require(wait == absl::Seconds(std::stoi(std::string(value))), "plain seconds are taken as they are");
  }
  return 0;
}
