// Reminder delivery and the reminder methods through the bridge, with a hand-moved clock and
// a scratch data directory. The machine zone is UTC here (set by the test's CMake entry), so
// every Tehran time below is 3 h 30 min ahead of the UTC time the machine shows.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "bridge/bridge.h"
#include "bridge/protocol.h"
#include "reminders/reminder_file.h"
#include "reminders/test_support.h"

extern char** environ;

namespace solvarine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::tehran;

// "saveReminder" params: the rent reminder at 09:05 Tehran on 2025-03-21, delivered once,
// with `changes` laid over it.
std::string rent(const Json& changes = Json::object()) {
  Json params = {
      {"title", "Pay the rent"}, {"date", "2025-03-21"}, {"hour", 9}, {"minute", 5}, {"repeat", 1},
      {"interval_minutes", 10}};
  // Keys in `changes` replace the defaults or are added: {"minute", 30} moves the reminder to
  // 09:30, and {"id", "old"} gives it an id.
  params.update(changes);
  return params.dump();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drives one bridge by hand: tests move `now`, call tick and read what the sink collected in
// `lines`. The file on disk is read separately, so memory and disk can be compared.
class BridgeReminders : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a machine set to Tehran time, code that wrongly used the local zone would still pass.
    ASSERT_EQ("UTC", absl::LocalTimeZone().name()) << "run through ctest, which sets TZ=UTC";
    reopen();
  }

  void reopen() {
    // The old bridge goes first, so two never share the directory and the new one has to load its
    // state from the files. `lines` is kept.
    b.reset();
    BridgeOptions options;
    options.clock = [this] { return now; };
    options.sink = [this](std::string_view line) { lines.emplace_back(line); };
    auto opened = openBridge(dir.path(), false, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    b = std::move(*opened);
  }

  // The "reminder" events one tick wrote (other events of the tick are not ours to check).
  std::vector<Json> tickAt(absl::Time at) {
    now = at;
    size_t from = lines.size();
    b->tick();
    std::vector<Json> events;
    for (size_t i = from; i < lines.size(); ++i) {
      Json j = Json::parse(lines[i]);
      if (j["event"] == "reminder") events.push_back(j["data"]);
    }
    return events;
  }

  // "sent" of each delivered reminder: a compact view of what one tick delivered.
  std::vector<int64_t> sentAt(absl::Time at) {
    // Empty means nothing was delivered; {2} means one delivery, the second of its reminder.
    std::vector<int64_t> sent;
    for (const Json& r : tickAt(at)) sent.push_back(r["sent"].get<int64_t>());
    return sent;
  }

  Result<Json> call(const std::string& method, const std::string& params) {
    // Skips the text protocol, yet encodes and parses the result again, so tests compare the JSON
    // a front end would get, not the values in memory.
    command c;
    c.Method = method;
    c.Params = Json::parse(params);
    auto result = b->handle(c);
    if (!result) return fail(result.error());
    return Json::parse(encodeJSON(*result).value());
  }

  Json save(const std::string& params) {
    auto list = call("saveReminder", params);
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : Json();
  }

  std::string error(const std::string& method, const std::string& params) {
    auto result = call(method, params);
    return result ? "" : result.error().message;
  }

  Json snapshotJSON() { return Json::parse(encodeJSON(b->snapshot()).value()); }

  Json stored() { return Json::parse(readFile(path))["items"]; }

  // `path` is built from `dir`, and members are initialised in the order they are declared, so
  // `dir` has to come first.
  testing::TempDir dir;
  std::string path = dir.file("reminders.json");
  absl::Time now = tehran(2025, 3, 21, 8, 0);
  std::vector<std::string> lines;
  // Last, so it is destroyed first: its clock and sink use `now` and `lines`, which must still
  // exist.
  std::unique_ptr<bridge> b;
};

TEST_F(BridgeReminders, DeliversOnceAtTehranTimeOnAUTCMachine) {
  std::string id = save(rent())[0]["id"];
  // Times are given in UTC: 09:05 in Tehran less 3:30 is 05:35:00, so 05:34:59 is one second
  // early.
  auto utc = [](int h, int m, int s) {
    return absl::FromCivil(absl::CivilSecond(2025, 3, 21, h, m, s), absl::UTCTimeZone());
  };
  EXPECT_THAT(tickAt(utc(5, 34, 59)), ::testing::IsEmpty());
  size_t before = lines.size();
  EXPECT_THAT(sentAt(utc(5, 35, 0)), ElementsAre(1));
  EXPECT_EQ(
      R"({"data":{"id":")" + id +
          R"(","date":"2025-03-21","title":"Pay the rent","hour":9,"minute":5,"repeat":1,)"
          R"("interval_minutes":10,"sent":1,"last_sent":"2025-03-21T05:35:00Z"},"event":"reminder"})"
          "\n",
      lines[before]);
  EXPECT_EQ(1, stored()[0]["sent"]);
  // tickAt left `now` at 05:35:00, so this is one second after the delivery, and the next line is
  // 30 hours after that. With "repeat" 1 both stay quiet.
  EXPECT_THAT(tickAt(now + absl::Seconds(1)), ::testing::IsEmpty());
  EXPECT_THAT(tickAt(now + absl::Hours(30)), ::testing::IsEmpty());
}

TEST_F(BridgeReminders, RepeatsCountFromTheActualDeliveries) {
  save(rent({{"repeat", 3}}));
  // The clock task ran three seconds late for the first one.
  absl::Time first = tehran(2025, 3, 21, 9, 5, 3);
  EXPECT_THAT(sentAt(first), ElementsAre(1));
  // 09:05:03 plus ten minutes is 09:15:03, so 09:15:02 is too early even though the planned
  // 09:15:00 has passed.
  EXPECT_THAT(sentAt(first + absl::Minutes(10) - absl::Seconds(1)), ::testing::IsEmpty());
  EXPECT_THAT(sentAt(first + absl::Minutes(10)), ElementsAre(2));
  EXPECT_THAT(sentAt(first + absl::Minutes(20)), ElementsAre(3));
  EXPECT_THAT(sentAt(first + absl::Minutes(30)), ::testing::IsEmpty());
  EXPECT_EQ("2025-03-21T05:55:03Z", stored()[0]["last_sent"]);  // 09:25:03 Tehran
}

TEST_F(BridgeReminders, AsleepAcrossDueMomentsDeliversOnceOnWake) {
  save(rent({{"repeat", 3}}));
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 8, 0)), ::testing::IsEmpty());
  // Asleep from 08:00 to 12:00: the 09:05, 09:15 and 09:25 moments all passed unseen.
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 12, 0)), ElementsAre(1));
  // The missed moments are not made up for one after another; the next interval runs from the
  // delivery at 12:00, so 12:10 is the second.
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 12, 0, 1)), ::testing::IsEmpty());
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 12, 9, 59)), ::testing::IsEmpty());
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 12, 10)), ElementsAre(2));
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 12, 20)), ElementsAre(3));
}

TEST_F(BridgeReminders, RemindersDueTogetherGoOutOnConsecutiveTicks) {
  save(rent({{"id", "first"}}));
  save(rent({{"id", "second"}}));
  absl::Time at = tehran(2025, 3, 21, 9, 5);
  auto ids = [&](absl::Time t) {
    std::vector<std::string> out;
    for (const Json& r : tickAt(t)) out.push_back(r["id"]);
    return out;
  };
  EXPECT_THAT(ids(at), ElementsAre("first"));
  // Each tick delivers at most one reminder, here in list order; the other stays due and goes out
  // a second later.
  EXPECT_THAT(ids(at + absl::Seconds(1)), ElementsAre("second"));
  EXPECT_THAT(ids(at + absl::Seconds(2)), ::testing::IsEmpty());
}

TEST_F(BridgeReminders, SilentReminderIsNeverDelivered) {
  // Dated a day earlier, so it is overdue at every hour tried and only "silent" holds it back.
  save(rent({{"date", "2025-03-20"}, {"repeat", 2}, {"silent", true}}));
  for (int hour : {9, 10, 23})
    EXPECT_THAT(tickAt(tehran(2025, 3, 21, hour, 0)), ::testing::IsEmpty());
  EXPECT_EQ(0, stored()[0]["sent"]);
}

TEST_F(BridgeReminders, UnwritableFileKeepsTheReminderDueUntilItCanBeSaved) {
  save(rent());
  // A non-empty directory where reminders.json belongs: the rename fails even for root.
  fs::remove(path);
  fs::create_directories(path + "/blocked");
  absl::Time at = tehran(2025, 3, 21, 9, 5);
  // The save fails before anything is announced, so neither tick writes an event and the reminder
  // stays due.
  EXPECT_THAT(tickAt(at), ::testing::IsEmpty());
  EXPECT_THAT(tickAt(at + absl::Seconds(1)), ::testing::IsEmpty());
  // A failed save has to remove its temporary file too, or each retry could leave another one.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".reminders-")) << e.path();
  }
  fs::remove_all(path);
  // "sent" is 1, not 3: the two failed attempts were never counted.
  EXPECT_THAT(sentAt(at + absl::Seconds(2)), ElementsAre(1));
  EXPECT_EQ(1, stored()[0]["sent"]);
  EXPECT_THAT(tickAt(at + absl::Seconds(3)), ::testing::IsEmpty());
}

TEST_F(BridgeReminders, AThousandRemindersIsTheLimit) {
  std::vector<Reminder> full;
  for (int i = 0; i < 1000; ++i) full.push_back(testing::sampleReminder("r" + std::to_string(i)));
  ASSERT_TRUE(saveReminders(path, 1, full));
  reopen();
  std::string before = readFile(path);
  // rent() has no id, so this would be item 1001; the refusal must leave the file byte for byte as
  // it was.
  EXPECT_EQ("unsupported reminder file", error("saveReminder", rent()));
  EXPECT_EQ(before, readFile(path));
  // Editing one of the thousand is still fine.
  auto list = save(rent({{"id", "r999"}, {"title", "Edited"}}));
  ASSERT_EQ(1000u, list.size());
  EXPECT_EQ("Edited", list[999]["title"]);
}

TEST_F(BridgeReminders, SaveWithoutIdAppendsUnderAFreshId) {
  save(rent({{"id", "old"}}));
  // "sent" and "last_sent" from the front end are ignored.
  auto list = save(rent({{"title", "New"}, {"sent", 2}, {"last_sent", "2025-03-21T05:35:00Z"}}));
  ASSERT_EQ(2u, list.size());
  std::string id = list[1]["id"];
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(0, list[1]["sent"]);
  EXPECT_EQ("0001-01-01T00:00:00Z", list[1]["last_sent"]);

  std::string text = readFile(path);
  // "old" still comes first, so the new one was appended. The start and end pin the file's layout
  // as well: two-space indents and no newline at the end.
  EXPECT_THAT(text, ::testing::StartsWith(
                        "{\n  \"version\": 1,\n  \"items\": [\n    {\n      \"id\": \"old\",\n"));
  EXPECT_THAT(text, ::testing::EndsWith("\n  ]\n}"));
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(BridgeReminders, RefusedSavesChangeNothing) {
  // A value of the wrong type fails in decoding, and the message names its field. The second case
  // has two faults, an empty title and 30 February, and the date is the one reported.
  const struct {
    const char* method;
    std::string params;
    const char* want;
  } cases[] = {
      {"saveReminder", R"({"title":"x","date":"2025-03-21"})", "invalid reminder schedule"},
      {"saveReminder", rent({{"title", ""}, {"date", "2025-02-30"}}), "invalid reminder date"},
      {"saveReminder", R"({"title":"x","date":"2025-03-21","hour":"9"})",
       R"(invalid JSON value for "hour": want integer, got string)"},
      {"saveReminder", R"({"title":"x","date":"2025-03-21","last_sent":"later"})",
       R"(invalid JSON value for "last_sent": not an RFC 3339 timestamp)"},
      {"deleteReminder", R"({"id":5})", R"(invalid JSON value for "id": want string, got number)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, error(c.method, c.params)) << c.params;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Json::array(), snapshotJSON()["reminders"]);
}

TEST_F(BridgeReminders, EditsKeepProgressUnlessTheScheduleChanges) {
  std::string id = save(rent({{"repeat", 2}}))[0]["id"];
  ASSERT_THAT(sentAt(tehran(2025, 3, 21, 9, 5)), ElementsAre(1));

  // methodSaveReminder clears the progress of what it receives, so the 1 and the time seen here
  // were carried over from the stored reminder with this id.
  auto edited = save(rent({{"id", id}, {"title", "Call mum"}, {"repeat", 2}}));
  EXPECT_EQ("Call mum", edited[0]["title"]);
  EXPECT_EQ(1, edited[0]["sent"]);
  EXPECT_EQ("2025-03-21T05:35:00Z", edited[0]["last_sent"]);

  // Minute 5 becomes 30, which is a new schedule, so the count starts over and 09:30 is delivered
  // as the first again.
  auto moved = save(rent({{"id", id}, {"title", "Call mum"}, {"repeat", 2}, {"minute", 30}}));
  EXPECT_EQ(0, moved[0]["sent"]);
  EXPECT_EQ("0001-01-01T00:00:00Z", moved[0]["last_sent"]);
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 9, 29, 59)), ::testing::IsEmpty());
  EXPECT_THAT(sentAt(tehran(2025, 3, 21, 9, 30)), ElementsAre(1));
}

TEST_F(BridgeReminders, DeleteAlwaysRewritesAndReturnsTheList) {
  auto list = save(rent());
  struct stat before, after;
  ASSERT_EQ(0, ::stat(path.c_str(), &before));
  auto unchanged = call("deleteReminder", R"({"id":"no-such-id"})");
  ASSERT_TRUE(unchanged) << unchanged.error().message;
  EXPECT_EQ(list, *unchanged);
  ASSERT_EQ(0, ::stat(path.c_str(), &after));
  // A save puts a new file in place of the old one, so a new inode number proves the write even
  // when the content is the same.
  EXPECT_NE(before.st_ino, after.st_ino) << "reminders.json was not rewritten";

  auto empty = call("deleteReminder", Json{{"id", list[0]["id"]}}.dump());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ("[]", empty->dump());
  EXPECT_EQ("{\n  \"version\": 1,\n  \"items\": []\n}", readFile(path));
}

TEST_F(BridgeReminders, DeliveredReminderSurvivesARestartWithoutRepeating) {
  save(rent());
  absl::Time at = tehran(2025, 3, 21, 9, 5);
  ASSERT_THAT(sentAt(at), ElementsAre(1));
  // Same moment, new bridge: only the "sent" loaded from the file can stop a second delivery.
  reopen();
  EXPECT_THAT(tickAt(at), ::testing::IsEmpty());
  EXPECT_THAT(tickAt(at + absl::Hours(24)), ::testing::IsEmpty());
  Json snapshot = snapshotJSON();
  ASSERT_EQ(1u, snapshot["reminders"].size());
  EXPECT_EQ(1, snapshot["reminders"][0]["sent"]);
  EXPECT_EQ("2025-03-21T05:35:00Z", snapshot["reminders"][0]["last_sent"]);
}

TEST_F(BridgeReminders, DamagedFileStopsStartUpWithTheLoadersMessage) {
  b.reset();
  // The pipe has no writer, so a plain blocking open for reading would wait forever; the loader
  // has to refuse it without that wait.
  const struct {
    const char* name;
    std::function<void()> damage;
    const char* want;
  } cases[] = {
      {"zero bytes", [&] { std::ofstream(path).flush(); }, "unexpected end of JSON input"},
      {"version 2", [&] { std::ofstream(path) << R"({"version":2,"items":[]})"; },
       "unsupported reminder file"},
      {"a directory", [&] { fs::create_directory(path); }, "could not read reminders"},
      {"a named pipe", [&] { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }, "could not read reminders"},
  };
  for (const auto& c : cases) {
    // The name must be free before a directory or a pipe can be made there. remove_all also
    // accepts a path that does not exist yet, as in the first case.
    fs::remove_all(path);
    c.damage();
    auto opened = openBridge(dir.path(), false, {});
    EXPECT_EQ(c.want, opened ? "" : opened.error().message) << c.name;
  }
}

// Text the JSON reader cannot hold arrives damaged: refused where a text must be UTF-8, and
// stored as U+FFFD in the id, the one text kept without that rule, so that memory, the file
// and a later delete all agree.
TEST_F(BridgeReminders, DamagedTextFromTheFrontEnd) {
  // Sends raw text through decodeCommand, because Json::parse in `call` would throw on damaged
  // text before the bridge saw it.
  auto run = [&](const std::string& method, const std::string& params) {
    auto c = decodeCommand(R"({"id":1,"method":")" + method + R"(","params":)" + params + "}");
    if (!c) return std::string("invalid command");
    auto result = b->handle(*c);
    return result ? encodeJSON(*result).value() : result.error().message;
  };
  // `value` is pasted in as raw JSON, so strings bring their own quotes and can carry bytes no
  // valid string could.
  auto rentWith = [](const std::string& key, const std::string& value) {
    return R"({"title":"Pay the rent","date":"2025-03-21","hour":9,"minute":5,"repeat":1,)"
           R"("interval_minutes":10,")" + key + R"(":)" + value + "}";
  };
  EXPECT_EQ("invalid reminder text", run("saveReminder", rentWith("title", R"("Rent \ud83d")")));
  EXPECT_EQ("invalid reminder text", run("saveReminder", rentWith("notes", "\"\xC3(\"")));
  EXPECT_EQ("invalid reminder details", run("saveReminder", rentWith("location", R"("\udc00")")));
  EXPECT_EQ("invalid reminder details", run("saveReminder", rentWith("link", "\"https://x.ir/\xFF\"")));
  EXPECT_EQ(R"(invalid JSON value for "repeat": number out of range)",
            run("saveReminder", rentWith("repeat", "1e400")));
  EXPECT_FALSE(fs::exists(path));

  EXPECT_THAT(run("saveReminder", rentWith("id", R"("a\ud800")")),
              ::testing::HasSubstr("\"id\":\"a\xEF\xBF\xBD\""));
  EXPECT_THAT(readFile(path), ::testing::HasSubstr("\"id\": \"a\xEF\xBF\xBD\""));
  reopen();
  // A different lone surrogate, but it also turns into U+FFFD, so it matches the id loaded from
  // disk and the list ends up empty.
  EXPECT_EQ("[]", run("deleteReminder", R"({"id":"a\udfff"})"));
}

TEST_F(BridgeReminders, DamagedFileEndsTheProcessWithStatusOne) {
  std::ofstream(path) << R"({"version":2,"items":[]})";
  std::string err = dir.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a process that started anyway would read end of input and not wait on
  // the test's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string dataDir = "SOLVARINE_DATA_DIR=" + dir.path();
  char* argv[] = {const_cast<char*>(SOLVARINE_BRIDGE_BINARY), nullptr};
  // The child's whole environment is this one variable. dataDir.data() points into the string,
  // which therefore has to live until the spawn.
  char* envp[] = {dataDir.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(0, posix_spawn(&pid, SOLVARINE_BRIDGE_BINARY, &actions, nullptr, argv, envp));
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ("unsupported reminder file\n", readFile(err));
}

// A delivery on the clock task and edits on the command thread at the same moment: each
// read-modify-save holds the state lock, so no edit can write back a list that misses a
// delivery (which would deliver it twice), and the file always matches memory.
TEST_F(BridgeReminders, DeliveriesAndEditsNeverInterleave) {
  constexpr int kCount = 20;
  std::vector<std::string> ids;
  for (int i = 0; i < kCount; ++i) {
    ids.push_back(save(rent({{"title", "R" + std::to_string(i)}})).back()["id"]);
  }
  now = tehran(2025, 3, 21, 9, 5);  // fixed while both threads run
  std::vector<std::string> delivered;
  std::thread clockTask([&] {
    // One tick delivers at most one reminder, so 20 would do; the other 20 would bring a repeated
    // delivery to light.
    for (int i = 0; i < 2 * kCount; ++i) {
      b->tick();
    }
  });
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kCount; ++i) {
      // Only the title changes, so an edit must keep the progress it finds; losing it would make
      // the reminder due again.
      save(rent({{"id", ids[i]}, {"title", "Edited " + std::to_string(round)}}));
    }
  }
  clockTask.join();
  // `lines` has no lock of its own, so it is read only after the clock thread has ended.
  for (const std::string& line : lines) {
    Json j = Json::parse(line);
    if (j["event"] == "reminder") delivered.push_back(j["data"]["id"]);
  }
  std::sort(delivered.begin(), delivered.end());
  std::sort(ids.begin(), ids.end());
  // Both lists are sorted because only the set of ids matters, not the order. One missing or
  // repeated delivery would make them differ.
  EXPECT_EQ(ids, delivered);
  Json snapshot = snapshotJSON();
  EXPECT_EQ(snapshot["reminders"], stored());
  for (const Json& r : stored()) EXPECT_EQ(1, r["sent"]) << r["id"];
}

}  // namespace
}  // namespace solvarine
