/*
 * Compares two readings of the machine's network and judges single connections by the outcome.
 * compareNetStates gathers the addresses that left and the watched destinations whose route
 * changed, and writes them as text into a netChange; judgeLink parses that text back and matches
 * it against one connection's two ends. Neither keeps state between calls.
 */
#include "netwatch/net_state.h"

#include <algorithm>
#include <optional>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace solvarine {

// An address held only by unusable entries counts as gone.
bool netState::hasAddress(const ipAddress& ip) const {
  return std::any_of(addresses.begin(), addresses.end(),
                     [&](const netAddress& a) { return a.usable && a.ip == ip; });
}

// The pointer leads into links, so it is good only until that vector changes.
const netLink* netState::link(int index) const {
  auto it = std::find_if(links.begin(), links.end(), [&](const netLink& l) { return l.index == index; });
  return it == links.end() ? nullptr : &*it;
}

std::string netState::linkName(int index) const {
  const netLink* l = link(index);
  return l && !l->name.empty() ? l->name : absl::StrCat("interface ", index);
}

std::string netChange::description() const { return absl::StrJoin(reasons, "; "); }

namespace {

// Where the address was, for the log: the interfaces that held it before.
std::string heldBy(const netState& s, const ipAddress& ip) {
  std::vector<std::string> names;
  for (const netAddress& a : s.addresses) {
    if (a.ip == ip) names.push_back(s.linkName(a.ifindex));
  }
  return absl::StrJoin(names, ", ");
}

// Pass the state the route came from: an interface index may exist in only one of the two
// readings.
std::string gatewayText(const netState& s, const netRoute& r) {
  return r.gateway.empty() ? absl::StrCat("directly on ", s.linkName(r.ifindex))
                           : absl::StrCat("through ", r.gateway.text());
}

// The reason a route change matters, or "" when it does not.
std::string routeChange(const std::string& to, const netState& before, const netRoute& was,
                        const netState& after, const netRoute& now) {
  // The first difference found is the one reported, so a destination gives at most one reason.
  // Reachability goes first because an unreachable route has no meaningful interface or gateway to
  // compare.
  if (was.reachable != now.reachable) {
    if (!now.reachable) return absl::StrCat("no route to ", to, " any more (", now.error, ")");
    return absl::StrCat("route to ", to, " again, via ", after.linkName(now.ifindex));
  }
  if (!now.reachable) return "";
  // Interfaces are told apart by index: one removed and made again (a tunnel restarted) has
  // a new index and a new path, whatever its name.
  if (was.ifindex != now.ifindex) {
    return absl::StrCat("route to ", to, " now via ", after.linkName(now.ifindex), " (was ",
                        before.linkName(was.ifindex), ")");
  }
  if (was.gateway != now.gateway) {
    return absl::StrCat("route to ", to, " now ", gatewayText(after, now), " (was ",
                        gatewayText(before, was), ")");
  }
  if (was.source != now.source && !was.source.empty() && !after.hasAddress(was.source)) {
    return absl::StrCat("route to ", to, " now from ", now.source.empty() ? "no address" : now.source.text(),
                        " (was ", was.source.text(), ", gone)");
  }
  // Both routes use the same interface here. Only its going from up to down counts, and vanishing
  // from the list is taken as down; one already down before gives no reason.
  const netLink* then = before.link(was.ifindex);
  const netLink* link = after.link(now.ifindex);
  if (then && then->up && (!link || !link->up)) {
    return absl::StrCat(after.linkName(now.ifindex), " is down (route to ", to, ")");
  }
  return "";
}

}  // namespace

netChange compareNetStates(const netState& before, const netState& after, const watchedSet& watched) {
  netChange change;
  std::set<ipAddress> gone;
  for (const netAddress& a : before.addresses) {
    // The insert comes last, so the set holds only addresses that really left, and one held on two
    // interfaces is listed once.
    if (!a.usable || after.hasAddress(a.ip) || !gone.insert(a.ip).second) continue;
    change.goneLocal.push_back(a.ip.text());
    if (watched.locals.contains(a.ip)) {
      change.reasons.push_back(absl::StrCat("address ", a.ip.text(), " removed from ", heldBy(before, a.ip)));
    }
  }
  for (const ipAddress& to : watched.destinations) {
    auto was = before.routes.find(to);
    auto now = after.routes.find(to);
    if (was == before.routes.end() || now == after.routes.end()) continue;
    std::string reason = routeChange(to.text(), before, was->second, after, now->second);
    if (reason.empty()) continue;
    change.reasons.push_back(std::move(reason));
    // An unreachable destination lands in both lists; judgeLink relies on that when it looks only
    // at movedDestinations for a connection with an unknown end.
    change.movedDestinations.push_back(to.text());
    if (!now->second.reachable) change.unreachable.push_back(to.text());
  }
  return change;
}

namespace {

// Whether `text` names the same address as one of `list` (text forms may differ: "::ffff:1.2.3.4").
bool listed(const std::vector<std::string>& list, const std::optional<ipAddress>& ip) {
  // An end that did not parse matches nothing, and list entries that do not parse are passed over.
  return ip && std::any_of(list.begin(), list.end(), [&](const std::string& t) {
           auto other = parseIPAddress(t);
           return other && *other == *ip;
         });
}

}  // namespace

linkFate judgeLink(const netChange& change, std::string_view peer, std::string_view local) {
  const std::optional<ipAddress> from = parseIPAddress(local);
  const std::optional<ipAddress> to = parseIPAddress(peer);
  // Dead is tested before suspect because an unreachable peer is also among the moved ones and
  // would otherwise come out as suspect.
  if (listed(change.goneLocal, from) || listed(change.unreachable, to)) return linkFate::dead;
  if (change.everyConnection || listed(change.movedDestinations, to)) return linkFate::suspect;
  // A connection whose addresses are not known may be any of those named.
  const bool unknown = !from || !to;
  if (unknown && (!change.goneLocal.empty() || !change.movedDestinations.empty())) return linkFate::suspect;
  return linkFate::untouched;
}

}  // namespace solvarine
