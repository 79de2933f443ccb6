#pragma once
// Raw bytes that travel through JSON as standard base64 with "=" padding, and the base64
// helpers the signing code needs.

#include <string>
#include <string_view>

#include "core/error.h"
#include "json/codec.h"

namespace solvarine {

// A byte string. Its memory is wiped when it goes away, since the device key lives in one.
struct Bytes {
  std::string value;

  Bytes() = default;
  explicit Bytes(std::string v) : value(std::move(v)) {}
  Bytes(const Bytes&) = default;
  Bytes(Bytes&&) noexcept = default;
  Bytes& operator=(const Bytes& other);
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();

  bool empty() const { return value.empty(); }
  bool operator==(const Bytes&) const = default;
};

// Standard alphabet with "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);
// URL-safe alphabet without padding.
std::string base64URLEncode(std::string_view bytes);
// Strict standard base64 with padding; line breaks are skipped, anything else outside the
// alphabet fails with "invalid base64".
Result<std::string> base64Decode(std::string_view text);

// Written as a base64 string (null when empty); null clears, like any list.
template <>
struct Codec<Bytes> {
  static void write(JsonWriter& w, const Bytes& v);
  static void read(const Json& j, Bytes& v, Decoder& d);
  static bool empty(const Bytes& v) { return v.empty(); }
};

}  // namespace solvarine
