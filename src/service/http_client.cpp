// The request: one attempt on a pooled connection, and a second on a new connection beside it
// when the first is slow on a kept one (a hedged request).
#include "service/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/log.h"
#include "core/text.h"
#include "service/connection_pool.h"
#include "service/curl_transfer.h"
#include "service/request_attempt.h"
#include "service/tcp_path.h"

namespace solvarine {
namespace {

using Clock = Context::Clock;

// When a request begun now must be over: the client's own limit, or the caller's deadline
// when that comes first. Both attempts of a request share it.
Clock::time_point requestEnd(const Context& ctx) {
  auto end = Clock::now() + kRequestTimeout;
  if (auto deadline = ctx.deadline()) end = std::min(end, *deadline);
  return end;
}

// What is left until `t`; nothing when it has passed.
std::optional<long> millisecondsUntil(Clock::time_point t) {
  using namespace std::chrono;
  auto left = duration_cast<milliseconds>(t - Clock::now());
  if (left <= milliseconds(0)) return std::nullopt;
  return static_cast<long>(left.count());
}

// Why a request's context ended it, for the log.
const char* cancelled(const Context& ctx) {
  auto deadline = ctx.deadline();
  return deadline && Clock::now() >= *deadline ? "the caller's deadline passed" : "cancelled";
}

const char* verdictWords(pathVerdict v) {
  switch (v) {
    case pathVerdict::dead:
      return "its bytes are not acknowledged and the kernel is retransmitting them: dropped";
    case pathVerdict::delivered:
      return "the other end's kernel has the request: kept open";
    case pathVerdict::unknown:
      break;
  }
  return "kept open";
}

}  // namespace

// The attempts of one request on one slot: the first, and the hedge when it comes to that.
// Both run in the slot's multi handle, driven by one loop on the caller's thread.
class httpClient::race {
 public:
  race(httpClient& client, transferSlot& slot, const Context& ctx, const httpRequest& request,
       const requestPreparer& prepare)
      : client_(client),
        slot_(slot),
        ctx_(ctx),
        request_(request),
        prepare_(prepare),
        end_(requestEnd(ctx)),
        first_(slot, slot.easy),
        second_(slot, slot.spareEasy()) {}

  Result<httpResponse> run();

 private:
  // Readies and starts `a`, on a new connection when `fresh`.
  Status start(requestAttempt& a, bool fresh);
  // The reply of `a`, which has finished; the other attempt, if still running, is cancelled.
  Result<httpResponse> settle(requestAttempt& a);
  // Whether the first attempt may still be hedged: safe to repeat, not hedged yet, running on a
  // kept connection with no byte of a reply so far.
  bool hedgeable() const;
  // Starts the second attempt, and drops the first when the kernel says it is dead.
  void hedge();
  // How long the loop may sleep: until the hedge is due, else until the request's end.
  long sleepMs() const;

  httpClient& client_;
  transferSlot& slot_;
  const Context& ctx_;
  const httpRequest& request_;
  const requestPreparer& prepare_;
  const Clock::time_point end_;
  requestAttempt first_, second_;
  bool hedged_ = false;
  std::optional<Result<httpResponse>> failure_;  // of the attempt that failed last
};

Status httpClient::race::start(requestAttempt& a, bool fresh) {
  auto timeout = millisecondsUntil(end_);
  if (!timeout) return networkFailure("the caller's deadline had passed", errorCode::timedOut);
  if (ctx_.cancelled()) return networkFailure("cancelled", failureCode(CURLE_ABORTED_BY_CALLBACK, ctx_));
  httpRequest prepared = request_;
  if (prepare_) {
    if (auto ready = prepare_(prepared); !ready) return ready;
  }
  return a.start(client_.pool_->share(), client_.trust_, prepared, *timeout, fresh,
                 client_.pool_->bypassDNS());
}

Result<httpResponse> httpClient::race::settle(requestAttempt& a) {
  requestAttempt& other = &a == &first_ ? second_ : first_;
  if (other.running()) {
    other.abandon();
    logDebug("service", "%s attempt answered first; the other cancelled",
             &a == &first_ ? "the first" : "the second");
  }
  auto reply = a.outcome(ctx_);
  if (reply) client_.pool_->succeeded(slot_, a.easy());
  return reply;
}

bool httpClient::race::hedgeable() const {
  return request_.repeat == repeatable::safe && !hedged_ && first_.running() &&
         first_.onKeptConnection() && !first_.replyStarted();
}

void httpClient::race::hedge() {
  hedged_ = true;
  pathVerdict verdict = pathVerdict::unknown;
  if (auto progress = tcpProgressOf(first_.socket())) verdict = judgePath(*progress);
  logInfo("service", "no reply within %d s on a kept connection to %s: a second attempt on a new "
          "connection; the first: %s", kHedgeAfter.count(), request_.url, verdictWords(verdict));
  if (verdict == pathVerdict::dead) first_.abandon();
  if (auto started = start(second_, true); !started) {
    logWarn("service", "the second attempt could not start: %s", described(started.error()));
    failure_ = std::unexpected(started.error());
  }
}

long httpClient::race::sleepMs() const {
  Clock::time_point until = end_;
  if (hedgeable()) until = std::min(until, first_.began() + kHedgeAfter);
  // libcurl cuts the poll short for its own timers; a millisecond more makes sure the moment
  // has passed when the loop looks.
  return millisecondsUntil(until).value_or(0) + 1;
}

Result<httpResponse> httpClient::race::run() {
  // A request that must not be seen twice gets a connection of its own, so libcurl never
  // resends it and it never waits on a kept connection that may be dead.
  if (auto started = start(first_, request_.repeat == repeatable::never); !started) {
    return std::unexpected(started.error());
  }
  // Cancellation wakes the poll below at once; deadlines are in each attempt's time-out.
  wakeOnCancel wake(slot_.multi, ctx_);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(slot_.multi, &running) != CURLM_OK) return networkFailure("libcurl failed");
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(slot_.multi, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      requestAttempt& a = m->easy_handle == first_.easy() ? first_ : second_;
      a.finish(m->data.result);
      if (a.answered()) return settle(a);
      failure_ = a.outcome(ctx_);  // the other attempt, if running, may still answer
    }
    if (!first_.running() && !second_.running()) {
      return failure_ ? std::move(*failure_) : networkFailure("no attempt running");
    }
    if (ctx_.cancelled()) {
      return networkFailure(cancelled(ctx_), failureCode(CURLE_ABORTED_BY_CALLBACK, ctx_));
    }
    if (hedgeable() && Clock::now() - first_.began() >= kHedgeAfter) hedge();
    if (curl_multi_poll(slot_.multi, nullptr, 0, static_cast<int>(sleepMs()), nullptr) != CURLM_OK) {
      return networkFailure("libcurl failed");
    }
  }
}

void httpRequest::setHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

httpClient::httpClient(trustStore trust)
    : trust_(std::move(trust)), pool_(std::make_unique<connectionPool>()) {}

httpClient::~httpClient() = default;

Result<httpResponse> httpClient::post(const Context& ctx, const httpRequest& request,
                                      const requestPreparer& prepare) {
  if (!pool_->share()) return networkFailure("libcurl could not be set up");
  auto slot = pool_->checkout();
  if (!slot) return networkFailure();
  Result<httpResponse> reply = race(*this, *slot, ctx, request, prepare).run();
  // Both attempts are out of the multi handle now; a cancelled one took its connection along.
  pool_->checkin(std::move(slot));
  return reply;
}

size_t httpClient::networkChanged() { return pool_->flush(); }

void httpClient::watchWith(netWatcher* watcher) { pool_->watchWith(watcher); }

}  // namespace solvarine
