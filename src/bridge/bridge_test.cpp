/*
 * Drives the bridge through openBridge on a temporary data directory and checks what start-up, the
 * snapshot, the commands and the output writer do. Files a test puts in place before opening
 * become the start-up state, and a fixed clock and a line-collecting sink stand in for the time
 * and standard output. Commands pass through decoding, dispatch and encoding, so the assertions
 * look at JSON as a front end would receive it.
 */
#include "bridge/bridge.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "absl/time/civil_time.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

namespace fs = std::filesystem;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array. The
    // data directory below it is not created here, which leaves that to openBridge or put.
    char tmpl[] = "/tmp/solvarine-bridge-XXXXXX";
    root = mkdtemp(tmpl);
    dir = root + "/data";
  }
  void TearDown() override { fs::remove_all(root); }

  // The clock and sink lambdas hold this fixture, so a bridge must not outlive it; each test keeps
  // its own in a local variable, gone before TearDown removes the files.
  Result<std::unique_ptr<bridge>> open(bool fixture = false) {
    BridgeOptions o;
    o.serviceHost = "localhost:1";
    o.clock = [this] { return now; };
    o.sink = [this](std::string_view line) { lines.emplace_back(line); };
    return openBridge(dir, fixture, std::move(o));
  }
  // Replaces the whole file if it exists. Settings are read at start-up, so call this before open.
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir + "/" + name) << text;
  }
  std::string slurp(const std::string& name) {
    std::ifstream in(dir + "/" + name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A failed command comes back as an object with the message under "error", so one return type
  // serves both outcomes.
  Json call(bridge& b, std::string_view line) {
    auto c = decodeCommand(line);
    EXPECT_TRUE(c) << line;
    auto r = b.handle(*c);
    if (!r) return Json{{"error", r.error().message}};
    return *parseJSON(*encodeJSON(*r));
  }
  static Json json(const Object& o) { return *parseJSON(*encodeJSON(o)); }

  std::string root, dir;
  // Tehran is 3:30 ahead of UTC, so this instant is 00:30 on 20 March there; a date taken in UTC
  // would show the day before.
  absl::Time now = absl::FromCivil(absl::CivilSecond(2024, 3, 19, 21, 0, 0), absl::UTCTimeZone());
  std::vector<std::string> lines;
};

TEST_F(BridgeTest, EmptyDataDirectoryStartsWithDefaultsAndWritesNothing) {
  auto b = open();
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_TRUE(fs::is_empty(dir));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  Json snap = json((*b)->snapshot());
  std::vector<std::string> keys;
  for (auto& [k, v] : snap.items()) keys.push_back(k);
  // The parsed object iterates its keys in sorted order, not in the order snapshot sets them. A
  // key added to the snapshot has to be added here too.
  EXPECT_THAT(keys, testing::ElementsAre("catalog", "cities", "connected", "date", "last_rates", "rates",
                                         "reminders", "settings", "theme_names", "themes", "version"));
  EXPECT_EQ("1.4.1", snap["version"]);
  EXPECT_EQ(55u, snap["catalog"].size());
  EXPECT_TRUE(snap["rates"].is_null());
  EXPECT_TRUE(snap["last_rates"].is_null());
  EXPECT_EQ(false, snap["connected"]);
  EXPECT_EQ(Json::array(), snap["reminders"]);
  EXPECT_EQ("112931", snap["cities"][0]["id"]);
  EXPECT_EQ("pearl", snap["settings"]["theme"]);
  EXPECT_EQ("\u0645\u0631\u0648\u0627\u0631\u06cc\u062f", snap["theme_names"][1]);
  // 21:00 UTC on 2024-03-19 is already 1403/01/01 in Tehran.
  EXPECT_EQ("\u06f1\u06f4\u06f0\u06f3/\u06f0\u06f1/\u06f0\u06f1  \u2022  \u06f2\u06f0\u06f2\u06f4-\u06f0\u06f3-\u06f2\u06f0",
            snap["date"]);
}

TEST_F(BridgeTest, SnapshotSendsTheCompiledInCitiesInFileOrder) {
  // 130245 was Javanrud's id in an earlier list; the current list lacks it, so a user who chose
  // it gets the first city.
  put("settings.json", R"({"prayer_city":"130245"})");
  auto b = open();
  ASSERT_TRUE(b) << b.error().message;
  Json snap = json((*b)->snapshot());
  EXPECT_EQ("112931", snap["settings"]["prayer_city"]);

  // The comparison covers the entire array, so a changed order or field fails as well as a missing
  // city. The count has to follow the asset when cities are added or removed.
  std::ifstream in(SOLVARINE_SOURCE_DIR "/assets/prayer_cities.json");
  auto file = parseJSON(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(file);
  EXPECT_EQ(543u, file->size());
  EXPECT_EQ(*file, snap["cities"]);
}

TEST_F(BridgeTest, SettingsFileOverridesDefaultsKeyByKey) {
  // The upper-case key still sets the theme, the unknown asset id is dropped, and the absent
  // source keeps its default.
  put("settings.json", R"({"language":"en","THEME":"rose","assets":["gold-18k","nope"]})");
  auto b = open();
  ASSERT_TRUE(b);
  Json snap = json((*b)->snapshot());
  EXPECT_EQ("Pearl", snap["theme_names"][1]);
  EXPECT_EQ("rose", snap["settings"]["theme"]);
  EXPECT_EQ(Json::array({"gold-18k"}), snap["settings"]["assets"]);
  EXPECT_EQ("kovalic", snap["settings"]["source"]);
  EXPECT_EQ("1403/01/01  \u2022  2024-03-20", snap["date"]);
}

TEST_F(BridgeTest, UnusableSettingsFileStopsStartUp) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"not json", "settings: invalid JSON"},
      {"", "settings: unexpected end of JSON input"},
      {R"({"font":7})", R"(settings: invalid JSON value for "font": want string, got number)"},
      {"{\"pad\":\"" + std::string(65536, 'x') + "\"}", "settings: file exceeds size limit"},
  };
  // In the last case 65536 letters and ten characters of JSON around them make 65546 bytes, so it
  // is refused for its size although the JSON is valid.
  for (const auto& c : cases) {
    put("settings.json", c.text);
    auto b = open();
    ASSERT_FALSE(b);
    EXPECT_EQ(c.want, b.error().message);
  }
}

// Prices rise by 50000 with the position in the selection, so gold-18k, third, gets 200000. The
// observation time is the injected clock's.
TEST_F(BridgeTest, FixtureModeMakesOneQuotePerSelectedAsset) {
  auto b = open(/*fixture=*/true);
  ASSERT_TRUE(b);
  Json rates = json((*b)->snapshot())["rates"];
  ASSERT_EQ(4u, rates.size());
  const char* ids[] = {"usd-irt", "aed-irt", "gold-18k", "coin-emami"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ids[i], rates[i]["id"]);
    EXPECT_EQ(100000 + 50000 * static_cast<int>(i), rates[i]["price"]);
    EXPECT_EQ("2024-03-19T21:00:00Z", rates[i]["observed_at"]);
    EXPECT_TRUE(rates[i]["change_percent"].is_null());
  }
}

TEST_F(BridgeTest, SettingsWithoutParamsRewritesTheFileAndKeepsEverything) {
  auto b = open(true);
  ASSERT_TRUE(b);
  Json before = json((*b)->snapshot());
  Json after = call(**b, R"({"id":2,"method":"settings"})");
  EXPECT_EQ(before, after);
  Settings saved;
  // readJSON fills a record that already has values, so this marker would survive if the file
  // lacked the theme key.
  saved.Theme = "changed";
  ASSERT_TRUE(readJSON(dir + "/settings.json", saved, 65536));
  EXPECT_EQ("pearl", saved.Theme);
  EXPECT_FALSE(slurp("settings.json").ends_with("\n"));
}

TEST_F(BridgeTest, SettingsReordersQuotesOrClearsThemOnANewSource) {
  auto b = open(true);
  ASSERT_TRUE(b);
  Json snap = call(**b, R"({"id":1,"method":"settings","params":{"assets":["gold-18k","usd-irt"]}})");
  ASSERT_EQ(2u, snap["rates"].size());
  EXPECT_EQ("gold-18k", snap["rates"][0]["id"]);
  // The quote moved with its price: made anew for first place it would cost 100000.
  EXPECT_EQ(200000, snap["rates"][0]["price"]);
  EXPECT_EQ("usd-irt", snap["rates"][1]["id"]);

  snap = call(**b, R"({"id":2,"method":"settings","params":{"source":"tgju"}})");
  EXPECT_TRUE(snap["rates"].is_null());
}

// The named entry is replaced whole rather than merged: "below":2 disappears because the command
// gives only "above", while aed-irt is untouched.
TEST_F(BridgeTest, SettingsThresholdReplacesOnlyTheNamedAssetsEntry) {
  put("settings.json",
      R"({"thresholds":{"usd-irt":{"above":9,"below":2},"aed-irt":{"below":3}}})");
  auto b = open();
  ASSERT_TRUE(b);
  Json snap = call(**b, R"({"id":1,"method":"settings","params":{"thresholds":{"usd-irt":{"above":5}}}})");
  EXPECT_EQ(Json::parse(R"({"aed-irt":{"below":3},"usd-irt":{"above":5}})"), snap["settings"]["thresholds"]);
}

// One bad value rejects the whole command, so the valid theme beside it is not applied either.
TEST_F(BridgeTest, FailedSettingsChangeNothing) {
  auto b = open();
  ASSERT_TRUE(b);
  EXPECT_EQ(R"(invalid JSON value for "font": want string, got number)",
            call(**b, R"({"id":1,"method":"settings","params":{"font":7,"theme":"rose"}})")["error"]);
  EXPECT_FALSE(fs::exists(dir + "/settings.json"));
  EXPECT_EQ("pearl", json((*b)->snapshot())["settings"]["theme"]);

  // Made only after the bridge is open, since start-up reads this path. The theme staying "pearl"
  // shows that the settings in memory change only once the save has succeeded.
  fs::create_directory(dir + "/settings.json");  // the rename will fail
  Json failed = call(**b, R"({"id":1,"method":"settings","params":{"theme":"rose"}})");
  EXPECT_THAT(failed["error"].get<std::string>(), testing::StartsWith("rename "));
  EXPECT_EQ("pearl", json((*b)->snapshot())["settings"]["theme"]);
}

TEST_F(BridgeTest, DispatchMatchesMethodNamesExactly) {
  auto b = open();
  ASSERT_TRUE(b);
  EXPECT_EQ("unknown method", call(**b, R"({"id":1,"method":"Snapshot"})")["error"]);
  EXPECT_EQ("unknown method", call(**b, R"({"id":1})")["error"]);
  EXPECT_EQ("1.4.1", call(**b, R"({"id":1,"method":"snapshot","params":[1,2]})")["version"]);
}

// JSON has no NaN, so the first event fails to encode and write returns before reaching the sink.
// The exact match also shows that opening the bridge wrote no line.
TEST_F(BridgeTest, WriteEmitsWholeLinesAndNothingForUnencodableValues) {
  auto b = open();
  ASSERT_TRUE(b);
  (*b)->write(event("rates", std::numeric_limits<double>::quiet_NaN()));
  (*b)->write(event("connection", false));
  EXPECT_THAT(lines, testing::ElementsAre("{\"data\":false,\"event\":\"connection\"}\n"));
}

}  // namespace
}  // namespace solvarine
