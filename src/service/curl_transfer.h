#pragma once
// What every libcurl transfer to the service has in common, requests and the stream's connection
// alike: libcurl's one-time set-up, the TLS and proxy choices, driving a transfer under the
// caller's context, and the words for a failure in the diagnostics log. Internal to service/.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "service/trust_store.h"

namespace solvarine {

// libcurl's global set-up, done once by whoever comes first; false when it failed.
bool curlReady();

// The two failures a transfer reports to its caller; `detail` is for the diagnostics log. A
// network failure is a transport failure unless `code` says what else it was.
std::unexpected<Error> networkFailure(std::string detail = {}, errorCode code = errorCode::transport);
std::unexpected<Error> invalidResponse(std::string detail = {});
// The kind of network failure a transfer that ended with `code` under `ctx` was: timedOut when
// its time limit or the caller's deadline passed, other when the caller cancelled it, transport
// for everything else.
errorCode failureCode(CURLcode code, const Context& ctx);

// Sets on `easy` what every connection to the service gets: https only, HTTP/1.1, certificates
// verified against `trust` (the proxy's too), proxies from the environment, DNS answers and TLS
// sessions shared through `share` (the DNS answers not read when `freshDNS`: the network may
// have changed under them). False when libcurl refused an option.
bool configureTransport(CURL* easy, CURLSH* share, const trustStore& trust, bool freshDNS);

// While it lives, cancelling `ctx` wakes a curl_multi_poll on `multi` at once.
class wakeOnCancel {
 public:
  wakeOnCancel(CURLM* multi, const Context& ctx);
  ~wakeOnCancel();  // from then on, a cancellation touches the multi handle no more
  wakeOnCancel(const wakeOnCancel&) = delete;
  wakeOnCancel& operator=(const wakeOnCancel&) = delete;

 private:
  class Waker;
  std::shared_ptr<Waker> waker_;
  Context::Registration registration_;
};

// Drives the transfer of `easy`, already added to `multi`, until it ends or `ctx` is cancelled
// (then CURLE_ABORTED_BY_CALLBACK); cancellation wakes the wait at once. The handle stays added.
CURLcode performTransfer(CURLM* multi, CURL* easy, const Context& ctx);

// What went wrong with a transfer, for the diagnostics log: curl's own words, the certificate
// check's verdict (the service's and the proxy's), and the proxy the transfer went through.
std::string transferFailure(CURL* easy, CURLcode code, const char* errorText, const Context& ctx,
                            std::string_view url);

}  // namespace solvarine
