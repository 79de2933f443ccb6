#include "netwatch/net_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "netwatch/net_state_fixture.h"

namespace solvarine {
namespace {

using ::testing::ElementsAreArray;
using testing::address;
using testing::ip;
using testing::via;
using testing::kLocal4;
using testing::kLocal6;
using testing::kService4;
using testing::kService6;

void addLink(netState& s, int index, std::string name, bool up) {
  s.links.push_back({index, std::move(name), up});
}

void removeAddress(netState& s, std::string_view text) {
  std::erase_if(s.addresses, [&](const netAddress& a) { return a.ip == ip(text); });
}

netRoute& route(netState& s, std::string_view to) { return s.routes[ip(to)]; }

const netRoute kNoRoute = netRoute::unreachable("network is unreachable");

TEST(NetStateCompare, OnlyWhatTouchesAWatchedConnectionCounts) {
  using edit = std::function<void(netState&)>;
  const edit none = [](netState&) {};
  const struct {
    const char* name;
    edit before;  // each edits a fresh laptop()
    edit after;
    std::vector<std::string> reasons;
    std::vector<std::string> goneLocal;
    std::vector<std::string> moved;
    std::vector<std::string> unreachable = {};
  } cases[] = {
      // A router advertisement refreshing lifetimes leaves the state as it was.
      {"lifetime refresh", none, none, {}, {}, {}},
      {"docker bridge added", none,
       [](netState& s) {
         addLink(s, 3, "docker0", false);
         s.addresses.push_back(address("172.17.0.1", 3));
       },
       {}, {}, {}},
      // New IPv6 connections take the new temporary address; those from the old one still work.
      {"IPv6 temporary address added", none,
       [](netState& s) {
         s.addresses.push_back(address("2001:db8:1::a4c1", 2));
         route(s, kService6).source = ip("2001:db8:1::a4c1");
       },
       {}, {}, {}},
      // Routes to other places are not in the state at all: what the kernel would choose for
      // the watched destinations stayed the same.
      {"unrelated route added", none, [](netState& s) { s.addresses.push_back(address("10.99.0.1", 2)); },
       {}, {}, {}},
      // Listed for a connection being set up from it, not yet watched; no reason by itself.
      {"unwatched address removed", [](netState& s) { s.addresses.push_back(address("10.99.0.1", 2)); },
       none, {}, {"10.99.0.1"}, {}},
      {"unrelated interface down", [](netState& s) { addLink(s, 3, "docker0", true); },
       [](netState& s) { addLink(s, 3, "docker0", false); }, {}, {}, {}},
      {"address moved", none,
       [](netState& s) {
         removeAddress(s, kLocal4);
         s.addresses.push_back(address("192.168.1.21", 2));
         route(s, kService4).source = ip("192.168.1.21");
       },
       {"address 192.168.1.20 removed from wlan0",
        "route to 203.0.113.10 now from 192.168.1.21 (was 192.168.1.20, gone)"},
       {std::string(kLocal4)}, {std::string(kService4)}},
      {"default route switched to a VPN tunnel", none,
       [](netState& s) {
         addLink(s, 4, "wg0", true);
         s.addresses.push_back(address("10.8.0.2", 4));
         route(s, kService4) = via(4, "10.8.0.2");
       },
       {"route to 203.0.113.10 now via wg0 (was wlan0)"}, {}, {std::string(kService4)}},
      // Carrier lost: IPv4 keeps the route, but nothing goes through.
      {"interface down", none, [](netState& s) { s.links[1].up = false; },
       {"wlan0 is down (route to 203.0.113.10)", "wlan0 is down (route to 2001:db8:ff::10)"}, {},
       {std::string(kService4), std::string(kService6)}},
      {"another network behind the same interface", none,
       [](netState& s) { route(s, kService4).gateway = ip("192.168.1.254"); },
       {"route to 203.0.113.10 now through 192.168.1.254 (was through 192.168.1.1)"}, {},
       {std::string(kService4)}},
      {"route gone", none,
       [](netState& s) { route(s, kService6) = kNoRoute; },
       {"no route to 2001:db8:ff::10 any more (network is unreachable)"}, {}, {std::string(kService6)},
       {std::string(kService6)}},
      // The network is back: a stream waiting out its back-off may try at once.
      {"route back", [](netState& s) { route(s, kService6) = kNoRoute; }, none,
       {"route to 2001:db8:ff::10 again, via wlan0"}, {}, {std::string(kService6)}},
      {"address and route gone", none,
       [](netState& s) {
         removeAddress(s, kLocal6);
         route(s, kService6) = kNoRoute;
       },
       {"address 2001:db8:1::20 removed from wlan0",
        "no route to 2001:db8:ff::10 any more (network is unreachable)"},
       {std::string(kLocal6)}, {std::string(kService6)}, {std::string(kService6)}},
      // Watched only since the last burst: the route read now is its baseline.
      {"no baseline yet", [](netState& s) { s.routes.erase(ip(kService4)); },
       [](netState& s) { route(s, kService4).gateway = ip("192.168.1.254"); }, {}, {}, {}},
  };
  for (const auto& c : cases) {
    netState before = testing::laptop(), after = testing::laptop();
    c.before(before);
    c.after(after);
    const netChange got = compareNetStates(before, after, testing::laptopConnections());
    EXPECT_THAT(got.reasons, ElementsAreArray(c.reasons)) << c.name;
    EXPECT_THAT(got.goneLocal, ElementsAreArray(c.goneLocal)) << c.name;
    EXPECT_THAT(got.movedDestinations, ElementsAreArray(c.moved)) << c.name;
    EXPECT_THAT(got.unreachable, ElementsAreArray(c.unreachable)) << c.name;
    EXPECT_EQ(!c.reasons.empty(), got.relevant()) << c.name;
  }
}

// One change against one connection, from the stream's 192.168.1.20 to the service's
// 203.0.113.10; "" where the connection's addresses are not known yet.
TEST(NetStateJudge, AConnectionIsJudgedByItsOwnAddresses) {
  const std::string local(kLocal4), peer(kService4);
  const auto change = [](std::vector<std::string> gone, std::vector<std::string> moved,
                         std::vector<std::string> unreachable, bool every = false) {
    netChange c;
    c.reasons.push_back("a reason");
    c.goneLocal = std::move(gone);
    c.movedDestinations = std::move(moved);
    c.unreachable = std::move(unreachable);
    c.everyConnection = every;
    return c;
  };
  const struct {
    const char* name;
    netChange change;
    std::string peer, local;
    linkFate want;
  } cases[] = {
      {"its address left", change({local}, {peer}, {}), peer, local, linkFate::dead},
      {"its address left, spelt otherwise", change({"::ffff:192.168.1.20"}, {}, {}), peer, local,
       linkFate::dead},
      {"no route to its peer", change({}, {peer}, {peer}), peer, local, linkFate::dead},
      {"its peer's route moved", change({}, {peer}, {}), peer, local, linkFate::suspect},
      {"a resume", change({}, {}, {}, true), peer, local, linkFate::suspect},
      {"another connection's address left", change({"192.168.1.77"}, {"198.51.100.1"}, {}), peer, local,
       linkFate::untouched},
      {"another peer unreachable", change({}, {"198.51.100.1"}, {"198.51.100.1"}), peer, local,
       linkFate::untouched},
      // A request in flight: whatever the change names may be its path.
      {"addresses unknown, an address left", change({"192.168.1.77"}, {}, {}), "", "", linkFate::suspect},
      {"addresses unknown, a route moved", change({}, {"198.51.100.1"}, {}), "", "", linkFate::suspect},
      {"addresses unknown, nothing named", change({}, {}, {}), "", "", linkFate::untouched},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, judgeLink(c.change, c.peer, c.local)) << c.name;
}

// The same changes with nothing watched are never news: the bridge holds no connection.
TEST(NetStateCompare, NothingWatchedNothingRelevant) {
  netState after = testing::laptop();
  removeAddress(after, kLocal4);
  after.links[1].up = false;
  route(after, kService4) = kNoRoute;
  EXPECT_FALSE(compareNetStates(testing::laptop(), after, {}).relevant());
}

TEST(NetStateCompare, AnAddressOnAnyInterfaceIsStillThere) {
  netState after = testing::laptop();
  removeAddress(after, kLocal4);
  after.addresses.push_back(address(kLocal4, 1));
  EXPECT_FALSE(compareNetStates(testing::laptop(), after, watchedSet{{}, {ip(kLocal4)}}).relevant());
  after.addresses.back().usable = false;  // duplicate address detection failed there
  EXPECT_EQ("address 192.168.1.20 removed from wlan0",
            compareNetStates(testing::laptop(), after, watchedSet{{}, {ip(kLocal4)}}).description());
}

}  // namespace
}  // namespace solvarine
