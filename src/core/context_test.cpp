#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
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
