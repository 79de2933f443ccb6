#pragma once
// Every wait of the live feed in one place. Production values by default; tests shorten them,
// or record the worker's waits instead of sleeping through them.

#include <chrono>
#include <functional>

#include "core/context.h"

namespace solvarine {

// One stream connection (market_stream.h).
struct streamTimings {
  std::chrono::milliseconds handshake{15000};  // connecting, TLS and the upgrade together
  std::chrono::milliseconds silence{65000};    // read deadline, moved by every message and ping
  std::chrono::milliseconds pongWrite{5000};   // write deadline of each answer to a ping
  // How long the connection is probed after a network change (link_check.h): long enough for
  // its probes and user time-out to end a dead one.
  std::chrono::milliseconds linkCheck{6000};
};

// The feed worker between stream attempts (reconnect_policy.h).
struct reconnectTimings {
  std::chrono::milliseconds firstRetry{5000};     // back-off after an attempt; doubles each time
  std::chrono::milliseconds longestRetry{120000};  // where the doubling stops
  std::chrono::milliseconds fetchSpacing{30000};  // by the wall clock, between price fetches
};

struct feedTimings {
  reconnectTimings reconnect;
  streamTimings stream;
  // Waits `d` unless `ctx` is cancelled first (then false). Context::sleepFor when empty.
  std::function<bool(const Context& ctx, std::chrono::milliseconds d)> wait;
};

}  // namespace solvarine
