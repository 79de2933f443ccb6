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
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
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

// The smaller of the client's own limit and what is left of the caller's deadline; nothing
// when the deadline has already passed.
std::optional<long> timeoutMs(const Context& ctx) {
  using namespace std::chrono;
  auto limit = duration_cast<milliseconds>(kRequestTimeout);
  if (auto deadline = ctx.deadline()) {
    auto left = duration_cast<milliseconds>(*deadline - Context::Clock::now());
    if (left <= milliseconds(0)) return std::nullopt;
    limit = std::min(limit, left);
  }
  return static_cast<long>(std::max<long long>(limit.count(), 1));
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

// A POST of `r` on `easy`, on top of the transport every connection gets.
bool configureRequest(CURL* easy, CURLSH* share, const trustStore& trust, const httpRequest& r,
                      curl_slist* headers, long timeout, Transfer& t) {
  curl_easy_reset(easy);
  bool ok = configureTransport(easy, share, trust);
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

Result<httpResponse> httpClient::post(const Context& ctx, const httpRequest& request) {
  auto timeout = timeoutMs(ctx);
  if (!pool_->share()) return networkFailure("libcurl could not be set up");
  if (!timeout) return networkFailure("the caller's deadline had passed");
  if (ctx.cancelled()) return networkFailure("cancelled");
  if (!safeHeaders(request)) return networkFailure("a header holds a control character");
  Slist headers = headerList(request);
  auto slot = pool_->checkout();
  if (!headers || !slot) return networkFailure();

  Transfer t;
  CURLcode result = CURLE_FAILED_INIT;
  if (configureRequest(slot->easy, pool_->share(), trust_, request, headers.get(), *timeout, t)) {
    result = slot->run(ctx);
  }
  httpResponse response;
  std::string why;
  if (result == CURLE_OK) {
    response.retryAfter = retryAfterHeader(slot->easy);
  } else if (!t.overflow) {
    why = transferFailure(slot->easy, result, t.errorText, ctx, request.url);
  }
  // The error buffer belongs to this transfer only; the slot may serve another request next.
  curl_easy_setopt(slot->easy, CURLOPT_ERRORBUFFER, nullptr);
  pool_->checkin(std::move(slot));

  if (t.overflow) return invalidResponse(absl::StrFormat("reply longer than %d bytes", kMaxReplyBytes));
  if (result != CURLE_OK) {
    return t.headComplete ? invalidResponse("reply cut short: " + why) : networkFailure(why);
  }
  if (!t.headComplete) return networkFailure("no reply");
  response.status = t.status;
  response.body = std::move(t.body);
  return response;
}

}  // namespace solvarine
