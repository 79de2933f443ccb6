/*
 * Runs the freshness, movement and alert rules over tables of small quote batches against a fixed
 * clock. The helpers build quotes whose age is given in seconds, so a row shows how far it lies
 * from a limit. In the movement and alert tables the earlier batch is usually observed at 10:00:00
 * and the later one at 10:00:05, which is 5 s before kNow. Alerts are compared as text, so a
 * failure prints the whole event.
 */
#include "market/freshness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "absl/strings/str_cat.h"
#include "core/timestamp.h"

namespace solvarine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Ten seconds past the hour, so that the batches at 0 and 5 seconds both lie in the past.
const absl::Time kNow =
    absl::FromCivil(absl::CivilSecond(2025, 3, 21, 10, 0, 10), absl::UTCTimeZone());

// "observed_at" for an instant `seconds` after 10:00:00 UTC (the batches below) or after kNow.
std::string at(int seconds, absl::Time base = kNow - absl::Seconds(10)) {
  // With the default base at(5) is 10:00:05; with kNow as base at(-420, kNow) is 09:53:10, a quote
  // exactly 420 s old.
  return formatRFC3339(base + absl::Seconds(seconds), 0);
}

// Leaves the stale mark and the quote's own window at their defaults, false and 0, so freshness
// falls to the source's window unless a test sets them. Both names carry the id, which lets an
// alert's text show which language was chosen.
Rate quote(std::string id, std::optional<double> price, std::string observed,
           std::optional<double> toman = std::nullopt) {
  Rate r;
  r.ID = std::move(id);
  r.Name = "نام " + r.ID;
  r.NameEN = "Name " + r.ID;
  r.Price = price;
  r.TomanPrice = toman;
  r.ObservedAt = std::move(observed);
  return r;
}

TEST(RateFresh, WindowsToleranceAndUnusableQuotes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string source;
    std::optional<double> price;
    std::string observed;
    bool stale;
    int64_t staleAfter;
    bool want;
  };
  // Limits are inclusive, so they are tested in pairs one second apart: 420 s passes and 421 s
  // fails for kovalic, 60 s ahead passes and 61 s fails. A positive window of the quote's own
  // replaces the source's in both directions, while 0 and negative values fall back to it. The
  // offset rows are instants in disguise: 13:25:10+03:30 is 09:55:10 UTC, exactly 300 s before
  // kNow, and one second earlier is too old for talair. Rows with an unusable price are observed
  // at kNow itself, so age cannot be what refuses them.
  const Case cases[] = {
      {"kovalic at its window", "kovalic", 1, at(-420, kNow), false, 0, true},
      {"kovalic past its window", "kovalic", 1, at(-421, kNow), false, 0, false},
      {"tgju at its window", "tgju", 1, at(-420, kNow), false, 0, true},
      {"tgju past its window", "tgju", 1, at(-421, kNow), false, 0, false},
      {"bonbast at its window", "bonbast", 1, at(-420, kNow), false, 0, true},
      {"bonbast past its window", "bonbast", 1, at(-421, kNow), false, 0, false},
      {"talair at its window", "talair", 1, at(-300, kNow), false, 0, true},
      {"talair past its window", "talair", 1, at(-301, kNow), false, 0, false},
      {"own window wins", "talair", 1, at(-301, kNow), false, 600, true},
      {"own window can be shorter", "kovalic", 1, at(-61, kNow), false, 60, false},
      {"negative window means default", "talair", 1, at(-300, kNow), false, -5, true},
      {"unknown source at 300 s", "xe", 1, at(-300, kNow), false, 0, true},
      {"unknown source gets 300 s", "xe", 1, at(-301, kNow), false, 0, false},
      {"60 s in the future", "kovalic", 1, at(60, kNow), false, 0, true},
      {"61 s in the future", "kovalic", 1, at(61, kNow), false, 0, false},
      {"instant compared whatever the offset", "talair", 1, "2025-03-21T13:25:10+03:30", false, 0,
       true},
      {"offset moves it out of the window", "talair", 1, "2025-03-21T13:25:09+03:30", false, 0,
       false},
      {"marked stale by the service", "kovalic", 1, at(0, kNow), true, 0, false},
      {"price 0", "kovalic", 0, at(0, kNow), false, 0, false},
      {"price negative", "kovalic", -3, at(0, kNow), false, 0, false},
      {"price null", "kovalic", std::nullopt, at(0, kNow), false, 0, false},
      {"price infinite", "kovalic", inf, at(0, kNow), false, 0, false},
      {"price NaN", "kovalic", std::nan(""), at(0, kNow), false, 0, false},
      {"observed_at empty", "kovalic", 1, "", false, 0, false},
      {"observed_at without zone", "kovalic", 1, "2025-03-21T10:00:00", false, 0, false},
  };
  for (const Case& c : cases) {
    // The id plays no part in freshness; one id serves all rows.
    Rate r = quote("usd-irt", c.price, c.observed);
    r.Stale = c.stale;
    r.StaleAfterSeconds = c.staleAfter;
    EXPECT_EQ(c.want, rateFresh(c.source, kNow, r)) << c.name;
  }
}

TEST(PriceMovements, DirectionNeedsAFreshNewerDifferentPrice) {
  using Moves = std::map<std::string, int64_t>;
  // Rises from 100 to 101 with a later time, so the stale mark alone has to suppress the movement.
  Rate staleIncoming = quote("usd-irt", 101, at(5));
  staleIncoming.Stale = true;
  struct Case {
    const char* name;
    std::vector<Rate> previous;
    std::vector<Rate> incoming;
    Moves want;
  };
  // The first two rows give the plain directions; the ones after them break one condition at a
  // time. An asset that did not move must be absent from the map, not present with 0. Tether is
  // compared in toman: from 60000 to 59000 is -1 although its dollar price went from 1 to 1.01.
  // Its dollar price must still be valid, as freshness looks at that. Where an id is repeated in
  // the previous batch, 150 is held against the later 200 and gives -1; against the earlier 90 it
  // would have been +1.
  const Case cases[] = {
      {"rise", {quote("usd-irt", 100, at(0))}, {quote("usd-irt", 101, at(5))}, {{"usd-irt", 1}}},
      {"fall", {quote("usd-irt", 100, at(0))}, {quote("usd-irt", 99, at(5))}, {{"usd-irt", -1}}},
      {"same observation time", {quote("usd-irt", 100, at(0))}, {quote("usd-irt", 101, at(0))}, {}},
      {"older observation", {quote("usd-irt", 100, at(5))}, {quote("usd-irt", 101, at(0))}, {}},
      {"same price later", {quote("usd-irt", 100, at(0))}, {quote("usd-irt", 100, at(5))}, {}},
      {"no previous quote", {quote("eur-irt", 100, at(0))}, {quote("usd-irt", 101, at(5))}, {}},
      {"previous price missing",
       {quote("usd-irt", std::nullopt, at(0))},
       {quote("usd-irt", 101, at(5))},
       {}},
      {"incoming not fresh", {quote("usd-irt", 100, at(0))}, {staleIncoming}, {}},
      {"previous time unreadable",
       {quote("usd-irt", 100, "yesterday")},
       {quote("usd-irt", 101, at(5))},
       {}},
      {"tether by its toman price, up",
       {quote("tether", 1, at(0), 60000)},
       {quote("tether", 1, at(5), 61000)},
       {{"tether", 1}}},
      {"tether by its toman price, down although the dollar price rose",
       {quote("tether", 1, at(0), 60000)},
       {quote("tether", 1.01, at(5), 59000)},
       {{"tether", -1}}},
      {"tether without toman prices",
       {quote("tether", 1, at(0))},
       {quote("tether", 1.01, at(5))},
       {}},
      {"tether freshness still looks at price",
       {quote("tether", 1, at(0), 60000)},
       {quote("tether", std::nullopt, at(5), 61000)},
       {}},
      {"the last previous quote of an id counts",
       {quote("usd-irt", 90, at(0)), quote("usd-irt", 200, at(0))},
       {quote("usd-irt", 150, at(5))},
       {{"usd-irt", -1}}},
      {"several assets",
       {quote("usd-irt", 100, at(0)), quote("eur-irt", 100, at(0)), quote("aed-irt", 100, at(0))},
       {quote("aed-irt", 90, at(5)), quote("usd-irt", 110, at(5)), quote("eur-irt", 100, at(5))},
       {{"aed-irt", -1}, {"usd-irt", 1}}},
  };
  for (const Case& c : cases) {
    // A quote 5 s old is well within kovalic's 420 s, so age alone refuses no row here.
    EXPECT_EQ(c.want, priceMovements(c.previous, c.incoming, "kovalic", kNow)) << c.name;
  }
}

std::string show(const AlertEvent& a) {
  // StrCat writes a double with up to six significant digits and no trailing zeros, so 100.0 reads
  // "100". Expected texts need prices that fit in that.
  return absl::StrCat(a.Asset, " ", a.Kind, " ", a.Price, " ", a.Limit, " ", a.Name);
}

std::vector<std::string> shown(const std::vector<AlertEvent>& alerts) {
  std::vector<std::string> out;
  for (const AlertEvent& a : alerts) out.push_back(show(a));
  return out;
}

TEST(CrossingAlerts, LimitsCrossedByFreshNewerQuotes) {
  Settings s;
  s.Alerts = true;
  s.Language = "en";
  // A limit of 0 switches its side off: usd-irt can only fire above, eur-irt only below. Tether's
  // limit is in dollars, unlike its movement, which is judged in toman.
  s.Thresholds = {{"usd-irt", {.Above = 100, .Below = 0}},
                  {"eur-irt", {.Above = 0, .Below = 50}},
                  {"tether", {.Above = 2, .Below = 0}}};
  // Would reach the limit of 100 exactly, so an alert here means the stale mark was ignored.
  Rate staleIncoming = quote("usd-irt", 100, at(5));
  staleIncoming.Stale = true;
  struct Case {
    const char* name;
    std::vector<Rate> previous;
    std::vector<Rate> incoming;
    std::vector<std::string> want;
  };
  // Reaching a limit counts as crossing it, and starting on it does not. From 99 to 100 fires the
  // upper limit of 100, but from 100 to 105 does not, since the earlier price was not below it;
  // likewise 51 to 50 fires the lower limit of 50 and 50 to 40 does not. This keeps an alert from
  // repeating with every batch while the price stays past the limit. The last row lists eur-irt
  // first because the alerts follow the incoming batch, not the previous one or the thresholds.
  const Case cases[] = {
      {"reaches the upper limit",
       {quote("usd-irt", 99, at(0))},
       {quote("usd-irt", 100, at(5))},
       {"usd-irt above 100 100 Name usd-irt"}},
      {"already above", {quote("usd-irt", 100, at(0))}, {quote("usd-irt", 105, at(5))}, {}},
      {"rises short of the limit",
       {quote("usd-irt", 99, at(0))},
       {quote("usd-irt", 99.5, at(5))},
       {}},
      {"reaches the lower limit",
       {quote("eur-irt", 51, at(0))},
       {quote("eur-irt", 50, at(5))},
       {"eur-irt below 50 50 Name eur-irt"}},
      {"already at the lower limit",
       {quote("eur-irt", 50, at(0))},
       {quote("eur-irt", 40, at(5))},
       {}},
      {"no previous quote", {}, {quote("usd-irt", 120, at(5))}, {}},
      {"no threshold for the asset",
       {quote("aed-irt", 1, at(0))},
       {quote("aed-irt", 1e9, at(5))},
       {}},
      {"not observed later", {quote("usd-irt", 99, at(5))}, {quote("usd-irt", 100, at(5))}, {}},
      {"incoming not fresh", {quote("usd-irt", 99, at(0))}, {staleIncoming}, {}},
      {"previous price missing",
       {quote("usd-irt", std::nullopt, at(0))},
       {quote("usd-irt", 100, at(5))},
       {}},
      {"tether by its dollar price",
       {quote("tether", 1, at(0), 60000)},
       {quote("tether", 2, at(5), 60000)},
       {"tether above 2 2 Name tether"}},
      {"incoming order",
       {quote("usd-irt", 99, at(0)), quote("eur-irt", 60, at(0))},
       {quote("eur-irt", 10, at(5)), quote("usd-irt", 130, at(5))},
       {"eur-irt below 10 50 Name eur-irt", "usd-irt above 130 100 Name usd-irt"}},
  };
  for (const Case& c : cases) {
    // The order counts as well, and an empty `want` demands that no alert fires.
    EXPECT_THAT(shown(crossingAlerts(c.previous, c.incoming, s, kNow)), ElementsAreArray(c.want))
        << c.name;
  }
}

// Holds one crossing, 99 to 100 over a limit of 100, fixed and varies the settings around it, so
// each change in the result comes from the language, the source's window or the alert switch.
TEST(CrossingAlerts, SettingsDecideWhetherAndHow) {
  Settings s;
  s.Alerts = true;
  s.Thresholds = {{"usd-irt", {.Above = 100, .Below = 0}}};
  const std::vector<Rate> previous = {quote("usd-irt", 99, at(0))};
  const std::vector<Rate> incoming = {quote("usd-irt", 100, at(5))};

  // Anything but "en" selects Name, which quote() fills with a Persian prefix.
  s.Language = "fa";
  EXPECT_THAT(shown(crossingAlerts(previous, incoming, s, kNow)),
              ElementsAre("usd-irt above 100 100 نام usd-irt"));

  // The quote is 305 s old at kNow + 300 s: fresh for kovalic, stale for talair.
  s.Source = "talair";
  // Moving the clock instead of the quotes keeps the crossing itself intact: 305 s exceeds
  // talair's 300 s, and that alone empties the list.
  EXPECT_THAT(crossingAlerts(previous, incoming, s, kNow + absl::Seconds(300)), IsEmpty());

  s.Source = "kovalic";
  // Back at kNow the quote is 5 s old and still crosses the limit, so the switch is the sole
  // reason for an empty result.
  s.Alerts = false;
  EXPECT_THAT(crossingAlerts(previous, incoming, s, kNow), IsEmpty());
}

}  // namespace
}  // namespace solvarine
