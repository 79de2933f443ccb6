#include "service/api.h"

#include "core/text.h"
#include "json/object.h"
#include "service/retry_after.h"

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

// A host name, an IPv4 address or a bracketed IPv6 address, with an optional port: anything
// else ("user@host", a path) would change what the URL means.
bool validServiceHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Keys match as every JSON key does: exactly, else without letter case; the last one wins.
Result<Json> replyData(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed || !parsed->is_object()) return fail("invalid response");
  const Json* exact = nullptr;
  const Json* folded = nullptr;
  for (const auto& [key, value] : parsed->items()) {
    if (key == "data") exact = &value;
    else if (equalsIgnoreCase(key, "data")) folded = &value;
  }
  if (const Json* data = exact ? exact : folded) return *data;
  return fail("invalid response");
}

template <>
struct JsonRecord<challengeReply> {
  static constexpr auto fields = std::make_tuple(field("challenge", &challengeReply::Challenge));
};
template <>
struct JsonRecord<enrollReply> {
  static constexpr auto fields = std::make_tuple(field("device_id", &enrollReply::DeviceID),
                                                 field("expires_at", &enrollReply::ExpiresAt));
};

API::API(std::string serviceHost, Clock clock)
    : host_(std::move(serviceHost)),
      hostValid_(validServiceHost(host_)),
      clock_(clock ? std::move(clock) : Clock([] { return absl::Now(); })),
      client_(std::make_unique<httpClient>(trustStoreFromEnvironment())) {}

API::~API() = default;

Result<Json> API::exchange(const Context& ctx, std::string_view path, std::string body,
                           const deviceIdentity* signWith) const {
  if (!hostValid_) return fail("invalid service host");
  std::string fullPath = std::string(kServicePathPrefix) + std::string(path);
  httpRequest request;
  request.url = "https://" + host_ + fullPath;
  request.body = std::move(body);
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  request.setHeader("Accept", "application/json");
  if (signWith) {
    if (auto signedOK = authorize(*signWith, request, fullPath); !signedOK) {
      return std::unexpected(signedOK.error());
    }
  }
  auto reply = client_->post(ctx, request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) {
    return std::unexpected(
        Error::fromApi(apiError{reply->status, fullPath, retryAfter(reply->retryAfter, clock_())}));
  }
  return replyData(reply->body);
}

Result<std::unique_ptr<tlsConnection>> API::openConnection(const Context& ctx,
                                                          std::chrono::milliseconds timeout) const {
  if (!hostValid_) return fail("invalid service host");
  return client_->connect(ctx, host_, timeout);
}

Status API::authorize(const deviceIdentity& id, httpRequest& request, std::string_view path) const {
  auto n = nonce();
  if (!n) return std::unexpected(n.error());
  int64_t t = absl::ToUnixSeconds(clock_());
  auto signature = sign(id, requestSigningText("POST", path, t, *n, request.body));
  if (!signature) return std::unexpected(signature.error());
  request.setHeader("X-Widget-Device", id.DeviceID);
  request.setHeader("X-Widget-Time", std::to_string(t));
  request.setHeader("X-Widget-Nonce", *n);
  request.setHeader("X-Widget-Signature", *signature);
  return {};
}

Result<deviceIdentity> API::ensureIdentity(const Context& ctx) {
  // Held across both exchanges, so tasks that need an identity meanwhile wait for this one
  // instead of enrolling the device several times over.
  std::lock_guard lock(mu);
  int64_t renewBy = absl::ToUnixSeconds(clock_() + absl::Hours(1));
  if (!identity.DeviceID.empty() && identity.ExpiresAt > renewBy) return identity;
  auto enrolled = enroll(ctx, identity.Key);
  if (!enrolled) return std::unexpected(enrolled.error());
  // Saved before use: a device id the file does not hold would be lost with the process, and
  // the service would see the key enrol again on every start.
  if (persist) {
    if (auto saved = persist(*enrolled); !saved) return std::unexpected(saved.error());
  }
  identity = *enrolled;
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
  if (auto sent = sendJSON(ctx, "/challenge", Object().set("public_key", *pem), challenge, nullptr);
      !sent) {
    return std::unexpected(sent.error());
  }
  if (challenge.Challenge.size() != kTokenBytes) return fail("invalid challenge");
  auto signature = sign(next, enrollSigningText(challenge.Challenge));
  if (!signature) return std::unexpected(signature.error());

  enrollReply enrolled;
  Object proof;
  proof.set("challenge", challenge.Challenge).set("signature", *signature);
  if (auto sent = sendJSON(ctx, "/enroll", proof, enrolled, nullptr); !sent) {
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
  std::lock_guard lock(mu);
  if (identity.DeviceID == usedDeviceID) identity.ExpiresAt = 0;
}

}  // namespace solvarine
