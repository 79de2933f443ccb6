/*
 * Drives rateStreams with workers that sleep until their context is cancelled, using promises to
 * fix when each run begins and when it may end.
 */
#include "feed/rate_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace solvarine {
namespace {

using namespace std::chrono_literals;

TEST(RateStreams, RunsNeverOverlapAndASupersededRunNeverStarts) {
  std::atomic<int> running{0}, overlaps{0};
  std::mutex mu;
  std::vector<int> started;
  std::promise<void> firstStarted, thirdStarted, release;
  std::shared_future<void> released = release.get_future().share();
  auto worker = [&](int id) {
    return [&, id](const Context& ctx) {
      if (++running > 1) ++overlaps;
      {
        std::lock_guard lock(mu);
        started.push_back(id);
      }
      if (id == 1) firstStarted.set_value();
      if (id == 3) thirdStarted.set_value();
      // The long sleep is only ever ended by cancellation, so the worker holds its run open until
      // the test supersedes or stops it.
      while (ctx.sleepFor(1h)) {
      }
      if (id == 1) released.wait();  // still winding down while runs 2 and 3 are started
      --running;
    };
  };
  {
    rateStreams streams;
    streams.start(worker(1));
    // Without this wait run 2 could cancel run 1 before it began, and id 1 would never be
    // recorded.
    firstStarted.get_future().wait();
    streams.start(worker(2));
    streams.start(worker(3));
    // Run 2 was cancelled while still waiting for run 1, so once run 1 ends it is skipped and run
    // 3 follows.
    release.set_value();
    thirdStarted.get_future().wait();
  }  // the destructor cancels run 3 and waits for it
  EXPECT_EQ(0, overlaps);
  EXPECT_EQ(0, running);
  EXPECT_EQ((std::vector<int>{1, 3}), started);
}

TEST(RateStreams, StopCancelsWithoutWaiting) {
  rateStreams streams;
  std::promise<void> started, cancelled;
  streams.start([&](const Context& ctx) {
    started.set_value();
    while (ctx.sleepFor(1h)) {
    }
    cancelled.set_value();
  });
  started.get_future().wait();
  streams.stop();
  EXPECT_EQ(std::future_status::ready, cancelled.get_future().wait_for(10s));
}

}  // namespace
}  // namespace solvarine
