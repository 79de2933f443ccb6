/*
 * Holds byte strings whose old contents are overwritten on assignment and destruction, and carries
 * them through JSON as base64. Codec<Bytes>::write encodes with base64Encode; read clears its
 * target on null and otherwise replaces it only after base64Decode accepts the text. The URL-safe
 * form is made by rewriting the standard encoder's output.
 */
#include "service/bytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace solvarine {
namespace {

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

Bytes& Bytes::operator=(const Bytes& other) {
  if (this != &other) {
    // The old bytes go first, because the assignment may free their buffer or overwrite only part
    // of it. Without the self-check this would erase the source too.
    wipe(value);
    value = other.value;
  }
  return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    wipe(value);
    value = std::move(other.value);
  }
  return *this;
}

Bytes::~Bytes() { wipe(value); }

std::string base64Encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 4 bytes need 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string base64URLEncode(std::string_view bytes) {
  std::string out = base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  // EVP_DecodeBlock accepts stray blanks and does not report padding, so the shape is checked
  // here: whole quanta, alphabet characters, and at most two "=" at the very end.
  size_t pad = 0;
  while (pad < 2 && pad < clean.size() && clean[clean.size() - 1 - pad] == '=') ++pad;
  if (clean.size() % 4 != 0) return fail("invalid base64");
  for (size_t i = 0; i + pad < clean.size(); ++i) {
    if (!base64Char(clean[i])) return fail("invalid base64");
  }
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return fail("invalid base64");
  // EVP_DecodeBlock counts three bytes per quantum, padding included: "TQ==" gives n = 3 and pad =
  // 2, which leaves the one byte "M".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

void Codec<Bytes>::write(JsonWriter& w, const Bytes& v) {
  if (v.empty()) return w.null();
  std::string text = base64Encode(v.value);
  w.string(text);
  // The encoded copy reveals the same bytes, and the destructor of Bytes does not cover it.
  wipe(text);
}

void Codec<Bytes>::read(const Json& j, Bytes& v, Decoder& d) {
  if (j.is_null()) {
    v = Bytes();
    return;
  }
  if (!j.is_string()) return d.wrongType("string", j);
  auto decoded = base64Decode(j.get_ref<const std::string&>());
  if (!decoded) return d.fail(decoded.error().message);
  v = Bytes(std::move(*decoded));
}

}  // namespace solvarine
