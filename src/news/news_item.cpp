#include "news/news_item.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_set>

#include "core/utf8.h"

namespace solvarine {
namespace {

bool withinChars(std::string_view text, size_t limit) {
  size_t n = codePoints(text);
  return n >= 1 && n <= limit;
}

}  // namespace

bool canonicalNewsID(std::string_view id) {
  if (id.empty() || id.front() == '0') return false;
  if (!std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // from_chars refuses values beyond 64 bits, which is the only rule left to check.
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  return ec == std::errc() && end == id.data() + id.size();
}

bool newsItem::valid(absl::Time now) const {
  // An announcement stops being shown from its expiry second on.
  if (ExpiresAt && *ExpiresAt <= absl::ToUnixSeconds(now)) return false;
  return canonicalNewsID(ID) && withinChars(Title, kNewsTitleChars) &&
         withinChars(Summary, kNewsSummaryChars);
}

std::string articleURL(const newsItem& item, std::string_view serviceHost, absl::Time now) {
  if (!item.HasBody || !item.valid(now)) return "";
  return "https://" + std::string(serviceHost) + "/desktop/news/" + item.ID;
}

void newsQueue::ingest(const std::vector<newsItem>& items, absl::Time now) {
  pending.clear();
  std::unordered_set<std::string> taken(Seen.begin(), Seen.end());
  for (const newsItem& item : items) {
    if (item.valid(now) && taken.insert(item.ID).second) pending.push_back(item);
  }
}

std::optional<newsItem> newsQueue::next(absl::Time now) {
  // Items that expired while waiting are dropped here, so the call still shows the next one.
  auto first = std::ranges::find_if(pending, [&](const newsItem& item) { return item.valid(now); });
  if (first == pending.end()) {
    pending.clear();
    return std::nullopt;
  }
  newsItem shown = std::move(*first);
  pending.erase(pending.begin(), std::next(first));
  Seen.push_back(shown.ID);
  if (Seen.size() > kNewsSeenLimit) {
    Seen.erase(Seen.begin(), Seen.end() - static_cast<std::ptrdiff_t>(kNewsSeenLimit));
  }
  return shown;
}

}  // namespace solvarine
