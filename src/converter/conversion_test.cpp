/*
 * Checks convertCurrency from the typed amount to the value, ratio, staleness and observation
 * time, using hand-made quotes and a fixed clock so that nothing depends on live prices or the
 * real time. quote() dates a Rate relative to kNow, byID() indexes a list of them, and the
 * fixture's convert() passes that map on together with the catalog. The large value table compares
 * display text, in which an error appears as its message; the ratio test also reads the exact
 * rationals. The last two tests cover the error classifier and the source names and need no
 * fixture.
 */
#include "converter/conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "converter/format.h"
#include "market/catalog.h"

namespace solvarine {
namespace {

using ::testing::ElementsAre;

// Passed as `now` to the conversions here and used to date the quotes, so ages are exact and do
// not change with the time of the run.
const absl::Time kNow =
    absl::FromCivil(absl::CivilSecond(2025, 3, 21, 10, 0, 0), absl::UTCTimeZone());

// An empty price stands for a quote without one, which the conversion refuses. A negative
// `secondsAgo` dates the quote after kNow: -60 is still accepted, while -120 is past the tolerance
// for future times.
Rate quote(std::string id, std::optional<double> price, std::optional<double> toman = std::nullopt,
           int secondsAgo = 10) {
  Rate r;
  r.ID = std::move(id);
  r.Price = price;
  r.TomanPrice = toman;
  r.ObservedAt = formatRFC3339(kNow - absl::Seconds(secondsAgo), 0);
  return r;
}

// The key is taken from the quote's own ID, so a mismatch between key and quote cannot be built
// here. If two quotes share an ID, the later one in the list replaces the earlier.
std::map<std::string, Rate> byID(std::vector<Rate> quotes) {
  std::map<std::string, Rate> m;
  for (Rate& r : quotes) m.insert_or_assign(r.ID, std::move(r));
  return m;
}

class ConvertCurrency : public ::testing::Test {
 protected:
  Result<conversionResult> convert(std::string_view amount, std::string_view from,
                                   std::string_view to, std::vector<Rate> quotes,
                                   std::string_view source = "kovalic") {
    // The map is a temporary that ends with this statement. The result stays valid because
    // takeQuote copies the quotes it uses into it.
    return convertCurrency(amount, from, to, source, byID(std::move(quotes)), kNow, catalog);
  }
  // The value as the front end would show it in English, or the error text.
  std::string shown(const Result<conversionResult>& r) {
    // The display text is rounded, here to eight decimals for 1/3, so tests that need the exact
    // value must read the rational with str() instead.
    return r ? conversionFormat(r->Value, "en") : r.error().message;
  }
  const std::vector<CatalogItem> catalog = offlineCatalog();
};

TEST_F(ConvertCurrency, ValuesAndErrors) {
  // Finite as a single price, but the product is not: 1000 × 1e300 × 1e300 × 10 rial per toman is
  // 1e604, far beyond the largest double.
  const double huge = 1e300;
  // Values follow unit value of `from` divided by unit value of `to`, times the amount. For tether
  // to euro the local quote 60500 is used instead of 1.001 × 60000, so 10 × 60500 / 66000 gives
  // 9.16666667. With talair, the dollar rate 600.9 is floored to 600 before it multiplies the
  // price 2.5, giving 1,500. A talair price of 0.4 floors to zero, which fails with the bare text
  // and no id.
  const struct {
    const char* name;
    std::string_view amount, from, to, source;
    std::vector<Rate> quotes;
    std::string_view want;
  } cases[] = {
      {"toman to rial needs no quote", "۱۲۳٫۵", "irt", "irr", "kovalic", {}, "1,235"},
      {"same currency", "1,000.25", "bitcoin", "bitcoin", "kovalic", {}, "1,000.25"},
      {"dollar to toman", "2.5", "usd-irt", "irt", "kovalic", {quote("usd-irt", 600)}, "1,500"},
      {"toman to dollar", "1", "irt", "usd-irt", "kovalic", {quote("usd-irt", 3)}, "0.33333333"},
      {"rial to dollar", "1", "irr", "usd-irt", "kovalic", {quote("usd-irt", 0.5)}, "0.2"},
      {"cross rate through toman",
       "3",
       "eur-irt",
       "usd-irt",
       "kovalic",
       {quote("eur-irt", 650), quote("usd-irt", 600)},
       "3.25"},
      {"coin to rial",
       "2",
       "coin-emami",
       "irr",
       "kovalic",
       {quote("coin-emami", 40000000.5)},
       "800,000,010"},
      {"dollar pair in dollars",
       "2",
       "bitcoin",
       "usd-irt",
       "kovalic",
       {quote("bitcoin", 60000.5)},
       "120,001"},
      {"dollar pair of two assets",
       "1",
       "gold-ounce",
       "brent",
       "kovalic",
       {quote("gold-ounce", 2000), quote("brent", 80)},
       "25"},
      {"local toman quote beats dollar price × dollar rate",
       "1",
       "bitcoin",
       "irt",
       "kovalic",
       {quote("bitcoin", 60000, 7e9), quote("usd-irt", 100000)},
       "7,000,000,000"},
      {"dollar price × dollar rate",
       "1",
       "bitcoin",
       "irt",
       "kovalic",
       {quote("bitcoin", 60000.5), quote("usd-irt", 100000)},
       "6,000,050,000"},
      {"local quote still needs a usable dollar quote",
       "1",
       "bitcoin",
       "irt",
       "kovalic",
       {quote("bitcoin", 60000, 7e9)},
       "quote unavailable: usd-irt"},
      {"local quote not positive",
       "1",
       "bitcoin",
       "irt",
       "kovalic",
       {quote("bitcoin", 60000, 0), quote("usd-irt", 100000)},
       "quote unavailable: bitcoin local quote"},
      {"local quote checked even where unused",
       "1",
       "bitcoin",
       "usd-irt",
       "kovalic",
       {quote("bitcoin", 60000, -1)},
       "quote unavailable: bitcoin local quote"},
      {"tether to euro",
       "10",
       "tether",
       "eur-irt",
       "kovalic",
       {quote("tether", 1.001, 60500), quote("usd-irt", 60000), quote("eur-irt", 66000)},
       "9.16666667"},
      {"talair drops the fraction of toman prices",
       "1",
       "usd-irt",
       "irt",
       "talair",
       {quote("usd-irt", 600.9)},
       "600"},
      {"other sources keep it", "1", "usd-irt", "irt", "tgju", {quote("usd-irt", 600.9)}, "600.9"},
      {"talair keeps dollar prices",
       "1",
       "bitcoin",
       "usd-irt",
       "talair",
       {quote("bitcoin", 60000.5)},
       "60,000.5"},
      {"talair keeps the local quote",
       "1",
       "bitcoin",
       "irt",
       "talair",
       {quote("bitcoin", 1, 1234.5), quote("usd-irt", 600.9)},
       "1,234.5"},
      {"talair rounds the dollar rate under a dollar price",
       "1",
       "bitcoin",
       "irt",
       "talair",
       {quote("bitcoin", 2.5), quote("usd-irt", 600.9)},
       "1,500"},
      {"talair price below one toman",
       "1",
       "usd-irt",
       "irt",
       "talair",
       {quote("usd-irt", 0.4)},
       "quote unavailable"},
      {"quote missing", "1", "usd-irt", "irt", "kovalic", {}, "quote unavailable: usd-irt"},
      {"price null",
       "1",
       "usd-irt",
       "irt",
       "kovalic",
       {quote("usd-irt", std::nullopt)},
       "quote unavailable: usd-irt"},
      {"price zero",
       "1",
       "eur-irt",
       "usd-irt",
       "kovalic",
       {quote("eur-irt", 0), quote("usd-irt", 1)},
       "quote unavailable: eur-irt"},
      {"first failing quote decides",
       "1",
       "eur-irt",
       "usd-irt",
       "kovalic",
       {},
       "quote unavailable: eur-irt"},
      {"two minutes in the future",
       "1",
       "usd-irt",
       "irt",
       "kovalic",
       {quote("usd-irt", 600, std::nullopt, -120)},
       "quote unavailable: usd-irt"},
      {"a minute in the future counts",
       "1",
       "usd-irt",
       "irt",
       "kovalic",
       {quote("usd-irt", 600, std::nullopt, -60)},
       "600"},
      {"old quotes are still used",
       "1",
       "usd-irt",
       "irt",
       "kovalic",
       {quote("usd-irt", 600, std::nullopt, 86400)},
       "600"},
      {"zero amount", "0", "usd-irt", "irt", "kovalic", {quote("usd-irt", 600)}, "0"},
      {"not a currency",
       "1",
       "no-such",
       "irt",
       "kovalic",
       {quote("no-such", 1)},
       "invalid currency pair"},
      {"case matters", "1", "IRT", "irr", "kovalic", {}, "invalid currency pair"},
      {"amount checked first", "1.", "no-such", "irt", "kovalic", {}, "invalid conversion amount"},
      {"too large for a double",
       "1000",
       "bitcoin",
       "irr",
       "kovalic",
       {quote("bitcoin", huge), quote("usd-irt", huge)},
       "conversion outside supported range"},
  };
  for (const auto& c : cases) {
    // The quotes are copied out of the constant table for each call, and the case name identifies
    // the failing row.
    EXPECT_EQ(c.want, shown(convert(c.amount, c.from, c.to, c.quotes, c.source))) << c.name;
  }
}

// A result must have a 64-bit float nearest to it that is finite, and not zero unless the
// result is. The edges sit half an ulp past the largest double and below the smallest one.
TEST_F(ConvertCurrency, RangeOfADouble) {
  const double largest = 1.7976931348623157e308;  // shortest form of the largest double
  const double smallest = 5e-324;                 // shortest form of the smallest subnormal
  // The shortest decimal of the largest double lies less than half an ulp from it, so it fits.
  // Multiplying by 1.000000000001 adds about 1.8e296, while half an ulp there is about 1e292, so
  // the product passes the edge. At the low end the edge is 2^-1075, about 2.47e-324: 2.5e-324
  // lies above it and 2e-324 below.
  const struct {
    std::string_view amount;
    double price;
    bool fits;
  } cases[] = {
      {"1", largest, true},
      {"1.000000000001", largest, false},
      {"1,000,000,000", 1e300, false},
      {"1", smallest, true},
      {"0.5", smallest, true},   // 2.5e-324 rounds up to the smallest subnormal
      {"0.4", smallest, false},  // 2e-324 rounds to zero
      {"0", smallest, true},     // a zero result is zero, not an underflow
  };
  for (const auto& c : cases) {
    // A dollar pair makes the ratio equal to the bitcoin price itself, so the value under test is
    // just amount × price and no second quote is needed.
    auto r = convert(c.amount, "bitcoin", "usd-irt", {quote("bitcoin", c.price)});
    EXPECT_EQ(c.fits ? "" : "conversion outside supported range", r ? "" : r.error().message)
        << c.amount << " x " << c.price;
  }
}

TEST_F(ConvertCurrency, QuoteIdentityAndTimestamps) {
  // This quote is filed below under "usd-irt" although its own ID says otherwise. A lookup that
  // trusted the map key alone would accept it.
  Rate wrongID = quote("eur-irt", 600);
  Rate unreadable = quote("usd-irt", 600);
  // Without the "T" and a UTC offset this is not an RFC 3339 time, so the quote has no usable
  // observation.
  unreadable.ObservedAt = "2025-03-21 10:00:00";
  for (const Rate& q : {wrongID, unreadable}) {
    // Built by hand because byID would file the euro quote under its own ID and turn the case into
    // a missing quote. The error names the requested id, not the one inside the quote.
    std::map<std::string, Rate> quotes = {{"usd-irt", q}};
    auto r = convertCurrency("1", "usd-irt", "irt", "kovalic", quotes, kNow, catalog);
    EXPECT_EQ("quote unavailable: usd-irt", shown(r)) << q.ID << " " << q.ObservedAt;
  }
}

TEST_F(ConvertCurrency, StaleRatioObservationAndQuotesUsed) {
  Rate euro = quote("eur-irt", 650);
  euro.ObservedAt = "2025-03-21T13:20:00.250+03:30";  // 09:50:00.25 UTC, the earliest
  Rate dollar = quote("usd-irt", 600, std::nullopt, 5);
  // The dollar quote is listed first on purpose: the order of `Quotes` in the result must come
  // from the required quotes, not from this list.
  auto r = convert("6", "eur-irt", "usd-irt", {dollar, euro});
  ASSERT_TRUE(r) << r.error().message;
  // The ratio is 650/600 = 13/12, and 6 × 13/12 = 13/2. Both are compared exactly, without display
  // rounding.
  EXPECT_EQ("13/2", r->Value.str());
  EXPECT_EQ("13/12", r->Ratio.str());
  // The earliest observation keeps its own +03:30 offset instead of being turned into UTC, and the
  // trailing zero of the fraction is dropped.
  EXPECT_EQ("2025-03-21T13:20:00.25+03:30", formatRFC3339(r->ObservedAt));
  EXPECT_TRUE(r->Stale);  // 600.25 s old: past kovalic's 420 s
  std::vector<std::string> used;
  for (const Rate& q : r->Quotes) used.push_back(q.ID);
  EXPECT_THAT(used, ElementsAre("eur-irt", "usd-irt"));

  // With both quotes recent, the older one still decides the observation time: the euro quote is
  // 10 s old and the dollar quote 5 s, so 09:59:50 is reported.
  auto fresh = convert("6", "eur-irt", "usd-irt", {dollar, quote("eur-irt", 650)});
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Stale);
  EXPECT_EQ("2025-03-21T09:59:50Z", formatRFC3339(fresh->ObservedAt));

  Rate flagged = quote("usd-irt", 600);
  // At 10 s old the quote would pass by age, so the result can be stale here only because the
  // quote's own flag is honoured.
  flagged.Stale = true;
  auto marked = convert("1", "usd-irt", "irt", {flagged});
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->Stale);

  // Toman to rial has a fixed ratio, 1 / (1/10) = 10, and takes no quote. Staleness, observation
  // time and the quote list therefore keep their defaults, and callers must expect the year 1 time
  // here.
  auto none = convert("1", "irt", "irr", {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Stale);
  EXPECT_EQ("0001-01-01T00:00:00Z", formatRFC3339(none->ObservedAt));
  EXPECT_TRUE(none->Quotes.empty());
  EXPECT_EQ("10", none->Ratio.str());
}

TEST_F(ConvertCurrency, StaleWindowFollowsTheConverterSource) {
  // 350 s old: within the 420 s of kovalic, past the 300 s of talair.
  const std::vector<Rate> quotes = {quote("usd-irt", 600, std::nullopt, 350)};
  // The quotes are identical in both calls, so the source argument alone changes the outcome.
  // Passing the window sets the flag but does not make the conversion fail.
  EXPECT_FALSE(convert("1", "usd-irt", "irt", quotes, "kovalic")->Stale);
  EXPECT_TRUE(convert("1", "usd-irt", "irt", quotes, "talair")->Stale);
}

TEST(QuoteUnavailable, RecognisesEveryForm) {
  for (std::string m : {"quote unavailable", "quote unavailable: usd-irt",
                        "quote unavailable: bitcoin local quote"}) {
    EXPECT_TRUE(quoteUnavailable(Error(m))) << m;
  }
  // "quote unavailablex" starts with the right words but lacks the ": " that must follow them, so
  // a plain prefix test would wrongly accept it.
  for (std::string m : {"invalid currency pair", "quote unavailablex", ""}) {
    EXPECT_FALSE(quoteUnavailable(Error(m))) << m;
  }
}

TEST(ValidConverterSource, ExactNames) {
  for (std::string_view s : {"kovalic", "talair", "bonbast", "tgju"})
    EXPECT_TRUE(validConverterSource(s)) << s;
  // Names are matched without trimming or case folding, so " tgju" and "TGJU" are refused although
  // "tgju" is accepted.
  for (std::string_view s : {"", "xe", "TGJU", "Kovalic", " tgju"})
    EXPECT_FALSE(validConverterSource(s)) << s;
}

}  // namespace
}  // namespace solvarine
