#include "bridge/entry.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/line_reader.h"
#include "bridge/periodic.h"
#include "service/service_host.h"

#ifndef SOLVARINE_SERVICE_HOST
#define SOLVARINE_SERVICE_HOST "api.solvarine.app"
#endif

namespace solvarine {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// SOLVARINE_DATA_DIR, else the user's configuration directory joined with "solvarine".
Result<std::string> dataDirectory() {
  if (std::string dir = env("SOLVARINE_DATA_DIR"); !dir.empty()) return dir;
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    base = home + "/.config";
  } else if (base.front() != '/') {
    return fail("path in $XDG_CONFIG_HOME is relative");
  }
  return base + "/solvarine";
}

// SOLVARINE_SERVICE_HOST (for development and demos against another service), else the build
// setting. The value is not repeated in the message: a mistyped "user:password@host" would
// print a password.
Result<std::string> serviceHost() {
  std::string host = env("SOLVARINE_SERVICE_HOST");
  if (host.empty()) return std::string(SOLVARINE_SERVICE_HOST);
  if (!validServiceHost(host)) return fail("invalid $SOLVARINE_SERVICE_HOST: want host or host:port");
  return host;
}

void failStartup(const std::string& message) {
  std::string line = message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void serve(bridge& b, LineReader& input) {
  while (auto line = input.next()) {
    auto c = decodeCommand(*line);
    if (!c) {
      b.write(failureResponse(0, "invalid command"));
      continue;
    }
    auto result = b.handle(*c);
    if (result) {
      b.write(successResponse(c->ID, std::move(*result)));
    } else {
      b.write(failureResponse(c->ID, result.error().message));
    }
  }
}

}  // namespace

int runProcess(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::string line = std::string(kVersion) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    return 0;
  }
  // A front end that closes its end of the pipe must not kill us mid-write.
  ::signal(SIGPIPE, SIG_IGN);

  auto dir = dataDirectory();
  if (!dir) {
    failStartup(dir.error().message);
    return 1;
  }
  auto host = serviceHost();
  if (!host) {
    failStartup(host.error().message);
    return 1;
  }
  bool fixture = env("SOLVARINE_TEST_FIXTURE") == "1";
  BridgeOptions options;
  options.serviceHost = *host;
  auto opened = openBridge(*dir, fixture, std::move(options));
  if (!opened) {
    failStartup(opened.error().message);
    return 1;
  }
  bridge& b = **opened;

  Context shutdown;
  b.write(event("ready", b.snapshot()));
  b.start();

  using std::chrono::seconds;
  std::thread clockTask([&] { runPeriodic(shutdown, seconds(1), seconds(1), [&] { b.tick(); }); });
  std::thread newsPollTask([&] {
    // The first poll runs outside the periodic loop so that its 30-second period starts when
    // that poll has returned, however long the service took, not when it began.
    b.pollNews(shutdown);
    runPeriodic(shutdown, seconds(30), seconds(30), [&] { b.pollNews(shutdown); });
  });
  std::thread newsDisplayTask(
      [&] { runPeriodic(shutdown, seconds(6), seconds(6), [&] { b.nextNews(); }); });

  LineReader input(STDIN_FILENO);
  serve(b, input);

  // The feed first, then the tasks; neither is waited for.
  b.streams.stop();
  shutdown.cancel();
  // Work still running elsewhere is abandoned: every data file is replaced atomically, so an
  // interrupted write leaves the previous version, and no destructor may race a live thread.
  clockTask.detach();
  newsPollTask.detach();
  newsDisplayTask.detach();
  std::_Exit(0);
}

}  // namespace solvarine
