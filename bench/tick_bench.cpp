// The clock task runs tick once a second for the life of the process; with no reminder or
// prayer due it still recomputes the day's prayer times every call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "absl/time/civil_time.h"
#include "bridge/bridge.h"
#include "calendar/tehran_zone.h"
#include "prayer/prayer_times.h"

namespace solvarine {
namespace {

// 10:00 in Tehran: hours from any prayer time.
const absl::Time kQuietMorning =
    absl::FromCivil(absl::CivilSecond(2024, 3, 20, 10, 0, 0), reminderZone());

void BM_TickNothingDue(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "solvarine-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  BridgeOptions options;
  options.clock = [] { return kQuietMorning; };
  options.sink = [](std::string_view) {};
  auto b = openBridge(pattern + "/data", false, std::move(options));
  if (!b) {
    state.SkipWithError(b.error().message.c_str());
    return;
  }
  for (auto _ : state) (*b)->tick();
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_TickNothingDue);

void BM_PrayerTimes(benchmark::State& state) {
  ZonedTime now = localTehranDate(kQuietMorning);
  const PrayerCity& tehran = selectedPrayerCity("112931");
  for (auto _ : state) benchmark::DoNotOptimize(prayerTimes(now, tehran));
}
BENCHMARK(BM_PrayerTimes);

}  // namespace
}  // namespace solvarine
