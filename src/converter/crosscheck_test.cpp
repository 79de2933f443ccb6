// 10,000 random conversions, computed here and by an independent Python reference
// (testdata/crosscheck.py, exact fractions), must show the same text, stale mark and
// observation time, or fail with the same message.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "converter/conversion.h"
#include "converter/currencies.h"
#include "converter/format.h"
#include "json/object.h"
#include "market/catalog.h"

namespace solvarine {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kConversions = 10000;
// Fixed, and passed both to convertCurrency() and on the script's command line, so both sides
// measure ages from the same instant.
const absl::Time kCrosscheckNow =
    absl::FromCivil(absl::CivilSecond(2025, 3, 21, 10, 0, 0), absl::UTCTimeZone());

struct conversionCase {
  std::string amount, from, to, source, language;
  std::map<std::string, Rate> quotes;  // by id, as the method indexes the fetched quotes

  // One line of the reference's input.
  std::string line() const {
    std::vector<Rate> list;
    for (const auto& [id, q] : quotes) list.push_back(q);
    Object o;
    o.set("amount", amount)
        .set("from", from)
        .set("to", to)
        .set("quotes", list)
        .set("source", source)
        .set("language", language);
    return encodeJSON(o).value_or("");
  }
};

// Draws the random cases. All draws come from one engine, so adding, removing or moving one
// changes the cases after it.
class Generator {
 public:
  explicit Generator(const std::vector<CatalogItem>& catalog) {
    for (const auto& c : conversionCurrencies(catalog)) ids_.push_back(c.ID);
  }

  conversionCase next() {
    conversionCase c;
    c.from = currency();
    c.to = chance(0.05) ? c.from : currency();
    // Both sides and the dollar get a quote whether or not the pair needs it; toman and rial have
    // none. The 3% chance leaves some out to reach the missing-quote path. The contains() test
    // skips an id already quoted, as when one side is usd-irt itself.
    for (const std::string& id : {c.from, c.to, std::string("usd-irt")}) {
      if (id == "irt" || id == "irr" || c.quotes.contains(id) || chance(0.03)) continue;
      c.quotes.emplace(id, quote(id));
    }
    c.amount = amount();
    c.source = pick<std::string>({"kovalic", "talair", "bonbast", "tgju"});
    c.language = pick<std::string>({"en", "fa"});
    return c;
  }

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <class T>
  T pick(std::vector<T> from) {
    return from[static_cast<size_t>(between(0, static_cast<int>(from.size()) - 1))];
  }

  // Toman, rial and the dollar side more often than their share of the list.
  std::string currency() {
    // Each test sees only what the earlier ones let through: 2% ids outside the list, 19.6% (0.2
    // of 98%) toman, rial or dollar, about 23.5% (0.3 of the remaining 78.4%) the named assets,
    // and about 55% an even draw over the list.
    if (chance(0.02)) return pick<std::string>({"xyz-irt", "IRT", ""});
    if (chance(0.2)) return pick<std::string>({"irt", "irr", "usd-irt"});
    if (chance(0.3))
      return pick<std::string>({"bitcoin", "tether", "gold-ounce", "brent", "dogecoin"});
    return ids_[static_cast<size_t>(between(0, static_cast<int>(ids_.size()) - 1))];
  }

  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + between(0, 9));
    return s;
  }

  std::string grouped(const std::string& whole) {
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
      // Counts from the right: in 1234567 the commas fall before index 1 (6 digits left) and index
      // 4 (3 left), giving 1,234,567.
      if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
      out += whole[i];
    }
    return out;
  }

  // A plain ASCII amount, sometimes broken on purpose.
  std::string asciiAmount() {
    std::string whole = digits(between(1, 16));
    std::string text = chance(0.4) ? grouped(whole) : whole;
    if (chance(0.5)) text += "." + digits(between(1, 13));
    if (chance(0.1)) {
      // Not all of these spoil the text: ".5" makes a plain fraction of 12 but adds a second point
      // to 12.3. What counts is that both sides give the same verdict.
      switch (between(0, 7)) {
        case 0:
          text.insert(0, pick<std::string>({"+", "-"}));
          break;
        case 1:
          text += "e3";
          break;
        case 2:
          text.insert(static_cast<size_t>(between(0, static_cast<int>(text.size()))), ",");
          break;
        case 3:
          text += ".";
          break;
        case 4:
          text.insert(0, ".");
          break;
        case 5:
          text.insert(static_cast<size_t>(between(1, static_cast<int>(text.size()))), " ");
          break;
        case 6:
          text += ".5";
          break;
        default:
          text.clear();
      }
    }
    return text;
  }

  // The same amount in the scripts and separators a Persian keyboard produces.
  std::string amount() {
    static const char* kPersian[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
    static const char* kArabic[] = {"٠", "١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩"};
    static const std::vector<std::string> kSpaces = {" ",      "\t",     "\n",    "\u00a0",
                                                     "\u2003", "\u3000", "\u202f"};
    int script = between(0, 3);  // ASCII, Persian, Arabic-Indic, mixed
    std::string out;
    for (char c : asciiAmount()) {
      // In mixed script each character draws its own, so one amount can hold digits of all three.
      int s = script == 3 ? between(0, 2) : script;
      if (c >= '0' && c <= '9' && s == 1) {
        out += kPersian[c - '0'];
      } else if (c >= '0' && c <= '9' && s == 2) {
        out += kArabic[c - '0'];
      } else if (c == '.' && s != 0) {
        out += "٫";
      } else if (c == ',' && s != 0) {
        out += "٬";
      } else {
        out += c;
      }
    }
    if (chance(0.2)) out = pick(kSpaces) + out + pick(kSpaces);
    if (chance(0.01)) out = std::string(static_cast<size_t>(between(490, 530)), ' ') + out;
    return out;
  }

  double shortDecimal() {
    // The final 1 keeps the value above zero and gives it a decimal even when digits(0) returns
    // nothing. With at most 11 digits, the double's shortest form is the decimal written here:
    // "042", "7" and "1" give 42.71.
    return std::stod(digits(between(1, 7)) + "." + digits(between(0, 3)) + "1");
  }

  std::optional<double> price() {
    // Out of 100: 40 short decimals, 45 spread evenly over the powers of ten from 10^-10 to 10^13,
    // 3 with no price, 3 zero, negative or below one, and 9 special values.
    int kind = between(0, 99);
    if (kind < 40) return shortDecimal();
    if (kind < 85) return std::pow(10.0, std::uniform_real_distribution<double>(-10, 13)(rng_));
    if (kind < 88) return std::nullopt;
    if (kind < 91) return pick<double>({0.0, -5.0, 0.4, 0.9999});
    return pick<double>({1e300, 1e-300, 5e-324, 1.7976931348623157e308, 1e-7, 4.35e-7, 1e21, 1e22,
                         1.2345678901234568e+20, 600.9});
  }

  double tomanPrice() {
    if (chance(0.05)) return pick<double>({0.0, -1.0});
    if (chance(0.5)) return shortDecimal() * 1000;
    return std::pow(10.0, std::uniform_real_distribution<double>(0, 12)(rng_));
  }

  std::string observedAt() {
    if (chance(0.02))
      return pick<std::string>({"", "yesterday", "2025-03-21T10:00:00", "2025-03-21 10:00:00Z"});
    int offset = pick<int>({0, 0, 12600, -18000});
    absl::Time t = kCrosscheckNow - absl::Seconds(between(0, 900));
    if (chance(0.05)) t = kCrosscheckNow + absl::Seconds(between(0, 200));
    if (chance(0.2)) t += absl::Milliseconds(between(0, 999));
    std::string text = formatRFC3339(t, offset);
    // Swaps the closing Z for a numeric zero offset, the same instant in another spelling.
    if (offset == 0 && chance(0.3)) text.replace(text.size() - 1, 1, "+00:00");
    return text;
  }

  Rate quote(const std::string& id) {
    Rate r;
    r.ID = id;
    r.Price = price();
    if (chance(0.3)) r.TomanPrice = tomanPrice();
    r.ObservedAt = observedAt();
    r.Stale = chance(0.05);
    // Most ages run from 0 to 900 s, so limits up to 1000 fall on both sides of them; zero and
    // negative limits are drawn too.
    r.StaleAfterSeconds = chance(0.3) ? between(-5, 1000) : 0;
    return r;
  }

  // A fixed seed brings a failing case back at the same number on the next run. The standard
  // leaves the distributions' algorithms open, so another standard library may draw other cases.
  std::mt19937_64 rng_{20250321};
  std::vector<std::string> ids_;
};

// Must match the script's output line character for character, since the two are compared as
// strings. The error prefix also sorts the outcomes into failures and conversions.
std::string shown(const Result<conversionResult>& r, const std::string& language) {
  if (!r) return "error: " + r.error().message;
  return conversionFormat(r->Value, language) + "|" + (r->Stale ? "true" : "false") + "|" +
         formatRFC3339(r->ObservedAt);
}

TEST(ConversionCrossCheck, AgreesWithExactFractionsInPython) {
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
  const std::vector<CatalogItem> catalog = offlineCatalog();
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/crosscheck-" + std::to_string(getpid()) + ".jsonl";
  const std::string out = in + ".expected";

  Generator gen(catalog);
  std::vector<std::string> ours;
  {
    // The inner block closes the file, and so flushes it, before the script reads it.
    std::ofstream f(in);
    for (int i = 0; i < kConversions; ++i) {
      conversionCase c = gen.next();
      f << c.line() << "\n";
      ours.push_back(shown(
          convertCurrency(c.amount, c.from, c.to, c.source, c.quotes, kCrosscheckNow, catalog), c.language));
    }
  }
  // The script reads the catalogue from a file while this side uses offlineCatalog(); an id known
  // to only one of them would show up as a mismatch.
  std::string cmd =
      std::string(kPython) + " " SOLVARINE_SOURCE_DIR "/src/converter/testdata/crosscheck.py " +
      SOLVARINE_SOURCE_DIR "/assets/catalog.json " + formatRFC3339(kCrosscheckNow, 0) + " " + in + " " + out;
  ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;

  std::ifstream expected(out);
  std::vector<std::string> theirs;
  for (std::string line; std::getline(expected, line);) theirs.push_back(line);
  ASSERT_EQ(ours.size(), theirs.size());
  int mismatches = 0;
  std::map<std::string, int> outcomes;
  for (size_t i = 0; i < ours.size(); ++i) {
    outcomes[ours[i].starts_with("error: ") ? ours[i] : "converted"]++;
    // The count goes up for every mismatch, but only the first ten are printed. The number i + 1
    // is the line in the input file.
    if (ours[i] != theirs[i] && ++mismatches <= 10) {
      ADD_FAILURE() << "conversion " << i + 1 << " of " << in << "\n  ours:   " << ours[i]
                    << "\n  python: " << theirs[i];
    }
  }
  EXPECT_EQ(0, mismatches);
  // The mix must exercise both the successful path and the failures, or the check proves little.
  EXPECT_GT(outcomes["converted"], kConversions / 2);
  // A message that never occurred is created here with a count of 0, so the check fails.
  EXPECT_GT(outcomes["error: invalid conversion amount"], 0);
  EXPECT_GT(outcomes["error: conversion outside supported range"], 0);
  // After a mismatch both files stay, so the reported line can be looked up.
  if (mismatches == 0) {
    std::filesystem::remove(in);
    std::filesystem::remove(out);
  }
}

}  // namespace
}  // namespace solvarine
