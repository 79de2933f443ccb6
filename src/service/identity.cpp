/*
 * Makes the device's P-256 key, signs with it and builds the texts that get signed. A key travels
 * as DER bytes inside deviceIdentity, and both signing and public key export decode and check it
 * again on each call, so no parsed key is kept between calls. Enrolment runs through here in
 * order: newIdentity when no key is stored, publicKey for the challenge request, then sign over
 * enrollSigningText. OpenSSL failures go through cryptoFailure, which empties the thread's error
 * queue and returns a fixed message.
 */
#include "service/identity.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <memory>

#include "absl/strings/str_cat.h"

namespace solvarine {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct EncoderFree {
  void operator()(OSSL_ENCODER_CTX* p) const { OSSL_ENCODER_CTX_free(p); }
};
struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* p) const { OSSL_DECODER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL leaves its reasons on a per-thread queue; they are of no use to us and must not
// linger for the next library call on this thread (libcurl's TLS code reads the same queue).
template <class T>
std::unexpected<Error> cryptoFailure(T message) {
  ERR_clear_error();
  return fail(std::string(message));
}

// OpenSSL reports the curve under its own name, prime256v1, even for a key generated as "P-256",
// so the comparison must use that spelling. A key whose group name cannot be read counts as not
// P-256.
bool isP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t len = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                         &len) == 1 &&
         std::string_view(group, len) == "prime256v1";
}

// OpenSSL's decoders take PKCS #8 as readily as SEC 1, so the outer shape is checked here:
// SEQUENCE { INTEGER 1, OCTET STRING ... } rather than PKCS #8's SEQUENCE { INTEGER 0, ... }.
bool sec1Shape(std::string_view der) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return false;
  size_t at = 2;
  auto len = static_cast<unsigned char>(der[1]);
  // For example, 30 77 has a short length, so the content starts at 2; 30 81 with one length byte
  // after it moves the start to 3.
  if (len & 0x80) at += len & 0x7f;  // long-form length: that many length bytes follow
  // The bound comes first because substr throws when its start lies beyond the end; a start
  // exactly at the end gives an empty piece, which simply fails to match.
  return at <= der.size() && der.substr(at, 4) == std::string_view("\x02\x01\x01\x04", 4);
}

// Only the SEC 1 ECPrivateKey form on P-256, with nothing after it, counts as a device key.
Result<Pkey> decodeKey(const Bytes& key) {
  // Plain fail is enough here: OpenSSL has not been called yet, so its queue holds nothing from
  // this check.
  if (!sec1Shape(key.value)) return fail("invalid device key");
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dctx(OSSL_DECODER_CTX_new_for_pkey(
      &raw, "DER", "type-specific", "EC", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!dctx) return cryptoFailure("invalid device key");
  auto data = reinterpret_cast<const unsigned char*>(key.value.data());
  size_t left = key.value.size();
  // The decoder lowers `left` by what it consumed, so a non-zero rest means bytes after the key.
  if (left == 0 || OSSL_DECODER_from_data(dctx.get(), &data, &left) != 1 || left != 0) {
    // A key may already have been built when trailing bytes cause the refusal, and nothing owns it
    // yet; freeing null is harmless.
    EVP_PKEY_free(raw);
    return cryptoFailure("invalid device key");
  }
  Pkey out(raw);
  if (!isP256(out.get())) return cryptoFailure("invalid device key");
  return out;
}

// Writes the private key in the type-specific form, which for EC is the SEC 1 structure decodeKey
// insists on. Switching to PKCS #8 here would produce keys that sign and publicKey refuse.
Result<Bytes> encodeKey(EVP_PKEY* key) {
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> ectx(OSSL_ENCODER_CTX_new_for_pkey(
      key, EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr));
  unsigned char* der = nullptr;
  size_t len = 0;
  if (!ectx || OSSL_ENCODER_to_data(ectx.get(), &der, &len) != 1) {
    return cryptoFailure("could not encode device key");
  }
  Bytes out(std::string(reinterpret_cast<char*>(der), len));
  // The encoder allocated this buffer and it holds the private key, so it is wiped as well as
  // freed.
  OPENSSL_clear_free(der, len);
  return out;
}

}  // namespace

// Fills in just the key; enroll adds the device id and expiry once the service has answered.
Result<deviceIdentity> newIdentity() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return cryptoFailure("could not make device key");
  auto der = encodeKey(key.get());
  if (!der) return std::unexpected(der.error());
  deviceIdentity id;
  id.Key = std::move(*der);
  return id;
}

// Returns the base64 of a DER-encoded ECDSA signature over the SHA-256 of `message`. The message
// is passed unhashed, since EVP_DigestSign does the hashing.
Result<std::string> sign(const deviceIdentity& identity, std::string_view message) {
  auto key = decodeKey(identity.Key);
  if (!key) return std::unexpected(key.error());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  size_t len = 0;
  // With a null output buffer, EVP_DigestSign reports the largest size the signature can have and
  // signs nothing yet.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return cryptoFailure("could not sign request");
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return cryptoFailure("could not sign request");
  }
  // DER signatures vary in length: for P-256 the buffer gets 72 bytes, and a signature of 70 must
  // lose the last two or zero bytes would be encoded with it.
  der.resize(len);
  return base64Encode(der);
}

Result<std::string> publicKey(const deviceIdentity& identity) {
  auto key = decodeKey(identity.Key);
  if (!key) return std::unexpected(key.error());
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key->get()) != 1) {
    return cryptoFailure("could not encode public key");
  }
  char* data = nullptr;
  // The pointer refers to memory the BIO owns, so the text is copied out before the BIO is freed
  // on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<std::string> nonce() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return cryptoFailure("secure random source failed");
  return base64URLEncode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: 0xa7 gives index 10, 'a', then index 7, '7'. A 32-byte digest becomes 64
    // characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

// The body enters as its hash, so the signed text stays short whatever the body's size. Field
// order and newlines are part of what is signed: altering either changes the signature. The
// leading label differs from those of the enrolment and stream texts, which keeps a signature made
// for one purpose from matching another.
std::string requestSigningText(std::string_view method, std::string_view path, int64_t unixSeconds,
                               std::string_view nonce, std::string_view body) {
  return absl::StrCat("widget-request:v2\n", std::string(method), "\n", std::string(path), "\n",
                      unixSeconds, "\n", std::string(nonce), "\n", sha256Hex(body));
}

std::string enrollSigningText(std::string_view challenge) {
  return absl::StrCat("widget-enroll:v2\n", std::string(challenge));
}

std::string streamProofText(std::string_view ticket, std::string_view source) {
  return absl::StrCat("widget-ws:v2\n", std::string(ticket), "\n", std::string(source));
}

}  // namespace solvarine
