// The few cryptographic checks the fake service makes, on top of OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace solvarine::fake {

using PublicKey = std::shared_ptr<EVP_PKEY>;

// 32 random bytes in unpadded base64url: always 43 characters.
std::string randomToken();
// Standard base64 with "=" padding; nullopt when the text is not exactly that.
std::optional<std::string> base64Decode(std::string_view text);
// Standard base64 with "=" padding.
std::string base64Encode(std::string_view bytes);
// 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);
// A PEM "PUBLIC KEY" holding a P-256 key; null for anything else.
PublicKey parsePublicKeyPem(std::string_view pem);
// Whether `signatureBase64` is a base64 DER ECDSA-SHA256 signature of `message` by `key`.
bool verifySignature(EVP_PKEY* key, std::string_view message, std::string_view signatureBase64);

}  // namespace solvarine::fake
