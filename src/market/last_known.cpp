/*
 * Keeps the last accepted quotes per price source as immutable snapshots, picks from them what a
 * selection of assets needs, and filters a snapshot read back from disk. An accepted batch makes a
 * new snapshot, so a reader holding the previous one never sees it change. The check on reading
 * rebuilds the content from nothing and copies over what passes, which leaves no source with an
 * empty quote list.
 */
#include "market/last_known.h"

#include <algorithm>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "core/timestamp.h"
#include "settings/price_sources.h"

namespace solvarine {
namespace {

// The quotes of `list` the bridge could have accepted: those of known assets with a valid price
// and a readable observation time. `damaged` is set when any other was left out.
std::vector<Rate> usableQuotes(const std::vector<Rate>& list, const std::set<std::string_view>& known,
                               bool& damaged) {
  std::vector<Rate> kept;
  for (const Rate& r : list) {
    // Comes before the damage test, so a quote of an unknown asset goes unreported even if its
    // price is bad too.
    if (!known.contains(r.ID)) continue;
    if (!validPrice(r.Price) || !parseRFC3339(r.ObservedAt)) {
      damaged = true;
      continue;
    }
    kept.push_back(r);
  }
  return kept;
}

}  // namespace

std::shared_ptr<const lastKnownQuotes> withAccepted(std::shared_ptr<const lastKnownQuotes> held,
                                                    const std::string& source,
                                                    std::shared_ptr<const std::vector<Rate>> rates,
                                                    absl::Time at) {
  if (!rates || rates->empty()) return held;
  // The copy is cheap: the map is duplicated, but the quote lists are shared through their
  // pointers.
  auto next = std::make_shared<lastKnownQuotes>(held ? *held : lastKnownQuotes{});
  // Going through whole Unix seconds drops the fraction, so an acceptance at 05:34:50.123 is saved
  // as 05:34:50.
  next->Sources[source] = {formatRFC3339(absl::FromUnixSeconds(absl::ToUnixSeconds(at)), 0),
                           std::move(rates)};
  return next;
}

std::optional<lastKnownView> lastKnownFor(const lastKnownQuotes& held, const std::string& source,
                                          const std::vector<std::string>& assets) {
  auto list = held.Sources.find(source);
  if (list == held.Sources.end() || !list->second.Rates) return std::nullopt;
  lastKnownView view{source, list->second.SavedAt, {}};
  for (const std::string& id : assets) {
    const std::vector<Rate>& rates = *list->second.Rates;
    auto found = std::find_if(rates.begin(), rates.end(), [&](const Rate& r) { return r.ID == id; });
    // A selected asset without a quote is passed over, so the view can be shorter than `assets`
    // and positions in the two need not match.
    if (found != rates.end()) view.Rates.push_back(*found);
  }
  if (view.Rates.empty()) return std::nullopt;
  return view;
}

Result<lastKnownQuotes> checkLastKnown(lastKnownQuotes read,
                                       const std::vector<std::string_view>& catalogIDs,
                                       std::string& dropped) {
  // Returns before `dropped` is assigned, so on failure the caller's string keeps its old content.
  if (read.Version != kLastKnownVersion) {
    return fail(absl::StrCat("not a file of last-known quotes (version ", read.Version, ")"));
  }
  // Holds views, not copies: the catalogue behind `catalogIDs` must outlive this call.
  const std::set<std::string_view> known(catalogIDs.begin(), catalogIDs.end());
  std::vector<std::string> notes;
  lastKnownQuotes kept;
  for (auto& [source, list] : read.Sources) {
    if (!findPriceSource(source)) {
      notes.push_back(absl::StrCat("the quotes of an unknown price source \"", source, "\""));
      continue;
    }
    if (!parseRFC3339(list.SavedAt)) {
      notes.push_back(absl::StrCat("the quotes of ", source, ", saved at an unreadable time"));
      continue;
    }
    bool damaged = false;
    // Rates may be null when the file gave the source no list; that counts as an empty one and is
    // left out below without a note.
    auto usable = usableQuotes(list.Rates ? *list.Rates : std::vector<Rate>{}, known, damaged);
    if (damaged) notes.push_back(absl::StrCat("quotes of ", source, " without a valid price or time"));
    if (usable.empty()) continue;
    // The list is const and possibly shared, so the filtered quotes go into a new one instead of
    // being erased in place.
    list.Rates = std::make_shared<const std::vector<Rate>>(std::move(usable));
    kept.Sources.emplace(source, std::move(list));
  }
  dropped = absl::StrJoin(notes, ", ");
  return kept;
}

}  // namespace solvarine
