// The watcher against the real kernel, in a network namespace the test makes for itself: the
// test's thread moves into a fresh one (unshare), and the `ip` commands it runs inherit it.
// Nothing is named, so nothing outlives the process, whatever happens to it.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "core/mutex.h"
#include "netwatch/net_watcher.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// What the signal delivered, each change as its description, and the local addresses it gave up.
struct describedSignals {
  void add(const netChange& c) {
    MutexLock lock(mu);
    got.push_back(c.description());
    gone.insert(gone.end(), c.goneLocal.begin(), c.goneLocal.end());
    arrived.notifyAll();
  }
  std::vector<std::string> waitFor(size_t n) {
    MutexLock lock(mu);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (got.size() < n && arrived.waitUntil(mu, until)) {
    }
    return got;
  }
  std::vector<std::string> all() {
    MutexLock lock(mu);
    return got;
  }
  Mutex mu;
  CondVar arrived;
  std::vector<std::string> got ABSL_GUARDED_BY(mu);
  std::vector<std::string> gone ABSL_GUARDED_BY(mu);
};

std::string ipCommand() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ip_ = ipCommand();
    if (ip_.empty()) GTEST_SKIP() << "iproute2's ip is not installed";
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0) << std::strerror(errno);
    if (::unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "this machine refuses a network namespace (" << std::strerror(errno)
                   << "); the network tests need root";
    }
    entered_ = true;
  }
  void TearDown() override {
    if (entered_) {
      EXPECT_EQ(0, ::setns(home_, CLONE_NEWNET)) << std::strerror(errno);
    }
    if (home_ >= 0) ::close(home_);
  }

  // Runs `ip <args>` in the namespace, with `input` on its standard input: its exit status and
  // everything it printed.
  std::pair<int, std::string> ip(const std::string& args, const std::string& input = "") {
    std::string command = ip_ + " " + args + " 2>&1";
    if (!input.empty()) command += " <<'EOF'\n" + input + "EOF\n";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    return {::pclose(p), out};
  }
  // "" when `ip <args>` succeeds; what it said otherwise.
  std::string run(const std::string& args, const std::string& input = "") {
    auto [status, out] = ip(args, input);
    return status == 0 ? "" : "ip " + args + ": " + out;
  }
  // Waits until `ip <args>` prints `want`.
  bool waitFor(const std::string& args, const std::string& want) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (ip(args).second.find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Waits until the watcher has been still for a while: every burst so far compared.
  static void settle(netWatcher& w) {
    for (int i = 0; i < 20; ++i) {
      auto before = w.stats();
      std::this_thread::sleep_for(1500ms);
      auto after = w.stats();
      if (after.wakeups == before.wakeups && after.bursts >= 1) return;
    }
  }

  std::string ip_;
  int home_ = -1;
  bool entered_ = false;
};

TEST_F(NetnsTest, OneSignalForWhatMovesAWatchedConnectionNoneForTheRest) {
  // va's peer vb stands for the network; 10.1.0.1 and 2001:db8:1::1 for the service behind it.
  for (const char* setup : {"link add va type veth peer name vb", "link set vb up", "link set va up",
                            "addr add 10.1.0.2/24 dev va",
                            "-6 addr add 2001:db8:1::2/64 dev va nodad valid_lft 3600 preferred_lft 1800",
                            "link add wa type veth peer name wb", "link set wb up", "link set wa up",
                            "addr add 10.8.0.2/24 dev wa"}) {
    std::string failed = run(setup);
    if (!failed.empty() && std::string(setup).find("veth") != std::string::npos) {
      GTEST_SKIP() << "no veth interfaces here: " << failed;
    }
    ASSERT_EQ("", failed);
  }
  ASSERT_TRUE(waitFor("route get 10.1.0.1", "dev va src 10.1.0.2"));
  ASSERT_TRUE(waitFor("-6 route get 2001:db8:1::1", "dev va"));
  ASSERT_TRUE(waitFor("-o link show va", "state UP"));

  describedSignals seen;
  // Bounds well above the default, so that the two halves of a move are one burst however
  // busy the machine is.
  auto started = netWatcher::start([&](const netChange& c) { seen.add(c); }, {.quiet = 800ms, .longest = 5s});
  ASSERT_TRUE(started.has_value()) << started.error().message;
  netWatcher& w = **started;
  auto c4 = w.watch("10.1.0.1", "10.1.0.2");
  auto c6 = w.watch("2001:db8:1::1", "2001:db8:1::2");
  EXPECT_TRUE(w.hasLocalAddress("10.1.0.2"));
  EXPECT_TRUE(w.hasLocalAddress("2001:db8:1::2"));

  // A container bridge with its address and route, another address on the same link, a new
  // IPv6 address beside the old one (it becomes the source of new connections), and a
  // lifetime refresh as a router advertisement makes.
  for (const char* unrelated :
       {"link add br-nw type bridge", "addr add 172.18.0.1/16 dev br-nw", "link set br-nw up",
        "route add 192.168.77.0/24 dev br-nw", "addr add 10.1.0.9/24 dev va",
        "-6 addr add 2001:db8:1::a4c1/64 dev va nodad valid_lft 3600 preferred_lft 1800",
        "-6 addr change 2001:db8:1::2/64 dev va nodad valid_lft 3600 preferred_lft 1800"}) {
    ASSERT_EQ("", run(unrelated));
  }
  settle(w);
  EXPECT_THAT(seen.all(), ElementsAre());
  EXPECT_TRUE(w.hasLocalAddress("172.18.0.1"));

  // The move: the old address out and a new one in, from one command.
  ASSERT_EQ("", run("-batch -", "addr del 10.1.0.2/24 dev va\naddr add 10.1.0.3/24 dev va\n"));
  ASSERT_EQ(1u, seen.waitFor(1).size());
  EXPECT_FALSE(w.hasLocalAddress("10.1.0.2"));
  EXPECT_TRUE(w.hasLocalAddress("10.1.0.3"));
  settle(w);
  EXPECT_THAT(seen.all(), ElementsAre("address 10.1.0.2 removed from va; "
                                      "route to 10.1.0.1 now from 10.1.0.3 (was 10.1.0.2, gone)"));
  {
    // The kernel took the secondary 10.1.0.9 along with the primary: gone too, though watched
    // by nothing (a connection being set up from it would be dead).
    MutexLock lock(seen.mu);
    EXPECT_THAT(seen.gone, ElementsAre("10.1.0.2", "10.1.0.9"));
  }

  // A tunnel takes the service's traffic.
  ASSERT_EQ("", run("route add 10.1.0.1/32 dev wa"));
  ASSERT_EQ(2u, seen.waitFor(2).size());
  EXPECT_EQ("route to 10.1.0.1 now via wa (was va)", seen.all()[1]);

  // The network behind va goes away: carrier lost, the IPv6 route stays and leads nowhere.
  ASSERT_EQ("", run("link set vb down"));
  ASSERT_EQ(3u, seen.waitFor(3).size());
  EXPECT_EQ("va is down (route to 2001:db8:1::1)", seen.all()[2]);
  w.stop();
}

}  // namespace
}  // namespace solvarine
