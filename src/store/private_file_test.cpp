/*
 * Checks privateJSON and readJSON against real files in a scratch directory that is made before a
 * test and removed after it. The tests write a Doc or a bare number, then look at the bytes, modes
 * and leftover ".atomic-" names on disk. Failure cases check that the old content survives. The
 * last test forks writers, kills them and reads the file back, resuming from the version it finds.
 */
#include "store/private_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace solvarine {

namespace {
struct Doc {
  int64_t Version = 0;
  std::string Pad;
  std::string Theme = "pearl";
};
}  // namespace

// The specialization has to sit in solvarine itself, so the unnamed namespace closes around Doc
// first. The order of the fields is the order of the keys in the written text.
template <>
struct JsonRecord<Doc> {
  static constexpr auto fields = std::make_tuple(
      field("version", &Doc::Version), field("pad", &Doc::Pad), field("theme", &Doc::Theme));
};

namespace {

namespace fs = std::filesystem;

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/solvarine-store-XXXXXX";
    root = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root); }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static mode_t mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st.st_mode & 0777;
  }
  size_t temporaries(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      n += e.path().filename().string().starts_with(".atomic-");
    }
    return n;
  }

  std::string root;
};

TEST_F(PrivateFileTest, WritesPrivateIndentedFileWithoutFinalNewline) {
  // With no umask the modes seen below are those the write asked for. The old mask returns before
  // the first ASSERT, which could leave the test early.
  mode_t old = ::umask(0);
  std::string dir = root + "/a/b";
  auto written = privateJSON(dir + "/settings.json", Doc{3, "<&>", "rose"});
  ::umask(old);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ("{\n  \"version\": 3,\n  \"pad\": \"\\u003c\\u0026\\u003e\",\n  \"theme\": \"rose\"\n}",
            slurp(dir + "/settings.json"));
  EXPECT_EQ(0600u, mode(dir + "/settings.json"));
  EXPECT_EQ(0700u, mode(dir));
  EXPECT_EQ(0700u, mode(root + "/a"));
  EXPECT_EQ(0u, temporaries(dir));
}

TEST_F(PrivateFileTest, RecreatesADeletedDataDirectory) {
  std::string dir = root + "/data";
  ASSERT_TRUE(privateJSON(dir + "/x.json", Doc{}));
  fs::remove_all(dir);
  ASSERT_TRUE(privateJSON(dir + "/x.json", Doc{1, "", ""}));
  EXPECT_EQ(0700u, mode(dir));
  EXPECT_TRUE(fs::exists(dir + "/x.json"));
}

TEST_F(PrivateFileTest, FailedRenameLeavesTargetAndNoTemporary) {
  std::string target = root + "/settings.json";
  // A file cannot be renamed over a directory, so the write fails at its last step, when a
  // temporary already exists to be cleaned up.
  fs::create_directory(target);
  std::ofstream(target + "/inside") << "kept";
  auto written = privateJSON(target, Doc{});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with("rename ")) << written.error().message;
  EXPECT_EQ("kept", slurp(target + "/inside"));
  EXPECT_EQ(0u, temporaries(root));
}

TEST_F(PrivateFileTest, UnencodableValueChangesNothingOnDisk) {
  std::string path = root + "/v.json";
  ASSERT_TRUE(privateJSON(path, 1.5));
  EXPECT_FALSE(privateJSON(path, std::numeric_limits<double>::infinity()));
  EXPECT_EQ("1.5", slurp(path));
}

TEST_F(PrivateFileTest, ReadEnforcesTheSizeLimitExactly) {
  std::string path = root + "/s.json";
  // The text around the padding takes 8 + 2 = 10 bytes, so 65526 x's make exactly 65536.
  std::string text = "{\"pad\":\"" + std::string(65536 - 10, 'x') + "\"}";
  ASSERT_EQ(65536u, text.size());
  std::ofstream(path) << text;
  Doc d;
  ASSERT_TRUE(readJSON(path, d, 65536));
  EXPECT_EQ(65526u, d.Pad.size());

  // A trailing space keeps the JSON valid at 65537 bytes, leaving size as the sole reason to
  // refuse it.
  std::ofstream(path) << text << ' ';
  Doc untouched;
  auto r = readJSON(path, untouched, 65536);
  ASSERT_FALSE(r);
  EXPECT_EQ("file exceeds size limit", r.error().message);
  EXPECT_TRUE(untouched.Pad.empty());
}

TEST_F(PrivateFileTest, MissingFileIsToldApartAndWrongTypesFillTheRest) {
  Doc d;
  auto missing = readJSON(root + "/none.json", d, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(errorCode::notFound, missing.error().code);

  // The mistyped version comes before theme, so finding "rose" shows that decoding went on past
  // the error.
  std::ofstream(root + "/t.json") << R"({"version":"7","theme":"rose"})";
  auto typed = readJSON(root + "/t.json", d, 100);
  ASSERT_FALSE(typed);
  EXPECT_NE(errorCode::notFound, typed.error().code);
  EXPECT_EQ("rose", d.Theme);
  EXPECT_EQ(0, d.Version);
}

// A writer killed at any moment leaves either the old or the new file, never a torn one, and
// at most one temporary per kill.
TEST_F(PrivateFileTest, SurvivesBeingKilledMidWrite) {
  std::string path = root + "/doc.json";
  // Length and letter both follow from the version, so mixed content shows: 5003 gives 2003 times
  // 'l'.
  auto padFor = [](int64_t v) { return std::string(2000 + v % 5000, static_cast<char>('a' + v % 26)); };
  ASSERT_TRUE(privateJSON(path, Doc{0, padFor(0), "x"}));
  std::mt19937 rng(12345);
  int64_t next = 1;
  for (int kill = 0; kill < 200; ++kill) {
    size_t before = temporaries(root);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by the kill or by _exit, never by returning into the test runner it copied
    // from its parent.
    if (child == 0) {
      for (int64_t v = next;; ++v) {
        if (!privateJSON(path, Doc{v, padFor(v), "x"})) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";

    Doc d;
    auto read = readJSON(path, d, 1 << 20);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(padFor(d.Version), d.Pad) << "torn file at version " << d.Version;
    // Continues from what reached the disk: after reading 41 the next child starts at 42. A child
    // killed before replacing the file leaves this unchanged.
    next = d.Version + 1;
    // Leftovers add up over the rounds, so the bound is relative to the count taken before this
    // fork.
    ASSERT_LE(temporaries(root), before + 1);
  }
}

}  // namespace
}  // namespace solvarine
