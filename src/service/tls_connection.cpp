// The connection itself, and httpClient::connect, which opens one with libcurl's connect-only
// mode through the same transport choices as every request.
#include "service/tls_connection.h"

#include <curl/curl.h>

#include "service/connection_pool.h"
#include "service/curl_transfer.h"
#include "service/http_client.h"

namespace solvarine {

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

namespace {
std::string infoText(CURL* easy, CURLINFO info) {
  char* text = nullptr;
  if (curl_easy_getinfo(easy, info, &text) != CURLE_OK || !text) return {};
  return text;
}
}  // namespace

std::string tlsConnection::peerAddress() const { return infoText(h_->easy, CURLINFO_PRIMARY_IP); }
std::string tlsConnection::localAddress() const { return infoText(h_->easy, CURLINFO_LOCAL_IP); }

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
  if (!pool_->share() || ctx.cancelled() || timeout.count() <= 0) return networkFailure();
  auto h = std::make_unique<tlsConnection::Handles>();
  if (!h->multi || !h->easy) return networkFailure();
  const std::string url = "https://" + authority + "/";
  auto set = [&](CURLoption option, auto value) {
    return curl_easy_setopt(h->easy, option, value) == CURLE_OK;
  };
  bool ok = configureTransport(h->easy, pool_->share(), trust_, pool_->bypassDNS()) && set(CURLOPT_URL, url.c_str()) &&
            set(CURLOPT_CONNECT_ONLY, 1L) && set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) &&
            set(CURLOPT_ERRORBUFFER, h->errorText);
  if (!ok || curl_multi_add_handle(h->multi, h->easy) != CURLM_OK) return networkFailure();
  h->added = true;
  // The transfer stays added once done: libcurl finds a connect-only connection for
  // curl_easy_send and curl_easy_recv through the multi handle its transfer belongs to.
  if (CURLcode result = performTransfer(h->multi, h->easy, ctx); result != CURLE_OK) {
    return networkFailure(transferFailure(h->easy, result, h->errorText, ctx, url),
                          failureCode(result, ctx));
  }
  std::unique_ptr<tlsConnection> conn(new tlsConnection(std::move(h)));
  if (conn->socket() < 0) return networkFailure();
  return conn;
}

}  // namespace solvarine
