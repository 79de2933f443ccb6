#include "store/throttled_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace solvarine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = writeSchedule::clock;

const steady::time_point kStart{};

TEST(WriteSchedule, FirstChangeAtOnceThenOneWriteASpacing) {
  writeSchedule s(60s);
  EXPECT_EQ(std::nullopt, s.due());
  s.changed(kStart + 5s);
  EXPECT_EQ(kStart + 5s, s.due());
  s.wrote(kStart + 5s);
  EXPECT_EQ(std::nullopt, s.due());
  // Changes soon after a write wait for the spacing; later ones do not wait at all.
  s.changed(kStart + 6s);
  s.changed(kStart + 30s);
  EXPECT_EQ(kStart + 65s, s.due());
  s.wrote(kStart + 65s);
  s.changed(kStart + 600s);
  EXPECT_EQ(kStart + 600s, s.due());
}

// A live feed delivering a batch every 3 s for ten minutes, each batch a change: the writer's
// thread writes whatever has fallen due before the next batch comes.
TEST(WriteSchedule, TenMinutesOfBatchesEveryFewSecondsMakeElevenWrites) {
  writeSchedule s(60s);
  std::vector<steady::time_point> writes;
  for (auto now = kStart; now <= kStart + 600s; now += 3s) {
    if (auto due = s.due(); due && *due <= now) {
      s.wrote(*due);
      writes.push_back(*due);
    }
    s.changed(now);
  }
  if (auto due = s.due(); due && *due <= kStart + 600s) writes.push_back(*due);
  EXPECT_EQ(11u, writes.size());
  for (size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], 60s) << i;
}

class ThrottledWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/solvarine-throttled-XXXXXX";
    root = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static bool waitFor(const std::function<bool()>& done) {
    for (auto until = steady::now() + 20s; steady::now() < until; std::this_thread::sleep_for(5ms)) {
      if (done()) return true;
    }
    return done();
  }
  // A version whose text is `text`, noting the thread it is made on.
  throttledWriter::Content version(std::string text) {
    return [this, text] {
      madeOn = std::this_thread::get_id();
      return Result<std::string>(text);
    };
  }

  std::string root;
  std::atomic<std::thread::id> madeOn;
};

TEST_F(ThrottledWriterTest, FirstVersionAtOnceLaterOnesWaitForTheSpacingOrAFlush) {
  const std::string path = root + "/cache.json";
  throttledWriter w(path, 1h);
  w.changed(version("v1"));
  ASSERT_TRUE(waitFor([&] { return w.writes() == 1; }));
  EXPECT_EQ("v1", slurp(path));
  EXPECT_NE(std::this_thread::get_id(), madeOn.load());

  // Within the hour only the newest version waits, and only a flush writes it.
  w.changed(version("v2"));
  w.changed(version("v3"));
  EXPECT_EQ("v1", slurp(path));
  EXPECT_TRUE(w.flush(20s));
  EXPECT_EQ(2u, w.writes());
  EXPECT_EQ("v3", slurp(path));
  EXPECT_TRUE(w.flush(0ms));  // nothing waits
  EXPECT_EQ(2u, w.writes());
  // A flush with nothing to write leaves the spacing as it was: the next version waits again
  // (given a moment in which it would have been written otherwise).
  w.changed(version("v4"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(2u, w.writes());
  EXPECT_EQ("v3", slurp(path));
}

// A folder that refuses the file (here a regular file in the folder's place) or a version that
// cannot be encoded costs that version only; the next one is written once the disk allows.
TEST_F(ThrottledWriterTest, AFailedWriteCostsOnlyThatVersion) {
  const std::string dir = root + "/data";
  std::ofstream(dir) << "in the way";
  throttledWriter w(dir + "/cache.json", 1h);
  w.changed(version("lost"));
  EXPECT_TRUE(w.flush(20s));
  w.changed([] { return Result<std::string>(fail("cannot encode")); });
  EXPECT_TRUE(w.flush(20s));
  EXPECT_EQ(0u, w.writes());

  fs::remove(dir);
  w.changed(version("kept"));
  EXPECT_TRUE(w.flush(20s));
  EXPECT_EQ(1u, w.writes());
  EXPECT_EQ("kept", slurp(dir + "/cache.json"));
}

}  // namespace
}  // namespace solvarine
