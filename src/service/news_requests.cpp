// The two news operations: the list of current announcements, and one announcement's article.
#include "json/object.h"
#include "service/api.h"

namespace solvarine {
namespace {

struct announcementsReply {
  std::vector<newsItem> Items;
};

}  // namespace

template <>
struct JsonRecord<announcementsReply> {
  static constexpr auto fields = std::make_tuple(field("items", &announcementsReply::Items));
};

Result<std::vector<newsItem>> API::announcements(const Context& ctx) {
  announcementsReply reply;
  if (auto sent = post(ctx, kAnnouncements, Object(), reply); !sent) {
    return std::unexpected(sent.error());
  }
  return std::move(reply.Items);
}

Result<newsArticle> API::announcement(const Context& ctx, const std::string& id) {
  if (!canonicalNewsID(id)) return fail("invalid announcement");
  Object body;
  body.set("id", id);
  newsArticle article;
  if (auto sent = post(ctx, kAnnouncement, body, article); !sent) {
    return std::unexpected(sent.error());
  }
  if (!article.valid(id)) return fail("invalid announcement response");
  return article;
}

}  // namespace solvarine
