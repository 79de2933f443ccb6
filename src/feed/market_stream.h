#pragma once
// One live connection to the market stream: ticket, address check, proof, WebSocket upgrade,
// then every message handed to the caller until the connection ends. Reconnecting is the feed
// worker's business (feed_worker.h).

#include <chrono>
#include <functional>

#include "core/context.h"
#include "core/error.h"
#include "feed/feed_timings.h"
#include "feed/stream_message.h"
#include "service/api.h"
#include "settings/settings.h"

namespace solvarine {

class networkAlarm;

inline constexpr size_t kStreamReadLimit = 131072;  // bytes per message

using connectionCallback = std::function<void(bool connected)>;
using messageCallback = std::function<Status(const streamMessage& message)>;

// Runs one connection for `settings`' Source and Assets and returns why it ended (never
// success). onConnection(true) comes once the connection is fully set up; onConnection(false)
// when such a connection ends. An error from onMessage ends the connection and is returned.
// Cancelling `ctx` closes the connection at once. Refused upgrades come back as apiError with
// the path "/market/ws" and the Retry-After wait.
//
// With an `alarm`, a raise makes the set-up connection check itself (link_check.h); one that
// the check finds dead, or that fails while it runs, ends with streamEnd::kNetworkChanged.
Error stream(const Context& ctx, API& api, const connectionCallback& onConnection,
             const messageCallback& onMessage, const Settings& settings,
             const streamTimings& timings = {}, networkAlarm* alarm = nullptr);

}  // namespace solvarine
