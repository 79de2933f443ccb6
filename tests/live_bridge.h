#pragma once
// The real bridge in normal mode against a fake market service on loopback, as a developer runs
// it: the service host and the fake's certificate authority given through the environment.
// The fake runs either in the test process (full control) or as the fake-market program (its
// command-line scenarios).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_market.h"
#include "process.h"

namespace solvarine::testing {

using Env = std::map<std::string, std::optional<std::string>>;
using fake::Json;
using namespace std::chrono_literals;

// The environment of a bridge in normal mode against `host`, trusting only `caFile`, with no
// proxies and no diagnostics; `extra` is applied last.
inline Env liveEnv(const std::string& dataDir, const std::string& host, const std::string& caFile,
                   const Env& extra = {}) {
  Env env = {{"SOLVARINE_DATA_DIR", dataDir}, {"SOLVARINE_TEST_FIXTURE", "0"},
             {"SOLVARINE_SERVICE_HOST", host}, {"SSL_CERT_FILE", caFile},
             {"SSL_CERT_DIR", std::nullopt},  {"SOLVARINE_LOG", std::nullopt}};
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    env[name] = std::nullopt;
  }
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

inline std::unique_ptr<Process> startBridge(const Env& env, std::vector<std::string> args = {}) {
  args.insert(args.begin(), SOLVARINE_BRIDGE_BINARY);
  return std::make_unique<Process>(args, env);
}

// Reads output lines until one satisfies `match`, and returns it parsed; nothing when the
// output ended or `patience` ran out first.
inline std::optional<Json> waitLine(Process& p, const std::function<bool(const Json&)>& match,
                                    std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto line = p.readLine(left);
    if (!line) return std::nullopt;
    Json j = Json::parse(*line, nullptr, false);
    if (j.is_object() && match(j)) return j;
  }
}

// The data of the next event named `name` whose data satisfies `match`.
inline std::optional<Json> waitEvent(Process& p, std::string_view name,
                                     const std::function<bool(const Json&)>& match = {},
                                     std::chrono::milliseconds patience = 30s) {
  auto e = waitLine(
      p, [&](const Json& j) { return j.value("event", "") == name && (!match || match(j["data"])); }, patience);
  if (!e) return std::nullopt;
  return (*e)["data"];
}

// The response to command `id`.
inline std::optional<Json> waitResponse(Process& p, int64_t id, std::chrono::milliseconds patience = 40s) {
  return waitLine(p, [&](const Json& j) { return j.contains("id") && j["id"] == id; }, patience);
}

// The fake market service inside the test process, with a simulated market installed.
struct InProcessMarket {
  InProcessMarket();
  TempDir dir;
  fake::FakeMarket market;
  std::string caFile() const { return market.pki().caFile; }
};

// The fake-market program, started with `args` on a free port with its own authority; stopped
// when the object dies.
class MarketProcess {
 public:
  explicit MarketProcess(std::vector<std::string> args);
  // "localhost:PORT", empty when the program did not start.
  const std::string& host() const { return host_; }
  const std::string& caFile() const { return caFile_; }
  Process& process() { return *p_; }

 private:
  TempDir dir_;
  std::unique_ptr<Process> p_;
  std::string host_, caFile_;
};

}  // namespace solvarine::testing
