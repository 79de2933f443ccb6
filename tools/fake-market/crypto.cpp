/*
 * Wraps the OpenSSL calls for base64, random tokens, SHA-256 and signature checks on the P-256
 * curve. Input that cannot be used gives an empty result or false, while a failure of the random
 * source or the hash throws. A parsed key, even a null one, can go straight to the signature
 * check, which decodes the base64 text itself.
 */
#include "crypto.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace solvarine::fake {

std::string base64Encode(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock appends; the resize drops it again. For 32
  // bytes that is 45, then 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string randomToken() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("fake-market: no random bytes");
  std::string text = base64Encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  // Swaps in the URL-safe alphabet. The 32 bytes encode to 44 characters, and without the one "="
  // the token has 43.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock skips surrounding blanks; the headers we check must not carry any.
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t padding = 0;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" decodes to 3 bytes, of which 2 are
  // padding, leaving 1.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("fake-market: sha-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0xaf becomes "af"; the 32-byte digest gives 64 digits.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

PublicKey parsePublicKeyPem(std::string_view pem) {
  // The BIO reads the caller's memory in place, so the length is passed and no terminating NUL is
  // needed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) return nullptr;
  PublicKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &len) != 1) return nullptr;
  // Two names for the same curve; keys on other curves are refused.
  if (std::strcmp(group, "prime256v1") != 0 && std::strcmp(group, "P-256") != 0) return nullptr;
  return key;
}

bool verifySignature(EVP_PKEY* key, std::string_view message, std::string_view signatureBase64) {
  const auto der = base64Decode(signatureBase64);
  if (!key || !der) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  // A mismatch gives 0 and an error may give a negative value, so only a comparison with 1 turns
  // both into false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace solvarine::fake
