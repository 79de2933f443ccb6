/*
 * Checks the embedded catalogue, the merge rules, the set of dollar-priced ids and the JSON form
 * of the market records. The catalogue tests run on the real embedded rows, so positions such as
 * 11 and 38, and the count of 55, must be updated together with that data.
 */
#include "market/catalog.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

TEST(Catalog, OfflineCatalogHasTheEmbeddedRowsInFileOrder) {
  auto items = offlineCatalog();
  ASSERT_EQ(55u, items.size());
  EXPECT_EQ("gold-18k", items.front().ID);
  EXPECT_EQ("cardano", items.back().ID);
  EXPECT_EQ("eur-irt", items[11].ID);
  EXPECT_EQ((CatalogItem{"hkd-irt", "\u062f\u0644\u0627\u0631 \u0647\u0646\u06af\u200c\u06a9\u0646\u06af",
                         "Hong Kong Dollar",
                         "\u062a\u0648\u0645\u0627\u0646 \u0628\u0631\u0627\u06cc \u0647\u0631 "
                         "\u062f\u0644\u0627\u0631 \u0647\u0646\u06af\u200c\u06a9\u0646\u06af",
                         "toman per HKD", "currencies"}),
            items[38]);
  // Arabic yeh and kaf look much like the Persian letters but are other code points, so a name
  // spelled with them would not match the same name in Persian spelling.
  for (const auto& item : items) {
    EXPECT_EQ(std::string::npos, item.Name.find("\u064a")) << item.ID << " uses Arabic yeh";
    EXPECT_EQ(std::string::npos, item.Name.find("\u0643")) << item.ID << " uses Arabic kaf";
  }
}

TEST(Catalog, MergeReplacesInPlaceAppendsNewAndSkipsNamelessEntries) {
  auto base = offlineCatalog();
  CatalogItem eur{"eur-irt", "euro", "Euro (new)", "u", "ue", "currencies"};
  // The empty Name and NameEN must get this entry skipped even though its id is known; the last
  // check confirms that "US Dollar" survived.
  CatalogItem nameless{"usd-irt", "x", "", "", "", ""};
  CatalogItem first{"new-coin", "a", "A", "", "", "crypto"};
  CatalogItem second{"new-coin", "b", "B", "", "", "crypto"};
  auto merged = mergeCatalog(base, {eur, nameless, first, second});
  // 55 rows plus one: the two "new-coin" entries share a slot, and the later one wins.
  ASSERT_EQ(56u, merged.size());
  EXPECT_EQ(eur, merged[11]);
  EXPECT_EQ(base[12], merged[12]);
  EXPECT_EQ(second, merged.back());
  EXPECT_EQ(base[12].ID, "aed-irt");
  auto usd = std::find_if(merged.begin(), merged.end(), [](auto& c) { return c.ID == "usd-irt"; });
  EXPECT_EQ("US Dollar", usd->NameEN);
}

TEST(Catalog, ElevenDollarPricedIds) {
  int n = 0;
  // Each true adds 1. Counting over the embedded rows also catches a misspelt id in the dollar
  // list, which would match no row and lower the sum.
  for (const auto& item : offlineCatalog()) n += dollarPriced(item.ID);
  EXPECT_EQ(11, n);
  EXPECT_TRUE(dollarPriced("brent"));
  EXPECT_FALSE(dollarPriced("usd-irt"));
}

TEST(Records, RateAndAlertJsonShapes) {
  Rate r;
  r.ID = "usd-irt";
  EXPECT_EQ(
      R"({"id":"usd-irt","name":"","name_en":"","unit":"","unit_en":"","price":null,"change_percent":null,"observed_at":"","is_stale":false,"stale_after_seconds":0})",
      *encodeJSON(r));
  r.TomanPrice = 61000;
  // An unset toman price leaves its key out, as the text above shows, whereas an unset "price" is
  // written as null.
  EXPECT_NE(std::string::npos, encodeJSON(r)->find(R"("price":null,"toman_price":61000,)"));
  EXPECT_EQ(R"({"Asset":"usd-irt","Kind":"above","Price":100,"Limit":100,"Name":"US Dollar"})",
            *encodeJSON(AlertEvent{"usd-irt", "above", 100, 100, "US Dollar"}));
  const struct {
    std::optional<double> price;
    bool valid;
  } prices[] = {{std::nullopt, false}, {0, false}, {-1, false}, {0.01, true}};
  for (auto [price, valid] : prices) EXPECT_EQ(valid, validPrice(price));
}

}  // namespace
}  // namespace solvarine
