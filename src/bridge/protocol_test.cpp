#include "bridge/protocol.h"

#include <gtest/gtest.h>

namespace solvarine {
namespace {

using namespace std::literals;

TEST(Protocol, MalformedLinesAreInvalidCommands) {
  const std::string_view bad[] = {
      "",
      "   ",
      "{",
      R"({"id":1} x)",
      R"([{"id":1}])",
      "42",
      R"("snapshot")",
      R"({"id":"7","method":"snapshot"})",
      R"({"id":1.5,"method":"snapshot"})",
      R"({"id":9223372036854775808,"method":"snapshot"})",
      R"({"id":1,"method":5})",
      R"({"id":1,"method":["snapshot"]})",
      // The line is the whole line: a NUL ends nothing, and a byte-order mark is not JSON.
      "{\"id\":1,\"method\":\"snapshot\"}\0junk"sv,
      "{\"id\":1,\"method\":\"x\"}\0{\"id\":2,\"method\":\"x\"}"sv,
      "{\"id\":1,\"method\":\"snap\0shot\"}"sv,
      "\xEF\xBB\xBF{\"id\":1,\"method\":\"snapshot\"}",
      // An id that cannot be read is no id, however the rest reads.
      R"({"id":1e400,"method":"snapshot"})",
      R"({"id":99999999999999999999,"method":"snapshot"})",
      "{\"id\":1,\"method\":\"snapshot\"}\xFF",
  };
  for (auto line : bad) {
    auto c = decodeCommand(line);
    ASSERT_FALSE(c) << line;
    EXPECT_EQ("invalid command", c.error().message) << line;
  }
}

TEST(Protocol, ValidCommands) {
  auto c = decodeCommand(R"({"ID":4,"METHOD":"snapshot","extra":true,"Params":{"a":[1]}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(4, c->ID);
  EXPECT_EQ("snapshot", c->Method);
  ASSERT_TRUE(c->Params);
  EXPECT_EQ(1, (*c->Params)["a"][0]);

  auto null = decodeCommand("null");
  ASSERT_TRUE(null);
  EXPECT_EQ(0, null->ID);
  EXPECT_EQ("", null->Method);
  EXPECT_FALSE(null->Params);

  auto noParams = decodeCommand(R"({"id":-3,"method":"x","params":null})");
  ASSERT_TRUE(noParams);
  EXPECT_EQ(-3, noParams->ID);
  EXPECT_FALSE(noParams->Params);
}

// Values the JSON reader cannot hold cost the command nothing but those values: the id and the
// method come through, and the method's decoding refuses what it cannot use.
TEST(Protocol, UnreadableValuesKeepTheCommandsId) {
  const struct {
    std::string line;
    std::string method;
  } cases[] = {
      {R"({"id":7,"method":"calendar","params":{"delta":1e400}})", "calendar"},
      {R"({"id":8,"method":"saveReminder","params":{"title":"\ud83d"}})", "saveReminder"},
      {"{\"id\":9,\"method\":\"settings\",\"params\":{\"theme\":\"\xC3\"}}", "settings"},
      {R"({"id":10,"method":"x","params":[)" + std::string(400, '9') + "]}", "x"},
      {"{\"id\":11,\"method\":\"snap\xFFshot\"}", "snap\xFFshot"},
  };
  for (const auto& [line, method] : cases) {
    auto c = decodeCommand(line);
    ASSERT_TRUE(c) << line;
    EXPECT_EQ(method, c->Method) << line;
  }
  EXPECT_EQ(7, decodeCommand(cases[0].line)->ID);
}

TEST(Protocol, DeeplyNestedParamsAreAcceptedWithoutCopying) {
  std::string deep = R"({"id":1,"method":"x","params":)" + std::string(30000, '[') +
                     std::string(30000, ']') + "}";
  EXPECT_TRUE(decodeCommand(deep));
}

TEST(Protocol, EnvelopesListKeysInByteOrder) {
  EXPECT_EQ(R"({"data":null,"id":7})", *encodeJSON(successResponse(7, Value())));
  EXPECT_EQ(R"({"error":"unknown method","id":3})", *encodeJSON(failureResponse(3, "unknown method")));
  EXPECT_EQ(R"({"data":true,"event":"connection"})", *encodeJSON(event("connection", true)));
}

}  // namespace
}  // namespace solvarine
