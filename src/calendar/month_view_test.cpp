/*
 * Pins down the calendar page's month arithmetic with Gregorian dates worked out beforehand. Times
 * are built in Tehran's zone and results are mostly compared as ISO dates, so a failure shows the
 * day that came out. The tests go from the month's anchor to stepping between months, then to the
 * 42-cell grid and its outside flags, and end with titles, date comparison and strict parsing. A
 * few cases use UTC to show that each time keeps its own zone.
 */
#include "calendar/month_view.h"

#include <gtest/gtest.h>

#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "calendar/jalali.h"

namespace solvarine {
namespace {

// A Tehran wall-clock time, the way the calendar method reads a requested date.
ZonedTime tehran(int y, int m, int d, int hh = 0, int mm = 0) {
  return {absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, 0), reminderZone()), reminderZone()};
}

// Prints the day in the time's own zone, so a UTC result is not shifted to Tehran's date.
std::string iso(const ZonedTime& t) { return isoDate(t.day()); }

// The time of day must not matter: 23:59 on the last day of 1402 still belongs to the month that
// began on 2024-02-20.
TEST(JalaliMonthStart, NoonOfTheFirstDay) {
  const struct {
    ZonedTime t;
    const char* want;
  } cases[] = {
      {tehran(2024, 3, 31, 9, 15), "2024-03-20"},
      {tehran(2024, 3, 20), "2024-03-20"},          // the first day itself
      {tehran(2024, 3, 19, 23, 59), "2024-02-20"},  // the last day of 1402
      {tehran(2024, 1, 5), "2023-12-22"},           // back across a Gregorian year
      {tehran(2025, 3, 21), "2025-03-21"},
  };
  for (const auto& c : cases) {
    ZonedTime start = jalaliMonthStart(c.t);
    EXPECT_EQ(c.want, iso(start)) << iso(c.t);
    EXPECT_EQ(12, start.civil().hour());
    EXPECT_EQ(0, start.civil().minute());
  }
}

TEST(JalaliMonthStart, StaysInTheZoneOfTheTime) {
  // 2024-03-19 21:00 UTC is already Nowruz in Tehran but still 1402/12/29 in UTC.
  absl::Time t = absl::FromCivil(absl::CivilSecond(2024, 3, 19, 21, 0, 0), absl::UTCTimeZone());
  ZonedTime start = jalaliMonthStart({t, absl::UTCTimeZone()});
  EXPECT_EQ("2024-02-20", iso(start));
  // Compares in UTC as well, since a noon taken in Tehran's zone could carry the same date and
  // still be the wrong instant.
  EXPECT_EQ(absl::CivilSecond(2024, 2, 20, 12, 0, 0), absl::ToCivilSecond(start.at, absl::UTCTimeZone()));
}

// A delta of 1200 moves one month, just as 1 does. The later cases test the 32-day jump: from
// 2024-08-22 it lands on 2024-09-23, the second day of the next month, and is then pulled back to
// 2024-09-22.
TEST(MoveJalaliMonth, OnlyTheSignCounts) {
  const struct {
    ZonedTime from;
    int64_t delta;
    const char* want;
  } cases[] = {
      {tehran(2024, 3, 20), 0, "2024-03-20"},
      {tehran(2024, 3, 20), 1, "2024-04-20"},
      {tehran(2024, 3, 20), 2, "2024-04-20"},
      {tehran(2024, 3, 20), 30, "2024-04-20"},
      {tehran(2024, 3, 20), 1200, "2024-04-20"},
      {tehran(2024, 3, 20), -1, "2024-02-20"},
      {tehran(2024, 3, 20), -7, "2024-02-20"},
      {tehran(2024, 3, 20), -1200, "2024-02-20"},
      {tehran(2024, 9, 21), 1, "2024-09-22"},   // from the last day of a 31-day month
      {tehran(2024, 8, 22), 1, "2024-09-22"},   // 32 days from the first of a 31-day month
      {tehran(2025, 2, 19), 1, "2025-03-21"},   // out of a 30-day twelfth month
      {tehran(2025, 3, 21), -1, "2025-02-19"},
      {tehran(2024, 1, 5), 1, "2024-01-21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, iso(moveJalaliMonth(c.from, c.delta))) << iso(c.from) << " " << c.delta;
  }
}

// Each step starts from the previous result, so an error in any month length would carry on to the
// end. The walk crosses months of 31 and 30 days and the year's end.
TEST(MoveJalaliMonth, TwelveStepsMakeAYear) {
  ZonedTime month = tehran(2024, 3, 20);
  for (int i = 0; i < 12; ++i) month = moveJalaliMonth(month, 1);
  EXPECT_EQ((JalaliDate{1404, 1, 1}), jalaliDate(month));
  EXPECT_EQ((JalaliDate{1403, 12, 1}), jalaliDate(moveJalaliMonth(month, -1)));
}

// The start days cover both extremes: a Saturday start needs no leading cells, a Friday start
// needs six. With 31 days, the Friday case fills 37 cells, more than five weeks hold.
TEST(CalendarDays, SixWeeksFromTheSaturdayOnOrBefore) {
  const struct {
    ZonedTime t;
    const char* first;
    const char* last;
  } cases[] = {
      {tehran(2024, 3, 31), "2024-03-16", "2024-04-26"},  // 1403/01 starts on a Wednesday
      {tehran(2024, 4, 25), "2024-04-20", "2024-05-31"},  // 1403/02 starts on a Saturday
      {tehran(2025, 3, 25), "2025-03-15", "2025-04-25"},  // 1404/01 starts on a Friday
  };
  for (const auto& c : cases) {
    auto cells = calendarDays(c.t);
    EXPECT_EQ(c.first, iso(cells.front())) << iso(c.t);
    EXPECT_EQ(c.last, iso(cells.back())) << iso(c.t);
    EXPECT_EQ(absl::Weekday::saturday, absl::GetWeekday(cells.front().day()));
    for (int i = 0; i < kCalendarCells; ++i) {
      EXPECT_EQ(cells.front().day() + i, cells[i].day()) << i;
      EXPECT_EQ(12, cells[i].civil().hour()) << i;
    }
  }
}

TEST(CalendarDays, OutsideCellsOfNowruz1403) {
  ZonedTime anchor = jalaliMonthStart(tehran(2024, 3, 31));
  auto cells = calendarDays(anchor);
  for (int i = 0; i < kCalendarCells; ++i) {
    // The month starts on a Wednesday, so four cells come before it and its 31 days fill cells 4
    // to 34. Cells 35 to 41 belong to the next month.
    EXPECT_EQ(i < 4 || i > 34, calendarStateForDay(cells[i], anchor)) << i;
  }
  EXPECT_EQ("1402/12/26", formatJalali(jalaliDate(cells[0])));
  EXPECT_EQ("1403/01/01", formatJalali(jalaliDate(cells[4])));
  EXPECT_EQ("1403/02/01", formatJalali(jalaliDate(cells[35])));
  EXPECT_EQ("1403/02/07", formatJalali(jalaliDate(cells[41])));
}

TEST(CalendarStateForDay, ComparesYearAndMonthOnly) {
  ZonedTime anchor = tehran(2024, 3, 20, 12);      // 1403/01/01
  EXPECT_FALSE(calendarStateForDay(tehran(2024, 4, 19), anchor));  // 1403/01/31
  EXPECT_TRUE(calendarStateForDay(tehran(2024, 4, 20), anchor));   // 1403/02/01
  // The month number matches here and only the year differs, so this fails if the year is left out
  // of the comparison.
  EXPECT_TRUE(calendarStateForDay(tehran(2023, 3, 21), anchor));   // 1402/01/01
}

// One date in each month covers the whole name table, and the last case shows the year turning
// over.
TEST(JalaliMonthTitle, PersianNameAndDigits) {
  const struct {
    ZonedTime t;
    const char* want;
  } cases[] = {
      {tehran(2024, 3, 20), "فروردین ۱۴۰۳"}, {tehran(2024, 4, 20), "اردیبهشت ۱۴۰۳"},
      {tehran(2024, 5, 21), "خرداد ۱۴۰۳"},   {tehran(2024, 6, 21), "تیر ۱۴۰۳"},
      {tehran(2024, 7, 22), "مرداد ۱۴۰۳"},   {tehran(2024, 8, 22), "شهریور ۱۴۰۳"},
      {tehran(2024, 9, 22), "مهر ۱۴۰۳"},     {tehran(2024, 10, 22), "آبان ۱۴۰۳"},
      {tehran(2024, 11, 21), "آذر ۱۴۰۳"},    {tehran(2024, 12, 21), "دی ۱۴۰۳"},
      {tehran(2025, 1, 20), "بهمن ۱۴۰۳"},    {tehran(2025, 2, 19), "اسفند ۱۴۰۳"},
      {tehran(2025, 3, 21), "فروردین ۱۴۰۴"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, jalaliMonthTitle(c.t)) << iso(c.t);
}

// One instant can be two dates when the zones differ, and times a minute apart differ across
// midnight.
TEST(SameCivilDate, EachInItsOwnZone) {
  absl::Time t = absl::FromCivil(absl::CivilSecond(2024, 3, 19, 21, 0, 0), absl::UTCTimeZone());
  EXPECT_FALSE(sameCivilDate({t, reminderZone()}, {t, absl::UTCTimeZone()}));
  EXPECT_TRUE(sameCivilDate({t, reminderZone()}, tehran(2024, 3, 20, 23, 59)));
  EXPECT_FALSE(sameCivilDate(tehran(2024, 3, 20, 23, 59), tehran(2024, 3, 21)));
}

// The refused inputs fail at different checks: length, separators, digits, then the calendar.
// "+024-03-05" has the right length and dashes but no digit in front; "2024-01-00" would normalise
// to 2023-12-31, so its month no longer matches.
TEST(ParseISODate, StrictForm) {
  const struct {
    const char* in;
    bool ok;
  } cases[] = {
      {"2024-03-05", true},  {"2024-02-29", true},   {"0999-12-31", true},
      {"2024-3-5", false},   {"24-03-05", false},    {"2024/03/05", false},
      {"2025-02-30", false}, {"2023-02-29", false},  {"2024-13-01", false},
      {"2024-00-10", false}, {"2024-01-00", false},  {"", false},
      {" 2024-03-05", false}, {"2024-03-05T00:00", false}, {"+024-03-05", false},
      {"2024-03-0x", false},
  };
  for (const auto& c : cases) {
    auto day = parseISODate(c.in);
    EXPECT_EQ(c.ok, day.has_value()) << c.in;
    // A refused input holds no day to read. For an accepted one, printing it back must give the
    // same text, which shows that the fields were read correctly.
    if (day) {
      EXPECT_EQ(c.in, isoDate(*day));
    }
  }
}

}  // namespace
}  // namespace solvarine
