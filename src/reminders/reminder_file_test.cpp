#include "reminders/reminder_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reminders/schedule.h"
#include "reminders/test_support.h"

namespace solvarine {
namespace {

namespace fs = std::filesystem;
using testing::sampleReminder;
using testing::show;

class ReminderFileTest : public ::testing::Test {
 protected:
  void put(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string contents() {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string loadOutcome() {
    auto loaded = loadReminders(path);
    return loaded ? "" : loaded.error().message;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name.starts_with(".reminders-")) names.push_back(name);
    }
    return names;
  }
  static std::string itemsJSON(size_t n) {
    std::string out = R"({"version":1,"items":[)";
    for (size_t i = 0; i < n; ++i) {
      out += (i ? "," : "") + encodeJSON(sampleReminder("id" + std::to_string(i))).value();
    }
    return out + "]}";
  }

  testing::TempDir dir;
  std::string path = dir.file("reminders.json");
};

TEST_F(ReminderFileTest, LoadOutcomes) {
  const std::string one = encodeJSON(sampleReminder()).value();
  const struct {
    const char* name;
    std::string text;
    std::string want;  // "" for success
    size_t items;
  } cases[] = {
      {"empty file", "", "unexpected end of JSON input", 0},
      {"not JSON", "{", "invalid JSON", 0},
      {"no version", R"({"items":[]})", "", 0},
      {"keys in any case", R"({"VERSION":1,"Items":[)" + one + "]}", "", 1},
      {"version 2", R"({"version":2,"items":[]})", "unsupported reminder file", 0},
      {"1000 items", itemsJSON(1000), "", 1000},
      {"1001 items", itemsJSON(1001), "unsupported reminder file", 0},
      {"shared id", R"({"items":[)" + one + "," + one + "]}", "duplicate reminder", 0},
      {"a broken rule", R"({"items":[{"id":"x","date":"2025-02-30"}]})", "invalid reminder date",
       0},
      {"wrong type", R"({"items":[{"hour":"9"}]})",
       R"(invalid JSON value for "items[0].hour": want integer, got string)", 0},
      {"bad last_sent", R"({"items":[{"last_sent":"soon"}]})",
       R"(invalid JSON value for "items[0].last_sent": not an RFC 3339 timestamp)", 0},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto loaded = loadReminders(path);
    EXPECT_EQ(c.want, loaded ? "" : loaded.error().message) << c.name;
    if (loaded) {
      EXPECT_EQ(1, loaded->Version) << c.name;
      EXPECT_EQ(c.items, loaded->Items.size()) << c.name;
    }
  }
}

TEST_F(ReminderFileTest, MissingFileIsAnEmptyListAndStaysMissing) {
  auto loaded = loadReminders(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(1, loaded->Version);
  EXPECT_TRUE(loaded->Items.empty());
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ReminderFileTest, UnreadableOrOversizedFile) {
  fs::create_directory(path);
  EXPECT_EQ("could not read reminders", loadOutcome());
  fs::remove(path);
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));  // read at once as the failure it is, not waited on
  EXPECT_EQ("could not read reminders", loadOutcome());
  fs::remove(path);

  // Exactly the limit still loads; one byte more does not.
  std::string text = R"({"items":[]})";
  text.resize(kMaxReminderFileBytes, ' ');
  put(text);
  EXPECT_EQ("", loadOutcome());
  put(text + " ");
  EXPECT_EQ("could not read reminders", loadOutcome());
}

TEST_F(ReminderFileTest, SaveWritesIndentedPrivateFileThatLoadsBack) {
  Reminder r = sampleReminder();
  ASSERT_EQ("", show(saveReminders(path, 1, {r})));
  EXPECT_EQ(R"({
  "version": 1,
  "items": [
    {
      "id": "a1",
      "date": "2025-03-21",
      "title": "Pay the rent",
      "hour": 9,
      "minute": 5,
      "repeat": 1,
      "interval_minutes": 10,
      "sent": 0,
      "last_sent": "0001-01-01T00:00:00Z"
    }
  ]
})",
            contents());
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  ASSERT_EQ("", show(saveReminders(path, 1, {})));
  EXPECT_EQ("{\n  \"version\": 1,\n  \"items\": []\n}", contents());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReminderFileTest, DeliveredStateLoadsBackExactly) {
  // A clock finer than the file's nine fractional digits must not make the file unloadable.
  absl::Time now = testing::tehran(2025, 3, 21, 9, 5) + absl::Nanoseconds(1.25);
  auto items = withDelivery({sampleReminder()}, 0, now);
  ASSERT_EQ("", show(saveReminders(path, 1, items)));
  auto loaded = loadReminders(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(items, loaded->Items);
}

// Every delivery time the loader accepts, from 0000-01-01T00:00:00+23:59 to
// 9999-12-31T23:59:59.999999999-23:59, survives a save and a load in any machine zone.
TEST_F(ReminderFileTest, DeliveryTimesSurviveSaveAndLoadInEveryZone) {
  const absl::Time first = parseRFC3339("0000-01-01T00:00:00+23:59")->at;
  const absl::Time last = parseRFC3339("9999-12-31T23:59:59.999999999-23:59")->at;
  std::mt19937_64 rng(20250321);
  std::uniform_int_distribution<int64_t> second(0, absl::ToInt64Seconds(last - first));
  std::uniform_int_distribution<int64_t> nanos(0, 999999999);
  std::vector<Reminder> items;
  for (int i = 0; i < 300; ++i) {
    Reminder r = sampleReminder("r" + std::to_string(i));
    r.Repeat = 2;
    r.Sent = 1;
    r.LastSent = first + absl::Seconds(second(rng)) + absl::Nanoseconds(nanos(rng));
    items.push_back(r);
  }
  items[0].LastSent = first;
  items[1].LastSent = last;
  const char* machine = std::getenv("TZ");
  std::string restore = machine ? machine : "";
  for (const char* zone : {"Pacific/Kiritimati", "Etc/GMT+12", "Asia/Kathmandu", "Asia/Tehran",
                           "Africa/Monrovia", "America/St_Johns", "UTC"}) {
    ::setenv("TZ", zone, 1);
    ASSERT_EQ("", show(saveReminders(path, 1, items))) << zone;
    auto loaded = loadReminders(path);
    ASSERT_TRUE(loaded) << zone << ": " << loaded.error().message;
    EXPECT_EQ(items, loaded->Items) << zone;
  }
  if (machine) ::setenv("TZ", restore.c_str(), 1); else ::unsetenv("TZ");
}

TEST_F(ReminderFileTest, RefusedSavesLeaveThePreviousFile) {
  ASSERT_EQ("", show(saveReminders(path, 1, {sampleReminder()})));
  const std::string before = contents();

  Reminder broken = sampleReminder("b");
  broken.Repeat = 0;
  // Ids have no length rule and "<" is written as six bytes: 1,000 valid reminders of 4.4 MB
  // in all become a file the loader would refuse, so it must never be written.
  std::vector<Reminder> huge;
  for (int i = 0; i < 1000; ++i)
    huge.push_back(sampleReminder(std::to_string(i) + std::string(4400, '<')));
  const struct {
    const char* name;
    int64_t version;
    std::vector<Reminder> items;
    const char* want;
  } cases[] = {
      {"broken item", 1, {sampleReminder(), broken}, "invalid reminder schedule"},
      {"duplicate", 1, {sampleReminder(), sampleReminder()}, "duplicate reminder"},
      {"version", 2, {}, "unsupported reminder file"},
      {"1001 items", 1, std::vector<Reminder>(1001, sampleReminder()), "unsupported reminder file"},
      {"over the loader's limit", 1, huge, "unsupported reminder file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, show(saveReminders(path, c.version, c.items))) << c.name;
    EXPECT_EQ(before, contents()) << c.name;
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReminderFileTest, FailedRenameLeavesNoTemporaryFile) {
  fs::create_directory(path);
  fs::create_directory(path + "/inside");  // a non-empty directory can never be replaced
  EXPECT_NE("", show(saveReminders(path, 1, {sampleReminder()})));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReminderFileTest, SaveCreatesTheDirectory) {
  std::string nested = dir.file("a/b/reminders.json");
  ASSERT_EQ("", show(saveReminders(nested, 1, {sampleReminder()})));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir.file("a/b").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_TRUE(loadReminders(nested));
}

}  // namespace
}  // namespace solvarine
