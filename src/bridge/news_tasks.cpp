// The two news tasks' calls: the 30-second poll of the service's announcements and the
// 6-second showing of the next one.
#include "bridge/bridge.h"
#include "core/log.h"
#include "store/data_files.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

// The "news" event's payload: built from keys, so written in byte order.
Object newsEvent(const newsItem& item, const std::string& serviceHost, absl::Time now) {
  Object o;
  o.set("id", item.ID)
      .set("title", item.Title)
      .set("summary", item.Summary)
      .set("url", articleURL(item, serviceHost, now));
  return o;
}

std::string queuedIDs(const newsQueue& q) {
  std::string out;
  for (const newsItem& item : q.pending) out += (out.empty() ? "" : " ") + item.ID;
  return out;
}

}  // namespace

void bridge::pollNews(const Context& ctx) {
  if (fixture_) return;
  // Items only when the whole reply decoded: one bad item must not leave the queue half
  // rebuilt. The state lock stays free while the service answers.
  auto items = api_->announcements(ctx);
  if (!items) return;
  absl::Time now = clock_();
  // The ids waiting to be shown, listed only for the diagnostics log: every 30 s otherwise.
  const bool logged = logOn(logLevel::info);
  std::string before, after;
  {
    MutexLock lock(mu_);
    if (logged) before = queuedIDs(news_);
    news_.ingest(*items, now);
    if (logged) after = queuedIDs(news_);
  }
  if (after != before) logInfo("news", "announcements to show: [%s] (before this poll: [%s])", after, before);
}

void bridge::nextNews() {
  absl::Time now = clock_();
  {
    MutexLock lock(mu_);
    std::optional<newsItem> shown = news_.next(now);
    if (!shown) return;
    // Written under the lock so two writes of news.json never overlap. A failed write only
    // risks showing the id again after a restart; memory still remembers it.
    (void)privateJSON(dataFilePath(dir_, dataFile::news), news_);
    post(event("news", newsEvent(*shown, serviceHost_, now)));
  }
  flush();
}

}  // namespace solvarine
