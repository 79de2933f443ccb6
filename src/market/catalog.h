#pragma once
// The catalogue: an ordered list of assets with unique ids. It starts as the catalogue compiled
// into the program and only grows, or has entries replaced, as the service sends entries.

#include <string_view>
#include <vector>

#include "market/records.h"

namespace solvarine {

// The embedded catalogue in file order (55 entries). Never fails: whatever decodes is kept.
std::vector<CatalogItem> offlineCatalog();

// `current` with `received` merged in: entries with an empty id, name or English name are
// skipped; a known id is replaced in place; a new id is appended. Nothing is removed.
std::vector<CatalogItem> mergeCatalog(const std::vector<CatalogItem>& current,
                                      const std::vector<CatalogItem>& received);

// The ids of `catalog` in its order, as settings normalisation takes them; views into `catalog`.
std::vector<std::string_view> catalogIDs(const std::vector<CatalogItem>& catalog);

// The eleven assets whose "price" is in US dollars; every other id is priced in toman.
bool dollarPriced(std::string_view id);

}  // namespace solvarine
