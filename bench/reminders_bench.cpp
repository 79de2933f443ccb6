// Saving and loading a full reminders.json (1,000 reminders) beside a plain write and fsync of
// the same bytes, to show what validation, encoding and the atomic rename add to the disk's
// own cost. Run from a directory on the disk the data directory lives on.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "reminders/reminder_file.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

// A thousand reminders as a heavy user might keep them: notes, some links and locations, and
// half of them already delivered.
std::vector<Reminder> fullList() {
  std::vector<Reminder> items;
  for (int i = 0; i < 1000; ++i) {
    Reminder r;
    r.ID = *reminderID();
    r.Date = "2025-03-21";
    r.Title = "یادآوری شماره " + std::to_string(i);
    r.Notes = std::string(120, 'n');
    if (i % 3 == 0) r.Link = "https://example.com/bills?id=" + std::to_string(i);
    if (i % 4 == 0) r.Location = "Tehran";
    r.Color = std::string(reminderColors[static_cast<size_t>(i) % reminderColors.size()]);
    r.Hour = i % 24;
    r.Minute = i % 60;
    r.Repeat = 3;
    r.IntervalMinutes = 10;
    if (i % 2 == 0) {
      r.Sent = 1;
      r.LastSent = absl::Now();
    }
    items.push_back(std::move(r));
  }
  return items;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::current_path() / "reminders-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  std::string file(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

void BM_SaveReminders(benchmark::State& state) {
  Scratch scratch;
  const auto items = fullList();
  const std::string path = scratch.file("reminders.json");
  for (auto _ : state) {
    if (!saveReminders(path, 1, items)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_SaveReminders)->Unit(benchmark::kMillisecond);

// The same bytes, written in place and flushed: the floor any durable save pays.
void BM_PlainWriteFsync(benchmark::State& state) {
  Scratch scratch;
  const std::string text = encodeJSON(reminderFile{1, fullList()}, true).value();
  const std::string path = scratch.file("plain.json");
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond);

// The same bytes through the atomic replace every data file uses (temporary file, fsync,
// rename, fsync of the directory): the floor of a save that survives a crash at any moment.
void BM_AtomicReplace(benchmark::State& state) {
  Scratch scratch;
  const std::string text = encodeJSON(reminderFile{1, fullList()}, true).value();
  const std::string path = scratch.file("atomic.json");
  for (auto _ : state) {
    if (!writePrivateFile(path, text, ".bench-")) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AtomicReplace)->Unit(benchmark::kMillisecond);

// Validation and encoding alone: the share of a save that is not the disk's.
void BM_ValidateAndEncode(benchmark::State& state) {
  const auto items = fullList();
  for (auto _ : state) {
    benchmark::DoNotOptimize(validate(1, items));
    benchmark::DoNotOptimize(encodeJSON(reminderFile{1, items}, true));
  }
}
BENCHMARK(BM_ValidateAndEncode)->Unit(benchmark::kMillisecond);

void BM_LoadReminders(benchmark::State& state) {
  Scratch scratch;
  const std::string path = scratch.file("reminders.json");
  if (!saveReminders(path, 1, fullList())) return state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = loadReminders(path);
    if (!loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadReminders)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvarine
