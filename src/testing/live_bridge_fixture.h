#pragma once
// A bridge in normal mode against the fake market service, in-process: a hand-moved clock the
// fake service shares, the output lines captured, and the feed's waits recorded instead of
// slept when a test asks for it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "core/timestamp.h"
#include "testing/fake_service_env.h"

namespace solvarine {

class LiveBridgeTest : public ::testing::Test {
 protected:
  using ms = std::chrono::milliseconds;

  LiveBridgeTest() {
    svc.market.setClock([this] { return absl::ToChronoTime(clockNow()); });
  }
  ~LiveBridgeTest() override { b.reset(); }  // the feed worker stops before the fake does

  void open(bool fixture = false, std::string serviceHost = {}) {
    BridgeOptions o;
    o.serviceHost = serviceHost.empty() ? svc.market.host() : serviceHost;
    o.clock = [this] { return clockNow(); };
    o.sink = [this](std::string_view line) {
      if (slowSink.count() > 0) std::this_thread::sleep_for(slowSink);
      record([&] { lines.emplace_back(line); });
    };
    o.feed = timings;
    o.resumeClocks = resumeClocks;
    o.startWatcher = startWatcher;
    auto opened = openBridge(svc.dir.path() + "/data", fixture, std::move(o));
    ASSERT_TRUE(opened) << opened.error().message;
    b = std::move(*opened);
  }

  // From now on the feed's waits return at once, moving the clock on by what they asked for;
  // the one that makes `stopAfter` waits ends the worker as a cancellation would.
  void recordWaits(size_t stopAfter = std::numeric_limits<size_t>::max()) {
    timings.wait = [this, stopAfter](const Context& ctx, ms d) {
      bool goOn = false;
      record([&] {
        waits.push_back(d);
        now += absl::FromChrono(d);
        goOn = waits.size() < stopAfter;
      });
      return goOn && !ctx.cancelled();
    };
  }

  absl::Time clockNow() {
    std::lock_guard lock(mu);
    return now;
  }

  // A quote as the fake service serves it, observed `ago` before the clock's time.
  fake::Rate quote(std::string id, double price, absl::Duration ago = absl::Seconds(10)) {
    fake::Rate r;
    r.ID = std::move(id);
    r.Price = price;
    r.ObservedAt = formatRFC3339(clockNow() - ago, 0);
    return r;
  }

  // The events written so far, {"event":..., "data":...} each.
  std::vector<Json> events() {
    std::lock_guard lock(mu);
    return parsedLines();
  }
  std::vector<Json> eventsNamed(const std::string& name) {
    std::vector<Json> out;
    for (Json& e : events()) {
      if (e["event"] == name) out.push_back(e["data"]);
    }
    return out;
  }
  std::vector<bool> connectionEvents() {
    std::vector<bool> out;
    for (const Json& d : eventsNamed("connection")) out.push_back(d.get<bool>());
    return out;
  }
  // The event names in order, "connection" with its value: "catalog rates connection:true".
  std::string eventSequence() {
    std::lock_guard lock(mu);
    return sequence();
  }
  // Waits until `ready` holds for the event sequence so far.
  bool waitEvents(const std::function<bool(const std::string&)>& ready,
                  ms patience = std::chrono::seconds(20)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, patience, [&] { return ready(sequence()); });
  }
  // Waits until the event sequence ends with `tail`.
  bool waitEventsEnding(const std::string& tail) {
    return waitEvents([&](const std::string& seq) { return seq.ends_with(tail); });
  }
  bool waitWaits(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waits.size() >= n; });
  }
  std::vector<ms> recordedWaits() {
    std::lock_guard lock(mu);
    return waits;
  }

  Json call(std::string_view line) {
    auto c = decodeCommand(line);
    EXPECT_TRUE(c) << line;
    auto r = b->handle(*c);
    if (!r) return Json{{"error", r.error().message}};
    return *parseJSON(*encodeJSON(*r));
  }

  std::mutex mu;
  std::condition_variable cv;
  absl::Time now = absl::Now();   // [mu]
  std::vector<std::string> lines;  // [mu]
  std::vector<ms> waits;           // [mu]
  feedTimings timings;
  std::function<clockReading()> resumeClocks;  // the machine's when empty
  // How long each output line takes to write, as with a front end that reads slowly; set
  // before open.
  std::chrono::microseconds slowSink{0};
  // How the bridge starts its network watcher; the real one when empty.
  std::function<Result<std::unique_ptr<netWatcher>>(netWatcher::Signal)> startWatcher;
  testsupport::FakeService svc;
  std::unique_ptr<bridge> b;

 private:
  std::vector<Json> parsedLines() const {
    std::vector<Json> out;
    for (const std::string& line : lines) out.push_back(*parseJSON(line));
    return out;
  }
  std::string sequence() const {
    std::string out;
    for (const Json& e : parsedLines()) {
      std::string name = e["event"].get<std::string>();
      if (name == "connection") name += e["data"].get<bool>() ? ":true" : ":false";
      out += (out.empty() ? "" : " ") + name;
    }
    return out;
  }

  template <class F>
  void record(F f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    cv.notify_all();
  }
};

}  // namespace solvarine
