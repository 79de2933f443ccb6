// A reply body from the market-data service: the envelope, then its "data" as each operation
// reads it (prices, history, the announcement list, an article). Whatever decodes re-encodes
// to text that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "news/news_article.h"
#include "news/news_item.h"
#include "service/api.h"

using namespace solvarine;
using fuzz::require;

namespace {

// Decoded, encoded and decoded again: from the second encoding on the text is stable. (The
// first may differ: -0.0 is written "-0", which reads back as the integer 0.)
template <class T>
void roundTrip(const Json& data) {
  T value{};
  if (!decodeJSON(data, value)) return;
  std::string text;
  for (int round = 0; round < 3; ++round) {
    auto written = encodeJSON(value);
    require(written.has_value(), "a decoded reply encodes");
    require(round < 2 || *written == text, "a re-encoded reply reads back the same");
    text = *written;
    value = T{};
    require(decodeJSON(std::string_view(text), value).has_value(), "a re-encoded reply decodes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = replyData(fuzz::text(data, size));
  if (!reply) {
    require(reply.error().message == "invalid response", "one message for a broken envelope");
    return 0;
  }
  roundTrip<pricesReply>(*reply);
  roundTrip<std::optional<std::vector<HistoryDay>>>(*reply);
  roundTrip<std::vector<newsItem>>(*reply);
  roundTrip<newsArticle>(*reply);
  return 0;
}
