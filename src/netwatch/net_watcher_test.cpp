#include "netwatch/net_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/mutex.h"
#include "netwatch/net_state_fixture.h"

namespace solvarine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::address;
using testing::ip;
using testing::kLocal4;
using testing::kLocal6;
using testing::kService4;
using testing::kService6;

// Generous: the machine running the tests may be busy. Tests wait for outcomes, and these only
// bound how long a missing one is waited for.
constexpr auto kPatience = 10s;

// The machine as the fake kernel shows it; the test changes it and announces.
struct fakeMachine {
  fakeMachine() {
    EXPECT_EQ(0, ::pipe2(pipe, O_CLOEXEC | O_NONBLOCK));
    MutexLock lock(mu);
    state = testing::laptop();
  }
  ~fakeMachine() {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
  void edit(const std::function<void(netState&)>& f) {
    MutexLock lock(mu);
    f(state);
  }
  void say(int messages = 1) {
    for (int i = 0; i < messages; ++i) EXPECT_EQ(1, ::write(pipe[1], "m", 1));
  }

  // Holds every query until let go, as a kernel slow to answer does.
  void hold() {
    MutexLock lock(mu);
    holding = true;
  }
  void letGo() {
    MutexLock lock(mu);
    holding = false;
    changed.notifyAll();
  }
  // Waits for a query to be held, or for `n` routes to have been read in all.
  bool waitQueryHeld() { return waitUntil([&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) { return queryHeld; }); }
  bool waitRoutesRead(int n) {
    return waitUntil([&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) { return routesRead >= n; });
  }
  // Called by the fake kernel at each query.
  void query() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    queryHeld = holding;
    changed.notifyAll();
    while (holding) changed.wait(mu);
    queryHeld = false;
  }

  Mutex mu;
  CondVar changed;
  netState state ABSL_GUARDED_BY(mu);
  bool unreadable ABSL_GUARDED_BY(mu) = false;
  bool lost ABSL_GUARDED_BY(mu) = false;
  bool broken ABSL_GUARDED_BY(mu) = false;
  bool holding ABSL_GUARDED_BY(mu) = false;
  bool queryHeld ABSL_GUARDED_BY(mu) = false;
  int routesRead ABSL_GUARDED_BY(mu) = 0;
  int pipe[2] = {-1, -1};

 private:
  bool waitUntil(const std::function<bool()>& done) {
    MutexLock lock(mu);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done() && changed.waitUntil(mu, until)) {
    }
    return done();
  }
};

class fakeKernel final : public netKernel {
 public:
  explicit fakeKernel(std::shared_ptr<fakeMachine> m) : m_(std::move(m)) {}
  int announcements() const override { return m_->pipe[0]; }
  drained drain() override {
    drained d;
    char buf[64];
    for (ssize_t n; (n = ::read(m_->pipe[0], buf, sizeof buf)) > 0;) d.messages += static_cast<int>(n);
    MutexLock lock(m_->mu);
    d.lost = std::exchange(m_->lost, false);
    d.broken = m_->broken;
    return d;
  }
  Result<std::vector<netAddress>> addresses() override {
    MutexLock lock(m_->mu);
    m_->query();
    if (m_->unreadable) return fail("netlink dump: no buffer space available");
    return m_->state.addresses;
  }
  Result<std::vector<netLink>> links() override {
    MutexLock lock(m_->mu);
    m_->query();
    return m_->state.links;
  }
  Result<netRoute> route(const ipAddress& to) override {
    MutexLock lock(m_->mu);
    m_->query();
    ++m_->routesRead;
    m_->changed.notifyAll();
    auto it = m_->state.routes.find(to);
    return it == m_->state.routes.end() ? netRoute::unreachable("network is unreachable") : it->second;
  }

 private:
  std::shared_ptr<fakeMachine> m_;
};

// What the signal delivered, in order.
struct signals {
  void add(const netChange& c) {
    MutexLock lock(mu);
    got.push_back(c);
    arrived.notifyAll();
  }
  // Waits until there are `n`; all of them, however many.
  std::vector<netChange> waitFor(size_t n, std::chrono::milliseconds patience = kPatience) {
    MutexLock lock(mu);
    const auto until = std::chrono::steady_clock::now() + patience;
    while (got.size() < n && arrived.waitUntil(mu, until)) {
    }
    return got;
  }
  size_t count() {
    MutexLock lock(mu);
    return got.size();
  }
  Mutex mu;
  CondVar arrived;
  std::vector<netChange> got ABSL_GUARDED_BY(mu);
};

class NetWatcherTest : public ::testing::Test {
 protected:
  std::unique_ptr<netWatcher> start(netWatchTiming timing = {}) {
    auto w = netWatcher::start(
        std::make_unique<fakeKernel>(machine), [this](const netChange& c) { seen.add(c); }, timing);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message);
    return w ? std::move(*w) : nullptr;
  }
  // Watches, and waits until the watcher has read the baseline of a destination new to it
  // (`routes`: the routes read in all by then), so that a change made next is measured.
  netWatcher::Watch watchRead(netWatcher& w, std::string_view destination, std::string_view local,
                              int routes) {
    netWatcher::Watch watch = w.watch(destination, local);
    EXPECT_TRUE(machine->waitRoutesRead(routes));
    return watch;
  }
  // Waits until the watcher has compared `n` bursts in all.
  bool waitForBursts(netWatcher& w, uint64_t n) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (w.stats().bursts < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return w.stats().bursts >= n;
  }
  void moveLocal4() {
    machine->edit([](netState& s) {
      std::erase_if(s.addresses, [](const netAddress& a) { return a.ip == ip(kLocal4); });
      s.addresses.push_back(address("192.168.1.21", 2));
      s.routes[ip(kService4)].source = ip("192.168.1.21");
    });
  }

  std::shared_ptr<fakeMachine> machine = std::make_shared<fakeMachine>();
  signals seen;
};

TEST_F(NetWatcherTest, ABurstIsOneSignalNamingWhatChanged) {
  auto w = start({.quiet = 1s, .longest = 10s});  // one burst, however slow this thread is
  auto stream = watchRead(*w, kService4, kLocal4, 1);
  auto request = w->watch(kService4, kLocal4);
  // The change lands in the middle of a burst of announcements.
  machine->say(3);
  moveLocal4();
  machine->say(2);
  auto got = seen.waitFor(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("address 192.168.1.20 removed from wlan0; "
            "route to 203.0.113.10 now from 192.168.1.21 (was 192.168.1.20, gone)",
            got[0].description());
  EXPECT_THAT(got[0].goneLocal, ElementsAre(std::string(kLocal4)));
  EXPECT_THAT(got[0].movedDestinations, ElementsAre(std::string(kService4)));
  EXPECT_FALSE(w->hasLocalAddress(kLocal4));
  EXPECT_TRUE(w->hasLocalAddress("192.168.1.21"));
  EXPECT_TRUE(w->hasLocalAddress("not an address"));  // cannot tell
  EXPECT_EQ(1u, w->stats().bursts);
  w->stop();
  EXPECT_EQ(1u, seen.count());
}

TEST_F(NetWatcherTest, ChangesThatTouchNothingWatchedAreNoSignal) {
  auto w = start();
  auto c4 = watchRead(*w, kService4, kLocal4, 1);
  auto c6 = watchRead(*w, kService6, kLocal6, 2);
  machine->say();  // a router advertisement refreshing lifetimes
  ASSERT_TRUE(waitForBursts(*w, 1));
  machine->edit([](netState& s) {
    s.links.push_back({.index = 3, .name = "docker0", .up = false});
    s.addresses.push_back(address("172.17.0.1", 3));
    s.addresses.push_back(address("2001:db8:1::a4c1", 2));
    s.routes[ip(kService6)].source = ip("2001:db8:1::a4c1");
  });
  machine->say(4);
  ASSERT_TRUE(waitForBursts(*w, 2));
  EXPECT_EQ(0u, seen.count());
  EXPECT_TRUE(w->hasLocalAddress("172.17.0.1"));
}

// Watches count: the address is watched while any connection from it is open.
TEST_F(NetWatcherTest, AnAddressIsWatchedUntilItsLastWatchGoes) {
  auto w = start();
  auto a = w->watch("", kLocal4);
  auto b = w->watch("", kLocal4);
  a.reset();
  netWatcher::Watch moved = std::move(b);
  moveLocal4();
  machine->say();
  ASSERT_EQ(1u, seen.waitFor(1).size());
  EXPECT_EQ("address 192.168.1.20 removed from wlan0", seen.waitFor(1)[0].description());

  moved.reset();
  machine->edit([](netState& s) { s.addresses.push_back(address(kLocal4, 2)); });
  machine->say();
  ASSERT_TRUE(waitForBursts(*w, 2));
  moveLocal4();
  machine->say();
  ASSERT_TRUE(waitForBursts(*w, 3));
  EXPECT_EQ(1u, seen.count());
}

// A kernel that keeps talking still gets a signal out: never five seconds of quiet here, so
// only the longest wait can end the burst.
TEST_F(NetWatcherTest, AnEndlessBurstIsCut) {
  auto w = start({.quiet = 5s, .longest = 500ms});
  auto c = watchRead(*w, kService4, kLocal4, 1);
  moveLocal4();
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (seen.count() == 0 && std::chrono::steady_clock::now() < until) {
    machine->say();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(1u, seen.count());
}

TEST_F(NetWatcherTest, WhatCannotBeComparedIsAChange) {
  auto w = start();
  auto c = watchRead(*w, kService4, kLocal4, 1);
  {
    MutexLock lock(machine->mu);
    machine->lost = true;
  }
  machine->say();
  auto got = seen.waitFor(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("announcements lost (queue overflow)", got[0].description());
  EXPECT_TRUE(got[0].everyConnection);

  {
    MutexLock lock(machine->mu);
    machine->unreadable = true;
  }
  machine->say();
  got = seen.waitFor(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("network state unreadable (netlink dump: no buffer space available)", got[1].description());
  EXPECT_TRUE(got[1].everyConnection);
  EXPECT_TRUE(w->hasLocalAddress(kLocal4));

  // Readable again and as it was: nothing to say.
  {
    MutexLock lock(machine->mu);
    machine->unreadable = false;
  }
  machine->say();
  ASSERT_TRUE(waitForBursts(*w, 3));
  EXPECT_EQ(2u, seen.count());
}

// A resume from suspend comes in from the clock task; the signal still reports what the
// machine shows by then.
TEST_F(NetWatcherTest, AnnouncedReasonsRideTheSameSignal) {
  auto w = start({.quiet = 5s, .longest = 20s});
  auto c = watchRead(*w, kService4, kLocal4, 1);
  moveLocal4();
  machine->say();  // a burst that would wait five seconds more
  w->announce("resumed from suspend after 42m asleep");
  auto got = seen.waitFor(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("resumed from suspend after 42m asleep; address 192.168.1.20 removed from wlan0; "
            "route to 203.0.113.10 now from 192.168.1.21 (was 192.168.1.20, gone)",
            got[0].description());
  EXPECT_THAT(got[0].goneLocal, ElementsAre(std::string(kLocal4)));
  EXPECT_TRUE(got[0].everyConnection);
  EXPECT_TRUE(w->announce("resumed from suspend after 3s asleep"));
  got = seen.waitFor(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("resumed from suspend after 3s asleep", got[1].description());
  EXPECT_THAT(got[1].goneLocal, IsEmpty());
  EXPECT_TRUE(got[1].everyConnection);
}

// Once the routing socket fails the thread ends, and its owner must hear the resumes itself:
// announce refuses them. Those it took before still go out.
TEST_F(NetWatcherTest, AfterTheSocketFailsAnnounceRefuses) {
  auto w = start();
  {
    MutexLock lock(machine->mu);
    machine->broken = true;
  }
  machine->say();
  size_t taken = 0;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (w->announce("resumed from suspend after 3s asleep")) {
    ++taken;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the watcher never stopped listening";
    std::this_thread::sleep_for(1ms);
  }
  w->stop();
  size_t delivered = 0;
  for (const netChange& c : seen.waitFor(0)) {
    delivered += c.reasons.size();
    EXPECT_TRUE(c.everyConnection);
  }
  EXPECT_EQ(taken, delivered);
}

// Callers of watch and hasLocalAddress (a request that just finished, the stream) never wait
// for the kernel's answers to a burst.
TEST_F(NetWatcherTest, NoCallerWaitsForTheKernel) {
  auto w = start();
  auto c = watchRead(*w, kService4, kLocal4, 1);
  machine->hold();
  moveLocal4();
  machine->say();
  ASSERT_TRUE(machine->waitQueryHeld());
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    auto other = w->watch(kService6, kLocal6);
    (void)w->hasLocalAddress(kLocal4);
    answered = true;
  });
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!answered && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(answered);
  machine->letGo();
  caller.join();
  auto got = seen.waitFor(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_THAT(got[0].goneLocal, ElementsAre(std::string(kLocal4)));
}

// Once it has read the new connection's route, that is.
TEST_F(NetWatcherTest, AnIdleWatcherNeverWakes) {
  auto w = start();
  auto c = watchRead(*w, kService4, kLocal4, 1);
  auto again = w->watch(kService4, kLocal4);  // nothing new to read
  const uint64_t woken = w->stats().wakeups;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(woken, w->stats().wakeups);
}

// Stop ends a burst being let settle and waits out a signal being delivered; nothing comes
// after it returns.
TEST_F(NetWatcherTest, NoSignalAfterStopReturns) {
  {
    auto w = start({.quiet = 5s, .longest = 20s});
    auto c = w->watch(kService4, kLocal4);
    moveLocal4();
    machine->say();
    w->stop();
    w->stop();
  }
  EXPECT_EQ(0u, seen.count());

  std::atomic<bool> inSignal{false};
  std::atomic<int> after{0};
  auto w = netWatcher::start(std::make_unique<fakeKernel>(machine), [&](const netChange&) {
    inSignal = true;
    std::this_thread::sleep_for(200ms);
    inSignal = false;
    ++after;
  });
  ASSERT_TRUE(w.has_value());
  (*w)->announce("resumed from suspend after 3s asleep");
  while (!inSignal && after == 0) std::this_thread::sleep_for(1ms);
  (*w)->stop();
  EXPECT_FALSE(inSignal);
  EXPECT_EQ(1, after);
  (*w)->announce("resumed from suspend after 4s asleep");
  machine->say();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(1, after);
  netWatcher::Watch late = (*w)->watch(kService6, kLocal6);
  w->reset();
  late.reset();  // the watcher is gone: nothing to do
}

TEST_F(NetWatcherTest, StartFailsSoftly) {
  {
    MutexLock lock(machine->mu);
    machine->unreadable = true;
  }
  auto w = netWatcher::start(std::make_unique<fakeKernel>(machine), [](const netChange&) {});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ("netlink dump: no buffer space available", w.error().message);
}

}  // namespace
}  // namespace solvarine
