/*
 * Simulates prices for each catalogue asset at the sources in kSources and hands them to a
 * FakeMarket. The constructor gives every source its own list of walks, parallel to the catalogue,
 * so index i means the same asset in both. install publishes the starting prices; after that tick
 * moves them and publishes, while jump shifts a single asset and publishes. Rounding happens only
 * when quotes are built, so the walks keep full precision. One seeded generator feeds every step,
 * which makes the order of its draws part of the result.
 */
#include "market_sim.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace solvarine::fake {
namespace {

// Only the starting level: once the walk moves, quotes takes the dollar from the usd-irt walk and
// uses this constant when the catalogue has no such asset.
constexpr double kUsdToman = 60000;

// Decides both the fallback start price and the rounding, so a new asset quoted in dollars must be
// listed here, or it starts at 100,000 unless startPrice knows it, and loses its decimals from
// 1000 up.
bool isDollarPriced(std::string_view id) {
  static constexpr std::string_view kIds[] = {"bitcoin",     "ethereum",     "tether",   "solana",
                                              "binancecoin", "ripple",       "dogecoin", "cardano",
                                              "gold-ounce",  "silver-ounce", "brent"};
  for (auto k : kIds) {
    if (k == id) return true;
  }
  return false;
}

// Units of each currency per US dollar, roughly.
double perDollar(std::string_view code) {
  static const std::map<std::string_view, double> kRates = {
      {"usd", 1},     {"eur", 0.92},  {"aed", 3.6725}, {"gbp", 0.79}, {"try", 32.5},  {"chf", 0.9},
      {"cny", 7.2},   {"jpy", 155},   {"krw", 1370},   {"cad", 1.37}, {"aud", 1.52},  {"nzd", 1.66},
      {"sgd", 1.35},  {"inr", 83.3},  {"pkr", 278},    {"iqd", 1310}, {"syp", 13000}, {"afn", 71},
      {"dkk", 6.9},   {"sek", 10.8},  {"nok", 10.9},   {"sar", 3.75}, {"qar", 3.64},  {"omr", 0.385},
      {"kwd", 0.307}, {"bhd", 0.376}, {"myr", 4.7},    {"thb", 36.5}, {"hkd", 7.8},   {"rub", 90},
      {"azn", 1.7},   {"amd", 388},   {"gel", 2.7},    {"kgs", 88},   {"tjs", 10.9},  {"tmt", 3.5}};
  auto it = kRates.find(code);
  // An unlisted code counts as 6 per dollar, so its toman price starts at 60000 / 6 = 10,000.
  return it == kRates.end() ? 6 : it->second;
}

// Looks in the table first, then derives currencies from the dollar, then falls back to a round
// figure. For eur-irt that is 60000 / 0.92, about 65,217 toman.
double startPrice(std::string_view id) {
  static const std::map<std::string_view, double> kPrices = {{"gold-18k", 3'500'000},
                                                             {"gold-24k", 4'650'000},
                                                             {"gold-ounce", 2'400},
                                                             {"silver-ounce", 29.5},
                                                             {"gold-mithqal", 15'200'000},
                                                             {"coin-emami", 40'500'000},
                                                             {"coin-old", 38'900'000},
                                                             {"coin-half", 22'300'000},
                                                             {"coin-quarter", 13'400'000},
                                                             {"coin-gram", 7'100'000},
                                                             {"bitcoin", 65'000},
                                                             {"ethereum", 3'400},
                                                             {"brent", 82},
                                                             {"tether", 1},
                                                             {"solana", 150},
                                                             {"binancecoin", 580},
                                                             {"ripple", 0.52},
                                                             {"dogecoin", 0.15},
                                                             {"cardano", 0.45}};
  if (auto it = kPrices.find(id); it != kPrices.end()) return it->second;
  // The suffix test guarantees at least four characters, so the subtraction can't wrap below zero.
  if (id.ends_with("-irt")) return kUsdToman / perDollar(id.substr(0, id.size() - 4));
  return isDollarPriced(id) ? 10 : 100'000;
}

// Dollar prices keep two decimals from 100 up and four below, so 0.52156 becomes 0.5216. Other
// prices are whole numbers from 1000 up and keep two decimals below, so 4.615 becomes 4.62.
double rounded(std::string_view id, double price) {
  double scale = 1;
  if (isDollarPriced(id)) {
    scale = price >= 100 ? 100 : 10'000;
  } else if (price < 1000) {
    scale = 100;
  }
  return std::round(price * scale) / scale;
}

// Each source quotes a little off the others, as real ones do.
double sourceSkew(std::string_view source) {
  if (source == "tgju") return 1.003;
  if (source == "bonbast") return 0.998;
  if (source == "talair") return 1.005;
  return 1;
}

}  // namespace

std::vector<CatalogItem> builtinCatalog() {
  return {
      {"gold-18k", "طلای ۱۸ عیار", "18K Gold", "تومان / گرم", "toman / gram", "metals"},
      {"gold-ounce", "اونس جهانی طلا", "Gold Ounce", "دلار / اونس", "USD / ounce", "metals"},
      {"coin-emami", "سکه امامی", "Emami Coin", "تومان", "toman", "coins"},
      {"usd-irt", "دلار آمریکا", "US Dollar", "تومان برای هر دلار", "toman per USD", "currencies"},
      {"eur-irt", "یورو", "Euro", "تومان برای هر یورو", "toman per EUR", "currencies"},
      {"bitcoin", "بیت\u200cکوین", "Bitcoin", "دلار", "USD", "crypto"},
      {"brent", "نفت برنت", "Brent Crude Oil", "دلار / بشکه", "USD / barrel", "energy"},
      {"tether", "تتر", "Tether", "دلار", "USD", "crypto"},
  };
}

std::vector<CatalogItem> loadCatalog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return builtinCatalog();
  std::stringstream text;
  text << in.rdbuf();
  // The false argument turns exceptions off: malformed text gives a discarded value, which is not
  // an array, and so ends in the built-in list.
  const Json parsed = Json::parse(text.str(), nullptr, false);
  std::vector<CatalogItem> items;
  if (parsed.is_array()) {
    for (const Json& j : parsed) {
      CatalogItem item = catalogItemFromJson(j);
      // Quotes and walks are matched by ID, so an entry without one is dropped.
      if (!item.ID.empty()) items.push_back(std::move(item));
    }
  }
  return items.empty() ? builtinCatalog() : items;
}

MarketSim::MarketSim(std::vector<CatalogItem> catalog, uint64_t seed)
    : catalog_(std::move(catalog)), random_(seed) {
  for (std::string_view source : kSources) {
    auto& walks = walks_[std::string(source)];
    for (const CatalogItem& item : catalog_) {
      // Tether starts at exactly one dollar everywhere; the rest are skewed, so gold-ounce starts
      // at 2400 * 1.003 = 2407.2 for tgju.
      const double price = startPrice(item.ID) * (item.ID == "tether" ? 1 : sourceSkew(source));
      // Both fields start equal, so the first change is 0%. Nothing moves open afterwards, which
      // makes it the base of every later ChangePercent.
      walks.push_back(Walk{price, price});
    }
  }
}

// Sources draw separately and so drift apart. The map's sorted order and the catalogue order fix
// which draw goes to which walk, so reordering either changes the prices a seed gives.
void MarketSim::step() {
  std::normal_distribution<double> noise(0, 1);
  for (auto& [source, walks] : walks_) {
    for (size_t i = 0; i < walks.size(); ++i) {
      const std::string& id = catalog_[i].ID;
      Walk& w = walks[i];
      if (id == "tether") {
        // Set afresh rather than multiplied, so tether never wanders, and a jump on it lasts only
        // until the next step.
        w.price = 1 + 0.001 * noise(random_);  // a stable coin stays near one dollar
        continue;
      }
      const bool crypto = catalog_[i].Category == "crypto";
      // The exponential keeps the factor above zero, so a positive price stays positive. A draw of
      // 1 takes bitcoin from 65,000 to about 65,195, and a non-crypto asset up by about 0.12%.
      w.price *= std::exp((crypto ? 0.003 : 0.0012) * noise(random_));
    }
  }
}

// An unknown source gives an empty list. The result follows catalogue order.
std::vector<Rate> MarketSim::quotes(std::string_view source,
                                    std::chrono::system_clock::time_point now) const {
  std::vector<Rate> out;
  auto it = walks_.find(source);
  if (it == walks_.end()) return out;
  double usd = kUsdToman;
  for (size_t i = 0; i < catalog_.size(); ++i) {
    // Found in a pass of its own because tether may come before usd-irt in the catalogue.
    if (catalog_[i].ID == "usd-irt") usd = it->second[i].price;
  }
  const std::string observedAt = rfc3339(now);
  for (size_t i = 0; i < catalog_.size(); ++i) {
    const CatalogItem& c = catalog_[i];
    const Walk& w = it->second[i];
    Rate r;
    r.ID = c.ID;
    r.Name = c.Name;
    r.NameEN = c.NameEN;
    r.Unit = c.Unit;
    r.UnitEN = c.UnitEN;
    r.Price = rounded(c.ID, w.price);
    // Scaling by 10,000 and dividing by 100 leaves a percentage with two decimals: from 2400 to
    // 2430 is 0.0125, then 125, then 1.25.
    r.ChangePercent = std::round((w.price / w.open - 1) * 10'000) / 100;
    // Uses this source's own dollar plus half a percent, in whole toman: 1 * 60000 * 1.005 =
    // 60,300.
    if (c.ID == "tether") r.TomanPrice = std::round(w.price * usd * 1.005);
    r.ObservedAt = observedAt;
    out.push_back(std::move(r));
  }
  return out;
}

void MarketSim::install(FakeMarket& market, std::optional<Announcements> news) const {
  market.setCatalog(catalog_);
  publish(market);
  // The samples are made for the market's clock, not the system's, so they agree with the time the
  // quotes carry.
  if (!news) news = sampleAnnouncements(market.now());
  market.setAnnouncements(news->items);
  for (const Article& a : news->articles) market.setArticle(a);
}

void MarketSim::tick(FakeMarket& market) {
  step();
  publish(market);
}

// The time is read once, so the quotes of all sources in one round carry the same observedAt.
void MarketSim::publish(FakeMarket& market) const {
  const auto now = market.now();
  for (std::string_view source : kSources) market.setQuotes(source, quotes(source, now));
}

bool MarketSim::knows(std::string_view asset) const {
  return std::ranges::any_of(catalog_, [&](const CatalogItem& c) { return c.ID == asset; });
}

// Only price moves, not open: 10 percent takes 40,500,000 to 44,550,000 and shows as +10% on a
// fresh walk. An unknown asset changes nothing, but the quotes are still published.
void MarketSim::jump(FakeMarket& market, std::string_view asset, double percent) {
  for (auto& [source, walks] : walks_) {
    for (size_t i = 0; i < walks.size(); ++i) {
      if (catalog_[i].ID == asset) walks[i].price *= 1 + percent / 100;
    }
  }
  publish(market);
}

}  // namespace solvarine::fake
