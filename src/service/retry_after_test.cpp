/*
 * Runs one table of header values through retryAfter against a fixed clock, so the waits worked
 * out from dates come out the same on every run.
 */
#include "service/retry_after.h"

#include <gtest/gtest.h>

#include <string>

namespace solvarine {
namespace {

TEST(RetryAfter, SecondsAndDates) {
  const absl::Time now = absl::FromCivil(absl::CivilSecond(2025, 3, 21, 5, 35, 0), absl::UTCTimeZone());
  // Writes the date d away from now in the given form: ten minutes ahead is 600 seconds, which the
  // clamp brings down to 300.
  auto at = [&](absl::Duration d, const char* form) {
    return absl::FormatTime(form, now + d, absl::UTCTimeZone());
  };
  const char* imf = "%a, %d %b %Y %H:%M:%S GMT";
  const char* rfc850 = "%A, %d-%b-%y %H:%M:%S GMT";
  const char* asctime = "%a %b %e %H:%M:%S %Y";
  // A wanted 0 stands for a zero wait, a time already past and unreadable text alike, since
  // retryAfter answers the same for all three.
  const struct {
    std::string value;
    int64_t wantSeconds;
  } cases[] = {
      {" 120 ", 120},
      {"\t120\r\n", 120},
      {"+7", 7},
      {"0", 0},
      {"-5", 0},
      {"900", 300},
      {"2147483647", 300},
      {"3000000000", 0},  // not 32-bit, and not a date either
      {"1.5", 0},
      {"+-5", 0},
      {"12abc", 0},
      {"", 0},
      {"soon", 0},
      {at(absl::Minutes(10), imf), 300},
      {at(absl::Seconds(90), imf), 90},
      {at(-absl::Seconds(90), imf), 0},
      {at(absl::Seconds(90), rfc850), 90},
      {at(absl::Seconds(90), asctime), 90},
      {"Fri, 21 Mar 2025 05:36:30 GMT", 90},
      {"Friday, 21-Mar-25 05:36:30 GMT", 90},
      {"Fri Mar 21 05:36:30 2025", 90},
      {"Fri, 21 Mar 2025 05:36:30 +0330", 0},  // HTTP dates are GMT only
      {"Fri, 31 Feb 2025 05:36:30 GMT", 0},
  };
  for (const auto& c : cases) {
    // The quotes make blanks and an empty value visible in a failure message.
    EXPECT_EQ(absl::Seconds(c.wantSeconds), retryAfter(c.value, now)) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace solvarine
