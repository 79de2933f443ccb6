#include "calendar/month_view.h"

#include "absl/strings/str_cat.h"
#include "calendar/jalali.h"
#include "core/persian_digits.h"

namespace solvarine {

const std::array<std::string_view, 12> jalaliMonthNames = {
    "\u0641\u0631\u0648\u0631\u062f\u06cc\u0646",        // Farvardin
    "\u0627\u0631\u062f\u06cc\u0628\u0647\u0634\u062a",  // Ordibehesht
    "\u062e\u0631\u062f\u0627\u062f",                    // Khordad
    "\u062a\u06cc\u0631",                                // Tir
    "\u0645\u0631\u062f\u0627\u062f",                    // Mordad
    "\u0634\u0647\u0631\u06cc\u0648\u0631",              // Shahrivar
    "\u0645\u0647\u0631",                                // Mehr
    "\u0622\u0628\u0627\u0646",                          // Aban
    "\u0622\u0630\u0631",                                // Azar
    "\u062f\u06cc",                                      // Dey
    "\u0628\u0647\u0645\u0646",                          // Bahman
    "\u0627\u0633\u0641\u0646\u062f",                    // Esfand
};

namespace {

// Noon keeps every cell safely inside its civil day, whatever a daylight-saving shift does.
ZonedTime noonOf(absl::CivilDay day, const absl::TimeZone& zone) {
  return {absl::FromCivil(absl::CivilSecond(day.year(), day.month(), day.day(), 12, 0, 0), zone),
          zone};
}

// Days since the last Saturday: 0 on Saturday, 1 on Sunday, ..., 6 on Friday.
int daysSinceSaturday(absl::CivilDay day) {
  switch (absl::GetWeekday(day)) {
    case absl::Weekday::saturday: return 0;
    case absl::Weekday::sunday: return 1;
    case absl::Weekday::monday: return 2;
    case absl::Weekday::tuesday: return 3;
    case absl::Weekday::wednesday: return 4;
    case absl::Weekday::thursday: return 5;
    case absl::Weekday::friday: return 6;
  }
  return 0;
}

bool twoDigits(std::string_view s, size_t at) {
  return s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}

int number(std::string_view s, size_t at, size_t len) {
  int n = 0;
  for (size_t i = at; i < at + len; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

}  // namespace

ZonedTime jalaliMonthStart(const ZonedTime& t) {
  absl::CivilDay day = t.day();
  // CivilDay arithmetic carries across month and year boundaries.
  return noonOf(day - (jalaliDate(day).day - 1), t.zone);
}

ZonedTime moveJalaliMonth(const ZonedTime& t, int64_t delta) {
  ZonedTime start = jalaliMonthStart(t);
  // One day before the first is in the previous month; 32 days after it, in the next (no
  // Jalali month is longer than 31 days).
  if (delta < 0) return jalaliMonthStart(noonOf(start.day() - 1, start.zone));
  if (delta > 0) return jalaliMonthStart(noonOf(start.day() + 32, start.zone));
  return start;
}

std::array<ZonedTime, kCalendarCells> calendarDays(const ZonedTime& t) {
  ZonedTime start = jalaliMonthStart(t);
  absl::CivilDay first = start.day() - daysSinceSaturday(start.day());
  std::array<ZonedTime, kCalendarCells> cells;
  for (int i = 0; i < kCalendarCells; ++i) cells[i] = noonOf(first + i, start.zone);
  return cells;
}

bool showableMonth(const ZonedTime& t) {
  return jalaliDate(jalaliMonthStart(t)).year >= 1 &&
         calendarDays(t).back().day().year() <= 9999;
}

std::string jalaliMonthTitle(const ZonedTime& t) {
  JalaliDate j = jalaliDate(t);
  return absl::StrCat(std::string(jalaliMonthNames[j.month - 1]), " ",
                      persianDigits(absl::StrCat(j.year)));
}

bool sameCivilDate(const ZonedTime& a, const ZonedTime& b) { return a.day() == b.day(); }

bool calendarStateForDay(const ZonedTime& cell, const ZonedTime& anchor) {
  JalaliDate c = jalaliDate(cell);
  JalaliDate a = jalaliDate(anchor);
  return c.year != a.year || c.month != a.month;
}

Result<absl::CivilDay> parseISODate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !twoDigits(text, 0) ||
      !twoDigits(text, 2) || !twoDigits(text, 5) || !twoDigits(text, 8)) {
    return fail("invalid date: want yyyy-mm-dd");
  }
  int y = number(text, 0, 4), m = number(text, 5, 2), d = number(text, 8, 2);
  absl::CivilDay day(y, m, d);
  // CivilDay normalises 2025-02-30 to 2025-03-02; a date that moved did not exist.
  if (m < 1 || m > 12 || day.month() != m || day.day() != d) return fail("invalid date: no such day");
  return day;
}

}  // namespace solvarine
