// The real binary, started as the front end starts it: command lines in, response and event
// lines out, byte for byte.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "process.h"

namespace solvarine::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// Each test has its own temporary directory. By default the bridge runs in fixture mode with its
// data directory inside it.
class ProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<Process> start(Env env = {}, std::vector<std::string> args = {}) {
    Env base = {{"SOLVARINE_DATA_DIR", dir()}, {"SOLVARINE_TEST_FIXTURE", "1"}};
    // The test's entries go in last, so a nullopt replaces a default and the variable is removed
    // from the child's environment.
    for (auto& [k, v] : env) base[k] = v;
    args.insert(args.begin(), SOLVARINE_BRIDGE_BINARY);
    return std::make_unique<Process>(args, base);
  }
  // Not created here, so a test can tell whether the bridge made it.
  std::string dir() const { return tmp.path() + "/data"; }

  TempDir tmp;
};

// With no data directory set and HOME inside the temporary directory, any use of the default
// location would show up as .config there.
TEST_F(ProcessTest, VersionAlonePrintsTheVersionAndTouchesNothing) {
  auto p = start({{"SOLVARINE_DATA_DIR", std::nullopt}, {"HOME", tmp.path()},
                  {"XDG_CONFIG_HOME", std::nullopt}},
                 {"--version"});
  EXPECT_EQ("1.4.1\n", p->readRest());
  EXPECT_EQ(0, p->wait());
  EXPECT_FALSE(fs::exists(tmp.path() + "/.config"));
}

TEST_F(ProcessTest, VersionWithAnotherArgumentStartsNormally) {
  auto p = start({}, {"--version", "x"});
  auto ready = p->readLine();
  ASSERT_TRUE(ready);
  EXPECT_THAT(*ready, ::testing::StartsWith("{\"data\":{\"catalog\":"));
  EXPECT_THAT(*ready, ::testing::EndsWith(",\"event\":\"ready\"}"));
}

TEST_F(ProcessTest, HelpAloneDescribesTheProgramAndTouchesNothing) {
  auto p = start({}, {"--help"});
  const std::string out = p->readRest();
  EXPECT_EQ(0, p->wait());
  EXPECT_EQ("", p->readStderr());
  EXPECT_FALSE(fs::exists(dir()));
  for (const char* want : {"starts it as a child process", "SOLVARINE_DATA_DIR", "SOLVARINE_TEST_FIXTURE",
                           "SOLVARINE_LOG", "SOLVARINE_SERVICE_HOST", "HTTPS_PROXY", "SSL_CERT_FILE",
                           "settings.json", "identity.json", "reminders.json", "prayers.json", "news.json",
                           "README.md"}) {
    EXPECT_THAT(out, ::testing::HasSubstr(want));
  }
  // Neither option is alone here, so both are ignored and the bridge starts as usual.
  auto q = start({}, {"--help", "--version"});
  EXPECT_THAT(q->readLine().value_or(""), ::testing::EndsWith(",\"event\":\"ready\"}"));
}

TEST_F(ProcessTest, ClosedInputWritesOnlyReadyAndExitsZero) {
  auto p = start();
  p->closeInput();
  std::string out = p->readRest();
  EXPECT_EQ(0, p->wait());
  EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
  EXPECT_THAT(out, ::testing::HasSubstr("\"event\":\"ready\"}\n"));
}

TEST_F(ProcessTest, EveryCommandGetsOneResponseInOrder) {
  auto p = start();
  ASSERT_TRUE(p->readLine());
  // Eight lines, eight responses. The blank line, the string id, the fractional id and the array
  // are invalid commands answered with id 0. A missing method is unknown, and null counts as an
  // empty command with id 0. Method values are case-sensitive, while member names are not; an
  // extra member and a "\r" before the newline do no harm.
  p->send("\n{\"id\":\"7\",\"method\":\"snapshot\"}\n{\"id\":1.5}\n[1]\n{\"id\":3}\nnull\n"
          "{\"id\":1,\"method\":\"Snapshot\"}\n{\"ID\":4,\"METHOD\":\"snapshot\",\"extra\":true}\r\n");
  const char* want[] = {
      R"({"error":"invalid command","id":0})", R"({"error":"invalid command","id":0})",
      R"({"error":"invalid command","id":0})", R"({"error":"invalid command","id":0})",
      R"({"error":"unknown method","id":3})",  R"({"error":"unknown method","id":0})",
      R"({"error":"unknown method","id":1})",
  };
  for (const char* w : want) EXPECT_EQ(w, p->readLine().value_or("<none>"));
  auto snap = p->readLine();
  ASSERT_TRUE(snap);
  EXPECT_THAT(*snap, ::testing::StartsWith("{\"data\":{\"catalog\":"));
  EXPECT_THAT(*snap, ::testing::EndsWith("},\"id\":4}"));
  // With the input closed the output must end with nothing more on it, which proves that no line
  // was answered twice.
  p->closeInput();
  EXPECT_EQ("", p->readRest());
  EXPECT_EQ(0, p->wait());
}

TEST_F(ProcessTest, LongestLineIsServedAndALongerOneEndsTheProcess) {
  auto p = start();
  ASSERT_TRUE(p->readLine());
  std::string prefix = R"({"id":5,"method":"nothing","pad":")";
  // The limit is 65535 bytes without the newline. The prefix takes 34 and the closing quote and
  // brace 2, which leaves 65499 for the padding.
  std::string line = prefix + std::string(65535 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(65535u, line.size());
  p->send(line + "\n");
  EXPECT_EQ(R"({"error":"unknown method","id":5})", p->readLine());
  // One byte more, 65536, ends the process. The valid command behind it goes unanswered, yet the
  // exit is a quiet one with status 0.
  p->send(line + "x\n{\"id\":6,\"method\":\"snapshot\"}\n");
  EXPECT_EQ("", p->readRest());
  EXPECT_EQ("", p->readStderr());
  EXPECT_EQ(0, p->wait());
}

TEST_F(ProcessTest, UnusableSettingsStopStartUpWithStatusOne) {
  fs::create_directories(dir());
  std::ofstream(dir() + "/settings.json") << "{not json";
  auto p = start();
  EXPECT_EQ("", p->readRest());
  // Exactly one line on standard error, and no ready line on standard output before it.
  EXPECT_THAT(p->readStderr(), ::testing::MatchesRegex("settings: [^\n]*\n"));
  EXPECT_EQ(1, p->wait());
}

TEST_F(ProcessTest, DataDirectoryComesFromTheEnvironment) {
  struct Case {
    Env env;
    int status;
    std::string where;  // relative to the temp dir, or the stderr text
  };
  std::string t = tmp.path();
  // In order: an empty SOLVARINE_DATA_DIR counts as unset, so XDG_CONFIG_HOME decides; without
  // that, .config under HOME is used; a relative XDG_CONFIG_HOME is an error; so is having none of
  // the three. The directories named here do not exist yet, so the bridge has to create the
  // parents too.
  const Case cases[] = {
      {{{"SOLVARINE_DATA_DIR", ""}, {"XDG_CONFIG_HOME", t + "/xdg"}}, 0, "/xdg/solvarine"},
      {{{"SOLVARINE_DATA_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", t + "/home"}},
       0, "/home/.config/solvarine"},
      {{{"SOLVARINE_DATA_DIR", std::nullopt}, {"XDG_CONFIG_HOME", "relative/dir"}}, 1,
       "path in $XDG_CONFIG_HOME is relative\n"},
      {{{"SOLVARINE_DATA_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}},
       1, "neither $XDG_CONFIG_HOME nor $HOME are defined\n"},
  };
  for (const auto& c : cases) {
    auto p = start(c.env);
    // A bridge that did start ends by itself with status 0 once its input closes, so both kinds of
    // case can be waited for alike.
    p->closeInput();
    p->readRest();
    EXPECT_EQ(c.status, p->wait());
    if (c.status == 0) {
      struct stat st;
      ASSERT_EQ(0, ::stat((t + c.where).c_str(), &st)) << c.where;
      // The mask drops the file type and leaves the permission bits: access for the owner alone.
      EXPECT_EQ(0700u, st.st_mode & 0777);
    } else {
      EXPECT_EQ(c.where, p->readStderr());
    }
  }
}

// Values close to "1", even one with a trailing blank, mean normal mode, where the ready line has
// no rates yet. Fixture mode has them from the start.
TEST_F(ProcessTest, FixtureModeOnlyForExactlyOne) {
  for (std::string value : {"1 ", "yes", "true"}) {
    auto p = start({{"SOLVARINE_TEST_FIXTURE", value}});
    auto ready = p->readLine();
    ASSERT_TRUE(ready);
    EXPECT_THAT(*ready, ::testing::HasSubstr("\"rates\":null")) << value;
  }
  auto p = start();
  EXPECT_THAT(p->readLine().value_or(""), ::testing::HasSubstr("\"rates\":[{\"id\":\"usd-irt\""));
}

}  // namespace
}  // namespace solvarine::testing
