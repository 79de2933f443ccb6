/*
 * Turns a Gregorian day into a Jalali date with integer arithmetic alone, and prints either
 * calendar as text. The date line uses the civil day of the time's own zone; an unrecognised
 * calendar name gives the Gregorian form.
 */
#include "calendar/jalali.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "core/persian_digits.h"

namespace solvarine {

JalaliDate jalaliDate(absl::CivilDay g) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t gy = g.year();
  int gm = g.month();
  int gd = g.day();
  int64_t gy2 = gm > 2 ? gy + 1 : gy;
  // From March on gy2 is gy + 1, which counts the year's own leap day. 2024-03-20 gives 1,094,997:
  // 90 cycles of 12,053 leave 10,227, then seven blocks of 1,461 leave 0, so 1403/01/01.
  int64_t days = 355666 + 365 * gy + (gy2 + 3) / 4 - (gy2 + 99) / 100 + (gy2 + 399) / 400 + gd +
                 kDaysBefore[gm - 1];
  int64_t jy = -1595 + 33 * (days / 12053);
  days %= 12053;
  jy += 4 * (days / 1461);
  days %= 1461;
  // A block's first year has 366 days: remainder 365 is still its 12/30, and 366 becomes day 0 of
  // the next year.
  if (days > 365) {
    jy += (days - 1) / 365;
    days = (days - 1) % 365;
  }
  int64_t jm, jd;
  if (days < 186) {
    jm = 1 + days / 31;
    jd = 1 + days % 31;
  } else {
    jm = 7 + (days - 186) / 30;
    jd = 1 + (days - 186) % 30;
  }
  return {static_cast<int>(jy), static_cast<int>(jm), static_cast<int>(jd)};
}

JalaliDate jalaliDate(const ZonedTime& t) { return jalaliDate(t.day()); }

std::string formatJalali(const JalaliDate& d) {
  return absl::StrFormat("%04d/%02d/%02d", d.year, d.month, d.day);
}

std::string isoDate(absl::CivilDay d) {
  return absl::StrFormat("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

std::string formatDate(const ZonedTime& t, std::string_view calendar, std::string_view language) {
  absl::CivilDay day = t.day();
  std::string line;
  if (calendar == "jalali") {
    line = formatJalali(jalaliDate(day));
  } else if (calendar == "both") {
    line = absl::StrCat(formatJalali(jalaliDate(day)), "  \u2022  ", isoDate(day));
  } else {
    line = isoDate(day);
  }
  return language == "fa" ? persianDigits(line) : line;
}

}  // namespace solvarine
