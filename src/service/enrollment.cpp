// The device's enrolment: the challenge and enrol exchanges, the thread they run on, and the
// identity they keep fit for signing, which only this file touches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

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

// One enrolment, from the caller that started it to everyone waiting for its outcome.
class API::enrolment : public std::enable_shared_from_this<enrolment> {
 public:
  void finish(Result<deviceIdentity> outcome) {
    MutexLock lock(mu_);
    outcome_ = std::move(outcome);
    done_.notifyAll();
  }

  // The outcome, or "network request failed" once `ctx` ends first.
  Result<deviceIdentity> wait(const Context& ctx) {
    // Holds the enrolment: a cancellation may call back after this wait has returned.
    Context::Registration woken = ctx.onCancel([self = shared_from_this()] { self->wake(); });
    const auto deadline = ctx.deadline();
    MutexLock lock(mu_);
    while (!outcome_ && !ctx.cancelled()) {
      if (deadline) {
        done_.waitUntil(mu_, *deadline);
      } else {
        done_.wait(mu_);
      }
    }
    if (outcome_) return *outcome_;
    return fail("network request failed", "given up while the device was enrolling");
  }

 private:
  void wake() {
    MutexLock lock(mu_);
    done_.notifyAll();
  }

  Mutex mu_;
  CondVar done_;  // outcome_ set, or a waiter's context cancelled
  std::optional<Result<deviceIdentity>> outcome_ ABSL_GUARDED_BY(mu_);
};

API::~API() {
  life_.cancel();
  std::thread running;
  {
    MutexLock lock(mu);
    running = std::move(enroller);
  }
  // Outside the lock: the thread takes it to install its outcome.
  if (running.joinable()) running.join();
}

Result<deviceIdentity> API::ensureIdentity(const Context& ctx) {
  std::shared_ptr<enrolment> pending;
  {
    MutexLock lock(mu);
    int64_t renewBy = absl::ToUnixSeconds(clock_() + absl::Hours(1));
    if (!identity.DeviceID.empty() && identity.ExpiresAt > renewBy) return identity;
    if (!enrolling) {
      auto started = startEnrolment();
      if (!started) return std::unexpected(started.error());
      enrolling = std::move(*started);
    }
    pending = enrolling;
  }
  return pending->wait(ctx);
}

Result<std::shared_ptr<API::enrolment>> API::startEnrolment() {
  logInfo("identity", "enrolling the device %s",
          identity.Key.empty()        ? "with a new key"
          : identity.DeviceID.empty() ? "with its stored key"
          : identity.ExpiresAt == 0   ? "again: the service refused a signature"
                                      : "again: its enrolment expires within an hour");
  // The thread of the one before has cleared `enrolling` and has nothing left to do under the
  // lock: joining it here is brief.
  if (enroller.joinable()) enroller.join();
  auto e = std::make_shared<enrolment>();
  try {
    enroller = std::thread([this, e, key = identity.Key] { enrolOnThread(e, key); });
  } catch (const std::system_error& x) {
    return fail("network request failed", std::string("no thread for the enrolment: ") + x.what());
  }
  return e;
}

void API::enrolOnThread(const std::shared_ptr<enrolment>& e, const Bytes& key) {
  Result<deviceIdentity> enrolled = enroll(life_, key);
  {
    MutexLock lock(mu);
    // Saved before use: a device id the file does not hold would be lost with the process, and
    // the service would see the key enrol again on every start.
    if (enrolled && persist) {
      if (auto saved = persist(*enrolled); !saved) enrolled = std::unexpected(saved.error());
    }
    if (enrolled) identity = *enrolled;
    enrolling = nullptr;
  }
  if (enrolled) {
    logInfo("identity", "enrolled until %s",
            absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::FromUnixSeconds(enrolled->ExpiresAt),
                             absl::UTCTimeZone()));
  } else {
    logWarn("identity", "enrolment failed: %s", enrolled.error().message);
  }
  e->finish(std::move(enrolled));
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
