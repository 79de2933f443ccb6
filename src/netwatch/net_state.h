#pragma once
// What the machine's network looks like to the connections the bridge holds, and the comparison
// that says whether a change touched them. Changes come in bursts; at the end of each the
// watcher reads the state again and compares it with the one it held, so a message that
// changes nothing (an IPv6 router advertisement refreshing an address's lifetime) or that
// touches nothing watched (a container bridge coming up, a new temporary address beside the
// old one, another interface's routes) costs nothing.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "netwatch/ip_address.h"

namespace solvarine {

// One address on one interface.
struct netAddress {
  ipAddress ip;
  int ifindex = 0;
  bool usable = true;  // false once duplicate address detection has failed for it

  bool operator==(const netAddress&) const = default;
};

struct netLink {
  int index = 0;
  std::string name;
  bool up = false;  // administratively up and running (carrier, or no notion of one)

  bool operator==(const netLink&) const = default;
};

// The route the kernel would choose now for a new connection to one destination.
struct netRoute {
  bool reachable = false;
  std::string error;  // why not reachable: the kernel's reason, "network is unreachable"
  int ifindex = 0;
  ipAddress source;   // the source address a new connection would get; may be empty
  ipAddress gateway;  // empty when the destination is on the link itself

  static netRoute unreachable(std::string why) {
    netRoute r;
    r.error = std::move(why);
    return r;
  }
  bool operator==(const netRoute&) const = default;
};

struct netState {
  std::vector<netAddress> addresses;
  std::vector<netLink> links;
  std::map<ipAddress, netRoute> routes;  // for the watched destinations only

  // Whether `ip` is a usable address of this machine, on any interface.
  bool hasAddress(const ipAddress& ip) const;
  // nullptr when there is no interface of that index.
  const netLink* link(int index) const;
  // The interface's name, or "interface 7" when it is gone.
  std::string linkName(int index) const;
};

// What the bridge's connections use: the peers they talk to (the service, or a proxy) and
// the local addresses they were made from.
struct watchedSet {
  std::set<ipAddress> destinations;
  std::set<ipAddress> locals;
};

// The outcome of one burst of announcements, or a change found elsewhere (a resume).
struct netChange {
  // Its place among the changes the feed has heard, one more each time (network_changes.h);
  // 0 until then.
  uint64_t epoch = 0;
  // What touched a watched connection, one phrase each for the log: "address 10.1.0.2
  // removed from veth-b", "route to 10.2.0.1 now via wg0 (was eth0)". Empty: nothing did.
  std::vector<std::string> reasons;
  // The machine's addresses that left it, watched or not, in text form: a connection made from
  // one of them is dead whatever TCP says, even one that was being set up unwatched.
  std::vector<std::string> goneLocal;
  // Watched destinations whose route changed, went or came back, in text form...
  std::vector<std::string> movedDestinations;
  // ...and those of them with no route at all now: a connection to one of them is dead.
  std::vector<std::string> unreachable;
  // Nothing can be said of any one connection (a resume from suspend, announcements lost, a
  // state that could not be read): every one of them may be dead.
  bool everyConnection = false;

  bool relevant() const { return !reasons.empty(); }
  // The reasons in one line, "; " between them.
  std::string description() const;
};

// What a change means for one connection.
enum class linkFate {
  untouched,  // the change is about other connections
  suspect,    // its path moved or may be gone: ask TCP (link_check.h), or start again
  dead,       // made from an address that left, or to a peer with no route any more
};

// The fate of the connection from `local` to `peer` (text forms, as libcurl reports them) under
// `change`. Either may be empty when the connection's addresses are not known yet (a request
// in flight): then anything the change names makes it suspect.
linkFate judgeLink(const netChange& change, std::string_view peer, std::string_view local);

// Compares two readings of the machine for the connections in `watched`. Relevant: a watched
// local address gone (every address gone is listed, relevant or not); a watched destination's
// route through another interface or gateway, or no route any more, or a route again where
// there was none; a source change only when the old source has left the machine (an IPv6
// temporary address taking over new connections leaves the old ones working); the route's
// interface going down. A destination with no route in `before` has no baseline yet and is
// skipped; anything else is not relevant.
netChange compareNetStates(const netState& before, const netState& after, const watchedSet& watched);

}  // namespace solvarine
