/*
 * Checks the quotes each kind of pair asks for, the list built from a catalogue, and the id test
 * that must agree with that list. The embedded catalogue pins real names and codes, while small
 * handmade ones reach ids it may not contain, such as a bare suffix.
 */
#include "converter/currencies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "market/catalog.h"

namespace solvarine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(ConversionRequiredQuotes, PairsAndTheirQuotes) {
  // The wanted lists are in order of use. For gold-18k to gold-ounce the dollar comes last, since
  // only the second side is priced in dollars. "Bitcoin" asks for no dollar quote because ids are
  // case-sensitive.
  const struct {
    std::string_view from, to;
    std::vector<std::string> want;
  } cases[] = {
      {"usd-irt", "irt", {"usd-irt"}},
      {"irt", "irr", {}},
      {"usd-irt", "usd-irt", {}},
      {"eur-irt", "usd-irt", {"eur-irt", "usd-irt"}},
      {"coin-emami", "irr", {"coin-emami"}},
      {"bitcoin", "irt", {"bitcoin", "usd-irt"}},
      {"bitcoin", "usd-irt", {"bitcoin"}},
      {"usd-irt", "bitcoin", {"bitcoin"}},
      {"bitcoin", "ethereum", {"bitcoin", "ethereum"}},
      {"gold-ounce", "brent", {"gold-ounce", "brent"}},
      {"tether", "eur-irt", {"tether", "usd-irt", "eur-irt"}},
      {"gold-18k", "gold-ounce", {"gold-18k", "gold-ounce", "usd-irt"}},
      {"irr", "bitcoin", {"bitcoin", "usd-irt"}},
      {"bitcoin", "bitcoin", {}},
      {"no-such", "irt", {"no-such"}},
      {"Bitcoin", "irt", {"Bitcoin"}},
  };
  for (const auto& c : cases) {
    // Compares order and length as well, so a repeated usd-irt would fail.
    EXPECT_THAT(conversionRequiredQuotes(c.from, c.to), ElementsAreArray(c.want))
        << c.from << " -> " << c.to;
  }
}

TEST(ConversionCurrencies, EmbeddedCatalogue) {
  const std::vector<CatalogItem> catalog = offlineCatalog();
  auto list = conversionCurrencies(catalog);
  // Toman, rial and 55 catalogue entries. It is an ASSERT because the lines below index the list;
  // a change to the embedded catalogue's size must be made here too.
  ASSERT_EQ(57u, list.size());
  EXPECT_EQ((conversionCurrency{"irt", "تومان", "Iranian Toman", "IRT"}), list[0]);
  EXPECT_EQ((conversionCurrency{"irr", "ریال", "Iranian Rial", "IRR"}), list[1]);
  for (size_t i = 0; i < catalog.size(); ++i) {
    EXPECT_EQ(catalog[i].ID, list[i + 2].ID);
    EXPECT_EQ(catalog[i].Name, list[i + 2].Name);
    EXPECT_EQ(catalog[i].NameEN, list[i + 2].NameEN);
  }
  std::map<std::string, std::string> codes;
  for (const auto& c : list) codes[c.ID] = c.Code;
  EXPECT_EQ("AED", codes["aed-irt"]);
  EXPECT_EQ("USD", codes["usd-irt"]);
  EXPECT_EQ("COIN-OLD", codes["coin-old"]);
  EXPECT_EQ("COIN-EMAMI", codes["coin-emami"]);
  EXPECT_EQ("BRENT/bbl", codes["brent"]);
  EXPECT_EQ("18K/g", codes["gold-18k"]);
  EXPECT_EQ("USDT", codes["tether"]);
  EXPECT_EQ("ADA", codes["cardano"]);
}

TEST(ConversionCurrencies, CodesOfEntriesFromTheService) {
  auto item = [](std::string id) { return CatalogItem{id, "n", "n", "", "", ""}; };
  // The suffix counts only at the end: "-irt" is nothing but suffix and leaves an empty code,
  // while "irt-x" keeps all of its id.
  auto list =
      conversionCurrencies({item("x-irt"), item("-irt"), item("irt-x"), item("gold-ounce")});
  std::vector<std::string> codes;
  for (size_t i = 2; i < list.size(); ++i) codes.push_back(list[i].Code);
  EXPECT_THAT(codes, ElementsAre("X", "", "IRT-X", "XAU/oz"));
  EXPECT_THAT(conversionCurrencies({}), ElementsAre(list[0], list[1]));
}

TEST(ConversionCurrencies, IDsOfTheList) {
  const std::vector<CatalogItem> catalog = offlineCatalog();
  for (std::string_view id : {"irt", "irr", "usd-irt", "coin-gram", "cardano"}) {
    EXPECT_TRUE(conversionCurrencyID(catalog, id)) << id;
  }
  // Neither a code such as IRT nor an id without its suffix is accepted in place of the full id.
  for (std::string_view id : {"", "IRT", "usd", "xyz-irt"}) {
    EXPECT_FALSE(conversionCurrencyID(catalog, id)) << id;
  }
  // Toman and rial are valid even with an empty catalogue.
  EXPECT_TRUE(conversionCurrencyID({}, "irr"));
}

}  // namespace
}  // namespace solvarine
