// news.json as start-up reads it. A seen list that loads writes back (as after showing an
// announcement) to a file that loads as the same list, also after one more id was recorded.
#include <cstddef>
#include <cstdint>

#include "absl/time/time.h"
#include "fuzz_support.h"
#include "news/news_item.h"
#include "store/data_files.h"

using namespace solvarine;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Over the start-up limit: never decoded.
  if (size > dataFileRuleOf(dataFile::news).limit) return 0;
  newsQueue q;
  if (!decodeJSON(fuzz::text(data, size), q)) return 0;
  absl::Time now = absl::FromUnixSeconds(1742535000);
  newsItem item;
  item.ID = "18446744073709551615";
  item.Title = "t";
  item.Summary = "s";
  q.ingest({item}, now);
  bool unseen = !q.pending.empty();
  auto shown = q.next(now);
  require(shown.has_value() == unseen, "an unseen valid item is shown");
  require(q.Seen.size() <= kNewsSeenLimit || !shown, "the seen list is trimmed when it grows");
  auto written = encodeJSON(q, /*indent=*/true);
  require(written.has_value(), "seen list encodes");
  newsQueue again;
  require(decodeJSON(std::string_view(*written), again).has_value(), "written seen list loads");
  require(again.Seen == q.Seen, "written seen list reads back the same");
  return 0;
}
