#include "bridge/entry.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "absl/strings/str_format.h"
#include "bridge/bridge.h"
#include "bridge/line_reader.h"
#include "bridge/periodic.h"
#include "core/log.h"
#include "service/http_client.h"
#include "service/proxy_environment.h"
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

// Diagnostic lines already queued come out first, so the fatal line stays the last one.
void failStartup(const std::string& message) {
  flushLog(std::chrono::milliseconds(500));
  std::string line = message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void printHelp() {
  std::string text = absl::StrFormat(
      "solvarine-bridge %s: the back end of the Solvarine market-rates widget.\n"
      "\n"
      "The widget's user interface starts it as a child process and speaks to it in JSON, one\n"
      "document per line: commands on standard input, responses and events on standard output.\n"
      "It runs until its standard input ends. To try it by hand, type {\"id\":1,\"method\":\"snapshot\"}\n"
      "and press Enter; Ctrl-D ends it.\n"
      "\n"
      "  solvarine-bridge            serve the front end\n"
      "  solvarine-bridge --version  print the version\n"
      "  solvarine-bridge --help     print this help\n"
      "\n"
      "Environment:\n"
      "  SOLVARINE_DATA_DIR      data directory; else $XDG_CONFIG_HOME/solvarine or ~/.config/solvarine\n"
      "  SOLVARINE_TEST_FIXTURE  1: made-up quotes, no live feed, no announcements polled\n"
      "  SOLVARINE_LOG           error, warn, info or debug: diagnostics on standard error\n"
      "  SOLVARINE_SERVICE_HOST  host[:port] of the market-data service, for development (built in: %s)\n"
      "  HTTPS_PROXY, ALL_PROXY  proxy URL (http, https, socks5, socks5h); NO_PROXY: hosts reached directly\n"
      "  SSL_CERT_FILE, SSL_CERT_DIR  certificates to trust instead of the system's\n"
      "\n"
      "Data files, in the data directory: settings.json, identity.json (the device's private key:\n"
      "keep it private), reminders.json, prayers.json, news.json, and last_rates.json (the last\n"
      "quotes seen, shown until the service answers; safe to delete).\n"
      "\n"
      "The commands, responses and events are described in the project's README.md.\n",
      kVersion, SOLVARINE_SERVICE_HOST);
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// The start-up facts worth knowing when something goes wrong later.
void logStartup(const std::string& dir, bool fixture, const std::string& host) {
  if (!logOn(logLevel::info)) return;
  logInfo("start", "solvarine-bridge %s; data directory %s; %s mode", kVersion, dir,
          fixture ? "fixture" : "normal");
  logInfo("start", "service host %s (%s)", host,
          env("SOLVARINE_SERVICE_HOST").empty() ? "built in" : "from SOLVARINE_SERVICE_HOST");
  logInfo("start", "trust store: %s", describeTrustStore(trustStoreFromEnvironment()));
  logInfo("start", "proxy variables: %s", proxyEnvironment());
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
  if (argc == 2 && std::string(argv[1]) == "--help") {
    printHelp();
    return 0;
  }
  // A front end that closes its end of the pipe must not kill us mid-write.
  ::signal(SIGPIPE, SIG_IGN);
  startLog(env("SOLVARINE_LOG"), STDERR_FILENO);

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
  logStartup(*dir, fixture, *host);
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
  // Ending on a line too long is by design, and looks to the front end like a crash.
  if (input.overLong()) {
    logError("input", "a command line longer than %d bytes: input ends here, and the bridge with it",
             LineReader::kMaxBuffer - 1);
  }

  // The feed first, then the tasks; neither is waited for.
  b.stop();
  shutdown.cancel();
  // The quotes accepted since the last write of last_rates.json, given a moment to reach the
  // disk; a disk that takes longer keeps the previous file.
  b.saveLastKnown(std::chrono::seconds(2));
  // Work still running elsewhere is abandoned: every data file is replaced atomically, so an
  // interrupted write leaves the previous version, and no destructor may race a live thread.
  clockTask.detach();
  newsPollTask.detach();
  newsDisplayTask.detach();
  flushLog(std::chrono::milliseconds(500));
  std::_Exit(0);
}

}  // namespace solvarine
