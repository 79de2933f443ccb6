#include "service/http_client.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "absl/strings/str_format.h"
#include "core/text.h"
#include "service/proxy_environment.h"
#include "service/service_host.h"

namespace solvarine {
namespace {

constexpr long kPollSliceMs = 1000;  // the longest a transfer waits without looking at its context
constexpr size_t kMaxIdleSlots = 4;

std::unexpected<Error> networkFailure(std::string detail = {}) {
  return fail("network request failed", std::move(detail));
}
std::unexpected<Error> invalidResponse(std::string detail = {}) {
  return fail("invalid response", std::move(detail));
}

bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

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

// The host part of an https URL, as NO_PROXY is matched against it.
std::string_view urlHost(std::string_view url) {
  url.remove_prefix(std::min(url.size(), std::string_view("https://").size()));
  return serviceHostName(url.substr(0, url.find('/')));
}

// What went wrong with a transfer, for the diagnostics log: curl's own words, the certificate
// check's verdict (the service's and the proxy's), and the proxy the transfer went through.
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

// Lets a cancelling thread wake the transfer's poll, and only while the transfer runs: the
// context may call back after the transfer has ended and its slot serves another request.
class Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void wake() {
    std::lock_guard lock(mu_);
    if (multi_) curl_multi_wakeup(multi_);
  }
  void disarm() {
    std::lock_guard lock(mu_);
    multi_ = nullptr;
  }

 private:
  std::mutex mu_;
  CURLM* multi_;
};

// Drives the transfer of `easy`, already added to `multi`, until it ends or `ctx` is cancelled
// (then CURLE_ABORTED_BY_CALLBACK). The handle stays added.
CURLcode perform(CURLM* multi, CURL* easy, const Context& ctx) {
  auto waker = std::make_shared<Waker>(multi);
  // Cancellation wakes the poll below at once; deadlines are already in CURLOPT_TIMEOUT_MS.
  Context::Registration wake = ctx.onCancel([waker] { waker->wake(); });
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
  waker->disarm();
  return result;
}

}  // namespace

// libcurl's share handle calls back for every access to shared data; one mutex per kind.
struct httpClient::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* s = static_cast<Share*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) s->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto* s = static_cast<Share*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) s->locks[data].unlock();
  }

  Share() {
    if (!curlReady()) return;
    handle = curl_share_init();
    if (!handle) return;
    // Connections are deliberately not shared: libcurl does not support one connection cache
    // used by transfers on several threads at once. Each slot keeps its own instead.
    bool ok = curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock) == CURLSHE_OK &&
              curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock) == CURLSHE_OK &&
              curl_share_setopt(handle, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(handle);
      handle = nullptr;
    }
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

struct httpClient::Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  Slot() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Slot() {
    if (multi) curl_multi_cleanup(multi);  // closes the cached connection
    if (easy) curl_easy_cleanup(easy);
  }
  bool usable() const { return multi && easy; }

  bool configure(CURLSH* share, const trustStore& trust, const httpRequest& r, curl_slist* headers,
                 long timeout, Transfer& t);
  // Runs the transfer until it ends or `ctx` is cancelled (then CURLE_ABORTED_BY_CALLBACK).
  CURLcode run(const Context& ctx);
};

namespace {

// What every connection to the service gets, requests and the stream alike: https only, one
// HTTP version, certificates verified against the trust store (the proxy's too), and proxies
// from the environment.
bool configureTransport(CURL* easy, CURLSH* share, const trustStore& trust) {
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
  return ok;
}

}  // namespace

bool httpClient::Slot::configure(CURLSH* share, const trustStore& trust, const httpRequest& r,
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

CURLcode httpClient::Slot::run(const Context& ctx) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = perform(multi, easy, ctx);
  curl_multi_remove_handle(multi, easy);
  return result;
}

void httpRequest::setHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

trustStore trustStoreFromEnvironment() {
  trustStore t;
  if (const char* f = std::getenv("SSL_CERT_FILE")) t.caFile = f;
  if (const char* d = std::getenv("SSL_CERT_DIR")) t.caDir = d;
  return t;
}

std::string describeTrustStore(const trustStore& trust) {
  auto path = [](const char* name, const std::string& p) {
    return absl::StrFormat("%s=%s%s", name, p, ::access(p.c_str(), R_OK) == 0 ? "" : " (cannot be read)");
  };
  if (!trust.caFile.empty() || !trust.caDir.empty()) {
    std::string out;
    if (!trust.caFile.empty()) out = path("SSL_CERT_FILE", trust.caFile);
    if (!trust.caDir.empty()) out += (out.empty() ? "" : ", ") + path("SSL_CERT_DIR", trust.caDir);
    return out;
  }
  std::string out = "the system's";
  if (!curlReady()) return out;
  CURL* easy = curl_easy_init();
  if (!easy) return out;
  char* file = nullptr;
  char* dir = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &file) != CURLE_OK) file = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &dir) != CURLE_OK) dir = nullptr;
  if (file && dir) out += absl::StrFormat(" (%s, %s)", file, dir);
  if (file && !dir) out += absl::StrFormat(" (%s)", file);
  if (!file && dir) out += absl::StrFormat(" (%s)", dir);
  curl_easy_cleanup(easy);
  return out;
}

httpClient::httpClient(trustStore trust) : trust_(std::move(trust)), share_(std::make_unique<Share>()) {}

httpClient::~httpClient() {
  idle_.clear();  // every easy handle lets go of the share before it is cleaned up
  share_.reset();
}

std::unique_ptr<httpClient::Slot> httpClient::checkout() {
  {
    std::lock_guard lock(poolMu_);
    if (!idle_.empty()) {
      auto slot = std::move(idle_.back());
      idle_.pop_back();
      return slot;
    }
  }
  auto slot = std::make_unique<Slot>();
  if (!slot->usable()) return nullptr;
  return slot;
}

void httpClient::checkin(std::unique_ptr<Slot> slot) {
  std::lock_guard lock(poolMu_);
  if (idle_.size() < kMaxIdleSlots) idle_.push_back(std::move(slot));
}

Result<httpResponse> httpClient::post(const Context& ctx, const httpRequest& request) {
  auto timeout = timeoutMs(ctx);
  if (!share_->handle) return networkFailure("libcurl could not be set up");
  if (!timeout) return networkFailure("the caller's deadline had passed");
  if (ctx.cancelled()) return networkFailure("cancelled");
  if (!safeHeaders(request)) return networkFailure("a header holds a control character");
  Slist headers = headerList(request);
  auto slot = checkout();
  if (!headers || !slot) return networkFailure();

  Transfer t;
  CURLcode result = CURLE_FAILED_INIT;
  if (slot->configure(share_->handle, trust_, request, headers.get(), *timeout, t)) {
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
  checkin(std::move(slot));

  if (t.overflow) return invalidResponse(absl::StrFormat("reply longer than %d bytes", kMaxReplyBytes));
  if (result != CURLE_OK) {
    return t.headComplete ? invalidResponse("reply cut short: " + why) : networkFailure(why);
  }
  if (!t.headComplete) return networkFailure("no reply");
  response.status = t.status;
  response.body = std::move(t.body);
  return response;
}

// The connection lives in the multi handle's cache for as long as the transfer stays added.
struct tlsConnection::Handles {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  bool added = false;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);  // closes the connection
  }
};

tlsConnection::tlsConnection(std::unique_ptr<Handles> h) : h_(std::move(h)) {}
tlsConnection::~tlsConnection() = default;

int tlsConnection::socket() const {
  curl_socket_t s = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(h_->easy, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK) return -1;
  return s == CURL_SOCKET_BAD ? -1 : static_cast<int>(s);
}

tlsConnection::io tlsConnection::send(const char* data, size_t len, size_t& n) {
  n = 0;
  CURLcode rc = curl_easy_send(h_->easy, data, len, &n);
  if (rc == CURLE_AGAIN) return io::again;
  return rc == CURLE_OK ? io::done : io::failed;
}

tlsConnection::io tlsConnection::recv(char* data, size_t len, size_t& n) {
  n = 0;
  CURLcode rc = curl_easy_recv(h_->easy, data, len, &n);
  if (rc == CURLE_AGAIN) return io::again;
  if (rc != CURLE_OK) return io::failed;
  return n == 0 && len > 0 ? io::closed : io::done;
}

Result<std::unique_ptr<tlsConnection>> httpClient::connect(const Context& ctx,
                                                           const std::string& authority,
                                                           std::chrono::milliseconds timeout) {
  if (!share_->handle || ctx.cancelled() || timeout.count() <= 0) return networkFailure();
  auto h = std::make_unique<tlsConnection::Handles>();
  if (!h->multi || !h->easy) return networkFailure();
  const std::string url = "https://" + authority + "/";
  auto set = [&](CURLoption option, auto value) {
    return curl_easy_setopt(h->easy, option, value) == CURLE_OK;
  };
  bool ok = configureTransport(h->easy, share_->handle, trust_) && set(CURLOPT_URL, url.c_str()) &&
            set(CURLOPT_CONNECT_ONLY, 1L) && set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) &&
            set(CURLOPT_ERRORBUFFER, h->errorText);
  if (!ok || curl_multi_add_handle(h->multi, h->easy) != CURLM_OK) return networkFailure();
  h->added = true;
  // The transfer stays added once done: libcurl finds a connect-only connection for
  // curl_easy_send and curl_easy_recv through the multi handle its transfer belongs to.
  if (CURLcode result = perform(h->multi, h->easy, ctx); result != CURLE_OK) {
    return networkFailure(transferFailure(h->easy, result, h->errorText, ctx, url));
  }
  std::unique_ptr<tlsConnection> conn(new tlsConnection(std::move(h)));
  if (conn->socket() < 0) return networkFailure();
  return conn;
}

}  // namespace solvarine
