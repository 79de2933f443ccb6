#include "json/tolerant_parse.h"

#include <bitset>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace solvarine {
namespace {

// Stand-ins the text cannot contain, so that whatever of them comes out of the reader was put
// there here: private-use characters whose bytes and whose \u escape are both absent.
struct Markers {
  std::string damage;  // one damaged piece of text, inside a string
  std::string number;  // the whole string standing for a refused number
};

std::string utf8Of(char32_t c) {  // c in U+0800..U+FFFF
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of four hex digits at text[i], or -1.
int hex4(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int h = hexValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

std::optional<Markers> pickMarkers(std::string_view text) {
  constexpr char32_t kFirst = 0xE000, kLast = 0xF8FF;
  std::bitset<kLast - kFirst + 1> taken;
  for (size_t i = 0; i + 3 <= text.size(); ++i) {
    // Any four hex digits may be an escape of the character; any three bytes, its encoding.
    if (int v = hex4(text, i); v >= int(kFirst) && v <= int(kLast)) taken.set(v - kFirst);
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if ((b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
      char32_t c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      if (c >= kFirst && c <= kLast) taken.set(c - kFirst);
    }
  }
  std::vector<std::string> free;
  for (char32_t c = kFirst; c <= kLast && free.size() < 2; ++c) {
    if (!taken.test(c - kFirst)) free.push_back(utf8Of(c));
  }
  if (free.size() < 2) return std::nullopt;
  return Markers{free[0], free[1]};
}

bool highSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool lowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// `text` with each damaged piece replaced by `marker`. Only escapes are followed, not string
// boundaries: outside a string both a backslash and the marker are errors, so nothing here
// turns broken JSON into sound JSON.
std::string markDamage(std::string_view text, const std::string& marker) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      int unit = hex4(text, i + 2);
      bool pair = highSurrogate(unit) && text.substr(i + 6, 2) == "\\u" &&
                  lowSurrogate(hex4(text, i + 8));
      if (pair) {
        out.append(text.substr(i, 12));
        i += 12;
      } else if (highSurrogate(unit) || lowSurrogate(unit)) {
        out += marker;
        i += 6;
      } else {
        out += "\\u";  // an ordinary escape, or a broken one the reader refuses anyway
        i += 2;
      }
    } else if (c == '\\') {
      // The escaped character is copied with its backslash, so an escaped backslash never
      // starts an escape of its own.
      out += '\\';
      ++i;
      if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) out += text[i++];
    } else if (size_t n = utf8SequenceLength(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += marker;
      ++i;
    }
  }
  return out;
}

// `text` with every number beyond the double range replaced by a string marker ("-" and the
// marker for a negative one). The reader's own lexer finds them, in one pass: the parser
// would stop at the first. Tokens are the same in every context, so a number found here is a
// number in the document; a token the lexer refuses ends the search, and the parse after it
// fails there.
std::string markNumbers(const std::string& text, const Markers& m) {
  using Token = nlohmann::detail::lexer_base<Json>::token_type;
  auto input = nlohmann::detail::input_adapter(text.begin(), text.end());
  nlohmann::detail::lexer<Json, decltype(input)> lexer(std::move(input));
  std::string out;
  size_t copied = 0;
  for (Token t = lexer.scan(); t != Token::end_of_input && t != Token::parse_error;
       t = lexer.scan()) {
    if (t != Token::value_float || std::isfinite(lexer.get_number_float())) continue;
    std::string token = lexer.get_token_string();
    size_t end = lexer.get_position();
    if (end < token.size() || end > text.size() ||
        text.compare(end - token.size(), token.size(), token) != 0) {
      break;  // not where it should be: leave it to the parse to refuse
    }
    out.append(text, copied, end - token.size() - copied);
    out += '"';
    if (token.front() == '-') out += '-';
    out += m.number;
    out += '"';
    copied = end;
  }
  out.append(text, copied);
  return out;
}

void unmark(std::string& s, const std::string& marker) {
  for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at + 1)) {
    s.replace(at, marker.size(), "\xFF");
  }
}

// Turns the markers into what they stand for; false when a number stood where a key belongs,
// which no JSON allows. Iterative: a line may nest thousands deep.
bool restore(Json& root, const Markers& m) {
  const std::string negative = "-" + m.number;
  std::vector<Json*> todo{&root};
  while (!todo.empty()) {
    Json& j = *todo.back();
    todo.pop_back();
    if (j.is_string()) {
      auto& s = j.get_ref<std::string&>();
      if (s == m.number) {
        j = std::numeric_limits<double>::infinity();
      } else if (s == negative) {
        j = -std::numeric_limits<double>::infinity();
      } else {
        unmark(s, m.damage);
      }
    } else if (j.is_array()) {
      for (Json& item : j) todo.push_back(&item);
    } else if (j.is_object()) {
      auto& members = j.get_ref<Json::object_t&>();
      bool damagedKey = false;
      for (const auto& member : members) {
        if (member.first.find(m.number) != std::string::npos) return false;
        damagedKey |= member.first.find(m.damage) != std::string::npos;
      }
      if (damagedKey) {
        // Keys are constant in place; the members move to a fresh list in their order. Keys
        // that now read the same stay apart, and the later one wins as in any object.
        Json::object_t fresh;
        fresh.reserve(members.size());
        for (auto& [key, value] : members) {
          std::string k = key;
          unmark(k, m.damage);
          fresh.Container::emplace_back(std::move(k), std::move(value));
        }
        members = std::move(fresh);
      }
      for (auto& member : members) todo.push_back(&member.second);
    }
  }
  return true;
}

}  // namespace

Result<Json> parseTolerantJSON(std::string_view text) {
  auto strict = parseJSON(text);
  if (strict || hasNulOrByteOrderMark(text)) return strict;
  auto markers = pickMarkers(text);
  if (!markers) return strict;
  std::string repaired = markNumbers(markDamage(text, markers->damage), *markers);
  Json j = Json::parse(repaired, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !restore(j, *markers)) return strict;
  return j;
}

}  // namespace solvarine
