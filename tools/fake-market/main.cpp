// fake-market: the simulated market-data service, standalone.
//   fake-market --port 47443 --pki-dir DIR [--seed N] [--tick-ms 2000] [--catalog FILE]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "fake_market.h"
#include "market_sim.h"

#ifndef SOLVARINE_FAKE_CATALOG
#define SOLVARINE_FAKE_CATALOG "assets/catalog.json"
#endif

namespace {

using namespace solvarine::fake;

struct Args {
  long port = 47443;
  std::string pkiDir;
  unsigned long long seed = 1;
  long tickMs = 2000;
  std::string catalog = SOLVARINE_FAKE_CATALOG;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: fake-market --port N --pki-dir DIR [--seed N] [--tick-ms MS] [--catalog FILE]\n");
  std::exit(2);
}

long number(const char* text, long low, long high) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) usage();
  return v;
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (flag == "--port") {
      a.port = number(value, 0, 65535);
    } else if (flag == "--pki-dir") {
      a.pkiDir = value;
    } else if (flag == "--seed") {
      a.seed = static_cast<unsigned long long>(number(value, 0, __LONG_MAX__));
    } else if (flag == "--tick-ms") {
      a.tickMs = number(value, 10, 3'600'000);
    } else if (flag == "--catalog") {
      a.catalog = value;
    } else {
      usage();
    }
  }
  if (a.pkiDir.empty()) usage();
  return a;
}

// Reuses the CA a previous run made, so clients configured with it keep working.
TestPki pkiIn(const std::string& dir) {
  const TestPki paths = testPkiPaths(std::filesystem::absolute(dir).string());
  namespace fs = std::filesystem;
  if (fs::exists(paths.caFile) && fs::exists(paths.certFile) && fs::exists(paths.keyFile)) return paths;
  return makeTestPki(paths.dir);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  // Blocked before any thread starts, so every thread inherits the mask and only sigtimedwait
  // below sees them. A shell starts background jobs with SIGINT ignored; restore the default so
  // that the signal is not discarded on arrival.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    Options options;
    options.pki = pkiIn(args.pkiDir);
    options.port = static_cast<uint16_t>(args.port);
    options.pingInterval = std::chrono::seconds(30);
    FakeMarket market(options);
    MarketSim sim(loadCatalog(args.catalog), args.seed);
    sim.install(market);
    std::printf("fake-market: serving https://%s (use SSL_CERT_FILE=%s)\n", market.host().c_str(),
                options.pki.caFile.c_str());
    std::fflush(stdout);

    const timespec tick{args.tickMs / 1000, (args.tickMs % 1000) * 1'000'000};
    for (;;) {
      const int sig = sigtimedwait(&stop, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) break;
      sim.tick(market);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());  // the library's messages name the program already
    return 1;
  }
  return 0;
}
