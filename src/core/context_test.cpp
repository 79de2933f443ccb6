#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace solvarine {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancellingAParentCancelsItsChildrenAndRunsCallbacks) {
  Context root;
  Context child = root.withCancel();
  Context grandchild = child.withTimeout(1h);
  int calls = 0;
  auto reg = grandchild.onCancel([&] { ++calls; });
  EXPECT_FALSE(grandchild.cancelled());
  root.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_EQ(1, calls);
  root.cancel();
  EXPECT_EQ(1, calls);
}

TEST(Context, ChildOfCancelledContextStartsCancelledAndCallbacksRunAtOnce) {
  Context root;
  root.cancel();
  Context child = root.withCancel();
  EXPECT_TRUE(child.cancelled());
  bool ran = false;
  auto reg = child.onCancel([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, CancellingAChildLeavesTheParentAlone) {
  Context root;
  Context child = root.withCancel();
  child.cancel();
  EXPECT_FALSE(root.cancelled());
}

TEST(Context, DeadlineCountsAsCancelledAndIsInheritedWhenEarlier) {
  Context soon = Context().withTimeout(1ms);
  Context later = soon.withTimeout(1h);
  EXPECT_EQ(soon.deadline(), later.deadline());
  EXPECT_FALSE(later.sleepFor(1h));  // cut short by the inherited deadline
  EXPECT_TRUE(later.cancelled());
}

TEST(Context, UnregisteredCallbackDoesNotRun) {
  Context root;
  bool ran = false;
  { auto reg = root.onCancel([&] { ran = true; }); }
  root.cancel();
  EXPECT_FALSE(ran);
}

// What a callback touches may be gone as soon as its registration's destructor returns, so the
// destructor must not return while the cancelling thread is still running the callback.
TEST(Context, UnregisteringWaitsForACallbackAlreadyRunning) {
  Context root;
  std::promise<void> started, release;
  std::atomic<bool> unregistered{false};
  bool unregisteredWhileRunning = true;
  auto reg = std::make_unique<Context::Registration>(root.onCancel([&] {
    started.set_value();
    release.get_future().wait();
    unregisteredWhileRunning = unregistered;
  }));
  std::thread canceller([&] { root.cancel(); });
  started.get_future().wait();
  std::thread unregistering([&] {
    reg.reset();
    unregistered = true;
  });
  // The destructor's chance to return early, which it must not take.
  for (int i = 0; i < 200 && !unregistered; ++i) std::this_thread::sleep_for(1ms);
  release.set_value();
  canceller.join();
  unregistering.join();
  EXPECT_FALSE(unregisteredWhileRunning);
  EXPECT_TRUE(unregistered);
}

// Waiting for a running callback must not make one that drops its own registration wait for
// itself.
TEST(Context, ACallbackMayUnregisterItself) {
  Context root;
  std::optional<Context::Registration> reg;
  reg = root.onCancel([&] { reg.reset(); });
  root.cancel();
  EXPECT_FALSE(reg.has_value());
}

TEST(Context, CancelWakesASleeperOnAnotherThread) {
  Context root;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] { woke = !root.sleepFor(1h); });
  root.cancel();
  sleeper.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace solvarine
