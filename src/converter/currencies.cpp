/*
 * Builds the list of currencies on offer and works out which quotes a pair needs. Toman and rial
 * are added by hand because they have no catalogue entry to rely on and need no quote; the rest
 * follow the catalogue, with a code from a fixed table or from the id. The choice of quotes turns
 * on whether both sides can be compared in dollars. No state is kept between calls.
 */
#include "converter/currencies.h"

#include <algorithm>
#include <array>
#include <utility>

#include "market/catalog.h"

namespace solvarine {
namespace {

// Codes for the assets whose id does not end in "-irt" and so cannot be derived from it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kCodes = {{
    {"bitcoin", "BTC"},
    {"ethereum", "ETH"},
    {"tether", "USDT"},
    {"solana", "SOL"},
    {"binancecoin", "BNB"},
    {"ripple", "XRP"},
    {"dogecoin", "DOGE"},
    {"cardano", "ADA"},
    {"gold-18k", "18K/g"},
    {"gold-24k", "24K/g"},
    {"gold-mithqal", "MITHQAL"},
    {"gold-ounce", "XAU/oz"},
    {"silver-ounce", "XAG/oz"},
    {"brent", "BRENT/bbl"},
}};

std::string currencyCode(std::string_view id) {
  for (auto [known, code] : kCodes) {
    if (known == id) return std::string(code);
  }
  // "aed-irt" becomes AED, while "coin-old" has no suffix to lose and becomes COIN-OLD.
  if (id.size() >= 4 && id.ends_with("-irt")) id.remove_suffix(4);
  std::string code(id);
  // Only ASCII letters change, whatever the locale; other bytes pass through.
  std::transform(code.begin(), code.end(), code.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return code;
}

bool tomanOrRial(std::string_view id) { return id == "irt" || id == "irr"; }

void addOnce(std::vector<std::string>& list, std::string_view id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.emplace_back(id);
}

}  // namespace

std::vector<conversionCurrency> conversionCurrencies(const std::vector<CatalogItem>& catalog) {
  std::vector<conversionCurrency> list = {
      {"irt", "تومان", "Iranian Toman", "IRT"},
      {"irr", "ریال", "Iranian Rial", "IRR"},
  };
  list.reserve(2 + catalog.size());
  for (const CatalogItem& item : catalog) {
    list.push_back({item.ID, item.Name, item.NameEN, currencyCode(item.ID)});
  }
  return list;
}

bool conversionCurrencyID(const std::vector<CatalogItem>& catalog, std::string_view id) {
  return tomanOrRial(id) || std::any_of(catalog.begin(), catalog.end(),
                                        [id](const CatalogItem& item) { return item.ID == id; });
}

bool dollarSide(std::string_view id) { return id == "usd-irt" || dollarPriced(id); }

bool dollarPair(std::string_view from, std::string_view to) {
  return dollarSide(from) && dollarSide(to);
}

std::vector<std::string> conversionRequiredQuotes(std::string_view from, std::string_view to) {
  std::vector<std::string> ids;
  if (from == to) return ids;
  bool inDollars = dollarPair(from, to);
  for (std::string_view id : {from, to}) {
    // In a dollar pair usd-irt is exactly one dollar, so bitcoin to usd-irt needs only bitcoin.
    // Against eur-irt the pair is not in dollars, and usd-irt is added like any other id.
    if (tomanOrRial(id) || (inDollars && id == "usd-irt")) continue;
    addOnce(ids, id);
    // A dollar price reaches toman only through the dollar's own toman quote.
    if (dollarPriced(id) && !inDollars) addOnce(ids, "usd-irt");
  }
  return ids;
}

}  // namespace solvarine
