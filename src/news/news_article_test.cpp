/*
 * Runs a table of replies through the article's check, all against the requested id 1042. Each row
 * differs from an acceptable article in at most one field, so a failing row points at one rule.
 */
#include "news/news_article.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

// The letter takes two bytes in UTF-8, so a limit counted in bytes would refuse the 100-character
// title, which is 200 bytes long.
std::string persianChars(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ب";
  return s;
}

newsArticle article(std::string id = "1042") {
  return newsArticle{std::move(id), "Sources compared", "Four sources quote four prices.", "Body"};
}

struct changed {
  std::string what;
  newsArticle article;
  bool valid;
};

std::vector<changed> replyCases() {
  // Each call edits a fresh article, so no row inherits another's change.
  auto with = [](auto change) {
    newsArticle a = article();
    change(a);
    return a;
  };
  return {
      {"as asked", article(), true},
      {"another id", article("1043"), false},
      {"id with a leading zero", article("01042"), false},
      {"empty title", with([](newsArticle& a) { a.Title = ""; }), false},
      {"101-character title", with([](newsArticle& a) { a.Title = persianChars(101); }), false},
      {"100-character title", with([](newsArticle& a) { a.Title = persianChars(100); }), true},
      {"empty summary", with([](newsArticle& a) { a.Summary = ""; }), false},
      {"241-character summary", with([](newsArticle& a) { a.Summary = persianChars(241); }), false},
      {"240-character summary", with([](newsArticle& a) { a.Summary = persianChars(240); }), true},
      {"20,001-character body", with([](newsArticle& a) { a.Body = persianChars(20001); }), false},
      {"20,000-character body", with([](newsArticle& a) { a.Body = persianChars(20000); }), true},
      {"empty body", with([](newsArticle& a) { a.Body = ""; }), true},
  };
}

TEST(NewsArticleValid, Rules) {
  // EXPECT lets the loop go on after a mismatch, and the label names the row.
  for (const auto& c : replyCases()) EXPECT_EQ(c.valid, c.article.valid("1042")) << c.what;
}

}  // namespace
}  // namespace solvarine
