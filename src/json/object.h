#pragma once
// Objects the program assembles from keys (envelopes, the snapshot, event payloads) are always
// written with their keys in ascending byte order; records keep their field order instead.

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "json/codec.h"

namespace solvarine {

// A type with a Codec that writes it.
template <class T>
concept Encodable = requires(JsonWriter& w, const T& v) { Codec<T>::write(w, v); };

// Any encodable value, captured by value and written later.
class Value {
 public:
  Value() : write_([](JsonWriter& w) { w.null(); }) {}
  // Only encodable types convert: an open-ended conversion would make Value constructible from
  // Result<Value> itself, a cycle Clang refuses when it checks std::expected's constructors.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value> && Encodable<std::remove_cvref_t<T>>)
  Value(T v)  // NOLINT(google-explicit-constructor): any encodable value converts
      : write_([v = std::move(v)](JsonWriter& w) { Codec<std::remove_cvref_t<T>>::write(w, v); }) {}
  Value(const char* s) : Value(std::string(s)) {}  // NOLINT(google-explicit-constructor)

  void write(JsonWriter& w) const { write_(w); }

 private:
  std::function<void(JsonWriter&)> write_;
};

class Object {
 public:
  Object& set(std::string key, Value v) {
    members_.insert_or_assign(std::move(key), std::move(v));
    return *this;
  }
  const std::map<std::string, Value>& members() const { return members_; }

 private:
  std::map<std::string, Value> members_;
};

template <>
struct Codec<Value> {
  static void write(JsonWriter& w, const Value& v) { v.write(w); }
  static bool empty(const Value&) { return false; }
};

template <>
struct Codec<Object> {
  static void write(JsonWriter& w, const Object& o) {
    w.beginObject();
    for (const auto& [k, v] : o.members()) {
      w.key(k);
      v.write(w);
    }
    w.endObject();
  }
  static bool empty(const Object& o) { return o.members().empty(); }
};

}  // namespace solvarine
