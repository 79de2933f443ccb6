#pragma once
// The full text of one announcement, fetched from the service when the user opens it.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "json/codec.h"
#include "service/api.h"

namespace solvarine {

inline constexpr size_t kNewsBodyChars = 20000;

struct newsArticle {
  std::string ID;
  std::string Title;
  std::string Summary;
  std::string Body;

  // The article answers `requestedId` byte for byte, has the title and summary a shown
  // announcement may have, and a body of at most 20,000 code points (empty allowed).
  bool valid(std::string_view requestedId) const;
};

template <>
struct JsonRecord<newsArticle> {
  static constexpr auto fields =
      std::make_tuple(field("id", &newsArticle::ID), field("title", &newsArticle::Title),
                      field("summary", &newsArticle::Summary), field("body", &newsArticle::Body));
};

// Fetches the article `id` with a signed "/announcement" request bound by `ctx`. A
// non-canonical id fails with "invalid announcement" before any request; an article that
// breaks a rule of `valid` fails with "invalid announcement response"; transport failures come
// back unchanged.
Result<newsArticle> announcement(const Context& ctx, API& api, const std::string& id);

}  // namespace solvarine
