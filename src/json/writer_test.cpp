/*
 * Pins the exact bytes the writer produces, since its output is compared as whole strings. Numbers
 * and strings are tested through the free functions, layout through a JsonWriter driven by hand,
 * and failure and key order through encodeJSON.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/codec.h"
#include "json/object.h"

namespace solvarine {
namespace {

std::string number(double v) {
  std::string out;
  appendJsonNumber(out, v);
  return out;
}

TEST(JsonWriter, NumbersUseShortestRoundTripForm) {
  // The cases straddle both notation limits, 1e-6 and 1e21. 9007199254740993 has no exact double
  // and prints as its neighbour ending in 2, while 999999999999999999999 rounds to 1e21 and so
  // takes the exponent form.
  const struct {
    double in;
    std::string_view want;
  } cases[] = {
      {100000, "100000"},        {0.1, "0.1"},           {-2.5, "-2.5"},
      {1e-6, "0.000001"},        {1e-7, "1e-7"},         {1.5e-8, "1.5e-8"},
      {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {-1e21, "-1e+21"},
      {123456789.125, "123456789.125"}, {0, "0"},         {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345678901.0, "123456789012345680000"}, {9007199254740993.0, "9007199254740992"},
      {-0.0, "-0"}, {12.5e-3, "0.0125"}, {999999999999999999999.0, "1e+21"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(want, number(in)) << in;
}

TEST(JsonWriter, EscapesHtmlAndLineSeparators) {
  std::string out;
  appendJsonString(out, "<a href=\"x\">&</a>\u2028\u2029\n\t\x01\\ \u00e9\u06f1");
  EXPECT_EQ(R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\u2028\u2029\n\t\u0001\\ é۱")", out);
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  std::string out;
  // Split in two because "\xffb" would be read as a single hex escape. The final C3 is a lead byte
  // with nothing after it.
  appendJsonString(out, std::string("a\xff") + "b\xc3");
  EXPECT_EQ(R"("a\ufffdb\ufffd")", out);
}

TEST(JsonWriter, IndentedFormHasTwoSpacesAndNoFinalNewline) {
  JsonWriter w(true);
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(1);
  w.string("x");
  w.endArray();
  w.key("empty");
  w.beginObject();
  w.endObject();
  w.key("list");
  w.beginArray();
  w.endArray();
  w.endObject();
  EXPECT_EQ("{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"empty\": {},\n  \"list\": []\n}", w.take());
}

TEST(JsonWriter, NonFiniteNumberFailsTheWholeValue) {
  Object o;
  // The good member is written first, showing that one bad number still fails the whole object.
  o.set("ok", 1.5).set("bad", std::numeric_limits<double>::infinity());
  EXPECT_FALSE(encodeJSON(o).has_value());
  EXPECT_FALSE(encodeJSON(std::nan("")).has_value());
}

TEST(JsonWriter, AssembledObjectsSortKeysByBytes) {
  Object o;
  // "Z" (0x5A) sorts before the lowercase letters, and "é" comes last because its first byte is
  // 0xC3.
  o.set("id", 7).set("data", nullptr).set("Zeta", true).set("\u00e9", 1);
  EXPECT_EQ(R"({"Zeta":true,"data":null,"id":7,"é":1})", *encodeJSON(o));
}

}  // namespace
}  // namespace solvarine
