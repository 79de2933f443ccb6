#pragma once
// What the watcher asks of the kernel, behind a seam: the real one speaks rtnetlink in the
// process's network namespace; tests bring a fake with a state they set by hand.

#include <memory>
#include <vector>

#include "core/error.h"
#include "netwatch/ip_address.h"
#include "netwatch/net_state.h"

namespace solvarine {

class netKernel {
 public:
  // What one drain found.
  struct drained {
    int messages = 0;     // announcements read
    bool lost = false;    // the kernel dropped some: the socket's queue overflowed
    bool broken = false;  // the socket failed for good; nothing more will come
  };

  virtual ~netKernel() = default;

  // A descriptor that polls readable when the kernel has announced a change of addresses,
  // links, routes or routing rules. The listener thread alone polls and drains it.
  virtual int announcements() const = 0;
  // Reads every waiting announcement without blocking.
  virtual drained drain() = 0;

  // The queries; one thread at a time (the watcher holds its lock around them).
  virtual Result<std::vector<netAddress>> addresses() = 0;
  virtual Result<std::vector<netLink>> links() = 0;
  // The route a new connection to `to` would take now; not reachable (with the kernel's
  // reason) when there is none. An error only when the kernel could not be asked.
  virtual Result<netRoute> route(const ipAddress& to) = 0;
};

// Two rtnetlink sockets in the process's network namespace: one subscribed to the
// announcements, one for the queries. Fails when the kernel refuses netlink.
Result<std::unique_ptr<netKernel>> openRtnetlink();

}  // namespace solvarine
