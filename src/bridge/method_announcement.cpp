// "announcement": the full article of one announcement, straight from the service. It reads
// no bridge state and marks nothing as seen (only showing an announcement does that).
#include "bridge/methods.h"
#include "news/news_article.h"

namespace solvarine {
namespace {

struct announcementParams {
  std::string ID;
};

}  // namespace

template <>
struct JsonRecord<announcementParams> {
  static constexpr auto fields = std::make_tuple(field("id", &announcementParams::ID));
};

Result<Value> methodAnnouncement(const methodContext& m, const command& c) {
  announcementParams params;
  if (auto decoded = decodeParams(c, params); !decoded) return std::unexpected(decoded.error());
  auto article = m.service().announcement(m.ctx(), params.ID);
  if (!article) return std::unexpected(article.error());
  return Value(std::move(*article));
}

}  // namespace solvarine
