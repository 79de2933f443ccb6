#pragma once
// Typed JSON for records. Each record lists its fields once, in a JsonRecord specialisation:
//
//   template <> struct JsonRecord<Threshold> {
//     static constexpr auto fields = std::make_tuple(
//         omitEmpty("above", &Threshold::Above), omitEmpty("below", &Threshold::Below));
//   };
//
// and that one table drives both directions. Reading follows the rules the front end and the
// data files rely on: keys match without regard to ASCII letter case, unknown keys are
// ignored, values decode on top of what the target holds (absent keys keep defaults, lists are
// replaced, maps gain entries), null leaves scalars alone and clears lists and maps, and a value
// of the wrong type fails the decode while the other fields are still filled.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "json/writer.h"
#include "nlohmann/json.hpp"

namespace solvarine {

using Json = nlohmann::ordered_json;

template <class R, class M>
struct FieldDef {
  std::string_view key;
  M R::*member;
  bool omitWhenEmpty;
};

template <class R, class M>
constexpr FieldDef<R, M> field(std::string_view key, M R::*member) {
  return {key, member, false};
}
// Left out of the written object when the value is empty (empty string, 0, false, absent).
template <class R, class M>
constexpr FieldDef<R, M> omitEmpty(std::string_view key, M R::*member) {
  return {key, member, true};
}

template <class T>
struct JsonRecord;  // specialised per record: static constexpr auto fields = std::make_tuple(...)

template <class T>
concept Record = requires { JsonRecord<T>::fields; };

// Collects the first decoding failure and the path that led to it.
class Decoder {
 public:
  void push(std::string_view key) { path_.emplace_back(key); }
  void pushIndex(size_t i);
  void pop() { path_.pop_back(); }
  // Records "<what> for <path>" unless an earlier failure was recorded.
  void fail(std::string_view what);
  void wrongType(std::string_view want, const Json& got);
  Status status() const;

 private:
  std::vector<std::string> path_;
  std::optional<std::string> first_;
};

template <class T, class = void>
struct Codec;  // write(JsonWriter&, const T&), read(const Json&, T&, Decoder&), empty(const T&)

template <>
struct Codec<std::string> {
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static void read(const Json& j, std::string& v, Decoder& d);
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<std::string_view> {
  static void write(JsonWriter& w, std::string_view v) { w.string(v); }
  static bool empty(std::string_view v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static void read(const Json& j, bool& v, Decoder& d);
  static bool empty(bool v) { return !v; }
};

template <>
struct Codec<int64_t> {
  static void write(JsonWriter& w, int64_t v) { w.integer(v); }
  static void read(const Json& j, int64_t& v, Decoder& d);
  static bool empty(int64_t v) { return v == 0; }
};

template <>
struct Codec<int32_t> {
  static void write(JsonWriter& w, int32_t v) { w.integer(v); }
  static void read(const Json& j, int32_t& v, Decoder& d);
  static bool empty(int32_t v) { return v == 0; }
};

template <>
struct Codec<double> {
  static void write(JsonWriter& w, double v) { w.number(v); }
  static void read(const Json& j, double& v, Decoder& d);
  static bool empty(double v) { return v == 0; }
};

// Raw JSON passes through unchanged (object members in their original order).
template <>
struct Codec<Json> {
  static void write(JsonWriter& w, const Json& v);
  static void read(const Json& j, Json& v, Decoder&) { v = j; }
  static bool empty(const Json& v) { return v.is_null(); }
};

template <>
struct Codec<std::nullptr_t> {
  static void write(JsonWriter& w, std::nullptr_t) { w.null(); }
  static bool empty(std::nullptr_t) { return true; }
};

// Absent values are written as null (or left out when the field omits empty values).
template <class T>
struct Codec<std::optional<T>> {
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static void read(const Json& j, std::optional<T>& v, Decoder& d) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!v) v.emplace();
    Codec<T>::read(j, *v, d);
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.beginArray();
    for (const T& item : v) Codec<T>::write(w, item);
    w.endArray();
  }
  static void read(const Json& j, std::vector<T>& v, Decoder& d) {
    if (j.is_null()) {
      v.clear();
      return;
    }
    if (!j.is_array()) return d.wrongType("array", j);
    std::vector<T> out(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      d.pushIndex(i);
      Codec<T>::read(j[i], out[i], d);
      d.pop();
    }
    v = std::move(out);
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

// Maps are written with their keys in ascending byte order (std::map's order for std::string).
template <class T>
struct Codec<std::map<std::string, T>> {
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.beginObject();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<T>::write(w, item);
    }
    w.endObject();
  }
  static void read(const Json& j, std::map<std::string, T>& v, Decoder& d) {
    if (j.is_null()) {
      v.clear();
      return;
    }
    if (!j.is_object()) return d.wrongType("object", j);
    for (const auto& [k, item] : j.items()) {
      T fresh{};
      d.push(k);
      Codec<T>::read(item, fresh, d);
      d.pop();
      v.insert_or_assign(k, std::move(fresh));
    }
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

// Shared, immutable lists held in the bridge state: null while none is held. Read into a new
// value (on top of a copy of the one held), never into the shared one.
template <class T>
struct Codec<std::shared_ptr<const T>> {
  static void write(JsonWriter& w, const std::shared_ptr<const T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static void read(const Json& j, std::shared_ptr<const T>& v, Decoder& d) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    T fresh = v ? *v : T{};
    Codec<T>::read(j, fresh, d);
    v = std::make_shared<const T>(std::move(fresh));
  }
  static bool empty(const std::shared_ptr<const T>& v) { return !v; }
};

// Process-wide constant data (the city list) written without a copy.
template <class T>
struct Codec<std::reference_wrapper<const T>> {
  static void write(JsonWriter& w, std::reference_wrapper<const T> v) { Codec<T>::write(w, v.get()); }
  static bool empty(std::reference_wrapper<const T>) { return false; }
};

namespace json_detail {

bool keyMatches(std::string_view fieldKey, std::string_view key, bool exact);

template <class R, class Fn>
bool visitField(R& record, std::string_view key, bool exact, Fn&& fn) {
  return std::apply(
      [&](const auto&... f) {
        return (... || (keyMatches(f.key, key, exact) && (fn(f.key, record.*(f.member)), true)));
      },
      JsonRecord<std::remove_const_t<R>>::fields);
}

}  // namespace json_detail

template <Record R>
struct Codec<R> {
  static void write(JsonWriter& w, const R& v) {
    w.beginObject();
    std::apply(
        [&](const auto&... f) {
          (..., [&] {
            using M = std::remove_cvref_t<decltype(v.*(f.member))>;
            if (f.omitWhenEmpty && Codec<M>::empty(v.*(f.member))) return;
            w.key(f.key);
            Codec<M>::write(w, v.*(f.member));
          }());
        },
        JsonRecord<R>::fields);
    w.endObject();
  }
  static void read(const Json& j, R& v, Decoder& d) {
    if (j.is_null()) return;
    if (!j.is_object()) return d.wrongType("object", j);
    for (const auto& [key, item] : j.items()) {
      auto decodeInto = [&](std::string_view fieldKey, auto& member) {
        d.push(fieldKey);
        Codec<std::remove_cvref_t<decltype(member)>>::read(item, member, d);
        d.pop();
      };
      // An exact match is preferred when two fields differ only in letter case.
      if (!json_detail::visitField(v, key, true, decodeInto)) {
        json_detail::visitField(v, key, false, decodeInto);
      }
    }
  }
  static bool empty(const R&) { return false; }
};

// Parses one JSON document. Trailing text after it is an error, and so are a NUL anywhere and
// a leading byte-order mark.
Result<Json> parseJSON(std::string_view text);

// The reader would take a NUL for the end of the text and skip a leading byte-order mark;
// neither is JSON, and text after a NUL must not go unseen.
bool hasNulOrByteOrderMark(std::string_view text);

template <class T>
Status decodeJSON(const Json& j, T& target) {
  Decoder d;
  Codec<T>::read(j, target, d);
  return d.status();
}

// Parses, then decodes on top of `target`. Text that is not JSON changes nothing.
template <class T>
Status decodeJSON(std::string_view text, T& target) {
  auto j = parseJSON(text);
  if (!j) return std::unexpected(j.error());
  return decodeJSON(*j, target);
}

Error unencodable();

// Encodes the whole value first; a value that cannot be encoded (a non-finite number) yields
// an error and no text.
template <class T>
Result<std::string> encodeJSON(const T& v, bool indent = false) {
  JsonWriter w(indent);
  Codec<T>::write(w, v);
  if (w.failed()) return std::unexpected(unencodable());
  return w.take();
}

}  // namespace solvarine
