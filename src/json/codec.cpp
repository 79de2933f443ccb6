#include "json/codec.h"

#include "core/text.h"

#include <cmath>
#include <limits>


namespace solvarine {
namespace {

std::string_view kindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

template <class Int>
void readInteger(const Json& j, Int& v, Decoder& d) {
  if (j.is_null()) return;
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    int64_t x = j.get<int64_t>();
    if (x < std::numeric_limits<Int>::min() || x > std::numeric_limits<Int>::max()) {
      return d.fail("number out of range");
    }
    v = static_cast<Int>(x);
    return;
  }
  if (j.is_number_unsigned()) {
    uint64_t x = j.get<uint64_t>();
    if (x > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      return d.fail("number out of range");
    }
    v = static_cast<Int>(x);
    return;
  }
  if (j.is_number_float()) {
    // Beyond the integer's range (infinity included, for a number past the double range) the
    // value does not fit; within it, a number written with a fraction or exponent is refused.
    double x = j.get<double>();
    if (!std::isfinite(x) || x < static_cast<double>(std::numeric_limits<Int>::min()) ||
        x > static_cast<double>(std::numeric_limits<Int>::max())) {
      return d.fail("number out of range");
    }
    return d.fail("want integer, got fraction");
  }
  d.wrongType("integer", j);
}

}  // namespace

// Built by appending: g++ 12 at -O3 reports a false -Wrestrict overlap for "[" + s + "]".
void Decoder::pushIndex(size_t i) {
  std::string index = "[";
  index += std::to_string(i);
  index += ']';
  path_.push_back(std::move(index));
}

void Decoder::fail(std::string_view what) {
  if (first_) return;
  std::string where;
  for (const auto& p : path_) {
    if (!where.empty() && p.front() != '[') where += '.';
    where += p;
  }
  std::string message = "invalid JSON value";
  if (!where.empty()) message.append(" for \"").append(where).append("\"");
  first_ = message.append(": ").append(what);
}

void Decoder::wrongType(std::string_view want, const Json& got) {
  fail("want " + std::string(want) + ", got " + std::string(kindOf(got)));
}

Status Decoder::status() const {
  if (first_) return solvarine::fail(*first_);
  return {};
}

void Codec<std::string>::read(const Json& j, std::string& v, Decoder& d) {
  if (j.is_null()) return;
  if (!j.is_string()) return d.wrongType("string", j);
  v = j.get_ref<const std::string&>();
}

void Codec<bool>::read(const Json& j, bool& v, Decoder& d) {
  if (j.is_null()) return;
  if (!j.is_boolean()) return d.wrongType("boolean", j);
  v = j.get<bool>();
}

void Codec<int64_t>::read(const Json& j, int64_t& v, Decoder& d) { readInteger(j, v, d); }
void Codec<int32_t>::read(const Json& j, int32_t& v, Decoder& d) { readInteger(j, v, d); }

void Codec<double>::read(const Json& j, double& v, Decoder& d) {
  if (j.is_null()) return;
  if (!j.is_number()) return d.wrongType("number", j);
  double x = j.get<double>();
  if (!std::isfinite(x)) return d.fail("number out of range");
  v = x;
}

void Codec<Json>::write(JsonWriter& w, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      w.beginObject();
      for (const auto& [k, item] : v.items()) {
        w.key(k);
        write(w, item);
      }
      w.endObject();
      break;
    case Json::value_t::array:
      w.beginArray();
      for (const auto& item : v) write(w, item);
      w.endArray();
      break;
    case Json::value_t::string: w.string(v.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: w.boolean(v.get<bool>()); break;
    case Json::value_t::number_integer: w.integer(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: w.unsignedInteger(v.get<uint64_t>()); break;
    case Json::value_t::number_float: w.number(v.get<double>()); break;
    default: w.null(); break;
  }
}

namespace json_detail {

bool keyMatches(std::string_view fieldKey, std::string_view key, bool exact) {
  return exact ? fieldKey == key : equalsIgnoreCase(fieldKey, key);
}

}  // namespace json_detail

bool hasNulOrByteOrderMark(std::string_view text) {
  return text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF");
}

Result<Json> parseJSON(std::string_view text) {
  if (hasNulOrByteOrderMark(text)) return fail("invalid JSON");
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    return fail(blank ? "unexpected end of JSON input" : "invalid JSON");
  }
  return j;
}

Error unencodable() { return Error("json: unsupported value: non-finite number"); }

}  // namespace solvarine
