#pragma once
// An in-process bridge for tests: a hand-moved clock, a fresh data directory and the output
// lines captured instead of written to standard output.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "bridge/bridge.h"
#include "calendar/tehran_zone.h"

namespace solvarine {

// A wall-clock time in Tehran.
inline absl::Time tehranTime(int y, int m, int d, int hh, int mm, int ss = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, ss), reminderZone());
}

class BridgeFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "solvarine-test-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir = pattern + "/data";
  }
  void TearDown() override {
    b.reset();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ignored);
  }

  // (Re)starts the bridge on `dir`, as a new process would.
  void open() {
    b.reset();
    BridgeOptions options;
    options.serviceHost = serviceHost;
    options.clock = [this] { return now; };
    options.sink = [this](std::string_view line) { lines.emplace_back(line); };
    auto opened = openBridge(dir, fixtureMode, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    b = std::move(*opened);
  }

  // The lines one tick wrote.
  std::vector<std::string> tick() {
    lines.clear();
    b->tick();
    return lines;
  }

  void writeFile(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name) << text;
  }
  std::string readFile(const std::string& name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir + "/" + name); }

  absl::Time now = tehranTime(2024, 3, 20, 10, 0);
  std::string serviceHost;   // the fake market's, for tests that talk to one
  bool fixtureMode = false;  // open() starts the bridge in fixture mode
  std::string dir;
  std::vector<std::string> lines;
  std::unique_ptr<bridge> b;
};

}  // namespace solvarine
