// The announcements the simulated market lists, with the articles of those that have one.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "records.h"

namespace solvarine::fake {

struct Announcements {
  std::vector<NewsItem> items;    // as /announcements lists them, in this order
  std::vector<Article> articles;  // served by /announcement
};

// Three sample announcements; one expires ten minutes after `now`.
Announcements sampleAnnouncements(std::chrono::system_clock::time_point now);

// A JSON array of objects read from `path`, each with the strings "id", "title" and "summary",
// and optionally "body" (the article's text; without it the announcement has none),
// "expires_at" (Unix seconds) or "expires_in" (seconds after `now`). Values are passed on as
// they are, also those the widget refuses, so its checks can be tried. Throws
// std::runtime_error naming the file and the fault when it cannot be used.
Announcements loadAnnouncements(const std::string& path, std::chrono::system_clock::time_point now);

}  // namespace solvarine::fake
