// A simulated market for demos and whole-process tests: plausible quotes for every catalogue
// asset from each of the four sources, moving in a seeded random walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "announcements.h"
#include "fake_market.h"

namespace solvarine::fake {

inline constexpr std::string_view kSources[] = {"kovalic", "tgju", "bonbast", "talair"};

// The entries of a JSON array of catalogue objects in the file at `path`; the built-in list when
// the file is missing or holds no usable entry.
std::vector<CatalogItem> loadCatalog(const std::string& path);
// A few assets of each kind, for when the repository's catalogue is not at hand.
std::vector<CatalogItem> builtinCatalog();

class MarketSim {
 public:
  MarketSim(std::vector<CatalogItem> catalog, uint64_t seed);

  // Every catalogue asset's quote from `source`, observed at `now`.
  std::vector<Rate> quotes(std::string_view source, std::chrono::system_clock::time_point now) const;
  // Moves every price one step.
  void step();
  // Gives `market` the catalogue, the quotes of the four sources, and `news` (the sample
  // announcements when none are given).
  void install(FakeMarket& market, std::optional<Announcements> news = std::nullopt) const;
  // One step, then the new quotes to `market`, which pushes them to open streams.
  void tick(FakeMarket& market);
  // Whether `asset` is in the catalogue.
  bool knows(std::string_view asset) const;
  // Moves `asset`'s price by `percent` in every source at once and pushes the new quotes, as a
  // sudden market move would (the day's change follows).
  void jump(FakeMarket& market, std::string_view asset, double percent);

 private:
  // The current quotes of every source to `market`, which pushes them to open streams.
  void publish(FakeMarket& market) const;

  struct Walk {
    double open = 0;
    double price = 0;
  };
  std::vector<CatalogItem> catalog_;
  std::map<std::string, std::vector<Walk>, std::less<>> walks_;  // by source, in catalogue order
  std::mt19937_64 random_;
};

}  // namespace solvarine::fake
