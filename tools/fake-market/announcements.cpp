/*
 * Builds the simulated market's announcements, either from built-in samples or from a JSON file.
 * Both ways fill two lists that belong together: an item flagged as having a body has an article
 * with the same id. Expiry times are Unix seconds, worked out from the time the caller passes in.
 */
#include "announcements.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace solvarine::fake {
namespace {

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Announcements sampleAnnouncements(std::chrono::system_clock::time_point now) {
  Announcements a;
  a.items = {
      {"1041", "Welcome to the simulated market", "Quotes here move in a random walk every few seconds.",
       true, std::nullopt},
      {"1042", "Sources compared", "Four price sources quote slightly different prices for the same asset.",
       false, std::nullopt},
      {"1043", "Short-lived notice", "This announcement expires ten minutes after the market started.", true,
       unixSeconds(now) + 600},
  };
  // There is no entry for 1042, whose flag above is false; flags and articles are matched by hand
  // here.
  a.articles = {
      {"1041", "Welcome to the simulated market", "Quotes here move in a random walk every few seconds.",
       "Every asset of the catalogue has a quote from each of the four sources. Prices move a little on "
       "every tick and open streams receive the changes as updates.\n\nNothing here is real market data."},
      {"1043", "Short-lived notice", "This announcement expires ten minutes after the market started.",
       "The feed stops listing this announcement once it expires; the article stays readable."},
  };
  return a;
}

Announcements loadAnnouncements(const std::string& path, std::chrono::system_clock::time_point now) {
  // Returns the exception instead of throwing it, so that each check reads as a throw.
  auto fault = [&](const std::string& why) {
    return std::runtime_error("fake-market: announcements " + path + ": " + why);
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fault("cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is no array and so gets the
  // same message as valid JSON of another type.
  const Json parsed = Json::parse(text.str(), nullptr, false);
  if (!parsed.is_array()) throw fault("not a JSON array");
  Announcements out;
  for (size_t i = 0; i < parsed.size(); ++i) {
    const Json& j = parsed[i];
    const std::string where = "item " + std::to_string(i) + ": ";
    if (!j.is_object()) throw fault(where + "not an object");
    auto text = [&](const char* key) {
      auto it = j.find(key);
      if (it == j.end() || !it->is_string()) throw fault(where + "\"" + key + "\" must be a string");
      return it->get<std::string>();
    };
    // The mere presence of "body" sets the flag; a body that is not a string is refused further
    // down.
    NewsItem item{text("id"), text("title"), text("summary"), j.contains("body"), std::nullopt};
    // When both keys are given, "expires_in" comes last and wins. With the clock at 1000, an
    // "expires_in" of 600 gives 1600.
    for (const char* key : {"expires_at", "expires_in"}) {
      auto it = j.find(key);
      if (it == j.end()) continue;
      if (!it->is_number_integer()) throw fault(where + "\"" + key + "\" must be a whole number");
      item.ExpiresAt = it->get<int64_t>() + (key == std::string("expires_in") ? unixSeconds(now) : 0);
    }
    // The article copies its strings from the item, so this must come before the item is moved
    // away.
    if (item.HasBody) out.articles.push_back({item.ID, item.Title, item.Summary, text("body")});
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace solvarine::fake
