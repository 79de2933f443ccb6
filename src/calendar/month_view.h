#pragma once
// The calendar page's month arithmetic: one Jalali month as a grid of six Saturday-to-Friday
// weeks. Every month computation goes through an anchor, 12:00 on the month's first day.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/time/civil_time.h"
#include "calendar/tehran_zone.h"
#include "core/error.h"

namespace solvarine {

// Persian month names, indexed by Jalali month - 1.
extern const std::array<std::string_view, 12> jalaliMonthNames;

inline constexpr int kCalendarCells = 42;

// 12:00 on the first day of the Jalali month holding t's civil date, in t's zone.
ZonedTime jalaliMonthStart(const ZonedTime& t);

// The anchor of the month before (delta < 0), of (0) or after (delta > 0) t's month. Only the
// sign of delta counts.
ZonedTime moveJalaliMonth(const ZonedTime& t, int64_t delta);

// 42 cells at 12:00 each, starting on the Saturday on or before the first day of t's month.
std::array<ZonedTime, kCalendarCells> calendarDays(const ZonedTime& t);

// Whether every cell of the month's grid is a well-formed date, with four-digit years on both
// calendars: the months from Farvardin of Jalali year 1 (whose leading cells show year 0000)
// to the last month whose grid ends by 9999-12-31.
bool showableMonth(const ZonedTime& t);

// "فروردین ۱۴۰۳": the month's Persian name and its year in Persian digits, in every language.
std::string jalaliMonthTitle(const ZonedTime& t);

// Whether a's civil date in a's zone is b's civil date in b's zone.
bool sameCivilDate(const ZonedTime& a, const ZonedTime& b);

// The cell's "outside" flag: its Jalali year or month differs from the anchor's.
bool calendarStateForDay(const ZonedTime& cell, const ZonedTime& anchor);

// Reads "yyyy-mm-dd" strictly: four-digit year, two-digit month and day, a day that exists.
Result<absl::CivilDay> parseISODate(std::string_view text);

}  // namespace solvarine
