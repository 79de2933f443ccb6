/*
 * Pins how decodeJSON fills a record in place and how encodeJSON writes one out. Two small record
 * types list their members and keys in JsonRecord specializations, and both directions work from
 * those lists. Each decode test on a record starts from filled-in defaults, so whatever the text
 * did not touch can be told from what it set or cleared. The closing test sends an encoded record
 * back through the decoder.
 */
#include "json/codec.h"

#include <gtest/gtest.h>

#include "json/object.h"

namespace solvarine {
namespace {

struct Inner {
  double Above = 0;
  double Below = 0;
};

struct Sample {
  // The defaults are deliberately not zero or empty: a field that was left alone then looks
  // different from one that was reset.
  std::string Name = "default";
  int64_t Count = 5;
  int32_t Small = 1;
  bool Flag = true;
  std::vector<std::string> List = {"a", "b"};
  std::map<std::string, Inner> Map;
  std::optional<double> Price;
  std::optional<std::vector<int64_t>> Maybe;
  std::string Note;
};

}  // namespace

// The specializations sit between the two unnamed namespaces because they must be declared in a
// namespace enclosing JsonRecord, and before the first use that would instantiate it.
template <>
struct JsonRecord<Inner> {
  // Both members vanish when they are 0, so {1, 0} is written as {"above":1} and {0, 0} as {}.
  static constexpr auto fields =
      std::make_tuple(omitEmpty("above", &Inner::Above), omitEmpty("below", &Inner::Below));
};

template <>
struct JsonRecord<Sample> {
  // The encode test expects members in exactly this order. Only "note" is dropped when empty; an
  // unset "price" or "maybe" is written as null.
  static constexpr auto fields = std::make_tuple(
      field("name", &Sample::Name), field("count", &Sample::Count), field("small", &Sample::Small),
      field("flag", &Sample::Flag), field("list", &Sample::List), field("map", &Sample::Map),
      field("price", &Sample::Price), field("maybe", &Sample::Maybe), omitEmpty("note", &Sample::Note));
};

namespace {

TEST(JsonDecode, DecodesOnTopOfDefaultsWithCaseInsensitiveKeys) {
  Sample s;
  // "Other" matches no field and is passed over without an error. The list is replaced, not
  // extended: {"a","b"} becomes {"c"}.
  ASSERT_TRUE(decodeJSON(std::string_view(R"({"NAME":"x","Other":1,"list":["c"]})"), s));
  EXPECT_EQ("x", s.Name);
  EXPECT_EQ(5, s.Count);
  EXPECT_EQ(std::vector<std::string>{"c"}, s.List);
}

TEST(JsonDecode, LaterKeyWinsWhateverItsCase) {
  Sample s;
  ASSERT_TRUE(decodeJSON(std::string_view(R"({"name":"first","NAME":"second"})"), s));
  EXPECT_EQ("second", s.Name);
}

TEST(JsonDecode, WrongTypeFailsYetFillsTheOtherFields) {
  Sample s;
  // The bad "name" comes first, so the values of "count" and "flag" prove that decoding went on
  // after the error.
  auto r = decodeJSON(std::string_view(R"({"name":7,"count":9,"flag":false})"), s);
  ASSERT_FALSE(r);
  EXPECT_EQ("invalid JSON value for \"name\": want string, got number", r.error().message);
  EXPECT_EQ("default", s.Name);
  EXPECT_EQ(9, s.Count);
  EXPECT_FALSE(s.Flag);
}

TEST(JsonDecode, IntegersRefuseFractionsStringsAndOutOfRange) {
  // Each limit is paired with its neighbour: 2147483647 fits the int32_t field and 2147483648 does
  // not. 1.0 and 1e2 are whole in value but are refused all the same, since the way a number is
  // written counts.
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {R"({"count":9223372036854775807})", true},  {R"({"count":-9223372036854775808})", true},
      {R"({"count":9223372036854775808})", false}, {R"({"count":1.5})", false},
      {R"({"count":1.0})", false},                 {R"({"count":1e2})", false},
      {R"({"count":"1"})", false},                 {R"({"small":2147483647})", true},
      {R"({"small":2147483648})", false},          {R"({"small":-2147483649})", false},
      {R"({"count":null})", true},
  };
  for (auto [text, ok] : cases) {
    Sample s;
    EXPECT_EQ(ok, decodeJSON(text, s).has_value()) << text;
  }
}

TEST(JsonDecode, NullClearsListsAndMapsButLeavesScalars) {
  Sample s;
  // Map and Price are empty by default, so they are filled first; otherwise clearing them would
  // not show.
  s.Map["x"] = {1, 0};
  s.Price = 3;
  ASSERT_TRUE(decodeJSON(
      std::string_view(R"({"name":null,"list":null,"map":null,"price":null,"count":null})"), s));
  EXPECT_EQ("default", s.Name);
  EXPECT_TRUE(s.List.empty());
  EXPECT_TRUE(s.Map.empty());
  EXPECT_FALSE(s.Price);
  EXPECT_EQ(5, s.Count);
}

TEST(JsonDecode, SharedValuesAreReadIntoANewValueNeverTheSharedOne) {
  // The second reference keeps the old list alive, so the test can see both that it still holds
  // "a" and that v now points to another list.
  const auto held = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"});
  std::shared_ptr<const std::vector<std::string>> v = held;
  ASSERT_TRUE(decodeJSON(std::string_view(R"(["b"])"), v));
  EXPECT_EQ(std::vector<std::string>{"a"}, *held);
  EXPECT_EQ(std::vector<std::string>{"b"}, *v);
  ASSERT_TRUE(decodeJSON(std::string_view("null"), v));
  EXPECT_EQ(nullptr, v);
}

TEST(JsonDecode, MapsAddEntriesAndEachEntryIsReplacedWhole) {
  Sample s;
  s.Map["keep"] = {7, 0};
  s.Map["swap"] = {5, 2};
  // "swap" starts as {5, 2} and the text gives only "above". Below ends as 0, not 2, because the
  // entry is built afresh, while "keep" is not mentioned and survives.
  ASSERT_TRUE(decodeJSON(std::string_view(R"({"map":{"swap":{"above":9},"new":{}}})"), s));
  EXPECT_EQ(7, s.Map["keep"].Above);
  EXPECT_EQ(9, s.Map["swap"].Above);
  EXPECT_EQ(0, s.Map["swap"].Below);
  EXPECT_EQ(3u, s.Map.size());
}

TEST(JsonDecode, DocumentOfNullChangesNothingAndBrokenTextChangesNothing) {
  Sample s;
  ASSERT_TRUE(decodeJSON(std::string_view("null"), s));
  EXPECT_EQ("default", s.Name);
  // The closing brace is missing. Unlike a wrong type, which still lets other fields fill, a
  // syntax error must leave the record untouched.
  auto broken = decodeJSON(std::string_view(R"({"name":"x")"), s);
  ASSERT_FALSE(broken);
  EXPECT_EQ("default", s.Name);
  EXPECT_EQ("unexpected end of JSON input", decodeJSON(std::string_view(""), s).error().message);
  EXPECT_FALSE(decodeJSON(std::string_view(R"({"name":"x"} trailing)"), s));
  EXPECT_FALSE(decodeJSON(std::string_view("[1]"), s));
}

TEST(JsonEncode, RecordsKeepFieldOrderAndOmitEmptyValues) {
  Sample s;
  // Inserted as "b" then "a", yet written as "a" then "b", because std::map iterates in key order.
  s.Map["b"] = {1, 0};
  s.Map["a"] = {0, 0};
  EXPECT_EQ(
      R"({"name":"default","count":5,"small":1,"flag":true,"list":["a","b"],"map":{"a":{},"b":{"above":1}},"price":null,"maybe":null})",
      *encodeJSON(s));
  // An optional holding an empty list is written as [], where the unset one above gave null.
  s.Maybe.emplace();
  s.List.clear();
  s.Note = "n";
  EXPECT_EQ(
      R"({"name":"default","count":5,"small":1,"flag":true,"list":[],"map":{"a":{},"b":{"above":1}},"price":null,"maybe":[],"note":"n"})",
      *encodeJSON(s));
}

TEST(JsonEncode, RoundTripsThroughTheDecoder) {
  Sample s;
  // These values exercise the writer's special forms: escaped characters, a sum that needs 17
  // digits (0.30000000000000004) and a number in exponent notation.
  s.Name = "<&>\u2028";
  s.Price = 0.1 + 0.2;
  s.Map["x"] = {1e-7, 2.5};
  Sample back;
  back.List = {"stale"};
  ASSERT_TRUE(decodeJSON(std::string_view(*encodeJSON(s, true)), back));
  EXPECT_EQ(s.Name, back.Name);
  EXPECT_EQ(s.Price, back.Price);
  EXPECT_EQ(s.List, back.List);
  EXPECT_EQ(1e-7, back.Map["x"].Above);
}

}  // namespace
}  // namespace solvarine
