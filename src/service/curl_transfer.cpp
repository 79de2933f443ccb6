#include "service/curl_transfer.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "absl/strings/str_format.h"
#include "core/mutex.h"
#include "service/proxy_environment.h"
#include "service/service_host.h"

namespace solvarine {
namespace {

// The longest performTransfer's poll (the stream's connection) sleeps before it looks at its
// context again. Cancellation wakes the poll at once and libcurl's own time-out
// (CURLOPT_TIMEOUT_MS) ends the transfer, so all the slice drives is how soon a context deadline
// earlier than that time-out is seen. Requests do not use it: httpClient::post sleeps until the
// moment it must hedge, or until the request's end.
constexpr long kPollSliceMs = 1000;

// The host part of an https URL, as NO_PROXY is matched against it.
std::string_view urlHost(std::string_view url) {
  url.remove_prefix(std::min(url.size(), std::string_view("https://").size()));
  return serviceHostName(url.substr(0, url.find('/')));
}

}  // namespace

bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

std::unexpected<Error> networkFailure(std::string detail, errorCode code) {
  auto failure = fail("network request failed", std::move(detail));
  failure.error().code = code;
  return failure;
}
std::unexpected<Error> invalidResponse(std::string detail) {
  return fail("invalid response", std::move(detail));
}

bool configureTransport(CURL* easy, CURLSH* share, const trustStore& trust, bool freshDNS) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_SHARE, share);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  // A resolver thread stuck on a dead DNS server must not hold up a cancelled request.
  set(CURLOPT_QUICK_EXIT, 1L);
  // Also keeps ALPN to http/1.1, which the stream's upgrade needs.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!trust.caFile.empty()) {
    set(CURLOPT_CAINFO, trust.caFile.c_str());
    set(CURLOPT_PROXY_CAINFO, trust.caFile.c_str());
  }
  if (!trust.caDir.empty()) {
    set(CURLOPT_CAPATH, trust.caDir.c_str());
    set(CURLOPT_PROXY_CAPATH, trust.caDir.c_str());
  }
  // CURLOPT_PROXY stays unset, so libcurl takes the proxy from https_proxy, HTTPS_PROXY,
  // all_proxy or ALL_PROXY, honouring NO_PROXY. A proxy's CONNECT reply is kept out of the
  // header callback, which must see the service's reply only.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  // Zero makes every shared answer stale, so the name is resolved again (and the new answer
  // shared); the share handle itself cannot be swapped while the stream uses it.
  if (freshDNS) set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  return ok;
}

// Lets a cancelling thread wake the transfer's poll, and only while the transfer runs: the
// context may call back after the transfer has ended and its handles serve another request.
class wakeOnCancel::Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void wake() {
    MutexLock lock(mu_);
    if (multi_) curl_multi_wakeup(multi_);
  }
  void disarm() {
    MutexLock lock(mu_);
    multi_ = nullptr;
  }

 private:
  Mutex mu_;
  CURLM* multi_ ABSL_GUARDED_BY(mu_);
};

wakeOnCancel::wakeOnCancel(CURLM* multi, const Context& ctx)
    : waker_(std::make_shared<Waker>(multi)),
      registration_(ctx.onCancel([waker = waker_] { waker->wake(); })) {}

wakeOnCancel::~wakeOnCancel() { waker_->disarm(); }

CURLcode performTransfer(CURLM* multi, CURL* easy, const Context& ctx) {
  // Cancellation wakes the poll below at once; deadlines are already in CURLOPT_TIMEOUT_MS.
  wakeOnCancel wake(multi, ctx);
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      result = CURLE_FAILED_INIT;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) result = m->data.result;
      }
      break;
    }
    if (ctx.cancelled()) break;
    if (curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  return result;
}

errorCode failureCode(CURLcode code, const Context& ctx) {
  if (code == CURLE_OPERATION_TIMEDOUT) return errorCode::timedOut;
  if (code != CURLE_ABORTED_BY_CALLBACK) return errorCode::transport;
  // The transfer loop stops when the context counts as cancelled, which a passed deadline does.
  auto deadline = ctx.deadline();
  return deadline && Context::Clock::now() >= *deadline ? errorCode::timedOut : errorCode::other;
}

std::string transferFailure(CURL* easy, CURLcode code, const char* errorText, const Context& ctx,
                            std::string_view url) {
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    auto deadline = ctx.deadline();
    return deadline && Context::Clock::now() >= *deadline ? "the caller's deadline passed" : "cancelled";
  }
  std::string out = absl::StrFormat("curl error %d: %s", static_cast<int>(code),
                                    withoutCredentials(*errorText ? errorText : curl_easy_strerror(code)));
  // curl says "Couldn't connect to server" for a refusal and a time-out alike.
  long os = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os) == CURLE_OK && os != 0) {
    out += std::string("; system: ") + std::strerror(static_cast<int>(os));
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) {
    auto verdict = [&](CURLINFO info, const char* what) {
      long verify = X509_V_OK;
      if (curl_easy_getinfo(easy, info, &verify) == CURLE_OK && verify != X509_V_OK) {
        out += std::string("; ") + what + ": " + X509_verify_cert_error_string(verify);
      }
    };
    verdict(CURLINFO_SSL_VERIFYRESULT, "certificate check");
    verdict(CURLINFO_PROXY_SSL_VERIFYRESULT, "proxy certificate check");
  }
  return out + "; proxy: " + proxyInUse(urlHost(url));
}

}  // namespace solvarine
