#pragma once
// Quote batches, from the live stream or from a price fetch, and how one is merged into the
// quotes the bridge holds.

#include <string>
#include <vector>

#include "absl/time/time.h"
#include "core/error.h"
#include "json/codec.h"
#include "market/records.h"
#include "settings/settings.h"

namespace solvarine {

// One text message of the market stream.
struct streamMessage {
  std::string Type;            // "snapshot" or "update"
  std::string Source;
  std::string PublishedAt;     // passed along, not used
  std::string DesktopVersion;  // passed along, not used
  std::vector<Rate> Items;
};

template <>
struct JsonRecord<streamMessage> {
  static constexpr auto fields = std::make_tuple(
      field("type", &streamMessage::Type), field("source", &streamMessage::Source),
      field("published_at", &streamMessage::PublishedAt),
      omitEmpty("desktop_version", &streamMessage::DesktopVersion),
      field("items", &streamMessage::Items));
};

// The quotes of one prices request (the feed worker's periodic fetch, "refresh"): a batch of
// `Source` with no message around it, merged as a stream message of type "snapshot" would be.
struct fetchedQuotes {
  std::string Source;
  std::vector<Rate> Items;
};

// The complete new quote list for `settings` (its Source and Assets), in the order of Assets:
// the held quotes of wanted assets with the batch merged in. A rejected batch changes nothing.
Result<std::vector<Rate>> streamRates(const streamMessage& batch, const std::vector<Rate>& current,
                                      const Settings& settings, absl::Time now);
Result<std::vector<Rate>> streamRates(const fetchedQuotes& batch, const std::vector<Rate>& current,
                                      const Settings& settings, absl::Time now);

}  // namespace solvarine
