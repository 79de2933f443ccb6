#include "feed/stream_message.h"

#include <gtest/gtest.h>

#include "core/timestamp.h"

namespace solvarine {
namespace {

Rate quote(std::string id, std::optional<double> price, std::string at) {
  Rate r;
  r.ID = std::move(id);
  r.Price = price;
  r.ObservedAt = std::move(at);
  return r;
}

class StreamRatesTest : public ::testing::Test {
 protected:
  Result<std::vector<Rate>> merge(std::vector<Rate> items, std::string type = "update",
                                  std::string source = "kovalic") {
    streamMessage m{std::move(type), std::move(source), "", "", std::move(items)};
    return streamRates(m, held, settings, now);
  }
  static std::string error(const Result<std::vector<Rate>>& r) { return r ? "" : r.error().message; }

  Settings settings;  // kovalic: usd-irt, aed-irt, gold-18k, coin-emami
  absl::Time now = parseRFC3339("2025-03-21T12:00:00Z")->at;
  std::vector<Rate> held = {quote("usd-irt", 100, "2025-03-21T12:00:00Z"),
                            quote("eur-irt", 50, "2025-03-21T11:00:00Z")};
};

TEST_F(StreamRatesTest, RejectionsDecideBeforeAnyChange) {
  const struct {
    std::vector<Rate> items;
    std::string type, source, want;
  } cases[] = {
      {{}, "full", "kovalic", "invalid stream message"},
      {{}, "update", "tgju", "invalid stream message"},
      {std::vector<Rate>(7, quote("x", 1, "")), "update", "kovalic", "invalid stream message"},
      {{quote("x", -1, ""), quote("x", 1, "")}, "update", "kovalic", "duplicate rate"},
      {{quote("aed-irt", -1, "2025-03-21T12:00:00Z")}, "update", "kovalic", "invalid price"},
      {{quote("aed-irt", std::numeric_limits<double>::infinity(), "")}, "update", "kovalic", "invalid price"},
      {{quote("aed-irt", 1, "2025-03-21T12:01:01Z")}, "update", "kovalic", "invalid observation time"},
      {{quote("aed-irt", 1, "yesterday")}, "update", "kovalic", "invalid observation time"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, error(merge(c.items, c.type, c.source))) << c.want;

  Rate badChange = quote("aed-irt", 1, "2025-03-21T12:00:00Z");
  badChange.ChangePercent = std::nan("");
  EXPECT_EQ("invalid change percent", error(merge({badChange})));
}

// A quote up to a minute ahead of the clock is merged; one later refuses the whole batch,
// which ends the stream connection.
TEST_F(StreamRatesTest, ObservationAtMostAMinuteAhead) {
  const struct {
    std::string at;
    std::string want;
  } cases[] = {
      {"2025-03-21T12:00:59Z", ""},
      {"2025-03-21T12:01:00Z", ""},
      {"2025-03-21T15:31:00+03:30", ""},
      {"2025-03-21T12:01:00.000000001Z", "invalid observation time"},
      {"2025-03-21T12:01:01Z", "invalid observation time"},
  };
  for (const auto& c : cases) {
    auto r = merge({quote("aed-irt", 7, c.at)});
    EXPECT_EQ(c.want, error(r)) << c.at;
    if (r) {
      EXPECT_EQ(c.at, r->at(1).ObservedAt) << c.at;  // after the held usd-irt
    }
  }
}

TEST_F(StreamRatesTest, UnwantedItemsAreIgnoredAndZeroPricesKeepTheHeldQuote) {
  auto r = merge({quote("btc", -5, "junk"), quote("usd-irt", 0, "2025-03-21T12:00:30Z"),
                  quote("aed-irt", 7, "2025-03-21T12:00:30Z"), quote("gold-18k", 9, "")},
                 "snapshot");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(2u, r->size());
  EXPECT_EQ(held[0], (*r)[0]);
  EXPECT_EQ("aed-irt", (*r)[1].ID);
}

TEST_F(StreamRatesTest, ObservationTimeDecidesWhichQuoteStays) {
  const struct {
    std::string at;
    double price;
    bool replaces;
  } cases[] = {
      {"2025-03-21T11:59:59Z", 101, false},
      {"2025-03-21T12:00:00Z", 101, false},
      {"2025-03-21T15:30:00+03:30", 100, true},  // the same instant, the same price
      {"2025-03-21T12:00:01Z", 99, true},
  };
  for (const auto& c : cases) {
    Rate item = quote("usd-irt", c.price, c.at);
    item.ChangePercent = 1.5;
    auto r = merge({item});
    ASSERT_TRUE(r);
    EXPECT_EQ(c.replaces, (*r)[0] == item) << c.at;
  }
}

TEST_F(StreamRatesTest, ResultFollowsTheSettingsAssetsAndDropsOthers) {
  settings.Assets = {"gold-18k", "usd-irt"};
  auto r = merge({quote("gold-18k", 5, "2025-03-21T12:00:00Z")});
  ASSERT_TRUE(r);
  ASSERT_EQ(2u, r->size());
  EXPECT_EQ("gold-18k", (*r)[0].ID);
  EXPECT_EQ("usd-irt", (*r)[1].ID);
  auto empty = merge({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(1u, empty->size());
}

// A fetched batch has no type to check; everything else goes as for a stream message.
TEST_F(StreamRatesTest, FetchedQuotesMergeAsAStreamMessageWould) {
  std::vector<Rate> items = {quote("aed-irt", 7, "2025-03-21T12:00:30Z"),
                             quote("usd-irt", 99, "2025-03-21T11:00:00Z")};
  auto fetched = [&](std::string source) {
    return streamRates(fetchedQuotes{std::move(source), items}, held, settings, now);
  };
  ASSERT_TRUE(fetched("kovalic")) << fetched("kovalic").error().message;
  EXPECT_EQ(merge(items, "snapshot").value(), *fetched("kovalic"));
  EXPECT_EQ("invalid stream message", error(fetched("tgju")));
  items.push_back(items[0]);
  EXPECT_EQ("duplicate rate", error(fetched("kovalic")));
}

}  // namespace
}  // namespace solvarine
