/*
 * Pins which damaged lines parseTolerantJSON rescues, in what form, and which it still refuses.
 * The first tests look at the parsed values: damaged text shows as 0xFF bytes and oversized
 * numbers as infinities. Later ones check that broken structure is not repaired, that size and
 * depth are no obstacle, and that decodeJSON turns the kept values into errors. The last test
 * holds parseJSON to its stricter rules.
 */
#include "json/tolerant_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace solvarine {
namespace {

using namespace std::string_literals;

struct Probe {
  int64_t Count = 0;
  double Price = 0;
  std::string Name;
};

}  // namespace

template <>
struct JsonRecord<Probe> {
  static constexpr auto fields = std::make_tuple(
      field("count", &Probe::Count), field("price", &Probe::Price), field("name", &Probe::Name));
};

namespace {

TEST(TolerantParse, KeepsDamagedTextAsOneInvalidByteEach) {
  const struct {
    std::string in;
    std::string want;  // the value of "a"
  } cases[] = {
      {R"({"a":"x\ud800y"})", "x\xFFy"},
      {R"({"a":"\udc00\ud800"})", "\xFF\xFF"},
      {R"({"a":"\ud83d\ude00 \ud83d"})", "\xF0\x9F\x98\x80 \xFF"},
      {R"({"a":"\ud800\u0041"})", "\xFF" "A"},
      {"{\"a\":\"\xC3(\"}", "\xFF("},
      {"{\"a\":\"\xED\xA0\x80\"}", "\xFF\xFF\xFF"},  // an encoded surrogate is three bad bytes
      {"{\"a\":\"\xF0\x9F\x98\"}", "\xFF\xFF\xFF"},  // a cut emoji
      // An escaped backslash never starts an escape; private-use text stays as it was, raw or
      // escaped, so nothing in the line can pass for the reader's own stand-ins.
      {"{\"a\":\"\\\\ud800 \xEE\x80\x80\\ue001\xff\"}", "\\ud800 \xEE\x80\x80\xEE\x80\x81\xFF"},
  };
  for (const auto& [in, want] : cases) {
    auto j = parseTolerantJSON(in);
    ASSERT_TRUE(j) << in;
    EXPECT_EQ(want, (*j)["a"].get<std::string>()) << in;
  }
}

TEST(TolerantParse, NumbersBeyondTheDoubleRangeBecomeInfinite) {
  // The 400 nines show that a plain integer can overflow a double too. 1e-400 underflows to 0,
  // which is finite, so it is not treated as out of range.
  auto j = parseTolerantJSON(R"({"a":1e400,"b":[-1E+999,1e-400,12],"c":)" + std::string(400, '9') + "}");
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_EQ(HUGE_VAL, (*j)["a"].get<double>());
  EXPECT_EQ(-HUGE_VAL, (*j)["b"][0].get<double>());
  EXPECT_EQ(0.0, (*j)["b"][1].get<double>());
  EXPECT_EQ(12, (*j)["b"][2].get<int64_t>());
  EXPECT_EQ(HUGE_VAL, (*j)["c"].get<double>());
}

TEST(TolerantParse, DamagedKeysKeepTheirPlace) {
  // Mending a key means rebuilding the member list, so the damaged key sits between two others to
  // show that the order holds.
  auto j = parseTolerantJSON("{\"a\":1,\"k\xFF\":2,\"z\":\"\\udfff\"}");
  ASSERT_TRUE(j);
  std::string keys;
  for (const auto& [k, v] : j->items()) keys += k + ";";
  EXPECT_EQ("a;k\xFF;z;", keys);
}

TEST(TolerantParse, BrokenTextStaysBroken) {
  // Several lines hold repairable damage next to a structural error, and the error must win. The s
  // suffix keeps the bytes after an embedded NUL in the string. The 1e400 and -1e999 keys matter
  // because the quoted marker would parse as a legal key if restore did not refuse it.
  const std::string bad[] = {
      "",
      R"({"a":1e400} x)",
      R"({"a":1e400,})",
      R"({"a":"\ud800")",
      R"({"a":"\ud80"})",
      "{\"a\":1}\0{\"b\":2}"s,
      "{\"a\":\"\xFF\"}\0"s,
      "\xEF\xBB\xBF{\"a\":1}",
      "{\"a\":1}\xFF",
      "{\"a\":\"x\"\\ud800}",
      R"({"a":1e400 1e400})",
      R"({1e400:1})",
      R"({"a":1,-1e999:2})",
  };
  for (const auto& line : bad) EXPECT_FALSE(parseTolerantJSON(line)) << line;
}

TEST(TolerantParse, DeepNestingAndManyRepairs) {
  // The single bad byte forces the repair path, whose walk over the result must cope with 20000
  // levels.
  std::string deep = std::string(20000, '[') + "\"\xFF\"" + std::string(20000, ']');
  EXPECT_TRUE(parseTolerantJSON(deep));
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) many += "1e999,\"\\ud800\",";
  // The last 0 avoids a trailing comma and makes the count 2 * 5000 + 1 = 10001.
  many += "0]";
  auto j = parseTolerantJSON(many);
  ASSERT_TRUE(j);
  EXPECT_EQ(10001u, j->size());
}

TEST(TolerantParse, DecodersRefuseWhatWasKept) {
  // 99999999999999999999 is a finite double, so it is never made infinite, yet it is still beyond
  // int64_t and gets the same message as 1e400.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"count":1e400})", R"(invalid JSON value for "count": number out of range)"},
      {R"({"count":-)" + std::string(400, '9') + "}", R"(invalid JSON value for "count": number out of range)"},
      {R"({"count":99999999999999999999})", R"(invalid JSON value for "count": number out of range)"},
      {R"({"count":1.5})", R"(invalid JSON value for "count": want integer, got fraction)"},
      {R"({"price":1e400})", R"(invalid JSON value for "price": number out of range)"},
      {R"({"name":1e400})", R"(invalid JSON value for "name": want string, got number)"},
  };
  for (const auto& [in, want] : cases) {
    auto j = parseTolerantJSON(in);
    ASSERT_TRUE(j) << in;
    Probe p;
    auto decoded = decodeJSON(*j, p);
    ASSERT_FALSE(decoded) << in;
    EXPECT_EQ(want, decoded.error().message);
  }
}

// The lone surrogate is refused here although the tolerant parser keeps it; NUL and the byte order
// mark are refused by both.
TEST(StrictParse, RefusesNulAndByteOrderMark) {
  EXPECT_TRUE(parseJSON(R"({"a":1})"));
  EXPECT_FALSE(parseJSON("{\"a\":1}\0junk"s));
  EXPECT_FALSE(parseJSON("{\"a\":\"\0\"}"s));
  EXPECT_FALSE(parseJSON("\xEF\xBB\xBF{\"a\":1}"));
  EXPECT_FALSE(parseJSON(R"({"a":"\ud800"})"));
}

}  // namespace
}  // namespace solvarine
