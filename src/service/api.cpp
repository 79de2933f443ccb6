// The transport every operation goes through: the reply envelope, the signing headers, and
// what a request's outcome says in the diagnostics log.
#include "service/api.h"

#include <chrono>

#include "core/log.h"
#include "core/text.h"
#include "service/proxy_environment.h"
#include "service/retry_after.h"
#include "service/service_host.h"

namespace solvarine {

// Keys match as every JSON key does: exactly, else without letter case; the last one wins.
// Null counts as present.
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

namespace {

// The reply's "error" member, for the log: the only part of a reply body ever written there.
std::string replyError(const std::string& body) {
  auto parsed = parseJSON(body);
  if (!parsed || !parsed->is_object()) return "";
  auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_string()) return "";
  std::string text = it->get<std::string>();
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return ", error \"" + text + "\"";
}

int64_t millisecondsSince(std::chrono::steady_clock::time_point began) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now() - began).count();
}

// A request its caller gave up on (a superseded feed run, shutdown) did not fail; a deadline
// that passed is a failure like any time-out.
bool abandoned(const Context& ctx) {
  auto deadline = ctx.deadline();
  return ctx.cancelled() && !(deadline && Context::Clock::now() >= *deadline);
}

}  // namespace

API::API(std::string serviceHost, Clock clock)
    : host_(std::move(serviceHost)),
      hostValid_(validServiceHost(host_)),
      clock_(clock ? std::move(clock) : Clock([] { return absl::Now(); })),
      client_(std::make_unique<httpClient>(trustStoreFromEnvironment())) {}

Result<Json> API::exchange(const Context& ctx, serviceOperation op, std::string body,
                           const deviceIdentity* signWith) const {
  if (!hostValid_) return fail("invalid service host");
  std::string fullPath = std::string(kServicePathPrefix) + std::string(op.path);
  httpRequest request("https://" + host_ + fullPath, std::move(body), op.repeat);
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  request.setHeader("Accept", "application/json");
  // Each attempt of a signed request gets a fresh nonce: the service refuses one seen before.
  requestPreparer prepare;
  if (signWith) prepare = [&](httpRequest& r) { return authorize(*signWith, r, fullPath); };
  const auto began = std::chrono::steady_clock::now();
  auto reply = client_->post(ctx, request, prepare);
  if (!reply) {
    const Error& e = reply.error();
    if (abandoned(ctx)) {
      logDebug("service", "POST %s: %s after %d ms", fullPath, e.detail, millisecondsSince(began));
    } else {
      logWarn("service", "POST %s failed after %d ms: %s", fullPath, millisecondsSince(began), described(e));
    }
    return std::unexpected(e);
  }
  if (reply->status != 200) {
    absl::Duration wait = retryAfter(reply->retryAfter, clock_());
    // Reading the reply's error and the proxy settings is for the log alone.
    if (logOn(logLevel::warn)) {
      std::string asked = reply->retryAfter.empty()
                              ? ""
                              : absl::StrFormat("; Retry-After %d s", absl::ToInt64Seconds(wait));
      logWarn("service", "POST %s: HTTP %d%s after %d ms%s; proxy: %s", fullPath, reply->status,
              replyError(reply->body), millisecondsSince(began), asked,
              proxyInUse(serviceHostName(host_)));
    }
    return std::unexpected(Error::fromApi(apiError{reply->status, fullPath, wait}));
  }
  auto data = replyData(reply->body);
  if (!data) {
    logWarn("service", "POST %s: HTTP 200 but not a reply object with \"data\" (%d bytes)", fullPath,
            reply->body.size());
  } else {
    logDebug("service", "POST %s: HTTP 200 in %d ms, %d bytes", fullPath, millisecondsSince(began),
             reply->body.size());
  }
  return data;
}

size_t API::networkChanged() { return client_->networkChanged(); }

void API::watchWith(netWatcher* watcher) { client_->watchWith(watcher); }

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

}  // namespace solvarine
