#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/methods.h"
#include "calendar/jalali.h"
#include "calendar/month_view.h"
#include "prayer/cities.h"
#include "prayer/prayer_times.h"

namespace solvarine {
namespace {

struct calendarParams {
  std::string Date;  // any day of the month to start from, yyyy-mm-dd; empty means today
  int64_t Delta = 0;  // only the sign counts
};

// One grid cell. Fields in ascending key order, as every object the program assembles.
struct calendarDay {
  std::string Date;
  int64_t Day = 0;
  std::string Jalali;
  bool Outside = false;
  bool Today = false;
};

}  // namespace

template <>
struct JsonRecord<calendarParams> {
  static constexpr auto fields = std::make_tuple(field("date", &calendarParams::Date),
                                                 field("delta", &calendarParams::Delta));
};

template <>
struct JsonRecord<calendarDay> {
  static constexpr auto fields = std::make_tuple(
      field("date", &calendarDay::Date), field("day", &calendarDay::Day),
      field("jalali", &calendarDay::Jalali), field("outside", &calendarDay::Outside),
      field("today", &calendarDay::Today));
};

namespace {

constexpr int64_t kMaxCalendarOffset = 1200;

std::vector<calendarDay> dayObjects(const ZonedTime& anchor, const ZonedTime& now) {
  std::vector<calendarDay> days;
  days.reserve(kCalendarCells);
  for (const ZonedTime& cell : calendarDays(anchor)) {
    JalaliDate j = jalaliDate(cell);
    days.push_back({isoDate(cell.day()), j.day, formatJalali(j), calendarStateForDay(cell, anchor),
                    sameCivilDate(cell, now)});
  }
  return days;
}

}  // namespace

Result<Value> methodCalendar(const methodContext& m, const command& c) {
  calendarParams params;
  if (auto decoded = decodeParams(c, params); !decoded) return std::unexpected(decoded.error());
  ZonedTime now = localTehranDate(m.now());
  ZonedTime start = now;
  if (!params.Date.empty()) {
    auto day = parseISODate(params.Date);
    if (!day) return std::unexpected(day.error());
    start = {absl::FromCivil(*day, reminderZone()), reminderZone()};
  }
  if (params.Delta < -kMaxCalendarOffset || params.Delta > kMaxCalendarOffset) {
    return fail("invalid calendar offset");
  }
  ZonedTime anchor = moveJalaliMonth(start, params.Delta);
  // Past the ends of four-digit years a cell could not be written as a date at all.
  if (!showableMonth(anchor)) return fail("invalid date: out of range");
  const std::string cityID = m.settings()->PrayerCity;
  // Today's times whatever month is shown: the page shows them beside the grid.
  std::vector<Object> prayers;
  for (const prayerMoment& m : prayerTimes(now, selectedPrayerCity(cityID))) {
    prayers.push_back(prayerObject(m));
  }
  Object result;
  result.set("month", isoDate(anchor.day()))
      .set("title", jalaliMonthTitle(anchor))
      .set("days", dayObjects(anchor, now))
      .set("prayers", std::move(prayers));
  return result;
}

}  // namespace solvarine
