// Our writer against nlohmann's own dump of the same snapshot-sized document (the embedded
// catalogue and 518 city-like records), and building plus encoding a real snapshot.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "bridge/bridge.h"
#include "json/object.h"
#include "market/catalog.h"
#include "prayer/cities.h"

namespace solvarine {
namespace {

// Times JSON encoding of one synthetic document held in two forms. The first benchmark hands over
// the typed records by reference, while the nlohmann one turns them into a Json tree before its
// loop, so neither timing includes building the input. The last opens a bridge once, then takes
// and encodes a fresh snapshot on every pass.
struct Document {
  std::vector<CatalogItem> catalog = offlineCatalog();
  std::vector<PrayerCity> cities;

  Document() {
    const auto& real = prayerCities();
    for (size_t i = 0; i < 518; ++i) {
      // A copy, so the shared table stays as it is; the index wraps when that table is shorter. At
      // i = 517 the ID gains "517" and the latitude 0.517.
      PrayerCity c = real[i % real.size()];
      c.ID += std::to_string(i);
      c.Latitude += static_cast<double>(i) * 1e-3;
      cities.push_back(c);
    }
  }
};

Json toNlohmann(const Document& d) {
  Json doc = Json::object();
  Json cat = Json::array();
  for (const auto& c : d.catalog) {
    // nlohmann reads a braced list of pairs that each start with a string as an object, so each
    // push adds one record.
    cat.push_back({{"id", c.ID}, {"name", c.Name}, {"name_en", c.NameEN}, {"unit", c.Unit},
                   {"unit_en", c.UnitEN}, {"category", c.Category}});
  }
  Json cities = Json::array();
  for (const auto& c : d.cities) {
    cities.push_back({{"id", c.ID}, {"name", c.Name}, {"name_en", c.NameEN},
                      {"latitude", c.Latitude}, {"longitude", c.Longitude}});
  }
  doc["catalog"] = std::move(cat);
  doc["cities"] = std::move(cities);
  return doc;
}

void BM_OurWriter(benchmark::State& state) {
  Document d;
  Object o;
  // The wrappers refer into d, which is declared before o and so outlives it.
  o.set("catalog", std::cref(d.catalog)).set("cities", std::cref(d.cities));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = encodeJSON(o);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_OurWriter);

void BM_NlohmannDump(benchmark::State& state) {
  Json doc = toNlohmann(Document());
  size_t bytes = 0;
  for (auto _ : state) {
    // nlohmann does not escape < > & the way the line protocol requires; this is its plain,
    // fastest form, the fair baseline.
    std::string text = doc.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Every pass dumps the same unchanged tree, so the last size stands for all of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump);

void BM_SnapshotBuildAndEncode(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "solvarine-bench-snapshot";
  BridgeOptions options;
  // Discards whatever the bridge emits.
  options.sink = [](std::string_view) {};
  auto b = openBridge(dir.string(), /*fixture=*/true, std::move(options));
  for (auto _ : state) {
    auto text = encodeJSON(event("ready", (*b)->snapshot()));
    benchmark::DoNotOptimize(text);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SnapshotBuildAndEncode);

}  // namespace
}  // namespace solvarine
