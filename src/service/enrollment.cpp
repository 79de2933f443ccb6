// The device's enrolment: the challenge and enrol exchanges, and the identity they keep fit for
// signing, which only this file touches.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log.h"
#include "json/object.h"
#include "service/api.h"

namespace solvarine {
namespace {

constexpr size_t kTokenBytes = 43;  // challenges and device ids

struct challengeReply {
  std::string Challenge;
};
struct enrollReply {
  std::string DeviceID;
  int64_t ExpiresAt = 0;
};

}  // namespace

template <>
struct JsonRecord<challengeReply> {
  static constexpr auto fields = std::make_tuple(field("challenge", &challengeReply::Challenge));
};
template <>
struct JsonRecord<enrollReply> {
  static constexpr auto fields = std::make_tuple(field("device_id", &enrollReply::DeviceID),
                                                 field("expires_at", &enrollReply::ExpiresAt));
};

void API::setIdentity(deviceIdentity stored) {
  MutexLock lock(mu);
  identity = std::move(stored);
}

void API::setPersist(Persist save) {
  MutexLock lock(mu);
  persist = std::move(save);
}

deviceIdentity API::currentIdentity() const {
  MutexLock lock(mu);
  return identity;
}

Result<deviceIdentity> API::ensureIdentity(const Context& ctx) {
  // Held across both exchanges, so tasks that need an identity meanwhile wait for this one
  // instead of enrolling the device several times over.
  MutexLock lock(mu);
  int64_t renewBy = absl::ToUnixSeconds(clock_() + absl::Hours(1));
  if (!identity.DeviceID.empty() && identity.ExpiresAt > renewBy) return identity;
  logInfo("identity", "enrolling the device %s",
          identity.Key.empty()        ? "with a new key"
          : identity.DeviceID.empty() ? "with its stored key"
          : identity.ExpiresAt == 0   ? "again: the service refused a signature"
                                      : "again: its enrolment expires within an hour");
  auto enrolled = enroll(ctx, identity.Key);
  if (!enrolled) {
    logWarn("identity", "enrolment failed: %s", enrolled.error().message);
    return std::unexpected(enrolled.error());
  }
  // Saved before use: a device id the file does not hold would be lost with the process, and
  // the service would see the key enrol again on every start.
  if (persist) {
    if (auto saved = persist(*enrolled); !saved) return std::unexpected(saved.error());
  }
  identity = *enrolled;
  logInfo("identity", "enrolled until %s",
          absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::FromUnixSeconds(identity.ExpiresAt),
                           absl::UTCTimeZone()));
  return identity;
}

Result<deviceIdentity> API::enroll(const Context& ctx, const Bytes& storedKey) const {
  deviceIdentity next;
  if (storedKey.empty()) {
    auto made = newIdentity();
    if (!made) return std::unexpected(made.error());
    next = std::move(*made);
  } else {
    next.Key = storedKey;
  }
  auto pem = publicKey(next);
  if (!pem) return std::unexpected(pem.error());

  challengeReply challenge;
  if (auto sent = sendJSON(ctx, kChallenge, Object().set("public_key", *pem), challenge, nullptr);
      !sent) {
    return std::unexpected(sent.error());
  }
  if (challenge.Challenge.size() != kTokenBytes) return fail("invalid challenge");
  auto signature = sign(next, enrollSigningText(challenge.Challenge));
  if (!signature) return std::unexpected(signature.error());

  enrollReply enrolled;
  Object proof;
  proof.set("challenge", challenge.Challenge).set("signature", *signature);
  if (auto sent = sendJSON(ctx, kEnroll, proof, enrolled, nullptr); !sent) {
    return std::unexpected(sent.error());
  }
  if (enrolled.DeviceID.size() != kTokenBytes ||
      enrolled.ExpiresAt <= absl::ToUnixSeconds(clock_())) {
    return fail("invalid enrollment");
  }
  next.DeviceID = std::move(enrolled.DeviceID);
  next.ExpiresAt = enrolled.ExpiresAt;
  return next;
}

void API::forgetEnrollment(const std::string& usedDeviceID) {
  logInfo("identity", "the service refused the device's signature (HTTP 401)");
  MutexLock lock(mu);
  if (identity.DeviceID == usedDeviceID) identity.ExpiresAt = 0;
}

}  // namespace solvarine
