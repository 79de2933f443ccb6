#include "news/news_article.h"

#include "core/utf8.h"
#include "news/news_item.h"

namespace solvarine {

bool newsArticle::valid(std::string_view requestedId) const {
  if (ID != requestedId) return false;
  // The same rules as a listed announcement; articles carry no expiry, so an announcement
  // that has left the feed can still be read.
  newsItem asListed{ID, Title, Summary, false, std::nullopt};
  return asListed.valid(absl::InfinitePast()) && codePoints(Body) <= kNewsBodyChars;
}

}  // namespace solvarine
