#pragma once
// The full text of one announcement, as the service sends it when the user opens it
// (API::announcement fetches it), and the rules it must meet to be shown.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/codec.h"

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

}  // namespace solvarine
