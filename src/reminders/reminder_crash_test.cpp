// Kills a process in the middle of saving reminders, over and over, and checks what a restart
// would find: a reminders.json that loads and equals one of the lists that were saved.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "reminders/reminder_file.h"
#include "reminders/test_support.h"

namespace solvarine {
namespace {

// Lists of different lengths, so that a torn write could not pass for a whole one.
std::vector<std::vector<Reminder>> savedLists() {
  std::vector<std::vector<Reminder>> lists;
  for (size_t n : {40, 400, 900}) {
    std::vector<Reminder> items;
    for (size_t i = 0; i < n; ++i) {
      Reminder r = testing::sampleReminder("id" + std::to_string(n) + "-" + std::to_string(i));
      r.Notes = std::string(i % 50, 'n');
      items.push_back(std::move(r));
    }
    lists.push_back(std::move(items));
  }
  return lists;
}

// Runs in the child until it is killed; tells the parent once the first save is done.
[[noreturn]] void saveForever(const std::string& path,
                              const std::vector<std::vector<Reminder>>& lists, int ready) {
  for (size_t k = 0;; ++k) {
    if (!saveReminders(path, 1, lists[k % lists.size()])) ::_exit(2);
    if (k == 0) {
      (void)!::write(ready, "x", 1);
      ::close(ready);
    }
  }
}

size_t leftovers(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    n += e.path().filename().string().starts_with(".reminders-");
  }
  return n;
}

TEST(ReminderCrash, KilledSavesAlwaysLeaveALoadableFile) {
  testing::TempDir dir;
  const std::string path = dir.file("reminders.json");
  const auto lists = savedLists();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMicros(0, 20000);
  size_t left = 0;

  for (int round = 0; round < 100; ++round) {
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      saveForever(path, lists, ready[1]);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1)) << "the saving child died before its first save";
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delayMicros(random)));  // a random moment, not a timing check
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped on its own; seed " << seed;

    auto loaded = loadReminders(path);
    ASSERT_TRUE(loaded) << loaded.error().message << "; round " << round << ", seed " << seed;
    bool whole = false;
    for (const auto& list : lists) whole = whole || loaded->Items == list;
    EXPECT_TRUE(whole) << "round " << round << ", seed " << seed;
    // A kill can strand at most the one temporary file that was being written.
    size_t now = leftovers(dir.path());
    ASSERT_LE(now, left + 1) << "round " << round;
    left = now;
  }
}

}  // namespace
}  // namespace solvarine
