// fake-market: the simulated market-data service, standalone. `fake-market --help` lists the
// switches, the scenarios among them.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "announcements.h"
#include "fake_market.h"
#include "market_sim.h"

#ifndef SOLVARINE_FAKE_CATALOG
// A relative path, so without a definition from the build it is resolved against the directory the
// program is started in.
#define SOLVARINE_FAKE_CATALOG "assets/catalog.json"
#endif

namespace {

using namespace solvarine::fake;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: fake-market --pki-dir DIR [--port N] [--host NAME] [--seed N] [--tick-ms MS]\n"
    "                   [--catalog FILE] [--fail-percent N [--retry-after S]] [--delay-ms MS]\n"
    "                   [--slow OPERATION:MS]... [--drop-every S] [--announcements FILE]\n"
    "                   [--jump ASSET:PERCENT:SECONDS]... [--hold-ticket N:MS]... [--hold-upgrade N:MS]...\n";

// States defaults that live in Args and limits that parse() enforces, so a change there has to be
// repeated here.
constexpr const char* kHelp =
    "A simulated market-data service for trying solvarine-bridge without the real one: HTTPS and\n"
    "the WebSocket stream on loopback, enrolment and signatures checked as the real service checks\n"
    "them, quotes of every catalogue asset from the four sources moving in a random walk.\n"
    "\n"
    "  --pki-dir DIR       where its certificate authority and server certificate are kept (made on\n"
    "                      first use); clients trust it with SSL_CERT_FILE=DIR/ca.pem\n"
    "  --port N            port on 127.0.0.1 and ::1 (default 47443; 0 picks a free one)\n"
    "  --host NAME         the host name it hands out in stream addresses (default localhost), for\n"
    "                      clients that reach it under another name through a forwarder; the\n"
    "                      server certificate in --pki-dir must name it\n"
    "  --seed N            seed of the random walk (default 1)\n"
    "  --tick-ms MS        quotes move and are pushed to open streams every MS ms (default 2000)\n"
    "  --catalog FILE      catalogue to quote (default: the repository's assets/catalog.json)\n"
    "\n"
    "Scenarios:\n"
    "  --fail-percent N    N% of requests (stream upgrades included), spread evenly, are answered\n"
    "                      503 {\"error\":\"service unavailable (simulated)\"}\n"
    "  --retry-after S     the Retry-After header of those 503 replies, in seconds (default 10)\n"
    "  --delay-ms MS       every reply, and every answer to a stream upgrade, comes MS ms late\n"
    "  --slow OPERATION:MS every reply to OPERATION (/prices, /challenge, ...) comes MS ms later\n"
    "                      still (/prices:10000: a service slow with quotes); repeatable\n"
    "  --drop-every S      every S seconds, every open stream is cut (no close frame)\n"
    "  --announcements FILE\n"
    "                      list these announcements instead of the samples: a JSON array of\n"
    "                      objects with the strings \"id\", \"title\", \"summary\" and, optionally,\n"
    "                      \"body\" (the article; none without it) and \"expires_at\" (Unix seconds)\n"
    "                      or \"expires_in\" (seconds after start), for example\n"
    "                      [{\"id\":\"2001\",\"title\":\"Maintenance\",\"summary\":\"Tonight at 2\",\n"
    "                        \"body\":\"The service pauses for ten minutes.\",\"expires_in\":600}]\n"
    "  --jump ASSET:PERCENT:SECONDS\n"
    "                      SECONDS after start, ASSET's quote in every source moves by PERCENT\n"
    "                      (may be negative or fractional: usd-irt:-12.5:30); repeatable\n"
    "  --hold-ticket N:MS  the Nth request for a stream ticket (counted from 1) is answered MS ms\n"
    "                      late; the ones before it are answered at once (and never fail, whatever\n"
    "                      --fail-percent says); repeatable\n"
    "  --hold-upgrade N:MS the same for the Nth stream upgrade\n"
    "\n"
    "A held request is announced on standard output when it arrives, so that a test can act while\n"
    "it is held:\n"
    "  fake-market: holding request N of PATH for MS ms\n"
    "\n"
    "The first line on standard output is\n"
    "  fake-market: serving https://HOST:PORT (use SSL_CERT_FILE=DIR/ca.pem)\n"
    "once it accepts connections. SIGINT or SIGTERM stops it.\n";

// A planned price move. run() applies each one once, `after` seconds from its own start.
struct Jump {
  std::string asset;
  double percent = 0;
  std::chrono::seconds after{0};
};

// One request answered late, counted among the requests for its path.
struct Hold {
  std::string path;  // "/api/v1/desktop/ws-ticket" or "/market/ws"
  long nth = 1;
  std::chrono::milliseconds delay{0};
};

// The settings before any switch is read. An empty pkiDir means the switch was not given, which
// parse() refuses; an empty announcements path leaves the sample list in place.
struct Args {
  long port = 47443;
  std::string host = "localhost";
  std::string pkiDir;
  unsigned long long seed = 1;
  long tickMs = 2000;
  std::string catalog = SOLVARINE_FAKE_CATALOG;
  Faults faults{0, "10", std::chrono::milliseconds(0), {}};
  // Zero means streams are not cut. The switch itself accepts nothing below 1, so zero can only be
  // this default.
  std::chrono::seconds dropEvery{0};
  std::string announcements;
  std::vector<Jump> jumps;
  std::vector<Hold> holds;
};

// Exits with 2, whereas a failure while starting or running gives 1. Since it does not return,
// callers can go on after a failed check as if the value were good.
[[noreturn]] void usage(const std::string& why = {}) {
  if (!why.empty()) std::fprintf(stderr, "fake-market: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  std::exit(2);
}

// Accepts text only if all of it is one decimal number in range: "" and "abc" fail because no
// digit was read, "10x" because of the rest, and 70000 for --port because of the upper limit.
// errno is cleared first because strtol sets it on overflow but does not reset it on success.
long number(std::string_view flag, const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high) {
    usage(std::string(flag) + " wants a whole number from " + std::to_string(low) + " to " +
          std::to_string(high));
  }
  return v;
}

// ASSET:PERCENT:SECONDS, the percent above -100 so that the price stays positive.
Jump parseJump(const char* text) {
  const std::string_view arg = text;
  // Splits at the first and last colon. In usd-irt:-12.5:30 these are at 7 and 13, giving the
  // asset usd-irt, the percent -12.5 and 30 seconds. A third colon would fall into the percent and
  // be refused there.
  const size_t first = arg.find(':');
  const size_t last = arg.rfind(':');
  if (first == std::string_view::npos || first == last || first == 0) {
    usage("--jump wants ASSET:PERCENT:SECONDS");
  }
  Jump j;
  j.asset = std::string(arg.substr(0, first));
  const std::string percent(arg.substr(first + 1, last - first - 1));
  char* end = nullptr;
  j.percent = std::strtod(percent.c_str(), &end);
  // The empty case needs its own test, because strtod then stops at the terminator and looks
  // successful with 0. The finite test is needed because strtod also reads "inf" and "nan".
  if (percent.empty() || *end != '\0' || !std::isfinite(j.percent) || j.percent <= -100) {
    usage("--jump wants a percent above -100");
  }
  j.after = std::chrono::seconds(number("--jump", std::string(arg.substr(last + 1)).c_str(), 0, 86'400));
  return j;
}

// N:MS, for --hold-ticket and --hold-upgrade.
Hold parseHold(std::string_view flag, std::string path, const char* text) {
  const std::string arg = text;
  // 2:1500 gives request 2 and 1500 ms. Anything after a second colon stays in the delay text,
  // where number() refuses it.
  const size_t colon = arg.find(':');
  if (colon == std::string::npos) usage(std::string(flag) + " wants N:MS");
  Hold h;
  h.path = std::move(path);
  h.nth = number(flag, arg.substr(0, colon).c_str(), 1, 1'000'000);
  h.delay = std::chrono::milliseconds(number(flag, arg.substr(colon + 1).c_str(), 0, 600'000));
  return h;
}

// Reads switches in pairs of name and value, and leaves the program on the first bad one. A
// repeated plain switch overrides the earlier value, while --jump and --hold-* add up and --slow
// keeps the last value for each operation.
Args parse(int argc, char** argv) {
  // Help has no value, so it does not fit the pairs below and is recognised only as the sole
  // argument.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    std::exit(0);
  }
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Tested before the name is looked at, so a lone unknown switch ends up here too; the message
    // covers both cases.
    if (i + 1 >= argc) usage(std::string(flag) + " wants a value, or is unknown");
    const char* value = argv[++i];
    if (flag == "--port") {
      a.port = number(flag, value, 0, 65535);
    } else if (flag == "--host") {
      a.host = value;
      if (a.host.empty() || a.host.find_first_of(":/[]@ ") != std::string::npos) {
        usage("--host wants a host name");
      }
    } else if (flag == "--pki-dir") {
      a.pkiDir = value;
    } else if (flag == "--seed") {
      // The upper limit is that of long, the type number() returns, so the conversion to unsigned
      // never sees a negative value.
      a.seed = static_cast<unsigned long long>(number(flag, value, 0, __LONG_MAX__));
    } else if (flag == "--tick-ms") {
      a.tickMs = number(flag, value, 10, 3'600'000);
    } else if (flag == "--catalog") {
      a.catalog = value;
    } else if (flag == "--fail-percent") {
      a.faults.failPercent = static_cast<int>(number(flag, value, 0, 100));
    } else if (flag == "--retry-after") {
      // Checked as a number, then stored as text because it becomes a header value; 007 is stored
      // as 7.
      a.faults.retryAfter = std::to_string(number(flag, value, 0, 86'400));
    } else if (flag == "--delay-ms") {
      a.faults.delay = std::chrono::milliseconds(number(flag, value, 0, 600'000));
    } else if (flag == "--slow") {
      const std::string_view arg = value;
      const size_t colon = arg.rfind(':');
      // In /prices:10000 the colon is at 7. A colon below 2 would leave nothing but the slash as
      // the operation's name.
      if (colon == std::string_view::npos || !arg.starts_with('/') || colon < 2) {
        usage("--slow wants OPERATION:MS, as /prices:10000");
      }
      a.faults.slow[std::string(arg.substr(0, colon))] =
          std::chrono::milliseconds(number(flag, std::string(arg.substr(colon + 1)).c_str(), 0, 600'000));
    } else if (flag == "--drop-every") {
      a.dropEvery = std::chrono::seconds(number(flag, value, 1, 86'400));
    } else if (flag == "--announcements") {
      a.announcements = value;
    } else if (flag == "--jump") {
      a.jumps.push_back(parseJump(value));
    } else if (flag == "--hold-ticket") {
      // The path has to equal the request path without its query, since that is the key by which
      // handleHttp looks up scripts.
      a.holds.push_back(parseHold(flag, std::string(kApiPrefix) + "/ws-ticket", value));
    } else if (flag == "--hold-upgrade") {
      a.holds.push_back(parseHold(flag, std::string(kStreamPath), value));
    } else {
      usage("unknown switch " + std::string(flag));
    }
  }
  if (a.pkiDir.empty()) usage("--pki-dir is required");
  // run() walks the jumps with a single index, so they must be in order of time. The stable sort
  // keeps jumps for the same second in command-line order.
  std::ranges::stable_sort(a.jumps, {}, &Jump::after);
  return a;
}

// Reuses the CA a previous run made, so clients configured with it keep working.
TestPki pkiIn(const std::string& dir) {
  // Made absolute because the path of the CA file is printed for clients, which may run in another
  // directory.
  const TestPki paths = testPkiPaths(std::filesystem::absolute(dir).string());
  namespace fs = std::filesystem;
  // All three files must be there; if one is missing, makeTestPki() is called for the directory.
  if (fs::exists(paths.caFile) && fs::exists(paths.certFile) && fs::exists(paths.keyFile)) return paths;
  return makeTestPki(paths.dir);
}

// Turns a moment into the time left from now, as sigtimedwait wants it: 1.5 s becomes 1 second and
// 500,000,000 nanoseconds. A moment already past gives zero, which makes the wait return at once,
// instead of a negative time the call would reject.
timespec until(SteadyClock::time_point t) {
  using namespace std::chrono;
  const auto left = std::max(t - SteadyClock::now(), SteadyClock::duration::zero());
  const auto secs = duration_cast<seconds>(left);
  const auto rest = duration_cast<nanoseconds>(left - secs);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>(rest.count())};
}

// Scripts every request for a held path up to its last held one: the held ones late, the
// others as usual (`usual` is --delay-ms).
void installHolds(FakeMarket& market, const std::vector<Hold>& holds, std::chrono::milliseconds usual) {
  // Grouped by path, then ordered by request number. If the same number is given twice for a path,
  // the later delay replaces the earlier.
  std::map<std::string, std::map<long, std::chrono::milliseconds>> late;
  for (const Hold& h : holds) late[h.path][h.nth] = h.delay;
  for (const auto& [path, held] : late) {
    // Scripts are used up one per request in order, so the gaps need entries as well. With holds
    // 1:200 and 3:1500 and a usual delay of 50, the queue is 200, 50, 1500 ms, and the fourth
    // request finds no script.
    for (long n = 1; n <= held.rbegin()->first; ++n) {
      auto it = held.find(n);
      market.script(path, Reply::delayed(it == held.end() ? usual : it->second));
    }
  }
}

// Prints a line for each held request that has arrived since the last call; drops it from
// `pending`.
void announceHolds(const FakeMarket& market, std::vector<Hold>& pending) {
  std::erase_if(pending, [&](const Hold& h) {
    // The zero timeout makes this a look rather than a wait, so the clock in run() is not held up.
    if (!market.waitRequests(h.path, static_cast<size_t>(h.nth), std::chrono::milliseconds(0))) return false;
    std::printf("fake-market: holding request %ld of %s for %lld ms\n", h.nth, h.path.c_str(),
                static_cast<long long>(h.delay.count()));
    // Standard output is buffered in blocks when it is a pipe, so a test reading it would not see
    // the line in time without the flush.
    std::fflush(stdout);
    return true;
  });
}

// The market's clockwork until SIGINT or SIGTERM: ticks, stream drops and jumps, each when due,
// and the announcement of held requests (looked for every 20 ms while one is awaited).
void run(FakeMarket& market, MarketSim& sim, const Args& args, const sigset_t& stop) {
  // Stands for "not planned" in the minimum below. The next tick is always a real moment, so the
  // wait stays finite.
  const auto never = SteadyClock::time_point::max();
  const auto start = SteadyClock::now();
  const auto tick = std::chrono::milliseconds(args.tickMs);
  auto nextTick = start + tick;
  auto nextDrop = args.dropEvery.count() > 0 ? start + args.dropEvery : never;
  // Index of the next jump to apply; those before it are done.
  size_t jumped = 0;
  std::vector<Hold> pending = args.holds;
  for (;;) {
    const auto nextJump = jumped < args.jumps.size() ? start + args.jumps[jumped].after : never;
    // Measured from now in each round, so a look happens at least every 20 ms while a hold is
    // pending, and the loop sleeps longer once there is none.
    const auto nextLook = pending.empty() ? never : SteadyClock::now() + std::chrono::milliseconds(20);
    const timespec wait = until(std::min({nextTick, nextDrop, nextJump, nextLook}));
    // Serves as both sleep and stop signal. It needs the signals blocked, as main does. A timeout
    // returns -1, as an interruption does, and the loop then simply checks what is due.
    const int sig = sigtimedwait(&stop, nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM) return;
    announceHolds(market, pending);
    // Read after the wait and used for all checks of this round, so everything that has become due
    // is handled together, jumps before the tick.
    const auto now = SteadyClock::now();
    for (; jumped < args.jumps.size() && start + args.jumps[jumped].after <= now; ++jumped) {
      sim.jump(market, args.jumps[jumped].asset, args.jumps[jumped].percent);
    }
    if (now >= nextTick) {
      sim.tick(market);
      // Counts from the planned time, not from now, so small delays do not add up. With 2000 ms, a
      // tick due at 10.0 s and run at 10.1 s is followed by one at 12.0 s; if it ran only at 15.0
      // s, the next is at 17.0 s.
      nextTick += tick;
      if (nextTick <= now) nextTick = now + tick;  // after a stall, no burst of catching up
    }
    if (now >= nextDrop) {
      market.dropStream();
      nextDrop += args.dropEvery;
    }
  }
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
    MarketSim sim(loadCatalog(args.catalog), args.seed);
    // Checked here rather than in parse() because the catalogue has to be loaded first. It comes
    // before the market is created, so a misspelt asset ends the program before anything is
    // served.
    for (const Jump& j : args.jumps) {
      if (!sim.knows(j.asset)) usage("--jump: " + j.asset + " is not in the catalogue");
    }
    std::optional<Announcements> news;
    if (!args.announcements.empty()) {
      news = loadAnnouncements(args.announcements, std::chrono::system_clock::now());
    }
    Options options;
    options.pki = pkiIn(args.pkiDir);
    // parse() has limited the port to 0 to 65535, so the narrowing loses nothing.
    options.port = static_cast<uint16_t>(args.port);
    options.host = args.host;
    options.pingInterval = std::chrono::seconds(30);
    FakeMarket market(options);
    // The quotes, faults and holds are all in place before the "serving" line is printed, so a
    // client that waits for that line meets them from its first request. The market is declared
    // after the simulation and is therefore destroyed before it.
    sim.install(market, news);
    market.setFaults(args.faults);
    installHolds(market, args.holds, args.faults.delay);
    std::printf("fake-market: serving https://%s (use SSL_CERT_FILE=%s)\n", market.host().c_str(),
                options.pki.caFile.c_str());
    std::fflush(stdout);
    // Returns only on a stop signal; leaving the block then destroys the market, and the program
    // ends with 0.
    run(market, sim, args, stop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());  // the library's messages name the program already
    return 1;
  }
  return 0;
}
