// Prayer notices through tick, with the clock moved by hand. The test binary runs with the
// machine zone set to America/New_York: announcements must still follow Tehran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/bridge_test_fixture.h"

namespace solvarine {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Tehran, 2024-03-20: fajr 04:44, dhuhr 12:12.
const absl::Time kFajr = tehranTime(2024, 3, 20, 4, 44);
const absl::Time kDhuhr = tehranTime(2024, 3, 20, 12, 12);

// Tests compare whole lines, so the helper keeps the bridge's key order and the closing newline.
// Both arguments go in unescaped.
std::string prayerEvent(const std::string& name, const std::string& time) {
  return R"({"data":{"name":")" + name + R"(","time":")" + time + R"("},"event":"prayer"})" "\n";
}

using PrayerTick = BridgeFixture;

// The clock moves one second per tick, from a second before fajr to 60 seconds after it, 62 ticks
// in all. Each line is stamped with its tick's time, so the single expected entry proves both the
// moment and the absence of a repeat.
TEST_F(PrayerTick, AnnouncesFajrOnceAndRecordsIt) {
  now = kFajr - absl::Seconds(1);
  open();
  std::vector<std::string> events;
  for (; now <= kFajr + absl::Seconds(60); now += absl::Seconds(1)) {
    for (const std::string& line : tick()) events.push_back(absl::FormatTime(now) + " " + line);
  }
  EXPECT_THAT(events, ElementsAre(absl::FormatTime(kFajr) + " " +
                                  R"({"data":{"name":"fajr","time":"04:44"},"event":"prayer"})" "\n"));
  EXPECT_EQ("{\n  \"played\": {\n    \"fajr\": \"2024-03-20\"\n  }\n}", readFile("prayers.json"));
}

// The window is half-open: 0 to 59 seconds after the prayer announces, while -1 and 60 do not.
TEST_F(PrayerTick, WindowOfOneMinute) {
  const struct {
    absl::Duration after;
    bool announced;
  } cases[] = {
      {absl::Seconds(-1), false}, {absl::ZeroDuration(), true}, {absl::Seconds(30), true},
      {absl::Seconds(59), true},  {absl::Seconds(60), false},   {absl::Seconds(61), false},
  };
  for (const auto& c : cases) {
    // Started at that moment: the first tick decides, nothing is caught up later.
    std::filesystem::remove_all(dir);
    now = kDhuhr + c.after;
    open();
    EXPECT_EQ(c.announced ? std::vector{prayerEvent("dhuhr", "12:12")} : std::vector<std::string>{},
              tick())
        << c.after;
    // Silent in either case: an announced prayer is not repeated, and a missed one is not made up
    // for.
    now += absl::Minutes(5);
    EXPECT_THAT(tick(), IsEmpty()) << c.after;
  }
}

TEST_F(PrayerTick, RestartWithinTheMinuteDoesNotRepeat) {
  now = kFajr + absl::Seconds(2);
  open();
  EXPECT_THAT(tick(), ElementsAre(prayerEvent("fajr", "04:44")));
  // 22 seconds after fajr is still inside the window, so only the entry saved by the first run can
  // keep the reopened bridge silent.
  now += absl::Seconds(20);
  open();
  EXPECT_THAT(tick(), IsEmpty());
}

// An entry blocks its prayer only when it holds today's Tehran date. Yesterday's fajr is announced
// and overwritten, and the unknown key survives the rewrite.
TEST_F(PrayerTick, LedgerFromAnEarlierDayDoesNotBlock) {
  // Hand-edited: an old fajr, today's dhuhr and a key the program does not know.
  writeFile("prayers.json", R"({"played":{"fajr":"2024-03-19","dhuhr":"2024-03-20","note":"x"}})");
  now = kFajr;
  open();
  EXPECT_THAT(tick(), ElementsAre(prayerEvent("fajr", "04:44")));
  EXPECT_EQ(
      "{\n  \"played\": {\n    \"dhuhr\": \"2024-03-20\",\n    \"fajr\": \"2024-03-20\",\n"
      "    \"note\": \"x\"\n  }\n}",
      readFile("prayers.json"));
  // The bridge is not reopened here: the dhuhr entry it read at the start is what silences this
  // tick.
  now = kDhuhr;
  EXPECT_THAT(tick(), IsEmpty());
}

// The first file holds today's fajr and would silence the tick if it were read; trailing spaces
// are valid JSON, so its size alone rules it out.
TEST_F(PrayerTick, UnusableLedgerIsIgnoredAndReplaced) {
  const std::string files[] = {
      R"({"played":{"fajr":"2024-03-20"}})" + std::string(5000, ' '),  // over 4,096 bytes
      "not json",
      R"({"played":null})",
  };
  for (const std::string& file : files) {
    std::filesystem::remove_all(dir);
    writeFile("prayers.json", file);
    now = kFajr;
    open();
    EXPECT_THAT(tick(), ElementsAre(prayerEvent("fajr", "04:44"))) << file.substr(0, 30);
    EXPECT_EQ("{\n  \"played\": {\n    \"fajr\": \"2024-03-20\"\n  }\n}", readFile("prayers.json"));
  }
}

TEST_F(PrayerTick, FollowsTehranOnAnotherMachineZone) {
  // In a zone that shares Tehran's date the checks below would pass without proving anything, so
  // the test stops here.
  ASSERT_EQ("America/New_York", absl::LocalTimeZone().name()) << "run through ctest";
  // 03:02 on 2025-06-21 in Tehran is still 2025-06-20 in New York and in UTC.
  now = absl::FromCivil(absl::CivilSecond(2025, 6, 20, 23, 32, 0), absl::UTCTimeZone());
  open();
  EXPECT_THAT(tick(), ElementsAre(prayerEvent("fajr", "03:02")));
  // The ledger too is dated by Tehran's day, not by the machine's 2025-06-20.
  EXPECT_EQ("{\n  \"played\": {\n    \"fajr\": \"2025-06-21\"\n  }\n}", readFile("prayers.json"));
}

TEST_F(PrayerTick, FailedLedgerWriteStillAnnouncesOnce) {
  // A directory in the file's place makes the rename fail, even for root.
  std::filesystem::create_directories(dir + "/prayers.json");
  now = kFajr;
  open();
  EXPECT_THAT(tick(), ElementsAre(prayerEvent("fajr", "04:44")));
  // Still inside the minute, so the silence comes from the entry prayerStep sets before it tries
  // to write the file.
  now += absl::Seconds(1);
  EXPECT_THAT(tick(), IsEmpty());  // the entry stayed in memory
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/prayers.json"));
}

// With the sound off nothing falls due, and prayerStep returns before it touches the ledger,
// whether or not a file exists.
TEST_F(PrayerTick, PrayerSoundOffLeavesTheLedgerAlone) {
  writeFile("settings.json", R"({"prayer_sound":false})");
  now = kFajr;
  open();
  EXPECT_THAT(tick(), IsEmpty());
  EXPECT_FALSE(exists("prayers.json"));

  // Written in compact form on purpose: the bridge writes indented JSON, so a rewrite would show
  // up in the comparison below even with the same content.
  const std::string ledger = R"({"played":{"fajr":"2024-03-19"}})";
  writeFile("prayers.json", ledger);
  open();
  EXPECT_THAT(tick(), IsEmpty());
  EXPECT_EQ(ledger, readFile("prayers.json"));
}

TEST_F(PrayerTick, CityChangeActsAtTheNextTick) {
  // Saravan's dhuhr is 11:23 Tehran time on 2025-06-21, 43 minutes before Tehran's.
  now = tehranTime(2025, 6, 21, 11, 23, 10);
  open();
  EXPECT_THAT(tick(), IsEmpty());
  command c;
  c.Method = "settings";
  c.Params = Json::parse(R"({"prayer_city":"1159713"})");
  ASSERT_TRUE(b->handle(c));
  // At 11:23:11 Saravan's minute is still running. prayerStep reads the current settings on each
  // tick, so the new city counts without reopening.
  now += absl::Seconds(1);
  EXPECT_THAT(tick(), ElementsAre(prayerEvent("dhuhr", "11:23")));
}

// The reminder is saved ten minutes ahead for 04:44, so it and fajr fall due in one tick, which
// must queue the reminder first.
TEST_F(PrayerTick, ReminderComesBeforeThePrayerOfTheSameTick) {
  now = kFajr - absl::Minutes(10);
  open();
  command save;
  save.Method = "saveReminder";
  save.Params = Json::parse(
      R"({"title":"Wake","date":"2024-03-20","hour":4,"minute":44,"repeat":1,"interval_minutes":10})");
  ASSERT_TRUE(b->handle(save));
  now = kFajr;
  auto events = tick();
  ASSERT_EQ(2u, events.size());
  EXPECT_THAT(events[0], testing::HasSubstr(R"("event":"reminder")"));
  EXPECT_EQ(prayerEvent("fajr", "04:44"), events[1]);
}

}  // namespace
}  // namespace solvarine
