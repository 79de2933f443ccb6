// The amount the user types into the converter. An amount that parses lies in 0..10^15, and the
// converter's own display of it, in either language, parses back to the same value rounded to
// the eight decimals shown.
#include <cstddef>
#include <cstdint>

#include "converter/amount.h"
#include "converter/format.h"
#include "fuzz_support.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto amount = conversionParseAmount(fuzz::text(data, size));
  if (!amount) {
    require(amount.error().message == "invalid conversion amount", "one message for every refusal");
    return 0;
  }
  static const cpp_rational largest(pow(cpp_int(10), 15));
  static const cpp_rational halfUnit(1, 200000000);  // half of the last decimal shown
  require(*amount >= 0 && *amount <= largest, "amounts lie in 0..10^15");
  cpp_rational scaled = *amount * 100000000;
  bool exact = denominator(scaled) == 1;
  for (const char* language : {"en", "fa"}) {
    auto shown = conversionFormat(*amount, language);
    auto back = conversionParseAmount(shown);
    require(back.has_value(), "a shown amount parses");
    cpp_rational diff = abs(*back - *amount);
    require(exact ? diff == 0 : diff <= halfUnit, "a shown amount is the amount, rounded");
  }
  return 0;
}
