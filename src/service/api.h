#pragma once
// The one client of the market-data service. Every operation is a JSON POST under
// https://<service host>/api/v1/desktop whose reply carries its result in "data"; all but
// enrolment are signed with the device key. Each group of operations has a file of its own:
// enrollment.cpp (challenge, enroll), market_requests.cpp (prices, history), news_requests.cpp
// (announcements, announcement), stream_requests.cpp (stream ticket and its proof).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "core/context.h"
#include "core/error.h"
#include "core/log.h"
#include "core/mutex.h"
#include "json/codec.h"
#include "market/records.h"
#include "news/news_article.h"
#include "news/news_item.h"
#include "service/http_client.h"
#include "service/identity.h"

namespace solvarine {

inline constexpr std::string_view kServicePathPrefix = "/api/v1/desktop";

// One operation of the service: its path after kServicePathPrefix, and whether a request of it
// may reach the service twice (a hedged request, libcurl's own resend on a kept connection).
struct serviceOperation {
  std::string_view path;
  repeatable repeat;
};

// Every operation the client makes. The steps of enrolment are never repeated: a second
// challenge would replace the first, and the enrolment must go out exactly once.
inline constexpr serviceOperation kChallenge{"/challenge", repeatable::never};
inline constexpr serviceOperation kEnroll{"/enroll", repeatable::never};
// Reads: the service answers a second request as it did the first.
inline constexpr serviceOperation kPrices{"/prices", repeatable::safe};
inline constexpr serviceOperation kHistory{"/history", repeatable::safe};
inline constexpr serviceOperation kAnnouncements{"/announcements", repeatable::safe};
inline constexpr serviceOperation kAnnouncement{"/announcement", repeatable::safe};
// Each request makes a single-use ticket; the stream uses the one that came back, and an
// extra one expires unused.
inline constexpr serviceOperation kStreamTicket{"/ws-ticket", repeatable::safe};

// What the prices operation returns. Catalog stays empty (null) when the reply had none.
struct pricesReply {
  std::vector<Rate> Items;
  std::optional<std::vector<CatalogItem>> Catalog;
};

template <>
struct JsonRecord<pricesReply> {
  static constexpr auto fields = std::make_tuple(field("items", &pricesReply::Items),
                                                 field("catalog", &pricesReply::Catalog));
};

// What the stream ticket operation returns: a single-use ticket and the stream address to use
// it on, both still to be checked by the caller.
struct ticketReply {
  std::string Ticket;
  std::string URL;
};

template <>
struct JsonRecord<ticketReply> {
  static constexpr auto fields =
      std::make_tuple(field("ticket", &ticketReply::Ticket), field("url", &ticketReply::URL));
};

// The member "data" of a reply body, which must be one JSON object holding it (null counts as
// present); else "invalid response".
Result<Json> replyData(std::string_view body);

class API {
 public:
  using Clock = std::function<absl::Time()>;
  // Saves a newly enrolled identity before it is used; its failure fails the request.
  using Persist = std::function<Status(const deviceIdentity&)>;

  // `serviceHost` is "host" or "host:port". The trust store (SSL_CERT_FILE, SSL_CERT_DIR) is
  // read now; proxies are read from the environment by each request. `clock` gives the time
  // requests are signed with and identities expire by; absl::Now when empty.
  explicit API(std::string serviceHost, Clock clock = {});
  // Cancels an enrolment in progress and waits for its thread.
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The device identity, in enrollment.cpp.

  // Replaces the identity requests are signed with: at start-up, the one identity.json holds.
  void setIdentity(deviceIdentity stored);
  // How a newly enrolled identity is saved (nothing when empty); the bridge writes identity.json.
  void setPersist(Persist save);
  // A copy of the identity requests are signed with now.
  deviceIdentity currentIdentity() const;

  // An identity fit for signing: the stored one while it has more than an hour left, else a
  // fresh enrolment ("/challenge", then "/enroll") with the stored key (a new key only when none
  // is stored). One enrolment at a time, on a thread of its own that lives with the client:
  // every caller that needs it waits for the same one, each only until its own `ctx` ends
  // ("network request failed"); a caller that gives up does not end the enrolment.
  Result<deviceIdentity> ensureIdentity(const Context& ctx) ABSL_LOCKS_EXCLUDED(mu);

  // Quotes, in market_requests.cpp.

  // Current quotes (at most 6) and catalogue entries (at most 100) of the price source `source`
  // for `assets`, in the service's order.
  Result<pricesReply> prices(const Context& ctx, const std::string& source,
                             const std::vector<std::string>& assets);

  // Daily prices of `asset` over the last `days` days (1, 7 or 30), at most 30 of them;
  // absent when the reply had no list.
  Result<std::optional<std::vector<HistoryDay>>> history(const Context& ctx,
                                                         const std::string& source,
                                                         const std::string& asset, int64_t days);

  // News, in news_requests.cpp.

  // The announcements the service lists now, in its order, unchecked: the caller judges each.
  // A reply of which any part does not decode fails as a whole.
  Result<std::vector<newsItem>> announcements(const Context& ctx);

  // The article `id`. A non-canonical id fails with "invalid announcement" before any request;
  // an article that breaks a rule of newsArticle::valid fails with "invalid announcement
  // response"; transport failures come back unchanged.
  Result<newsArticle> announcement(const Context& ctx, const std::string& id);

  // The live stream, in stream_requests.cpp.

  // A ticket for one stream connection to the quotes of `source` for `assets`, and the address
  // to open it on. Every connection needs a new one.
  Result<ticketReply> streamTicket(const Context& ctx, const std::string& source,
                                   const std::vector<std::string>& assets);
  // The proof, sent with the stream's upgrade, that this device asked for `ticket` for `source`.
  Result<std::string> ticketProof(const std::string& ticket, const std::string& source) const;

  // A TLS connection to the service host, opened as every request is (trust store, proxies,
  // certificate checks), for the live stream to speak over. Fails like a request that got
  // no reply.
  Result<std::unique_ptr<tlsConnection>> openConnection(const Context& ctx,
                                                        std::chrono::milliseconds timeout) const;

  // The transport, in api.cpp.

  // POSTs `body` (any value that encodes as a JSON object) to the operation `op` (kPrices) and
  // decodes the reply's "data" on top of `out`. Signed with `signWith` when given (a copy the
  // caller took), unsigned otherwise. Touches no shared state.
  template <class Body, class Out>
  Status sendJSON(const Context& ctx, serviceOperation op, const Body& body, Out& out,
                  const deviceIdentity* signWith) const;

  // The network may have changed: the kept connections are closed (those out on a request
  // when they come back) and the next requests resolve the service's name again. Returns how
  // many connections it closed.
  size_t networkChanged();
  // Has `watcher` follow the connections requests keep, so that a change touching one of them
  // is signalled; it must outlive the API. Set before the first request.
  void watchWith(netWatcher* watcher);

  // The service host as configured: "host" or "host:port".
  const std::string& serviceHost() const { return host_; }
  // The time by the API's clock: what a Retry-After date is measured from.
  absl::Time now() const { return clock_(); }

 private:
  // A signed request, as every operation but enrolment makes. A 401 makes the device enrol
  // again and repeat the request, once.
  template <class Body, class Out>
  Status post(const Context& ctx, serviceOperation op, const Body& body, Out& out);
  // Sends `body` (already encoded) and returns the reply's raw "data".
  Result<Json> exchange(const Context& ctx, serviceOperation op, std::string body,
                        const deviceIdentity* signWith) const;
  // Adds the four signing headers for this exact request.
  Status authorize(const deviceIdentity& id, httpRequest& request, std::string_view path) const;
  // The enrolment in progress, which its callers wait for (enrollment.cpp).
  class enrolment;
  // Starts an enrolment with the stored key on the enrolment thread; fails when no thread can
  // be made.
  Result<std::shared_ptr<enrolment>> startEnrolment() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // The enrolment thread's work: enrols with `key` (a new one when empty), saves and installs
  // the identity, and tells everyone waiting for `e`.
  void enrolOnThread(const std::shared_ptr<enrolment>& e, const Bytes& key) ABSL_LOCKS_EXCLUDED(mu);
  // The challenge and enrol exchanges. Touches no shared state.
  Result<deviceIdentity> enroll(const Context& ctx, const Bytes& storedKey) const;
  // After a 401: the stored identity needs enrolling again, unless another task already did.
  void forgetEnrollment(const std::string& usedDeviceID);

  const std::string host_;
  const bool hostValid_;
  const Clock clock_;
  std::unique_ptr<httpClient> client_;

  // Held only to read or replace what it guards, never across a request.
  mutable Mutex mu;
  deviceIdentity identity ABSL_GUARDED_BY(mu);  // replaced after each enrolment
  Persist persist ABSL_GUARDED_BY(mu);
  // The enrolment in progress, null when none: a caller that needs one while it runs waits for
  // it instead of enrolling the device again. Set by the caller that starts it, cleared by the
  // enrolment thread once the outcome is installed.
  std::shared_ptr<enrolment> enrolling ABSL_GUARDED_BY(mu);
  // Runs the enrolments, one at a time; joined before the next starts and by ~API.
  std::thread enroller ABSL_GUARDED_BY(mu);
  // What enrolments run under: as long as the client lives, whoever started one.
  const Context life_;
};

template <class Body, class Out>
Status API::sendJSON(const Context& ctx, serviceOperation op, const Body& body, Out& out,
                     const deviceIdentity* signWith) const {
  auto encoded = encodeJSON(body);
  if (!encoded) return std::unexpected(encoded.error());
  auto data = exchange(ctx, op, std::move(*encoded), signWith);
  if (!data) return std::unexpected(data.error());
  auto decoded = decodeJSON(*data, out);
  if (!decoded) {
    logWarn("service", "POST %s%s: reply data unusable: %s", kServicePathPrefix, op.path, decoded.error().message);
  }
  return decoded;
}

template <class Body, class Out>
Status API::post(const Context& ctx, serviceOperation op, const Body& body, Out& out) {
  auto id = ensureIdentity(ctx);
  if (!id) return std::unexpected(id.error());
  auto sent = sendJSON(ctx, op, body, out, &*id);
  if (sent || !sent.error().api || sent.error().api->status != 401) return sent;
  forgetEnrollment(id->DeviceID);
  auto again = ensureIdentity(ctx);
  if (!again) return std::unexpected(again.error());
  return sendJSON(ctx, op, body, out, &*again);
}

}  // namespace solvarine
