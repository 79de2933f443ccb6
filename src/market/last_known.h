#pragma once
// The last quotes the bridge accepted from each price source, kept across restarts in
// last_rates.json: what the widget can show, each quote with its own observation time, before
// the service answers or while it cannot be reached, and what a conversion may fall back on when
// asked to.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "core/error.h"
#include "json/codec.h"
#include "market/records.h"

namespace solvarine {

inline constexpr int64_t kLastKnownVersion = 1;

// One source's last accepted quote list.
struct lastKnownList {
  std::string SavedAt;  // when the bridge accepted it: RFC 3339, UTC, whole seconds
  // Exactly as accepted: the assets selected then, in their order.
  std::shared_ptr<const std::vector<Rate>> Rates;
};

// The file's content, and the bridge's copy of it (replaced whole, never changed in place).
struct lastKnownQuotes {
  int64_t Version = kLastKnownVersion;
  std::map<std::string, lastKnownList> Sources;  // by price source id
};

// The snapshot's "last_rates": one source's last quotes of the selected assets.
struct lastKnownView {
  std::string Source;
  std::string SavedAt;
  std::vector<Rate> Rates;
};

// `held` (null for none yet) with `rates`, accepted at `at`, as the list of `source`. A list
// without a single quote keeps the one held: an empty batch does not wipe the last prices.
std::shared_ptr<const lastKnownQuotes> withAccepted(std::shared_ptr<const lastKnownQuotes> held,
                                                    const std::string& source,
                                                    std::shared_ptr<const std::vector<Rate>> rates,
                                                    absl::Time at);

// The quotes of `assets` in the list of `source`, in the order of `assets`; nothing when none
// of them has one there.
std::optional<lastKnownView> lastKnownFor(const lastKnownQuotes& held, const std::string& source,
                                          const std::vector<std::string>& assets);

// What a file read back may keep. Fails for a file that is not one of these (another version,
// or none). Otherwise drops what the bridge never accepts, and says what in `dropped` ("" when
// nothing): the list of a source that does not exist or with an unreadable "saved_at", a quote
// without a valid price or a readable observation time. Quotes of assets outside `catalogIDs`
// are left out without a word: a service's asset leaves the selection at start-up too.
Result<lastKnownQuotes> checkLastKnown(lastKnownQuotes read,
                                       const std::vector<std::string_view>& catalogIDs,
                                       std::string& dropped);

template <>
struct JsonRecord<lastKnownList> {
  static constexpr auto fields = std::make_tuple(field("saved_at", &lastKnownList::SavedAt),
                                                 field("rates", &lastKnownList::Rates));
};

template <>
struct JsonRecord<lastKnownQuotes> {
  static constexpr auto fields = std::make_tuple(field("version", &lastKnownQuotes::Version),
                                                 field("sources", &lastKnownQuotes::Sources));
};

template <>
struct JsonRecord<lastKnownView> {
  static constexpr auto fields =
      std::make_tuple(field("source", &lastKnownView::Source),
                      field("saved_at", &lastKnownView::SavedAt), field("rates", &lastKnownView::Rates));
};

}  // namespace solvarine
