// docs/protocol.schema.json, the contract front ends are written against, names every method
// the command table dispatches and every event the bridge can write, and nothing more: a method
// or event added to the program without its schema entry fails here. That every line really
// validates is checked by the whole-process sessions in tests/.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "bridge/bridge.h"

namespace solvarine {
namespace {

using Names = std::set<std::string, std::less<>>;

Json schemaDefs() {
  std::ifstream in(SOLVARINE_SOURCE_DIR "/docs/protocol.schema.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json schema = Json::parse(text.str(), nullptr, false);
  return schema.is_object() && schema.contains("$defs") ? schema["$defs"] : Json::object();
}

// The constant `key` of each member of the union `name` (a list of "#/$defs/..." references).
Names unionConstants(const Json& defs, const std::string& name, const std::string& key) {
  Names out;
  if (!defs.contains(name)) return out;
  for (const Json& member : defs[name].value("anyOf", Json::array())) {
    std::string ref = member.value("$ref", "");
    const Json& def = defs.value(ref.substr(ref.rfind('/') + 1), Json::object());
    if (def.contains("properties") && def["properties"].contains(key)) {
      out.insert(def["properties"][key].value("const", ""));
    }
  }
  return out;
}

TEST(ProtocolSchema, NamesEveryMethodOfTheCommandTable) {
  Json defs = schemaDefs();
  ASSERT_FALSE(defs.empty()) << "docs/protocol.schema.json is missing or not JSON";
  std::vector<std::string_view> table = bridge::methodNames();
  Names program(table.begin(), table.end());
  EXPECT_EQ(program, unionConstants(defs, "command", "method")) << "the commands of $defs/command";
  Names described;
  for (const auto& [name, entry] : defs["methods"]["properties"].items()) described.insert(name);
  EXPECT_EQ(program, described) << "the params and results of $defs/methods";
}

TEST(ProtocolSchema, NamesEveryEvent) {
  Json defs = schemaDefs();
  ASSERT_FALSE(defs.empty()) << "docs/protocol.schema.json is missing or not JSON";
  Names program(kEventNames.begin(), kEventNames.end());
  EXPECT_EQ(program, unionConstants(defs, "event", "event")) << "the event lines of $defs/event";
  Names described;
  for (const auto& [name, payload] : defs["events"]["properties"].items()) described.insert(name);
  EXPECT_EQ(program, described) << "the payloads of $defs/events";
}

}  // namespace
}  // namespace solvarine
