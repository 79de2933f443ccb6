#pragma once
// One attempt of a request: a POST on one easy handle of a transfer slot, what libcurl's
// callbacks learn while it runs, and what it comes to. httpClient::post runs one, and a second
// on a new connection when the first is slow on a kept one. Internal to service/.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "service/http_client.h"
#include "service/trust_store.h"

namespace solvarine {

struct transferSlot;

class requestAttempt {
 public:
  struct Transfer;  // what libcurl's callbacks learn while the transfer runs

  // An attempt that will run on `easy`, one of `slot`'s handles.
  requestAttempt(transferSlot& slot, CURL* easy);
  ~requestAttempt();  // takes the handle out of the multi handle, if it is still running
  requestAttempt(const requestAttempt&) = delete;
  requestAttempt& operator=(const requestAttempt&) = delete;

  // Sets the handle up for `request` (already prepared) and adds it to the slot's multi handle;
  // on a new connection when `fresh`, over after `timeoutMs`, not trusting shared DNS answers
  // when `freshDNS`. Fails with "network request failed" when it could not be set up.
  Status start(CURLSH* share, const trustStore& trust, const httpRequest& request,
               long timeoutMs, bool fresh, bool freshDNS);
  // libcurl's verdict on the transfer: the handle leaves the multi handle.
  void finish(CURLcode result);
  // Takes a running attempt out: libcurl closes its connection, which has half a transfer on it.
  void abandon();

  CURL* easy() const { return easy_; }
  bool running() const { return running_; }
  std::chrono::steady_clock::time_point began() const { return began_; }
  // On a connection an earlier request left open, not one opened for this attempt.
  bool onKeptConnection() const;
  // Some byte of a reply has arrived.
  bool replyStarted() const;
  // The socket of the connection the request went out on; -1 when unknown.
  int socket() const;
  // A finished attempt that got a reply, whole or not: the request needs no other attempt.
  bool answered() const;
  // What a finished attempt comes to: the reply (taken out of the attempt), or the failure its
  // caller is told.
  Result<httpResponse> outcome(const Context& ctx);

 private:
  transferSlot& slot_;
  CURL* const easy_;
  std::unique_ptr<Transfer> t_;  // where the callbacks write; fixed while the transfer runs
  std::string url_;
  bool running_ = false;
  CURLcode result_ = CURLE_FAILED_INIT;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace solvarine
