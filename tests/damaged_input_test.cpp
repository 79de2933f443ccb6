// The real binary against damaged input: command lines the JSON reader cannot fully hold,
// data files with a NUL, a byte-order mark or something other than a file in their place, and
// reminders written in one machine zone and read in another.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.h"

namespace solvarine::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using Env = std::map<std::string, std::optional<std::string>>;

class DamagedInput : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir()); }
  std::unique_ptr<Process> start(Env env = {}) {
    Env base = {{"SOLVARINE_DATA_DIR", dir()}, {"SOLVARINE_TEST_FIXTURE", "1"}};
    for (auto& [k, v] : env) base[k] = v;
    return std::make_unique<Process>(std::vector<std::string>{SOLVARINE_BRIDGE_BINARY}, base);
  }
  std::string dir() const { return tmp.path() + "/data"; }
  std::string file(const std::string& name) const { return dir() + "/" + name; }
  void put(const std::string& name, std::string_view text) {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir tmp;
};

TEST_F(DamagedInput, EveryCommandTheFrontEndSentIsAnsweredWithItsId) {
  auto p = start();
  ASSERT_TRUE(p->readLine());
  const struct {
    std::string line;
    std::string want;
  } cases[] = {
      {R"({"id":1,"method":"calendar","params":{"delta":1e400}})",
       R"({"error":"invalid JSON value for \"delta\": number out of range","id":1})"},
      {R"({"id":2,"method":"calendar","params":{"delta":-)" + std::string(400, '9') + "}}",
       R"({"error":"invalid JSON value for \"delta\": number out of range","id":2})"},
      {R"({"id":3,"method":"saveReminder","params":{"title":"\ud83d","date":"2025-03-21","hour":9,)"
       R"("minute":5,"repeat":1,"interval_minutes":10}})",
       R"({"error":"invalid reminder text","id":3})"},
      {"{\"id\":4,\"method\":\"calendar\",\"params\":{\"date\":\"2025-03-2\xFF\"}}",
       R"({"error":"invalid date: want yyyy-mm-dd","id":4})"},
      {R"({"id":5,"method":"snap\udc00"})", R"({"error":"unknown method","id":5})"},
      // Really broken lines, and lines that are more than one object, answer id 0.
      {R"({"id":6,"method":"snapshot","params":{"a":1e400 2}})", R"({"error":"invalid command","id":0})"},
      {"{\"id\":7,\"method\":\"calendar\"}\0junk"s, R"({"error":"invalid command","id":0})"},
      {"{\"id\":8,\"method\":\"calendar\"}\0{\"id\":9,\"method\":\"calendar\"}"s,
       R"({"error":"invalid command","id":0})"},
      {"\xEF\xBB\xBF{\"id\":10,\"method\":\"calendar\"}", R"({"error":"invalid command","id":0})"},
  };
  for (const auto& c : cases) {
    p->send(c.line + "\n");
    EXPECT_EQ(c.want, p->readLine().value_or("<none>")) << c.line;
  }
  p->closeInput();
  EXPECT_EQ("", p->readRest());
  EXPECT_EQ(0, p->wait());
  EXPECT_FALSE(fs::exists(file("reminders.json")));
}

TEST_F(DamagedInput, SettingsFileWithMoreThanOneDocumentStopsStartUp) {
  for (std::string text : {"{\"theme\":\"rose\"}\0{\"theme\":\"gold\"}"s, "{}\0"s,
                           "\xEF\xBB\xBF{\"theme\":\"rose\"}"s}) {
    put("settings.json", text);
    auto p = start();
    EXPECT_EQ("", p->readRest());
    EXPECT_THAT(p->readStderr(), ::testing::MatchesRegex("settings: [^\n]*\n"));
    EXPECT_EQ(1, p->wait());
  }
}

// A pipe in a data file's place must not hold start-up: the read fails at once, fatal where
// a read failure is fatal, ignored where it is ignored. (A hang would show as no line within
// the process helper's wait.)
TEST_F(DamagedInput, APipeInPlaceOfADataFileEndsStartUpAtOnce) {
  const struct {
    const char* name;
    std::string stderrLine;  // "" when start-up goes on
  } cases[] = {
      {"settings.json", "settings: read " + file("settings.json") + ": not a regular file\n"},
      {"identity.json", "identity: read " + file("identity.json") + ": not a regular file\n"},
      {"reminders.json", "could not read reminders\n"},
      {"news.json", ""},
      {"prayers.json", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    fs::create_directories(dir());
    ASSERT_EQ(0, ::mkfifo(file(c.name).c_str(), 0600));
    auto p = start();
    if (c.stderrLine.empty()) {
      auto ready = p->readLine();
      ASSERT_TRUE(ready) << c.name;
      EXPECT_THAT(*ready, ::testing::EndsWith("\"event\":\"ready\"}")) << c.name;
      p->closeInput();
      EXPECT_EQ(0, p->wait()) << c.name;
    } else {
      EXPECT_EQ("", p->readRest()) << c.name;
      EXPECT_EQ(c.stderrLine, p->readStderr()) << c.name;
      EXPECT_EQ(1, p->wait()) << c.name;
    }
  }
}

// last_rates.json is a cache: whatever is wrong with it costs only what it held, said in one line
// at the info level, in normal mode (fixture mode never reads it) with no service to be had.
TEST_F(DamagedInput, ABadLastKnownQuotesFileCostsOnlyItsQuotes) {
  const std::string valid = R"({"saved_at":"2025-03-21T05:34:50Z","rates":[{"id":"usd-irt","price":60000,)"
                            R"("observed_at":"2025-03-21T05:30:00Z"}]})";
  const struct {
    const char* name;
    std::string text;  // what the file holds, unless it is something else than a file
  } cases[] = {
      {"empty", ""},
      {"truncated", R"({"version":1,"sources":{"kovalic":)" + valid.substr(0, 60)},
      {"10 MB", R"({"version":1,"pad":")" + std::string(10 << 20, 'x') + "\"}"},
      {"a named pipe", ""},
      {"a directory", ""},
      {"a list where an object belongs", R"({"version":1,"sources":[)" + valid + "]}"},
      {"a source that does not exist", R"({"version":1,"sources":{"nosuch":)" + valid + "}}"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    fs::create_directories(dir());
    const std::string name = c.name;
    if (name == "a named pipe") {
      ASSERT_EQ(0, ::mkfifo(file("last_rates.json").c_str(), 0600));
    } else if (name == "a directory") {
      fs::create_directories(file("last_rates.json"));
    } else {
      put("last_rates.json", c.text);
    }
    auto p = start({{"SOLVARINE_TEST_FIXTURE", "0"}, {"SOLVARINE_SERVICE_HOST", "localhost:1"},
                    {"SOLVARINE_LOG", "info"}});
    auto ready = p->readLine();
    ASSERT_TRUE(ready) << c.name << ": " << p->readStderr();
    EXPECT_THAT(*ready, ::testing::HasSubstr(R"("last_rates":null)")) << c.name;
    p->closeInput();
    p->readRest();
    EXPECT_EQ(0, p->wait()) << c.name;
    std::istringstream err(p->readStderr());
    std::vector<std::string> said;
    for (std::string line; std::getline(err, line);) {
      if (line.find("last_rates.json") != std::string::npos) said.push_back(line);
    }
    ASSERT_EQ(1u, said.size()) << c.name << ": " << ::testing::PrintToString(said);
    EXPECT_THAT(said[0], ::testing::HasSubstr(" solvarine-bridge: info: data: " + file("last_rates.json"))) << c.name;
  }
}

// Delivery times the loader accepts, saved on machines at the ends of the offset range and
// read on the next: each start loads the file the last one wrote.
TEST_F(DamagedInput, RemindersSavedInOneZoneLoadInEveryOther) {
  const char* times[] = {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999999-23:59",
                         "0000-01-01T00:00:00+23:59", "1900-01-01T00:00:00.5+03:25"};
  std::string items;
  for (size_t i = 0; i < std::size(times); ++i) {
    items += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) +
             R"(","date":"2025-03-21","title":"t","hour":9,"minute":5,"repeat":2,)"
             R"("interval_minutes":10,"sent":1,"last_sent":")" + times[i] + R"("})";
  }
  put("reminders.json", R"({"version":1,"items":[)" + items + "]}");
  for (const char* zone : {"Pacific/Kiritimati", "Etc/GMT+12", "Asia/Tehran", "Asia/Kathmandu", "UTC"}) {
    auto p = start({{"TZ", zone}});
    auto ready = p->readLine();
    ASSERT_TRUE(ready) << zone << ": " << p->readStderr();
    // Deleting nothing still rewrites the file, in this machine's zone.
    p->send(R"({"id":1,"method":"deleteReminder","params":{"id":"none"}})" "\n");
    ASSERT_TRUE(p->readLine()) << zone;
    p->closeInput();
    EXPECT_EQ(0, p->wait()) << zone;
  }
  EXPECT_THAT(read("reminders.json"), ::testing::HasSubstr(R"("last_sent": "9999-12-31T23:59:59Z")"));
}

}  // namespace
}  // namespace solvarine::testing
