#include "service/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"

namespace solvarine {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Verifies a base64 DER signature with the PEM public key, as the service does.
bool verifies(const std::string& pem, std::string_view message, const std::string& signature64) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  auto der = base64Decode(signature64);
  if (!key || !der) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// A key in some other encoding or on another curve, which the device must refuse to use.
std::string encodedKey(const char* curve, const char* structure) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve),
                                                          &EVP_PKEY_free);
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "DER", structure, nullptr),
      &OSSL_ENCODER_CTX_free);
  unsigned char* der = nullptr;
  size_t len = 0;
  EXPECT_EQ(1, OSSL_ENCODER_to_data(ctx.get(), &der, &len));
  std::string out(reinterpret_cast<char*>(der), len);
  OPENSSL_free(der);
  return out;
}

TEST(DeviceIdentity, NewKeyIsSec1OnP256WithItsPublicKey) {
  auto id = newIdentity();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ("", id->DeviceID);
  EXPECT_EQ(0, id->ExpiresAt);
  // ECPrivateKey { version 1, 32-byte secret, [0] prime256v1, [1] uncompressed point }.
  const std::string& der = id->Key.value;
  ASSERT_EQ(121u, der.size());
  EXPECT_EQ("307702010104", hex(der.substr(0, 6)));
  EXPECT_EQ("20", hex(der.substr(6, 1)));
  EXPECT_EQ("a00a06082a8648ce3d030107", hex(der.substr(39, 12)));
  EXPECT_EQ("a14403420004", hex(der.substr(51, 6)));

  auto other = newIdentity();
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(id->Key, other->Key);
}

TEST(DeviceIdentity, SignaturesVerifyWithThePublishedKey) {
  auto id = newIdentity();
  ASSERT_TRUE(id.has_value());
  auto pem = publicKey(*id);
  ASSERT_TRUE(pem.has_value()) << pem.error().message;
  auto first = sign(*id, "widget-enroll:v2\nchallenge");
  auto second = sign(*id, "widget-enroll:v2\nchallenge");
  ASSERT_TRUE(first.has_value() && second.has_value());

  EXPECT_TRUE(verifies(*pem, "widget-enroll:v2\nchallenge", *first));
  EXPECT_TRUE(verifies(*pem, "widget-enroll:v2\nchallenge", *second));
  EXPECT_FALSE(verifies(*pem, "widget-enroll:v2\nchallengE", *first));
  EXPECT_NE(*first, *second) << "each signature takes a fresh random value";
  EXPECT_THAT(*first, MatchesRegex("ME[UYQ][A-Za-z0-9+/]+=*"));  // base64 of a DER SEQUENCE
}

TEST(DeviceIdentity, PublicKeyIsPemWithFullLines) {
  auto id = newIdentity();
  ASSERT_TRUE(id.has_value());
  auto pem = publicKey(*id);
  ASSERT_TRUE(pem.has_value());
  ASSERT_TRUE(pem->ends_with("\n"));
  std::vector<std::string> lines = absl::StrSplit(pem->substr(0, pem->size() - 1), '\n');
  ASSERT_EQ(4u, lines.size()) << *pem;  // 91 bytes of SPKI: one full line and one short one
  EXPECT_EQ("-----BEGIN PUBLIC KEY-----", lines[0]);
  EXPECT_EQ(64u, lines[1].size());
  EXPECT_EQ(60u, lines[2].size());
  EXPECT_EQ("-----END PUBLIC KEY-----", lines[3]);
  EXPECT_THAT(*pem, Not(HasSubstr(base64Encode(id->Key.value).substr(0, 24))));
}

TEST(DeviceIdentity, NonceIs43UrlSafeCharacters) {
  auto a = nonce();
  auto b = nonce();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_THAT(*a, MatchesRegex("[A-Za-z0-9_-]{43}"));
  EXPECT_NE(*a, *b);
}

TEST(DeviceIdentity, KeysThatAreNotSec1P256AreRefused) {
  auto good = newIdentity();
  ASSERT_TRUE(good.has_value());
  const struct {
    const char* name;
    std::string key;
  } cases[] = {
      {"garbage", "not a key"},
      {"trailing byte", good->Key.value + "x"},
      {"truncated", good->Key.value.substr(0, 100)},
      {"PKCS #8 form", encodedKey("P-256", "PrivateKeyInfo")},
      {"other curve", encodedKey("P-384", "type-specific")},
      // A long-form length whose length bytes run past the end (found by fuzzing: it threw).
      {"length past the end", std::string("\x30\xCE", 2) + std::string(38, '\x01')},
      {"length at the end", std::string("\x30\x84\x01\x02\x03\x04", 6)},
  };
  for (const auto& c : cases) {
    deviceIdentity id;
    id.Key = Bytes(c.key);
    auto signature = sign(id, "text");
    ASSERT_FALSE(signature.has_value()) << c.name;
    EXPECT_EQ("invalid device key", signature.error().message) << c.name;
    auto pem = publicKey(id);
    ASSERT_FALSE(pem.has_value()) << c.name;
    EXPECT_EQ("invalid device key", pem.error().message) << c.name;
  }
}

TEST(DeviceIdentity, FileFormRoundTrips) {
  auto id = newIdentity();
  ASSERT_TRUE(id.has_value());
  id->DeviceID = std::string(43, 'd');
  id->ExpiresAt = 1742537700;
  auto text = encodeJSON(*id, /*indent=*/true);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ("{\n  \"device_id\": \"" + id->DeviceID + "\",\n  \"expires_at\": 1742537700,\n  \"key\": \"" +
                base64Encode(id->Key.value) + "\"\n}",
            *text);
  // 121 key bytes: standard alphabet, padded.
  EXPECT_THAT(*text, MatchesRegex("(.|\n)*\"key\": \"[A-Za-z0-9+/]{162}==\"(.|\n)*"));

  deviceIdentity back;
  ASSERT_TRUE(decodeJSON(std::string_view(*text), back).has_value());
  EXPECT_EQ(*id, back);
}

TEST(DeviceIdentity, KeyFieldNeedsPaddedStandardBase64) {
  const struct {
    const char* json;
    bool ok;
    std::string key;
  } cases[] = {
      {R"({"key":"AAEC"})", true, std::string("\x00\x01\x02", 3)},
      {R"({"key":"AAE="})", true, std::string("\x00\x01", 2)},
      {R"({"key":"AA=="})", true, std::string("\x00", 1)},
      {R"({"key":"AAEC\nAAEC"})", true, std::string("\x00\x01\x02\x00\x01\x02", 6)},
      {R"({"key":null})", true, ""},
      {R"({"key":"AAE"})", false, ""},
      {R"({"key":"AA=C"})", false, ""},
      {R"({"key":"AA-_"})", false, ""},
      {R"({"key":"A==="})", false, ""},
      {R"({"key":7})", false, ""},
  };
  for (const auto& c : cases) {
    deviceIdentity id;
    id.Key = Bytes("before");
    auto decoded = decodeJSON(std::string_view(c.json), id);
    EXPECT_EQ(c.ok, decoded.has_value()) << c.json;
    if (c.ok) {
      EXPECT_EQ(c.key, id.Key.value) << c.json;
    }
  }
}

}  // namespace
}  // namespace solvarine
