#pragma once
// One announcement as the service lists it, the rules an announcement must meet to be shown,
// and the queue of announcements still to show with the ids already shown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "json/codec.h"

namespace solvarine {

inline constexpr size_t kNewsTitleChars = 100;
inline constexpr size_t kNewsSummaryChars = 240;
inline constexpr size_t kNewsSeenLimit = 500;

// True for the canonical decimal form of a positive integer below 2^64: digits only, no sign,
// no leading zero, not "0".
bool canonicalNewsID(std::string_view id);

struct newsItem {
  std::string ID;
  std::string Title;
  std::string Summary;
  bool HasBody = false;
  std::optional<int64_t> ExpiresAt;  // Unix seconds from which it is no longer shown; none = never

  // Canonical id, title of 1 to 100 and summary of 1 to 240 code points, and not expired at
  // `now` (whole Unix seconds).
  bool valid(absl::Time now) const;
};

template <>
struct JsonRecord<newsItem> {
  static constexpr auto fields = std::make_tuple(
      field("id", &newsItem::ID), field("title", &newsItem::Title), field("summary", &newsItem::Summary),
      field("has_body", &newsItem::HasBody), field("expires_at", &newsItem::ExpiresAt));
};

// The article page of `item` on the service host ("host" or "host:port"), or "" when it has no
// article or is not valid at `now`.
std::string articleURL(const newsItem& item, std::string_view serviceHost, absl::Time now);

// The bridge's news state, guarded by its state lock. Only Seen is kept in news.json.
struct newsQueue {
  std::vector<std::string> Seen;  // ids already shown, oldest first
  std::vector<newsItem> pending;  // still to show, in the service's order; memory only

  // Replaces the pending queue with the valid, unseen items of one poll, each id once.
  void ingest(const std::vector<newsItem>& items, absl::Time now);
  // The next item still valid at `now`, recorded in Seen (the newest 500 kept); none when the
  // queue holds nothing showable.
  std::optional<newsItem> next(absl::Time now);
};

template <>
struct JsonRecord<newsQueue> {
  static constexpr auto fields = std::make_tuple(field("seen", &newsQueue::Seen));
};

}  // namespace solvarine
