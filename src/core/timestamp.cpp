#include "core/timestamp.h"

#include <cstdint>
#include <cstdlib>

#include "absl/strings/str_format.h"

namespace solvarine {
namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

constexpr int kWidestOffset = (23 * 60 + 59) * 60;

// Whether the text written with `offset` reads back as the same instant: the reader takes
// offsets in whole minutes up to 23:59 and years of four digits.
bool readsBack(absl::Time t, int offset) {
  if (offset % 60 != 0 || std::abs(offset) > kWidestOffset) return false;
  auto year = absl::ToCivilSecond(t, absl::FixedTimeZone(offset)).year();
  return year >= 0 && year <= 9999;
}

}  // namespace

absl::Time zeroTime() {
  return absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0), absl::UTCTimeZone());
}

std::optional<OffsetTime> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  absl::CivilSecond civil(y, mo, d, h, mi, sec);
  if (civil.year() != y || civil.month() != mo || civil.day() != d || civil.hour() != h ||
      civil.minute() != mi || civil.second() != sec) {
    return std::nullopt;  // 2025-02-30, 24:00 and friends normalise; refuse them instead
  }
  size_t i = 19;
  int64_t nanos = 0;
  if (s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t n = i - start;
    if (n == 0 || n > 9) return std::nullopt;
    for (size_t k = start; k < start + 9; ++k) nanos = nanos * 10 + (k < i ? s[k] - '0' : 0);
  }
  int offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  absl::Time at = absl::FromCivil(civil, absl::UTCTimeZone()) - absl::Seconds(offset) +
                  absl::Nanoseconds(nanos);
  return OffsetTime{at, offset};
}

std::string formatRFC3339(absl::Time t, int offsetSeconds) {
  if (t == zeroTime()) return "0001-01-01T00:00:00Z";
  // Whatever is written must read back: a zone's old local mean time has seconds in its
  // offset, and an offset can carry the year past 9999 or before 0000. Then UTC, and for the
  // last hours before year 0000 or after 9999 in UTC, the widest offset back into range.
  if (!readsBack(t, offsetSeconds)) {
    offsetSeconds = 0;
    if (!readsBack(t, 0)) {
      bool early = absl::ToCivilSecond(t, absl::UTCTimeZone()).year() < 0;
      offsetSeconds = early ? kWidestOffset : -kWidestOffset;
    }
  }
  std::string out =
      absl::FormatTime("%E4Y-%m-%dT%H:%M:%E*S", t, absl::FixedTimeZone(offsetSeconds));
  if (offsetSeconds == 0) return out + "Z";
  int minutes = std::abs(offsetSeconds) / 60;
  absl::StrAppendFormat(&out, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', minutes / 60,
                        minutes % 60);
  return out;
}

std::string formatRFC3339(const OffsetTime& t) { return formatRFC3339(t.at, t.offsetSeconds); }

std::string formatRFC3339(absl::Time t, const absl::TimeZone& zone) {
  return formatRFC3339(t, static_cast<int>(zone.At(t).offset));
}

}  // namespace solvarine
