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
#include "netwatch/net_watcher.h"
#include "service/api.h"
#include "settings/settings.h"

namespace solvarine {

class networkChanges;

// How the stream hears the machine's network. The feed worker holds one across its attempts.
struct streamNetwork {
  networkChanges& changes;
  netWatcher* watcher = nullptr;  // follows each connection; none where netlink is refused
  // The last connection's watch, kept after it ended, so that its route coming back is heard
  // while no stream is up; the next connection's replaces it.
  netWatcher::Watch lastPath;
  // The epoch of the last change the last stream judged: a later one ends the wait before the
  // next attempt.
  uint64_t judged = 0;
};

inline constexpr size_t kStreamReadLimit = 131072;  // bytes per message

using connectionCallback = std::function<void(bool connected)>;
using messageCallback = std::function<Status(const streamMessage& message)>;

// Runs one connection for `settings`' Source and Assets and returns why it ended (never
// success). onConnection(true) comes once the connection is fully set up; onConnection(false)
// when such a connection ends. An error from onMessage ends the connection and is returned.
// Cancelling `ctx` closes the connection at once. Refused upgrades come back as apiError with
// the path "/market/ws" and the Retry-After wait.
//
// With a `network`, every change posted after the stream began is judged against its
// connection. Until the TLS connection is up (the ticket request, the handshake), one that may
// touch it starts the attempt over; after that, the connection is judged by its own addresses
// and, when in doubt, by TCP (link_check.h). An attempt that a change ended, or whose
// connection failed while being checked, ends with streamEnd::kNetworkChanged.
Error stream(const Context& ctx, API& api, const connectionCallback& onConnection,
             const messageCallback& onMessage, const Settings& settings,
             const streamTimings& timings = {}, streamNetwork* network = nullptr);

}  // namespace solvarine
