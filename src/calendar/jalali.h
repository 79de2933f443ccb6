#pragma once
// Jalali (Iranian solar hijri) dates and the widget's one-line date.

#include <string>
#include <string_view>

#include "absl/time/civil_time.h"
#include "calendar/tehran_zone.h"

namespace solvarine {

struct JalaliDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31

  bool operator==(const JalaliDate&) const = default;
};

// The Jalali date of a Gregorian civil date, by the 33-year arithmetic rule (no leap table).
JalaliDate jalaliDate(absl::CivilDay gregorian);
// The Jalali date of the time's civil date in its own zone.
JalaliDate jalaliDate(const ZonedTime& t);

// "1403/01/01": four-digit year, two-digit month and day, ASCII digits.
std::string formatJalali(const JalaliDate& d);
// "2024-03-20".
std::string isoDate(absl::CivilDay d);

// The date line: Jalali, Gregorian or both (with "  •  " between) by `calendar`, in Persian
// digits when `language` is exactly "fa".
std::string formatDate(const ZonedTime& t, std::string_view calendar, std::string_view language);

}  // namespace solvarine
