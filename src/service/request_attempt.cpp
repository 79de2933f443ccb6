// One attempt of a request: its options, its reply head and body read through bounded
// callbacks, and what the caller is told when it fails.
#include "service/request_attempt.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "absl/strings/str_format.h"
#include "service/connection_pool.h"
#include "service/curl_transfer.h"
#include "service/tcp_path.h"

namespace solvarine {

// What the callbacks learn while one transfer runs. Its member types are its own, not in an
// anonymous namespace: the release build compiles this file inside a unity batch, where g++
// rejects a named class with a member of an anonymous namespace's type (-Wsubobject-linkage).
struct requestAttempt::Transfer {
  struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  using Slist = std::unique_ptr<curl_slist, SlistFree>;

  explicit Transfer(transferSlot& s) : slot(s) {}
  transferSlot& slot;
  Slist headers;  // libcurl reads them until the transfer ends
  std::string body;  // libcurl sends it from here
  char errorText[CURL_ERROR_SIZE] = {};  // curl's own words for a failure
  std::string reply;
  bool overflow = false;
  int status = 0;
  bool headComplete = false;   // the final (non-1xx) status line and its headers have arrived
  bool replyStarted = false;   // any byte of a reply
  bool newConnection = false;  // libcurl opened a connection for this transfer
  long localPort = -1;         // of the connection the request goes out on
};

namespace {

using Transfer = requestAttempt::Transfer;

// libcurl asks for every socket it opens: the transfer is not on a kept connection, or no
// longer (after its own resend on a new one). The slot learns of it too.
int onSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    t->newConnection = true;
    t->slot.sockets.push_back(fd);
  }
  return CURL_SOCKOPT_OK;
}

// Called with the connection chosen, new or kept, just before the request goes out on it.
int onConnected(void* user, char*, char*, int, int localPort) {
  static_cast<Transfer*>(user)->localPort = localPort;
  return CURL_PREREQFUNC_OK;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  t->replyStarted = true;
  if (t->reply.size() + len > kMaxReplyBytes) {
    t->overflow = true;
    return 0;  // aborts the transfer: nothing beyond the limit is read
  }
  t->reply.append(data, len);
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

Transfer::Slist headerList(const httpRequest& r) {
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
  return Transfer::Slist(list);
}

std::string retryAfterHeader(CURL* easy) {
  curl_header* h = nullptr;
  // CURLH_HEADER: the final reply's own headers, not those of a proxy's CONNECT or a 1xx.
  if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h) return {};
  return h->value ? h->value : "";
}

}  // namespace

requestAttempt::requestAttempt(transferSlot& slot, CURL* easy)
    : slot_(slot), easy_(easy), t_(std::make_unique<Transfer>(slot)) {}

requestAttempt::~requestAttempt() { abandon(); }

Status requestAttempt::start(CURLSH* share, const trustStore& trust, const httpRequest& r,
                             long timeoutMs, bool fresh, bool freshDNS) {
  if (!easy_) return networkFailure("libcurl could not make a handle");
  if (!safeHeaders(r)) return networkFailure("a header holds a control character");
  t_->headers = headerList(r);
  if (!t_->headers) return networkFailure("no memory for the headers");
  t_->body = r.body;
  url_ = r.url;
  curl_easy_reset(easy_);
  bool ok = configureTransport(easy_, share, trust, freshDNS);
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK;
  };
  Transfer* t = t_.get();
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, t->body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  set(CURLOPT_HTTPHEADER, t->headers.get());
  set(CURLOPT_TIMEOUT_MS, timeoutMs);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, t);
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, t);
  set(CURLOPT_ERRORBUFFER, t->errorText);
  set(CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  set(CURLOPT_SOCKOPTFUNCTION, &onSocket);
  set(CURLOPT_SOCKOPTDATA, t);
  set(CURLOPT_PREREQFUNCTION, &onConnected);
  set(CURLOPT_PREREQDATA, t);
  // The connection outlives the attempt in the slot's cache; the slot hears of its end.
  set(CURLOPT_CLOSESOCKETFUNCTION, &transferSlot::closeSocket);
  set(CURLOPT_CLOSESOCKETDATA, &slot_);
  if (!ok) return networkFailure("libcurl refused an option");
  if (curl_multi_add_handle(slot_.multi, easy_) != CURLM_OK) return networkFailure("libcurl refused the transfer");
  running_ = true;
  began_ = std::chrono::steady_clock::now();
  return {};
}

void requestAttempt::finish(CURLcode result) {
  result_ = result;
  if (running_) curl_multi_remove_handle(slot_.multi, easy_);
  running_ = false;
  // The error buffer belongs to this attempt only; the handle may serve another request next.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
}

void requestAttempt::abandon() {
  if (running_) finish(CURLE_ABORTED_BY_CALLBACK);
}

bool requestAttempt::onKeptConnection() const { return !t_->newConnection; }

bool requestAttempt::replyStarted() const { return t_->replyStarted; }

int requestAttempt::socket() const { return socketWithLocalPort(slot_.sockets, t_->localPort); }

bool requestAttempt::answered() const {
  return !running_ && (result_ == CURLE_OK || t_->overflow || t_->headComplete);
}

Result<httpResponse> requestAttempt::outcome(const Context& ctx) {
  if (t_->overflow) {
    return invalidResponse(absl::StrFormat("reply longer than %d bytes", kMaxReplyBytes));
  }
  if (result_ != CURLE_OK) {
    std::string why = transferFailure(easy_, result_, t_->errorText, ctx, url_);
    return t_->headComplete ? invalidResponse("reply cut short: " + why)
                            : networkFailure(why, failureCode(result_, ctx));
  }
  if (!t_->headComplete) return networkFailure("no reply");
  httpResponse response;
  response.status = t_->status;
  response.body = std::move(t_->reply);
  response.retryAfter = retryAfterHeader(easy_);
  return response;
}

}  // namespace solvarine
