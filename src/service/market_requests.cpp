// The two quote operations: current prices with catalogue entries, and daily history. Both
// bound what they accept; the quotes themselves are checked when merged into the bridge state.
#include "json/object.h"
#include "service/api.h"

namespace solvarine {
namespace {

constexpr size_t kMaxItems = 6;
constexpr size_t kMaxCatalog = 100;
constexpr size_t kMaxDays = 30;

struct historyReply {
  std::optional<std::vector<HistoryDay>> Days;
};

}  // namespace

template <>
struct JsonRecord<historyReply> {
  static constexpr auto fields = std::make_tuple(field("days", &historyReply::Days));
};

Result<pricesReply> API::prices(const Context& ctx, const std::string& source,
                                const std::vector<std::string>& assets) {
  Object body;
  body.set("source", source).set("assets", assets);
  pricesReply reply;
  if (auto sent = post(ctx, kPrices, body, reply); !sent) return std::unexpected(sent.error());
  if (reply.Items.size() > kMaxItems || (reply.Catalog && reply.Catalog->size() > kMaxCatalog)) {
    return fail("invalid response");
  }
  return reply;
}

Result<std::optional<std::vector<HistoryDay>>> API::history(const Context& ctx,
                                                            const std::string& source,
                                                            const std::string& asset,
                                                            int64_t days) {
  if (days != 1 && days != 7 && days != 30) return fail("invalid period");
  Object body;
  body.set("source", source).set("asset", asset).set("days", days);
  historyReply reply;
  if (auto sent = post(ctx, kHistory, body, reply); !sent) return std::unexpected(sent.error());
  if (reply.Days && reply.Days->size() > kMaxDays) return fail("invalid response");
  return std::move(reply.Days);
}

}  // namespace solvarine
