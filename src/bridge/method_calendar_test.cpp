/*
 * Sends the "calendar" command through a bridge with a set clock and checks the encoded result:
 * the first day of the month, its title, 42 day cells and the prayers of today. The first call
 * opens the bridge, so a test can change the clock or write settings.json before it. Expected
 * dates are given on both calendars, which lets the cell positions be checked by counting from the
 * first day of the month.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/bridge_test_fixture.h"

namespace solvarine {
namespace {

// Unless a test changes it, now is 10:00 in Tehran on 2024-03-31, which is 1403/01/12 and falls in
// cell 15 of its month.
class CalendarMethod : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    now = tehranTime(2024, 3, 31, 10, 0);
  }

  // The "calendar" result as written on the wire, or the failure message.
  std::string call(std::optional<std::string> params) {
    // Opened only once; later calls in the same test reuse the bridge.
    if (!b) open();
    command c;
    c.Method = "calendar";
    if (params) c.Params = Json::parse(*params);
    auto result = b->handle(c);
    if (!result) return result.error().message;
    return encodeJSON(*result).value();
  }
  // Parses without exceptions, so when call() returns an error message the failed expectation
  // prints that message.
  Json result(std::optional<std::string> params) {
    std::string text = call(std::move(params));
    auto parsed = Json::parse(text, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << text;
    return parsed;
  }
  // The date is put into the JSON text as it is, so it must not need escaping.
  Json month(const std::string& date, int64_t delta = 0) {
    return result(R"({"date":")" + date + R"(","delta":)" + std::to_string(delta) + "}");
  }
};

// Positions in the grid, from 0 to 41, of the cells that belong to a neighbouring month.
std::vector<int> outsideCells(const Json& r) {
  std::vector<int> out;
  for (size_t i = 0; i < r["days"].size(); ++i) {
    if (r["days"][i]["outside"].get<bool>()) out.push_back(static_cast<int>(i));
  }
  return out;
}

// Both ends are included: range(0, 3) gives 0, 1, 2, 3. It is empty when from is greater than to.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// 1403/01/01 is Wednesday 2024-03-20 and the grid starts on a Saturday, so four cells of the month
// before come first. The 31 days of the month fill cells 4 to 34, and the first seven days of the
// next month fill 35 to 41: 4 + 31 + 7 = 42.
TEST_F(CalendarMethod, FirstMonthOf1403) {
  Json r = month("2024-03-31");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_THAT(keys, testing::ElementsAre("days", "month", "prayers", "title"));
  EXPECT_EQ("2024-03-20", r["month"]);
  EXPECT_EQ("فروردین ۱۴۰۳", r["title"]);
  ASSERT_EQ(42u, r["days"].size());
  EXPECT_EQ(R"({"date":"2024-03-16","day":26,"jalali":"1402/12/26","outside":true,"today":false})",
            r["days"][0].dump());
  EXPECT_EQ(R"({"date":"2024-03-20","day":1,"jalali":"1403/01/01","outside":false,"today":false})",
            r["days"][4].dump());
  EXPECT_EQ(R"({"date":"2024-03-31","day":12,"jalali":"1403/01/12","outside":false,"today":true})",
            r["days"][15].dump());
  std::vector<int> want = range(0, 3);
  for (int i : range(35, 41)) want.push_back(i);
  EXPECT_EQ(want, outsideCells(r));
  for (int i = 35; i <= 41; ++i) {
    EXPECT_EQ("1403/02/0" + std::to_string(i - 34), r["days"][i]["jalali"].get<std::string>()) << i;
  }
}

// The number of leading cells is the distance of day 1 from Saturday: 0 for a Saturday, 4 for a
// Wednesday, 6 for a Friday. It is therefore also the index of the cell that holds day 1.
TEST_F(CalendarMethod, LeadingCellsByFirstWeekday) {
  const struct {
    const char* date;
    const char* firstCell;
    int leading;  // outside cells before day 1
  } cases[] = {
      {"2024-04-25", "2024-04-20", 0},  // 1403/02 begins on a Saturday
      {"2025-03-25", "2025-03-15", 6},  // 1404/01 begins on a Friday
      {"2024-03-31", "2024-03-16", 4},
  };
  for (const auto& c : cases) {
    Json r = month(c.date);
    EXPECT_EQ(c.firstCell, r["days"][0]["date"]) << c.date;
    EXPECT_EQ(1, r["days"][c.leading]["day"]) << c.date;
    EXPECT_FALSE(r["days"][c.leading]["outside"].get<bool>()) << c.date;
    for (int i = 0; i < c.leading; ++i) EXPECT_TRUE(r["days"][i]["outside"].get<bool>()) << c.date;
  }
}

// From 1403/01 every positive delta in the table gives the next month and every negative one the
// month before. The values of 1200 and -1200 are the largest accepted, and they too move by a
// single month.
TEST_F(CalendarMethod, OnlyTheSignOfDeltaCounts) {
  const struct {
    int64_t delta;
    const char* month;
  } cases[] = {
      {0, "2024-03-20"},    {1, "2024-04-20"},  {2, "2024-04-20"},     {30, "2024-04-20"},
      {1200, "2024-04-20"}, {-1, "2024-02-20"}, {-1200, "2024-02-20"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.month, month("2024-03-20", c.delta)["month"]) << c.delta;
}

// Both offsets are one past the limit of 1200. The second case has no date, so it starts from
// today and the offset is all that can fail.
TEST_F(CalendarMethod, Failures) {
  const struct {
    const char* params;
    const char* want;
  } cases[] = {
      {R"({"date":"2024-03-20","delta":1201})", "invalid calendar offset"},
      {R"({"delta":-1201})", "invalid calendar offset"},
      {R"({"date":"2024-3-5"})", "invalid date: want yyyy-mm-dd"},
      {R"({"date":"2025-02-30"})", "invalid date: no such day"},
      {R"({"date":"2024-3-5","delta":5000})", "invalid date: want yyyy-mm-dd"},  // date first
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, call(c.params)) << c.params;
  // The decoder's own messages: whatever they say, not a date or offset complaint.
  for (const char* params : {R"({"delta":"1"})", R"({"delta":1.5})", R"({"date":5})", "[1]"}) {
    std::string got = call(params);
    EXPECT_EQ(std::string::npos, got.find("calendar offset")) << params;
    // An encoded result starts with "{", so this shows that the command failed.
    EXPECT_NE('{', got.front()) << params;
  }
}

// Every cell is a well-formed date with a four-digit year on both calendars: the months shown
// run from Farvardin of year 1 (its leading cells fall in year 0000) to Azar 9378, whose grid
// ends on 9999-12-31. Outside that span the answer is the date error.
TEST_F(CalendarMethod, EdgesOfTheYearRange) {
  // The month starts in cell 5, after 25 to 29 Esfand of year 0. Those cells are allowed because
  // they can still be written with four digits.
  Json first = month("0622-03-25");
  EXPECT_EQ("0622-03-21", first["month"]);
  EXPECT_EQ("فروردین ۱", first["title"]);
  EXPECT_EQ(R"({"date":"0622-03-16","day":25,"jalali":"0000/12/25","outside":true,"today":false})",
            first["days"][0].dump());
  // 9999-12-31 is 9378/10/10, and the grid of that month would run past year 9999. The range is
  // checked on the month reached after the step, not on the date given, so going back one month
  // from there succeeds.
  Json last = month("9999-12-31", -1);
  EXPECT_EQ("9999-11-22", last["month"]);
  EXPECT_EQ(R"({"date":"9999-12-31","day":10,"jalali":"9378/10/10","outside":true,"today":false})",
            last["days"][41].dump());
  // The first two rows leave the range at its lower end: one steps back from the first month, the
  // other starts on the day before it. A delta of 1200 does not rescue 0000-01-01, since it moves
  // by one month only.
  const struct {
    const char* date;
    int64_t delta;
  } outside[] = {{"0622-03-21", -1}, {"0622-03-20", 0}, {"0000-01-01", 0},  {"0000-01-01", 1200},
                 {"9999-11-22", 1},  {"9999-12-22", 0}, {"9999-12-31", 0}};
  for (auto [date, delta] : outside) {
    EXPECT_EQ("invalid date: out of range",
              call(R"({"date":")" + std::string(date) + R"(","delta":)" + std::to_string(delta) + "}"))
        << date << " " << delta;
  }
}

// The "month" of each answer is a first day, so passing it back as the date walks one month at a
// time. Twelve steps from 2024-03-20 take 366 days, because 1403 has a 30th of Esfand, and so end
// on 2025-03-21.
TEST_F(CalendarMethod, StepsAYearAndBack) {
  std::string shown = "2024-03-20";
  for (int i = 0; i < 12; ++i) shown = month(shown, 1)["month"];
  Json nowruz = month(shown);
  EXPECT_EQ("2025-03-21", nowruz["month"]);
  EXPECT_EQ("فروردین ۱۴۰۴", nowruz["title"]);

  Json esfand = month(shown, -1);
  EXPECT_EQ("2025-02-19", esfand["month"]);
  EXPECT_EQ("اسفند ۱۴۰۳", esfand["title"]);
  // Wednesday 2025-02-19 to 1403/12/30 in cell 33: thirty inside cells.
  std::vector<int> outside = range(0, 3);
  for (int i : range(34, 41)) outside.push_back(i);
  EXPECT_EQ(outside, outsideCells(esfand));
  EXPECT_EQ("1403/12/30", esfand["days"][33]["jalali"]);
}

// Absent parameters, an empty object and JSON null all leave the defaults in place: today's date
// and a delta of 0. Collecting all the flagged cells also catches a second "today", and the suffix
// catches one flagged in a neighbouring month.
TEST_F(CalendarMethod, TodaysMonthWithoutParams) {
  const std::optional<std::string> absentOrEmpty[] = {std::nullopt, "{}", "null"};
  for (const auto& params : absentOrEmpty) {
    Json r = result(params);
    EXPECT_EQ("2024-03-20", r["month"]);
    std::vector<std::string> today;
    for (const Json& day : r["days"]) {
      if (!day["today"].get<bool>()) continue;
      today.push_back(day["date"].get<std::string>() + (day["outside"].get<bool>() ? " outside" : ""));
    }
    EXPECT_THAT(today, testing::ElementsAre("2024-03-31")) << params.value_or("absent");
  }
}

// 21:00 UTC plus 3:30 is already the next day in Tehran. The first day of the month, the flagged
// cell and the prayer times must all follow that day.
TEST_F(CalendarMethod, TodayFollowsTehran) {
  // 00:30 on Nowruz in Tehran, still 2024-03-19 in UTC and on this machine.
  now = absl::FromCivil(absl::CivilSecond(2024, 3, 19, 21, 0, 0), absl::UTCTimeZone());
  Json r = result("{}");
  EXPECT_EQ("2024-03-20", r["month"]);
  EXPECT_EQ(R"({"date":"2024-03-20","day":1,"jalali":"1403/01/01","outside":false,"today":true})",
            r["days"][4].dump());
  EXPECT_EQ(R"([{"name":"fajr","time":"04:44"},{"name":"dhuhr","time":"12:12"},{"name":"maghrib","time":"18:34"}])",
            r["prayers"].dump());
}

// The clock is on the same Tehran day as in the test before, so the expected times are the same,
// while the months asked for range from 1999 to 2025.
TEST_F(CalendarMethod, PrayersAreTodaysWhateverMonthIsShown) {
  now = tehranTime(2024, 3, 20, 9, 0);
  const std::string want =
      R"([{"name":"fajr","time":"04:44"},{"name":"dhuhr","time":"12:12"},{"name":"maghrib","time":"18:34"}])";
  for (const char* date : {"2024-03-31", "2025-12-21", "1999-01-01"}) {
    EXPECT_EQ(want, month(date, 1)["prayers"].dump()) << date;
  }
}

TEST_F(CalendarMethod, FollowsTheSettings) {
  // The city moves the prayers; English leaves the Jalali strings ASCII and the title Persian.
  writeFile("settings.json", R"({"prayer_city":"1159713","language":"en"})");
  // The prayers follow this day in June 2025, while the grid shows the month asked for, 1403/01.
  // prayers[1] is the dhuhr entry.
  now = tehranTime(2025, 6, 21, 9, 0);
  Json r = month("2024-03-31");
  EXPECT_EQ(R"({"name":"dhuhr","time":"11:23"})", r["prayers"][1].dump());
  EXPECT_EQ("1403/01/01", r["days"][4]["jalali"]);
  EXPECT_EQ("فروردین ۱۴۰۳", r["title"]);
}

}  // namespace
}  // namespace solvarine
