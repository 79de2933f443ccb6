#include "service/retry_after.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "core/utf8.h"

namespace solvarine {
namespace {

constexpr absl::Duration kMaxWait = absl::Seconds(300);

absl::Duration clampWait(absl::Duration d) {
  if (d < absl::ZeroDuration()) return absl::ZeroDuration();
  return d > kMaxWait ? kMaxWait : d;
}

// A decimal integer with an optional sign that fits 32 bits, and nothing else.
std::optional<int32_t> parseSeconds(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes a minus sign only
  int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<absl::Time> parseHTTPDate(const std::string& s) {
  // RFC 9110 section 5.6.7, in the order a recipient must try them. HTTP dates are always GMT.
  static constexpr const char* kForms[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
      "%a %b %e %H:%M:%S %Y",       // asctime: Sun Nov  6 08:49:37 1994
  };
  for (const char* form : kForms) {
    absl::Time t;
    if (absl::ParseTime(form, s, absl::UTCTimeZone(), &t, nullptr)) return t;
  }
  return std::nullopt;
}

}  // namespace

absl::Duration retryAfter(std::string_view value, absl::Time now) {
  std::string_view trimmed = trimUnicodeSpace(value);
  if (trimmed.empty()) return absl::ZeroDuration();
  if (auto seconds = parseSeconds(trimmed)) return clampWait(absl::Seconds(*seconds));
  if (auto at = parseHTTPDate(std::string(trimmed))) return clampWait(*at - now);
  return absl::ZeroDuration();
}

}  // namespace solvarine
