/*
 * Tests the due times, the choice of the reminder to deliver and the list edits with fixed Tehran
 * times instead of the real clock. The cases start from sampleReminder, due at 09:05 on 2025-03-21
 * with one delivery, and vary a field or two; delivered adds past deliveries where a case needs
 * them.
 */
#include "reminders/schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "reminders/test_support.h"

namespace solvarine {
namespace {

using testing::sampleReminder;
using testing::tehran;

Reminder delivered(Reminder r, int64_t sent, absl::Time at) {
  r.Sent = sent;
  r.LastSent = at;
  return r;
}

TEST(NextDue, FirstAtTehranTimeThenFromTheActualDelivery) {
  Reminder r = sampleReminder();
  // 09:05 at +03:30 is 05:35 UTC. The expected value is built in UTC, so it does not depend on the
  // zone that nextDue uses.
  EXPECT_EQ(absl::FromCivil(absl::CivilSecond(2025, 3, 21, 5, 35, 0), absl::UTCTimeZone()),
            nextDue(r));
  // Late by 7 seconds: the next one counts from when it really went out.
  r.IntervalMinutes = 10;
  absl::Time late = tehran(2025, 3, 21, 9, 5, 7);
  EXPECT_EQ(late + absl::Minutes(10), nextDue(delivered(r, 1, late)));
}

TEST(DueIndex, EarliestDueFirstListOrderOnTies) {
  const absl::Time now = tehran(2025, 3, 21, 9, 5);
  Reminder at905 = sampleReminder("905");
  Reminder at900 = sampleReminder("900");
  at900.Minute = 0;
  Reminder at906 = sampleReminder("906");
  at906.Minute = 6;
  Reminder silent = sampleReminder("silent");
  // Due five minutes before now, so nothing but this flag keeps it from being picked.
  silent.Silent = true;
  silent.Minute = 0;
  // By the interval alone it would be due again at 08:15; one delivery sent out of a Repeat of 1
  // is what rules it out.
  Reminder finished = delivered(at900, 1, now - absl::Hours(1));
  finished.ID = "finished";
  Reminder second = at905;
  second.ID = "second";
  // Ten minutes since the last delivery with an interval of 10 makes it due exactly at now, which
  // already counts as due.
  Reminder again = delivered(sampleReminder("again"), 1, now - absl::Minutes(10));
  again.Repeat = 2;
  again.Minute = 0;

  const struct {
    const char* name;
    std::vector<Reminder> items;
    int want;
  } cases[] = {
      {"none", {}, -1},
      {"not yet", {at906}, -1},
      {"at the minute", {at906, at905}, 1},
      {"earlier due wins", {at905, at900}, 1},
      {"tie keeps list order", {at905, second}, 0},
      {"silent never", {silent}, -1},
      {"finished never", {finished}, -1},
      {"repeat due from last delivery", {at906, again}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, dueIndex(c.items, now)) << c.name;
}

TEST(WithDelivery, CountsAndStampsOnlyThatItem) {
  // A whole second, so the cut to nanoseconds in withDelivery leaves the stamp equal to now.
  const absl::Time now = tehran(2025, 3, 21, 9, 5, 1);
  std::vector<Reminder> items = {sampleReminder("a"), sampleReminder("b")};
  auto next = withDelivery(items, 1, now);
  EXPECT_EQ(items[0], next[0]);
  EXPECT_EQ(1, next[1].Sent);
  EXPECT_EQ(now, next[1].LastSent);
  EXPECT_EQ(0, items[1].Sent);  // the list it came from is left alone
}

TEST(WithReminder, KeepsProgressOnlyWhenTheScheduleIsUnchanged) {
  const absl::Time sentAt = tehran(2025, 3, 21, 9, 5);
  Reminder stored = sampleReminder("x");
  stored.Repeat = 3;
  // With two of three deliveries made, progress that carried over shows as 2 and cleared progress
  // as 0.
  stored = delivered(stored, 2, sentAt);
  const struct {
    const char* name;
    std::function<void(Reminder&)> edit;
    bool keeps;
  } cases[] = {
      {"title", [](Reminder& r) { r.Title = "Other"; }, true},
      {"notes, link, location, colour",
       [](Reminder& r) {
         r.Notes = "n";
         r.Link = "https://example.com";
         r.Location = "l";
         r.Color = "gold";
       },
       true},
      {"date", [](Reminder& r) { r.Date = "2025-03-22"; }, false},
      {"hour", [](Reminder& r) { r.Hour = 10; }, false},
      {"minute", [](Reminder& r) { r.Minute = 6; }, false},
      {"repeat", [](Reminder& r) { r.Repeat = 4; }, false},
      {"interval", [](Reminder& r) { r.IntervalMinutes = 15; }, false},
      {"silence", [](Reminder& r) { r.Silent = true; }, false},
  };
  for (const auto& c : cases) {
    Reminder edit = stored;
    // The edit comes with cleared progress, so a Sent of 2 in the result can only have come from
    // the stored item.
    edit.Sent = 0;
    edit.LastSent = zeroTime();
    c.edit(edit);
    // Neighbours on both sides show that the edited reminder keeps its place in the list.
    auto next = withReminder({sampleReminder("first"), stored, sampleReminder("last")}, edit);
    ASSERT_EQ(3u, next.size()) << c.name;
    EXPECT_EQ("x", next[1].ID) << c.name;  // replaced in place
    EXPECT_EQ(c.keeps ? 2 : 0, next[1].Sent) << c.name;
    EXPECT_EQ(c.keeps ? sentAt : zeroTime(), next[1].LastSent) << c.name;
  }
}

TEST(WithReminder, NewIdIsAppended) {
  auto next = withReminder({sampleReminder("a")}, sampleReminder("b"));
  EXPECT_THAT(next, ::testing::ElementsAre(sampleReminder("a"), sampleReminder("b")));
}

TEST(WithoutReminder, RemovesByExactIdAndKeepsOrder) {
  std::vector<Reminder> items = {sampleReminder("a"), sampleReminder("b"), sampleReminder("c")};
  EXPECT_THAT(withoutReminder(items, "b"),
              ::testing::ElementsAre(sampleReminder("a"), sampleReminder("c")));
  // Ids match by exact letter case, so "B" leaves "b" in the list.
  EXPECT_EQ(items, withoutReminder(items, "B"));
  EXPECT_EQ(items, withoutReminder(items, "missing"));
}

}  // namespace
}  // namespace solvarine
