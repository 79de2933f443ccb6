// The request: one POST on a pooled connection, its reply head and body read through bounded
// callbacks, and what the caller is told when it fails.
#include "service/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "absl/strings/str_format.h"
#include "core/log.h"
#include "core/text.h"
#include "service/connection_pool.h"
#include "service/curl_transfer.h"

namespace solvarine {
namespace {

// What the callbacks learn while one transfer runs.
struct Transfer {
  char errorText[CURL_ERROR_SIZE] = {};  // curl's own words for a failure
  std::string body;
  bool overflow = false;
  int status = 0;
  bool headComplete = false;  // the final (non-1xx) status line and its headers have arrived
  bool replyStarted = false;  // any byte of a reply
  bool newConnection = false;  // libcurl opened a connection for this transfer
  bool gaveUp = false;  // the kept connection stayed silent for kReusedReplyWait
  std::chrono::steady_clock::time_point began;
};

// libcurl asks for every socket it opens: the transfer is not on a kept connection, or no
// longer (after its own resend on a new one).
int onSocket(void* user, curl_socket_t, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Transfer*>(user)->newConnection = true;
  return CURL_SOCKOPT_OK;
}

// Called about once a second while the transfer runs.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->newConnection || t->replyStarted) return 0;
  if (std::chrono::steady_clock::now() - t->began < kReusedReplyWait) return 0;
  t->gaveUp = true;
  return 1;  // aborts the transfer
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  t->replyStarted = true;
  if (t->body.size() + len > kMaxReplyBytes) {
    t->overflow = true;
    return 0;  // aborts the transfer: nothing beyond the limit is read
  }
  t->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->replyStarted = true;
  if (line.starts_with("HTTP/")) {
    // A new head begins (after a 1xx one, there is another).
    t->headComplete = false;
    t->status = 0;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) t->status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->headComplete = true;
  }
  return line.size();
}

// Header values come partly from the service (the device id); a line break in one would let
// it add headers of its own, so such a request is never sent.
bool safeHeaders(const httpRequest& r) {
  for (const auto& [name, value] : r.headers) {
    for (char c : name + value) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    if (name.empty() || name.find(':') != std::string::npos) return false;
  }
  return true;
}

// When a request begun now must be over: the client's own limit, or the caller's deadline
// when that comes first. Both attempts of a request share it.
Context::Clock::time_point requestEnd(const Context& ctx) {
  auto end = Context::Clock::now() + kRequestTimeout;
  if (auto deadline = ctx.deadline()) end = std::min(end, *deadline);
  return end;
}

// What is left until `end`; nothing when it has passed.
std::optional<long> timeoutMs(Context::Clock::time_point end) {
  using namespace std::chrono;
  auto left = duration_cast<milliseconds>(end - Context::Clock::now());
  if (left <= milliseconds(0)) return std::nullopt;
  return static_cast<long>(left.count());
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

Slist headerList(const httpRequest& r) {
  // An empty "Expect:" stops libcurl from waiting for a 100 Continue on larger bodies.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : r.headers) {
    if (!list) break;
    curl_slist* next = curl_slist_append(list, (name + ": " + value).c_str());
    if (!next) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = next;
  }
  return Slist(list);
}

std::string retryAfterHeader(CURL* easy) {
  curl_header* h = nullptr;
  // CURLH_HEADER: the final reply's own headers, not those of a proxy's CONNECT or a 1xx.
  if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h) return {};
  return h->value ? h->value : "";
}

// A POST of `r` on `easy`, on top of the transport every connection gets; on a new connection
// when `fresh`.
bool configureRequest(CURL* easy, CURLSH* share, const trustStore& trust, const httpRequest& r,
                      curl_slist* headers, long timeout, bool fresh, bool freshDNS, Transfer& t) {
  curl_easy_reset(easy);
  bool ok = configureTransport(easy, share, trust, freshDNS);
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, r.body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_TIMEOUT_MS, timeout);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_ERRORBUFFER, t.errorText);
  set(CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  set(CURLOPT_SOCKOPTFUNCTION, &onSocket);
  set(CURLOPT_SOCKOPTDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  set(CURLOPT_XFERINFODATA, &t);
  return ok;
}

}  // namespace

void httpRequest::setHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

httpClient::httpClient(trustStore trust)
    : trust_(std::move(trust)), pool_(std::make_unique<connectionPool>()) {}

httpClient::~httpClient() = default;

Result<httpResponse> httpClient::post(const Context& ctx, const httpRequest& request,
                                      const requestPreparer& prepare) {
  const auto end = requestEnd(ctx);
  // A request that must not be seen twice gets a connection of its own, so libcurl never
  // resends it and it never waits on a kept connection that may be dead.
  auto first = attempt(ctx, request, prepare, end, !request.repeatable);
  if (!first.gaveUp || ctx.cancelled()) return std::move(first.reply);
  logInfo("service", "no reply within %d s on a kept connection to %s: sending again on a new one",
          kReusedReplyWait.count(), request.url);
  return attempt(ctx, request, prepare, end, true).reply;
}

httpClient::attemptResult httpClient::attempt(const Context& ctx, const httpRequest& original,
                                              const requestPreparer& prepare,
                                              Context::Clock::time_point end, bool fresh) {
  auto timeout = timeoutMs(end);
  if (!pool_->share()) return {networkFailure("libcurl could not be set up")};
  if (!timeout) return {networkFailure("the caller's deadline had passed", errorCode::timedOut)};
  if (ctx.cancelled()) return {networkFailure("cancelled", errorCode::other)};
  httpRequest request = original;
  if (prepare) {
    if (auto ready = prepare(request); !ready) return {std::unexpected(ready.error())};
  }
  if (!safeHeaders(request)) return {networkFailure("a header holds a control character")};
  Slist headers = headerList(request);
  auto slot = pool_->checkout();
  if (!headers || !slot) return {networkFailure()};

  Transfer t;
  t.began = std::chrono::steady_clock::now();
  CURLcode result = CURLE_FAILED_INIT;
  if (configureRequest(slot->easy, pool_->share(), trust_, request, headers.get(), *timeout, fresh,
                       pool_->bypassDNS(), t)) {
    result = slot->run(ctx);
  }
  httpResponse response;
  std::string why;
  if (result == CURLE_OK) {
    response.retryAfter = retryAfterHeader(slot->easy);
    pool_->succeeded(*slot);
  } else if (t.gaveUp) {
    why = "no reply on a kept connection";
  } else if (!t.overflow) {
    why = transferFailure(slot->easy, result, t.errorText, ctx, request.url);
  }
  // The error buffer belongs to this transfer only; the slot may serve another request next.
  curl_easy_setopt(slot->easy, CURLOPT_ERRORBUFFER, nullptr);
  // A connection given up on is closed with its slot: it must serve nothing else.
  if (!t.gaveUp) pool_->checkin(std::move(slot));
  slot.reset();

  if (t.overflow) {
    return {invalidResponse(absl::StrFormat("reply longer than %d bytes", kMaxReplyBytes))};
  }
  if (t.gaveUp) return {networkFailure(why, errorCode::timedOut), true};
  if (result != CURLE_OK) {
    return {t.headComplete ? invalidResponse("reply cut short: " + why)
                           : networkFailure(why, failureCode(result, ctx))};
  }
  if (!t.headComplete) return {networkFailure("no reply")};
  response.status = t.status;
  response.body = std::move(t.body);
  return {std::move(response)};
}

size_t httpClient::networkChanged() { return pool_->flush(); }

void httpClient::watchWith(netWatcher* watcher) { pool_->watchWith(watcher); }

}  // namespace solvarine
