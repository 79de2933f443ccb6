#pragma once
// The device's identity with the market-data service and the signatures made with it. The
// private key stays on this device: it is written only to identity.json and never appears in
// a message, a request or a log.

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "core/error.h"
#include "json/codec.h"
#include "service/bytes.h"

namespace solvarine {

// Stored as identity.json.
struct deviceIdentity {
  std::string DeviceID;   // 43 bytes once enrolled; empty before
  int64_t ExpiresAt = 0;  // Unix seconds after which the service refuses DeviceID
  Bytes Key;              // ECDSA P-256 private key, SEC 1 ECPrivateKey DER

  bool operator==(const deviceIdentity&) const = default;
};

template <>
struct JsonRecord<deviceIdentity> {
  static constexpr auto fields =
      std::make_tuple(field("device_id", &deviceIdentity::DeviceID),
                      field("expires_at", &deviceIdentity::ExpiresAt),
                      field("key", &deviceIdentity::Key));
};

// A fresh P-256 key from the system's secure random source; no device id, no expiry.
Result<deviceIdentity> newIdentity();

// ECDSA over SHA-256 of `message` with the identity's key: the DER signature in standard base64.
Result<std::string> sign(const deviceIdentity& identity, std::string_view message);

// The public half as PEM "PUBLIC KEY" text (SubjectPublicKeyInfo), ending in a line feed.
Result<std::string> publicKey(const deviceIdentity& identity);

// 32 secure random bytes in unpadded base64url: always 43 characters.
Result<std::string> nonce();

// Lowercase hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

// The text a signed request's signature covers.
std::string requestSigningText(std::string_view method, std::string_view path, int64_t unixSeconds,
                               std::string_view nonce, std::string_view body);

// The text an enrolment's signature covers.
std::string enrollSigningText(std::string_view challenge);

// The text a stream connection's proof covers: the ticket, for the price source it streams.
std::string streamProofText(std::string_view ticket, std::string_view source);

}  // namespace solvarine
