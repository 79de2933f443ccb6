/*
 * Checks a reminder's fields, makes random ids, and reads and writes times in JSON as RFC 3339.
 * validate() goes through the checks in a fixed order, date first, and returns the first failure.
 * A link reaches curl only after its length, its encoding and the absence of line breaks and NUL
 * have been checked.
 */
#include "reminders/reminder.h"

#include <curl/curl.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "core/curl_url.h"
#include "core/text.h"
#include "core/utf8.h"
#include "store/private_file.h"

namespace solvarine {
namespace {

// The caller must make sure that pos + n lies within `s`; parseReminderDate tests for ten
// characters first.
bool digitsAt(std::string_view s, size_t pos, size_t n, int& out) {
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Valid UTF-8, no NUL, at most `maxChars` code points.
bool cleanText(std::string_view s, size_t maxChars) {
  // The encoding is tested first, so code points are counted in valid UTF-8 only.
  return validUTF8(s) && s.find('\0') == std::string_view::npos && codePoints(s) <= maxChars;
}

bool validText(const Reminder& r) {
  return cleanText(r.Title, kMaxTitleChars) && !onlyUnicodeSpace(r.Title) &&
         cleanText(r.Notes, kMaxNotesChars);
}

bool validDetails(const Reminder& r) {
  return validReminderLink(r.Link) && cleanText(r.Location, kMaxLocationChars) &&
         std::ranges::find(reminderColors, std::string_view(r.Color)) != reminderColors.end();
}

bool validSchedule(const Reminder& r) {
  // Sent may equal Repeat: with Repeat 3, values from 0 to 3 pass.
  return !r.ID.empty() && r.Hour >= 0 && r.Hour <= 23 && r.Minute >= 0 && r.Minute <= 59 &&
         r.Repeat >= 1 && r.Repeat <= 24 && r.Sent >= 0 && r.Sent <= r.Repeat &&
         r.IntervalMinutes >= 5 && r.IntervalMinutes <= 1440;
}

// Both must be zero or neither: Sent 2 with a zero LastSent fails, and so does Sent 0 with a time
// set.
bool validDeliveryState(const Reminder& r) { return (r.Sent == 0) == (r.LastSent == zeroTime()); }

// curl forgives a missing or extra slash after the scheme ("https:/host", "https:///host");
// a link the front end opens must carry its authority exactly as "//host".
bool authorityFollowsScheme(std::string_view link) {
  size_t colon = link.find(':');
  // The order matters: substr throws beyond the end, and colon + 3 is sure to be in range only
  // once both slashes were found.
  return colon != std::string_view::npos && link.substr(colon + 1, 2) == "//" &&
         link.substr(colon + 3, 1) != "/";
}

bool absoluteWebURL(const std::string& link) {
  curlURL url(curl_url());
  // With flags 0 curl supplies no scheme of its own, so "example.com/a" is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, link.c_str(), 0) != CURLUE_OK) return false;
  std::string scheme = asciiLowered(urlPart(url.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "https" && scheme != "http") return false;
  // User information counts even when empty ("https://@host").
  return authorityFollowsScheme(link) && !urlPart(url.get(), CURLUPART_HOST).value_or("").empty() &&
         !urlPart(url.get(), CURLUPART_USER) && !urlPart(url.get(), CURLUPART_PASSWORD);
}

}  // namespace

void Codec<absl::Time>::write(JsonWriter& w, absl::Time t) {
  // The offset is written with the local time, so the instant stays the same if the machine's zone
  // changes.
  w.string(formatRFC3339(t, absl::LocalTimeZone()));
}

void Codec<absl::Time>::read(const Json& j, absl::Time& t, Decoder& d) {
  // null is no error and leaves `t` as it was.
  if (j.is_null()) return;
  if (!j.is_string()) return d.wrongType("string", j);
  // RFC 3339 allows "t" and "z" in lower case; hand-edited files should not stop start-up.
  std::string text = j.get<std::string>();
  for (char& c : text) {
    if (c == 't' || c == 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  auto parsed = parseRFC3339(text);
  if (!parsed) return d.fail("not an RFC 3339 timestamp");
  t = parsed->at;
}

Result<std::string> reminderID() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on until
    // all 16 are there.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read", "random source", errno));
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Two digits per byte, high half first, give 32 characters; 0x0A becomes "0a".
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
  }
  return id;
}

std::optional<absl::CivilDay> parseReminderDate(std::string_view s) {
  int y, m, d;
  // Month and day get no range check here: 2025-13-01 passes and is caught below, since CivilDay
  // makes it 2026-01-01.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digitsAt(s, 0, 4, y) ||
      !digitsAt(s, 5, 2, m) || !digitsAt(s, 8, 2, d) || y < 1900 || y > 2200) {
    return std::nullopt;
  }
  absl::CivilDay day(y, m, d);
  // CivilDay normalises 2025-02-29 to 2025-03-01; a date that moved did not exist.
  if (day.year() != y || day.month() != m || day.day() != d) return std::nullopt;
  return day;
}

Status validate(const Reminder& r) {
  if (!parseReminderDate(r.Date)) return fail("invalid reminder date");
  if (!validText(r)) return fail("invalid reminder text");
  if (!validDetails(r)) return fail("invalid reminder details");
  if (!validSchedule(r)) return fail("invalid reminder schedule");
  if (!validDeliveryState(r)) return fail("invalid delivery state");
  return {};
}

bool validReminderLink(std::string_view link) {
  if (link.empty()) return true;
  if (link.size() > kMaxLinkBytes || !validUTF8(link)) return false;
  // The explicit length keeps the NUL in the set. A link holding one must stop here, because
  // absoluteWebURL passes a C string, which would end at it.
  if (link.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  return absoluteWebURL(std::string(link));
}

}  // namespace solvarine
