#include "netwatch/resume.h"

#include <gtest/gtest.h>

#include <thread>

namespace solvarine {
namespace {

using namespace std::chrono_literals;

// Readings as the clock task would take them, a second apart unless the machine slept.
TEST(Resume, OnlyTheGapBetweenTheClocksGrowingIsASleep) {
  const struct {
    clockReading at;
    std::optional<std::chrono::nanoseconds> want;
  } ticks[] = {
      {{.boot = 100s, .monotonic = 90s}, std::nullopt},  // the first reading is the baseline
      {{.boot = 101s, .monotonic = 91s}, std::nullopt},
      {{.boot = 103s, .monotonic = 92s}, std::nullopt},  // a second asleep: below the threshold
      {{.boot = 106s, .monotonic = 93s}, 2s},            // the threshold itself counts
      {{.boot = 3707s, .monotonic = 94s}, 3600s},        // an hour asleep
      {{.boot = 3708s, .monotonic = 95s}, std::nullopt},  // counted once
      {{.boot = 3708s + 500ms, .monotonic = 96s}, std::nullopt},  // read in the other order
      {{.boot = 3710s, .monotonic = 97s}, std::nullopt},
      {{.boot = 3713s, .monotonic = 99s + 990ms}, std::nullopt},  // a slow tick: both clocks ran
  };
  resumeDetector d;
  for (size_t i = 0; i < std::size(ticks); ++i) {
    EXPECT_EQ(ticks[i].want, d.observe(ticks[i].at)) << "tick " << i;
  }
}

TEST(Resume, CheckReadsTheClocksItWasGiven) {
  clockReading now{.boot = 50s, .monotonic = 50s};
  resumeDetector d([&] { return now; }, 3s);
  EXPECT_EQ(std::nullopt, d.check());
  now = {.boot = 53s, .monotonic = 51s};
  EXPECT_EQ(std::nullopt, d.check());
  now = {.boot = 60s, .monotonic = 52s};
  EXPECT_EQ(6s, d.check());
  EXPECT_EQ("resumed from suspend after 42m17s asleep", resumeReason(42min + 17s + 900ms));
}

// The machine's own clocks, awake: never a resume.
TEST(Resume, AwakeMachineNeverResumes) {
  resumeDetector d;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(std::nullopt, d.check());
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
}  // namespace solvarine
