// The last-known quotes inside the bridge: what the snapshot shows while no quote list is held,
// after a start and after a change of source, from the file or from earlier in the run; and
// that fixture mode leaves the file alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/live_bridge_fixture.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;

// Nothing listens on port 1: every request fails at once, as when the service is out of reach.
constexpr std::string_view kUnreachable = "localhost:1";

class LastKnownTest : public LiveBridgeTest {
 protected:
  std::string path() const { return svc.dir.path() + "/data/last_rates.json"; }
  void writeFile(const std::string& text) {
    std::filesystem::create_directories(svc.dir.path() + "/data");
    std::ofstream(path()) << text;
  }
  std::string readFile() {
    std::ifstream in(path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // "source: id id" for the snapshot's last_rates, "null" for none.
  static std::string shown(const Json& snapshot) {
    const Json& last = snapshot["last_rates"];
    if (last.is_null()) return "null";
    std::string out = last["source"].get<std::string>() + ":";
    for (const Json& r : last["rates"]) out += " " + r["id"].get<std::string>();
    return out;
  }
};

// kovalic's last list holds three of the default assets' quotes and one of an asset not
// selected; tgju's one quote.
constexpr std::string_view kFile = R"({
  "version": 1,
  "sources": {
    "kovalic": {"saved_at": "2025-03-21T05:34:50Z", "rates": [
      {"id": "eur-irt", "price": 70000, "observed_at": "2025-03-21T05:30:00Z"},
      {"id": "gold-18k", "name": "طلای ۱۸ عیار", "price": 5100000, "change_percent": 0.5,
       "observed_at": "2025-03-21T09:00:00+03:30", "stale_after_seconds": 600},
      {"id": "usd-irt", "price": 60000, "observed_at": "2025-03-21T05:30:00Z"}]},
    "tgju": {"saved_at": "2025-03-20T12:00:00Z", "rates": [
      {"id": "usd-irt", "price": 61000, "observed_at": "2025-03-20T11:59:00Z"}]}
  }
})";

TEST_F(LastKnownTest, TheSnapshotShowsTheCurrentSourcesLastQuotesWhileItHoldsNone) {
  writeFile(std::string(kFile));
  open(false, std::string(kUnreachable));
  Json snap = call(R"({"id":1,"method":"snapshot"})");
  EXPECT_EQ(nullptr, snap["rates"]);
  EXPECT_EQ("kovalic: usd-irt gold-18k", shown(snap));  // the selected assets, in their order
  EXPECT_EQ("2025-03-21T05:34:50Z", snap["last_rates"]["saved_at"]);
  // Each quote exactly as it was accepted, in the quote's own key order.
  EXPECT_EQ(R"({"id":"gold-18k","name":"طلای ۱۸ عیار","name_en":"","unit":"","unit_en":"","price":5100000,)"
            R"("change_percent":0.5,"observed_at":"2025-03-21T09:00:00+03:30","is_stale":false,)"
            R"("stale_after_seconds":600})",
            snap["last_rates"]["rates"][1].dump());

  const struct {
    std::string params;
    std::string want;
  } changes[] = {
      {R"({"source":"tgju"})", "tgju: usd-irt"},
      {R"({"source":"bonbast"})", "null"},
      {R"({"source":"kovalic","assets":["aed-irt","eur-irt"]})", "kovalic: eur-irt"},
      {R"({"assets":["aed-irt"]})", "null"},
  };
  for (const auto& c : changes) {
    Json after = call(R"({"id":2,"method":"settings","params":)" + c.params + "}");
    ASSERT_FALSE(after.contains("error")) << after;
    EXPECT_EQ(c.want, shown(after)) << c.params;
    EXPECT_EQ(c.want, shown(call(R"({"id":3,"method":"snapshot"})"))) << c.params;
  }
}

// Quotes accepted in this run stand in after a change of source and back, and reach the file,
// which replaces a damaged one.
TEST_F(LastKnownTest, QuotesAcceptedInThisRunAreKeptAndSaved) {
  writeFile(R"({"version":1,"sources":{"kovalic":)");
  svc.market.setQuote("kovalic", quote("usd-irt", 100000));
  open();
  Json refreshed = call(R"({"id":1,"method":"refresh"})");
  ASSERT_EQ(1u, refreshed["rates"].size()) << refreshed;
  EXPECT_EQ(nullptr, refreshed["last_rates"]);  // quotes are held

  svc.market.setFaults({100, "", {}, {}});  // the feed each change starts accepts nothing
  Json other = call(R"({"id":2,"method":"settings","params":{"source":"tgju"}})");
  EXPECT_EQ(nullptr, other["rates"]);
  EXPECT_EQ("null", shown(other));
  Json back = call(R"({"id":3,"method":"settings","params":{"source":"kovalic"}})");
  EXPECT_EQ(nullptr, back["rates"]);
  EXPECT_EQ(refreshed["rates"], back["last_rates"]["rates"]);
  EXPECT_EQ(formatRFC3339(absl::FromUnixSeconds(absl::ToUnixSeconds(clockNow())), 0),
            back["last_rates"]["saved_at"]);

  ASSERT_TRUE(b->saveLastKnown(20s));
  Json file = Json::parse(readFile(), nullptr, false);
  ASSERT_TRUE(file.is_object()) << readFile();
  EXPECT_EQ(1, file["version"]);
  EXPECT_EQ(refreshed["rates"], file["sources"]["kovalic"]["rates"]);
}

TEST_F(LastKnownTest, FixtureModeNeitherReadsNorWritesTheFile) {
  writeFile(std::string(kFile));
  open(/*fixture=*/true);
  Json other = call(R"({"id":1,"method":"settings","params":{"source":"tgju"}})");
  EXPECT_EQ(nullptr, other["rates"]);
  EXPECT_EQ(nullptr, other["last_rates"]);
  EXPECT_TRUE(b->saveLastKnown(0ms));
  b.reset();
  EXPECT_EQ(kFile, readFile());
}

}  // namespace
}  // namespace solvarine
